/*
 * decode.cpp --
 *
 *	Reads the items that the writer's output primitives and base-85
 *	encoder produce. Every read checks the separator that must follow, so
 *	that a file whose lines were cut, joined or padded is refused at the
 *	first item that is out of place.
 */
#include "loader/decode.h"

#include "common/format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace fmt = dremlin::format;

namespace mervane {

std::string DescribeChar(int c)
{
    if (c < 0) {
	return "the end of the image";
    }
    if (c == ' ') {
	return "a space";
    }
    if (c == '\n') {
	return "a line feed";
    }
    char buffer[32];
    if (c < 32 || c > 126) {
	snprintf(buffer, sizeof(buffer), "byte 0x%02X", c & 0xFF);
    } else {
	snprintf(buffer, sizeof(buffer), "\"%c\"", c);
    }
    return buffer;
}

bool TextReader::Fail(const std::string &message, const char *kind)
{
    return FailAt(line_, message, kind);
}

bool TextReader::FailAt(int line, const std::string &message, const char *kind)
{
    if (error_.message.empty()) {
	error_.message = "bytecode image, line " + std::to_string(line)
		+ ": " + message;
	error_.kind = kind;
	error_.line = line;
    }
    return false;
}

bool TextReader::EnterNested()
{
    if (depth_ >= kMaxImageNesting) {
	return Fail("images nested deeper than "
		+ std::to_string(kMaxImageNesting) + " levels", "NESTING");
    }
    depth_++;
    return true;
}

void TextReader::SkipLineFeed()
{
    if (cursor_ < end_ && *cursor_ == '\n') {
	cursor_++;
    }
}

bool TextReader::MissingSeparator(char separator, const char *what)
{
    int c = atEnd() ? -1 : static_cast<unsigned char>(*cursor_);
    return Fail(std::string("expected ") + DescribeChar(separator)
	    + " after " + what + ", found " + DescribeChar(c));
}

bool TextReader::ReadIntCarefully(int &value, char separator, const char *what)
{
    const char *p = cursor_;
    bool negative = false;
    if (p < end_ && *p == '-') {
	negative = true;
	p++;
    }
    if (p == end_ || *p < '0' || *p > '9') {
	int c = p == end_ ? -1 : static_cast<unsigned char>(*p);
	return Fail(std::string("expected ") + what + " (a number), found "
		+ DescribeChar(c));
    }
    long long magnitude = 0;
    for (; p < end_ && *p >= '0' && *p <= '9'; p++) {
	magnitude = magnitude * 10 + (*p - '0');
	if (magnitude > static_cast<long long>(INT_MAX) + 1) {
	    return Fail(std::string(what) + " is out of range");
	}
    }
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX) {
	return Fail(std::string(what) + " is out of range");
    }
    cursor_ = p;
    value = static_cast<int>(signedValue);
    return ExpectSeparator(separator, what);
}

bool TextReader::OutOfRange(int value, int low, int high, char separator,
	const char *what)
{
    /* The value stands on the line just read when it ended one. */
    return FailAt(separator == '\n' ? line_ - 1 : line_, std::string(what)
	    + " " + std::to_string(value) + " is out of range ("
	    + std::to_string(low) + " to " + std::to_string(high) + ")");
}

bool TextReader::ReadLetterLineCarefully(char &letter, const char *what)
{
    if (atEnd()) {
	return Fail(std::string("expected ") + what + ", found the end of the image");
    }
    letter = *cursor_++;
    if (letter == '\n') {
	cursor_--;
	return Fail(std::string("expected ") + what + ", found an empty line");
    }
    return ExpectSeparator('\n', what);
}

bool TextReader::ReadExact(const char *expected, char separator, const char *what)
{
    const char *p = cursor_;
    for (const char *e = expected; *e != '\0'; e++, p++) {
	if (p == end_ || *p != *e) {
	    return Fail(std::string("bad ") + what + ": expected \"" + expected + "\"",
		    "SIGNATURE");
	}
    }
    cursor_ = p;
    if (atEnd() || *cursor_ != separator) {
	return Fail(std::string("bad ") + what + ": expected \"" + expected + "\"",
		"SIGNATURE");
    }
    return ExpectSeparator(separator, what);
}

bool TextReader::ReadRawLine(const char *&start, size_t &length, const char *what)
{
    auto p = static_cast<const char *>(memchr(cursor_, '\n', remaining()));
    if (p == nullptr) {
	return Fail(std::string(what) + " is not ended by a line feed");
    }
    start = cursor_;
    length = static_cast<size_t>(p - cursor_);
    cursor_ = p;
    return ExpectSeparator('\n', what);
}

