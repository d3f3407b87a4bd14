/*
 * verify_limits.h --
 *
 *	Two rules of the verifier about what code may do with the engine's
 *	safeguards, run once the code is proven well formed: every loop that
 *	acts counts its commands, so that interp limit commands stops it; and
 *	the return options that returnImm and syntax hand to the engine are a
 *	dictionary, as Tcl's compiler writes them.
 */
#ifndef MERVANE_VERIFY_LIMITS_H
#define MERVANE_VERIFY_LIMITS_H

#include "common/instructions.h"
#include "common/tcl_internal.h"
#include "common/walk.h"

namespace mervane {

/* Which rule a fault breaks: -errorcode {MERVANE VERIFY COUNT} or
 * {MERVANE VERIFY OPTIONS}. */
enum class LimitRule { kNone, kCount, kOptions };

/* A fault of these rules: the rule (kNone: none), what the message, pc
 * the offset it names. */
struct LimitFault {
    LimitRule kind = LimitRule::kNone;
    const char *what = "";
    int pc = -1;
};

/* Whether the instruction at p raises the count of commands begun: a
 * startCommand of at least one command, or an invocation (the engine
 * counts every command it dispatches). */
inline bool CountsCommands(const unsigned char *p)
{
    switch (*p) {
    case INST_START_CMD:
	return dremlin::OperandOf(p, 1) >= 1;
    case INST_INVOKE_STK1: case INST_INVOKE_STK4: case INST_INVOKE_EXPANDED:
    case INST_INVOKE_REPLACE:
	return true;
    default:
	return false;
    }
}

/* Whether every handler of the code's exception ranges lies after its
 * range (an edge to one then goes ahead). */
inline bool HandlersFollowTheirRanges(const ByteCode *codePtr)
{
    for (int i = 0; i < codePtr->numExceptRanges; i++) {
	const ExceptionRange &r = codePtr->exceptArrayPtr[i];
	bool after = dremlin::ForEachHandler(r, [&](int target, dremlin::Handler) {
	    return target >= r.codeOffset + r.numCodeBytes;
	});
	if (!after) {
	    return false;
	}
    }
    return true;
}

/*
 * What the verifier's own pass over the code found, which spares the
 * rules a pass of their own: the instructions that name targets (those
 * whose row has kHasTargets) and the returnImm and syntax instructions,
 * each in code order, and a mark per offset that has startMark set where
 * an instruction starts.
 */
struct CodeFacts {
    const int *jumps;
    int numJumps;
    const int *returns;
    int numReturns;
    const unsigned char *marks;
    unsigned char startMark;
};

/*
 * Checks a ByteCode that the verifier has proven well formed (every
 * instruction, jump, range, aux item and the walk): the first loop that
 * can go round without counting a command (COUNT), else the first
 * returnImm or syntax whose options are not made right before it as Tcl's
 * compiler makes them (OPTIONS). With the facts of the verifier's pass
 * the rules read only the instructions those name; without them they
 * find the same in a pass of their own. The verdict is the same.
 */
LimitFault CheckLimitRules(const ByteCode *codePtr, const CodeFacts *facts = nullptr);

} // namespace mervane

#endif /* MERVANE_VERIFY_LIMITS_H */
