/*
 * reader_test.cpp --
 *
 *	The reader's records, seen from C: what a known image reads into, the
 *	decoding of byte sequences at their edges, and where errors point.
 *	Damaged files as a script sees them are tested in tests/tcl/loader.test.
 */
#include "loader/reader.h"

#include "loader/decode.h"

#include "common/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <string>
#include <vector>

namespace {

using mervane::FileRecord;
using mervane::ReadError;
using mervane::ReadImageText;

const char kSignature[] = "\nZelvox ByteCode 2 0 1.4 8.6\n";

/* An image of "puts hello" whose only content is what a test puts in
 * place of the literal array, the ranges and the aux data. */
std::string HelloImage(const std::string &tail = "2\nx\n4\nDP)*F\nx\n5\nrZ!iC;v\n0\n0\n",
	const std::string &counts = "2 0 0")
{
    return std::string(kSignature) + "1 0 7 " + counts
	    + " 4 0 2 1 1 -1 -1\n7\nw0E<!)'!!\n1\nz\n1\n'!\n" + tail;
}

/* What follows the instructions in the image of DecodeBytes. */
const char kAfterInstructions[] = "0\n\n0\n\n0\n0\n0\n";

/* A byte sequence of the given count and text alone, as an image of no
 * commands whose instructions it is. */
bool DecodeBytes(const std::string &count, const std::string &lines,
	std::string &bytes, ReadError &error)
{
    std::string text = std::string(kSignature) + "0 0 " + count
	    + " 0 0 0 0 0 0 0 0 -1 -1\n" + count + "\n" + lines
	    + kAfterInstructions;
    FileRecord file;
    bool ok = ReadImageText(text.data(), text.size(), file, error);
    bytes = file.image.code;
    return ok;
}

TEST(Reader, ReadsTheRecordsOfAKnownImage)
{
    std::string text = HelloImage();
    FileRecord file;
    ReadError error;
    ASSERT_TRUE(ReadImageText(text.data(), text.size(), file, error)) << error.message;
    EXPECT_EQ(file.formatVersion, 2);
    EXPECT_EQ(file.tclVersion, "8.6");
    const mervane::ImageRecord &image = file.image;
    EXPECT_EQ(image.code, std::string("\x01\x00\x01\x01\x06\x02\x00", 7));
    ASSERT_EQ(image.commands.size(), 1u);
    EXPECT_EQ(image.commands[0].codeOffset, 0);
    EXPECT_EQ(image.commands[0].numCodeBytes, 6);
    EXPECT_EQ(image.maxStackDepth, 2);
    ASSERT_EQ(image.literals.size(), 2u);
    EXPECT_EQ(image.literals[0].letter, 'x');
    EXPECT_EQ(image.literals[0].text, "puts");
    EXPECT_EQ(image.literals[1].text, "hello");
    EXPECT_EQ(image.literals[1].line, 13);
}

TEST(Reader, ReadsRangesAndForeachInfo)
{
    /* A catch range and a ForeachInfo of two lists, one and two variables. */
    std::string text = HelloImage("0\n1\nC 0 2 4 -1 -1 5\n1\nF\n2 3 5\n1\n0\n2\n1 2\n",
	    "0 1 1");
    FileRecord file;
    ReadError error;
    ASSERT_TRUE(ReadImageText(text.data(), text.size(), file, error)) << error.message;
    ASSERT_EQ(file.image.ranges.size(), 1u);
    const mervane::RangeRecord &range = file.image.ranges[0];
    EXPECT_EQ(range.type, 1);
    EXPECT_EQ(range.codeOffset, 2);
    EXPECT_EQ(range.numCodeBytes, 4);
    EXPECT_EQ(range.catchOffset, 5);
    ASSERT_EQ(file.image.auxData.size(), 1u);
    const mervane::AuxRecord &aux = file.image.auxData[0];
    EXPECT_EQ(aux.letter, 'F');
    EXPECT_EQ(aux.firstValueTemp, 3);
    EXPECT_EQ(aux.loopCtTemp, 5);
    ASSERT_EQ(aux.varLists.size(), 2u);
    EXPECT_EQ(aux.varLists[0], std::vector<int>({0}));
    EXPECT_EQ(aux.varLists[1], std::vector<int>({1, 2}));
}

TEST(Reader, DecodesByteSequencesAtTheirEdges)
{
    struct Case {
	const char *count, *lines;
	std::string bytes;
    } cases[] = {
	{"5", "W(K7A1v\n", "abcde"},
	{"4", "v!!!!\n", std::string("\x01\0\0\0", 4)},
	{"4", "v*<<!\n", std::string("\0\0\0\x01", 4)},
	{"4", "!-W8s\n", "\xFF\xFF\xFF\xFF"},
	{"8", "zz\n", std::string(8, '\0')},
	{"5", "z-v\n", std::string("\0\0\0\0a", 5)},
	{"2", "z\n", std::string(2, '\0')},
	{"0", "\n", ""},
    };
    for (const Case &c : cases) {
	std::string bytes;
	ReadError error;
	EXPECT_TRUE(DecodeBytes(c.count, c.lines, bytes, error))
		<< c.lines << ": " << error.message;
	EXPECT_EQ(bytes, c.bytes) << c.lines;
    }
}

/* The writer's encoding, for building test input: lines of 72
 * characters, the last one possibly empty. */
std::string Encode(const std::string &bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 4) {
	size_t n = std::min<size_t>(4, bytes.size() - i);
	uint32_t word = 0;
	for (size_t k = 0; k < n; k++) {
	    word |= uint32_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
	}
	if (word == 0) {
	    text.push_back('z');
	    continue;
	}
	for (size_t k = 0; k <= n; k++) {
	    text.push_back(dremlin::format::DigitChar(static_cast<int>(word % 85)));
	    word /= 85;
	}
    }
    std::string lines;
    for (size_t i = 0; i < text.size(); i += 72) {
	lines += text.substr(i, 72) + "\n";
    }
    if (text.size() % 72 == 0) {
	lines += "\n";
    }
    return lines;
}

