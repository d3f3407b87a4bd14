/*
 * mervane.cpp --
 *
 *	The loader package mervane 1.4: Mervane_Init and its commands
 *	(mervane::bcscript and mervane::bcrun are in script_command.cpp).
 *
 *	mervane::bceval image
 *		reads the signature line and image, builds the precompiled
 *		script and evaluates it in the caller's frame and namespace,
 *		as source evaluates a file: a return at the top level ends the
 *		script with its value, other codes pass through.
 *	mervane::bcproc name args body ?names?
 *		defines a procedure from a precompiled body (a compiled value,
 *		compiled_value.h) through Tcl's own proc command, which checks
 *		the argument list against the precompiled locals. names, for
 *		a body compiled for any namespace, are checked first against
 *		the namespace the procedure goes to (any_namespace.h).
 */
#include "loader/any_namespace.h"
#include "loader/build.h"
#include "loader/compiled_value.h"
#include "loader/pending_image.h"
#include "loader/reader.h"
#include "loader/script_command.h"
#include "common/cmd_loc.h"
#include "common/format.h"
#include "common/instructions.h"
#include "common/types.h"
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
    long best = -1;
    dremlin::ForEachCommandLocation(codePtr, [&](const dremlin::CommandLocation &at) {
	long end = long(at.codeOffset) + at.numCodeBytes;
	if (at.codeOffset <= pcOffset && pcOffset < end) {
	    best = at.srcOffset;	/* The innermost command comes last. */
	}
    });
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
    Tcl_Obj *codeObj;
    if (LoadImageObj(interp, objv[1], &codeObj) != TCL_OK) {
	return LoadFailed(interp);
    }
    /* The frame of the file's own bceval call, hidden while the image runs,
     * so that info frame counts as from the source file. */
    CmdFrame *fileFramePtr = FileFrameOfCall(reinterpret_cast<Interp *>(interp));
    int status = EvalHidingFrame(interp, codeObj, fileFramePtr, true);
    Tcl_DecrRefCount(codeObj);
    return status;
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
	Tcl_Obj *procBody)
{
    int numArgs;
    if (Tcl_ListObjLength(interp, argsObj, &numArgs) != TCL_OK) {
	return TCL_ERROR;
    }
    auto procPtr = static_cast<Proc *>(procBody->internalRep.twoPtrValue.ptr1);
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
 * The command procedure of Tcl's own proc: the function that Tcl registers
 * as "proc" in every interpreter, taken from Tcl's stub table, since the
 * loading interpreter's proc may already have been replaced.
 */
Tcl_ObjCmdProc *TclsOwnProcCommand()
{
    return Tcl_ProcObjCmd;
}

/*
 * Defines a procedure from its own procbody object with the proc command
 * that the source would call, found as the source would find it (current
 * namespace, namespace path). That command must be Tcl's own, and it is
 * called directly: evaluating the word would run execution traces on
 * proc, which may replace it before it gets the procbody. A proc replaced
 * by the application (a wrapper in Tcl, an alias) may rebuild the body
 * from its text and would then silently define an empty procedure: that
 * is refused. With no proc at all the words go to unknown as from source,
 * with the compiled value itself, which is text to anyone else.
 */
int DefineWithTclsOwnProc(Tcl_Interp *interp, Tcl_Obj *procWord,
	Tcl_Obj *const objv[], Tcl_Obj *procBody)
{
    Tcl_Command token = Tcl_GetCommandFromObj(interp, procWord);
    /* Tcl's proc imported into the namespace is still Tcl's. */
    Tcl_Command original = token != nullptr ? TclGetOriginalCommand(token) : nullptr;
    if (original != nullptr) {
	token = original;
    }
    Tcl_CmdInfo info;
    if (token == nullptr || !Tcl_GetCommandInfoFromToken(token, &info)) {
	Tcl_Obj *words[4] = {procWord, objv[1], objv[2], objv[3]};
	return Tcl_EvalObjv(interp, 4, words, TCL_EVAL_NOERR);
    }
    if (info.objProc != TclsOwnProcCommand()) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't define procedure \"%s\" "
		"from a precompiled body: proc has been replaced by a command "
		"that may need the body's text", Tcl_GetString(objv[1])));
	Tcl_SetErrorCode(interp, "MERVANE", "PROC", "REPLACED", (char *) nullptr);
	return TCL_ERROR;
    }
    Tcl_Obj *words[4] = {procWord, objv[1], objv[2], procBody};
    Tcl_ResetResult(interp);
    return info.objProc(info.objClientData, interp, 4, words);
}

