/*
 * stack_shape.cpp --
 *
 *	Stack shapes of Tcl 8.6's instructions; see stack_shape.h.
 */
#include "common/stack_shape.h"

#include "common/instructions.h"

namespace dremlin {

int FixedReads(int op)
{
    switch (op) {
    case INST_PUSH1: case INST_PUSH4: case INST_LOAD_SCALAR1:
    case INST_LOAD_SCALAR4: case INST_INCR_SCALAR1_IMM: case INST_JUMP1:
    case INST_JUMP4: case INST_BREAK: case INST_CONTINUE:
    case INST_BEGIN_CATCH4: case INST_END_CATCH: case INST_PUSH_RESULT:
    case INST_PUSH_RETURN_CODE: case INST_EXPAND_START: case INST_START_CMD:
    case INST_PUSH_RETURN_OPTIONS: case INST_DICT_NEXT: case INST_DICT_DONE:
    case INST_EXIST_SCALAR: case INST_NOP: case INST_UNSET_SCALAR:
    case INST_COROUTINE_NAME: case INST_NS_CURRENT: case INST_INFO_LEVEL_NUM:
    case INST_TCLOO_SELF: case INST_ARRAY_EXISTS_IMM: case INST_ARRAY_MAKE_IMM:
    case INST_CLOCK_READ:
	return 0;
    case INST_DONE: case INST_POP: case INST_DUP: case INST_EVAL_STK:
    case INST_EXPR_STK: case INST_LOAD_SCALAR_STK: case INST_LOAD_ARRAY1:
    case INST_LOAD_ARRAY4: case INST_LOAD_STK: case INST_STORE_SCALAR1:
    case INST_STORE_SCALAR4: case INST_INCR_SCALAR1:
    case INST_INCR_SCALAR_STK_IMM: case INST_INCR_ARRAY1_IMM:
    case INST_INCR_STK_IMM: case INST_JUMP_TRUE1: case INST_JUMP_TRUE4:
    case INST_JUMP_FALSE1: case INST_JUMP_FALSE4: case INST_UPLUS:
    case INST_UMINUS: case INST_BITNOT: case INST_LNOT:
    case INST_TRY_CVT_TO_NUMERIC: case INST_STR_LEN: case INST_LIST_LENGTH:
    case INST_APPEND_SCALAR1: case INST_APPEND_SCALAR4:
    case INST_LAPPEND_SCALAR1: case INST_LAPPEND_SCALAR4:
    case INST_EXPAND_STKTOP: case INST_LIST_INDEX_IMM:
    case INST_LIST_RANGE_IMM: case INST_DICT_INCR_IMM: case INST_DICT_FIRST:
    case INST_DICT_UPDATE_START: case INST_DICT_UPDATE_END:
    case INST_JUMP_TABLE: case INST_VARIABLE: case INST_EXIST_ARRAY:
    case INST_EXIST_STK: case INST_UNSET_ARRAY: case INST_UNSET_STK:
    case INST_DICT_VERIFY: case INST_STR_RANGE_IMM: case INST_YIELD:
    case INST_INFO_LEVEL_ARGS: case INST_RESOLVE_COMMAND:
    case INST_TCLOO_CLASS: case INST_TCLOO_NS: case INST_TCLOO_IS_OBJECT:
    case INST_ARRAY_EXISTS_STK: case INST_ARRAY_MAKE_STK: case INST_STR_UPPER:
    case INST_STR_LOWER: case INST_STR_TITLE: case INST_ORIGIN_COMMAND:
    case INST_YIELD_TO_INVOKE: case INST_NUM_TYPE:
    case INST_TRY_CVT_TO_BOOLEAN: case INST_STR_CLASS: case INST_LAPPEND_LIST:
    case INST_RETURN_CODE_BRANCH:
	return 1;
    case INST_LOAD_ARRAY_STK: case INST_STORE_SCALAR_STK:
    case INST_STORE_ARRAY1: case INST_STORE_ARRAY4: case INST_STORE_STK:
    case INST_INCR_SCALAR_STK: case INST_INCR_ARRAY1: case INST_INCR_STK:
    case INST_INCR_ARRAY_STK_IMM: case INST_LOR: case INST_LAND:
    case INST_BITOR: case INST_BITXOR: case INST_BITAND: case INST_EQ:
    case INST_NEQ: case INST_LT: case INST_GT: case INST_LE: case INST_GE:
    case INST_LSHIFT: case INST_RSHIFT: case INST_ADD: case INST_SUB:
    case INST_MULT: case INST_DIV: case INST_MOD: case INST_STR_EQ:
    case INST_STR_NEQ: case INST_STR_CMP: case INST_STR_INDEX:
    case INST_STR_MATCH: case INST_LIST_INDEX: case INST_APPEND_ARRAY1:
    case INST_APPEND_ARRAY4: case INST_APPEND_STK: case INST_LAPPEND_ARRAY1:
    case INST_LAPPEND_ARRAY4: case INST_LAPPEND_STK: case INST_EXPON:
    case INST_LIST_IN: case INST_LIST_NOT_IN: case INST_RETURN_STK:
    case INST_DICT_APPEND: case INST_DICT_LAPPEND: case INST_UPVAR:
    case INST_NSUPVAR: case INST_SYNTAX: case INST_RETURN_IMM:
    case INST_REGEXP: case INST_EXIST_ARRAY_STK: case INST_UNSET_ARRAY_STK:
    case INST_DICT_EXPAND: case INST_DICT_RECOMBINE_IMM: case INST_STR_FIND:
    case INST_STR_FIND_LAST: case INST_LIST_CONCAT: case INST_STR_TRIM:
    case INST_STR_TRIM_LEFT: case INST_STR_TRIM_RIGHT:
    case INST_LAPPEND_LIST_ARRAY: case INST_LAPPEND_LIST_STK:
	return 2;
    case INST_STORE_ARRAY_STK: case INST_INCR_ARRAY_STK:
    case INST_APPEND_ARRAY_STK: case INST_LAPPEND_ARRAY_STK:
    case INST_LSET_LIST: case INST_DICT_RECOMBINE_STK: case INST_STR_MAP:
    case INST_STR_RANGE: case INST_LAPPEND_LIST_ARRAY_STK:
	return 3;
    case INST_STR_REPLACE:
	return 4;
    default:
	return -1;
    }
}

bool ShapeOf(const unsigned char *pc, StackShape *shape)
{
    int op = *pc;
    const InstructionDesc *desc = InstructionFor(*pc);
    if (desc == nullptr) {
	return false;
    }
    int fixed = FixedReads(op);
    if (fixed >= 0) {
	shape->reads = shape->pops = fixed;
	shape->pushes = fixed + desc->stackEffect;
	return true;
    }
    int n = desc->numOperands > 0 ? ReadOperand(pc + 1, desc->opTypes[0]) : 0;
    switch (op) {
    case INST_STR_CONCAT1: case INST_INVOKE_STK1: case INST_INVOKE_STK4:
    case INST_LIST: case INST_LIST_INDEX_MULTI: case INST_LSET_FLAT:
    case INST_CONCAT_STK: case INST_DICT_UNSET: case INST_TCLOO_NEXT:
    case INST_TCLOO_NEXT_CLASS: case INST_TAILCALL:
	*shape = {n, n, 1};
	return true;
    case INST_DICT_GET: case INST_DICT_EXISTS: case INST_DICT_SET:
    case INST_INVOKE_REPLACE:
	*shape = {n + 1, n + 1, 1};
	return true;
    case INST_OVER:
	*shape = {n + 1, 0, 1};
	return true;
    case INST_REVERSE:
	*shape = {n, n, n};
	return true;
    default:
	return false;
    }
}

} // namespace dremlin
