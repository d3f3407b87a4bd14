/* Placeholder until the loader lands. */
#include "common/tcl_internal.h"

extern "C" __attribute__((visibility("default"))) int Mervane_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 1) == nullptr) {
	return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, "mervane", "1.4");
}
