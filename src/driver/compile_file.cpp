/* Placeholder until file compilation lands. */
#include "dremlinInt.h"

extern "C" int Compiler_CompileFile(Tcl_Interp *interp, const char *, const char *,
	const char *)
{
    Tcl_AppendResult(interp, "file compilation is not built yet", (char *) nullptr);
    return TCL_ERROR;
}
