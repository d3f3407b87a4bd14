/*
 * mervane.cpp --
 *
 *	The loader package mervane 1.4: Mervane_Init and its commands.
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
 *	mervane::bcscript command word...
 *		runs one of Tcl's own commands that hold code in their words
 *		(namespace eval, foreach, catch, oo::define, method, ...) with
 *		the words that were compiled ahead of time.
 */
#include "loader/build.h"
#include "loader/reader.h"
#include "common/format.h"
#include "common/holders.h"
#include "common/script_commands.h"

#include <cstring>
#include <string>
#include <vector>

namespace fmt = dremlin::format;
using dremlin::ObjRef;

namespace mervane {

namespace {

int FinishEval(ClientData data[], Tcl_Interp *interp, int result)
{
    Tcl_DecrRefCount(static_cast<Tcl_Obj *>(data[0]));
    if (result == TCL_RETURN) {
	result = TclUpdateReturnInfo(reinterpret_cast<Interp *>(interp));
    }
    return result;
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
	return TCL_ERROR;
    }
    Tcl_Obj *codeObj;
    if (CheckTclVersion(interp, file) != TCL_OK
	    || BuildScriptObj(interp, file.image, &codeObj) != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_NRAddCallback(interp, FinishEval, codeObj, nullptr, nullptr, nullptr);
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
 * A precompiled body of this interpreter for one definition, in *bodyPtr:
 * the body itself, or a copy with a Proc of its own when the body's Proc
 * already backs a command or method. Checks the argument list against the
 * precompiled locals as proc would.
 */
int PrepareProcBody(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *argsObj,
	Tcl_Obj *body, bool forMethod, ObjRef *bodyPtr)
{
    auto procPtr = static_cast<Proc *>(body->internalRep.twoPtrValue.ptr1);
    auto codePtr = static_cast<ByteCode *>(
	    procPtr->bodyPtr->internalRep.twoPtrValue.ptr1);
    if (reinterpret_cast<Tcl_Interp *>(*codePtr->interpHandle) != interp) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("a precompiled procedure "
		"body belongs to another interpreter", -1));
	Tcl_SetErrorCode(interp, "MERVANE", "INTERP", (char *) nullptr);
	return TCL_ERROR;
    }
    if (CheckArgumentCount(interp, nameObj, argsObj, body) != TCL_OK) {
	return TCL_ERROR;
    }
    /* A literal body defined again (by a loop around the definition)
     * gets a Proc of its own. */
    bool reused = procPtr->cmdPtr != nullptr || procPtr->refCount > 1;
    *bodyPtr = reused ? ObjRef(CopyProcBodyObj(procPtr)) : ObjRef(body);
    if (forMethod) {
	/* TclOO takes an empty body for a constructor or destructor to be
	 * deleted: the method's body object gets a text that says what it
	 * is, and raises an error if anything runs it as a script. */
	if (!reused) {
	    *bodyPtr = ObjRef(TclNewProcBodyObj(procPtr));
	}
	Tcl_InvalidateStringRep(bodyPtr->get());
	const char *marker = "::return -code error -errorcode {MERVANE PRECOMPILED} "
		"{a precompiled body has no text}";
	int length = static_cast<int>(strlen(marker));
	(*bodyPtr)->bytes = Tcl_Alloc(length + 1);
	memcpy((*bodyPtr)->bytes, marker, length + 1);
	(*bodyPtr)->length = length;
	/* The variables that a class or object declares reach a method's
	 * locals through TclOO's resolver, which Tcl consults for a body
	 * the first time it runs after this flag is set (from source, at
	 * the body's compilation). */
	codePtr->flags |= TCL_BYTECODE_RESOLVE_VARS;
    }
    return TCL_OK;
}

int BcprocObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
	Tcl_WrongNumArgs(interp, 1, objv, "name args body");
	return TCL_ERROR;
    }
    ObjRef body(objv[3]);
    if (body->typePtr == Types().procBody
	    && PrepareProcBody(interp, objv[1], objv[2], objv[3], false, &body) != TCL_OK) {
	return TCL_ERROR;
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
    Tcl_Obj *words[4] = {procWord.get(), objv[1], objv[2], body.get()};
    return Tcl_EvalObjv(interp, 4, words, TCL_EVAL_NOERR);
}

/*
 * ---------------------------------------------------------------------
 * mervane::bcscript command word...
 * ---------------------------------------------------------------------
 */

int ScriptCommandReplaced(Tcl_Interp *interp, Tcl_Obj *commandWord)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't run \"%s\" with precompiled "
	    "code: the command has been replaced by one that may need the "
	    "code's text", Tcl_GetString(commandWord)));
    Tcl_SetErrorCode(interp, "MERVANE", "SCRIPT", "REPLACED", (char *) nullptr);
    return TCL_ERROR;
}

