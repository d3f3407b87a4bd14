/*
 * instructions.h --
 *
 *	The model of Tcl 8.6's instructions that every code walker shares:
 *	one row per opcode, as Tcl's own instruction table in tclCompile.c has
 *	one, holding Tcl's row (name, length, operand types, stack effect) and
 *	every fact about the instruction that the loader's verifier and the
 *	compiler's mends need: whether it may fail, break or continue, what it
 *	does to the stack and to the local it names, which aux item it takes.
 *	The rows are written one per opcode in instructions.cpp, built once
 *	per process and checked against TclGetInstructionTable; a lookup is
 *	an index into an array, not a call.
 *	Walkers step by the rows' lengths and read operands by their operand
 *	types, never by one case per opcode.
 */
#ifndef DREMLIN_INSTRUCTIONS_H
#define DREMLIN_INSTRUCTIONS_H

#include "common/tcl_internal.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace dremlin {

/* Number of opcodes in the table (LAST_INST_OPCODE + 1). */
constexpr int kNumOpcodes = LAST_INST_OPCODE + 1;

/* Facts about an instruction, as bits of InstructionRow::facts. */
enum InstructionFact : uint32_t {
    kRefused = 1u << 0,		/* the engine panics on it or cannot run it
				 * safely from a file */
    kCannotFail = 1u << 1,	/* never ends in an error of its own (the
				 * engine may still raise an asynchronous
				 * one, an async handler or a cancel,
				 * between any two instructions; Tcl's own
				 * code leaves such errors unguarded where
				 * they would find the wrong range, so the
				 * walkers do not follow them either) */
    kPushesTruth = 1u << 2,	/* leaves a boolean or an integer on top */
    kReadsVariable = 1u << 3,	/* pushes the value of a variable */
    kUnsets = 1u << 4,		/* one of the unset instructions */
    kConditionalJump = 1u << 5,
    kNeedsExactDepth = 1u << 6,	/* makes or uses hidden state at a fixed
				 * stack position */
    kMayBreak = 1u << 7,	/* may end in break or continue (returnImm and
				 * syntax only for those codes at level 0) */
    kBreakByOperands = 1u << 8,	/* kMayBreak depends on the operands */
    kFailsWithWords = 1u << 9,	/* fails with its words still on the stack */
    kResetsCompletion = 1u << 10,	/* sets the engine's completion code */
    kMakesLink = 1u << 11,	/* makes its local a link (upvar and kin) */
    kNamesLocal = 1u << 12,	/* has a local slot operand */
    kStartsChain = 1u << 13,	/* makes an entry of hidden state that later
				 * instructions refer back to (a catch, an
				 * expansion mark, a loop, an iterator) */
    kCountBoundedByStack = 1u << 14,	/* its count operand is a number of
				 * stack items */
    kOwnChecks = 1u << 15,	/* the verifier has rules of its own for it
				 * about the hidden state */
    kStackOnly = 1u << 16,	/* takes a fixed number of items or as
				 * many as its count says (ShapeKind kFixed,
				 * kCount, kCountPlusOne), leaves some, and
				 * goes on with the next instruction or
				 * fails, or breaks or continues where it
				 * is kMayBreak: no jump, no hidden state;
				 * it may read or set the scalar its local
				 * names */
    kOwnOperandRules = 1u << 17,	/* the verifier checks its operands by
				 * rules of their own beyond their types */
    kExitsUnguarded = 1u << 18,	/* Tcl's compiler leaves its break and
				 * continue without the loop's stack
				 * cleanup, or not reliably, wherever it
				 * stands */
    kHasTargets = 1u << 19,	/* its operands or aux item name code
				 * offsets it goes on at: the jumps, jump
				 * tables, returnCodeBranch, foreach_start */
    kPlainJump = 1u << 20,	/* jump, jumpTrue or jumpFalse: goes to
				 * its offset operand (or on, when
				 * conditional) and does nothing else */
    kEndsCode = 1u << 21,	/* done: ends the code, its top item the
				 * code's result */
    kSteers = 1u << 22,		/* steers control or the engine's hidden
				 * state beyond what the other facts say:
				 * never kStackOnly */
    kPushesLiteral = 1u << 23,	/* push1 or push4: pushes the literal its
				 * one operand names, nothing else */
    kEndsStraightRun = 1u << 24,	/* the code after it is not simply
				 * the next instruction, or its items
				 * cannot be counted from the code before
				 * it: walks that read a run of code as
				 * straight stack work stop at it */
    kInvokesWords = 1u << 25	/* invokeStk1, invokeStk4, invokeReplace:
				 * invokes the words its count says */
};

