/*
 * proc_lifetime.h --
 *
 *	A Proc held by a procbody object can outlive the interpreter it
 *	belongs to: a caller keeps a compiled script object after deleting
 *	the interpreter, possibly after running it there (proc then set the
 *	Proc's interpreter), or another interpreter holds a loaded script.
 *	Freeing the Proc then (TclProcCleanupProc) looks it up in its
 *	interpreter's table of procedure body locations, which is gone. Tcl
 *	clears procPtr->iPtr of every Proc in that table when the interpreter
 *	is deleted, and the clean-up then leaves the interpreter alone;
 *	entering the Proc there with no location, as Tcl does for its
 *	lambdas, gives it the same protection. The Proc must keep naming
 *	that interpreter, so that the clean-up of a Proc freed first removes
 *	the entry again.
 */
#ifndef DREMLIN_PROC_LIFETIME_H
#define DREMLIN_PROC_LIFETIME_H

#include "common/tcl_internal.h"

namespace dremlin {

inline void TieProcToInterp(Tcl_Interp *interp, Proc *procPtr)
{
    int isNew;
    Tcl_HashEntry *entryPtr = Tcl_CreateHashEntry(
	    reinterpret_cast<Interp *>(interp)->linePBodyPtr,
	    reinterpret_cast<char *>(procPtr), &isNew);
    if (isNew) {
	Tcl_SetHashValue(entryPtr, nullptr);
    }
}

} // namespace dremlin

#endif /* DREMLIN_PROC_LIFETIME_H */
