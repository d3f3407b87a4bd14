/*
 * compiled_value.cpp --
 *
 *	The loader's private object type for compiled literals (see
 *	compiled_value.h). The internal representation holds the payload
 *	object in ptr1, with a reference, and a preserved handle of the
 *	interpreter it was built for in ptr2. A value's string is made only
 *	when something asks for it: the loader's commands never do, and a
 *	file holds one compiled value per precompiled procedure. A copy made
 *	by Tcl_DuplicateObj is that string alone.
 */
#include "loader/compiled_value.h"

#include "loader/build.h"
#include "common/types.h"
#include "loader/pending_image.h"

#include <cstring>
#include <string>

using dremlin::ObjRef;

namespace mervane {

#define COMPILED_TEXT_MESSAGE "compiled code of a bytecode file was run " \
	"as a script: only the loader's commands can run it"

const char *const kCompiledTextMessage = COMPILED_TEXT_MESSAGE;

namespace {

/* The script that every compiled value reads as, fixed at compile time:
 * Tcl asks for it from inside its own functions, where nothing may fail. */
const char kCompiledText[] = "::error {" COMPILED_TEXT_MESSAGE "} {} "
	"{MERVANE COMPILED TEXT}";

void FreeCompiledRep(Tcl_Obj *objPtr);
void DupCompiledRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);
void UpdateCompiledString(Tcl_Obj *objPtr);
int SetCompiledFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr);

const Tcl_ObjType compiledValueType = {
    "mervane-compiled",
    FreeCompiledRep,
    DupCompiledRep,
    UpdateCompiledString,
    SetCompiledFromAny
};

Tcl_Obj *PayloadOf(Tcl_Obj *objPtr)
{
    return static_cast<Tcl_Obj *>(objPtr->internalRep.twoPtrValue.ptr1);
}

TclHandle HandleOf(Tcl_Obj *objPtr)
{
    return static_cast<TclHandle>(objPtr->internalRep.twoPtrValue.ptr2);
}

void FreeCompiledRep(Tcl_Obj *objPtr)
{
    Tcl_DecrRefCount(PayloadOf(objPtr));
    TclHandleRelease(HandleOf(objPtr));
    objPtr->typePtr = nullptr;
}

/* A copy is the text alone: the payload stays with the one value that
 * the loader built, whatever Tcl duplicates. */
void DupCompiledRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    if (dupPtr->bytes == nullptr) {
	UpdateCompiledString(dupPtr);
    }
    (void) srcPtr;
}

void UpdateCompiledString(Tcl_Obj *objPtr)
{
    size_t length = sizeof(kCompiledText) - 1;
    objPtr->bytes = static_cast<char *>(ckalloc(length + 1));
    memcpy(objPtr->bytes, kCompiledText, length + 1);
    objPtr->length = static_cast<int>(length);
}

int SetCompiledFromAny(Tcl_Interp *interp, Tcl_Obj *)
{
    if (interp != nullptr) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("a compiled value cannot be "
		"made from a string", -1));
	Tcl_SetErrorCode(interp, "MERVANE", "COMPILED", "NOTCOMPILED",
		(char *) nullptr);
    }
    return TCL_ERROR;
}

CompiledKind KindOf(Tcl_Obj *objPtr)
{
    return PayloadOf(objPtr)->typePtr == dremlin::procBodyTypePtr
	    ? CompiledKind::kProcBody : CompiledKind::kScript;
}

const char *KindName(CompiledKind kind)
{
    return kind == CompiledKind::kProcBody ? "a precompiled procedure body"
	    : "a compiled script";
}

int CompiledError(Tcl_Interp *interp, const char *code, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(),
	    static_cast<int>(message.size())));
    Tcl_SetErrorCode(interp, "MERVANE", "COMPILED", code, (char *) nullptr);
    return TCL_ERROR;
}

} // namespace

Tcl_Obj *NewCompiledValue(Tcl_Interp *interp, CompiledKind kind, Tcl_Obj *payload)
{
    /* The kind is told by the payload's own type from here on. */
    if ((kind == CompiledKind::kProcBody) != (payload->typePtr == dremlin::procBodyTypePtr)) {
	Tcl_Panic("NewCompiledValue: the payload is not of the kind given");
    }
    Tcl_Obj *objPtr = Tcl_NewObj();
    Tcl_InvalidateStringRep(objPtr);	/* Made by UpdateCompiledString. */
    Tcl_IncrRefCount(payload);
    objPtr->internalRep.twoPtrValue.ptr1 = payload;
    objPtr->internalRep.twoPtrValue.ptr2 = TclHandlePreserve(
	    reinterpret_cast<Interp *>(interp)->handle);
    objPtr->typePtr = &compiledValueType;
    return objPtr;
}

