/*
 * objects.cpp --
 *
 *	Object records: one per literal and per default value of a procedure
 *	argument. A letter line names the kind; integers are written as their
 *	own text, procedure bodies as a body record with their compiled
 *	locals, scripts compiled ahead of time as their image, constant lists
 *	and every other object as their string in a byte sequence.
 */
#include "writer/writer.h"
#include "common/types.h"
#include "common/format.h"
#include "common/holders.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace dremlin {

namespace fmt = format;

namespace {

/*
 * True when the string is an integer in the form Tcl writes integers
 * (decimal, no sign but a minus, no leading zeros), so that a fresh copy
 * of it reads back as the same integer with the same string.
 */
bool IsCanonicalInteger(const char *string, int length)
{
    if (length <= 0 || length > 20) {
	return false;
    }
    int digits = fmt::CanonicalIntegerDigits(string, static_cast<size_t>(length));
    if (digits == 0) {
	return false;
    }
    if (digits <= fmt::kDigitsThatFitInLong) {
	return true;
    }
    dremlin::ObjRef copy(Tcl_NewStringObj(string, length));
    Tcl_WideInt value;
    if (Tcl_GetWideIntFromObj(nullptr, copy.get(), &value) != TCL_OK) {
	return false;
    }
    char canonical[32];
    int canonicalLength = snprintf(canonical, sizeof(canonical), "%" TCL_LL_MODIFIER "d",
	    static_cast<long long>(value));
    return canonicalLength == length && memcmp(canonical, string, length) == 0;
}

/* A list whose string is the one Tcl would make of its elements: only a
 * list built as a list (a constant [list ...] of the compiler) is, never
 * a string that some earlier code of the interpreter read as a list. */
bool IsCanonicalList(Tcl_Obj *objPtr)
{
    return objPtr->typePtr == listTypePtr
	    && (objPtr->bytes == nullptr || ListRepPtr(objPtr)->canonicalFlag);
}

/*
 * The record letter of an object. Literals are shared across the
 * interpreter, so their types tell what earlier code did with the same
 * text, not what this script is: the letter depends on the value alone,
 * so that the bytes written depend only on the script. An integer is
 * written as one when its string is the integer's own; a list only when
 * the compiler built it as a list (see IsCanonicalList), and only in a
 * format that has list records. A literal of
 * the bytecode type is written as its string: a loaded bytecode object
 * without a string would make Tcl panic the first time a command reads
 * it as one.
 */
char RecordLetter(Tcl_Obj *objPtr, int formatVersion)
{
    if (objPtr->typePtr == procBodyTypePtr) {
	return fmt::kProcBodyLetter;
    }
    if (objPtr->typePtr == &compiledScriptType) {
	return fmt::kByteCodeLetter;
    }
    if (fmt::HasListRecords(formatVersion) && IsCanonicalList(objPtr)) {
	return fmt::kListLetter;
    }
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    return IsCanonicalInteger(string, length) ? fmt::kIntLetter : fmt::kStringLetter;
}

/* True for a bytecode object without a string, as the loader builds them:
 * asking it for its string would make Tcl panic, so it is written as the
 * image it holds. */
bool IsBareByteCode(Tcl_Obj *objPtr)
{
    return objPtr->typePtr == byteCodeTypePtr && objPtr->bytes == nullptr;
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

void EmitObject(Tcl_Obj *objPtr, Output &out)
{
    char letter = IsBareByteCode(objPtr) ? fmt::kByteCodeLetter
	    : RecordLetter(objPtr, out.formatVersion());
    EmitChar(letter, '\n', out);
    int length = 0;
    const char *string = nullptr;
    switch (letter) {
    case fmt::kByteCodeLetter:
	EmitImage(objPtr->typePtr == &compiledScriptType
		? CompiledScriptCode(objPtr)
		: static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1), out);
	break;
    case fmt::kProcBodyLetter:
	EmitProcBody(static_cast<Proc *>(objPtr->internalRep.twoPtrValue.ptr1), out);
	break;
    case fmt::kIntLetter:
	string = Tcl_GetStringFromObj(objPtr, &length);
	EmitString(string, length, '\n', out);
	break;
    default:
	string = Tcl_GetStringFromObj(objPtr, &length);
	EmitByteSequence(reinterpret_cast<const unsigned char *>(string), length, out);
	break;
    }
}

void EmitStringRecord(const char *string, int length, Output &out)
{
    EmitChar(fmt::kStringLetter, '\n', out);
    EmitByteSequence(reinterpret_cast<const unsigned char *>(string), length, out);
}

void EmitProcBody(Proc *procPtr, Output &out)
{
    Tcl_Obj *bodyPtr = procPtr->bodyPtr;
    if (bodyPtr == nullptr || bodyPtr->typePtr != byteCodeTypePtr) {
	Tcl_Panic("EmitProcBody: body is not compiled");
	/* An application's panic procedure may return. */
	out.Fail("procedure body is not compiled");
	return;
    }
    EmitImage(static_cast<ByteCode *>(bodyPtr->internalRep.twoPtrValue.ptr1), out);
    EmitInt(procPtr->numArgs, ' ', out);
    EmitInt(procPtr->numCompiledLocals, '\n', out);
    for (CompiledLocal *localPtr = procPtr->firstLocalPtr; localPtr != nullptr;
	    localPtr = localPtr->nextPtr) {
	EmitCompiledLocal(localPtr, out);
    }
}

void EmitCompiledLocal(CompiledLocal *localPtr, Output &out)
{
    int hasDefault = (localPtr->defValuePtr != nullptr);
    EmitByteSequence(reinterpret_cast<const unsigned char *>(localPtr->name),
	    localPtr->nameLength, out);
    EmitInt(localPtr->frameIndex, ' ', out);
    EmitInt(hasDefault, ' ', out);
    EmitInt(MapLocalFlags(localPtr->flags), '\n', out);
    if (hasDefault) {
	EmitObject(localPtr->defValuePtr, out);
    }
}

} // namespace dremlin
