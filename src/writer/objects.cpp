/*
 * objects.cpp --
 *
 *	Object records: one per literal and per default value of a procedure
 *	argument. A letter line names the kind; numbers are written as their
 *	own text, procedure bodies as a body record with their compiled
 *	locals, and every other object as its string in a byte sequence.
 */
#include "writer/writer.h"
#include "common/types.h"
#include "common/format.h"

namespace fmt = dremlin::format;

namespace {

/*
 * The record letter of an object. A literal of the bytecode type is
 * written as its string: it only carries bytecode because the interpreter
 * evaluated the same text before (literals are shared across the
 * interpreter), so its code may have been compiled for another frame or
 * namespace, and a loaded bytecode object without a string would make Tcl
 * panic the first time a command reads it as one.
 */
char RecordLetter(const Tcl_ObjType *typePtr)
{
    if (typePtr == nullptr) {
	return fmt::kStringLetter;
    }
    if (typePtr == intTypePtr) {
	return fmt::kIntLetter;
    }
    if (typePtr == doubleTypePtr) {
	return fmt::kDoubleLetter;
    }
    if (typePtr == booleanTypePtr) {
	return fmt::kBooleanLetter;
    }
    if (typePtr == procBodyTypePtr) {
	return fmt::kProcBodyLetter;
    }
    return fmt::kStringLetter;
}

/* True for a bytecode object without a string, as the loader builds them:
 * asking it for its string would make Tcl panic, so it is written as the
 * image it holds. */
bool IsBareByteCode(Tcl_Obj *objPtr)
{
    return objPtr->typePtr == byteCodeTypePtr && objPtr->bytes == nullptr;
}

/*
 * Numbers are written raw on a line of their own, so only a string that
 * cannot break the line structure may be written that way. Tcl accepts
 * white space around a number ("12\n" is an int once used as one), and
 * such a literal is written as its string instead: the type is only a
 * cache of the value, the string is the value.
 */
bool FitsOnOneLine(const char *string, int length)
{
    for (int i = 0; i < length; i++) {
	switch (string[i]) {
	case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
	    return false;
	}
    }
    return length > 0;
}

/* The local's flags as the file writes them: bit k stands for the k-th
 * mask of the flag map. */
int MapLocalFlags(int flags)
{
    int mapped = 0;
    for (int k = 0; k < fmt::kLocalFlagMapSize; k++) {
	if (fmt::kLocalFlagMap[k] & flags) {
	    mapped |= 1 << k;
	}
    }
    return mapped;
}

} // namespace

int EmitObject(Tcl_Interp *interp, Tcl_Obj *objPtr, Output &out)
{
    char letter = IsBareByteCode(objPtr) ? fmt::kByteCodeLetter
	    : RecordLetter(objPtr->typePtr);
    int length = 0;
    const char *string = "";
    if (letter != fmt::kProcBodyLetter && letter != fmt::kByteCodeLetter) {
	string = Tcl_GetStringFromObj(objPtr, &length);
	if (string == nullptr) {
	    string = "";
	    length = 0;
	}
    }

    if ((letter == fmt::kIntLetter || letter == fmt::kDoubleLetter
	    || letter == fmt::kBooleanLetter) && !FitsOnOneLine(string, length)) {
	letter = fmt::kStringLetter;
    }

    if (EmitChar(interp, letter, '\n', out) != 0) {
	return 1;
    }
    switch (letter) {
    case fmt::kIntLetter:
    case fmt::kDoubleLetter:
    case fmt::kBooleanLetter:
	return EmitString(interp, string, length, '\n', out);
    case fmt::kByteCodeLetter:
	return EmitByteCode(interp,
		static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1), out);
    case fmt::kProcBodyLetter:
	return EmitProcBody(interp,
		static_cast<Proc *>(objPtr->internalRep.twoPtrValue.ptr1), out);
    default:
	return EmitByteSequence(interp, reinterpret_cast<const unsigned char *>(string),
		length, out);
    }
}

int EmitProcBody(Tcl_Interp *interp, Proc *procPtr, Output &out)
{
    Tcl_Obj *bodyPtr = procPtr->bodyPtr;
    if (bodyPtr == nullptr || bodyPtr->typePtr != byteCodeTypePtr) {
	Tcl_Panic("EmitProcBody: body is not compiled");
	/* An application's panic procedure may return. */
	Tcl_AppendResult(interp, "procedure body is not compiled", (char *) nullptr);
	return 1;
    }
    auto codePtr = static_cast<ByteCode *>(bodyPtr->internalRep.twoPtrValue.ptr1);
    if (EmitByteCode(interp, codePtr, out) != 0
	    || EmitInt(interp, procPtr->numArgs, ' ', out) != 0
	    || EmitInt(interp, procPtr->numCompiledLocals, '\n', out) != 0) {
	return 1;
    }
    for (CompiledLocal *localPtr = procPtr->firstLocalPtr; localPtr != nullptr;
	    localPtr = localPtr->nextPtr) {
	int status = EmitCompiledLocal(interp, localPtr, out);
	if (status != 0) {
	    return status;
	}
    }
    return 0;
}

int EmitCompiledLocal(Tcl_Interp *interp, CompiledLocal *localPtr, Output &out)
{
    int hasDefault = (localPtr->defValuePtr != nullptr);
    if (EmitByteSequence(interp, reinterpret_cast<const unsigned char *>(localPtr->name),
		localPtr->nameLength, out) != 0
	    || EmitInt(interp, localPtr->frameIndex, ' ', out) != 0
	    || EmitInt(interp, hasDefault, ' ', out) != 0
	    || EmitInt(interp, MapLocalFlags(localPtr->flags), '\n', out) != 0) {
	return 1;
    }
    if (hasDefault && EmitObject(interp, localPtr->defValuePtr, out) != 0) {
	return 1;
    }
    return 0;
}
