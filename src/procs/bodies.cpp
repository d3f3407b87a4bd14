/* Placeholder until procedure body precompilation lands: records nothing,
 * compiles nothing, so procedures stay plain proc calls. */
#include "dremlinInt.h"

void AddProcLocation(Tcl_Interp *, CompileEnv *)
{
}

int CompileProcBodies(Tcl_Interp *, CompileEnv *)
{
    return TCL_OK;
}
