/*
 * mervane.cpp --
 *
 *	The loader package mervane 1.4: Mervane_Init and its two commands.
 *
 *	mervane::bceval image
 *		reads the signature line and image, builds the precompiled
 *		script and evaluates it in the caller's frame and namespace,
 *		as source evaluates a file: a return at the top level ends the
 *		script with its value, other codes pass through.
 *	mervane::bcproc name args body
 *		defines a procedure whose body is a procbody object, through
 *		the proc command, which checks the argument list against the
 *		precompiled locals.
 */
#include "loader/build.h"
#include "loader/reader.h"
#include "common/cmd_loc.h"
#include "common/format.h"
#include "common/holders.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fmt = dremlin::format;
using dremlin::ObjRef;

namespace mervane {

namespace {

/*
 * A .zvb file is a script whose only work is one mervane::bceval command:
 * from source, the file's commands would run in the file's own frame.
 * While the image runs, the frame of that command is taken out of the
 * chain of frames that `info frame` walks (the image's frame takes its
 * place); restored when the image ends. Only a call made by the code of a
 * sourced file is taken for the file's call: a file that tclsh runs is
 * evaluated command by command (a frame of the source type), a file that
 * the source command reads is compiled (a bytecode frame whose location
 * table is the file's).
 */
CmdFrame *FileFrameOfCall(Interp *iPtr)
{
    CmdFrame *framePtr = iPtr->cmdFramePtr;
    if (framePtr == nullptr) {
	return nullptr;
    }
    if (framePtr->type == TCL_LOCATION_SOURCE) {
	return framePtr;
    }
    if (framePtr->type != TCL_LOCATION_BC) {
	return nullptr;
    }
    Tcl_HashEntry *entryPtr = Tcl_FindHashEntry(iPtr->lineBCPtr,
	    static_cast<const char *>(framePtr->data.tebc.codePtr));
    if (entryPtr == nullptr
	    || static_cast<ExtCmdLoc *>(Tcl_GetHashValue(entryPtr))->type
		!= TCL_LOCATION_SOURCE) {
	return nullptr;
    }
    return framePtr;
}

/*
 * An error of the image has been reported by the image's own code, with
 * the lines of the compiled script: the bceval command adds nothing (its
 * argument is the image text), and the line stays the script's.
 */
int FinishEval(ClientData data[], Tcl_Interp *interp, int result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Tcl_DecrRefCount(static_cast<Tcl_Obj *>(data[0]));
    auto fileFramePtr = static_cast<CmdFrame *>(data[1]);
    if (fileFramePtr != nullptr) {
	iPtr->cmdFramePtr = fileFramePtr;
    }
    if (result == TCL_RETURN) {
	result = TclUpdateReturnInfo(iPtr);
    }
    if (result == TCL_ERROR) {
	iPtr->flags |= ERR_ALREADY_LOGGED;
    }
    return result;
}

/*
 * The line of the bceval command in the sourced file that calls it, as
 * the engine would count it for an error of that command; 0 when the
 * call is not made by such code.
 */
int LineOfFileCall(Interp *iPtr)
{
    CmdFrame *framePtr = FileFrameOfCall(iPtr);
    if (framePtr == nullptr) {
	return 0;
    }
    if (framePtr->type == TCL_LOCATION_SOURCE) {
	return framePtr->line != nullptr ? framePtr->line[0] : 0;
    }
    auto codePtr = static_cast<const ByteCode *>(framePtr->data.tebc.codePtr);
    long pcOffset = static_cast<const unsigned char *>(
	    static_cast<const void *>(framePtr->data.tebc.pc)) - codePtr->codeStart;
    const unsigned char *codeDelta = codePtr->codeDeltaStart;
    const unsigned char *codeLength = codePtr->codeLengthStart;
    const unsigned char *srcDelta = codePtr->srcDeltaStart;
    long codeOffset = 0, srcOffset = 0, best = -1;
    for (int i = 0; i < codePtr->numCommands; i++) {
	codeOffset += dremlin::ReadCmdLocEntry(codeDelta);
	long end = codeOffset + dremlin::ReadCmdLocEntry(codeLength);
	srcOffset += dremlin::ReadCmdLocEntry(srcDelta);
	if (codeOffset <= pcOffset && pcOffset < end) {
	    best = srcOffset;	/* The innermost command comes last. */
	}
    }
    if (best < 0 || best > codePtr->numSrcBytes) {
	return 0;
    }
    return 1 + static_cast<int>(std::count(codePtr->source, codePtr->source + best, '\n'));
}

/*
 * A file that cannot be loaded: the message names the line of the image;
 * errorInfo says what was going on without quoting the image text, and
 * the error's line is the line of the bceval command.
 */
int LoadFailed(Tcl_Interp *interp)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    int line = LineOfFileCall(iPtr);
    Tcl_AddErrorInfo(interp, "\n    while loading the bytecode image");
    if (line > 0) {
	iPtr->errorLine = line;
	iPtr->flags |= ERR_ALREADY_LOGGED;
    }
    return TCL_ERROR;
}

int BcevalNRCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "image");
	return TCL_ERROR;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    FileRecord file;
    ReadError error;
    if (!ReadImageText(text, static_cast<size_t>(length), file, error)) {
	SetReadError(interp, error);
	return LoadFailed(interp);
    }
    Tcl_Obj *codeObj;
    if (CheckTclVersion(interp, file) != TCL_OK
	    || BuildScriptObj(interp, file.image, &codeObj) != TCL_OK) {
	return LoadFailed(interp);
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    CmdFrame *fileFramePtr = FileFrameOfCall(iPtr);
    Tcl_NRAddCallback(interp, FinishEval, codeObj, fileFramePtr, nullptr, nullptr);
    if (fileFramePtr != nullptr) {
	iPtr->cmdFramePtr = fileFramePtr->nextPtr;
    }
    return Tcl_NREvalObj(interp, codeObj, 0);
}

int BcevalObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, BcevalNRCmd, clientData, objc, objv);
}

/* The procedure name as the proc command reports it. */
const char *SimpleName(Tcl_Obj *nameObj)
{
    const char *name = Tcl_GetString(nameObj);
    const char *tail = name;
    for (const char *p = name; *p != '\0'; p++) {
	if (p[0] == ':' && p[1] == ':') {
	    tail = p + 2;
	}
    }
    return tail;
}

/*
 * proc accepts longer argument lists than the precompiled header only as
 * an error, shorter ones silently; a shorter one would leave the
 * procedure's argument count and its list disagreeing, so it is refused
 * here in the same words.
 */
int CheckArgumentCount(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *argsObj,
	Tcl_Obj *bodyObj)
{
    int numArgs;
    if (Tcl_ListObjLength(interp, argsObj, &numArgs) != TCL_OK) {
	return TCL_ERROR;
    }
    auto procPtr = static_cast<Proc *>(bodyObj->internalRep.twoPtrValue.ptr1);
    if (numArgs < procPtr->numArgs) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("procedure \"%s\": arg list "
		"contains %d entries, precompiled header expects %d",
		SimpleName(nameObj), numArgs, procPtr->numArgs));
	Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PROC", "BYTECODELIES",
		(char *) nullptr);
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * The command procedure of Tcl's own proc, learnt once per process from a
 * throwaway interpreter, since the loading interpreter's proc may already
 * have been replaced.
 */
Tcl_ObjCmdProc *TclsOwnProcCommand()
{
    static Tcl_ObjCmdProc *const own = [] {
	Tcl_Interp *scratch = Tcl_CreateInterp();
	Tcl_CmdInfo info;
	Tcl_ObjCmdProc *proc = Tcl_GetCommandInfo(scratch, "::proc", &info)
		? info.objProc : nullptr;
	Tcl_DeleteInterp(scratch);
	return proc;
    }();
    return own;
}

/*
 * A precompiled body has no text. A proc replaced by the application (a
 * wrapper written in Tcl, an alias) may rebuild the body from its text and
 * would then silently define an empty procedure: refuse that instead.
 */
int CheckProcIsTclsOwn(Tcl_Interp *interp, Tcl_Obj *procWord, Tcl_Obj *nameObj)
{
    Tcl_Command token = Tcl_GetCommandFromObj(interp, procWord);
    Tcl_CmdInfo info;
    if (token == nullptr || !Tcl_GetCommandInfoFromToken(token, &info)
	    || info.objProc == TclsOwnProcCommand()) {
	return TCL_OK;	/* no proc at all: the call reports it as source would */
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't define procedure \"%s\" "
	    "from a precompiled body: proc has been replaced by a command "
	    "that may need the body's text", Tcl_GetString(nameObj)));
    Tcl_SetErrorCode(interp, "MERVANE", "PROC", "REPLACED", (char *) nullptr);
    return TCL_ERROR;
}

/*
 * The text that `info body` gives for a procedure defined from a
 * precompiled body, which has none of its own. Code that copies procedures
 * by their text (into another interpreter, as tkcon does) gets a body that
 * fails loudly, naming the procedure, instead of an empty one that would
 * silently do nothing.
 */
