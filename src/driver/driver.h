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

int CompileObjWithHook(Tcl_Interp *interp, Tcl_Obj *objPtr);
int RecordProcCmd(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr);
int CompileProcBodiesHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData);

#endif /* DREMLIN_DRIVER_H */
