/*
 * image.cpp --
 *
 *	Reads a ByteCode image item by item, in the order the writer emits
 *	it: the header line, the instructions and the two command-location
 *	arrays as byte sequences, the literal array, the exception ranges and
 *	the aux data items, and in format 3 the command table. Counts that
 *	the header repeats must agree with
 *	their arrays, and every array entry is read before its count is
 *	trusted any further than the text that is left.
 */
#include "loader/image.h"

#include "loader/objects.h"
#include "common/format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

namespace fmt = dremlin::format;

namespace mervane {

namespace {

/* The header line: thirteen numbers. */
struct Header {
    int numCommands, numSrcBytes, numCodeBytes, numLitObjects;
    int numExceptRanges, numAuxDataItems, numCmdLocBytes, maxExceptDepth;
    int maxStackDepth, codeDeltaSize, codeLengthSize, srcDeltaSize;
    int srcLengthSize;
};

bool ReadHeader(TextReader &in, Header &h)
{
    return in.ReadIntIn(h.numCommands, 0, INT_MAX, ' ', "the command count")
	&& in.ReadIntIn(h.numSrcBytes, 0, 0, ' ', "the source byte count")
	&& in.ReadIntIn(h.numCodeBytes, 0, INT_MAX, ' ', "the code byte count")
	&& in.ReadIntIn(h.numLitObjects, 0, INT_MAX, ' ', "the literal count")
	&& in.ReadIntIn(h.numExceptRanges, 0, INT_MAX, ' ',
		"the exception range count")
	&& in.ReadIntIn(h.numAuxDataItems, 0, INT_MAX, ' ', "the aux data count")
	&& in.ReadIntIn(h.numCmdLocBytes, 0, INT_MAX, ' ',
		"the command location byte count")
	&& in.ReadIntIn(h.maxExceptDepth, -1, INT_MAX, ' ',
		"the exception depth")
	&& in.ReadIntIn(h.maxStackDepth, 0, INT_MAX, ' ', "the stack depth")
	&& in.ReadIntIn(h.codeDeltaSize, 0, INT_MAX, ' ',
		"the size of the code delta array")
	&& in.ReadIntIn(h.codeLengthSize, 0, INT_MAX, ' ',
		"the size of the code length array")
	&& in.ReadIntIn(h.srcDeltaSize, -1, -1, ' ',
		"the size of the source delta array")
	&& in.ReadIntIn(h.srcLengthSize, -1, -1, '\n',
		"the size of the source length array");
}

/* A byte sequence whose count must be the one the header announced. */
bool ReadSizedBytes(TextReader &in, std::string &out, int expected,
	const char *what)
{
    if (!in.ReadByteSequence(out, what)) {
	return false;
    }
    if (static_cast<int>(out.size()) != expected) {
	return in.Fail(std::string("the header gives ") + std::to_string(expected)
		+ " bytes for " + what + ", the sequence holds "
		+ std::to_string(out.size()));
    }
    return true;
}

/*
 * Decodes numEntries entries of Tcl's command-location encoding (one
 * byte, or 0xFF and four more bytes, most significant first); the entries
 * must use up the array exactly.
 */
bool DecodeCmdLocArray(TextReader &in, const std::string &bytes,
	int numEntries, std::vector<int> &values, const char *what)
{
    auto p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t size = bytes.size(), pos = 0;
    for (int i = 0; i < numEntries; i++) {
	if (pos >= size) {
	    return in.Fail(std::string(what) + " holds fewer than "
		    + std::to_string(numEntries) + " entries");
	}
	int value;
	if (p[pos] == 0xFF) {
	    if (size - pos < 5) {
		return in.Fail(std::string(what) + " ends inside an entry");
	    }
	    unsigned int v = (unsigned(p[pos + 1]) << 24) | (unsigned(p[pos + 2]) << 16)
		    | (unsigned(p[pos + 3]) << 8) | unsigned(p[pos + 4]);
	    value = static_cast<int>(v);
	    pos += 5;
	} else {
	    value = p[pos];
	    pos += 1;
	}
	if (value < 0) {
	    return in.Fail(std::string(what) + " holds a negative entry");
	}
	values.push_back(value);
    }
    if (pos != size) {
	return in.Fail(std::string(what) + " holds more than "
		+ std::to_string(numEntries) + " entries");
    }
    return true;
}

/* Each command's code must lie inside the code. */
bool DecodeCommands(TextReader &in, ImageRecord &image)
{
    std::vector<int> deltas, lengths;
    if (!DecodeCmdLocArray(in, image.codeDeltas, image.numCommands, deltas,
		"the code delta array")
	    || !DecodeCmdLocArray(in, image.codeLengths, image.numCommands,
		lengths, "the code length array")) {
	return false;
    }
    long long offset = 0;
    image.commands.reserve(image.numCommands);
    for (int i = 0; i < image.numCommands; i++) {
	offset += deltas[i];
	if (offset + lengths[i] > image.numCodeBytes) {
	    return in.Fail("command " + std::to_string(i)
		    + " lies outside the code");
	}
	image.commands.push_back({static_cast<int>(offset), lengths[i]});
    }
    return true;
}

/* A count line that must repeat the header's count. */
bool ReadRepeatedCount(TextReader &in, int expected, const char *what)
{
    int count;
    if (!in.ReadInt(count, '\n', what)) {
	return false;
    }
    if (count != expected) {
	return in.FailAt(in.line() - 1, std::string(what) + " "
		+ std::to_string(count) + " differs from the header's "
		+ std::to_string(expected));
    }
    return true;
}

bool ReadLiterals(TextReader &in, ImageRecord &image, int count)
{
    if (!ReadRepeatedCount(in, count, "the literal count")) {
	return false;
    }
    for (int i = 0; i < count; i++) {
	image.literals.emplace_back();
	if (!ReadObject(in, image.literals.back(), false)) {
	    return false;
	}
    }
    return true;
}

/* An offset into the code: 0 to numCodeBytes - 1. */
bool CheckCodeOffset(TextReader &in, const RangeRecord &r, int offset,
	int numCodeBytes, const char *what)
{
    if (offset < 0 || offset >= numCodeBytes) {
	return in.FailAt(r.line, std::string("exception range ") + what + " "
		+ std::to_string(offset) + " lies outside the code");
    }
    return true;
}

bool ReadRange(TextReader &in, RangeRecord &r, int numCodeBytes)
{
    r.line = in.line();
    std::string letter;
    if (!in.ReadWord(letter, ' ', "the exception range type")) {
	return false;
    }
    if (letter.size() != 1 || (letter[0] != fmt::kLoopRangeLetter
	    && letter[0] != fmt::kCatchRangeLetter)) {
	return in.Fail("unknown exception range type \"" + letter + "\"");
    }
    r.type = letter[0] == fmt::kLoopRangeLetter ? LOOP_EXCEPTION_RANGE
	    : CATCH_EXCEPTION_RANGE;
    if (!in.ReadIntIn(r.nestingLevel, 0, INT_MAX, ' ', "the nesting level")
	    || !in.ReadInt(r.codeOffset, ' ', "the range's code offset")
	    || !in.ReadInt(r.numCodeBytes, ' ', "the range's code length")
	    || !in.ReadInt(r.breakOffset, ' ', "the break offset")
	    || !in.ReadInt(r.continueOffset, ' ', "the continue offset")
	    || !in.ReadInt(r.catchOffset, '\n', "the catch offset")) {
	return false;
    }
    if (r.codeOffset < 0 || r.numCodeBytes < 0
	    || static_cast<long long>(r.codeOffset) + r.numCodeBytes > numCodeBytes) {
	return in.FailAt(r.line, "exception range [" + std::to_string(r.codeOffset)
		+ ", +" + std::to_string(r.numCodeBytes) + "] lies outside the code");
    }
    if (r.type == LOOP_EXCEPTION_RANGE) {
	return CheckCodeOffset(in, r, r.breakOffset, numCodeBytes, "break offset")
	    && (r.continueOffset == -1
		|| CheckCodeOffset(in, r, r.continueOffset, numCodeBytes,
			"continue offset"));
    }
    return CheckCodeOffset(in, r, r.catchOffset, numCodeBytes, "catch offset");
}

bool ReadRanges(TextReader &in, ImageRecord &image, int count)
{
    if (!ReadRepeatedCount(in, count, "the exception range count")) {
	return false;
    }
    for (int i = 0; i < count; i++) {
	image.ranges.emplace_back();
	if (!ReadRange(in, image.ranges.back(), image.numCodeBytes)) {
	    return false;
	}
    }
    return true;
}

/* A count of items that each take at least two characters of text. */
bool CheckRoom(TextReader &in, int count, const char *what)
{
    if (static_cast<size_t>(count) > in.remaining() / 2) {
	return in.Fail(std::string(what) + " " + std::to_string(count)
		+ " is more than the rest of the image can hold");
    }
    return true;
}

/* count numbers on one line, each in [low, high]; nothing when count is 0. */
bool ReadNumberLine(TextReader &in, int count, int low, int high,
	std::vector<int> &values, const char *what)
{
    if (!CheckRoom(in, count, what)) {
	return false;
    }
    values.reserve(count);
    for (int i = 0; i < count; i++) {
	int value;
	if (!in.ReadIntIn(value, low, high, i + 1 < count ? ' ' : '\n', what)) {
	    return false;
	}
	values.push_back(value);
    }
    return true;
}

/* Slot indexes on one line. */
bool ReadIndexLine(TextReader &in, int count, std::vector<int> &values,
	const char *what)
{
    return ReadNumberLine(in, count, 0, INT_MAX, values, what);
}

/* ForeachInfo and NewForeachInfo share one layout. */
bool ReadForeachInfo(TextReader &in, AuxRecord &aux)
{
    if (!in.ReadIntIn(aux.numLists, 1, INT_MAX, ' ', "the foreach list count")
	    || !in.ReadIntIn(aux.firstValueTemp, 0, INT_MAX, ' ',
		"the first value temporary")
	    || !in.ReadInt(aux.loopCtTemp, '\n', "the loop counter")
	    || !CheckRoom(in, aux.numLists, "the foreach list count")) {
	return false;
    }
    for (int i = 0; i < aux.numLists; i++) {
	int numVars;
	/* The engine divides by the number of variables of each list. */
	if (!in.ReadIntIn(numVars, 1, INT_MAX, '\n', "the foreach variable count")) {
	    return false;
	}
	aux.varLists.emplace_back();
	if (!ReadIndexLine(in, numVars, aux.varLists.back(),
		    "a foreach variable index")) {
	    return false;
	}
    }
    return true;
}

bool ReadJumptableInfo(TextReader &in, AuxRecord &aux)
{
    int count;
    if (!in.ReadIntIn(count, 0, INT_MAX, '\n', "the jump table entry count")
	    || !CheckRoom(in, count, "the jump table entry count")) {
	return false;
    }
    std::unordered_set<std::string> keys;
    for (int i = 0; i < count; i++) {
	std::string key;
	int offset;
	int keyLine = in.line() + 1;	/* The first line of its text. */
	if (!in.ReadByteSequence(key, "a jump table key")) {
	    return false;
	}
	/* Keys are C strings in the table; Tcl strings never hold a NUL byte. */
	if (memchr(key.data(), '\0', key.size()) != nullptr) {
	    return in.FailAt(keyLine, "a jump table key holds a NUL byte");
	}
	if (!keys.insert(key).second) {
	    return in.FailAt(keyLine, "the jump table key \"" + key + "\" appears twice");
	}
	if (!in.ReadInt(offset, '\n', "a jump table target")) {
	    return false;
	}
	aux.entries.emplace_back(std::move(key), offset);
    }
    return true;
}

bool ReadDictUpdateInfo(TextReader &in, AuxRecord &aux)
{
    int length;
    return in.ReadIntIn(length, 0, INT_MAX, '\n', "the dict update length")
	&& ReadIndexLine(in, length, aux.varIndices, "a dict update variable index");
}

bool ReadAuxItem(TextReader &in, AuxRecord &aux)
{
    aux.line = in.line();
    if (!in.ReadLetterLine(aux.letter, "an aux data letter")) {
	return false;
    }
    switch (aux.letter) {
    case fmt::kForeachLetter:
    case fmt::kNewForeachLetter:
	return ReadForeachInfo(in, aux);
    case fmt::kJumptableLetter:
	return ReadJumptableInfo(in, aux);
    case fmt::kDictUpdateLetter:
	return ReadDictUpdateInfo(in, aux);
    default:
	return in.FailAt(aux.line, "unknown aux data type \""
		+ std::string(1, aux.letter) + "\"");
    }
}

bool ReadAuxData(TextReader &in, ImageRecord &image, int count)
{
    if (!ReadRepeatedCount(in, count, "the aux data count")) {
	return false;
    }
    for (int i = 0; i < count; i++) {
	image.auxData.emplace_back();
	if (!ReadAuxItem(in, image.auxData.back())) {
	    return false;
	}
    }
    return true;
}

/* A literal that names a command must be a plain string of one line. */
bool CheckNameLiteral(TextReader &in, const ImageRecord &image, int index, int line)
{
    if (index == fmt::kNoNameLiteral) {
	return true;
    }
    const ObjectRecord &literal = image.literals[index];
    if (literal.letter == fmt::kByteCodeLetter || literal.letter == fmt::kProcBodyLetter
	    || literal.text.size() > static_cast<size_t>(fmt::kMaxCommandNameBytes)
	    || literal.text.find('\n') != std::string::npos) {
	return in.FailAt(line, "literal " + std::to_string(index)
		+ " cannot name a command");
    }
    return true;
}

/* The command table: a count that repeats the header's, the lines, the
 * naming literals. */
bool ReadCommandTable(TextReader &in, ImageRecord &image)
{
    if (!ReadRepeatedCount(in, image.numCommands, "the command table count")) {
	return false;
    }
    int lastLiteral = static_cast<int>(image.literals.size()) - 1;
    int namesLine = in.line() + (image.numCommands > 0 ? 1 : 0);
    if (!ReadNumberLine(in, image.numCommands, 1, INT_MAX, image.commandLines,
		"a command's line")
	    || !ReadNumberLine(in, image.numCommands, fmt::kNoNameLiteral,
		lastLiteral, image.commandNames, "a command's name literal")) {
	return false;
    }
    long maxLine = 0;
    for (int i = 0; i < image.numCommands; i++) {
	maxLine = std::max(maxLine, static_cast<long>(image.commandLines[i]));
	if (!CheckNameLiteral(in, image, image.commandNames[i], namesLine)) {
	    return false;
	}
    }
    if (!in.ClaimSourceLines(maxLine)) {
	return in.FailAt(namesLine - 1, "the command lines of the file span more than "
		+ std::to_string(fmt::kMaxSourceLinesPerFile) + " lines");
    }
    return true;
}

} // namespace

bool ReadImage(TextReader &in, ImageRecord &image)
{
    if (!in.EnterNested()) {
	return false;
    }
    Header h;
    image.line = in.line();
    bool ok = ReadHeader(in, h);
    if (ok) {
	image.numCommands = h.numCommands;
	image.numCodeBytes = h.numCodeBytes;
	image.numCmdLocBytes = h.numCmdLocBytes;
	image.maxExceptDepth = h.maxExceptDepth;
	image.maxStackDepth = h.maxStackDepth;
	ok = ReadSizedBytes(in, image.code, h.numCodeBytes, "the instructions")
	    && ReadSizedBytes(in, image.codeDeltas, h.codeDeltaSize,
		    "the code delta array")
	    && ReadSizedBytes(in, image.codeLengths, h.codeLengthSize,
		    "the code length array")
	    && DecodeCommands(in, image)
	    && CheckRoom(in, h.numLitObjects, "the literal count")
	    && ReadLiterals(in, image, h.numLitObjects)
	    && CheckRoom(in, h.numExceptRanges, "the exception range count")
	    && ReadRanges(in, image, h.numExceptRanges)
	    && CheckRoom(in, h.numAuxDataItems, "the aux data count")
	    && ReadAuxData(in, image, h.numAuxDataItems)
	    && (in.formatVersion() < 3 || ReadCommandTable(in, image));
    }
    in.LeaveNested();
    return ok;
}

} // namespace mervane
