/*
 * sharing.cpp --
 *
 *	Body literal sharing: count how often each body literal is pushed and
 *	by how many proc commands, then give every procedure a literal slot of
 *	its own, hiding the existing slot or copying the literal.
 */
#include "dremlinInt.h"

void ReleaseObjRefs(PostProcessInfo *infoPtr)
{
    Tcl_HashSearch search;
    Tcl_HashEntry *entryPtr = Tcl_FirstHashEntry(&infoPtr->objTable, &search);
    while (entryPtr != nullptr) {
	Tcl_Free(static_cast<char *>(Tcl_GetHashValue(entryPtr)));
	Tcl_DeleteHashEntry(entryPtr);
	entryPtr = Tcl_NextHashEntry(&search);
    }
}