/* A compiled script of this interpreter: what the command is handed in
 * the place of its text. */
bool IsCompiledScript(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    if (objPtr->typePtr != Types().byteCode) {
	return false;
    }
    auto codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    return (codePtr->flags & TCL_BYTECODE_PRECOMPILED)
	    && reinterpret_cast<Tcl_Interp *>(*codePtr->interpHandle) == interp;
}

/*
 * The words for the command, the compiled ones made ready for it: a
 * compiled script goes in as it is, a precompiled body as a body with a
 * Proc of its own (TclOO keeps the Proc of each method).
 */
int PrepareCodeWords(Tcl_Interp *interp, const dremlin::ScriptForm &form,
	std::vector<ObjRef> &words)
{
    ObjRef noArguments(Tcl_NewObj());
    for (const dremlin::ScriptWord &word : form.words) {
	Tcl_Obj *value = words[word.index].get();
	if (word.argsIndex == -1) {
	    if (value->typePtr == Types().byteCode && !IsCompiledScript(interp, value)) {
		Tcl_SetObjResult(interp, Tcl_NewStringObj("a precompiled script "
			"belongs to another interpreter", -1));
		Tcl_SetErrorCode(interp, "MERVANE", "INTERP", (char *) nullptr);
		return TCL_ERROR;
	    }
	    continue;
	}
	if (value->typePtr != Types().procBody) {
	    continue;
	}
	Tcl_Obj *argsObj = word.argsIndex == dremlin::kNoArgumentList
		? noArguments.get() : words[word.argsIndex].get();
	Tcl_Obj *nameObj = word.argsIndex >= 1 ? words[word.argsIndex - 1].get()
		: words[0].get();
	if (PrepareProcBody(interp, nameObj, argsObj, value, true, &words[word.index])
		!= TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/* The words of one bcscript call, alive until the command they are
 * handed to has run (the evaluation is scheduled, not done, when
 * Tcl_NREvalObjv returns). */
struct ScriptCall {
    std::vector<ObjRef> words;
    std::vector<Tcl_Obj *> objv;
};

int FinishScriptCommand(ClientData data[], Tcl_Interp *, int result)
{
    delete static_cast<ScriptCall *>(data[0]);
    return result;
}

/*
 * Runs one of Tcl's own commands that hold code in their words, with the
 * words that the compiler compiled ahead of time. The command word is
 * resolved as the source would resolve it; when it is no longer Tcl's own
 * command of that kind (or a command it hands the words to is not), the
 * compiled words cannot be given to it: the source would have given it
 * text.
 */
int BcscriptNRCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "command ?word ...?");
	return TCL_ERROR;
    }
    int numWords = objc - 1;
    auto text = [objv, numWords](int i) {
	return i < numWords ? Tcl_GetString(objv[1 + i]) : nullptr;
    };
    dremlin::ScriptCommand kind;
    dremlin::ScriptForm form;
    if (!dremlin::IdentifyScriptCommand(Tcl_GetCommandFromObj(interp, objv[1]), &kind)
	    || !dremlin::ScriptFormOf(kind, numWords, text, &form)) {
	return ScriptCommandReplaced(interp, objv[1]);
    }
    if (!form.delegate.empty() && !dremlin::IdentifyScriptCommand(Tcl_FindCommand(
	    interp, form.delegate.c_str(), nullptr, TCL_GLOBAL_ONLY), &kind)) {
	ObjRef delegate(Tcl_NewStringObj(form.delegate.c_str(), -1));
	return ScriptCommandReplaced(interp, delegate.get());
    }

    auto call = new ScriptCall;
    for (int i = 1; i < objc; i++) {
	call->words.emplace_back(objv[i]);
    }
    if (PrepareCodeWords(interp, form, call->words) != TCL_OK) {
	delete call;
	return TCL_ERROR;
    }
    for (const ObjRef &word : call->words) {
	call->objv.push_back(word.get());
    }
    Tcl_NRAddCallback(interp, FinishScriptCommand, call, nullptr, nullptr, nullptr);
    return Tcl_NREvalObjv(interp, numWords, call->objv.data(), TCL_EVAL_NOERR);
}

int BcscriptObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, BcscriptNRCmd, clientData, objc, objv);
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
    Tcl_NRCreateCommand(interp, (ns + fmt::kScriptCommand).c_str(),
	    mervane::BcscriptObjCmd, mervane::BcscriptNRCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, fmt::kLoaderPackage, fmt::kLoaderVersion);
}
