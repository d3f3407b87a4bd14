/*
 * scripts.h --
 *
 *	Script words compiled ahead of time. Tcl compiles the scripts of some
 *	commands only when they run: namespace eval has no compile procedure,
 *	TclOO's definition scripts and method bodies are compiled when they
 *	are defined or called, and without a procedure frame Tcl leaves
 *	foreach, lmap, dict for, dict map, dict update, dict with, catch with
 *	a variable and try with handler variables as invocations. Once a script
 *	has compiled, every such invocation in its code whose script words are
 *	literals gets them compiled too, for the namespace they will run in,
 *	with the procedures inside precompiled as at the top level (each such
 *	script goes through the whole compilation again, so this nests to any
 *	depth); in a procedure body, those of namespace eval and TclOO's
 *	definitions, whose scripts run in frames of their own, and of switch,
 *	if, while and for in the forms that Tcl leaves as invocations there,
 *	and of eval and uplevel, as well. The
 *	invocation is then made a call of the loader's
 *	mervane::bcscript with the command's own words in front, which runs
 *	Tcl's own command with the compiled words.
 */
#ifndef DREMLIN_PROCS_SCRIPTS_H
#define DREMLIN_PROCS_SCRIPTS_H

#include "procs/procs.h"

namespace dremlin {

class DefinedProcs;

/*
 * Compiles the script words of the invocations in envPtr's code, each
 * with compileScript, and rewrites the invocations. TCL_ERROR when a
 * script or body fails to compile: the message and error information of
 * that failure, and errorLine set to the line of envPtr's script that
 * holds the error.
 */
int CompileScriptWords(Tcl_Interp *interp, CompileEnv *envPtr,
	ScriptCompiler *compileScript);

/*
 * The same for the code of a procedure body, of the invocations whose
 * scripts run in frames of their own (namespace eval, TclOO definitions,
 * namespace import) and of switch; `defined` knows the procedures of the
 * file.
 */
int CompileBodyScriptWords(Tcl_Interp *interp, CompileEnv *envPtr,
	ScriptCompiler *compileScript, const DefinedProcs &defined);

} // namespace dremlin

#endif /* DREMLIN_PROCS_SCRIPTS_H */
