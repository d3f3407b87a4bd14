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
 *		defines a procedure from a precompiled body (a compiled value,
 *		compiled_value.h) through Tcl's own proc command, which checks
 *		the argument list against the precompiled locals.
 */
#include "loader/build.h"
#include "loader/compiled_value.h"
#include "loader/reader.h"
#include "common/format.h"
#include "common/holders.h"

#include <string>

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
    Tcl_Obj *codeObj;
    if (LoadImageText(interp, text, static_cast<size_t>(length), &codeObj) != TCL_OK) {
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
 * The body is normally a compiled value: each definition gets a Proc of
 * its own, so a loop around the definition or a procedure renamed away
 * never leaves two commands on one Proc. Any other body is text and goes
 * to proc as from source, whose errors are reported as this command's (no
 * "while executing" line of a command that the script does not contain).
 * Nothing is allocated here but the procedure's own Proc and locals (and
 * the message of an error).
 */
int BcprocObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tcl_Obj *procWord = static_cast<BcprocData *>(clientData)->procWord;
    if (objc != 4) {
	Tcl_WrongNumArgs(interp, 1, objv, "name args body");
	return TCL_ERROR;
    }
    if (!IsCompiledValue(objv[3])) {
	Tcl_Obj *words[4] = {procWord, objv[1], objv[2], objv[3]};
	return Tcl_EvalObjv(interp, 4, words, TCL_EVAL_NOERR);
    }
    /* On the stack for any ordinary name. */
    dremlin::DString what;
    what.append("the body of procedure \"");
    what.append(Tcl_GetString(objv[1]));
    what.append("\"");
    ObjRef procBody;
    if (NewProcBodyForCommand(interp, objv[3], what.value(), procBody) != TCL_OK
	    || CheckArgumentCount(interp, objv[1], objv[2], procBody.get()) != TCL_OK) {
	return TCL_ERROR;
    }
    return DefineWithTclsOwnProc(interp, procWord, objv, procBody.get());
}

} // namespace

} // namespace mervane

/*
 * Mervane_Init, Mervane_SafeInit --
 *
 *	The package is the same in trusted and safe interpreters: its two
 *	commands read only their argument, reach no file, channel or other
 *	interpreter, and run code only after the verifier has checked every
 *	instruction, which then calls commands as the source would, so that a
 *	safe interpreter's hidden commands stay hidden.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the interpreter is not a Tcl 8.6 one.
 *
 * Side effects:
 *	Creates mervane::bceval and mervane::bcproc; provides mervane 1.4.
 */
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
	    mervane::BcprocObjCmd, mervane::NewBcprocData(), mervane::DeleteBcprocData);
    return Tcl_PkgProvide(interp, fmt::kLoaderPackage, fmt::kLoaderVersion);
}

extern "C" __attribute__((visibility("default"))) int Mervane_SafeInit(Tcl_Interp *interp)
{
    return Mervane_Init(interp);
}
