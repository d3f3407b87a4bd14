/*
 * instructions.h --
 *
 *	Tcl 8.6's instruction table, read through TclGetInstructionTable, and
 *	the operand decoding that the code walkers share: the reference
 *	counter and the code patcher of the compiler, the loader's verifier and
 *	the dump of the command line tool. Walkers step by the table's lengths
 *	and read operands by the table's operand types, never by one case per
 *	opcode.
 */
#ifndef DREMLIN_INSTRUCTIONS_H
#define DREMLIN_INSTRUCTIONS_H

#include "common/tcl_internal.h"

namespace dremlin {

/* Number of opcodes in the table (LAST_INST_OPCODE + 1). */
constexpr int kNumOpcodes = LAST_INST_OPCODE + 1;

/* The row of one opcode, or nullptr for a byte that is no opcode. */
const InstructionDesc *InstructionFor(unsigned char opcode);

/* Byte width of an operand type (0 for OPERAND_NONE). */
int OperandWidth(InstOperandType type);

/* Reads an operand of the given type at p, signed or unsigned as the type
 * says; four-byte operands are big-endian. */
int ReadOperand(const unsigned char *p, InstOperandType type);

/* Reads operand `index` (from 0) of the instruction at pc, which must be
 * an opcode with that many operands. */
int OperandOf(const unsigned char *pc, int index);

/* Whether the instruction at pc may end in a break or continue that the
 * engine takes to the innermost loop: an invocation or evaluation, a
 * yield, TclOO's next, a return or syntax error of those codes at level 0,
 * and break and continue themselves. */
bool MayBreakOrContinue(const unsigned char *pc);

/* Writes a four-byte big-endian value at p. */
void WriteInt4(unsigned char *p, int value);

/* Length in bytes of the instruction at pc, operands included, or 0 when
 * the byte at pc is no opcode. */
int InstructionLength(const unsigned char *pc);

/*
 * Calls visit(pc) for every instruction from start up to end, stepping by
 * the table's lengths. Returns the address where the walk stopped: end, or
 * the first byte that is no opcode.
 */
template <typename Visit>
const unsigned char *ForEachInstruction(const unsigned char *start,
	const unsigned char *end, Visit visit)
{
    const unsigned char *pc = start;
    while (pc < end) {
	int length = InstructionLength(pc);
	if (length <= 0) {
	    break;
	}
	visit(pc);
	pc += length;
    }
    return pc;
}

} // namespace dremlin

#endif /* DREMLIN_INSTRUCTIONS_H */
