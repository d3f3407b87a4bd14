/*
 * any_namespace.cpp --
 *
 *	The check of a namespace eval compiled for any namespace (see
 *	any_namespace.h).
 */
#include "loader/any_namespace.h"

#include "loader/compiled_value.h"
#include "common/holders.h"
#include "common/script_commands.h"

#include <string>

namespace mervane {

namespace {

/* The command a name leads to from a namespace, through an import to the
 * command imported; null for none. */
Tcl_Command Reached(Tcl_Interp *interp, const char *name, Tcl_Namespace *nsPtr, int flags)
{
    Tcl_Command token = Tcl_FindCommand(interp, name, nsPtr, flags);
    // TclGetOriginalCommand gives null for a command that is not an import, so the token itself is
    // then the answer.
    Tcl_Command original = token != nullptr ? TclGetOriginalCommand(token) : nullptr;
    return original != nullptr ? original : token;
}

int NameLeadsElsewhere(Tcl_Interp *interp, const char *what, Tcl_Namespace *nsPtr,
	const char *name, Tcl_Command reached)
{
    // An empty object is needed because Tcl_GetCommandFullName appends to it. The name reported is
    // that of the command behind an import, not of the import.
    dremlin::ObjRef where(Tcl_NewObj());
    Tcl_GetCommandFullName(interp, reached, where.get());
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s in \"%s\": code compiled "
	    "ahead of time runs Tcl's own \"%s\" there, where its source would run "
	    "\"%s\"", what, nsPtr->fullName, name, Tcl_GetString(where.get())));
    Tcl_SetErrorCode(interp, "MERVANE", "NAMESPACE", "REPLACED", name, (char *) nullptr);
    return TCL_ERROR;
}

} // namespace

bool CarriesNames(dremlin::ScriptCommand kind, int objc, Tcl_Obj *const objv[])
{
    // The count is tested first, which keeps objv[objc - 2] within the words. With NAMES last, the
    // compiled script is the word before it.
    if (objc < 4 || objc > 5 || !IsCompiledValue(objv[objc - 2])) {
	return false;
    }
    // For namespace eval the words are bcscript, the command, NS, SCRIPT and NAMES, so objc is 5.
    // Uplevel has 4, or 5 when a level precedes the script.
    return (kind == dremlin::ScriptCommand::NamespaceEval && objc == 5)
	    || kind == dremlin::ScriptCommand::Uplevel;
}

int CheckNamesInNamespace(Tcl_Interp *interp, const char *what, Tcl_Obj *nsWord,
	Tcl_Obj *names)
{
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, Tcl_GetString(nsWord), nullptr, 0);
    if (nsPtr == nullptr) {
	/* Nothing to check there, but the word must still be a list. */
	int count;
	return Tcl_ListObjLength(interp, names, &count);
    }
    return CheckNamesFrom(interp, nsPtr, what, names);
}

int CheckProcNames(Tcl_Interp *interp, Tcl_Obj *procName, Tcl_Obj *names)
{
    Namespace *nsPtr = nullptr, *altNsPtr = nullptr, *cxtNsPtr = nullptr;
    const char *tail = nullptr;
    // For "a::b" this yields namespace a under the current one, for "b" the current one itself.
    // Only nsPtr is used, not the alternative found from the global namespace.
    TclGetNamespaceForQualName(interp, Tcl_GetString(procName), nullptr, 0, &nsPtr,
	    &altNsPtr, &cxtNsPtr, &tail);
    if (nsPtr == nullptr) {
	return TCL_OK;	/* proc reports the namespace that is not there */
    }
    // Held in a variable so that the string passed below lives until the check returns.
    dremlin::ObjRef what(Tcl_ObjPrintf("procedure \"%s\"", Tcl_GetString(procName)));
    return CheckNamesFrom(interp, reinterpret_cast<Tcl_Namespace *>(nsPtr),
	    Tcl_GetString(what.get()), names);
}

int CheckNamesFrom(Tcl_Interp *interp, Tcl_Namespace *nsPtr, const char *what,
	Tcl_Obj *names)
{
    int count;
    Tcl_Obj **elements;
    if (Tcl_ListObjGetElements(interp, names, &count, &elements) != TCL_OK) {
	return TCL_ERROR;
    }
    for (int i = 0; i < count; i++) {
	const char *name = Tcl_GetString(elements[i]);
	Tcl_Command reached = Reached(interp, name, nsPtr, 0);
	std::string global = std::string("::") + name;
	// A name found nowhere passes. With ::foo::set defined, "set" checked from ::foo differs from
	// ::set and fails; if ::foo::set is merely an import of ::set, both sides reach the same
	// command and it passes.
	if (reached != nullptr
		&& reached != Reached(interp, global.c_str(), nullptr, TCL_GLOBAL_ONLY)) {
	    return NameLeadsElsewhere(interp, what, nsPtr, name, reached);
	}
    }
    return TCL_OK;
}

} // namespace mervane
