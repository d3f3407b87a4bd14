/*
 * tailcall_words.cpp --
 *
 *	Tcl 8.6.13 compiles "tailcall" of up to 256 words, but writes the word
 *	count in one byte: a tailcall of 255 arguments becomes INST_TAILCALL
 *	with a count of 0. The engine then takes an empty list for the call and
 *	reads the namespace past its end (tclsh crashes when the procedure
 *	runs), and the loader refuses a tailcall of fewer than two words, so
 *	the whole file would fail to load.
 *
 *	Such an instruction becomes what Tcl meant by it: an invocation of the
 *	"tailcall" command, whose name Tcl pushed as the first word, of all
 *	256 words (invokeStk4 256). The stack effect is the same, and the
 *	command makes the same tail call that the instruction makes for fewer
 *	words. Inside a loop with items below its words, the invocation gets
 *	the guard that Tcl gives any invocation there (loop_guards.cpp).
 */
#include "mend/mend.h"

#include "common/instructions.h"
#include "mend/relocate.h"

namespace {

/* The words of a tailcall whose count Tcl wrote as 0. */
constexpr int kTruncatedWords = 256;

} // namespace

bool dremlin::MendTruncatedTailcalls(CompileEnv *envPtr, const std::vector<int *> &tracked)
{
    const unsigned char *code = envPtr->codeStart;
    if (!dremlin::MayHold(code, envPtr->codeNext, INST_TAILCALL)) {
	return false;
    }
    std::vector<int> positions;
    dremlin::ForEachInstruction(code, envPtr->codeNext, [&](const unsigned char *pc) {
	if (*pc == INST_TAILCALL && dremlin::OperandOf(pc, 0) == 0) {
	    positions.push_back(static_cast<int>(pc - code));
	}
    });
    if (positions.empty()) {
	return false;
    }
    int growth = dremlin::RowOf(INST_INVOKE_STK4).numBytes - dremlin::RowOf(INST_TAILCALL).numBytes;
    dremlin::GrowInstructions(envPtr, positions, growth, tracked);
    for (int at : positions) {
	dremlin::WriteInstruction(envPtr->codeStart + at, INST_INVOKE_STK4, {kTruncatedWords});
    }
    return true;
}
