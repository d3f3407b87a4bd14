/*
 * instructions.cpp --
 *
 *	The rows of the instruction model (see instructions.h). Each fact is
 *	listed once, as the opcodes it holds for; BuildInstructionRows puts
 *	them into the rows beside Tcl's own row for the opcode.
 */
#include "common/instructions.h"

#include <cstring>
#include <initializer_list>
#include <mutex>

namespace dremlin {
namespace {

using Opcodes = std::initializer_list<int>;

/* Opcodes that the engine panics on or cannot run safely from a file:
 * the obsolete function calls and the deprecated foreach pair (it falls
 * through into the following bytes and trusts local slots to hold its
 * counters). Tcl's compiler emits none of them. */
const Opcodes kRefusedOps = {
    INST_CALL_BUILTIN_FUNC1, INST_CALL_FUNC1, INST_FOREACH_START4,
    INST_FOREACH_STEP4,
};

/*
 * Instructions that never end in an error of their own. The engine may
 * still raise an asynchronous error (an async handler, a cancel) between
 * any two instructions; Tcl's own compiler leaves code between the end of
 * a catch range and its endCatch where such an error would find the
 * enclosing range, so those errors are not followed by the verifier, as
 * they are not by the code Tcl itself compiles.
 */
const Opcodes kCannotFailOps = {
    INST_PUSH1, INST_PUSH4, INST_POP, INST_DUP, INST_OVER, INST_REVERSE,
    INST_JUMP1, INST_JUMP4, INST_BEGIN_CATCH4, INST_END_CATCH,
    INST_PUSH_RESULT, INST_PUSH_RETURN_CODE, INST_PUSH_RETURN_OPTIONS,
    INST_START_CMD, INST_NOP, INST_EXPAND_START, INST_EXPAND_DROP,
    INST_FOREACH_END, INST_LMAP_COLLECT, INST_LIST, INST_STR_CONCAT1,
    INST_CONCAT_STK, INST_STR_LEN, INST_STR_EQ, INST_STR_NEQ, INST_STR_CMP,
    INST_COROUTINE_NAME, INST_NS_CURRENT, INST_INFO_LEVEL_NUM,
    INST_CLOCK_READ, INST_TRY_CVT_TO_BOOLEAN, INST_NUM_TYPE, INST_STR_UPPER,
    INST_STR_LOWER, INST_STR_TITLE, INST_STR_TRIM, INST_STR_TRIM_LEFT,
    INST_STR_TRIM_RIGHT, INST_STR_FIND, INST_STR_FIND_LAST,
    INST_RESOLVE_COMMAND, INST_RETURN_CODE_BRANCH, INST_DICT_NEXT,
};

/* Instructions that leave a boolean or an integer on top of the stack, so
 * that a conditional jump on it cannot fail. */
const Opcodes kPushesTruthOps = {
    INST_EQ, INST_NEQ, INST_LT, INST_GT, INST_LE, INST_GE, INST_LNOT,
    INST_STR_EQ, INST_STR_NEQ, INST_STR_CMP, INST_STR_MATCH, INST_LIST_IN,
    INST_LIST_NOT_IN, INST_DICT_FIRST, INST_DICT_NEXT, INST_EXIST_SCALAR,
    INST_EXIST_ARRAY, INST_EXIST_ARRAY_STK, INST_EXIST_STK, INST_STR_CLASS,
    INST_DICT_EXISTS, INST_TRY_CVT_TO_BOOLEAN, INST_REGEXP,
    INST_ARRAY_EXISTS_STK, INST_ARRAY_EXISTS_IMM, INST_STR_LEN,
    INST_LIST_LENGTH,
};

const Opcodes kReadsVariableOps = {
    INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, INST_LOAD_SCALAR_STK,
    INST_LOAD_ARRAY1, INST_LOAD_ARRAY4, INST_LOAD_ARRAY_STK, INST_LOAD_STK,
};

const Opcodes kUnsetOps = {
    INST_UNSET_SCALAR, INST_UNSET_ARRAY, INST_UNSET_ARRAY_STK, INST_UNSET_STK,
};

const Opcodes kConditionalJumpOps = {
    INST_JUMP_TRUE1, INST_JUMP_TRUE4, INST_JUMP_FALSE1, INST_JUMP_FALSE4,
};

const Opcodes kNeedsExactDepthOps = {
    INST_BEGIN_CATCH4, INST_EXPAND_START, INST_INVOKE_EXPANDED,
    INST_EXPAND_DROP, INST_FOREACH_START, INST_FOREACH_STEP, INST_FOREACH_END,
    INST_LMAP_COLLECT,
};

const Opcodes kMayBreakOps = {
    INST_INVOKE_STK1, INST_INVOKE_STK4, INST_INVOKE_REPLACE,
    INST_INVOKE_EXPANDED, INST_EVAL_STK, INST_RETURN_STK, INST_EXPR_STK,
    INST_YIELD, INST_YIELD_TO_INVOKE, INST_TCLOO_NEXT, INST_TCLOO_NEXT_CLASS,
    INST_BREAK, INST_CONTINUE,
};

const Opcodes kBreakByOperandsOps = { INST_RETURN_IMM, INST_SYNTAX };

/* An invocation fails with its words still on the stack; other
 * instructions may have taken their operands off first. */
const Opcodes kFailsWithWordsOps = {
    INST_INVOKE_STK1, INST_INVOKE_STK4, INST_INVOKE_EXPANDED, INST_EVAL_STK,
    INST_EXPR_STK, INST_TCLOO_NEXT, INST_TCLOO_NEXT_CLASS, INST_YIELD,
    INST_YIELD_TO_INVOKE,
};

/* Calls, and the instructions that keep their own status in the same
 * variable of the engine. */
const Opcodes kResetsCompletionOps = {
    INST_INVOKE_STK1, INST_INVOKE_STK4, INST_INVOKE_REPLACE,
    INST_INVOKE_EXPANDED, INST_EVAL_STK, INST_EXPR_STK, INST_RETURN_STK,
    INST_RETURN_IMM, INST_SYNTAX, INST_TCLOO_NEXT, INST_TCLOO_NEXT_CLASS,
    INST_YIELD, INST_YIELD_TO_INVOKE, INST_ARRAY_EXISTS_STK,
    INST_ARRAY_EXISTS_IMM, INST_ARRAY_MAKE_STK, INST_ARRAY_MAKE_IMM,
    INST_DICT_SET, INST_DICT_UNSET, INST_DICT_INCR_IMM,
    INST_DICT_RECOMBINE_STK, INST_DICT_RECOMBINE_IMM,
};

const Opcodes kMakesLinkOps = { INST_UPVAR, INST_NSUPVAR, INST_VARIABLE };

const Opcodes kStartsChainOps = {
    INST_BEGIN_CATCH4, INST_EXPAND_START, INST_FOREACH_START, INST_DICT_FIRST,
};

/* The instructions whose own rules about the engine's hidden state the
 * verifier checks: the foreach instructions, lset, returnCodeBranch,
 * expansion, catches and dict update. */
const Opcodes kOwnChecksOps = {
    INST_FOREACH_START, INST_FOREACH_STEP, INST_FOREACH_END,
    INST_LMAP_COLLECT, INST_LSET_LIST, INST_LSET_FLAT,
    INST_RETURN_CODE_BRANCH, INST_EXPAND_STKTOP, INST_BEGIN_CATCH4,
    INST_END_CATCH, INST_DICT_UPDATE_START, INST_DICT_UPDATE_END,
};

/* The instructions that steer control or the engine's hidden state
 * beyond what the facts above say: they are never kStackOnly. */
const Opcodes kSteeringOps = {
    INST_JUMP1, INST_JUMP4, INST_JUMP_TABLE, INST_RETURN_CODE_BRANCH,
    INST_DONE, INST_BREAK, INST_CONTINUE, INST_TAILCALL, INST_RETURN_IMM,
    INST_SYNTAX, INST_RETURN_STK, INST_END_CATCH, INST_PUSH_RETURN_OPTIONS,
    INST_PUSH_RETURN_CODE, INST_FOREACH_START, INST_FOREACH_STEP,
    INST_FOREACH_END, INST_LMAP_COLLECT, INST_EXPAND_START,
    INST_EXPAND_STKTOP, INST_EXPAND_DROP, INST_INVOKE_EXPANDED,
    INST_DICT_FIRST, INST_DICT_NEXT, INST_DICT_DONE, INST_REVERSE,
    INST_LIST, INST_DICT_UPDATE_START, INST_DICT_UPDATE_END,
};

/* Operands with rules beyond their types: which words invokeReplace
 * replaces, returnCodeBranch's targets, the level of a return, the clock,
 * the range of a catch. */
const Opcodes kOwnOperandRulesOps = {
    INST_INVOKE_REPLACE, INST_RETURN_CODE_BRANCH, INST_RETURN_IMM,
    INST_SYNTAX, INST_CLOCK_READ, INST_BEGIN_CATCH4,
};

/* The instructions whose break and continue Tcl does not guard, or not
 * reliably, wherever they stand (the loop guards mend them). */
const Opcodes kExitsUnguardedOps = {
    INST_EXPR_STK, INST_YIELD, INST_YIELD_TO_INVOKE, INST_TCLOO_NEXT,
    INST_TCLOO_NEXT_CLASS, INST_INVOKE_REPLACE,
};

/* The instructions that name other code offsets to go on at (the
 * fall-through aside). */
const Opcodes kHasTargetsOps = {
    INST_JUMP1, INST_JUMP4, INST_JUMP_TRUE1, INST_JUMP_TRUE4,
    INST_JUMP_FALSE1, INST_JUMP_FALSE4, INST_JUMP_TABLE,
    INST_RETURN_CODE_BRANCH, INST_FOREACH_START,
};

/* The count operand of these can exceed the stack only in a damaged file;
 * the others' counts are taken from the code before them. */
const Opcodes kDynamicCountOps = {
    INST_INVOKE_EXPANDED, INST_EXPAND_DROP, INST_FOREACH_START,
    INST_FOREACH_STEP, INST_FOREACH_END, INST_LMAP_COLLECT,
};

/* The smallest count operand (first operand) an instruction accepts. */
const Opcodes kMinimumCountOneOps = {
    INST_STR_CONCAT1, INST_INVOKE_STK1, INST_INVOKE_STK4,
    INST_LIST_INDEX_MULTI, INST_DICT_GET, INST_DICT_SET, INST_DICT_UNSET,
    INST_DICT_EXISTS, INST_TAILCALL, INST_TCLOO_NEXT, INST_INVOKE_REPLACE,
};
const Opcodes kMinimumCountTwoOps = { INST_LSET_FLAT, INST_TCLOO_NEXT_CLASS };

/* Stack items read (and removed) by the instructions whose count does not
 * depend on their operands. */
const Opcodes kReadsNoneOps = {
    INST_PUSH1, INST_PUSH4, INST_LOAD_SCALAR1, INST_LOAD_SCALAR4,
    INST_INCR_SCALAR1_IMM, INST_JUMP1, INST_JUMP4, INST_BREAK, INST_CONTINUE,
    INST_BEGIN_CATCH4, INST_END_CATCH, INST_PUSH_RESULT,
    INST_PUSH_RETURN_CODE, INST_EXPAND_START, INST_START_CMD,
    INST_PUSH_RETURN_OPTIONS, INST_DICT_NEXT, INST_DICT_DONE,
    INST_EXIST_SCALAR, INST_NOP, INST_UNSET_SCALAR, INST_COROUTINE_NAME,
    INST_NS_CURRENT, INST_INFO_LEVEL_NUM, INST_TCLOO_SELF,
    INST_ARRAY_EXISTS_IMM, INST_ARRAY_MAKE_IMM, INST_CLOCK_READ,
};
const Opcodes kReadsOneOps = {
    INST_DONE, INST_POP, INST_DUP, INST_EVAL_STK, INST_EXPR_STK,
    INST_LOAD_SCALAR_STK, INST_LOAD_ARRAY1, INST_LOAD_ARRAY4, INST_LOAD_STK,
    INST_STORE_SCALAR1, INST_STORE_SCALAR4, INST_INCR_SCALAR1,
    INST_INCR_SCALAR_STK_IMM, INST_INCR_ARRAY1_IMM, INST_INCR_STK_IMM,
    INST_JUMP_TRUE1, INST_JUMP_TRUE4, INST_JUMP_FALSE1, INST_JUMP_FALSE4,
    INST_UPLUS, INST_UMINUS, INST_BITNOT, INST_LNOT, INST_TRY_CVT_TO_NUMERIC,
    INST_STR_LEN, INST_LIST_LENGTH, INST_APPEND_SCALAR1, INST_APPEND_SCALAR4,
    INST_LAPPEND_SCALAR1, INST_LAPPEND_SCALAR4, INST_EXPAND_STKTOP,
    INST_LIST_INDEX_IMM, INST_LIST_RANGE_IMM, INST_DICT_INCR_IMM,
    INST_DICT_FIRST, INST_DICT_UPDATE_START, INST_DICT_UPDATE_END,
    INST_JUMP_TABLE, INST_VARIABLE, INST_EXIST_ARRAY, INST_EXIST_STK,
    INST_UNSET_ARRAY, INST_UNSET_STK, INST_DICT_VERIFY, INST_STR_RANGE_IMM,
    INST_YIELD, INST_INFO_LEVEL_ARGS, INST_RESOLVE_COMMAND, INST_TCLOO_CLASS,
    INST_TCLOO_NS, INST_TCLOO_IS_OBJECT, INST_ARRAY_EXISTS_STK,
    INST_ARRAY_MAKE_STK, INST_STR_UPPER, INST_STR_LOWER, INST_STR_TITLE,
    INST_ORIGIN_COMMAND, INST_YIELD_TO_INVOKE, INST_NUM_TYPE,
    INST_TRY_CVT_TO_BOOLEAN, INST_STR_CLASS, INST_LAPPEND_LIST,
    INST_RETURN_CODE_BRANCH,
};
const Opcodes kReadsTwoOps = {
    INST_LOAD_ARRAY_STK, INST_STORE_SCALAR_STK, INST_STORE_ARRAY1,
    INST_STORE_ARRAY4, INST_STORE_STK, INST_INCR_SCALAR_STK, INST_INCR_ARRAY1,
    INST_INCR_STK, INST_INCR_ARRAY_STK_IMM, INST_LOR, INST_LAND, INST_BITOR,
    INST_BITXOR, INST_BITAND, INST_EQ, INST_NEQ, INST_LT, INST_GT, INST_LE,
    INST_GE, INST_LSHIFT, INST_RSHIFT, INST_ADD, INST_SUB, INST_MULT,
    INST_DIV, INST_MOD, INST_STR_EQ, INST_STR_NEQ, INST_STR_CMP,
    INST_STR_INDEX, INST_STR_MATCH, INST_LIST_INDEX, INST_APPEND_ARRAY1,
    INST_APPEND_ARRAY4, INST_APPEND_STK, INST_LAPPEND_ARRAY1,
    INST_LAPPEND_ARRAY4, INST_LAPPEND_STK, INST_EXPON, INST_LIST_IN,
    INST_LIST_NOT_IN, INST_RETURN_STK, INST_DICT_APPEND, INST_DICT_LAPPEND,
    INST_UPVAR, INST_NSUPVAR, INST_SYNTAX, INST_RETURN_IMM, INST_REGEXP,
    INST_EXIST_ARRAY_STK, INST_UNSET_ARRAY_STK, INST_DICT_EXPAND,
    INST_DICT_RECOMBINE_IMM, INST_STR_FIND, INST_STR_FIND_LAST,
    INST_LIST_CONCAT, INST_STR_TRIM, INST_STR_TRIM_LEFT, INST_STR_TRIM_RIGHT,
    INST_LAPPEND_LIST_ARRAY, INST_LAPPEND_LIST_STK,
};
const Opcodes kReadsThreeOps = {
    INST_STORE_ARRAY_STK, INST_INCR_ARRAY_STK, INST_APPEND_ARRAY_STK,
    INST_LAPPEND_ARRAY_STK, INST_LSET_LIST, INST_DICT_RECOMBINE_STK,
    INST_STR_MAP, INST_STR_RANGE, INST_LAPPEND_LIST_ARRAY_STK,
};
const Opcodes kReadsFourOps = { INST_STR_REPLACE };

const Opcodes kCountShapeOps = {
    INST_STR_CONCAT1, INST_INVOKE_STK1, INST_INVOKE_STK4, INST_LIST,
    INST_LIST_INDEX_MULTI, INST_LSET_FLAT, INST_CONCAT_STK, INST_DICT_UNSET,
    INST_TCLOO_NEXT, INST_TCLOO_NEXT_CLASS, INST_TAILCALL,
};
const Opcodes kCountPlusOneShapeOps = {
    INST_DICT_GET, INST_DICT_EXISTS, INST_DICT_SET, INST_INVOKE_REPLACE,
};

/* What an instruction does to a temporary local it names; every other
 * instruction with a local operand (the array forms, upvar and the like)
 * is refused on one. */
const Opcodes kLocalReadOps = {
    INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, INST_INCR_SCALAR1,
    INST_INCR_SCALAR1_IMM, INST_DICT_UPDATE_START, INST_DICT_RECOMBINE_IMM,
};
const Opcodes kLocalSetOps = {
    INST_STORE_SCALAR1, INST_STORE_SCALAR4, INST_APPEND_SCALAR1,
    INST_APPEND_SCALAR4, INST_LAPPEND_SCALAR1, INST_LAPPEND_SCALAR4,
    INST_LAPPEND_LIST, INST_DICT_SET, INST_DICT_UNSET, INST_DICT_INCR_IMM,
    INST_DICT_APPEND, INST_DICT_LAPPEND, INST_DICT_FIRST,
};
const Opcodes kLocalOtherOps = {
    INST_EXIST_SCALAR, INST_DICT_NEXT, INST_DICT_UPDATE_END,
};

InstructionRow rows[256];
const char *problem = nullptr;

void Mark(const Opcodes &ops, uint32_t fact)
{
    for (int op : ops) {
	rows[op].facts |= fact;
    }
}

void SetReads(const Opcodes &ops, int reads)
{
    for (int op : ops) {
	rows[op].shape = ShapeKind::kFixed;
	rows[op].fixedReads = static_cast<signed char>(reads);
    }
}

void SetShape(const Opcodes &ops, ShapeKind shape)
{
    for (int op : ops) {
	rows[op].shape = shape;
    }
}

void SetLocalUse(const Opcodes &ops, LocalUse use)
{
    for (int op : ops) {
	rows[op].localUse = use;
    }
}

void SetMinimumCount(const Opcodes &ops, int count)
{
    for (int op : ops) {
	rows[op].minCount = static_cast<unsigned char>(count);
    }
}

OperandPattern PatternOf(const InstructionRow &row)
{
    if (row.numOperands == 0) {
	return OperandPattern::kNone;
    }
    if (row.numOperands == 2 && row.opTypes[0] == OPERAND_OFFSET4
	    && row.opTypes[1] == OPERAND_UINT4) {
	return OperandPattern::kCommandStart;
    }
    int numbers = 0, locals = 0;
    for (int i = 0; i < row.numOperands; i++) {
	InstOperandType type = row.opTypes[i];
	numbers += type == OPERAND_INT1 || type == OPERAND_INT4 || type == OPERAND_IDX4;
	locals += type == OPERAND_LVT1 || type == OPERAND_LVT4;
    }
    if (numbers == row.numOperands) {
	return OperandPattern::kImmediates;
    }
    if (row.numOperands > 1 && locals == 1 && numbers == row.numOperands - 1) {
	return OperandPattern::kLocalAndImmediates;
    }
    if (row.numOperands == 2 && locals == 1
	    && (row.opTypes[0] == OPERAND_UINT1 || row.opTypes[0] == OPERAND_UINT4)) {
	return OperandPattern::kCountAndLocal;
    }
    if (row.numOperands > 1) {
	return OperandPattern::kOther;
    }
    switch (row.opTypes[0]) {
    case OPERAND_LIT1: case OPERAND_LIT4:
	return OperandPattern::kLiteral;
    case OPERAND_LVT1: case OPERAND_LVT4:
	return OperandPattern::kLocal;
    case OPERAND_UINT1: case OPERAND_UINT4:
	return OperandPattern::kCount;
    default:
	return OperandPattern::kOther;
    }
}

/* Tcl's part of a row; notes a row whose length is not its operands'. */
void CopyTclRow(int op, const InstructionDesc *desc)
{
    InstructionRow &row = rows[op];
    row.desc = desc;
    row.name = desc->name;
    row.numBytes = static_cast<unsigned char>(desc->numBytes);
    row.numOperands = static_cast<unsigned char>(desc->numOperands);
    row.stackEffect = desc->stackEffect;
    row.localOperand = -1;
    int at = 1;
    for (int i = 0; i < desc->numOperands && i < MAX_INSTRUCTION_OPERANDS; i++) {
	row.opTypes[i] = desc->opTypes[i];
	row.operandAt[i] = static_cast<unsigned char>(at);
	at += OperandWidth(desc->opTypes[i]);
	if (desc->opTypes[i] == OPERAND_LVT1 || desc->opTypes[i] == OPERAND_LVT4) {
	    if (row.facts & kNamesLocal) {
		problem = "Tcl's instruction table has an instruction of two"
			" local operands";
	    }
	    row.facts |= kNamesLocal;
	    row.localOperand = static_cast<signed char>(i);
	}
    }
    row.operands = PatternOf(row);
    if (desc->name == nullptr || desc->numOperands > MAX_INSTRUCTION_OPERANDS
	    || at != desc->numBytes) {
	problem = "Tcl's instruction table does not match the instructions"
		" of Tcl 8.6";
    }
}

/* kStackOnly: the shapes by a fixed number or a count without any of the
 * other facts that make an instruction more than stack work. */
void MarkStackOnly()
{
    constexpr uint32_t kMore = kRefused | kConditionalJump | kNeedsExactDepth
	    | kBreakByOperands | kUnsets | kMakesLink | kStartsChain | kOwnChecks;
    for (int op = 0; op < kNumOpcodes; op++) {
	ShapeKind shape = rows[op].shape;
	bool stackShape = shape == ShapeKind::kFixed || shape == ShapeKind::kCount
		|| shape == ShapeKind::kCountPlusOne;
	if (stackShape && !(rows[op].facts & kMore)) {
	    rows[op].facts |= kStackOnly;
	}
    }
    for (int op : kSteeringOps) {
	rows[op].facts &= ~kStackOnly;
    }
}

void FillRows()
{
    auto table = static_cast<const InstructionDesc *>(TclGetInstructionTable());
    for (InstructionRow &row : rows) {
	row = InstructionRow{};
	row.shape = ShapeKind::kDynamic;
	row.localUse = LocalUse::kRefused;
    }
    for (int op = 0; op < kNumOpcodes; op++) {
	CopyTclRow(op, &table[op]);
    }
    /* The one check of the opcode numbers: the last one is Tcl 8.6's. */
    if (table[LAST_INST_OPCODE].name == nullptr
	    || std::strcmp(table[LAST_INST_OPCODE].name, "clockRead") != 0) {
	problem = "Tcl's instruction table is not Tcl 8.6's";
    }
    Mark(kRefusedOps, kRefused);
    Mark(kCannotFailOps, kCannotFail);
    Mark(kPushesTruthOps, kPushesTruth);
    Mark(kReadsVariableOps, kReadsVariable);
    Mark(kUnsetOps, kUnsets);
    Mark(kConditionalJumpOps, kConditionalJump);
    Mark(kNeedsExactDepthOps, kNeedsExactDepth);
    Mark(kMayBreakOps, kMayBreak);
    Mark(kBreakByOperandsOps, kBreakByOperands);
    Mark(kFailsWithWordsOps, kFailsWithWords);
    Mark(kResetsCompletionOps, kResetsCompletion);
    Mark(kMakesLinkOps, kMakesLink);
    Mark(kStartsChainOps, kStartsChain);
    Mark(kOwnChecksOps, kOwnChecks);
    Mark(kOwnOperandRulesOps, kOwnOperandRules);
    Mark(kExitsUnguardedOps, kExitsUnguarded);
    Mark(kHasTargetsOps, kHasTargets);
    Mark(kConditionalJumpOps, kPlainJump);
    Mark({INST_JUMP1, INST_JUMP4}, kPlainJump);
    Mark({INST_DONE}, kEndsCode);
    for (int op = 0; op < kNumOpcodes; op++) {
	rows[op].facts |= kCountBoundedByStack;
    }
    for (int op : kDynamicCountOps) {
	rows[op].facts &= ~kCountBoundedByStack;
    }
    SetReads(kReadsNoneOps, 0);
    SetReads(kReadsOneOps, 1);
    SetReads(kReadsTwoOps, 2);
    SetReads(kReadsThreeOps, 3);
    SetReads(kReadsFourOps, 4);
    SetShape(kCountShapeOps, ShapeKind::kCount);
    SetShape(kCountPlusOneShapeOps, ShapeKind::kCountPlusOne);
    SetShape({INST_OVER}, ShapeKind::kOver);
    SetShape({INST_REVERSE}, ShapeKind::kReverse);
    SetMinimumCount(kMinimumCountOneOps, 1);
    SetMinimumCount(kMinimumCountTwoOps, 2);
    SetLocalUse(kLocalReadOps, LocalUse::kRead);
    SetLocalUse(kLocalSetOps, LocalUse::kSet);
    SetLocalUse(kLocalOtherOps, LocalUse::kOther);
    SetLocalUse({INST_DICT_DONE}, LocalUse::kUnset);
    SetLocalUse({INST_UNSET_SCALAR}, LocalUse::kReadUnlessNoComplain);
    MarkStackOnly();
    for (int op = 0; op < kNumOpcodes; op++) {
	/* operands of rules of their own are never of the brief kinds */
	if (rows[op].facts & kOwnOperandRules) {
	    rows[op].operands = OperandPattern::kOther;
	}
    }
    if (rows[INST_START_CMD].operands != OperandPattern::kCommandStart) {
	problem = "Tcl's startCommand does not have the operands of Tcl 8.6's";
    }
    rows[INST_FOREACH_START].aux = AuxKind::kForeach;
    rows[INST_JUMP_TABLE].aux = AuxKind::kJumptable;
    rows[INST_DICT_UPDATE_START].aux = AuxKind::kDictUpdate;
    rows[INST_DICT_UPDATE_END].aux = AuxKind::kDictUpdate;
}

} // namespace

const InstructionRow *BuildInstructionRows()
{
    static std::once_flag once;
    std::call_once(once, FillRows);
    return rows;
}

const char *InstructionTableProblem()
{
    InstructionRows();
    return problem;
}

int CheckInstructionTable(Tcl_Interp *interp)
{
    const char *problem = InstructionTableProblem();
    if (problem == nullptr) {
	return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(problem, -1));
    return TCL_ERROR;
}

bool MayBreakOrContinue(const unsigned char *pc)
{
    const InstructionRow &row = RowOf(*pc);
    if (row.facts & kMayBreak) {
	return true;
    }
    if (row.facts & kBreakByOperands) {
	int code = OperandOf(pc, 0);
	int level = OperandOf(pc, 1);
	return level == 0 && (code == TCL_BREAK || code == TCL_CONTINUE);
    }
    return false;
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

void WriteInt4(unsigned char *p, int value)
{
    unsigned int v = static_cast<unsigned int>(value);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void SetOperand(unsigned char *pc, int index, int value)
{
    const InstructionRow &row = RowOf(*pc);
    unsigned char *p = pc + row.operandAt[index];
    if (OperandWidth(row.opTypes[index]) == 4) {
	WriteInt4(p, value);
    } else {
	p[0] = static_cast<unsigned char>(value);
    }
}

unsigned char *WriteInstruction(unsigned char *p, unsigned char opcode,
	std::initializer_list<int> operands)
{
    p[0] = opcode;
    int index = 0;
    for (int value : operands) {
	SetOperand(p, index++, value);
    }
    return p + InstructionLength(p);
}

} // namespace dremlin
