/*
 * stack_shape.h --
 *
 *	What an instruction does to the stack, as Tcl's compiler counts it:
 *	how many items at the top it reads, how many of them it removes and
 *	how many it leaves. The loader's verifier and the compiler's walks
 *	over finished code share it.
 */
#ifndef DREMLIN_STACK_SHAPE_H
#define DREMLIN_STACK_SHAPE_H

namespace dremlin {

struct StackShape {
    int reads = 0;		/* items at the top that it reads */
    int pops = 0;		/* items it removes */
    int pushes = 0;		/* items it leaves in their place */
};

/*
 * The shape of the instruction at pc, for every instruction whose shape
 * follows from its opcode and operands; false for those whose shape
 * depends on the code before them (invokeExpanded and expandDrop take the
 * words above their expansion mark, the foreach and lmap instructions
 * the items of their loop) and for bytes that are no opcode. A count
 * operand is taken as it stands: a caller that reads untrusted code
 * bounds it first.
 */
bool ShapeOf(const unsigned char *pc, StackShape *shape);

/*
 * The shape of an instruction whose shape depends on the code before it
 * (ShapeKind kDynamic), from what that code left: wordsAboveMark, the
 * items above the newest expansion mark (invokeExpanded and expandDrop
 * take them); numLists, the lists of the foreach item that foreach_start
 * names or of the innermost loop's (foreach_end and lmap_collect take the
 * loop's items). False for the other instructions.
 */
bool DynamicShapeOf(const unsigned char *pc, int wordsAboveMark, int numLists,
	StackShape *shape);

} // namespace dremlin

#endif /* DREMLIN_STACK_SHAPE_H */
