/*
 * front.h --
 *
 *	The package entry and its per-interpreter context (src/front): what
 *	the rest of the compiler reaches of the context beyond dremlin.h.
 */
#ifndef DREMLIN_FRONT_H
#define DREMLIN_FRONT_H

#include "common/tcl_internal.h"
#include "dremlin.h"

namespace dremlin {

/* Frees a CompilerContext and the compilation hanging from it. */
void CompilerContextDeleteProc(ClientData clientData, Tcl_Interp *interp);

} // namespace dremlin

#endif /* DREMLIN_FRONT_H */
