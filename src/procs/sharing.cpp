/*
 * sharing.cpp --
 *
 *	Body literal sharing: count how often each body literal is pushed and
 *	by how many proc commands, then give every procedure a literal slot of
 *	its own, hiding the existing slot or copying the literal.
 */
#include "procs/procs.h"

#include "common/instructions.h"

namespace dremlin {

namespace {

ObjRefInfo *NewObjRefInfo()
{
    auto refPtr = reinterpret_cast<ObjRefInfo *>(Tcl_Alloc(sizeof(ObjRefInfo)));
    refPtr->numRefs = 0;
    refPtr->numProcRefs = 0;
    refPtr->numClaims = 0;
    return refPtr;
}

Tcl_HashEntry *FindRefEntry(PostProcessInfo *infoPtr, int literalIndex)
{
    return Tcl_FindHashEntry(&infoPtr->objTable,
	    reinterpret_cast<char *>(static_cast<intptr_t>(literalIndex)));
}

/* The counts of a body literal, made empty on first use. */
ObjRefInfo *ClaimRefInfo(PostProcessInfo *infoPtr, int literalIndex)
{
    int isNew = 0;
    Tcl_HashEntry *entryPtr = Tcl_CreateHashEntry(&infoPtr->objTable,
	    reinterpret_cast<char *>(static_cast<intptr_t>(literalIndex)), &isNew);
    if (isNew) {
	Tcl_SetHashValue(entryPtr, NewObjRefInfo());
    }
    return static_cast<ObjRefInfo *>(Tcl_GetHashValue(entryPtr));
}

} // namespace

void CountObjRefs(PostProcessInfo *infoPtr, CompileEnv *envPtr)
{
    ReleaseObjRefs(infoPtr);

    for (ProcInfo **recPtr = infoPtr->procInfoArray; *recPtr != nullptr; recPtr++) {
	if ((*recPtr)->bodyIndex != -1) {
	    ClaimRefInfo(infoPtr, (*recPtr)->bodyIndex)->numProcRefs++;
	}
    }

    dremlin::ForEachInstruction(envPtr->codeStart, envPtr->codeNext,
	    [infoPtr](const unsigned char *pc) {
		int index = dremlin::PushedLiteral(pc);
		if (index < 0) {
		    return;
		}
		Tcl_HashEntry *entryPtr = FindRefEntry(infoPtr, index);
		if (entryPtr != nullptr) {
		    static_cast<ObjRefInfo *>(Tcl_GetHashValue(entryPtr))->numRefs++;
		}
	    });
}

void UnshareProcBodies(Tcl_Interp *interp, CompilerContext *ctxPtr,
	CompileEnv *envPtr)
{
    PostProcessInfo *infoPtr = ctxPtr->ppInfo;
    if (infoPtr->numProcs < 1) {
	return;
    }
    for (ProcInfo **recPtr = infoPtr->procInfoArray; *recPtr != nullptr; recPtr++) {
	ProcInfo *procPtr = *recPtr;
	if (procPtr->bodyIndex == -1) {
	    continue;
	}
	Tcl_HashEntry *entryPtr = FindRefEntry(infoPtr, procPtr->bodyIndex);
	if (entryPtr == nullptr) {
	    Tcl_Panic("UnshareProcBodies: no ObjRefInfo entry in objTable!");
	}
	auto refPtr = static_cast<ObjRefInfo *>(Tcl_GetHashValue(entryPtr));

	/* Pushed by this command alone: the slot is already its own. */
	if (refPtr->numRefs < 2) {
	    TclHideLiteral(interp, envPtr, procPtr->newBodyIndex);
	    continue;
	}

	/*
	 * Pushed only as bodies of procedures: the first of them takes the
	 * slot, every later one gets a copy. When anything else pushes the
	 * text too, the slot stays as it is for those pushes.
	 */
	if (refPtr->numRefs == refPtr->numProcRefs && refPtr->numClaims < 1) {
	    TclHideLiteral(interp, envPtr, procPtr->newBodyIndex);
	    refPtr->numClaims = 1;
	} else {
	    procPtr->newBodyIndex = DuplicateLiteral(procPtr->bodyIndex, envPtr);
	    refPtr->numClaims++;
	    ctxPtr->numUnsharedBodies++;
	}
	if (refPtr->numClaims == 1) {
	    ctxPtr->numSharedBodies++;
	}
    }
}

int DuplicateLiteral(int index, CompileEnv *envPtr)
{
    Tcl_Obj *copyPtr = Tcl_DuplicateObj(envPtr->literalArrayPtr[index].objPtr);
    return TclAddLiteralObj(envPtr, copyPtr, nullptr);
}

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

} // namespace dremlin
