/*
 * interp_result.h --
 *
 *	Additions to an interpreter's result that the compiler's stages make
 *	when they pass a failure on: the writer names the stage that failed,
 *	the body compiler the procedure whose body failed.
 */
#ifndef DREMLIN_INTERP_RESULT_H
#define DREMLIN_INTERP_RESULT_H

#include <tcl.h>

namespace dremlin {

/* Puts message in front of the interpreter's result. */
inline void PrefixResult(Tcl_Interp *interp, const char *message)
{
    Tcl_Obj *oldResult = Tcl_GetObjResult(interp);
    int oldLength = 0;
    const char *oldText = Tcl_GetStringFromObj(oldResult, &oldLength);

    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, message, -1);
    Tcl_DStringAppend(&ds, oldText, oldLength);
    Tcl_SetObjResult(interp,
	    Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
}

} // namespace dremlin

#endif /* DREMLIN_INTERP_RESULT_H */