bool IsCompiledValue(Tcl_Obj *objPtr)
{
    return objPtr->typePtr == &compiledValueType;
}

namespace {

int TakePayload(Tcl_Interp *interp, Tcl_Obj *valuePtr, CompiledKind kind,
	const char *what, ObjRef &payload)
{
    if (!IsCompiledValue(valuePtr)) {
	return CompiledError(interp, "NOTCOMPILED", std::string(what) + " is not "
		+ KindName(kind) + " loaded by this interpreter");
    }
    if (KindOf(valuePtr) != kind) {
	return CompiledError(interp, "KIND", std::string(what) + " is "
		+ KindName(KindOf(valuePtr)) + ", not " + KindName(kind));
    }
    if (*HandleOf(valuePtr) != static_cast<void *>(interp)) {
	return CompiledError(interp, "INTERP", std::string(what) + " is "
		+ KindName(kind) + " loaded by another interpreter");
    }
    /* A compiled script is built when it is first taken out. */
    Tcl_Obj *payloadObj = PayloadOf(valuePtr);
    if (kind == CompiledKind::kScript && PendingImageOf(payloadObj) != nullptr
	    && LoadPendingImage(interp, payloadObj, nullptr) != TCL_OK) {
	return TCL_ERROR;
    }
    payload = ObjRef(payloadObj);
    return TCL_OK;
}

} // namespace

int GetCompiledPayload(Tcl_Interp *interp, Tcl_Obj *valuePtr, CompiledKind kind,
	const char *what, ObjRef &payload)
{
    return WithoutExceptions(interp, [&] {
	return TakePayload(interp, valuePtr, kind, what, payload);
    });
}

int NewProcBodyForCommand(Tcl_Interp *interp, Tcl_Obj *valuePtr,
	const char *what, ObjRef &procBody)
{
    ObjRef payload;
    if (GetCompiledPayload(interp, valuePtr, CompiledKind::kProcBody, what,
	    payload) != TCL_OK) {
	return TCL_ERROR;
    }
    auto procPtr = static_cast<Proc *>(payload->internalRep.twoPtrValue.ptr1);
    procBody = ObjRef(CopyProcBodyObj(procPtr));
    return TCL_OK;
}

bool IsUsableCompiledValue(Tcl_Interp *interp, Tcl_Obj *valuePtr, CompiledKind kind)
{
    return IsCompiledValue(valuePtr) && KindOf(valuePtr) == kind
	    && *HandleOf(valuePtr) == static_cast<void *>(interp);
}

namespace {

/*
 * A Proc that no command or method has had: only its procbody object
 * holds it, and no definition ever set its command. The loader tied it to
 * its interpreter (proc_lifetime.h), which it may stay as a command's:
 * Tcl's proc puts a location of its own in the tie's place (and frees
 * what was there) only for a body that is a literal word of a sourced
 * script, which a compiled value never is.
 */
bool IsUntakenProc(const Proc *procPtr)
{
    return procPtr->refCount == 1 && procPtr->cmdPtr == nullptr;
}

} // namespace

int ProcBodyForProc(Tcl_Interp *interp, Tcl_Obj *valuePtr, Tcl_Obj *nameObj,
	ObjRef &procBody)
{
    if (!IsUsableCompiledValue(interp, valuePtr, CompiledKind::kProcBody)) {
	dremlin::DString what;
	what.append("the body of procedure \"");
	what.append(Tcl_GetString(nameObj));
	what.append("\"");
	return NewProcBodyForCommand(interp, valuePtr, what.value(), procBody);
    }
    Tcl_Obj *payload = PayloadOf(valuePtr);
    auto procPtr = static_cast<Proc *>(payload->internalRep.twoPtrValue.ptr1);
    procBody = ObjRef(IsUntakenProc(procPtr) ? payload : CopyProcBodyObj(procPtr));
    return TCL_OK;
}

} // namespace mervane
