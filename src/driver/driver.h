/*
 * driver.h --
 *
 *	Compilation of files and script objects (src/driver): Tcl's compiler
 *	run with the hooks that record proc commands, mend the code and
 *	compile the procedure bodies.
 */
#ifndef DREMLIN_DRIVER_H
#define DREMLIN_DRIVER_H

#include "common/tcl_internal.h"
#include "dremlin.h"

#include <vector>

int CompileObjWithHook(Tcl_Interp *interp, Tcl_Obj *objPtr);

/* The commands with a compile procedure whose names the script defines,
 * renames, aliases or imports itself (replaced_commands.cpp): compiled as
 * calls, they reach the script's own command as from source. */
std::vector<Command *> CommandsTheScriptMayReplace(Tcl_Interp *interp,
	Tcl_Obj *scriptPtr);
int RecordProcCmd(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr);
int CompileProcBodiesHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData);

#endif /* DREMLIN_DRIVER_H */
