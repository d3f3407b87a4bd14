/*
 * stack_shape.cpp --
 *
 *	Stack shapes of Tcl 8.6's instructions, from the rows of the
 *	instruction model; see stack_shape.h.
 */
#include "common/stack_shape.h"

#include "common/instructions.h"

namespace dremlin {

bool ShapeOf(const unsigned char *pc, StackShape *shape)
{
    const InstructionRow &row = RowOf(*pc);
    int n = row.numOperands > 0 ? ReadOperand(pc + 1, row.opTypes[0]) : 0;
    switch (row.shape) {
    case ShapeKind::kFixed:
	shape->reads = shape->pops = row.fixedReads;
	// stackEffect is the net change: fixedReads 2 with stackEffect -1 gives 2 pops and 1 push.
	shape->pushes = row.fixedReads + row.stackEffect;
	return true;
    case ShapeKind::kCount:
	*shape = {n, n, 1};
	return true;
    case ShapeKind::kCountPlusOne:
	*shape = {n + 1, n + 1, 1};
	return true;
    // Nothing is popped: n = 2 reads three items deep and pushes one.
    case ShapeKind::kOver:
	*shape = {n + 1, 0, 1};
	return true;
    case ShapeKind::kReverse:
	*shape = {n, n, n};
	return true;
    default:
	return false;
    }
}

bool DynamicShapeOf(const unsigned char *pc, int wordsAboveMark, int numLists,
	StackShape *shape)
{
    switch (*pc) {
    case INST_INVOKE_EXPANDED:
	*shape = {wordsAboveMark, wordsAboveMark, 1};
	return true;
    case INST_EXPAND_DROP:
	*shape = {wordsAboveMark, wordsAboveMark, 0};
	return true;
    case INST_FOREACH_START:
	*shape = {numLists, 0, 2};	/* the lists stay below its iterator */
	return true;
    case INST_FOREACH_STEP:
	*shape = {2, 0, 0};
	return true;
    case INST_FOREACH_END:
	*shape = {numLists + 2, numLists + 2, 0};
	return true;
    case INST_LMAP_COLLECT:
	*shape = {numLists + 4, 1, 0};	/* the value into the lmap's result */
	return true;
    default:
	return false;
    }
}

} // namespace dremlin
