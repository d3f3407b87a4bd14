/*
 * compiled_value.h --
 *
 *	Compiled values: how the loader hands compiled code to a file's own
 *	code without handing it to Tcl.
 *
 *	A file's code can push any literal and pass it to any command: to
 *	Tcl's proc twice (two commands sharing one Proc), to apply, to
 *	oo::define, to a child interpreter through an alias, to a list or
 *	string command. Tcl trusts a procbody or precompiled bytecode object
 *	wherever it meets one: it shares the Proc, runs the ByteCode in any
 *	frame without recompiling it and panics when it belongs to another
 *	interpreter ("compiled script jumped interps"). So the loader never
 *	puts such an object where the file's code can reach it. Every
 *	compiled literal (a precompiled procedure body, a compiled script)
 *	is a compiled value: an object of a type private to the loader that
 *	holds the Tcl object (its payload) out of sight. Only the loader's
 *	own commands take the payload out, through the functions below, and
 *	each checks what it relies on before Tcl sees anything.
 *
 *	To everything else a compiled value is a plain string:
 *	- its text is a one-command script, "::error {...} {} {MERVANE
 *	  COMPILED TEXT}": given to Tcl's proc as a body, to apply, to
 *	  oo::define, eval or another interpreter, running it raises that
 *	  error instead of silently doing nothing;
 *	- Tcl_DuplicateObj gives a plain string of that text (a copy never
 *	  carries the payload), and converting the value to another type
 *	  (a list, an integer, a script) drops the payload, after which the
 *	  loader's commands refuse the value like any other string.
 *	The type is registered with no one, so Tcl_ConvertToType cannot make
 *	one from a string.
 *
 *	None of the functions below throws a C++ exception.
 *
 *	Rules for a loader command that runs a compiled value:
 *	- take the payload with one of the functions here, which refuse a
 *	  value of another kind or another interpreter with a MERVANE error;
 *	- a command defined from a precompiled body gets a Proc of its own
 *	  (NewProcBodyForCommand; for bcproc, ProcBodyForProc, which may
 *	  give the payload's to the first command and only to it), and only
 *	  from Tcl's
 *	  own proc machinery (TclCreateProc, Tcl's proc command called
 *	  directly): never evaluate a command word that the file's code may
 *	  have redefined or traced with the procbody among the words;
 *	- never return a payload or leave it in the interpreter result, a
 *	  variable or a list, and never pass it as a word of a command
 *	  evaluated through Tcl_EvalObjv and the like: the command word is
 *	  resolved again there, after execution traces that may replace it,
 *	  and a call frame keeps its command's words where the script finds
 *	  them (inside "namespace eval ns body", [info level 0] is the list
 *	  of the three words, the body object included). Evaluate a kScript
 *	  payload with Tcl_NREvalObj / TclNREvalObjEx in a frame whose words
 *	  are the compiled values themselves.
 *	- TclOO hands a method's body object (procPtr->bodyPtr, the
 *	  precompiled ByteCode itself) to scripts: info class definition,
 *	  info class body, info class constructor/destructor and info object
 *	  definition return it, and evaluating that object runs the body's
 *	  code outside its procedure frame. A command that defines methods
 *	  from precompiled bodies must keep that object out of reach.
 */
#ifndef MERVANE_COMPILED_VALUE_H
#define MERVANE_COMPILED_VALUE_H

#include "common/holders.h"
#include "common/tcl_internal.h"

namespace mervane {

enum class CompiledKind {
    kProcBody,		/* payload: a procbody object (Proc, bytecode body) */
    kScript		/* payload: a precompiled bytecode object, verified
			 * with no compiled locals, so it may run in any frame
			 * and namespace of its interpreter */
};

/*
 * NewCompiledValue --
 *
 * Results:
 *	A new compiled value (reference count 0) that holds payload, which
 *	must have been built for interp: a procbody object for kProcBody,
 *	a precompiled bytecode object for kScript.
 *
 * Side effects:
 *	The value takes a reference to payload and keeps a handle of
 *	interp, so that it can tell, even after interp is deleted, whether
 *	a later caller is the interpreter it was built for.
 */
Tcl_Obj *NewCompiledValue(Tcl_Interp *interp, CompiledKind kind, Tcl_Obj *payload);

/* True when objPtr is a compiled value (of either kind, any interpreter). */
bool IsCompiledValue(Tcl_Obj *objPtr);

/* True when valuePtr is a compiled value of the kind built for interp:
 * one that GetCompiledPayload does not refuse by any of the reasons its
 * message names, so that a caller may make that message's what only when
 * it is needed. */
bool IsUsableCompiledValue(Tcl_Interp *interp, Tcl_Obj *valuePtr, CompiledKind kind);

/*
 * GetCompiledPayload --
 *
 * Results:
 *	TCL_OK and payload holding a reference to the payload when valuePtr
 *	is a compiled value of the given kind built for interp. TCL_ERROR
 *	otherwise, with a message that names what (for example "the body of
 *	procedure \"f\"") and one of the -errorcodes
 *	    MERVANE COMPILED NOTCOMPILED	no compiled value (any other
 *						value, or one that lost its
 *						payload by conversion)
 *	    MERVANE COMPILED KIND		a compiled value of the other kind
 *	    MERVANE COMPILED INTERP		built for another interpreter
 *
 * Side effects:
 *	None besides the error. The reference in payload keeps the payload
 *	alive even if valuePtr is converted while the caller uses it.
 */
int GetCompiledPayload(Tcl_Interp *interp, Tcl_Obj *valuePtr, CompiledKind kind,
	const char *what, dremlin::ObjRef &payload);

/*
 * NewProcBodyForCommand --
 *
 *	For a command that defines one procedure or method from a compiled
 *	value of kind kProcBody.
 *
 * Results:
 *	As GetCompiledPayload; on TCL_OK procBody holds a new procbody
 *	object whose Proc is a copy of the payload's (same ByteCode body,
 *	copied compiled locals, no command yet), for the one command about
 *	to be defined. Its Proc's numArgs is what the argument list given to
 *	proc must match (see CheckPrecompiledArgs in mervane.cpp).
 *
 * Side effects:
 *	None besides the error.
 */
int NewProcBodyForCommand(Tcl_Interp *interp, Tcl_Obj *valuePtr,
	const char *what, dremlin::ObjRef &procBody);

/*
 * ProcBodyForProc --
 *
 *	NewProcBodyForCommand for mervane::bcproc, which defines procedure
 *	nameObj: the payload itself, with its Proc, when no command or
 *	method has ever taken that Proc (the first definition from the
 *	value, as in nearly every file), a copy as NewProcBodyForCommand
 *	makes otherwise. Tcl sets the Proc's command when the procedure is
 *	defined and never clears it, so a Proc that backed a command once is
 *	never handed out again: no two commands ever share one. The message
 *	of a refusal names "the body of procedure NAME" and is built only
 *	then.
 */
int ProcBodyForProc(Tcl_Interp *interp, Tcl_Obj *valuePtr, Tcl_Obj *nameObj,
	dremlin::ObjRef &procBody);

/*
 * The error that running the text of a compiled value raises, as a
 * loader command raises it for an absent payload: message and -errorcode
 * {MERVANE COMPILED TEXT}.
 */
extern const char *const kCompiledTextMessage;

} // namespace mervane

#endif /* MERVANE_COMPILED_VALUE_H */