/*
 * What bcproc keeps per interpreter: the word "proc" as one object, whose
 * internal representation keeps Tcl's lookup of the command, so that a
 * file defining thousands of procedures looks proc up once per namespace
 * and epoch instead of once per procedure.
 */
struct BcprocData {
    Tcl_Obj *procWord;
};

void DeleteBcprocData(ClientData clientData)
{
    auto data = static_cast<BcprocData *>(clientData);
    Tcl_DecrRefCount(data->procWord);
    ckfree(data);
}

BcprocData *NewBcprocData()
{
    auto data = static_cast<BcprocData *>(ckalloc(sizeof(BcprocData)));
    data->procWord = Tcl_NewStringObj("proc", 4);
    Tcl_IncrRefCount(data->procWord);
    return data;
}

/*
 * The text that `info body` gives for a procedure defined from a
 * precompiled body, which has none of its own:
 *
 *	return -code error -errorcode {MERVANE NOSOURCE NAME} {procedure "NAME" ...}
 *
 * Code that copies procedures by their text (into another interpreter, as
 * tkcon does) gets a body that fails loudly, naming the procedure, instead
 * of an empty one that would silently do nothing. The text is kept short:
 * every precompiled procedure holds it, and for the usual names it fits
 * the allocator's 256-byte blocks.
 */
const char kNoSourceHead[] = "return -code error -errorcode";
const char kNoSourceCode[] = "MERVANE NOSOURCE";
const char kNoSourceMessageHead[] = "procedure \"";
const char kNoSourceMessageTail[] = "\" was compiled to bytecode and has no "
	"source text: its body cannot run from a copy";

/* A name that Tcl's list quoting leaves as it is, alone or inside braces:
 * printable ASCII other than what quotes, substitutes or comments. */
bool NeedsNoQuoting(const char *name, size_t length)
{
    if (length == 0) {
	return false;
    }
    for (size_t i = 0; i < length; i++) {
	unsigned char c = static_cast<unsigned char>(name[i]);
	if (c <= ' ' || c >= 0x7F || strchr("{}[]$;\"\\#", c) != nullptr) {
	    return false;
	}
    }
    return true;
}

/* Appends piece at p; returns the end. */
char *Put(char *p, const char *piece, size_t length)
{
    memcpy(p, piece, length);
    return p + length;
}

/* The text for any name, quoted as Tcl's lists quote. */
void QuotedNoSourceText(const char *name, dremlin::DString &text)
{
    text.append(kNoSourceHead);
    Tcl_DStringStartSublist(text.get());
    text.append(kNoSourceCode);
    Tcl_DStringAppendElement(text.get(), name);
    Tcl_DStringEndSublist(text.get());
    dremlin::DString message;
    message.append(kNoSourceMessageHead);
    message.append(name);
    message.append(kNoSourceMessageTail);
    Tcl_DStringAppendElement(text.get(), message.value());
}

/*
 * The text in a new ckalloc block, with its length. A name that needs no
 * quoting (nearly all) is put in by hand, in one block of the exact size;
 * the text is the one Tcl's list quoting gives, which the others take.
 */
char *NoSourceBodyText(const char *name, size_t nameLength, int &length)
{
    if (!NeedsNoQuoting(name, nameLength)) {
	dremlin::DString text;
	QuotedNoSourceText(name, text);
	length = text.length();
	auto bytes = static_cast<char *>(ckalloc(length + 1));
	memcpy(bytes, text.value(), length + 1);
	return bytes;
    }
    size_t size = sizeof(kNoSourceHead) - 1 + 2 + sizeof(kNoSourceCode) - 1 + 1
	    + nameLength + 3 + sizeof(kNoSourceMessageHead) - 1 + nameLength
	    + sizeof(kNoSourceMessageTail) - 1 + 1;
    auto bytes = static_cast<char *>(ckalloc(size + 1));
    char *p = Put(bytes, kNoSourceHead, sizeof(kNoSourceHead) - 1);
    p = Put(p, " {", 2);
    p = Put(p, kNoSourceCode, sizeof(kNoSourceCode) - 1);
    p = Put(p, " ", 1);
    p = Put(p, name, nameLength);
    p = Put(p, "} {", 3);
    p = Put(p, kNoSourceMessageHead, sizeof(kNoSourceMessageHead) - 1);
    p = Put(p, name, nameLength);
    p = Put(p, kNoSourceMessageTail, sizeof(kNoSourceMessageTail) - 1);
    p = Put(p, "}", 1);
    *p = '\0';
    length = static_cast<int>(p - bytes);
    return bytes;
}