/* The values an operand may take, both ends included. */
struct OperandRange {
    int64_t lo;
    int64_t hi;

    bool Holds(int64_t value) const { return value >= lo && value <= hi; }
};

/* The values of one operand outside which the engine itself goes wrong
 * (a negative return level makes Tcl panic, an unknown clock reads past
 * its table): the verifier refuses them with a fault of their own,
 * before it checks the forms Tcl emits (InstructionRow::accepts). */
struct EngineBound {
    signed char operand = -1;	/* -1: none */
    OperandRange values = {0, 0};
    const char *fault = nullptr;	/* a printf format of the value, as
				 * OperandValue reads it (int64_t) */
};

/* How the stack shape follows from the instruction (see stack_shape.h). */
enum class ShapeKind : unsigned char {
    kFixed,		/* fixedReads items read and removed */
    kCount,		/* {n, n, 1} for its count n */
    kCountPlusOne,	/* {n + 1, n + 1, 1} */
    kOver,		/* {n + 1, 0, 1} */
    kReverse,		/* {n, n, n} */
    kDynamic		/* depends on the code before it */
};

/* The aux item an AUX4 operand must name. */
enum class AuxKind : unsigned char { kNone, kForeach, kJumptable, kDictUpdate };

/* The operands of the instructions that have one of the commonest kinds
 * only, for the walkers that check those more briefly. */
enum class OperandPattern : unsigned char {
    kNone,		/* no operands */
    kLiteral,		/* one literal index (LIT1, LIT4) */
    kLocal,		/* one local slot (LVT1, LVT4) */
    kCount,		/* one count (UINT1, UINT4) of at least minCount */
    kCommandStart,	/* startCommand: the code length of its command
			 * (OFFSET4) and the number of commands that start
			 * there (UINT4) */
    kImmediates,	/* numbers only (INT1, INT4, IDX4), any value */
    kLocalAndImmediates,	/* one local slot, the others numbers */
    kCountAndLocal,	/* a count (UINT1, UINT4) of at least minCount,
			 * then a local slot */
    kOther
};

/* What the instruction does to a temporary local it names. */
enum class LocalUse : unsigned char {
    kRefused,		/* array forms, links: never on a temporary */
    kRead,
    kSet,
    kUnset,
    kReadUnlessNoComplain,	/* unset: reads unless -nocomplain */
    kOther		/* neither reads nor sets it */
};

struct InstructionRow {
    const InstructionDesc *desc;	/* Tcl's row; nullptr: no opcode */
    const char *name;
    unsigned char numBytes;		/* 0 for a byte that is no opcode */
    unsigned char numOperands;
    unsigned char operandAt[MAX_INSTRUCTION_OPERANDS];	/* from the opcode */
    InstOperandType opTypes[MAX_INSTRUCTION_OPERANDS];
    int stackEffect;
    uint32_t facts;
    signed char fixedReads;		/* for ShapeKind::kFixed */
    ShapeKind shape;
    unsigned char minCount;		/* smallest first (count) operand */
    AuxKind aux;
    LocalUse localUse;
    signed char localOperand;		/* the index of its local slot
					 * operand (no instruction has two),
					 * or -1 */
    OperandPattern operands;
    OperandRange accepts[MAX_INSTRUCTION_OPERANDS];	/* the values of
					 * each operand that the verifier
					 * accepts, as its type reads it
					 * (ReadOperand, unsigned types as
					 * unsigned) */
    unsigned char onList;		/* > 0: the item on top must be the
					 * untouched result of a "list" of at
					 * least this many items */
    EngineBound engineBound;
};