TEST(Reader, DecodesWhatTheEncodingWritesAcrossLineBoundaries)
{
    /* Lengths around one and two full lines (57 bytes are 72 characters),
     * with zero groups among the data. */
    for (int length : {56, 57, 58, 113, 114, 115, 200}) {
	std::string bytes;
	for (int i = 0; i < length; i++) {
	    bytes.push_back(static_cast<char>((i / 8) % 2 ? 0 : (i * 37 + 1) & 0xFF));
	}
	std::string decoded;
	ReadError error;
	EXPECT_TRUE(DecodeBytes(std::to_string(length), Encode(bytes), decoded, error))
		<< length << ": " << error.message;
	EXPECT_EQ(decoded, bytes) << length;
    }
    /* 57 bytes without zero groups: one full line, then the empty line
     * that must follow it. */
    std::string bytes;
    for (int i = 1; i <= 57; i++) {
	bytes.push_back(static_cast<char>(i));
    }
    std::string lines = Encode(bytes);
    ASSERT_EQ(lines.size(), 74u);
    std::string decoded;
    ReadError error;
    EXPECT_FALSE(DecodeBytes("57", lines.substr(0, 73), decoded, error));
}

/*
 * The decoding as the format defines it, one character at a time: a
 * group is "z" or count + 1 digits, least significant first, the digits
 * one stream with a line feed after every 72, and a line feed after the
 * last one. What the reader must accept, and the first fault with its
 * message and line, whichever of its paths reads the group.
 */
struct Decoded {
    bool ok = true;
    std::string bytes, message;
    int line = 0;
};

Decoded ReferenceDecode(const std::string &lines, int count, int firstLine)
{
    const std::string what = "the instructions";
    Decoded out;
    size_t pos = 0;
    int line = firstLine, lineChars = 0;
    auto fail = [&](const std::string &message) {
	if (out.ok) {
	    out = Decoded{false, "", "bytecode image, line " + std::to_string(line)
		    + ": " + message, line};
	}
	return false;
    };
    auto separator = [&](const std::string &after) {
	if (pos == lines.size() || lines[pos] != '\n') {
	    return fail("expected a line feed after " + after + ", found "
		    + mervane::DescribeChar(pos == lines.size() ? -1
			    : static_cast<unsigned char>(lines[pos])));
	}
	pos++;
	line++;
	return true;
    };
    auto next = [&](unsigned char &c) {
	if (pos == lines.size() || lines[pos] == '\n') {
	    return fail("the text of " + what + " ends too early");
	}
	c = static_cast<unsigned char>(lines[pos++]);
	if (++lineChars == 72) {
	    lineChars = 0;
	    return separator("72 characters of encoded text");
	}
	return true;
    };
    for (int filled = 0; filled < count; ) {
	int n = std::min(4, count - filled);
	unsigned char c = 0;
	if (!next(c)) {
	    return out;
	}
	if (c == 'z') {
	    out.bytes.append(n, '\0');
	    filled += n;
	    continue;
	}
	uint64_t word = 0, scale = 1;
	for (int i = 0; i <= n; i++) {
	    if (i > 0 && !next(c)) {
		return out;
	    }
	    int digit = dremlin::format::DigitValue(c);
	    if (digit < 0) {
		fail(mervane::DescribeChar(c) + " in " + what
			+ " is outside the encoding alphabet");
		return out;
	    }
	    word += digit * scale;
	    scale *= 85;
	}
	if (word >> (8 * n) != 0) {
	    fail("a group in " + what + " encodes a value too large for its "
		    + std::to_string(n) + " bytes");
	    return out;
	}
	for (int i = 0; i < n; i++) {
	    out.bytes.push_back(static_cast<char>(word >> (8 * i)));
	}
	filled += n;
    }
    separator(what);
    return out;
}

