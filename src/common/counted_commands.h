/*
 * counted_commands.h --
 *
 *	Tcl compiles a script a second time without its startCommand
 *	instructions when the interpreter has no parent and no command or time
 *	limit and the code calls nothing (tclCompile.c, IsCompactibleCompileEnv,
 *	and always for procedures of ::tcl). Code compiled so counts none of
 *	the commands it runs inline: info cmdcount, interp limit commands and
 *	command traces miss them. A compiled file runs in interpreters that do
 *	have limits, so the compiler must never take that form.
 */
#ifndef DREMLIN_COUNTED_COMMANDS_H
#define DREMLIN_COUNTED_COMMANDS_H

#include <tcl.h>

#include <climits>

namespace dremlin {

/*
 * For its lifetime, Tcl compiles every command in interp with its
 * startCommand: a command limit is enabled that nothing can reach (the
 * limit is INT_MAX, and Tcl_LimitCheck stops only a count above it), the
 * one condition of the compact form that Tcl's API lets us change. An
 * interpreter that has a command or time limit already compiles the
 * counted form, and is left alone; so is every nested holder. The
 * interpreter's own limit value comes back on every path out.
 */
class StartCommandsKept {
public:
    explicit StartCommandsKept(Tcl_Interp *interp)
    {
	if (Tcl_LimitTypeEnabled(interp, TCL_LIMIT_COMMANDS | TCL_LIMIT_TIME)) {
	    return;
	}
	interp_ = interp;
	savedLimit_ = Tcl_LimitGetCommands(interp);
	Tcl_LimitSetCommands(interp, INT_MAX);
	Tcl_LimitTypeSet(interp, TCL_LIMIT_COMMANDS);
    }
    StartCommandsKept(const StartCommandsKept &) = delete;
    StartCommandsKept &operator=(const StartCommandsKept &) = delete;
    ~StartCommandsKept()
    {
	if (interp_ != nullptr) {
	    Tcl_LimitTypeReset(interp_, TCL_LIMIT_COMMANDS);
	    Tcl_LimitSetCommands(interp_, savedLimit_);
	}
    }

private:
    Tcl_Interp *interp_ = nullptr;	/* nullptr: nothing to restore */
    int savedLimit_ = 0;
};

} // namespace dremlin

#endif /* DREMLIN_COUNTED_COMMANDS_H */
