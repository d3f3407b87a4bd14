/*
 * context.cpp --
 *
 *	The per-interpreter CompilerContext (assoc data "compiler"), and the
 *	process-wide type registry it sets up once.
 */
#include "front/front.h"

#include "common/types.h"
#include "procs/procs.h"

namespace {

const char kContextKey[] = "compiler";

} // namespace

extern "C" void CompilerInit(Tcl_Interp *interp)
{
    dremlin::InitTypes();

    auto ctxPtr = reinterpret_cast<CompilerContext *>(Tcl_Alloc(sizeof(CompilerContext)));
    ctxPtr->ppInfo = nullptr;
    ctxPtr->numProcs = 0;
    ctxPtr->numCompiledBodies = 0;
    ctxPtr->numSharedBodies = 0;
    ctxPtr->numUnsharedBodies = 0;

    /*
     * A second initialisation of the same interpreter replaces the context.
     * The earlier one is released here: Tcl_SetAssocData does not call the
     * old delete procedure, and nothing refers to that context any more.
     */
    Tcl_InterpDeleteProc *oldProc = nullptr;
    ClientData old = Tcl_GetAssocData(interp, kContextKey, &oldProc);
    Tcl_SetAssocData(interp, kContextKey, dremlin::CompilerContextDeleteProc, ctxPtr);
    if (old != nullptr && oldProc == dremlin::CompilerContextDeleteProc) {
	dremlin::CompilerContextDeleteProc(old, interp);
    }
}

extern "C" CompilerContext *CompilerGetContext(Tcl_Interp *interp)
{
    auto ctxPtr = static_cast<CompilerContext *>(
	    Tcl_GetAssocData(interp, kContextKey, nullptr));
    if (ctxPtr == nullptr) {
	Tcl_Panic("unregistered compiler context!");
    }
    return ctxPtr;
}

namespace dremlin {

void CompilerContextDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto ctxPtr = static_cast<CompilerContext *>(clientData);
    FreePostProcessInfo(ctxPtr->ppInfo);
    Tcl_Free(reinterpret_cast<char *>(ctxPtr));
}

} // namespace dremlin
