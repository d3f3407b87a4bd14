/*
 * verify.cpp --
 *
 *	The instruction verifier. Loaded code is never recompiled, so Tcl's
 *	engine runs whatever the file holds; this is the only thing between a
 *	damaged or hostile file and the engine. It proves, before the ByteCode
 *	can run:
 *
 *	- the layout: opcodes exist and are not ones the engine panics on,
 *	  instructions tile the code, operands index existing literals, local
 *	  slots, aux items of the right type and exception ranges, every jump
 *	  lands on an instruction start, exception ranges lie inside the code
 *	  and nest within maxExceptDepth, the command-location arrays decode
 *	  inside the code;
 *	- the dynamics, by an abstract interpretation over the control flow
 *	  (normal edges and the engine's exception edges): the stack never
 *	  underflows nor exceeds maxStackDepth, catches never nest deeper than
 *	  the catch stack, and the engine's hidden state (catch depths,
 *	  expansion marks, foreach iterators on the stack, dict iterators in
 *	  local slots, the lists that lmap and dict update keep on the stack)
 *	  is where the instructions that read it expect it.
 *
 *	The hidden state is kept as chains: a state names the instruction that
 *	made the newest entry (a beginCatch, an expandStart, ...); the state
 *	recorded at that instruction names the entry before it. Since each
 *	instruction has one incoming state, the chains need no storage beyond
 *	the per-instruction state array.
 */
#include "loader/verify.h"

#include "loader/bit_sets.h"

#include "common/instructions.h"
#include "common/stack_shape.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <numeric>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace mervane {
namespace {

using dremlin::FixedReads;
using dremlin::InstructionFor;
using dremlin::OperandWidth;
using dremlin::ReadOperand;
using dremlin::ShapeOf;

constexpr int kNone = -1;	/* an empty chain */
constexpr int kUnreached = -1;	/* depth of an instruction not reached yet */
constexpr int kNumStringClasses = STR_CLASS_XDIGIT + 1;
constexpr int kMaxChanges = 16;	/* state changes allowed per instruction */
constexpr int kNamed = -1;	/* a local with a name */
constexpr int kDroppedExceptDepth = 1 << 16;	/* see CheckHeader */
constexpr int kDroppedStackDepth = 1 << 16;	/* see CheckHeader */

/* Opcodes that the engine panics on or cannot run safely from a file:
 * the obsolete function calls and the deprecated foreach pair (it falls
 * through into the following bytes and trusts local slots to hold its
 * counters). Tcl's compiler emits none of them. */
bool IsRefused(int op)
{
    switch (op) {
    case INST_CALL_BUILTIN_FUNC1: case INST_CALL_FUNC1:
    case INST_FOREACH_START4: case INST_FOREACH_STEP4:
	return true;
    default:
	return false;
    }
}

/*
 * Instructions that never end in an error of their own. The engine may
 * still raise an asynchronous error (an async handler, a cancel) between
 * any two instructions; Tcl's own compiler leaves code between the end of
 * a catch range and its endCatch where such an error would find the
 * enclosing range, so those errors are not followed here, as they are not
 * by the code Tcl itself compiles.
 */
bool CannotFail(int op)
{
    switch (op) {
    case INST_PUSH1: case INST_PUSH4: case INST_POP: case INST_DUP:
    case INST_OVER: case INST_REVERSE: case INST_JUMP1: case INST_JUMP4:
    case INST_BEGIN_CATCH4: case INST_END_CATCH: case INST_PUSH_RESULT:
    case INST_PUSH_RETURN_CODE: case INST_PUSH_RETURN_OPTIONS:
    case INST_START_CMD: case INST_NOP: case INST_EXPAND_START:
    case INST_EXPAND_DROP: case INST_FOREACH_END: case INST_LMAP_COLLECT:
    case INST_LIST: case INST_STR_CONCAT1: case INST_CONCAT_STK:
    case INST_STR_LEN: case INST_STR_EQ: case INST_STR_NEQ: case INST_STR_CMP:
    case INST_COROUTINE_NAME: case INST_NS_CURRENT: case INST_INFO_LEVEL_NUM:
    case INST_CLOCK_READ: case INST_TRY_CVT_TO_BOOLEAN: case INST_NUM_TYPE:
    case INST_STR_UPPER: case INST_STR_LOWER: case INST_STR_TITLE:
    case INST_STR_TRIM: case INST_STR_TRIM_LEFT: case INST_STR_TRIM_RIGHT:
    case INST_STR_FIND: case INST_STR_FIND_LAST: case INST_RESOLVE_COMMAND:
    case INST_RETURN_CODE_BRANCH: case INST_DICT_NEXT:
	return true;
    default:
	return false;
    }
}

/* Instructions that leave a boolean or an integer on top of the stack, so
 * that a conditional jump on it cannot fail. */
bool PushesTruthValue(int op)
{
    switch (op) {
    case INST_EQ: case INST_NEQ: case INST_LT: case INST_GT: case INST_LE:
    case INST_GE: case INST_LNOT: case INST_STR_EQ: case INST_STR_NEQ:
    case INST_STR_CMP: case INST_STR_MATCH: case INST_LIST_IN:
    case INST_LIST_NOT_IN: case INST_DICT_FIRST: case INST_DICT_NEXT:
    case INST_EXIST_SCALAR: case INST_EXIST_ARRAY: case INST_EXIST_ARRAY_STK:
    case INST_EXIST_STK: case INST_STR_CLASS: case INST_DICT_EXISTS:
    case INST_TRY_CVT_TO_BOOLEAN: case INST_REGEXP: case INST_ARRAY_EXISTS_STK:
    case INST_ARRAY_EXISTS_IMM: case INST_STR_LEN: case INST_LIST_LENGTH:
	return true;
    default:
	return false;
    }
}

/* Instructions that push the value of a variable. */
bool IsVariableRead(int op)
{
    switch (op) {
    case INST_LOAD_SCALAR1: case INST_LOAD_SCALAR4: case INST_LOAD_SCALAR_STK:
    case INST_LOAD_ARRAY1: case INST_LOAD_ARRAY4: case INST_LOAD_ARRAY_STK:
    case INST_LOAD_STK:
	return true;
    default:
	return false;
    }
}

bool IsUnset(int op)
{
    return op == INST_UNSET_SCALAR || op == INST_UNSET_ARRAY
	    || op == INST_UNSET_ARRAY_STK || op == INST_UNSET_STK;
}

bool IsConditionalJump(int op)
{
    return op == INST_JUMP_TRUE1 || op == INST_JUMP_TRUE4
	    || op == INST_JUMP_FALSE1 || op == INST_JUMP_FALSE4;
}

/* Instructions that make or use hidden state at a fixed stack position:
 * they need the depth exactly. */
bool NeedsExactDepth(int op)
{
    switch (op) {
    case INST_BEGIN_CATCH4: case INST_EXPAND_START: case INST_INVOKE_EXPANDED:
    case INST_EXPAND_DROP: case INST_FOREACH_START: case INST_FOREACH_STEP:
    case INST_FOREACH_END: case INST_LMAP_COLLECT:
	return true;
    default:
	return false;
    }
}

/* The smallest count operand (first operand) an instruction accepts. */
int MinimumCount(int op)
{
    switch (op) {
    case INST_STR_CONCAT1: case INST_INVOKE_STK1: case INST_INVOKE_STK4:
    case INST_LIST_INDEX_MULTI: case INST_DICT_GET: case INST_DICT_SET:
    case INST_DICT_UNSET: case INST_DICT_EXISTS: case INST_TAILCALL:
    case INST_TCLOO_NEXT: case INST_INVOKE_REPLACE:
	return 1;
    case INST_LSET_FLAT: case INST_TCLOO_NEXT_CLASS:
	return 2;
    default:
	return 0;
    }
}

/*
 * The abstract state on entry to an instruction: the stack depth (a range
 * after some catches), the heads of the chains of hidden state (each names
 * the instruction that made the newest entry, or kNone), and a few facts
 * about particular stack items, kept as their slot (-1 for none).
 */
struct State {
    int depth = kUnreached;	/* most stack items, as the compiler counts */
    int low = 0;		/* fewest stack items: after a catch the engine
				 * may stand lower than the catch began */
    int catchLevel = 0;		/* entries on the catch stack */
    int catchTop = kNone;	/* beginCatch4 of the newest catch entry */
    int expandTop = kNone;	/* expandStart of the newest expansion mark
				 * known to be there */
    int maybeMarksFrom = INT_MAX;	/* marks that may stand above it, on
				 * some paths only, all at this depth or
				 * above (INT_MAX: none); none of them may
				 * be used */
    int expandedAbove = 0;	/* depth just above the newest expanded word:
				 * the engine's stack holds a list's elements
				 * there, which only invokeExpanded and
				 * expandDrop may take off */
    int expandedFrom = INT_MAX;	/* the lowest expanded word of the newest
				 * mark (INT_MAX: none yet) */
    int expandedWords = 0;	/* expanded words of the newest mark: each
				 * may stand for no item at all */
    int foreachTop = kNone;	/* foreach_start of the innermost live loop */
    int listTop = kNone;	/* "list" whose result is still untouched */
    int listSlot = -1;		/* where that result stands now */
    int iterTop = kNone;	/* dictFirst of the newest live dict iterator */
    bool exceptional = false;	/* the engine's completion code is not TCL_OK
				 * (code reached through a catch) */
    bool mayLoop = false;	/* that code may be break or continue */
    int optionsSlot = -1;	/* where options of that exception stand */
    bool optionsMayLoop = false;	/* they may say break or continue */
    int codeSlot = -1;		/* where that code (pushReturnCode) stands */
    bool truthOnTop = false;	/* the top item is a boolean or integer */
    bool topInVariable = false;	/* the top item was just read from a
				 * variable, which still holds it */
    bool iterMaybe = false;	/* that iterator may not have begun: its
				 * dictFirst failed on one path */
    BitSets::Handle assigned = BitSets::kEmpty;	/* temporaries set on
					 * every path, by number */