bool TextReader::ReadWord(std::string &out, char separator, const char *what)
{
    const char *p = cursor_;
    while (p < end_ && *p != ' ' && *p != '\n') {
	p++;
    }
    out.assign(cursor_, p);
    cursor_ = p;
    return ExpectSeparator(separator, what);
}

bool TextReader::TextEndsEarly(const char *what)
{
    return Fail(std::string("the text of ") + what + " ends too early");
}

namespace {

/* Digit values by character, -1 for characters outside the alphabet. */
struct DigitTable {
    signed char value[256];
    constexpr DigitTable() : value()
    {
	for (int c = 0; c < 256; c++) {
	    value[c] = static_cast<signed char>(fmt::DigitValue(static_cast<unsigned char>(c)));
	}
    }
};
constexpr DigitTable kDigits;

} // namespace

void ByteBuffer::Grow(size_t size, size_t keep)
{
    size_t capacity = std::max({capacity_ * 2, size, static_cast<size_t>(64)});
    /* Not value-initialised: every byte is written before it is read. */
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
    if (keep > 0) {
	memcpy(bytes.get(), bytes_.get(), keep);
    }
    bytes_ = std::move(bytes);
    capacity_ = capacity;
}

/*
 * The common case at full speed: as many groups of four bytes as stand
 * whole in the current line, each five digits of the alphabet whose value
 * fits. Stops at the first group that is anything else (a zero group, a
 * bad digit, a value out of range), which the careful path then reads and
 * reports. Returns the number of bytes decoded.
 */
int TextReader::DecodeFullGroups(int &lineChars, unsigned char *bytes, int wanted)
{
    long groups = (fmt::kEncodedLineLength - lineChars) / 5;
    groups = std::min(groups, static_cast<long>(wanted / 4));
    groups = std::min(groups, static_cast<long>((end_ - cursor_) / 5));
    auto p = reinterpret_cast<const unsigned char *>(cursor_);
    long done = 0;
    for (; done < groups; done++, p += 5, bytes += 4) {
	int d0 = kDigits.value[p[0]], d1 = kDigits.value[p[1]],
		d2 = kDigits.value[p[2]], d3 = kDigits.value[p[3]],
		d4 = kDigits.value[p[4]];
	if ((d0 | d1 | d2 | d3 | d4) < 0) {
	    break;
	}
	/* Independent products: no chain of multiplications by 85. */
	uint64_t word = uint64_t(d0) + uint64_t(d1) * 85 + uint64_t(d2) * 7225
		+ uint64_t(d3) * 614125 + uint64_t(d4) * 52200625;
	if (word >> 32 != 0) {
	    break;
	}
	bytes[0] = static_cast<unsigned char>(word);
	bytes[1] = static_cast<unsigned char>(word >> 8);
	bytes[2] = static_cast<unsigned char>(word >> 16);
	bytes[3] = static_cast<unsigned char>(word >> 24);
    }
    cursor_ = reinterpret_cast<const char *>(p);
    lineChars += static_cast<int>(5 * done);
    return static_cast<int>(4 * done);
}

