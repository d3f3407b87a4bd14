/*
 * relocate.h --
 *
 *	Inserting bytes into compiled code and moving every address with the
 *	code: the operands of relative jumps and of INST_START_CMD, jump table
 *	targets, the jump back of foreach loops, the command map and the
 *	exception ranges. The mends and the procedure patches edit code this
 *	way; the loader never does, so it is the compiler's alone.
 */
#ifndef DREMLIN_MEND_RELOCATE_H
#define DREMLIN_MEND_RELOCATE_H

#include "common/tcl_internal.h"

#include <vector>

namespace dremlin {

/*
 * Makes each instruction that starts at one of the code offsets in
 * positions count bytes longer, all in one pass over the code. Each grown
 * instruction keeps its bytes; the count bytes behind them are zero and
 * are the caller's to fill, together with the instruction itself. Every
 * address held by the code, the command map, the exception ranges, the aux
 * data and the offsets in tracked is moved with the code, and positions
 * receives the new offsets of the grown instructions. A one-byte jump
 * whose distance no longer fits is widened to its four-byte form.
 */
void GrowInstructions(CompileEnv *envPtr, std::vector<int> &positions, int count,
	const std::vector<int *> &tracked);

} // namespace dremlin

#endif /* DREMLIN_MEND_RELOCATE_H */