    bool Exact() const { return low == depth; }

    bool SameExceptLists(const State &o) const
    {
	return catchLevel == o.catchLevel
		&& catchTop == o.catchTop
		&& foreachTop == o.foreachTop;
    }
};

using Shape = dremlin::StackShape;

class Verifier {
public:
    Verifier(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	    const char *where)
	: interp_(interp), code_(codePtr), numLocals_(numLocals),
	  where_(where ? where : "bytecode"),
	  bytes_(codePtr->codeStart), size_(codePtr->numCodeBytes)
    {
	foreachType_ = TclGetAuxDataType("NewForeachInfo");
	jumptableType_ = TclGetAuxDataType("JumptableInfo");
	dictUpdateType_ = TclGetAuxDataType("DictUpdateInfo");
    }

    bool Run()
    {
	return CheckHeader() && MarkInstructions() && CheckExceptionRanges()
		&& CheckOperands() && CheckCommandLocations() && WalkStack();
    }

private:
    /* ------------------------------------------------------------------
     * Errors: "<where>: <what> at offset N (<name>)", -errorcode
     * {MERVANE VERIFY <kind>}.
     */
    bool Fail(const char *kind, int pc, const char *format, ...)
	    __attribute__((format(printf, 4, 5)))
    {
	char what[256];
	va_list args;
	va_start(args, format);
	vsnprintf(what, sizeof(what), format, args);
	va_end(args);

	Tcl_Obj *msg = Tcl_ObjPrintf("%s: %s", where_, what);
	if (pc >= 0) {
	    const InstructionDesc *desc =
		    pc < size_ ? InstructionFor(bytes_[pc]) : nullptr;
	    Tcl_AppendPrintfToObj(msg, " at offset %d", pc);
	    if (desc != nullptr) {
		Tcl_AppendPrintfToObj(msg, " (%s)", desc->name);
	    }
	}
	Tcl_SetObjResult(interp_, msg);
	Tcl_SetErrorCode(interp_, "MERVANE", "VERIFY", kind, nullptr);
	return false;
    }

    /* ------------------------------------------------------------------
     * Header: counts that size the engine's own allocations.
     */
    bool CheckHeader()
    {
	const ByteCode *c = code_;
	if (size_ <= 0 || bytes_ == nullptr) {
	    return Fail("CODE", -1, "no instructions");
	}
	if (c->numLitObjects < 0 || c->numExceptRanges < 0
		|| c->numAuxDataItems < 0 || c->numCommands < 0
		|| c->numCmdLocBytes < 0 || numLocals_ < 0) {
	    return Fail("HEADER", -1, "negative count in the header");
	}
	if (c->numLitObjects > 0 && c->objArrayPtr == nullptr) {
	    return Fail("HEADER", -1, "literal array missing");
	}
	for (int i = 0; i < c->numLitObjects; i++) {
	    if (c->objArrayPtr[i] == nullptr) {
		return Fail("HEADER", -1, "literal %d missing", i);
	    }
	}
	/* Every push takes at least one byte of code and every catch one
	 * exception range, so larger values are needed only for code that
	 * Tcl compiled and then dropped (a command whose compilation failed
	 * after its words were pushed), which Tcl still counts; bounding them
	 * keeps the engine's frame size computation from overflowing. */
	if (c->maxStackDepth < 0 || c->maxStackDepth > size_ + 1 + kDroppedStackDepth) {
	    return Fail("HEADER", -1, "maxStackDepth %d out of range",
		    c->maxStackDepth);
	}
	/* Tcl also counts the catches of code that it compiled and then
	 * dropped (a command whose compilation failed after a nested catch
	 * had compiled), so the depth may exceed the ranges present; a fixed
	 * allowance above them still bounds the frame size. */
	if (c->maxExceptDepth < 0
		|| c->maxExceptDepth > c->numExceptRanges + kDroppedExceptDepth) {
	    return Fail("HEADER", -1, "maxExceptDepth %d out of range",
		    c->maxExceptDepth);
	}
	return true;
    }

    /* ------------------------------------------------------------------
     * First pass: the opcodes and where each instruction starts.
     */
    bool MarkInstructions()
    {
	isStart_.assign(size_ + 1, 0);
	int pc = 0;
	while (pc < size_) {
	    int op = bytes_[pc];
	    const InstructionDesc *desc = InstructionFor(op);
	    if (desc == nullptr || desc->name == nullptr) {
		return Fail("OPCODE", pc, "unknown opcode %d", op);
	    }
	    if (IsRefused(op)) {
		return Fail("OPCODE", pc, "instruction not allowed");
	    }
	    if (desc->numBytes > size_ - pc) {
		return Fail("CODE", pc, "instruction runs past the end of the code");
	    }
	    isStart_[pc] = 1;
	    pc += desc->numBytes;
	}
	isStart_[size_] = 0;
	return true;
    }

    bool IsInstruction(long target) const
    {
	return target >= 0 && target < size_ && isStart_[target];
    }

    int Operand(int pc, int index) const { return dremlin::OperandOf(bytes_ + pc, index); }

    /* ------------------------------------------------------------------
     * Second pass: every operand of every instruction.
     */
    bool CheckOperands()
    {
	linkSlots_.assign(numLocals_, 0);
	NumberTemporaries();
	for (int pc = 0; pc < size_; pc += InstructionFor(bytes_[pc])->numBytes) {
	    if (!CheckInstructionOperands(pc)) {
		return false;
	    }
	}
	return true;
    }

    bool CheckInstructionOperands(int pc)
    {
	int op = bytes_[pc];
	const InstructionDesc *desc = InstructionFor(op);
	for (int i = 0; i < desc->numOperands; i++) {
	    int value = Operand(pc, i);
	    unsigned uvalue = static_cast<unsigned>(value);
	    switch (desc->opTypes[i]) {
	    case OPERAND_LIT1: case OPERAND_LIT4:
		if (uvalue >= unsigned(code_->numLitObjects)) {
		    return Fail("OPERAND", pc, "literal index %u out of range"
			    " (%d literals)", uvalue, code_->numLitObjects);
		}
		break;
	    case OPERAND_LVT1: case OPERAND_LVT4:
		if (uvalue >= unsigned(numLocals_)) {
		    return Fail("OPERAND", pc, "local slot %u out of range"
			    " (%d locals)", uvalue, numLocals_);
		}
		if (op == INST_UPVAR || op == INST_NSUPVAR || op == INST_VARIABLE) {
		    linkSlots_[uvalue] = 1;
		}
		break;
	    case OPERAND_AUX4:
		if (!CheckAuxOperand(pc, uvalue)) {
		    return false;
		}
		break;
	    case OPERAND_OFFSET1: case OPERAND_OFFSET4:
		if (op == INST_START_CMD) {
		    if (value < 1 || long(pc) + value > size_) {
			return Fail("JUMP", pc, "command length %d out of range",
				value);
		    }
		} else if (!IsInstruction(long(pc) + value)) {
		    return Fail("JUMP", pc, "jump target %ld is no instruction",
			    long(pc) + value);
		}
		break;
	    case OPERAND_SCLS1:
		if (uvalue >= unsigned(kNumStringClasses)) {
		    return Fail("OPERAND", pc, "string class %u out of range",
			    uvalue);
		}
		break;
	    default:
		break;
	    }
	}
	return CheckCounts(pc, op);
    }

    bool CheckCounts(int pc, int op)
    {
	const InstructionDesc *desc = InstructionFor(op);
	if (desc->numOperands > 0) {
	    unsigned count = static_cast<unsigned>(Operand(pc, 0));
	    if (MinimumCount(op) > 0 && count < unsigned(MinimumCount(op))) {
		return Fail("OPERAND", pc, "word count %u below %d", count,
			MinimumCount(op));
	    }
	}
	switch (op) {
	case INST_INVOKE_REPLACE:
	    if (unsigned(Operand(pc, 1)) > unsigned(Operand(pc, 0))) {
		return Fail("OPERAND", pc, "replaces more words than it has");
	    }
	    break;
	case INST_RETURN_CODE_BRANCH:
	    for (int code = TCL_ERROR; code <= TCL_CONTINUE + 1; code++) {
		if (!IsInstruction(long(pc) + 2 * code - 1)) {
		    return Fail("JUMP", pc, "branch for code %d is no instruction",
			    code);
		}
	    }
	    break;
	case INST_RETURN_IMM: case INST_SYNTAX:
	    /* the engine takes the unsigned level as an int; a negative one
	     * makes Tcl panic when the return unwinds */
	    if (Operand(pc, 1) < 0) {
		return Fail("OPERAND", pc, "return level %u out of range",
			static_cast<unsigned>(Operand(pc, 1)));
	    }
	    break;
	case INST_CLOCK_READ:
	    if (Operand(pc, 0) > 3) {
		return Fail("OPERAND", pc, "unknown clock %d", Operand(pc, 0));
	    }
	    break;
	case INST_BEGIN_CATCH4: {
	    unsigned range = static_cast<unsigned>(Operand(pc, 0));
	    if (range >= unsigned(code_->numExceptRanges)
		    || RangeType(code_->exceptArrayPtr[range]) != CATCH_EXCEPTION_RANGE) {
		return Fail("OPERAND", pc, "exception range %u is no catch range",
			range);
	    }
	    break;
	}
	default:
	    break;
	}
	return true;
    }

    const AuxDataType *AuxTypeFor(int op) const
    {
	switch (op) {
	case INST_FOREACH_START:
	    return foreachType_;
	case INST_JUMP_TABLE:
	    return jumptableType_;
	case INST_DICT_UPDATE_START: case INST_DICT_UPDATE_END:
	    return dictUpdateType_;
	default:
	    return nullptr;
	}
    }

