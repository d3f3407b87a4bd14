/*
 * mend_code.cpp --
 *
 *	The mends that every piece of code the compiler writes goes through,
 *	top-level script and procedure bodies alike, on the CompileEnv before
 *	Tcl builds its ByteCode: exception targets and command starts left
 *	inside an instruction, tailcalls whose word count Tcl truncated,
 *	expansion marks that a catch would drop, and break and continue exits
 *	without the stack cleanup of their loop. The loader refuses code with
 *	any of these, which Tcl 8.6 compiles from ordinary scripts.
 */
#include "mend/mend.h"

namespace dremlin {

void MendCompiledCode(CompileEnv *envPtr, const std::vector<int *> &tracked)
{
    MendWidenedJumps(envPtr);
    bool tailcalls = MendTruncatedTailcalls(envPtr, tracked);
    MendExpansionCatches(envPtr, tracked);
    GuardLoopExits(envPtr, tracked, tailcalls);
}

int MendCompiledCodeHook(Tcl_Interp *, CompileEnv *envPtr, ClientData)
{
    MendCompiledCode(envPtr, {});
    return TCL_OK;
}

} // namespace dremlin
