/*
 * verify.cpp --
 *
 *	The instruction verifier. Loaded code is never recompiled, so Tcl's
 *	engine runs whatever the file holds; this is the only thing between a
 *	damaged or hostile file and the engine. It proves, before the ByteCode
 *	can run:
 *
 *	- the layout: opcodes exist and are not ones the engine panics on,
 *	  instructions tile the code, operands index existing literals, local
 *	  slots, aux items of the right type and exception ranges, every jump
 *	  lands on an instruction start, exception ranges lie inside the code
 *	  and nest within maxExceptDepth, the command-location arrays decode
 *	  inside the code;
 *	- the dynamics, by an abstract interpretation over the control flow
 *	  (normal edges and the engine's exception edges): the stack never
 *	  underflows nor exceeds maxStackDepth, catches never nest deeper than
 *	  the catch stack, and the engine's hidden state (catch depths,
 *	  expansion marks, foreach iterators on the stack, dict iterators in
 *	  local slots, the lists that lmap and dict update keep on the stack)
 *	  is where the instructions that read it expect it.
 *
 *	The hidden state is kept as chains: a state names the instruction that
 *	made the newest entry (a beginCatch, an expandStart, ...); the state
 *	recorded at that instruction names the entry before it. States are
 *	recorded only there (births) and where paths meet (entries: the
 *	targets of jumps and of exception edges); the instructions between
 *	are stepped with one state changed in place. Instruction facts come
 *	from the rows of common/instructions.h, the edges and the exception
 *	ranges from common/walk.h.
 *
 *	This file is the entry; the Verifier's members are in verify/, one
 *	file per concern (see verify/verifier.h).
 */
#include "loader/verify.h"

#include "loader/verify/rules_only/both_ways.h"
#include "loader/verify/verifier.h"

namespace mervane {
namespace verify {

namespace {

int Verify(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where)
{
    Workspace &work = ThreadWorkspace();
    bool verified = Verifier(interp, codePtr, numLocals, where, work).Run();
    work.Trim(codePtr->numCodeBytes);
    return verified ? TCL_OK : TCL_ERROR;
}

} // namespace

#ifdef MERVANE_VERIFY_RULES_ONLY

int VerifyByRulesOnly(Tcl_Interp *interp, const ByteCode *codePtr,
	int numLocals, const char *where)
{
    return Verify(interp, codePtr, numLocals, where);
}

} // namespace verify

#else

Verification verifyInstead = nullptr;

int VerifyWithFastPaths(Tcl_Interp *interp, const ByteCode *codePtr,
	int numLocals, const char *where)
{
    return Verify(interp, codePtr, numLocals, where);
}

} // namespace verify

int VerifyByteCode(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where)
{
    /* (a test that compares the two builds: once per ByteCode) */
    if (__builtin_expect(verify::verifyInstead != nullptr, 0)) {
	return verify::verifyInstead(interp, codePtr, numLocals, where);
    }
    return verify::Verify(interp, codePtr, numLocals, where);
}

#endif

} // namespace mervane
