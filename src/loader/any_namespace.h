/*
 * any_namespace.h --
 *
 *	namespace eval whose script the compiler compiled for any namespace
 *	(its namespace word was no literal): the call
 *
 *	    mervane::bcscript ::tcl::namespace::eval NS SCRIPT NAMES
 *
 *	with SCRIPT compiled, and NAMES the list of the names by which the
 *	code reaches, without qualifying them, global commands that it
 *	compiled inline. Before the script runs, each of them must lead,
 *	from the namespace NS names, to that global command, as it did for
 *	the compiler; a namespace that does not exist yet, which namespace
 *	eval makes empty, passes. The procedures that method bodies define
 *	by relative names, in their object's namespace, are checked the same
 *	way: mervane::bcproc NAME ARGS BODY NAMES.
 */
#ifndef MERVANE_ANY_NAMESPACE_H
#define MERVANE_ANY_NAMESPACE_H

#include "common/script_commands.h"
#include "common/tcl_internal.h"

namespace mervane {

/*
 * Whether the words of a bcscript call (objv[1] the command, Tcl's own
 * of the kind given) are that form: ::tcl::namespace::eval with three
 * words of which the second is compiled; or uplevel with one or two
 * words of which the last is compiled, its script run in the namespace of
 * a frame above, which the file cannot know. Its NAMES is then the last
 * word.
 */
bool CarriesNames(dremlin::ScriptCommand kind, int objc, Tcl_Obj *const objv[]);

/*
 * Checks the names (a Tcl list) against the namespace that nsWord names
 * from the current one, for a script run there by the command named
 * what ("namespace eval", "uplevel"). TCL_ERROR with a message that
 * names the first one that leads elsewhere (-errorcode MERVANE NAMESPACE
 * REPLACED name), or when names is no list.
 */
int CheckNamesInNamespace(Tcl_Interp *interp, const char *what, Tcl_Obj *nsWord,
	Tcl_Obj *names);

/*
 * The same check for a procedure whose body the compiler compiled for any
 * namespace (a proc command of a method body, whose relative name goes to
 * the object's namespace), against the namespace that procName puts the
 * procedure in from the current one, as proc resolves it; none when that
 * namespace does not exist (proc then reports it).
 */
int CheckProcNames(Tcl_Interp *interp, Tcl_Obj *procName, Tcl_Obj *names);

/* The check against nsPtr; what names the code checked in the message. */
int CheckNamesFrom(Tcl_Interp *interp, Tcl_Namespace *nsPtr, const char *what,
	Tcl_Obj *names);

} // namespace mervane

#endif /* MERVANE_ANY_NAMESPACE_H */