    bool CheckAuxOperand(int pc, unsigned index)
    {
	int op = bytes_[pc];
	if (index >= unsigned(code_->numAuxDataItems)) {
	    return Fail("OPERAND", pc, "aux index %u out of range (%d items)",
		    index, code_->numAuxDataItems);
	}
	const AuxData &aux = code_->auxDataArrayPtr[index];
	const AuxDataType *want = AuxTypeFor(op);
	if (want == nullptr || aux.type != want || aux.clientData == nullptr) {
	    return Fail("AUX", pc, "aux item %u is not of type %s", index,
		    want ? want->name : "?");
	}
	switch (op) {
	case INST_FOREACH_START:
	    return CheckForeachInfo(pc, static_cast<ForeachInfo *>(aux.clientData));
	case INST_JUMP_TABLE:
	    return CheckJumptable(pc, static_cast<JumptableInfo *>(aux.clientData));
	default:
	    return CheckDictUpdateInfo(pc,
		    static_cast<DictUpdateInfo *>(aux.clientData));
	}
    }

    /* foreach_start pushes two items and jumps to its foreach_step at
     * 5 - loopCtTemp bytes ahead; the step jumps back by loopCtTemp to the
     * body, straight after foreach_start, and falls through into the
     * foreach_end that must follow it. */
    bool CheckForeachInfo(int pc, const ForeachInfo *info)
    {
	if (info->numLists < 1 || info->numLists > code_->maxStackDepth) {
	    return Fail("AUX", pc, "foreach with %d value lists", info->numLists);
	}
	for (int i = 0; i < info->numLists; i++) {
	    const ForeachVarList *list = info->varLists[i];
	    if (list == nullptr || list->numVars < 1) {
		return Fail("AUX", pc, "foreach list %d has no variables", i);
	    }
	    for (int j = 0; j < list->numVars; j++) {
		if (unsigned(list->varIndexes[j]) >= unsigned(numLocals_)) {
		    return Fail("AUX", pc, "foreach variable slot %d out of range",
			    list->varIndexes[j]);
		}
	    }
	}
	long step = StepOffset(pc, info);
	if (info->loopCtTemp >= 0 || !IsInstruction(step)
		|| bytes_[step] != INST_FOREACH_STEP
		|| !IsInstruction(step + 1) || bytes_[step + 1] != INST_FOREACH_END) {
	    return Fail("JUMP", pc, "foreach jump %d does not reach a"
		    " foreach_step followed by foreach_end", info->loopCtTemp);
	}
	return true;
    }

    static long StepOffset(int pc, const ForeachInfo *info)
    {
	return long(pc) + 5 - long(info->loopCtTemp);
    }

