/*
 * script_command.h --
 *
 *	The loader's commands for code compiled ahead of time inside the
 *	words of one of Tcl's own commands (namespace eval, the loops and
 *	catches of the top level, TclOO's definitions; see
 *	common/script_commands.h).
 *
 *	mervane::bcscript command word...
 *		runs Tcl's own command with the words. Each compiled script
 *		among them goes to the command as a one-command stub,
 *		"::mervane::bcrun CALL N", which runs the script's code in the
 *		frame where the command runs it; the code itself never reaches
 *		the command, so no frame that records the command's words
 *		(info level 0 in namespace eval or oo::define) shows it. Each
 *		precompiled body becomes a procbody of its own for the method
 *		about to be defined.
 *	mervane::bcrun call n
 *		runs compiled script n of a bcscript call under way; that of
 *		an uplevel only in a namespace its code serves (see
 *		CheckNamespaceServed).
 */
#ifndef MERVANE_SCRIPT_COMMAND_H
#define MERVANE_SCRIPT_COMMAND_H

#include "common/tcl_internal.h"

namespace mervane {

/*
 * CreateScriptCommands --
 *
 * Side effects:
 *	Creates mervane::bcscript and mervane::bcrun in interp, with the
 *	table of the bcscript calls under way, freed with the commands.
 */
void CreateScriptCommands(Tcl_Interp *interp);

/*
 * EvalHidingFrame --
 *
 *	Evaluates code, through the non-recursive engine, on behalf of one of
 *	the loader's own commands, which leave no trace of their own: while
 *	the code runs, hidden (that command's frame, or null for none) is out
 *	of the chain that info frame walks, so that the code's frames stand
 *	where those of the source's script would; an error of the code has
 *	been logged by that code, with the lines of the compiled script, so
 *	the command adds nothing. With endsFile, a return ends the code as it
 *	ends a sourced file.
 *
 * Results:
 *	What Tcl_NREvalObj returns.
 *
 * Side effects:
 *	Holds a reference to code until the evaluation is over.
 */
int EvalHidingFrame(Tcl_Interp *interp, Tcl_Obj *code, CmdFrame *hidden, bool endsFile);

/*
 * EvalAsOwnBody --
 *
 *	EvalHidingFrame for a loader command that stands in for no command of
 *	the source: the body of a procedure run by its stand-in, a compiled
 *	script run by its stub. From source Tcl runs that code straight from
 *	the procedure call or the command that takes the script; the
 *	loader's command is taken out of what interp counts: its one command
 *	from info cmdcount and command limits, its nesting level (interp
 *	recursionlimit) while the code runs, and the ticks of the limit checks
 *	it adds (the code's start, its own end and its caller's resumption),
 *	so that limit granularities check on the source's ticks.
 *
 * Results:
 *	What Tcl_NREvalObj returns.
 */
int EvalAsOwnBody(Tcl_Interp *interp, Tcl_Obj *code, CmdFrame *hidden);

/* Takes back the command that Tcl's dispatch counted for the loader
 * command that calls it, which stands in for none of the source. */
void UncountCommand(Tcl_Interp *interp);

} // namespace mervane

#endif /* MERVANE_SCRIPT_COMMAND_H */
