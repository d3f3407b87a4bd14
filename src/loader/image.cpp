/*
 * image.cpp --
 *
 *	Reads a ByteCode image item by item, in the order the writer emits
 *	it: the header line, the instructions and the two command-location
 *	arrays as byte sequences, the literal array, the exception ranges,
 *	the aux data items and (format 3) the command table. Counts that the
 *	header repeats must agree with
 *	their arrays, and every array entry is read before its count is
 *	trusted any further than the text that is left. Each item goes to the
 *	visitor as soon as it is checked.
 */
#include "loader/image.h"

#include "common/format.h"
#include "common/tcl_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

namespace fmt = dremlin::format;

namespace mervane {

namespace {

/* The header line: thirteen numbers, of which the source counts and
 * sizes must be the empty ones and the two array sizes say how many bytes
 * the command-location sequences hold. */
bool ReadHeader(TextReader &in, ImageHeader &h, int &codeDeltaSize,
	int &codeLengthSize)
{
    int numSrcBytes, srcDeltaSize, srcLengthSize;
    h.line = in.line();
    return in.ReadIntIn(h.numCommands, 0, INT_MAX, ' ', "the command count")
	&& in.ReadIntIn(numSrcBytes, 0, 0, ' ', "the source byte count")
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
	&& in.ReadIntIn(codeDeltaSize, 0, INT_MAX, ' ',
		"the size of the code delta array")
	&& in.ReadIntIn(codeLengthSize, 0, INT_MAX, ' ',
		"the size of the code length array")
	&& in.ReadIntIn(srcDeltaSize, -1, -1, ' ',
		"the size of the source delta array")
	&& in.ReadIntIn(srcLengthSize, -1, -1, '\n',
		"the size of the source length array");
}

/* A byte sequence whose count must be the one the header announced. */
bool ReadSizedBytes(TextReader &in, ByteBuffer &out, int expected,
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
 * Checks that an array of Tcl's command-location encoding holds exactly
 * numEntries entries, none negative.
 */
bool CheckCmdLocArray(TextReader &in, const ByteBuffer &bytes, int numEntries,
	const char *what)
{
    CmdLocCursor cursor(bytes.data(), bytes.size());
    for (int i = 0; i < numEntries; i++) {
	int value;
	switch (cursor.Next(value)) {
	case CmdLocCursor::kEnd:
	    return in.Fail(std::string(what) + " holds fewer than "
		    + std::to_string(numEntries) + " entries");
	case CmdLocCursor::kCut:
	    return in.Fail(std::string(what) + " ends inside an entry");
	default:
	    break;
	}
	if (value < 0) {
	    return in.Fail(std::string(what) + " holds a negative entry");
	}
    }
    if (!cursor.AtEnd()) {
	return in.Fail(std::string(what) + " holds more than "
		+ std::to_string(numEntries) + " entries");
    }
    return true;
}

/* Each command's code must lie inside the code. */
bool CheckCommands(TextReader &in, const ByteBuffer &deltas,
	const ByteBuffer &lengths, int numCommands, int numCodeBytes)
{
    if (!CheckCmdLocArray(in, deltas, numCommands, "the code delta array")
	    || !CheckCmdLocArray(in, lengths, numCommands,
		"the code length array")) {
	return false;
    }
    CmdLocCursor delta(deltas.data(), deltas.size()),
	    length(lengths.data(), lengths.size());
    long long offset = 0;
    for (int i = 0; i < numCommands; i++) {
	int d = 0, l = 0;
	delta.Next(d);
	length.Next(l);
	offset += d;
	if (offset + l > numCodeBytes) {
	    return in.Fail("command " + std::to_string(i)
		    + " lies outside the code");
	}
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

/* A count of items that each take at least two characters of text. */
bool CheckRoom(TextReader &in, int count, const char *what)
{
    if (static_cast<size_t>(count) > in.remaining() / 2) {
	return in.Fail(std::string(what) + " " + std::to_string(count)
		+ " is more than the rest of the image can hold");
    }
    return true;
}

} // namespace

bool ImageReader::ReadCode(const ImageHeader &h, int codeDeltaSize,
	int codeLengthSize)
{
    if (!ReadSizedBytes(in_, code_, h.numCodeBytes, "the instructions")
	    || !ReadSizedBytes(in_, codeDeltas_, codeDeltaSize,
		    "the code delta array")
	    || !ReadSizedBytes(in_, codeLengths_, codeLengthSize,
		    "the code length array")
	    || !CheckCommands(in_, codeDeltas_, codeLengths_, h.numCommands,
		    h.numCodeBytes)) {
	return false;
    }
    ImageCode code = {
	code_.data(), code_.size(),
	codeDeltas_.data(), codeDeltas_.size(),
	codeLengths_.data(), codeLengths_.size(),
    };
    return visitor_.Code(code);
}

bool ImageReader::ReadLiterals(int count, std::vector<bool> &canName)
{
    if (!ReadRepeatedCount(in_, count, "the literal count")) {
	return false;
    }
    canName.reserve(count);
    for (int i = 0; i < count; i++) {
	bool itCanName;
	if (!ReadObject(itCanName)) {
	    return false;
	}
	canName.push_back(itCanName);
    }
    return true;
}

bool ImageReader::ReadRange(RangeRecord &r, int numCodeBytes)
{
    r.line = in_.line();
    std::string &letter = word_;
    if (!in_.ReadWord(letter, ' ', "the exception range type")) {
	return false;
    }
    if (letter.size() != 1 || (letter[0] != fmt::kLoopRangeLetter
	    && letter[0] != fmt::kCatchRangeLetter)) {
	return in_.Fail("unknown exception range type \"" + letter + "\"");
    }
    r.type = letter[0] == fmt::kLoopRangeLetter ? LOOP_EXCEPTION_RANGE
	    : CATCH_EXCEPTION_RANGE;
    if (!in_.ReadIntIn(r.nestingLevel, 0, INT_MAX, ' ', "the nesting level")
	    || !in_.ReadInt(r.codeOffset, ' ', "the range's code offset")
	    || !in_.ReadInt(r.numCodeBytes, ' ', "the range's code length")
	    || !in_.ReadInt(r.breakOffset, ' ', "the break offset")
	    || !in_.ReadInt(r.continueOffset, ' ', "the continue offset")
	    || !in_.ReadInt(r.catchOffset, '\n', "the catch offset")) {
	return false;
    }
    if (r.codeOffset < 0 || r.numCodeBytes < 0
	    || static_cast<long long>(r.codeOffset) + r.numCodeBytes > numCodeBytes) {
	return in_.FailAt(r.line, "exception range [" + std::to_string(r.codeOffset)
		+ ", +" + std::to_string(r.numCodeBytes) + "] lies outside the code");
    }
    if (r.type == LOOP_EXCEPTION_RANGE) {
	return CheckCodeOffset(in_, r, r.breakOffset, numCodeBytes, "break offset")
	    && (r.continueOffset == -1
		|| CheckCodeOffset(in_, r, r.continueOffset, numCodeBytes,
			"continue offset"));
    }
    return CheckCodeOffset(in_, r, r.catchOffset, numCodeBytes, "catch offset");
}

bool ImageReader::ReadRanges(int count, int numCodeBytes)
{
    if (!ReadRepeatedCount(in_, count, "the exception range count")) {
	return false;
    }
    for (int i = 0; i < count; i++) {
	RangeRecord range;
	if (!ReadRange(range, numCodeBytes) || !visitor_.Range(range)) {
	    return false;
	}
    }
    return true;
}

/* count numbers on one line, separated by spaces, each in [low, high],
 * appended to values; nothing when count is 0. */
bool ImageReader::ReadNumberLine(int count, int low, int high,
	std::vector<int> &values, const char *what)
{
    if (!CheckRoom(in_, count, what)) {
	return false;
    }
    size_t first = values.size();
    values.resize(first + count);
    int *value = values.data() + first;
    for (int i = 0; i < count; i++) {
	if (!in_.ReadIntIn(value[i], low, high, i + 1 < count ? ' ' : '\n', what)) {
	    return false;
	}
    }
    return true;
}

/* Slot indexes on one line, appended to indices_. */
bool ImageReader::ReadIndexLine(int count, const char *what)
{
    return ReadNumberLine(count, 0, INT_MAX, indices_, what);
}

/*
 * The command table: a count that repeats the header's, a line of
 * command lines, a line of naming literals. The lines of all the images
 * of a text together are bounded by the text's size: the loader lays out
 * that many bytes.
 */
bool ImageReader::ReadCommandTable(const ImageHeader &h,
	const std::vector<bool> &canName)
{
    int line = in_.line();
    lines_.clear();
    names_.clear();
    if (!ReadRepeatedCount(in_, h.numCommands, "the command table count")
	    || !ReadNumberLine(h.numCommands, 1, INT_MAX, lines_, "a command's line")) {
	return false;
    }
    int namesLine = in_.line();
    if (!ReadNumberLine(h.numCommands, fmt::kNoNameLiteral,
	    static_cast<int>(canName.size()) - 1, names_, "a command's name literal")) {
	return false;
    }
    long maxLine = 0;
    for (int i = 0; i < h.numCommands; i++) {
	maxLine = std::max(maxLine, static_cast<long>(lines_[i]));
	if (names_[i] != fmt::kNoNameLiteral && !canName[names_[i]]) {
	    return in_.FailAt(namesLine, "literal " + std::to_string(names_[i])
		    + " cannot name a command");
	}
    }
    if (!in_.ClaimSourceLines(maxLine)) {
	return in_.FailAt(namesLine - 1, "the command lines of the images span more than "
		+ std::to_string(in_.sourceLineAllowance()) + " lines, the most that a text of "
		+ std::to_string(in_.textSize()) + " bytes may claim");
    }
    return visitor_.CommandTable(line, h.numCommands, lines_.data(), names_.data());
}

/* ForeachInfo and NewForeachInfo share one layout. */
bool ImageReader::ReadForeachInfo(int line, char letter)
{
    ForeachItem info = {line, letter, 0, 0, 0, nullptr, nullptr};
    if (!in_.ReadIntIn(info.numLists, 1, INT_MAX, ' ', "the foreach list count")
	    || !in_.ReadIntIn(info.firstValueTemp, 0, INT_MAX, ' ',
		"the first value temporary")
	    || !in_.ReadInt(info.loopCtTemp, '\n', "the loop counter")
	    || !CheckRoom(in_, info.numLists, "the foreach list count")) {
	return false;
    }
    counts_.clear();
    indices_.clear();
    for (int i = 0; i < info.numLists; i++) {
	int numVars;
	/* The engine divides by the number of variables of each list. */
	if (!in_.ReadIntIn(numVars, 1, INT_MAX, '\n', "the foreach variable count")) {
	    return false;
	}
	counts_.push_back(numVars);
	if (!ReadIndexLine(numVars, "a foreach variable index")) {
	    return false;
	}
    }
    info.numVars = counts_.data();
    info.varIndices = indices_.data();
    return visitor_.Foreach(info);
}

bool ImageReader::ReadJumptableInfo(int line)
{
    int count;
    if (!in_.ReadIntIn(count, 0, INT_MAX, '\n', "the jump table entry count")
	    || !CheckRoom(in_, count, "the jump table entry count")) {
	return false;
    }
    if (keys_.size() < static_cast<size_t>(count)) {
	keys_.resize(count);
    }
    offsets_.clear();
    std::unordered_set<std::string> seen;
    for (int i = 0; i < count; i++) {
	std::string &key = keys_[i];
	int offset;
	int keyLine = in_.line() + 1;	/* The first line of its text. */
	if (!in_.ReadByteSequence(key, "a jump table key")) {
	    return false;
	}
	/* Keys are C strings in the table; Tcl strings never hold a NUL byte. */
	if (memchr(key.data(), '\0', key.size()) != nullptr) {
	    return in_.FailAt(keyLine, "a jump table key holds a NUL byte");
	}
	if (!seen.insert(key).second) {
	    return in_.FailAt(keyLine, "the jump table key \"" + key + "\" appears twice");
	}
	if (!in_.ReadInt(offset, '\n', "a jump table target")) {
	    return false;
	}
	offsets_.push_back(offset);
    }
    return visitor_.Jumptable(line, count, keys_.data(), offsets_.data());
}

bool ImageReader::ReadDictUpdateInfo(int line)
{
    int length;
    indices_.clear();
    return in_.ReadIntIn(length, 0, INT_MAX, '\n', "the dict update length")
	&& ReadIndexLine(length, "a dict update variable index")
	&& visitor_.DictUpdate(line, length, indices_.data());
}

bool ImageReader::ReadAuxItem()
{
    int line = in_.line();
    char letter;
    if (!in_.ReadLetterLine(letter, "an aux data letter")) {
	return false;
    }
    switch (letter) {
    case fmt::kForeachLetter:
    case fmt::kNewForeachLetter:
	return ReadForeachInfo(line, letter);
    case fmt::kJumptableLetter:
	return ReadJumptableInfo(line);
    case fmt::kDictUpdateLetter:
	return ReadDictUpdateInfo(line);
    default:
	return in_.FailAt(line, "unknown aux data type \""
		+ std::string(1, letter) + "\"");
    }
}

bool ImageReader::ReadAuxData(int count)
{
    if (!ReadRepeatedCount(in_, count, "the aux data count")) {
	return false;
    }
    for (int i = 0; i < count; i++) {
	if (!ReadAuxItem()) {
	    return false;
	}
    }
    return true;
}

bool ImageReader::ReadImage()
{
    if (!in_.EnterNested()) {
	return false;
    }
    ImageHeader h;
    int codeDeltaSize, codeLengthSize;
    std::vector<bool> canName;
    visitor_.ImageStarts(in_.position(), in_.line());
    bool ok = ReadHeader(in_, h, codeDeltaSize, codeLengthSize)
	    && visitor_.BeginImage(h)
	    && ReadCode(h, codeDeltaSize, codeLengthSize)
	    && CheckRoom(in_, h.numLitObjects, "the literal count")
	    && ReadLiterals(h.numLitObjects, canName)
	    && CheckRoom(in_, h.numExceptRanges, "the exception range count")
	    && ReadRanges(h.numExceptRanges, h.numCodeBytes)
	    && CheckRoom(in_, h.numAuxDataItems, "the aux data count")
	    && ReadAuxData(h.numAuxDataItems)
	    && (!fmt::HasCommandTable(in_.formatVersion()) || ReadCommandTable(h, canName))
	    && (visitor_.ImageEnds(in_.position()), visitor_.EndImage());
    in_.LeaveNested();
    return ok;
}

} // namespace mervane
