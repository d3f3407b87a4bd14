/*
 * objects.cpp --
 *
 *	Reads the records that stand for Tcl objects inside an image, in the
 *	writer's order: the kind letter on its own line, then the content of
 *	that kind; a procedure body record is the body's image, the argument
 *	and local counts and one compiled local record per local.
 */
#include "loader/objects.h"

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
    for (int k = 0; k < fmt::kLocalFlagMapSize; k++) {
	if (written & (1 << k)) {
	    flags |= fmt::kLocalFlagMap[k];
	}
    }
    return flags;
}

bool ReadCompiledLocal(TextReader &in, LocalRecord &local, int index,
	int numArgs)
{
    local.line = in.line();
    int hasDefault, written;
    if (!in.ReadByteSequence(local.name, "a local's name")) {
	return false;
    }
    if (memchr(local.name.data(), '\0', local.name.size()) != nullptr) {
	return in.FailAt(local.line, "the name of local " + std::to_string(index)
		+ " holds a NUL byte");
    }
    int flagsLine = in.line();
    if (!in.ReadIntIn(local.frameIndex, index, index, ' ', "the local's frame index")
	    || !in.ReadIntIn(hasDefault, 0, 1, ' ', "the has-default flag")
	    || !in.ReadIntIn(written, 0, (1 << (fmt::kLocalFlagMapSize - 1)) - 1,
		'\n', "the local's flags")) {
	return false;
    }
    local.flags = MapLocalFlags(written);
    bool isArgument = index < numArgs;
    if (((local.flags & VAR_ARGUMENT) != 0) != isArgument) {
	return in.FailAt(flagsLine, "local " + std::to_string(index) + (isArgument
		? " is an argument but lacks the argument flag"
		: " is no argument but carries the argument flag"));
    }
    if (isArgument && local.name.empty()) {
	return in.FailAt(flagsLine, "argument " + std::to_string(index) + " has no name");
    }
    if (hasDefault) {
	if (!isArgument) {
	    return in.FailAt(flagsLine, "local " + std::to_string(index)
		    + " has a default value but is no argument");
	}
	local.defaultValue.reset(new ObjectRecord);
	return ReadObject(in, *local.defaultValue, true);
    }
    return true;
}

bool ReadProcBody(TextReader &in, ProcRecord &proc)
{
    proc.body.reset(new ImageRecord);
    if (!ReadImage(in, *proc.body)
	    || !in.ReadIntIn(proc.numArgs, 0, INT_MAX, ' ', "the argument count")
	    || !in.ReadIntIn(proc.numCompiledLocals, proc.numArgs, INT_MAX, '\n',
		"the compiled local count")) {
	return false;
    }
    /* Each local record takes at least six characters. */
    if (static_cast<size_t>(proc.numCompiledLocals) > in.remaining() / 6) {
	return in.FailAt(in.line() - 1, "the compiled local count "
		+ std::to_string(proc.numCompiledLocals)
		+ " is more than the rest of the image can hold");
    }
    proc.locals.reserve(proc.numCompiledLocals);
    for (int i = 0; i < proc.numCompiledLocals; i++) {
	proc.locals.emplace_back();
	if (!ReadCompiledLocal(in, proc.locals.back(), i, proc.numArgs)) {
	    return false;
	}
    }
    return true;
}

} // namespace

bool ReadObject(TextReader &in, ObjectRecord &object, bool isDefault)
{
    object.line = in.line();
    if (!in.ReadLetterLine(object.letter, "an object letter")) {
	return false;
    }
    switch (object.letter) {
    case fmt::kIntLetter:
	return in.ReadRawLine(object.text, "an integer literal");
    case fmt::kDoubleLetter:
	return in.ReadRawLine(object.text, "a double literal");
    case fmt::kBooleanLetter:
	return in.ReadRawLine(object.text, "a boolean literal");
    case fmt::kStringLetter:
	return in.ReadByteSequence(object.text, "a string literal");
    case fmt::kListLetter:
	if (in.formatVersion() < 3) {
	    break;	/* Unknown to files of that version. */
	}
	return in.ReadByteSequence(object.text, "a list literal");
    case fmt::kByteCodeLetter:
    case fmt::kProcBodyLetter:
	if (isDefault) {
	    return in.FailAt(object.line, "a default value must be a plain value, not \""
		    + std::string(1, object.letter) + "\"");
	}
	if (object.letter == fmt::kByteCodeLetter) {
	    object.image.reset(new ImageRecord);
	    return ReadImage(in, *object.image);
	}
	object.proc.reset(new ProcRecord);
	return ReadProcBody(in, *object.proc);
    default:
	break;
    }
    return in.FailAt(object.line, "unknown object type \""
	    + std::string(1, object.letter) + "\"");
}

} // namespace mervane