TEST(Reader, DecodesEveryDamageAsTheFormatDefinesIt)
{
    /* Lengths that end inside a group, at a line end and just past it;
     * every character of their text replaced, removed or doubled in turn. */
    for (int length : {1, 2, 3, 4, 5, 7, 8, 55, 56, 57, 58, 59, 113, 114, 115}) {
	std::string bytes;
	for (int i = 0; i < length; i++) {
	    bytes.push_back(static_cast<char>((i % 9) == 4 ? 0 : (i * 37 + 11) & 0xFF));
	}
	const std::string good = Encode(bytes);
	std::vector<std::string> damaged = {good};
	for (size_t k = 0; k < good.size(); k++) {
	    for (char c : {'"', '\n', 'z', 'u', '!', 'v'}) {
		damaged.push_back(good.substr(0, k) + c + good.substr(k + 1));
	    }
	    damaged.push_back(good.substr(0, k) + good.substr(k + 1));
	    damaged.push_back(good.substr(0, k + 1) + good.substr(k));
	}
	for (const std::string &lines : damaged) {
	    Decoded expected = ReferenceDecode(lines + kAfterInstructions, length, 4);
	    std::string decoded;
	    ReadError error;
	    bool ok = DecodeBytes(std::to_string(length), lines, decoded, error);
	    /* A text that decodes may still fail later in the image, at a
	     * separator the damage moved. */
	    if (!expected.ok || ok) {
		EXPECT_EQ(ok, expected.ok) << length << " " << lines;
		EXPECT_EQ(error.message, expected.message) << length << " " << lines;
		EXPECT_EQ(error.line, expected.line) << length << " " << lines;
	    }
	    if (ok) {
		EXPECT_EQ(decoded, expected.bytes) << length << " " << lines;
	    }
	}
    }
}

TEST(Reader, RefusesGroupsThatDoNotFitTheirBytes)
{
    std::string decoded;
    ReadError error;
    /* "uu" is 84 + 84 * 85, more than one byte can hold. */
    EXPECT_FALSE(DecodeBytes("1", "uu\n", decoded, error));
    EXPECT_NE(error.message.find("too large"), std::string::npos) << error.message;
    /* Five digits above 2^32 - 1. */
    EXPECT_FALSE(DecodeBytes("4", "uuuuu\n", decoded, error));
}

TEST(Reader, ErrorsNameTheLineAndTheKind)
{
    struct Case {
	std::string text, kind;
	int line;
    } cases[] = {
	{"\nZelvox ByteCode 1 0 1.4 8.6\n", "VERSION", 1},
	{"Zelvox Bytecode 2 0 1.4 8.6\n", "SIGNATURE", 1},
	{HelloImage().substr(0, 40), "FORMAT", 2},
	{HelloImage("2\nx\n4\nDP)*F\nx\n5\nrZ!iC;v\n0\n0\nmore"), "FORMAT", 18},
	{HelloImage("2\nx\n4\nDP[*F\n"), "FORMAT", 12},
    };
    for (const Case &c : cases) {
	FileRecord file;
	ReadError error;
	EXPECT_FALSE(ReadImageText(c.text.data(), c.text.size(), file, error));
	EXPECT_EQ(error.kind, c.kind) << error.message;
	EXPECT_EQ(error.line, c.line) << error.message;
	EXPECT_EQ(error.message.rfind("bytecode image, line " + std::to_string(c.line), 0), 0u)
		<< error.message;
    }
}

/* Command-location entries are read as Tcl's engine reads them: a single
 * byte is signed, so the byte 200 is -56, which no code length may be;
 * 127 is the largest one-byte entry and 200 in the five-byte form passes
 * this check (and then lies outside the code). */
TEST(Reader, ReadsCommandLocationsAsTheEngine)
{
    struct Case {
	const char *what, *lengthArray, *sizes, *fragment;
    } cases[] = {
	{"byte 200", "1\n?#\n", "4 0 2 1 1", "the code length array holds a negative entry"},
	{"byte 127", "1\nKv\n", "4 0 2 1 1", "command 0 lies outside the code"},
	{"200 in five bytes", "5\n!w!!!?#\n", "8 0 2 1 5", "command 0 lies outside the code"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	std::string text = HelloImage();
	text.replace(text.find("1\n'!\n"), 5, c.lengthArray);
	text.replace(text.find("4 0 2 1 1"), 9, c.sizes);
	FileRecord file;
	ReadError error;
	EXPECT_FALSE(ReadImageText(text.data(), text.size(), file, error));
	EXPECT_NE(error.message.find(c.fragment), std::string::npos) << error.message;
    }
}

TEST(Reader, FindsTheImageInAWholeFile)
{
    std::string image = HelloImage();
    std::string file = "# preamble\nif {[catch {package require mervane 1.4} err] == 1} {\n"
	    "    error \"no loader\"\n}\nmervane::bceval {" + image + "}\n";
    std::string found;
    ASSERT_TRUE(mervane::ExtractImageText(file, found));
    EXPECT_EQ(found, image);
    EXPECT_FALSE(mervane::ExtractImageText("puts hello\n", found));
}

} // namespace
