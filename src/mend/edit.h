/*
 * edit.h --
 *
 *	The compiler's bytecode editor: inserting instructions in front of
 *	or behind others, and widening pushes, on a finished CompileEnv,
 *	each in one pass over the code with every address moved by
 *	GrowInstructions (relocate.h). The mends and the procedure and
 *	script patches of src/procs edit code through it.
 */
#ifndef DREMLIN_MEND_EDIT_H
#define DREMLIN_MEND_EDIT_H

#include "common/tcl_internal.h"

#include <vector>

namespace dremlin {

/*
 * Makes room for count bytes in front of each instruction at positions
 * (code offsets, no two alike): the instruction moves behind the room,
 * and whatever jumped to it or began with it now lands on, or begins
 * with, the room. positions receive the offsets of the rooms, which are
 * the caller's to fill.
 */
void InsertBefore(CompileEnv *envPtr, std::vector<int> &positions, int count,
	const std::vector<int *> &tracked);

/*
 * Makes room for count bytes behind each instruction at positions, inside
 * the ranges and the command that hold it. positions receive the offsets
 * of the rooms.
 */
void InsertAfter(CompileEnv *envPtr, std::vector<int> &positions, int count,
	const std::vector<int *> &tracked);

/*
 * Turns each push1 at positions into the push4 of the same literal;
 * positions receive their new offsets.
 */
void WidenPushes(CompileEnv *envPtr, std::vector<int> &positions,
	const std::vector<int *> &tracked);

/* Fills count bytes from pc with nops. */
void FillWithNops(unsigned char *pc, int count);

} // namespace dremlin

#endif /* DREMLIN_MEND_EDIT_H */
