/*
 * objects.cpp --
 *
 *	Reads the records that stand for Tcl objects inside an image, in the
 *	writer's order: the kind letter on its own line, then the content of
 *	that kind; a procedure body record is the body's image, the argument
 *	and local counts and one compiled local record per local.
 */
#include "loader/image.h"

#include "common/format.h"
#include "common/tcl_internal.h"

#include <climits>
#include <cstring>

namespace fmt = dremlin::format;

namespace mervane {

namespace {

/* The written flags number back to interpreter flags: bit k of the
 * number stands for the mask at position k of the flag map. */
int MapLocalFlags(int written)
{
    int flags = 0;
    /* Only the bits that are set: most locals have one or none. The
     * reader has bounded written to the map's bits. */
    for (unsigned bits = static_cast<unsigned>(written); bits != 0; bits &= bits - 1) {
	flags |= fmt::kLocalFlagMap[__builtin_ctz(bits)];
    }
    return flags;
}

bool IsPlainLetter(const TextReader &in, char letter)
{
    return letter == fmt::kIntLetter || letter == fmt::kDoubleLetter
	    || letter == fmt::kBooleanLetter || letter == fmt::kStringLetter
	    || (letter == fmt::kListLetter && fmt::HasListRecords(in.formatVersion()));
}

/* A literal that the command table may give as a command's name: a plain
 * value that cannot break the lines of the stand-in source. */
bool CanNameCommand(const PlainObject &object)
{
    return object.length <= static_cast<size_t>(fmt::kMaxCommandNameBytes)
	    && memchr(object.text, '\n', object.length) == nullptr;
}

} // namespace

/* The content of a plain value whose letter has been read: a raw line
 * stays in the text, a byte sequence is decoded into buffer. */
bool ImageReader::ReadPlainObject(char letter, int line, ByteBuffer &buffer,
	PlainObject &object)
{
    object = PlainObject{letter, line, nullptr, 0};
    switch (letter) {
    case fmt::kIntLetter:
	return in_.ReadRawLine(object.text, object.length, "an integer literal");
    case fmt::kDoubleLetter:
	return in_.ReadRawLine(object.text, object.length, "a double literal");
    case fmt::kBooleanLetter:
	return in_.ReadRawLine(object.text, object.length, "a boolean literal");
    default:
	if (!in_.ReadByteSequence(buffer, letter == fmt::kListLetter
		? "a list literal" : "a string literal")) {
	    return false;
	}
	object.text = buffer.chars();
	object.length = buffer.size();
	return true;
    }
}

bool ImageReader::ReadObject(bool &canName)
{
    int line = in_.line();
    char letter;
    canName = false;
    if (!in_.ReadLetterLine(letter, "an object letter")) {
	return false;
    }
    if (IsPlainLetter(in_, letter)) {
	PlainObject object;
	if (!ReadPlainObject(letter, line, text_, object)) {
	    return false;
	}
	canName = CanNameCommand(object);
	return visitor_.Literal(object);
    }
    if (letter != fmt::kByteCodeLetter && letter != fmt::kProcBodyLetter) {
	return in_.FailAt(line, "unknown object type \""
		+ std::string(1, letter) + "\"");
    }
    if (!visitor_.BeginNested(letter, line)) {
	return false;
    }
    bool ok = letter == fmt::kByteCodeLetter ? ReadImage() : ReadProcBody();
    return ok && visitor_.EndNested();
}

/* A default value must be a plain value. */
bool ImageReader::ReadDefaultValue(PlainObject &object)
{
    int line = in_.line();
    char letter;
    if (!in_.ReadLetterLine(letter, "an object letter")) {
	return false;
    }
    if (IsPlainLetter(in_, letter)) {
	return ReadPlainObject(letter, line, defaultText_, object);
    }
    if (letter == fmt::kByteCodeLetter || letter == fmt::kProcBodyLetter) {
	return in_.FailAt(line, "a default value must be a plain value, not \""
		+ std::string(1, letter) + "\"");
    }
    return in_.FailAt(line, "unknown object type \"" + std::string(1, letter) + "\"");
}

bool ImageReader::ReadCompiledLocal(int index, int numArgs)
{
    LocalItem local = {in_.line(), nullptr, 0, 0, 0, nullptr};
    int hasDefault, written;
    if (!in_.ReadByteSequence(localName_, "a local's name")) {
	return false;
    }
    if (memchr(localName_.data(), '\0', localName_.size()) != nullptr) {
	return in_.FailAt(local.line, "the name of local " + std::to_string(index)
		+ " holds a NUL byte");
    }
    int flagsLine = in_.line();
    if (!in_.ReadIntIn(local.frameIndex, index, index, ' ', "the local's frame index")
	    || !in_.ReadIntIn(hasDefault, 0, 1, ' ', "the has-default flag")
	    || !in_.ReadIntIn(written, 0, (1 << (fmt::kLocalFlagMapSize - 1)) - 1,
		'\n', "the local's flags")) {
	return false;
    }
    local.flags = MapLocalFlags(written);
    bool isArgument = index < numArgs;
    if (((local.flags & VAR_ARGUMENT) != 0) != isArgument) {
	return in_.FailAt(flagsLine, "local " + std::to_string(index) + (isArgument
		? " is an argument but lacks the argument flag"
		: " is no argument but carries the argument flag"));
    }
    if (isArgument && localName_.size() == 0) {
	return in_.FailAt(flagsLine, "argument " + std::to_string(index) + " has no name");
    }
    PlainObject defaultValue;
    if (hasDefault) {
	if (!isArgument) {
	    return in_.FailAt(flagsLine, "local " + std::to_string(index)
		    + " has a default value but is no argument");
	}
	if (!ReadDefaultValue(defaultValue)) {
	    return false;
	}
	local.defaultValue = &defaultValue;
    }
    local.name = localName_.chars();
    local.nameLength = localName_.size();
    return visitor_.Local(local);
}

bool ImageReader::ReadProcBody()
{
    int numArgs, numCompiledLocals;
    if (!ReadImage()
	    || !in_.ReadIntIn(numArgs, 0, INT_MAX, ' ', "the argument count")
	    || !in_.ReadIntIn(numCompiledLocals, numArgs, INT_MAX, '\n',
		"the compiled local count")) {
	return false;
    }
    /* Each local record takes at least six characters. */
    if (static_cast<size_t>(numCompiledLocals) > in_.remaining() / 6) {
	return in_.FailAt(in_.line() - 1, "the compiled local count "
		+ std::to_string(numCompiledLocals)
		+ " is more than the rest of the image can hold");
    }
    if (!visitor_.ProcCounts(numArgs, numCompiledLocals)) {
	return false;
    }
    for (int i = 0; i < numCompiledLocals; i++) {
	if (!ReadCompiledLocal(i, numArgs)) {
	    return false;
	}
    }
    return true;
}

} // namespace mervane