    bool CheckJumptable(int pc, JumptableInfo *info)
    {
	Tcl_HashSearch search;
	for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&info->hashTable, &search);
		h != nullptr; h = Tcl_NextHashEntry(&search)) {
	    long target = long(pc) + static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(h)));
	    if (!IsInstruction(target)) {
		return Fail("JUMP", pc, "jump table target %ld is no instruction",
			target);
	    }
	}
	return true;
    }

    bool CheckDictUpdateInfo(int pc, const DictUpdateInfo *info)
    {
	if (info->length < 0) {
	    return Fail("AUX", pc, "negative dict update length");
	}
	for (int i = 0; i < info->length; i++) {
	    if (unsigned(info->varIndices[i]) >= unsigned(numLocals_)) {
		return Fail("AUX", pc, "dict update variable slot %d out of range",
			info->varIndices[i]);
	    }
	}
	return true;
    }

    /* ------------------------------------------------------------------
     * Exception ranges: inside the code, on instruction starts, properly
     * nested and no deeper than maxExceptDepth.
     */
    bool CheckExceptionRanges()
    {
	int n = code_->numExceptRanges;
	if (n > 0 && code_->exceptArrayPtr == nullptr) {
	    return Fail("RANGE", -1, "exception range array missing");
	}
	for (int i = 0; i < n; i++) {
	    if (!CheckRange(i)) {
		return false;
	    }
	}
	return CheckRangeNesting();
    }

    /* The type as a plain number: a damaged range may hold a value that
     * is none of the enumeration's. */
    static int RangeType(const ExceptionRange &r)
    {
	std::underlying_type_t<ExceptionRangeType> value;
	static_assert(sizeof(value) == sizeof(r.type), "enumeration size");
	std::memcpy(&value, &r.type, sizeof(value));
	return static_cast<int>(value);
    }

    bool CheckRange(int i)
    {
	const ExceptionRange &r = code_->exceptArrayPtr[i];
	long end = long(r.codeOffset) + r.numCodeBytes;
	int type = RangeType(r);
	if (type != LOOP_EXCEPTION_RANGE && type != CATCH_EXCEPTION_RANGE) {
	    return Fail("RANGE", -1, "exception range %d has unknown type %d",
		    i, type);
	}
	if (!IsInstruction(r.codeOffset) || r.numCodeBytes < 1 || end > size_
		|| (end < size_ && !isStart_[end])) {
	    return Fail("RANGE", -1, "exception range %d (%d+%d) does not cover"
		    " whole instructions inside the code", i, r.codeOffset,
		    r.numCodeBytes);
	}
	if (type == CATCH_EXCEPTION_RANGE) {
	    if (!IsInstruction(r.catchOffset)) {
		return Fail("RANGE", -1, "catch target %d of range %d is no"
			" instruction", r.catchOffset, i);
	    }
	} else {
	    if (!IsInstruction(r.breakOffset)) {
		return Fail("RANGE", -1, "break target %d of range %d is no"
			" instruction", r.breakOffset, i);
	    }
	    if (r.continueOffset != -1 && !IsInstruction(r.continueOffset)) {
		return Fail("RANGE", -1, "continue target %d of range %d is no"
			" instruction", r.continueOffset, i);
	    }
	}
	return true;
    }

    /* The engine finds the innermost range by scanning from the last, so
     * a range must come after every range that contains it; ranges either
     * nest or are disjoint, in any order (Tcl makes the range of a catch
     * before it compiles the catch's substituted body word, whose own
     * ranges then come later but lie in front of it). The ranges are
     * swept in code order, outer ones first, each checked against the
     * chain of ranges that enclose its predecessor. */
    bool CheckRangeNesting()
    {
	std::vector<int> order(static_cast<size_t>(code_->numExceptRanges));
	std::iota(order.begin(), order.end(), 0);
	std::sort(order.begin(), order.end(), [this](int a, int b) {
	    int startA = code_->exceptArrayPtr[a].codeOffset;
	    int startB = code_->exceptArrayPtr[b].codeOffset;
	    if (startA != startB) {
		return startA < startB;
	    }
	    return End(a) != End(b) ? End(a) > End(b) : a < b;
	});
	std::vector<int> open;
	for (int i : order) {
	    const ExceptionRange &r = code_->exceptArrayPtr[i];
	    while (!open.empty() && End(open.back()) <= r.codeOffset) {
		open.pop_back();
	    }
	    if (!open.empty() && End(i) > End(open.back())) {
		return Fail("RANGE", -1, "exception range %d overlaps range"
			" %d without nesting in it", i, open.back());
	    }
	    if (!open.empty() && i < open.back()) {
		return Fail("RANGE", -1, "exception range %d lies inside range"
			" %d, which comes after it", i, open.back());
	    }
	    open.push_back(i);
	    if (static_cast<int>(open.size()) > code_->maxExceptDepth) {
		return Fail("RANGE", -1, "exception ranges nest %d deep,"
			" maxExceptDepth is %d", static_cast<int>(open.size()),
			code_->maxExceptDepth);
	    }
	}
	TabulateRanges();
	return true;
    }

    long End(int range) const
    {
	const ExceptionRange &r = code_->exceptArrayPtr[range];
	return long(r.codeOffset) + r.numCodeBytes;
    }

    /* The innermost range containing pc that the engine would pick for the
     * given completion code (the search of GetExceptRangeForPc). */
    const ExceptionRange *RangeFor(int pc, int code) const
    {
	const std::vector<int> &table = code == TCL_BREAK ? innermostAny_
		: code == TCL_CONTINUE ? innermostContinue_ : innermostCatch_;
	return table.empty() || table[pc] < 0 ? nullptr
		: &code_->exceptArrayPtr[table[pc]];
    }

    /* The answers of RangeFor for every offset, from the ranges in array
     * order, so that a later (inner) range wins; since ranges nest, this
     * writes each offset at most maxExceptDepth times. */
    void TabulateRanges()
    {
	if (code_->numExceptRanges == 0) {
	    return;
	}
	innermostAny_.assign(size_, -1);
	innermostCatch_.assign(size_, -1);
	innermostContinue_.assign(size_, -1);
	for (int i = 0; i < code_->numExceptRanges; i++) {
	    const ExceptionRange &r = code_->exceptArrayPtr[i];
	    bool isCatch = r.type == CATCH_EXCEPTION_RANGE;
	    for (long pc = r.codeOffset; pc < End(i); pc++) {
		innermostAny_[pc] = i;
		if (isCatch) {
		    innermostCatch_[pc] = i;
		}
		if (isCatch || r.continueOffset != -1) {
		    innermostContinue_[pc] = i;
		}
	    }
	}
    }

    /* ------------------------------------------------------------------
     * Command-location arrays: numCommands entries each, one byte or 0xFF
     * and four more, inside the numCmdLocBytes block, in the order in
     * which the ByteCode lays them out.
     */
    bool CheckCommandLocations()
    {
	const ByteCode *c = code_;
	if (c->numCommands == 0) {
	    return true;
	}
	if (c->numCommands > c->numCmdLocBytes) {
	    return Fail("CMDLOC", -1, "%d commands in %d command-location bytes",
		    c->numCommands, c->numCmdLocBytes);
	}
	const unsigned char *start = c->codeDeltaStart;
	const unsigned char *limit = start + c->numCmdLocBytes;
	if (start == nullptr || !(start <= c->codeLengthStart
		&& c->codeLengthStart <= c->srcDeltaStart
		&& c->srcDeltaStart <= c->srcLengthStart
		&& c->srcLengthStart <= limit)) {
	    return Fail("CMDLOC", -1, "command-location arrays misplaced");
	}
	std::vector<long> offsets;
	offsets.reserve(c->numCommands);
	long offset = 0;
	const unsigned char *p = start;
	for (int i = 0; i < c->numCommands; i++) {
	    long delta;
	    if (!ReadEntry(&p, c->codeLengthStart, &delta)) {
		return Fail("CMDLOC", -1, "code delta array ends before entry %d", i);
	    }
	    offset += delta;
	    /* The engine finds the instruction of an error by stepping from
	     * the start of its command: that must be an instruction. */
	    if (offset < 0 || offset >= size_ || !isStart_[offset]) {
		return Fail("CMDLOC", -1, "command %d does not start at an"
			" instruction", i);
	    }
	    offsets.push_back(offset);
	}
	p = c->codeLengthStart;
	for (int i = 0; i < c->numCommands; i++) {
	    long length;
	    if (!ReadEntry(&p, c->srcDeltaStart, &length)) {
		return Fail("CMDLOC", -1, "code length array ends before entry %d", i);
	    }
	    if (length < 0 || offsets[i] + length > size_) {
		return Fail("CMDLOC", -1, "command %d ends outside the code", i);
	    }
	}
	return CheckSourceLocations();
    }

    /* The engine adds source offsets to the source pointer when it reports
     * errors, so they must stay inside the (possibly empty) source. */
    bool CheckSourceLocations()
    {
	const ByteCode *c = code_;
	const unsigned char *limit = c->codeDeltaStart + c->numCmdLocBytes;
	long offset = 0;
	const unsigned char *p = c->srcDeltaStart;
	const unsigned char *q = c->srcLengthStart;
	for (int i = 0; i < c->numCommands; i++) {
	    long delta, length;
	    if (!ReadEntry(&p, c->srcLengthStart, &delta)
		    || !ReadEntry(&q, limit, &length)) {
		return Fail("CMDLOC", -1, "source location arrays end before"
			" entry %d", i);
	    }
	    offset += delta;
	    if (offset < 0 || length < 0 || offset + length > c->numSrcBytes) {
		return Fail("CMDLOC", -1, "command %d lies outside the source", i);
	    }
	}
	return true;
    }

    /* One entry as the engine reads it: a single byte is signed. */
    static bool ReadEntry(const unsigned char **pp, const unsigned char *limit,
	    long *value)
    {
	const unsigned char *p = *pp;
	if (p >= limit) {
	    return false;
	}
	if (*p != 0xFF) {
	    *value = static_cast<signed char>(*p);
	    *pp = p + 1;
	    return true;
	}
	if (limit - p < 5) {
	    return false;
	}
	*value = static_cast<int>(ReadOperand(p + 1, OPERAND_INT4));
	*pp = p + 5;
	return true;
    }

    /* ------------------------------------------------------------------
     * The stack walk.
     */
    bool WalkStack()
    {
	states_.assign(size_, State());
	changes_.assign(size_, 0);
	listPrev_.assign(size_, kNone);
	listPrevSlot_.assign(size_, -1);
	pending_.assign((size_ + 63) / 64, 0);
	firstPending_ = size_;
	State entry;
	entry.depth = 0;
	if (!Enter(0, entry, -1)) {
	    return false;
	}
	for (int pc = NextPending(); pc >= 0; pc = NextPending()) {
	    if (!Step(pc)) {
		return false;
	    }
	}
	return true;
    }

    /* The worklist: the pending offset that comes first in the code is
     * stepped first. Code mostly runs forward, so a state is mostly final
     * by the time it is stepped, and a loop settles before the code
     * behind it is stepped again. */
    void MarkPending(int pc)
    {
	pending_[pc / 64] |= uint64_t(1) << (pc % 64);
	firstPending_ = std::min(firstPending_, pc);
    }

    int NextPending()
    {
	for (size_t word = firstPending_ / 64; word < pending_.size(); word++) {
	    if (pending_[word] != 0) {
		int bit = __builtin_ctzll(pending_[word]);
		pending_[word] &= pending_[word] - 1;
		firstPending_ = static_cast<int>(word * 64) + bit;
		return firstPending_;
	    }
	}
	firstPending_ = size_;
	return -1;
    }

    /*
     * The engine drops the marks that stand at or above the depth where
     * the catch began, and it compares real depths, in which an expanded
     * word may be an empty list. A mark that stands below the catch's depth
     * by compiled count stays for sure only when an item that is no
     * expanded word stood between it and that depth when the catch began.
     */
    bool MayStandAtCatch(int catchPc, int mark) const
    {
	const State &atCatch = states_[catchPc];
	int plainItems;
	if (atCatch.expandTop == mark && atCatch.maybeMarksFrom == INT_MAX) {
	    /* the newest mark when the catch began */
	    plainItems = atCatch.low - states_[mark].depth - atCatch.expandedWords;
	} else if (atCatch.expandedAbove <= states_[mark].depth) {
	    /* no expanded word stood above the mark when the catch began
	     * (a mark begun inside the catch, after the stack fell below
	     * the catch's depth, or an older one) */
	    plainItems = atCatch.low - states_[mark].depth;
	} else {
	    return true;
	}
	return plainItems <= 0;
    }

    /* Records the state on an edge into target; a first visit takes it,
     * later ones must agree. Lists that one path keeps untouched and
     * another does not are simply no longer tracked. */
    bool Enter(int target, const State &in, int from)
    {
	if (in.depth > code_->maxStackDepth) {
	    return Fail("STACK", from, "stack depth %d exceeds maxStackDepth %d",
		    in.depth, code_->maxStackDepth);
	}
	State &have = states_[target];
	if (have.depth == kUnreached) {
	    have = in;
	    MarkPending(target);
	    return true;
	}
	if (!have.SameExceptLists(in)) {
	    return Fail("STACK", from, "paths meet at offset %d with different"
		    " %s", target, Difference(have, in));
	}
	State met = have;
	MeetMarks(&met, have, in);
	if (met.expandTop == target) {
	    return Fail("STACK", from, "paths meet at offset %d with different"
		    " expansions in progress", target);
	}
	if (!MeetIterators(&met, in) || met.iterTop == target) {
	    return Fail("STACK", from, "paths meet at offset %d with different"
		    " dict iterations in progress", target);
	}
	met.exceptional = have.exceptional && in.exceptional;
	met.mayLoop = have.mayLoop || in.mayLoop;
	met.truthOnTop = have.truthOnTop && in.truthOnTop;
	met.topInVariable = have.topInVariable && in.topInVariable;
	met.assigned = tempSets_.Meet(have.assigned, in.assigned);
	met.optionsMayLoop = have.optionsMayLoop || in.optionsMayLoop;
	if (have.optionsSlot != in.optionsSlot || have.depth != in.depth) {
	    met.optionsSlot = -1;
	}
	if (have.codeSlot != in.codeSlot || have.depth != in.depth) {
	    met.codeSlot = -1;
	}
	met.depth = std::max(have.depth, in.depth);
	met.low = std::min(have.low, in.low);
	MeetLists(&met.listTop, &met.listSlot, in.listTop, in.listSlot);
	bool changed = met.depth != have.depth || met.low != have.low
		|| met.listTop != have.listTop || met.listSlot != have.listSlot
		|| met.iterTop != have.iterTop || met.iterMaybe != have.iterMaybe
		|| met.exceptional != have.exceptional || met.mayLoop != have.mayLoop
		|| met.optionsSlot != have.optionsSlot || met.codeSlot != have.codeSlot
		|| met.optionsMayLoop != have.optionsMayLoop
		|| met.truthOnTop != have.truthOnTop || met.assigned != have.assigned
		|| met.topInVariable != have.topInVariable
		|| met.expandTop != have.expandTop
		|| met.expandedAbove != have.expandedAbove
		|| met.expandedFrom != have.expandedFrom
		|| met.expandedWords != have.expandedWords
		|| met.maybeMarksFrom != have.maybeMarksFrom;
	if (changed) {
	    /* Each change makes a state weaker. Stepped in code order, the
	     * code Tcl compiles changes a state at most twice (in Tcl's
	     * library, tcllib and Tcl's test suite); a loop that
	     * keeps changing one (a stack that grows each round) would
	     * otherwise take time quadratic in the code. */
	    if (++changes_[target] > kMaxChanges) {
		return Fail("STACK", from, "the state at offset %d keeps changing"
			" around a loop (depth %d to %d)", target, met.low, met.depth);
	    }
	    have = met;
	    MarkPending(target);
	}
	return true;
    }

    /*
     * A catch can leave the marks of expansions begun below its depth (the
     * engine drops only those at or above it), so paths may meet with
     * different marks. The marks they share stay known; the others may be
     * there or not, and no instruction may use one until the stack is cut
     * below them. The figures of the newest shared mark on a path where
     * more stand above it are those recorded where the next one began.
     */
    void MeetMarks(State *met, const State &a, const State &b) const
    {
	met->expandedAbove = std::max(a.expandedAbove, b.expandedAbove);
	met->maybeMarksFrom = std::min(a.maybeMarksFrom, b.maybeMarksFrom);
	if (a.expandTop == b.expandTop) {
	    met->expandedFrom = std::min(a.expandedFrom, b.expandedFrom);
	    met->expandedWords = std::max(a.expandedWords, b.expandedWords);
	    return;
	}
	std::vector<int> chain;
	for (int mark = a.expandTop; mark >= 0; mark = states_[mark].expandTop) {
	    chain.push_back(mark);
	}
	int shared = b.expandTop;
	while (shared >= 0 && std::find(chain.begin(), chain.end(), shared) == chain.end()) {
	    shared = states_[shared].expandTop;
	}
	met->expandTop = shared;
	met->expandedFrom = INT_MAX;
	met->expandedWords = 0;
	for (const State *side : {&a, &b}) {
	    const State *figures = side;
	    for (int mark = side->expandTop; mark != shared; mark = states_[mark].expandTop) {
		figures = &states_[mark];
		met->maybeMarksFrom = std::min({met->maybeMarksFrom, figures->depth,
			figures->maybeMarksFrom});
	    }
	    met->expandedFrom = std::min(met->expandedFrom, figures->expandedFrom);
	    met->expandedWords = std::max(met->expandedWords, figures->expandedWords);
	}
    }

    /* A dict iteration that has begun on one path and not on the other
     * (the catch edge of a failing dictFirst) is kept as one that may have
     * begun: only unset may touch its slot then. */
    bool MeetIterators(State *met, const State &in) const
    {
	if (met->iterTop == in.iterTop) {
	    met->iterMaybe = met->iterMaybe || in.iterMaybe;
	    return true;
	}
	/* Two iterations in the same slot over the same older ones (two
	 * loops that reuse a temporary) are the same to the engine. */
	if (met->iterTop != kNone && in.iterTop != kNone
		&& Operand(met->iterTop, 0) == Operand(in.iterTop, 0)
		&& states_[met->iterTop].iterTop == states_[in.iterTop].iterTop
		&& states_[met->iterTop].iterMaybe == states_[in.iterTop].iterMaybe) {
	    met->iterMaybe = met->iterMaybe || in.iterMaybe;
	    return true;
	}
	const State *longer = met, *shorter = &in;
	if (met->iterTop == kNone
		|| (in.iterTop != kNone && states_[in.iterTop].iterTop == met->iterTop)) {
	    std::swap(longer, shorter);
	}
	if (longer->iterTop == kNone || shorter->iterMaybe
		|| states_[longer->iterTop].iterTop != shorter->iterTop) {
	    return false;
	}
	int top = longer->iterTop;	/* the caller refuses a chain that
					 * would name the target itself */
	met->iterTop = top;
	met->iterMaybe = true;
	return true;
    }

    static const char *Difference(const State &a, const State &b)
    {
	if (a.catchLevel != b.catchLevel || a.catchTop != b.catchTop) {
	    return "catches in progress";
	}
	if (a.foreachTop != b.foreachTop) {
	    return "foreach loops in progress";
	}
	return "dict iterations in progress";
    }

    /* The longest common part of two list chains. */
    void MeetLists(int *top, int *slot, int otherTop, int otherSlot) const
    {
	while (*top != otherTop || *slot != otherSlot) {
	    if (*top == kNone || otherTop == kNone) {
		*top = kNone;
		*slot = -1;
		return;
	    }
	    if (*slot >= otherSlot) {
		PopList(top, slot);
	    } else {
		PopList(&otherTop, &otherSlot);
	    }
	}
    }

    void PopList(int *top, int *slot) const
    {
	int node = *top;
	*top = listPrev_[node];
	*slot = listPrevSlot_[node];
    }

    /* Stops tracking every list at or above the given slot. */
    void DropLists(State *s, int fromSlot) const
    {
	while (s->listTop != kNone && s->listSlot >= fromSlot) {
	    PopList(&s->listTop, &s->listSlot);
	}
    }

    int ListCount(int listPc) const { return Operand(listPc, 0); }

    /* The stack depth where a foreach loop's two items start. */
    int ForeachBase(int startPc) const { return states_[startPc].depth; }

    const ForeachInfo *ForeachInfoAt(int startPc) const
    {
	unsigned index = static_cast<unsigned>(Operand(startPc, 0));
	return static_cast<ForeachInfo *>(code_->auxDataArrayPtr[index].clientData);
    }

    const DictUpdateInfo *DictUpdateInfoAt(int pc) const
    {
	unsigned index = static_cast<unsigned>(Operand(pc, 1));
	return static_cast<DictUpdateInfo *>(code_->auxDataArrayPtr[index].clientData);
    }

    bool IsIteratorSlot(const State &s, int slot) const
    {
	int steps = 0;
	for (int it = s.iterTop; it != kNone; it = states_[it].iterTop) {
	    if (Operand(it, 0) == slot || ++steps > size_) {
		return true;	/* (a chain longer than the code: refuse) */
	    }
	}
	return false;
    }

    bool ComputeShape(int pc, const State &s, Shape *shape)
    {
	int op = bytes_[pc];
	const InstructionDesc *desc = InstructionFor(op);
	int n = desc->numOperands > 0 ? Operand(pc, 0) : 0;
	/* Counts are unsigned in the code and int in the engine; none can
	 * exceed the stack, which also keeps n + 1 from overflowing. */
	if (FixedReads(op) < 0 && (n < 0 || n > code_->maxStackDepth)) {
	    switch (op) {
	    case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP:
	    case INST_FOREACH_START: case INST_FOREACH_STEP:
	    case INST_FOREACH_END: case INST_LMAP_COLLECT:
		break;
	    default:
		return Fail("STACK", pc, "count %u exceeds the stack",
			static_cast<unsigned>(n));
	    }
	}
	if (ShapeOf(bytes_ + pc, shape)) {
	    return true;
	}
	switch (op) {
	case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP: {
	    if (!CheckNewestMark(pc, s)) {
		return false;
	    }
	    if (!s.Exact()) {
		return Fail("STACK", pc, "stack depth not known exactly (%d to %d)",
			s.low, s.depth);
	    }
	    int words = s.depth - states_[s.expandTop].depth;
	    if (words < 0) {
		return Fail("STACK", pc, "stack below its expansion mark");
	    }
	    *shape = {words, words, op == INST_INVOKE_EXPANDED ? 1 : 0};
	    break;
	}
	case INST_FOREACH_START:
	    *shape = {ForeachInfoAt(pc)->numLists, 0, 2};
	    break;
	case INST_FOREACH_STEP:
	    *shape = {2, 0, 0};
	    break;
	case INST_FOREACH_END: case INST_LMAP_COLLECT: {
	    if (s.foreachTop == kNone) {
		return Fail("STACK", pc, "no foreach loop in progress");
	    }
	    int lists = ForeachInfoAt(s.foreachTop)->numLists;
	    if (op == INST_FOREACH_END) {
		*shape = {lists + 2, lists + 2, 0};
	    } else {
		*shape = {lists + 4, 1, 0};
	    }
	    break;
	}
	default:
	    return Fail("OPCODE", pc, "instruction not allowed");
	}
	return true;
    }

    /* The catch of the engine: unwind the stack to the depth recorded by
     * the newest beginCatch4, drop the expansion marks made since, and go
     * on at the catch target of the innermost catch range around pc. */
    bool EnterCatch(int pc, const State &s, int lowest, bool loopCode = false)
    {
	const ExceptionRange *r = RangeFor(pc, TCL_ERROR);
	if (r == nullptr || s.catchLevel == 0) {
	    return true;		/* the code returns with the error */
	}
	State t = s;
	t.depth = states_[s.catchTop].depth;
	t.low = std::min(t.depth, lowest);
	CutMarks(&t, s.catchTop);
	while (t.foreachTop != kNone && ForeachBase(t.foreachTop) + 2 > t.low) {
	    t.foreachTop = states_[t.foreachTop].foreachTop;
	}
	DropLists(&t, t.low);
	t.exceptional = bytes_[pc] != INST_DONE;
	t.mayLoop = loopCode;
	t.truthOnTop = t.topInVariable = false;
	ForgetTagsFrom(&t, 0);		/* values of an earlier exception */
	return Enter(r->catchOffset, t, pc);
    }

    /*
     * The marks after the engine's catch: those at or above the catch's
     * depth go (marks that may be there included), and so does one that
     * may stand at that depth in real items (see MayStandAtCatch), which
     * then may be there or not.
     */
    void CutMarks(State *t, int catchPc) const
    {
	while (t->expandTop >= 0 && states_[t->expandTop].depth >= t->depth) {
	    PopExpansion(t);
	}
	if (t->maybeMarksFrom >= t->depth) {
	    t->maybeMarksFrom = INT_MAX;
	}
	/* A mark begun below the catch's depth stays; its expanded words are
	 * gone when they all stood above the cut. */
	if (t->expandTop >= 0 && t->maybeMarksFrom == INT_MAX
		&& t->expandedFrom >= t->low) {
	    t->expandedAbove = states_[t->expandTop].expandedAbove;
	    t->expandedFrom = INT_MAX;
	}
	while (t->expandTop >= 0 && MayStandAtCatch(catchPc, t->expandTop)) {
	    const State &birth = states_[t->expandTop];
	    t->maybeMarksFrom = std::min({t->maybeMarksFrom, birth.depth,
		    birth.maybeMarksFrom});
	    t->expandedFrom = std::min(t->expandedFrom, birth.expandedFrom);
	    t->expandedWords = birth.expandedWords;
	    t->expandTop = birth.expandTop;
	}
	/* Whatever the marks, the words at or above the catch's depth are
	 * gone. */
	t->expandedAbove = std::min(t->expandedAbove, t->depth);
	if (t->expandedFrom >= t->depth) {
	    t->expandedFrom = INT_MAX;
	}
    }

    /* A break or continue completion of the instruction at pc, with
     * `left` items on the stack once the engine has dropped its words. */
    bool EnterLoopExit(int pc, const State &s, int code, int cleanup)
    {
	int left = s.depth - cleanup;
	const ExceptionRange *r = RangeFor(pc, code);
	if (r == nullptr) {
	    return code == TCL_CONTINUE ? EnterCatch(pc, s, s.low - cleanup, true)
		    : true;
	}
	if (r->type == CATCH_EXCEPTION_RANGE) {
	    if (s.catchLevel == 0) {
		return Fail("RANGE", pc, "%s inside a catch range that no"
			" beginCatch4 opened", code == TCL_BREAK ? "break" : "continue");
	    }
	    return EnterCatch(pc, s, s.low - cleanup, true);
	}
	State t = s;
	t.depth = left;
	t.low = s.low - cleanup;
	while (t.foreachTop != kNone && ForeachBase(t.foreachTop) + 2 > t.low) {
	    t.foreachTop = states_[t.foreachTop].foreachTop;
	}
	DropLists(&t, t.low);
	t.exceptional = false;
	t.truthOnTop = t.topInVariable = false;
	ForgetTagsFrom(&t, t.low);
	int target = code == TCL_BREAK ? r->breakOffset : r->continueOffset;
	return Enter(target, t, pc);
    }

    /*
     * How many items the engine drops before it jumps for a break or
     * continue coming out of the instruction, or -1 when none can come.
     * The engine drops the instruction's own words and jumps to the loop;
     * whatever else stands above the loop's depth stays, so code that may
     * break or continue with more items on the stack must guard the exit
     * with a loop range of its own whose handlers drop them.
     */
    int LoopExitCleanup(int pc, const Shape &shape) const
    {
	return dremlin::MayBreakOrContinue(bytes_ + pc) ? shape.pops : -1;
    }

    bool Step(int pc)
    {
	const State s = states_[pc];
	int op = bytes_[pc];
	const InstructionDesc *desc = InstructionFor(op);
	Shape shape;
	if (!ComputeShape(pc, s, &shape)) {
	    return false;
	}
	if (s.low < shape.reads) {
	    return Fail("STACK", pc, "stack underflow (needs %d, has %d)",
		    shape.reads, s.low);
	}
	int after = s.depth - shape.pops + shape.pushes;
	if (after > code_->maxStackDepth || s.depth > code_->maxStackDepth) {
	    return Fail("STACK", pc, "stack depth %d exceeds maxStackDepth %d",
		    after, code_->maxStackDepth);
	}
	if (!CheckHiddenState(pc, s, shape)) {
	    return false;
	}

	/* Exception edges: most instructions may fail, some may break or
	 * continue. */
	bool safeJump = (IsConditionalJump(op) && s.truthOnTop)
		|| (IsUnset(op) && Operand(pc, 0) == 0);	/* -nocomplain */
	if (!CannotFail(op) && !safeJump && !EnterCatch(pc, CallState(pc, s),
		s.low - (FailsWithWordsOnStack(op) ? 0 : shape.pops))) {
	    return false;
	}
	int cleanup = LoopExitCleanup(pc, shape);
	if (ReturnsForSure(pc, s) && !s.optionsMayLoop) {
	    cleanup = -1;
	}
	if (cleanup >= 0) {
	    State called = CallState(pc, s);
	    bool both = op != INST_BREAK && op != INST_CONTINUE;
	    if ((both || op == INST_BREAK)
		    && !EnterLoopExit(pc, called, TCL_BREAK, cleanup)) {
		return false;
	    }
	    if ((both || op == INST_CONTINUE)
		    && !EnterLoopExit(pc, called, TCL_CONTINUE, cleanup)) {
		return false;
	    }
	}

	State next = s;
	next.depth = after;
	next.low = s.low - shape.pops + shape.pushes;
	TrackOptions(pc, s, shape, &next);
	TrackTemporaries(pc, &next);
	next.truthOnTop = PushesTruthValue(op);
	next.topInVariable = IsVariableRead(op);
	if (!Transfer(pc, s, shape, &next)) {
	    return false;
	}
	if (ReturnsForSure(pc, s)) {
	    return true;
	}
	return FollowEdges(pc, desc, next);
    }

    /* An invocation fails with its words still on the stack; other
     * instructions may have taken their operands off first. */
    static bool FailsWithWordsOnStack(int op)
    {
	switch (op) {
	case INST_INVOKE_STK1: case INST_INVOKE_STK4: case INST_INVOKE_EXPANDED:
	case INST_EVAL_STK: case INST_EXPR_STK: case INST_TCLOO_NEXT:
	case INST_TCLOO_NEXT_CLASS: case INST_YIELD: case INST_YIELD_TO_INVOKE:
	    return true;
	default:
	    return false;
	}
    }

    /* invokeExpanded drops its expansion mark before it calls. */
    State CallState(int pc, const State &s) const
    {
	State called = s;
	if (bytes_[pc] == INST_INVOKE_EXPANDED && s.expandTop >= 0) {
	    PopExpansion(&called);
	}
	return called;
    }

    /* Drops the newest expansion mark; the state recorded at its
     * expandStart tells what the older one had expanded. */
    void PopExpansion(State *s) const
    {
	const State &birth = states_[s->expandTop];
	s->expandedAbove = birth.expandedAbove;
	s->expandedFrom = birth.expandedFrom;
	s->expandedWords = birth.expandedWords;
	s->maybeMarksFrom = birth.maybeMarksFrom;
	s->expandTop = birth.expandTop;
    }

    /* The instructions that use the newest expansion mark need it known. */
    bool CheckNewestMark(int pc, const State &s)
    {
	if (s.maybeMarksFrom != INT_MAX) {
	    return Fail("STACK", pc, "no expansion in progress on every path");
	}
	if (s.expandTop < 0) {
	    return Fail("STACK", pc, "no expansion in progress");
	}
	return true;
    }

    /* The checks that keep the engine's hidden state intact. */
    bool CheckHiddenState(int pc, const State &s, const Shape &shape)
    {
	int op = bytes_[pc];
	int lowest = s.low - shape.reads;
	if (NeedsExactDepth(op) && !s.Exact()) {
	    return Fail("STACK", pc, "stack depth not known exactly (%d to %d)",
		    s.low, s.depth);
	}
	bool foreachOp = op == INST_FOREACH_STEP || op == INST_FOREACH_END
		|| op == INST_LMAP_COLLECT;
	if (foreachOp) {
	    if (!CheckForeachUse(pc, s)) {
		return false;
	    }
	} else if (s.foreachTop != kNone
		&& lowest < ForeachBase(s.foreachTop) + 2) {
	    return Fail("STACK", pc, "instruction touches the iterator of a"
		    " foreach loop");
	}
	if (op != INST_INVOKE_EXPANDED && op != INST_EXPAND_DROP
		&& s.low - shape.pops < s.expandedAbove) {
	    return Fail("STACK", pc, "instruction takes expanded words off the"
		    " stack");
	}
	if (s.expandTop >= 0 && op != INST_INVOKE_EXPANDED
		&& op != INST_EXPAND_DROP
		&& s.low - shape.pops < states_[s.expandTop].depth) {
	    return Fail("STACK", pc, "stack drops below an expansion mark");
	}
	/* lset drops the stack's reference to the list before it uses it,
	 * trusting the variable it was read from to keep it alive. */
	if ((op == INST_LSET_LIST || op == INST_LSET_FLAT) && !s.topInVariable) {
	    return Fail("STACK", pc, "lset of a list that no variable holds");
	}
	if (op == INST_RETURN_CODE_BRANCH && s.codeSlot != s.depth - 1) {
	    return Fail("STACK", pc, "returnCodeBranch without the code of an"
		    " exception on the stack");
	}
	if (op == INST_EXPAND_STKTOP && !CheckNewestMark(pc, s)) {
	    return false;
	}
	if (op == INST_BEGIN_CATCH4 && s.catchLevel >= code_->maxExceptDepth) {
	    return Fail("RANGE", pc, "catches nest deeper than maxExceptDepth %d",
		    code_->maxExceptDepth);
	}
	if (op == INST_END_CATCH && s.catchLevel == 0) {
	    return Fail("RANGE", pc, "endCatch without a catch");
	}
	return CheckIteratorSlots(pc, s) && CheckListUse(pc, s)
		&& CheckTemporaries(pc, s);
    }

    bool CheckForeachUse(int pc, const State &s)
    {
	int op = bytes_[pc];
	if (s.foreachTop == kNone) {
	    return Fail("STACK", pc, "no foreach loop in progress");
	}
	int base = ForeachBase(s.foreachTop);
	int want = base + (op == INST_LMAP_COLLECT ? 3 : 2);
	if (s.depth != want) {
	    return Fail("STACK", pc, "foreach iterator is not where expected"
		    " (depth %d, expected %d)", s.depth, want);
	}
	if (op == INST_FOREACH_STEP
		&& pc != StepOffset(s.foreachTop, ForeachInfoAt(s.foreachTop))) {
	    return Fail("STACK", pc, "foreach_step of another loop");
	}
	if (op == INST_LMAP_COLLECT) {
	    int collector = base - ForeachInfoAt(s.foreachTop)->numLists - 1;
	    if (!IsFreshList(s, collector)) {
		return Fail("STACK", pc, "lmap_collect without its own empty"
			" list below the loop");
	    }
	}
	return true;
    }

    /* Whether the item at slot is the untouched result of "list 0": an
     * unshared list that the engine may append to in place. */
    bool IsFreshList(const State &s, int slot) const
    {
	int top = s.listTop, at = s.listSlot;
	while (top != kNone && at > slot) {
	    PopList(&top, &at);
	}
	return top != kNone && at == slot && ListCount(top) == 0;
    }

    /* dict update keeps the list of its keys on the stack from
     * dictUpdateStart to dictUpdateEnd; the engine panics (start) or reads
     * past its variable array (end) unless the list holds exactly as many
     * keys as the aux item has variables. */
    bool CheckListUse(int pc, const State &s)
    {
	int op = bytes_[pc];
	if (op != INST_DICT_UPDATE_START && op != INST_DICT_UPDATE_END) {
	    return true;
	}
	if (s.listTop == kNone || !s.Exact() || s.listSlot != s.depth - 1
		|| ListCount(s.listTop) != DictUpdateInfoAt(pc)->length) {
	    return Fail("STACK", pc, "key list of %d keys expected on the stack",
		    DictUpdateInfoAt(pc)->length);
	}
	return true;
    }

    /*
     * Temporaries have no name, and Tcl builds every error message about a
     * local variable from its name: an error on a temporary dereferences a
     * null name. Tcl's compiler only reads temporaries it has set, and
     * never uses them as arrays or links; the same is required here, with
     * "set" followed on every path.
     */
    bool CheckTemporaries(int pc, const State &s)
    {
	int op = bytes_[pc];
	const InstructionDesc *desc = InstructionFor(op);
	for (int i = 0; i < desc->numOperands; i++) {
	    if (desc->opTypes[i] != OPERAND_LVT1 && desc->opTypes[i] != OPERAND_LVT4) {
		continue;
	    }
	    int slot = Operand(pc, i);
	    int bit = tempBit_[slot];
	    if (bit == kNamed) {
		continue;
	    }
	    switch (TemporaryUse(pc, op)) {
	    case kUseRefused:
		return Fail("STACK", pc, "temporary slot %d used as an array or"
			" a link", slot);
	    case kUseRead:
		if (!tempSets_.Has(s.assigned, bit)) {
		    return Fail("STACK", pc, "reads temporary slot %d before it is"
			    " set on every path", slot);
		}
		break;
	    default:
		break;
	    }
	}
	if (op == INST_DICT_UPDATE_START || op == INST_DICT_UPDATE_END) {
	    const DictUpdateInfo *info = DictUpdateInfoAt(pc);
	    for (int i = 0; i < info->length; i++) {
		if (tempBit_[info->varIndices[i]] != kNamed) {
		    return Fail("AUX", pc, "dict update variable %d is a temporary",
			    info->varIndices[i]);
		}
	    }
	}
	return true;
    }

    enum TemporaryUseKind { kUseRefused, kUseRead, kUseSet, kUseUnset, kUseOther };

    /* What an instruction does to a temporary local it names. */
    TemporaryUseKind TemporaryUse(int pc, int op) const
    {
	switch (op) {
	case INST_LOAD_SCALAR1: case INST_LOAD_SCALAR4: case INST_INCR_SCALAR1:
	case INST_INCR_SCALAR1_IMM: case INST_DICT_UPDATE_START:
	case INST_DICT_RECOMBINE_IMM:
	    return kUseRead;
	case INST_UNSET_SCALAR:
	    /* with error reporting it fails on an unset variable */
	    return Operand(pc, 0) != 0 ? kUseRead : kUseUnset;
	case INST_DICT_DONE:
	    return kUseUnset;
	case INST_STORE_SCALAR1: case INST_STORE_SCALAR4: case INST_APPEND_SCALAR1:
	case INST_APPEND_SCALAR4: case INST_LAPPEND_SCALAR1:
	case INST_LAPPEND_SCALAR4: case INST_LAPPEND_LIST: case INST_DICT_SET:
	case INST_DICT_UNSET: case INST_DICT_INCR_IMM: case INST_DICT_APPEND:
	case INST_DICT_LAPPEND: case INST_DICT_FIRST:
	    return kUseSet;
	case INST_EXIST_SCALAR: case INST_DICT_NEXT: case INST_DICT_UPDATE_END:
	    return kUseOther;
	default:
	    return kUseRefused;		/* the array forms, upvar and the like */
	}
    }

    /* Marks which locals are temporaries and numbers them. */
    void NumberTemporaries()
    {
	tempBit_.assign(numLocals_, kNamed);
	const Proc *proc = code_->procPtr;
	const CompiledLocal *local = proc != nullptr ? proc->firstLocalPtr : nullptr;
	int next = 0;
	for (int i = 0; i < numLocals_; i++) {
	    /* with no names known, every local counts as a temporary */
	    if (local == nullptr || TclIsVarTemporary(local)) {
		tempBit_[i] = next++;
	    }
	    local = local != nullptr ? local->nextPtr : nullptr;
	}
	tempSets_.Reset(next);
    }

    /* The set after a foreach step has set the loop's variables. */
    BitSets::Handle WithForeachVariables(BitSets::Handle set, int startPc)
    {
	const ForeachInfo *info = ForeachInfoAt(startPc);
	for (int i = 0; i < info->numLists; i++) {
	    for (int j = 0; j < info->varLists[i]->numVars; j++) {
		int bit = tempBit_[info->varLists[i]->varIndexes[j]];
		if (bit >= 0) {
		    set = tempSets_.With(set, bit);
		}
	    }
	}
	return set;
    }

    void TrackTemporaries(int pc, State *next)
    {
	int op = bytes_[pc];
	const InstructionDesc *desc = InstructionFor(op);
	for (int i = 0; i < desc->numOperands; i++) {
	    if (desc->opTypes[i] != OPERAND_LVT1 && desc->opTypes[i] != OPERAND_LVT4) {
		continue;
	    }
	    int bit = tempBit_[Operand(pc, i)];
	    if (bit < 0) {
		continue;
	    }
	    TemporaryUseKind use = TemporaryUse(pc, op);
	    if (use == kUseSet || use == kUseRead) {
		next->assigned = tempSets_.With(next->assigned, bit);
	    } else if (use == kUseUnset) {
		next->assigned = tempSets_.Without(next->assigned, bit);
	    }
	}
    }

    /* A live dict iterator is an object of the engine's own type in a
     * local slot; only dictNext, dictDone and unset may touch that slot,
     * and only a temporary slot, which no name reaches, may hold one. */
    bool CheckIteratorSlots(int pc, const State &s)
    {
	int op = bytes_[pc];
	const InstructionDesc *desc = InstructionFor(op);
	for (int i = 0; i < desc->numOperands; i++) {
	    if (desc->opTypes[i] != OPERAND_LVT1 && desc->opTypes[i] != OPERAND_LVT4) {
		continue;
	    }
	    int slot = Operand(pc, i);
	    bool live = IsIteratorSlot(s, slot);
	    if (op == INST_DICT_NEXT
		    && (!live || (s.iterMaybe && Operand(s.iterTop, 0) == slot))) {
		return Fail("STACK", pc, "dictNext without a dict iteration in"
			" slot %d", slot);
	    }
	    if (op == INST_DICT_FIRST && (live || !IsTemporary(slot))) {
		return Fail("STACK", pc, "dictFirst on slot %d that is %s", slot,
			live ? "in use by another iteration" : "not temporary");
	    }
	    /* The engine reads and writes an iterator's slot without
	     * following links. */
	    if ((op == INST_DICT_FIRST || op == INST_DICT_NEXT) && linkSlots_[slot]) {
		return Fail("STACK", pc, "dict iteration in slot %d, which upvar,"
			" nsupvar or variable links", slot);
	    }
	    if (live && (op == INST_DICT_DONE || op == INST_UNSET_SCALAR)
		    && Operand(s.iterTop, 0) != slot) {
		return Fail("STACK", pc, "ends the dict iteration in slot %d"
			" before the newer one", slot);
	    }
	    if (live && op != INST_DICT_NEXT && op != INST_DICT_DONE
		    && op != INST_UNSET_SCALAR) {
		return Fail("STACK", pc, "instruction touches the dict"
			" iterator in slot %d", slot);
	    }
	}
	return CheckAuxSlots(pc, s);
    }

    bool CheckAuxSlots(int pc, const State &s)
    {
	int op = bytes_[pc];
	if (s.iterTop == kNone) {
	    return true;
	}
	if (op == INST_FOREACH_START || op == INST_FOREACH_STEP) {
	    int start = op == INST_FOREACH_START ? pc : s.foreachTop;
	    const ForeachInfo *info = ForeachInfoAt(start);
	    for (int i = 0; i < info->numLists; i++) {
		for (int j = 0; j < info->varLists[i]->numVars; j++) {
		    if (IsIteratorSlot(s, info->varLists[i]->varIndexes[j])) {
			return Fail("STACK", pc, "foreach variable is a dict"
				" iterator");
		    }
		}
	    }
	}
	if (op == INST_DICT_UPDATE_START || op == INST_DICT_UPDATE_END) {
	    const DictUpdateInfo *info = DictUpdateInfoAt(pc);
	    for (int i = 0; i < info->length; i++) {
		if (IsIteratorSlot(s, info->varIndices[i])) {
		    return Fail("STACK", pc, "dict update variable is a dict"
			    " iterator");
		}
	    }
	}
	return true;
    }

    bool IsTemporary(int slot) const { return tempBit_[slot] != kNamed; }

    /*
     * returnStk goes on with the next instruction when its options say
     * "-code ok -level 0". Options that pushReturnOpts took while the
     * engine's completion code was an exception never do; Tcl's compiler
     * puts code reached by other paths after such a returnStk, so these
     * options are followed to the returnStk that consumes them.
     */
    void TrackOptions(int pc, const State &s, const Shape &shape, State *next)
    {
	/* Counted from the top of the stack (by the largest depth), so that
	 * it holds where the depth is known only within a range. */
	int op = bytes_[pc];
	int lowest = s.depth - shape.reads;
	if (op == INST_REVERSE) {
	    for (int *slot : {&next->optionsSlot, &next->codeSlot}) {
		if (*slot >= lowest) {
		    *slot = lowest + (s.depth - 1 - *slot);
		}
	    }
	} else {
	    ForgetTagsFrom(next, lowest);
	}
	if (op == INST_PUSH_RETURN_OPTIONS && s.exceptional) {
	    next->optionsSlot = s.depth;
	    next->optionsMayLoop = s.mayLoop;
	}
	if (op == INST_PUSH_RETURN_CODE && s.exceptional) {
	    next->codeSlot = s.depth;
	}
	if (op == INST_END_CATCH || ResetsCompletion(op)) {
	    next->exceptional = false;	/* endCatch and calls reset it */
	}
    }

    static void ForgetTagsFrom(State *s, int slot)
    {
	if (s->optionsSlot >= slot) {
	    s->optionsSlot = -1;
	}
	if (s->codeSlot >= slot) {
	    s->codeSlot = -1;
	}
    }

    static bool ResetsCompletion(int op)
    {
	switch (op) {
	case INST_INVOKE_STK1: case INST_INVOKE_STK4: case INST_INVOKE_REPLACE:
	case INST_INVOKE_EXPANDED: case INST_EVAL_STK: case INST_EXPR_STK:
	case INST_RETURN_STK: case INST_RETURN_IMM: case INST_SYNTAX:
	case INST_TCLOO_NEXT: case INST_TCLOO_NEXT_CLASS: case INST_YIELD:
	case INST_YIELD_TO_INVOKE:
	/* these keep their own status in the same variable of the engine */
	case INST_ARRAY_EXISTS_STK: case INST_ARRAY_EXISTS_IMM:
	case INST_ARRAY_MAKE_STK: case INST_ARRAY_MAKE_IMM: case INST_DICT_SET:
	case INST_DICT_UNSET: case INST_DICT_INCR_IMM:
	case INST_DICT_RECOMBINE_STK: case INST_DICT_RECOMBINE_IMM:
	    return true;
	default:
	    return false;
	}
    }

    bool ReturnsForSure(int pc, const State &s) const
    {
	return bytes_[pc] == INST_RETURN_STK && s.optionsSlot == s.depth - 2;
    }

    /* The state after the instruction, on its normal edges. */
    bool Transfer(int pc, const State &s, const Shape &shape, State *next)
    {
	int op = bytes_[pc];
	int lowest = s.low - shape.reads;
	switch (op) {
	case INST_BEGIN_CATCH4:
	    next->catchLevel++;
	    next->catchTop = pc;
	    return true;
	case INST_END_CATCH:
	    next->catchLevel--;
	    next->catchTop = states_[s.catchTop].catchTop;
	    return true;
	case INST_EXPAND_START:
	    next->expandTop = pc;
	    next->maybeMarksFrom = INT_MAX;
	    next->expandedFrom = INT_MAX;
	    next->expandedWords = 0;
	    return true;
	case INST_EXPAND_STKTOP:
	    next->expandedAbove = next->depth;
	    next->expandedFrom = std::min(s.expandedFrom, next->depth - 1);
	    next->expandedWords = s.expandedWords + 1;
	    DropLists(next, lowest);
	    return true;
	case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP:
	    PopExpansion(next);
	    DropLists(next, lowest);
	    return true;
	case INST_FOREACH_START:
	    next->foreachTop = pc;
	    DropLists(next, lowest);
	    return true;
	case INST_FOREACH_END:
	    next->foreachTop = states_[s.foreachTop].foreachTop;
	    DropLists(next, lowest);
	    return true;
	case INST_FOREACH_STEP: case INST_LMAP_COLLECT:
	    return true;
	case INST_DICT_FIRST:
	    next->iterTop = pc;
	    next->iterMaybe = false;
	    DropLists(next, lowest);
	    return true;
	case INST_DICT_DONE: case INST_UNSET_SCALAR:
	    EndIteration(next, Operand(pc, op == INST_UNSET_SCALAR ? 1 : 0));
	    return true;
	case INST_DICT_UPDATE_START:
	    return true;
	case INST_LIST:
	    DropLists(next, lowest);
	    if (!s.Exact()) {
		return true;
	    }
	    listPrev_[pc] = next->listTop;
	    listPrevSlot_[pc] = next->listSlot;
	    next->listTop = pc;
	    next->listSlot = lowest;
	    return true;
	case INST_REVERSE:
	    if (!s.Exact()) {
		DropLists(next, lowest);
		return true;
	    }
	    MoveReversedList(next, s.depth, shape.reads);
	    return true;
	default:
	    DropLists(next, lowest);
	    return true;
	}
    }

    /* unset or dictDone of the newest iterator's slot ends that
     * iteration; iterations end in the order they began. */
    void EndIteration(State *s, int slot) const
    {
	if (s->iterTop != kNone && Operand(s->iterTop, 0) == slot) {
	    const State &birth = states_[s->iterTop];
	    s->iterTop = birth.iterTop;
	    s->iterMaybe = birth.iterMaybe;
	}
    }

    /* reverse moves the deepest tracked list among the reversed items to
     * its mirrored place and forgets the others, which the chain (lists in
     * stack order) could not describe reversed. dict update reverses its
     * key list with the body's result, which may be a list as well. */
    void MoveReversedList(State *s, int depth, int count) const
    {
	int lowest = depth - count;
	if (s->listTop == kNone || s->listSlot < lowest || count < 2) {
	    return;
	}
	for (;;) {
	    int top = s->listTop, slot = s->listSlot;
	    PopList(&top, &slot);
	    if (top == kNone || slot < lowest) {
		break;
	    }
	    s->listTop = top;
	    s->listSlot = slot;
	}
	s->listSlot = lowest + (depth - 1 - s->listSlot);
    }

    bool FollowEdges(int pc, const InstructionDesc *desc, const State &next)
    {
	int op = bytes_[pc];
	int fallthrough = pc + desc->numBytes;
	switch (op) {
	case INST_DONE: case INST_BREAK: case INST_CONTINUE: case INST_TAILCALL:
	    return true;
	case INST_RETURN_IMM: case INST_SYNTAX:
	    /* goes on only for "return -code ok -level 0" */
	    if (Operand(pc, 0) != TCL_OK || Operand(pc, 1) != 0) {
		return true;
	    }
	    return Fallthrough(pc, fallthrough, next);
	case INST_JUMP1: case INST_JUMP4:
	    return Enter(pc + Operand(pc, 0), next, pc);
	case INST_JUMP_TRUE1: case INST_JUMP_TRUE4: case INST_JUMP_FALSE1:
	case INST_JUMP_FALSE4:
	    return Enter(pc + Operand(pc, 0), next, pc)
		    && Fallthrough(pc, fallthrough, next);
	case INST_JUMP_TABLE:
	    return JumpTableEdges(pc, next) && Fallthrough(pc, fallthrough, next);
	case INST_RETURN_CODE_BRANCH:
	    /* error, return, break, continue, other: 2 * code - 1 ahead */
	    for (int code = TCL_ERROR; code <= TCL_CONTINUE + 1; code++) {
		State branch = next;
		if (code == TCL_ERROR || code == TCL_RETURN) {
		    branch.mayLoop = branch.optionsMayLoop = false;
		}
		if (!Enter(pc + 2 * code - 1, branch, pc)) {
		    return false;
		}
	    }
	    return true;
	case INST_FOREACH_START:
	    return Enter(StepOffset(pc, ForeachInfoAt(pc)), next, pc);
	case INST_FOREACH_STEP: {
	    /* the body runs after the step has set the loop's variables */
	    State body = next;
	    body.assigned = WithForeachVariables(body.assigned, next.foreachTop);
	    return Enter(next.foreachTop + 5, body, pc)
		    && Fallthrough(pc, fallthrough, next);
	}
	default:
	    return Fallthrough(pc, fallthrough, next);
	}
    }

    bool Fallthrough(int pc, int target, const State &next)
    {
	if (target >= size_) {
	    return Fail("CODE", pc, "execution runs past the end of the code");
	}
	return Enter(target, next, pc);
    }

    bool JumpTableEdges(int pc, const State &next)
    {
	auto info = static_cast<JumptableInfo *>(
		code_->auxDataArrayPtr[Operand(pc, 0)].clientData);
	Tcl_HashSearch search;
	for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&info->hashTable, &search);
		h != nullptr; h = Tcl_NextHashEntry(&search)) {
	    if (!Enter(pc + static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(h))), next, pc)) {
		return false;
	    }
	}
	return true;
    }

    Tcl_Interp *interp_;
    const ByteCode *code_;
    int numLocals_;
    const char *where_;
    const unsigned char *bytes_;
    int size_;
    const AuxDataType *foreachType_ = nullptr;
    const AuxDataType *jumptableType_ = nullptr;
    const AuxDataType *dictUpdateType_ = nullptr;
    std::vector<unsigned char> isStart_;
    std::vector<State> states_;
    std::vector<int> innermostAny_;	/* per offset: RangeFor's answers */
    std::vector<int> innermostCatch_;
    std::vector<int> innermostContinue_;
    std::vector<unsigned char> changes_;	/* per offset: state widenings */
    std::vector<unsigned char> linkSlots_;	/* per local: made a link */
    std::vector<int> tempBit_;	/* per local: its number among the
				 * temporaries, or kNamed */
    BitSets tempSets_;		/* sets of temporaries known to be set */
    std::vector<int> listPrev_;	/* per "list": the list chain below it */
    std::vector<int> listPrevSlot_;
    std::vector<uint64_t> pending_;	/* per offset, by bit: to be stepped */
    int firstPending_ = 0;	/* no offset below it is pending */
};

} // namespace

int VerifyByteCode(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where)
{
    Verifier verifier(interp, codePtr, numLocals, where);
    return verifier.Run() ? TCL_OK : TCL_ERROR;
}

} // namespace mervane