namespace {

/* The value of the digits of one group, least significant first; false
 * when one is no digit or the value does not fit in groupBytes bytes. */
bool GroupValue(const unsigned char *text, int groupBytes, uint64_t &word)
{
    int bad = 0;
    word = 0;
    for (int i = groupBytes; i >= 0; i--) {
	int digit = kDigits.value[text[i]];
	bad |= digit;
	word = word * 85 + static_cast<unsigned>(digit);
    }
    return bad >= 0 && word >> (8 * groupBytes) == 0;
}

void StoreGroup(unsigned char *bytes, uint64_t word, int groupBytes)
{
    for (int i = 0; i < groupBytes; i++) {
	bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
}

} // namespace

/*
 * One group that the run of full groups left, without a fault: a last
 * group of fewer than four bytes, a group that runs over the end of its
 * line, a zero group. False, with nothing consumed, for anything else,
 * which the careful path then reads and reports.
 */
bool TextReader::DecodeGroupQuickly(int &lineChars, unsigned char *bytes,
	int groupBytes)
{
    auto p = reinterpret_cast<const unsigned char *>(cursor_);
    long available = end_ - cursor_;
    int room = fmt::kEncodedLineLength - lineChars;	/* At least 1. */
    int digits = groupBytes + 1;
    uint64_t word;
    /* The common case: a last group inside its line. */
    if (digits < room && available >= digits && *p != fmt::kZeroGroup) {
	if (!GroupValue(p, groupBytes, word)) {
	    return false;
	}
	StoreGroup(bytes, word, groupBytes);
	cursor_ += digits;
	lineChars += digits;
	return true;
    }
    if (available > 0 && *p == fmt::kZeroGroup) {
	digits = 1;
    }
    /* The group's characters, the line feed inside it left out. */
    unsigned char joined[5];
    const unsigned char *text = p;
    long used = digits;
    int newLineChars = lineChars + digits;
    if (digits >= room) {
	/* The line ends at or inside the group: a line feed after room
	 * characters. */
	if (available < digits + 1 || p[room] != '\n') {
	    return false;
	}
	memcpy(joined, p, room);
	memcpy(joined + room, p + room + 1, digits - room);
	text = joined;
	used = digits + 1;
	newLineChars = digits - room;
    } else if (available < digits) {
	return false;
    }
    if (*text == fmt::kZeroGroup) {
	memset(bytes, 0, groupBytes);
    } else if (GroupValue(text, groupBytes, word)) {
	StoreGroup(bytes, word, groupBytes);
    } else {
	return false;
    }
    cursor_ += used;
    if (used > digits) {
	line_++;
    }
    lineChars = newLineChars;
    return true;
}

/*
 * One group of groupBytes bytes, character by character: a zero group,
 * or groupBytes + 1 digits, least significant first, which may run over
 * a line end. Every fault is reported here.
 */
bool TextReader::DecodeGroupCarefully(int &lineChars, unsigned char *bytes,
	int groupBytes, const char *what)
{
    char c = 0;
    if (!NextEncodedChar(lineChars, c, what)) {
	return false;
    }
    if (c == fmt::kZeroGroup) {
	memset(bytes, 0, groupBytes);
	return true;
    }
    uint64_t word = 0, scale = 1;
    for (int i = 0; i <= groupBytes; i++) {
	if (i > 0 && !NextEncodedChar(lineChars, c, what)) {
	    return false;
	}
	int digit = kDigits.value[static_cast<unsigned char>(c)];
	if (digit < 0) {
	    return Fail(DescribeChar(static_cast<unsigned char>(c))
		    + " in " + what + " is outside the encoding alphabet");
	}
	word += digit * scale;
	scale *= 85;
    }
    if (word >> (8 * groupBytes) != 0) {
	return Fail(std::string("a group in ") + what
		+ " encodes a value too large for its "
		+ std::to_string(groupBytes) + " bytes");
    }
    for (int i = 0; i < groupBytes; i++) {
	bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    }
    return true;
}

bool TextReader::ReadByteSequence(ByteBuffer &out, const char *what)
{
    int count = 0;
    if (!ReadInt(count, '\n', "a byte count")) {
	return false;
    }
    if (count < 0) {
	return FailAt(line_ - 1, "the byte count " + std::to_string(count)
		+ " of " + what + " is negative");
    }
    /* No character stands for more than four bytes ("z"). */
    if (static_cast<size_t>(count) / 4 > remaining()) {
	return FailAt(line_ - 1, "the byte count " + std::to_string(count)
		+ " of " + what + " is more than the rest of the image can hold");
    }
    unsigned char *bytes = out.Resize(count);
    int lineChars = 0;
    for (int filled = 0; filled < count; ) {
	if (count - filled >= 4) {
	    filled += DecodeFullGroups(lineChars, bytes + filled, count - filled);
	}
	if (lineChars == fmt::kEncodedLineLength) {
	    lineChars = 0;
	    if (!ExpectSeparator('\n', "72 characters of encoded text")) {
		return false;
	    }
	    continue;
	}
	if (filled == count) {
	    break;
	}
	int groupBytes = count - filled < 4 ? count - filled : 4;
	if (!DecodeGroupQuickly(lineChars, bytes + filled, groupBytes)
		&& !DecodeGroupCarefully(lineChars, bytes + filled, groupBytes, what)) {
	    return false;
	}
	filled += groupBytes;
    }
    return ExpectSeparator('\n', what);
}

bool TextReader::ReadByteSequence(std::string &out, const char *what)
{
    if (!ReadByteSequence(scratch_, what)) {
	return false;
    }
    out.assign(scratch_.chars(), scratch_.size());
    return true;
}

} // namespace mervane
