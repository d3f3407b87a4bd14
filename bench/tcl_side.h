/*
 * tcl_side.h --
 *
 *	What Tcl itself does with a script, measured beside the compiler:
 *	reading a file the way `source` does, compiling the top level plus
 *	every script and procedure body that running it would compile, and compiling
 *	every procedure and method of an interpreter that has not been
 *	compiled yet (what the first call of each would do).
 */
#ifndef DREMLIN_BENCH_TCL_SIDE_H
#define DREMLIN_BENCH_TCL_SIDE_H

#include "common/holders.h"

#include <tcl.h>

#include <string>

namespace bench {

/*
 * Reads a file as `source` does (the compiler's own reader). Returns the
 * text, or nothing with the message in the interpreter result.
 */
dremlin::ObjRef ReadScript(Tcl_Interp *interp, const std::string &path);

/*
 * Compiles a script as Tcl does when it runs it: the top level, then each
 * body of a proc command whose words are literals, for a Proc built from
 * its argument list, then each literal script word of a command that Tcl
 * leaves as an invocation and compiles the word of when it runs
 * (namespace eval bodies in their namespace, the loops of the top level,
 * TclOO definition scripts and method bodies), the same way in turn.
 * Returns the number of procedure bodies compiled.
 */
int CompileLikeTcl(Tcl_Interp *interp, Tcl_Obj *script);

/*
 * Compiles every body that holds no bytecode yet, as its first call would:
 * those of the procedures in every namespace and of TclOO's procedure
 * methods (methods, constructors and destructors of every class and
 * object). Returns the number of bodies compiled.
 */
int CompileUncompiledBodies(Tcl_Interp *interp);

} // namespace bench

#endif /* DREMLIN_BENCH_TCL_SIDE_H */
