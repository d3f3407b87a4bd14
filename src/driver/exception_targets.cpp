/*
 * exception_targets.cpp --
 *
 *	Mends exception range targets that Tcl 8.6 leaves inside an
 *	instruction. When Tcl widens a forward jump from two to five bytes
 *	(TclFixupForwardJump), it moves the targets of the ranges made after
 *	the jump but not those of an enclosing range made before it. The
 *	break and continue handlers that TclEmitInvoke puts behind a command
 *	invoked with words on the stack are such targets: each stands right
 *	after a jump that may widen, so it ends up three bytes short, inside
 *	that jump. Precompiled code must never jump into an instruction (the
 *	loader refuses it), so such a target is moved to the end of the
 *	instruction it falls in, which is where Tcl meant it to be.
 */
#include "dremlinInt.h"
#include "common/instructions.h"

#include <vector>

namespace {

/* For every offset inside an instruction (not at its start), the offset of
 * the next instruction; 0 for instruction starts. */
std::vector<int> NextStarts(const unsigned char *code, int numCodeBytes)
{
    std::vector<int> next(static_cast<size_t>(numCodeBytes), 0);
    const unsigned char *end = code + numCodeBytes;
    dremlin::ForEachInstruction(code, end, [&](const unsigned char *pc) {
	int start = static_cast<int>(pc - code);
	int stop = start + dremlin::InstructionLength(pc);
	for (int i = start + 1; i < stop && i < numCodeBytes; i++) {
	    next[static_cast<size_t>(i)] = stop;
	}
    });
    return next;
}

void MendTarget(int &target, const std::vector<int> &next)
{
    if (target > 0 && target < static_cast<int>(next.size())
	    && next[static_cast<size_t>(target)] != 0) {
	target = next[static_cast<size_t>(target)];
    }
}

} // namespace

void MendExceptionTargets(const unsigned char *code, int numCodeBytes,
	ExceptionRange *ranges, int numRanges)
{
    if (numRanges <= 0) {
	return;
    }
    std::vector<int> next = NextStarts(code, numCodeBytes);
    for (int k = 0; k < numRanges; k++) {
	ExceptionRange &range = ranges[k];
	if (range.type == LOOP_EXCEPTION_RANGE) {
	    MendTarget(range.breakOffset, next);
	    MendTarget(range.continueOffset, next);
	} else if (range.type == CATCH_EXCEPTION_RANGE) {
	    MendTarget(range.catchOffset, next);
	}
    }
}