/* Builds the rows (once per process) and returns all 256, one for every
 * byte value; the ones past the last opcode have numBytes 0. */
const InstructionRow *BuildInstructionRows();

/* The rows, built on first use. */
inline const InstructionRow *InstructionRows()
{
    static const InstructionRow *const rows = BuildInstructionRows();
    return rows;
}

inline const InstructionRow &RowOf(unsigned char opcode)
{
    return InstructionRows()[opcode];
}

/* Where the rows disagree with Tcl's own table, or nullptr: a Tcl whose
 * instructions are not the ones this model describes. */
const char *InstructionTableProblem();

/* For a package's initialisation: TCL_OK, or TCL_ERROR with the problem
 * above in the interpreter's result. */
int CheckInstructionTable(Tcl_Interp *interp);

/* The row of one opcode, or nullptr for a byte that is no opcode. */
inline const InstructionDesc *InstructionFor(unsigned char opcode)
{
    return RowOf(opcode).desc;
}

/* Byte width of an operand type (0 for OPERAND_NONE). */
int OperandWidth(InstOperandType type);

/* Reads an operand of the given type at p, signed or unsigned as the type
 * says; four-byte operands are big-endian. */
inline int ReadOperand(const unsigned char *p, InstOperandType type)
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

/* Reads operand `index` (from 0) of the instruction at pc, which must be
 * an opcode with that many operands. */
inline int OperandOf(const unsigned char *pc, int index)
{
    const InstructionRow &row = RowOf(*pc);
    return ReadOperand(pc + row.operandAt[index], row.opTypes[index]);
}

/* Literal indexes from this one on are pushed with push4. */
constexpr int kFirstPush4Literal = 255;

/* The literal index pushed by the instruction at pc, or -1 when it is no
 * push of a literal. */
inline int PushedLiteral(const unsigned char *pc)
{
    return (RowOf(*pc).facts & kPushesLiteral) ? OperandOf(pc, 0) : -1;
}

/* Operand `index` of the instruction at pc as its type reads it: the
 * unsigned types (counts, indexes) as unsigned numbers. */
int64_t OperandValue(const unsigned char *pc, int index);

/* Whether the instruction at pc may end in a break or continue that the
 * engine takes to the innermost loop: an invocation or evaluation, a
 * yield, TclOO's next, a return or syntax error of those codes at level 0,
 * and break and continue themselves. */
bool MayBreakOrContinue(const unsigned char *pc);

/* Writes a four-byte big-endian value at p. */
void WriteInt4(unsigned char *p, int value);

/* Sets operand `index` (from 0) of the instruction at pc to value, in the
 * width and byte order of its operand type. */
void SetOperand(unsigned char *pc, int index, int value);

/* Writes the instruction opcode with the given operands at p, each in the
 * width its row gives it; returns the address behind the instruction. */
unsigned char *WriteInstruction(unsigned char *p, unsigned char opcode,
	std::initializer_list<int> operands = {});

/* Whether the opcode appears as a byte of the code, as an opcode or
 * inside an operand: code without it holds no such instruction. One
 * memchr, faster than a step per instruction. */
inline bool MayHold(const unsigned char *code, const unsigned char *end, unsigned char opcode)
{
    return std::memchr(code, opcode, static_cast<size_t>(end - code)) != nullptr;
}

/* The same for any of several opcodes. */
template <typename Opcodes>
bool MayHoldAnyOf(const unsigned char *code, const unsigned char *end, const Opcodes &opcodes)
{
    for (unsigned char op : opcodes) {
	if (MayHold(code, end, op)) {
	    return true;
	}
    }
    return false;
}

/* Length in bytes of the instruction at pc, operands included, or 0 when
 * the byte at pc is no opcode. */
inline int InstructionLength(const unsigned char *pc)
{
    return RowOf(*pc).numBytes;
}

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
