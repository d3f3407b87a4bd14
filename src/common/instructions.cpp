#include "common/instructions.h"

namespace dremlin {

const InstructionDesc *InstructionFor(unsigned char opcode)
{
    if (opcode >= kNumOpcodes) {
	return nullptr;
    }
    auto table = static_cast<const InstructionDesc *>(TclGetInstructionTable());
    return &table[opcode];
}

int OperandOf(const unsigned char *pc, int index)
{
    const InstructionDesc *desc = InstructionFor(*pc);
    const unsigned char *p = pc + 1;
    for (int i = 0; i < index; i++) {
	p += OperandWidth(desc->opTypes[i]);
    }
    return ReadOperand(p, desc->opTypes[index]);
}

bool MayBreakOrContinue(const unsigned char *pc)
{
    switch (*pc) {
    case INST_INVOKE_STK1: case INST_INVOKE_STK4: case INST_INVOKE_REPLACE:
    case INST_INVOKE_EXPANDED: case INST_EVAL_STK: case INST_RETURN_STK:
    case INST_EXPR_STK: case INST_YIELD: case INST_YIELD_TO_INVOKE:
    case INST_TCLOO_NEXT: case INST_TCLOO_NEXT_CLASS: case INST_BREAK:
    case INST_CONTINUE:
	return true;
    case INST_RETURN_IMM: case INST_SYNTAX: {
	int code = OperandOf(pc, 0);
	int level = OperandOf(pc, 1);
	return level == 0 && (code == TCL_BREAK || code == TCL_CONTINUE);
    }
    default:
	return false;
    }
}

int InstructionLength(const unsigned char *pc)
{
    const InstructionDesc *desc = InstructionFor(*pc);
    return desc == nullptr ? 0 : desc->numBytes;
}

int OperandWidth(InstOperandType type)
{
    switch (type) {
    case OPERAND_NONE:
	return 0;
    case OPERAND_INT1:
    case OPERAND_UINT1:
    case OPERAND_LVT1:
    case OPERAND_OFFSET1:
    case OPERAND_LIT1:
    case OPERAND_SCLS1:
	return 1;
    case OPERAND_INT4:
    case OPERAND_UINT4:
    case OPERAND_IDX4:
    case OPERAND_LVT4:
    case OPERAND_AUX4:
    case OPERAND_OFFSET4:
    case OPERAND_LIT4:
	return 4;
    }
    return 0;
}

int ReadOperand(const unsigned char *p, InstOperandType type)
{
    switch (type) {
    case OPERAND_NONE:
	return 0;
    case OPERAND_INT1:
    case OPERAND_OFFSET1:
	return static_cast<signed char>(p[0]);
    case OPERAND_UINT1:
    case OPERAND_LVT1:
    case OPERAND_LIT1:
    case OPERAND_SCLS1:
	return p[0];
    default: {
	unsigned int v = (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16)
		| (unsigned(p[2]) << 8) | unsigned(p[3]);
	return static_cast<int>(v);
    }
    }
}

void WriteInt4(unsigned char *p, int value)
{
    unsigned int v = static_cast<unsigned int>(value);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace dremlin