/* The command's full name, as Tcl_GetCommandFullName gives it, into
 * name (on the stack for any ordinary name). */
void CommandFullName(Tcl_Interp *interp, Command *cmdPtr, dremlin::DString &name)
{
    if (cmdPtr->nsPtr == nullptr || cmdPtr->hPtr == nullptr) {
	ObjRef nameObj(Tcl_NewObj());
	Tcl_GetCommandFullName(interp, reinterpret_cast<Tcl_Command>(cmdPtr),
		nameObj.get());
	name.append(Tcl_GetString(nameObj.get()));
	return;
    }
    name.append(cmdPtr->nsPtr->fullName);
    if (cmdPtr->nsPtr != reinterpret_cast<Interp *>(interp)->globalNsPtr) {
	name.append("::");
    }
    name.append(static_cast<const char *>(Tcl_GetHashKey(cmdPtr->hPtr->tablePtr,
	    cmdPtr->hPtr)));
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
    dremlin::DString name;
    CommandFullName(interp, procPtr->cmdPtr, name);
    int length;
    char *text = NoSourceBodyText(name.value(), static_cast<size_t>(name.length()),
	    length);
    Tcl_InvalidateStringRep(bodyPtr);
    bodyPtr->bytes = text;
    bodyPtr->length = length;
}

/*
 * The body is normally a compiled value: each definition gets a Proc of
 * its own, so a loop around the definition or a procedure renamed away
 * never leaves two commands on one Proc. Any other body is text and goes
 * to proc as from source, whose errors are reported as this command's (no
 * "while executing" line of a command that the script does not contain).
 * Nothing is allocated here but the procedure's stand-in text, and a copy
 * of the Proc once the compiled value's own has been taken (and the
 * message of an error).
 */
int BcprocObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tcl_Obj *procWord = static_cast<BcprocData *>(clientData)->procWord;
    if (objc != 4 && (objc != 5 || !IsCompiledValue(objv[3]))) {
	Tcl_WrongNumArgs(interp, 1, objv, "name args body ?names?");
	return TCL_ERROR;
    }
    if (!IsCompiledValue(objv[3])) {
	Tcl_Obj *words[4] = {procWord, objv[1], objv[2], objv[3]};
	return Tcl_EvalObjv(interp, 4, words, TCL_EVAL_NOERR);
    }
    ObjRef procBody;
    if ((objc == 5 && CheckProcNames(interp, objv[1], objv[4]) != TCL_OK)
	    || ProcBodyForProc(interp, objv[3], objv[1], procBody) != TCL_OK
	    || CheckArgumentCount(interp, objv[1], objv[2], procBody.get()) != TCL_OK) {
	return TCL_ERROR;
    }
    int result = DefineWithTclsOwnProc(interp, procWord, objv, procBody.get());
    if (result == TCL_OK) {
	SetNoSourceBodyText(interp, procBody.get());
    }
    return result;
}

} // namespace

} // namespace mervane

/*
 * Mervane_Init, Mervane_SafeInit --
 *
 *	The package is the same in trusted and safe interpreters: its
 *	commands read only their arguments, reach no file, channel or other
 *	interpreter, and run code only after the verifier has checked every
 *	instruction, which then calls commands as the source would, so that a
 *	safe interpreter's hidden commands stay hidden.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the interpreter is not a Tcl 8.6 one.
 *
 * Side effects:
 *	Creates mervane::bceval, mervane::bcproc, mervane::bcscript,
 *	mervane::bcrun and mervane::bcfirst; provides mervane 1.4.
 */
extern "C" __attribute__((visibility("default"))) int Mervane_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 1) == nullptr
	    || dremlin::CheckInstructionTable(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    dremlin::InitTypes();
    std::string ns = std::string("::") + fmt::kLoaderPackage + "::";
    Tcl_NRCreateCommand(interp, (ns + fmt::kEvalCommand).c_str(),
	    mervane::BcevalObjCmd, mervane::BcevalNRCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, (ns + fmt::kProcCommand).c_str(),
	    mervane::BcprocObjCmd, mervane::NewBcprocData(), mervane::DeleteBcprocData);
    mervane::CreateScriptCommands(interp);
    mervane::CreateFirstRunCommand(interp);
    return Tcl_PkgProvide(interp, fmt::kLoaderPackage, fmt::kLoaderVersion);
}

extern "C" __attribute__((visibility("default"))) int Mervane_SafeInit(Tcl_Interp *interp)
{
    return Mervane_Init(interp);
}
