/*
 * pending_image.cpp --
 *
 *	Stand-ins for images built when they first run (see pending_image.h):
 *	their aux type, the building in their place, and mervane::bcfirst.
 */
#include "loader/pending_image.h"

#include "loader/build.h"
#include "loader/script_command.h"
#include "common/format.h"
#include "common/types.h"

#include <cstring>
#include <new>
#include <string>

namespace fmt = dremlin::format;
using dremlin::ObjRef;

namespace mervane {

const char *const kFirstRunCommand = "bcfirst";

namespace {

/* The structure and its items in one block. */
PendingImage *AllocatePendingImage(const PendingImage &fields, const unsigned char *items)
{
    void *block = ::operator new(sizeof(PendingImage) + fields.numItemBytes);
    auto pending = new (block) PendingImage(fields);
    if (fields.numItemBytes > 0) {
	memcpy(pending + 1, items, fields.numItemBytes);
    }
    HoldLoadedText(pending->loaded);
    return pending;
}

void FreePendingImage(ClientData clientData)
{
    auto pending = static_cast<PendingImage *>(clientData);
    ReleaseLoadedText(pending->loaded);
    pending->~PendingImage();
    ::operator delete(pending);
}

/* Tcl copies aux items only when it copies a ByteCode's compilation
 * environment, which it never does for a loaded one; a copy would be a
 * second owner of the same text reference. */
ClientData DupPendingImage(ClientData clientData)
{
    auto pending = static_cast<PendingImage *>(clientData);
    return AllocatePendingImage(*pending, pending->items());
}

/* What tcl::unsupported::disassemble shows for the item. */
void PrintPendingImage(ClientData clientData, Tcl_Obj *appendObj, ByteCode *,
	unsigned int)
{
    auto pending = static_cast<PendingImage *>(clientData);
    Tcl_AppendPrintfToObj(appendObj, "image at line %d, not yet loaded", pending->line);
}

const AuxDataType pendingImageType = {
    const_cast<char *>("MervanePendingImage"),
    DupPendingImage,
    FreePendingImage,
    PrintPendingImage,
    nullptr
};

int NotPending(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("::%s::%s may only be called by the "
	    "body of a procedure that has not run yet", fmt::kLoaderPackage,
	    kFirstRunCommand));
    Tcl_SetErrorCode(interp, "MERVANE", "PENDING", "NONE", (char *) nullptr);
    return TCL_ERROR;
}

/*
 * The stand-in runs as the body of the procedure of the current frame:
 * that body is built and put in place, then run in the frame, the
 * stand-in's own command frame hidden as the file's commands are hidden.
 * The body object is the procedure's, shared by every command defined
 * from the same body, and from here on holds the built code.
 * From source, Tcl compiles the body when the procedure is called and
 * counts no command for it: the body runs as the command's own
 * (EvalAsOwnBody), and building counts no command and checks no limit.
 */
int BcfirstNRCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    CallFrame *framePtr = iPtr->varFramePtr;
    if (objc != 1 || framePtr == nullptr || !(framePtr->isProcCallFrame & FRAME_IS_PROC)
	    || framePtr->procPtr == nullptr
	    || PendingImageOf(framePtr->procPtr->bodyPtr) == nullptr) {
	return NotPending(interp);
    }
    Proc *procPtr = framePtr->procPtr;
    if (LoadPendingImage(interp, procPtr->bodyPtr, procPtr) != TCL_OK) {
	/* Reported as the body's own error, with no stand-in command. */
	iPtr->errorLine = 1;
	iPtr->flags |= ERR_ALREADY_LOGGED;
	UncountCommand(interp);
	return TCL_ERROR;
    }
    return EvalAsOwnBody(interp, procPtr->bodyPtr, iPtr->cmdFramePtr);
}

int BcfirstObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, BcfirstNRCmd, clientData, objc, objv);
}

} // namespace

void HoldLoadedText(LoadedText *loaded)
{
    loaded->refCount++;
}

void ReleaseLoadedText(LoadedText *loaded)
{
    if (--loaded->refCount == 0) {
	delete loaded;
    }
}

PendingImage *NewPendingImage(LoadedText *loaded, size_t offset, size_t length, int line,
	int formatVersion, bool isProcBody, const ByteBuffer &items)
{
    PendingImage fields{loaded, offset, length, line, formatVersion, isProcBody, 0,
	    items.size()};
    return AllocatePendingImage(fields, items.data());
}

const AuxDataType *PendingImageType()
{
    return &pendingImageType;
}

PendingImage *PendingImageOf(Tcl_Obj *objPtr)
{
    if (objPtr == nullptr || objPtr->typePtr != dremlin::byteCodeTypePtr) {
	return nullptr;
    }
    auto codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    if (codePtr->numAuxDataItems != 1 || codePtr->auxDataArrayPtr[0].type != &pendingImageType) {
	return nullptr;
    }
    return static_cast<PendingImage *>(codePtr->auxDataArrayPtr[0].clientData);
}

/*
 * The built ByteCode goes into objPtr with a reference of its own; the
 * stand-in's ByteCode loses objPtr's reference (one that runs keeps the
 * engine's until it ends), and with its last one the pending image.
 */
int LoadPendingImage(Tcl_Interp *interp, Tcl_Obj *objPtr, Proc *procPtr)
{
    ObjRef built;
    if (BuildPendingImage(interp, *PendingImageOf(objPtr), procPtr, built) != TCL_OK) {
	return TCL_ERROR;
    }
    auto codePtr = static_cast<ByteCode *>(built->internalRep.twoPtrValue.ptr1);
    codePtr->refCount++;
    TclFreeIntRep(objPtr);
    objPtr->internalRep.twoPtrValue.ptr1 = codePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = dremlin::byteCodeTypePtr;
    return TCL_OK;
}

void CreateFirstRunCommand(Tcl_Interp *interp)
{
    std::string name = std::string("::") + fmt::kLoaderPackage + "::" + kFirstRunCommand;
    Tcl_NRCreateCommand(interp, name.c_str(), BcfirstObjCmd, BcfirstNRCmd, nullptr,
	    nullptr);
}

} // namespace mervane