Tcl_Obj *NoSourceBodyText(Tcl_Obj *nameObj)
{
    ObjRef errorCode(Tcl_NewListObj(0, nullptr));
    for (const char *word : {"MERVANE", "NOSOURCE"}) {
	Tcl_ListObjAppendElement(nullptr, errorCode.get(), Tcl_NewStringObj(word, -1));
    }
    Tcl_ListObjAppendElement(nullptr, errorCode.get(), nameObj);
    ObjRef command(Tcl_NewListObj(0, nullptr));
    for (const char *word : {"return", "-code", "error", "-errorcode"}) {
	Tcl_ListObjAppendElement(nullptr, command.get(), Tcl_NewStringObj(word, -1));
    }
    Tcl_ListObjAppendElement(nullptr, command.get(), errorCode.get());
    Tcl_ListObjAppendElement(nullptr, command.get(), Tcl_ObjPrintf(
	    "procedure \"%s\" was compiled to bytecode and has no source text: "
	    "its body cannot run from a copy", Tcl_GetString(nameObj)));
    Tcl_Obj *text = Tcl_NewStringObj("# Compiled to bytecode: the source text of "
	    "this procedure is not available.\n", -1);
    Tcl_AppendObjToObj(text, command.get());
    return text;
}

/* Gives the body of the procedure just defined its stand-in text, once:
 * the body's ByteCode runs, the text is only what `info body` shows. */
void SetNoSourceBodyText(Tcl_Interp *interp, Tcl_Obj *procBodyObj)
{
    auto procPtr = static_cast<Proc *>(procBodyObj->internalRep.twoPtrValue.ptr1);
    Tcl_Obj *bodyPtr = procPtr->bodyPtr;
    if (procPtr->cmdPtr == nullptr || bodyPtr->length != 0) {
	return;
    }
    ObjRef nameObj(Tcl_NewObj());
    Tcl_GetCommandFullName(interp, reinterpret_cast<Tcl_Command>(procPtr->cmdPtr),
	    nameObj.get());
    ObjRef text(NoSourceBodyText(nameObj.get()));
    int length;
    const char *bytes = Tcl_GetStringFromObj(text.get(), &length);
    Tcl_InvalidateStringRep(bodyPtr);
    bodyPtr->bytes = static_cast<char *>(ckalloc(length + 1));
    memcpy(bodyPtr->bytes, bytes, length + 1);
    bodyPtr->length = length;
}

int BcprocObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
	Tcl_WrongNumArgs(interp, 1, objv, "name args body");
	return TCL_ERROR;
    }
    Tcl_Obj *body = objv[3];
    ObjRef copy;
    if (body->typePtr == Types().procBody) {
	auto procPtr = static_cast<Proc *>(body->internalRep.twoPtrValue.ptr1);
	auto codePtr = static_cast<ByteCode *>(
		procPtr->bodyPtr->internalRep.twoPtrValue.ptr1);
	if (reinterpret_cast<Tcl_Interp *>(*codePtr->interpHandle) != interp) {
	    Tcl_SetObjResult(interp, Tcl_NewStringObj("a precompiled procedure "
		    "body belongs to another interpreter", -1));
	    Tcl_SetErrorCode(interp, "MERVANE", "INTERP", (char *) nullptr);
	    return TCL_ERROR;
	}
	if (CheckArgumentCount(interp, objv[1], objv[2], body) != TCL_OK) {
	    return TCL_ERROR;
	}
	/* A literal body defined again (by a loop around the proc command)
	 * gets a Proc of its own. */
	if (procPtr->cmdPtr != nullptr) {
	    copy = ObjRef(CopyProcBodyObj(procPtr));
	    body = copy.get();
	}
    }
    /*
     * The proc command that the source would have called, found as the
     * source would find it (current namespace, namespace path, unknown).
     * Its errors are reported as this command's: no "while executing"
     * line of a command that the script does not contain.
     */
    ObjRef procWord(Tcl_NewStringObj("proc", -1));
    if (body->typePtr == Types().procBody
	    && CheckProcIsTclsOwn(interp, procWord.get(), objv[1]) != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_Obj *words[4] = {procWord.get(), objv[1], objv[2], body};
    ObjRef keep(body);
    int result = Tcl_EvalObjv(interp, 4, words, TCL_EVAL_NOERR);
    if (result == TCL_OK && body->typePtr == Types().procBody) {
	SetNoSourceBodyText(interp, body);
    }
    return result;
}

} // namespace

} // namespace mervane

extern "C" __attribute__((visibility("default"))) int Mervane_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 1) == nullptr) {
	return TCL_ERROR;
    }
    mervane::InitLoaderTypes();
    std::string ns = std::string("::") + fmt::kLoaderPackage + "::";
    Tcl_NRCreateCommand(interp, (ns + fmt::kEvalCommand).c_str(),
	    mervane::BcevalObjCmd, mervane::BcevalNRCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, (ns + fmt::kProcCommand).c_str(),
	    mervane::BcprocObjCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, fmt::kLoaderPackage, fmt::kLoaderVersion);
}
