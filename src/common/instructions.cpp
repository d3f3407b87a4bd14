/*
 * instructions.cpp --
 *
 *	The rows of the instruction model (see instructions.h): one row per
 *	opcode, in opcode order, as Tcl's own table in tclCompile.c has one.
 *	Each row restates Tcl's part (name, length, stack effect, operand
 *	types), which the table is checked against when the rows are built,
 *	and adds everything the verifier and the compiler's walks need:
 *
 *	  Takes(n)	reads and removes n items (Tcl's effect says what it
 *			leaves); Takes(kCount) and the like: its count says
 *			(ShapeKind); Takes(kDynamic): the code before it says
 *	  Is(...)	its facts (InstructionFact)
 *	  Counts(lo)	the smallest count (first operand) it accepts
 *	  Accepts(i, lo, hi)	the values operand i may take
 *	  Bounds(i, lo, hi, fault)	the values of operand i the engine can
 *			take at all, and the fault outside them
 *	  Local(use)	what it does to a temporary its local operand names
 *	  Aux(kind)	the aux item its AUX4 operand names
 *	  OnList(n)	the item on top of the stack must be the untouched
 *			result of a "list" of at least n items
 *
 *	Accepts and Counts hold exactly what Tcl 8.6.13's compiler emits
 *	wherever the engine uses the value without a bound of its own;
 *	docs/format.md lists them per instruction, with the reason.
 */
#include "common/instructions.h"

#include <cinttypes>
#include <climits>
#include <cstring>
#include <mutex>

namespace dremlin {
namespace {

constexpr InstOperandType INT1 = OPERAND_INT1, INT4 = OPERAND_INT4,
	UINT1 = OPERAND_UINT1, UINT4 = OPERAND_UINT4, IDX4 = OPERAND_IDX4,
	LVT1 = OPERAND_LVT1, LVT4 = OPERAND_LVT4, AUX4 = OPERAND_AUX4,
	OFFSET1 = OPERAND_OFFSET1, OFFSET4 = OPERAND_OFFSET4,
	LIT1 = OPERAND_LIT1, LIT4 = OPERAND_LIT4, SCLS1 = OPERAND_SCLS1;

/* Tcl's stack effect of the instructions whose effect their operands or
 * the code before them decide. */
constexpr int kVaries = INT_MIN;

constexpr ShapeKind kCount = ShapeKind::kCount,
	kCountPlusOne = ShapeKind::kCountPlusOne, kOver = ShapeKind::kOver,
	kReverse = ShapeKind::kReverse, kDynamic = ShapeKind::kDynamic;

/* One row as written below; FillRows makes the InstructionRow of it. */
struct Spec {
    const char *name = nullptr;
    int numBytes = 0;
    int stackEffect = 0;
    int numOperands = 0;
    InstOperandType opTypes[MAX_INSTRUCTION_OPERANDS] = {};
    ShapeKind shape = kDynamic;
    int reads = 0;
    uint32_t facts = 0;
    LocalUse localUse = LocalUse::kRefused;
    AuxKind aux = AuxKind::kNone;
    OperandRange accepts[MAX_INSTRUCTION_OPERANDS] = {};
    bool narrowed[MAX_INSTRUCTION_OPERANDS] = {};
    int onList = 0;
    EngineBound engineBound;

    /* A copy with one field set, for the row's chain of settings. */
    template <typename T>
    constexpr Spec With(T Spec::*field, T value) const
    {
	Spec s = *this;
	s.*field = value;
	return s;
    }

    constexpr Spec Takes(int n) const
    {
	return With(&Spec::shape, ShapeKind::kFixed).With(&Spec::reads, n);
    }
    constexpr Spec Takes(ShapeKind kind) const { return With(&Spec::shape, kind); }
    constexpr Spec Is(uint32_t more) const { return With(&Spec::facts, facts | more); }
    constexpr Spec Local(LocalUse use) const { return With(&Spec::localUse, use); }
    constexpr Spec Aux(AuxKind kind) const { return With(&Spec::aux, kind); }
    constexpr Spec OnList(int items) const { return With(&Spec::onList, items); }
    constexpr Spec Accepts(int operand, int64_t lo, int64_t hi) const
    {
	Spec s = *this;
	s.accepts[operand] = {lo, hi};
	s.narrowed[operand] = true;
	return s;
    }
    constexpr Spec Counts(int64_t lo) const { return Accepts(0, lo, accepts[0].hi); }
    constexpr Spec Bounds(int operand, int64_t lo, int64_t hi, const char *fault) const
    {
	EngineBound bound;
	bound.operand = static_cast<signed char>(operand);
	bound.values = {lo, hi};
	bound.fault = fault;
	return With(&Spec::engineBound, bound);
    }
};

/* All values an operand type can hold. */
constexpr OperandRange RangeOf(InstOperandType type)
{
    switch (type) {
    case OPERAND_INT1: case OPERAND_OFFSET1:
	return {-128, 127};
    case OPERAND_UINT1: case OPERAND_LVT1: case OPERAND_LIT1: case OPERAND_SCLS1:
	return {0, 255};
    case OPERAND_INT4: case OPERAND_OFFSET4:
	return {INT32_MIN, INT32_MAX};
    case OPERAND_NONE:
	return {0, 0};
    default:
	return {0, UINT32_MAX};
    }
}

constexpr Spec Op(const char *name, int numBytes, int stackEffect,
	InstOperandType first = OPERAND_NONE, InstOperandType second = OPERAND_NONE)
{
    Spec s{};
    s.name = name;
    s.numBytes = numBytes;
    s.stackEffect = stackEffect;
    s.numOperands = (first != OPERAND_NONE) + (second != OPERAND_NONE);
    s.opTypes[0] = first;
    s.opTypes[1] = second;
    s.accepts[0] = RangeOf(first);
    s.accepts[1] = RangeOf(second);
    return s;
}

/* The engine takes the unsigned level of a return as an int; a negative
 * one makes Tcl panic when the return unwinds. */
constexpr const char *kLevelFault = "return level %" PRId64 " out of range";

/*
 * The rows. kRefused: the engine panics on it or cannot run it safely
 * from a file (the obsolete function calls, the deprecated foreach pair,
 * which falls through into the following bytes and trusts local slots to
 * hold its counters); Tcl's compiler emits none of them.
 */
constexpr Spec kSpecs[] = {
    /* 0 */ Op("done", 1, -1).Takes(1)
	    .Is(kEndsCode | kSteers | kEndsStraightRun),
    /* 1 */ Op("push1", 2, +1, LIT1).Takes(0)
	    .Is(kCannotFail | kPushesLiteral),
    /* 2 */ Op("push4", 5, +1, LIT4).Takes(0)
	    .Is(kCannotFail | kPushesLiteral),
    /* 3 */ Op("pop", 1, -1).Takes(1).Is(kCannotFail),
    /* 4 */ Op("dup", 1, +1).Takes(1).Is(kCannotFail),
    /* Tcl concatenates two parts or more; of none the engine moves the
     * stack's top above its last item */
    /* 5 */ Op("strcat", 2, kVaries, UINT1).Takes(kCount)
	    .Is(kCannotFail).Counts(2),
    /* 6 */ Op("invokeStk1", 2, kVaries, UINT1).Takes(kCount)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kInvokesWords).Counts(1),
    /* 7 */ Op("invokeStk4", 5, kVaries, UINT4).Takes(kCount)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kInvokesWords).Counts(1),
    /* 8 */ Op("evalStk", 1, 0).Takes(1)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion),
    /* 9 */ Op("exprStk", 1, 0).Takes(1)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kExitsUnguarded),
    /* 10 */ Op("loadScalar1", 2, +1, LVT1).Takes(0)
	    .Is(kReadsVariable).Local(LocalUse::kRead),
    /* 11 */ Op("loadScalar4", 5, +1, LVT4).Takes(0)
	    .Is(kReadsVariable).Local(LocalUse::kRead),
    /* 12 */ Op("loadScalarStk", 1, 0).Takes(1).Is(kReadsVariable),
    /* 13 */ Op("loadArray1", 2, 0, LVT1).Takes(1).Is(kReadsVariable),
    /* 14 */ Op("loadArray4", 5, 0, LVT4).Takes(1).Is(kReadsVariable),
    /* 15 */ Op("loadArrayStk", 1, -1).Takes(2).Is(kReadsVariable),
    /* 16 */ Op("loadStk", 1, 0).Takes(1).Is(kReadsVariable),
    /* 17 */ Op("storeScalar1", 2, 0, LVT1).Takes(1).Local(LocalUse::kSet),
    /* 18 */ Op("storeScalar4", 5, 0, LVT4).Takes(1).Local(LocalUse::kSet),
    /* 19 */ Op("storeScalarStk", 1, -1).Takes(2),
    /* 20 */ Op("storeArray1", 2, -1, LVT1).Takes(2),
    /* 21 */ Op("storeArray4", 5, -1, LVT4).Takes(2),
    /* 22 */ Op("storeArrayStk", 1, -2).Takes(3),
    /* 23 */ Op("storeStk", 1, -1).Takes(2),
    /* 24 */ Op("incrScalar1", 2, 0, LVT1).Takes(1).Local(LocalUse::kRead),
    /* 25 */ Op("incrScalarStk", 1, -1).Takes(2),
    /* 26 */ Op("incrArray1", 2, -1, LVT1).Takes(2),
    /* 27 */ Op("incrArrayStk", 1, -2).Takes(3),
    /* 28 */ Op("incrStk", 1, -1).Takes(2),
    /* 29 */ Op("incrScalar1Imm", 3, +1, LVT1, INT1).Takes(0).Local(LocalUse::kRead),
    /* 30 */ Op("incrScalarStkImm", 2, 0, INT1).Takes(1),
    /* 31 */ Op("incrArray1Imm", 3, 0, LVT1, INT1).Takes(1),
    /* 32 */ Op("incrArrayStkImm", 2, -1, INT1).Takes(2),
    /* 33 */ Op("incrStkImm", 2, 0, INT1).Takes(1),
    /* 34 */ Op("jump1", 2, 0, OFFSET1).Takes(0)
	    .Is(kCannotFail | kHasTargets | kPlainJump | kSteers | kEndsStraightRun),
    /* 35 */ Op("jump4", 5, 0, OFFSET4).Takes(0)
	    .Is(kCannotFail | kHasTargets | kPlainJump | kSteers | kEndsStraightRun),
    /* 36 */ Op("jumpTrue1", 2, -1, OFFSET1).Takes(1)
	    .Is(kConditionalJump | kHasTargets | kPlainJump | kEndsStraightRun),
    /* 37 */ Op("jumpTrue4", 5, -1, OFFSET4).Takes(1)
	    .Is(kConditionalJump | kHasTargets | kPlainJump | kEndsStraightRun),
    /* 38 */ Op("jumpFalse1", 2, -1, OFFSET1).Takes(1)
	    .Is(kConditionalJump | kHasTargets | kPlainJump | kEndsStraightRun),
    /* 39 */ Op("jumpFalse4", 5, -1, OFFSET4).Takes(1)
	    .Is(kConditionalJump | kHasTargets | kPlainJump | kEndsStraightRun),
    /* 40 */ Op("lor", 1, -1).Takes(2),
    /* 41 */ Op("land", 1, -1).Takes(2),
    /* 42 */ Op("bitor", 1, -1).Takes(2),
    /* 43 */ Op("bitxor", 1, -1).Takes(2),
    /* 44 */ Op("bitand", 1, -1).Takes(2),
    /* 45 */ Op("eq", 1, -1).Takes(2).Is(kPushesTruth),
    /* 46 */ Op("neq", 1, -1).Takes(2).Is(kPushesTruth),
    /* 47 */ Op("lt", 1, -1).Takes(2).Is(kPushesTruth),
    /* 48 */ Op("gt", 1, -1).Takes(2).Is(kPushesTruth),
    /* 49 */ Op("le", 1, -1).Takes(2).Is(kPushesTruth),
    /* 50 */ Op("ge", 1, -1).Takes(2).Is(kPushesTruth),
    /* 51 */ Op("lshift", 1, -1).Takes(2),
    /* 52 */ Op("rshift", 1, -1).Takes(2),
    /* 53 */ Op("add", 1, -1).Takes(2),
    /* 54 */ Op("sub", 1, -1).Takes(2),
    /* 55 */ Op("mult", 1, -1).Takes(2),
    /* 56 */ Op("div", 1, -1).Takes(2),
    /* 57 */ Op("mod", 1, -1).Takes(2),
    /* 58 */ Op("uplus", 1, 0).Takes(1),
    /* 59 */ Op("uminus", 1, 0).Takes(1),
    /* 60 */ Op("bitnot", 1, 0).Takes(1),
    /* 61 */ Op("not", 1, 0).Takes(1).Is(kPushesTruth),
    /* 62 */ Op("callBuiltinFunc1", 2, +1, UINT1).Takes(kDynamic)
	    .Is(kRefused),
    /* 63 */ Op("callFunc1", 2, kVaries, UINT1).Takes(kDynamic)
	    .Is(kRefused),
    /* 64 */ Op("tryCvtToNumeric", 1, 0).Takes(1),
    /* 65 */ Op("break", 1, 0).Takes(0)
	    .Is(kMayBreak | kSteers | kEndsStraightRun),
    /* 66 */ Op("continue", 1, 0).Takes(0)
	    .Is(kMayBreak | kSteers | kEndsStraightRun),
    /* 67 */ Op("foreach_start4", 5, 0, AUX4).Takes(kDynamic)
	    .Is(kRefused),
    /* 68 */ Op("foreach_step4", 5, +1, AUX4).Takes(kDynamic)
	    .Is(kRefused),
    /* 69 */ Op("beginCatch4", 5, 0, UINT4).Takes(0)
	    .Is(kCannotFail | kNeedsExactDepth | kStartsChain | kOwnChecks | kOwnOperandRules | kEndsStraightRun),
    /* 70 */ Op("endCatch", 1, 0).Takes(0)
	    .Is(kCannotFail | kOwnChecks | kSteers),
    /* 71 */ Op("pushResult", 1, +1).Takes(0).Is(kCannotFail),
    /* 72 */ Op("pushReturnCode", 1, +1).Takes(0)
	    .Is(kCannotFail | kSteers),
    /* 73 */ Op("streq", 1, -1).Takes(2)
	    .Is(kCannotFail | kPushesTruth),
    /* 74 */ Op("strneq", 1, -1).Takes(2)
	    .Is(kCannotFail | kPushesTruth),
    /* 75 */ Op("strcmp", 1, -1).Takes(2)
	    .Is(kCannotFail | kPushesTruth),
    /* 76 */ Op("strlen", 1, 0).Takes(1)
	    .Is(kCannotFail | kPushesTruth),
    /* 77 */ Op("strindex", 1, -1).Takes(2),
    /* 78 */ Op("strmatch", 2, -1, INT1).Takes(2).Is(kPushesTruth),
    /* 79 */ Op("list", 5, kVaries, UINT4).Takes(kCount)
	    .Is(kCannotFail | kSteers),
    /* 80 */ Op("listIndex", 1, -1).Takes(2),
    /* 81 */ Op("listLength", 1, 0).Takes(1).Is(kPushesTruth),
    /* 82 */ Op("appendScalar1", 2, 0, LVT1).Takes(1).Local(LocalUse::kSet),
    /* 83 */ Op("appendScalar4", 5, 0, LVT4).Takes(1).Local(LocalUse::kSet),
    /* 84 */ Op("appendArray1", 2, -1, LVT1).Takes(2),
    /* 85 */ Op("appendArray4", 5, -1, LVT4).Takes(2),
    /* 86 */ Op("appendArrayStk", 1, -2).Takes(3),
    /* 87 */ Op("appendStk", 1, -1).Takes(2),
    /* 88 */ Op("lappendScalar1", 2, 0, LVT1).Takes(1).Local(LocalUse::kSet),
    /* 89 */ Op("lappendScalar4", 5, 0, LVT4).Takes(1).Local(LocalUse::kSet),
    /* 90 */ Op("lappendArray1", 2, -1, LVT1).Takes(2),
    /* 91 */ Op("lappendArray4", 5, -1, LVT4).Takes(2),
    /* 92 */ Op("lappendArrayStk", 1, -2).Takes(3),
    /* 93 */ Op("lappendStk", 1, -1).Takes(2),
    /* 94 */ Op("lindexMulti", 5, kVaries, UINT4).Takes(kCount).Counts(1),
    /* 95 */ Op("over", 5, +1, UINT4).Takes(kOver).Is(kCannotFail),
    /* 96 */ Op("lsetList", 1, -2).Takes(3).Is(kOwnChecks),
    /* 97 */ Op("lsetFlat", 5, kVaries, UINT4).Takes(kCount)
	    .Is(kOwnChecks).Counts(2),
    /* 98 */ Op("returnImm", 9, -1, INT4, UINT4).Takes(2)
	    .Is(kBreakByOperands | kResetsCompletion | kSteers | kEndsStraightRun)
	    .Bounds(1, 0, INT32_MAX, kLevelFault).Accepts(1, 0, INT32_MAX),
    /* 99 */ Op("expon", 1, -1).Takes(2),
    /* 100 */ Op("expandStart", 1, 0).Takes(0)
	    .Is(kCannotFail | kNeedsExactDepth | kStartsChain | kSteers | kEndsStraightRun),
    /* 101 */ Op("expandStkTop", 5, 0, UINT4).Takes(1)
	    .Is(kOwnChecks | kSteers),
    /* 102 */ Op("invokeExpanded", 1, 0).Takes(kDynamic)
	    .Is(kNeedsExactDepth | kMayBreak | kFailsWithWords | kResetsCompletion | kSteers),
    /* 103 */ Op("listIndexImm", 5, 0, IDX4).Takes(1),
    /* 104 */ Op("listRangeImm", 9, 0, IDX4, IDX4).Takes(1),
    /* 105 */ Op("startCommand", 9, 0, OFFSET4, UINT4).Takes(0)
	    .Is(kCannotFail),
    /* 106 */ Op("listIn", 1, -1).Takes(2).Is(kPushesTruth),
    /* 107 */ Op("listNotIn", 1, -1).Takes(2).Is(kPushesTruth),
    /* 108 */ Op("pushReturnOpts", 1, +1).Takes(0)
	    .Is(kCannotFail | kSteers),
    /* 109 */ Op("returnStk", 1, -1).Takes(2)
	    .Is(kMayBreak | kResetsCompletion | kSteers | kEndsStraightRun),
    /* 110 */ Op("dictGet", 5, kVaries, UINT4).Takes(kCountPlusOne).Counts(1),
    /* 111 */ Op("dictSet", 9, kVaries, UINT4, LVT4).Takes(kCountPlusOne)
	    .Is(kResetsCompletion).Counts(1).Local(LocalUse::kSet),
    /* 112 */ Op("dictUnset", 9, kVaries, UINT4, LVT4).Takes(kCount)
	    .Is(kResetsCompletion).Counts(1).Local(LocalUse::kSet),
    /* 113 */ Op("dictIncrImm", 9, 0, INT4, LVT4).Takes(1)
	    .Is(kResetsCompletion).Local(LocalUse::kSet),
    /* 114 */ Op("dictAppend", 5, -1, LVT4).Takes(2).Local(LocalUse::kSet),
    /* 115 */ Op("dictLappend", 5, -1, LVT4).Takes(2).Local(LocalUse::kSet),
    /* 116 */ Op("dictFirst", 5, +2, LVT4).Takes(1)
	    .Is(kPushesTruth | kStartsChain | kSteers).Local(LocalUse::kSet),
    /* 117 */ Op("dictNext", 5, +3, LVT4).Takes(0)
	    .Is(kCannotFail | kPushesTruth | kSteers).Local(LocalUse::kOther),
    /* 118 */ Op("dictDone", 5, 0, LVT4).Takes(0).Is(kSteers).Local(LocalUse::kUnset),
    /* 119 */ Op("dictUpdateStart", 9, 0, LVT4, AUX4).Takes(1)
	    .Is(kOwnChecks | kSteers).Local(LocalUse::kRead).Aux(AuxKind::kDictUpdate),
    /* 120 */ Op("dictUpdateEnd", 9, -1, LVT4, AUX4).Takes(1)
	    .Is(kOwnChecks | kSteers).Local(LocalUse::kOther).Aux(AuxKind::kDictUpdate),
    /* 121 */ Op("jumpTable", 5, -1, AUX4).Takes(1)
	    .Is(kHasTargets | kSteers | kEndsStraightRun).Aux(AuxKind::kJumptable),
    /* 122 */ Op("upvar", 5, -1, LVT4).Takes(2).Is(kMakesLink),
    /* 123 */ Op("nsupvar", 5, -1, LVT4).Takes(2).Is(kMakesLink),
    /* 124 */ Op("variable", 5, -1, LVT4).Takes(1).Is(kMakesLink),
    /* only Tcl's compile-time errors: code TCL_ERROR, level 0 */
    /* 125 */ Op("syntax", 9, -1, INT4, UINT4).Takes(2)
	    .Is(kBreakByOperands | kResetsCompletion | kSteers | kEndsStraightRun)
	    .Bounds(1, 0, INT32_MAX, kLevelFault)
	    .Accepts(0, TCL_ERROR, TCL_ERROR).Accepts(1, 0, 0),
    /* 126 */ Op("reverse", 5, 0, UINT4).Takes(kReverse)
	    .Is(kCannotFail | kSteers),
    /* the flags Tcl emits: advanced, -nocase; a negative value sets the
     * regular expression library's internal flags */
    /* 127 */ Op("regexp", 2, -1, INT1).Takes(2).Is(kPushesTruth)
	    .Accepts(0, TCL_REG_ADVANCED, TCL_REG_ADVANCED | TCL_REG_NOCASE),
    /* 128 */ Op("existScalar", 5, +1, LVT4).Takes(0)
	    .Is(kPushesTruth).Local(LocalUse::kOther),
    /* 129 */ Op("existArray", 5, 0, LVT4).Takes(1).Is(kPushesTruth),
    /* 130 */ Op("existArrayStk", 1, -1).Takes(2).Is(kPushesTruth),
    /* 131 */ Op("existStk", 1, 0).Takes(1).Is(kPushesTruth),
    /* 132 */ Op("nop", 1, 0).Takes(0).Is(kCannotFail),
    /* 133 */ Op("returnCodeBranch", 1, -1).Takes(1)
	    .Is(kCannotFail | kOwnChecks | kOwnOperandRules | kHasTargets | kSteers | kEndsStraightRun),
    /* 134 */ Op("unsetScalar", 6, 0, UINT1, LVT4).Takes(0)
	    .Is(kUnsets).Local(LocalUse::kReadUnlessNoComplain),
    /* 135 */ Op("unsetArray", 6, -1, UINT1, LVT4).Takes(1)
	    .Is(kUnsets),
    /* 136 */ Op("unsetArrayStk", 2, -2, UINT1).Takes(2).Is(kUnsets),
    /* 137 */ Op("unsetStk", 2, -1, UINT1).Takes(1).Is(kUnsets),
    /* 138 */ Op("dictExpand", 1, -1).Takes(2),
    /* 139 */ Op("dictRecombineStk", 1, -3).Takes(3)
	    .Is(kResetsCompletion),
    /* 140 */ Op("dictRecombineImm", 5, -2, LVT4).Takes(2)
	    .Is(kResetsCompletion).Local(LocalUse::kRead),
    /* 141 */ Op("dictExists", 5, kVaries, UINT4).Takes(kCountPlusOne)
	    .Is(kPushesTruth).Counts(1),
    /* 142 */ Op("verifyDict", 1, -1).Takes(1),
    /* 143 */ Op("strmap", 1, -2).Takes(3),
    /* 144 */ Op("strfind", 1, -1).Takes(2).Is(kCannotFail),
    /* 145 */ Op("strrfind", 1, -1).Takes(2).Is(kCannotFail),
    /* 146 */ Op("strrangeImm", 9, 0, IDX4, IDX4).Takes(1),
    /* 147 */ Op("strrange", 1, -2).Takes(3),
    /* 148 */ Op("yield", 1, 0).Takes(1)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kExitsUnguarded),
    /* 149 */ Op("coroName", 1, +1).Takes(0).Is(kCannotFail),
    /* the engine puts the namespace in place of the first word (the
     * command's own name): of one word it would only set the namespace
     * in which the caller's next command is looked up (Tcl writes 256
     * words as 0, which the compiler mends: mend/tailcall_words.cpp) */
    /* 150 */ Op("tailcall", 2, kVaries, UINT1).Takes(kCount)
	    .Is(kSteers).Counts(2),
    /* 151 */ Op("currentNamespace", 1, +1).Takes(0).Is(kCannotFail),
    /* 152 */ Op("infoLevelNumber", 1, +1).Takes(0).Is(kCannotFail),
    /* 153 */ Op("infoLevelArgs", 1, 0).Takes(1),
    /* 154 */ Op("resolveCmd", 1, 0).Takes(1).Is(kCannotFail),
    /* 155 */ Op("tclooSelf", 1, +1).Takes(0),
    /* 156 */ Op("tclooClass", 1, 0).Takes(1),
    /* 157 */ Op("tclooNamespace", 1, 0).Takes(1),
    /* 158 */ Op("tclooIsObject", 1, 0).Takes(1),
    /* 159 */ Op("arrayExistsStk", 1, 0).Takes(1)
	    .Is(kPushesTruth | kResetsCompletion),
    /* 160 */ Op("arrayExistsImm", 5, +1, LVT4).Takes(0)
	    .Is(kPushesTruth | kResetsCompletion),
    /* 161 */ Op("arrayMakeStk", 1, -1).Takes(1)
	    .Is(kResetsCompletion),
    /* 162 */ Op("arrayMakeImm", 5, 0, LVT4).Takes(0)
	    .Is(kResetsCompletion),
    /* replaces one word or more, never more than it has */
    /* 163 */ Op("invokeReplace", 6, kVaries, UINT4, UINT1).Takes(kCountPlusOne)
	    .Is(kMayBreak | kResetsCompletion | kOwnOperandRules | kExitsUnguarded | kInvokesWords)
	    .Counts(1).Accepts(1, 1, 255),
    /* 164 */ Op("listConcat", 1, -1).Takes(2),
    /* 165 */ Op("expandDrop", 1, 0).Takes(kDynamic)
	    .Is(kCannotFail | kNeedsExactDepth | kSteers),
    /* 166 */ Op("foreach_start", 5, +2, AUX4).Takes(kDynamic)
	    .Is(kNeedsExactDepth | kStartsChain | kOwnChecks | kHasTargets | kSteers).Aux(AuxKind::kForeach),
    /* 167 */ Op("foreach_step", 1, 0).Takes(kDynamic)
	    .Is(kNeedsExactDepth | kOwnChecks | kSteers),
    /* 168 */ Op("foreach_end", 1, 0).Takes(kDynamic)
	    .Is(kCannotFail | kNeedsExactDepth | kOwnChecks | kSteers),
    /* 169 */ Op("lmap_collect", 1, -1).Takes(kDynamic)
	    .Is(kCannotFail | kNeedsExactDepth | kOwnChecks | kSteers),
    /* 170 */ Op("strtrim", 1, -1).Takes(2).Is(kCannotFail),
    /* 171 */ Op("strtrimLeft", 1, -1).Takes(2).Is(kCannotFail),
    /* 172 */ Op("strtrimRight", 1, -1).Takes(2).Is(kCannotFail),
    /* 173 */ Op("concatStk", 5, kVaries, UINT4).Takes(kCount)
	    .Is(kCannotFail).Counts(1),
    /* 174 */ Op("strcaseUpper", 1, 0).Takes(1).Is(kCannotFail),
    /* 175 */ Op("strcaseLower", 1, 0).Takes(1).Is(kCannotFail),
    /* 176 */ Op("strcaseTitle", 1, 0).Takes(1).Is(kCannotFail),
    /* 177 */ Op("strreplace", 1, -3).Takes(4),
    /* 178 */ Op("originCmd", 1, 0).Takes(1),
    /* 179 */ Op("tclooNext", 2, kVaries, UINT1).Takes(kCount)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kExitsUnguarded).Counts(1),
    /* 180 */ Op("tclooNextClass", 2, kVaries, UINT1).Takes(kCount)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kExitsUnguarded).Counts(2),
    /* takes the "list" of nsCurrent and the command's words that Tcl
     * builds for it; as with tailcall, a namespace without a command
     * would stay set for the caller, and an empty list is read past */
    /* 181 */ Op("yieldToInvoke", 1, 0).Takes(1)
	    .Is(kMayBreak | kFailsWithWords | kResetsCompletion | kExitsUnguarded | kOwnChecks)
	    .OnList(2),
    /* 182 */ Op("numericType", 1, 0).Takes(1).Is(kCannotFail),
    /* 183 */ Op("tryCvtToBoolean", 1, +1).Takes(1)
	    .Is(kCannotFail | kPushesTruth),
    /* 184 */ Op("strclass", 2, 0, SCLS1).Takes(1).Is(kPushesTruth),
    /* 185 */ Op("lappendList", 5, 0, LVT4).Takes(1).Local(LocalUse::kSet),
    /* 186 */ Op("lappendListArray", 5, -1, LVT4).Takes(2),
    /* 187 */ Op("lappendListArrayStk", 1, -2).Takes(3),
    /* 188 */ Op("lappendListStk", 1, -1).Takes(2),
    /* 189 */ Op("clockRead", 2, +1, UINT1).Takes(0)
	    .Is(kCannotFail).Bounds(0, 0, 3, "unknown clock %" PRId64)
	    .Accepts(0, 0, 3),
};

static_assert(sizeof(kSpecs) / sizeof(kSpecs[0]) == kNumOpcodes,
	"one row per opcode of Tcl 8.6");

InstructionRow rows[256];
const char *problem = nullptr;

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

/* Whether the row as written says what Tcl's table says of the opcode. */
bool AgreesWithTcl(const Spec &spec, const InstructionDesc &desc)
{
    if (desc.name == nullptr || std::strcmp(desc.name, spec.name) != 0
	    || desc.numBytes != spec.numBytes || desc.stackEffect != spec.stackEffect
	    || desc.numOperands != spec.numOperands) {
	return false;
    }
    for (int i = 0; i < spec.numOperands; i++) {
	if (desc.opTypes[i] != spec.opTypes[i]) {
	    return false;
	}
    }
    return true;
}

/* The operand positions, the local operand and the brief pattern. */
void PlaceOperands(InstructionRow &row)
{
    row.localOperand = -1;
    int at = 1;
    for (int i = 0; i < row.numOperands; i++) {
	row.operandAt[i] = static_cast<unsigned char>(at);
	at += OperandWidth(row.opTypes[i]);
	if (row.opTypes[i] == OPERAND_LVT1 || row.opTypes[i] == OPERAND_LVT4) {
	    if (row.facts & kNamesLocal) {
		problem = "Tcl's instruction table has an instruction of two"
			" local operands";
	    }
	    row.facts |= kNamesLocal;
	    row.localOperand = static_cast<signed char>(i);
	}
    }
    if (at != row.numBytes) {
	problem = "Tcl's instruction table does not match the instructions"
		" of Tcl 8.6";
    }
    row.operands = PatternOf(row);
}

bool IsCountType(InstOperandType type)
{
    return type == OPERAND_UINT1 || type == OPERAND_UINT4;
}

/* The facts that follow from the others: kStackOnly (the shapes by a
 * fixed number or a count without any of the facts that make an
 * instruction more than stack work), kCountBoundedByStack (a shape its
 * opcode and operands give), kOwnOperandRules (an operand narrowed below
 * its type's values, a count's smallest value aside, which the brief
 * checks read from minCount). */
void DeriveFacts(InstructionRow &row, const Spec &spec)
{
    constexpr uint32_t kMore = kRefused | kConditionalJump | kNeedsExactDepth
	    | kBreakByOperands | kUnsets | kMakesLink | kStartsChain | kOwnChecks
	    | kSteers;
    bool stackShape = row.shape == ShapeKind::kFixed || row.shape == ShapeKind::kCount
	    || row.shape == ShapeKind::kCountPlusOne;
    if (stackShape && !(row.facts & kMore)) {
	row.facts |= kStackOnly;
    }
    if (row.shape != ShapeKind::kDynamic || (row.facts & kRefused)) {
	row.facts |= kCountBoundedByStack;
    }
    bool count = row.numOperands > 0 && IsCountType(row.opTypes[0]);
    if (count && spec.narrowed[0]) {
	row.minCount = static_cast<unsigned char>(row.accepts[0].lo);
    }
    for (int i = 0; i < row.numOperands; i++) {
	OperandRange all = RangeOf(row.opTypes[i]);
	bool onlyMinCount = i == 0 && count && row.accepts[0].hi == all.hi;
	if (spec.narrowed[i] && !onlyMinCount) {
	    row.facts |= kOwnOperandRules;
	}
    }
    /* operands of rules of their own are never of the brief kinds */
    if (row.facts & kOwnOperandRules) {
	row.operands = OperandPattern::kOther;
    }
}

void CopySpec(int op, const Spec &spec, const InstructionDesc *desc)
{
    InstructionRow &row = rows[op];
    row.desc = desc;
    row.name = desc->name;
    row.numBytes = static_cast<unsigned char>(spec.numBytes);
    row.numOperands = static_cast<unsigned char>(spec.numOperands);
    row.stackEffect = spec.stackEffect;
    row.facts = spec.facts;
    row.shape = spec.shape;
    row.fixedReads = static_cast<signed char>(spec.reads);
    row.aux = spec.aux;
    row.localUse = spec.localUse;
    row.onList = static_cast<unsigned char>(spec.onList);
    row.engineBound = spec.engineBound;
    for (int i = 0; i < MAX_INSTRUCTION_OPERANDS; i++) {
	row.opTypes[i] = spec.opTypes[i];
	row.accepts[i] = spec.accepts[i];
    }
    PlaceOperands(row);
    DeriveFacts(row, spec);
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
	if (!AgreesWithTcl(kSpecs[op], table[op])) {
	    problem = "Tcl's instruction table is not Tcl 8.6's";
	    return;
	}
	CopySpec(op, kSpecs[op], &table[op]);
    }
    /* Tcl 8.6's table ends with the last opcode */
    if (table[kNumOpcodes].name != nullptr) {
	problem = "Tcl's instruction table is not Tcl 8.6's";
    }
    if (rows[INST_START_CMD].operands != OperandPattern::kCommandStart) {
	problem = "Tcl's startCommand does not have the operands of Tcl 8.6's";
    }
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

int64_t OperandValue(const unsigned char *pc, int index)
{
    const InstructionRow &row = RowOf(*pc);
    int value = ReadOperand(pc + row.operandAt[index], row.opTypes[index]);
    OperandRange all = RangeOf(row.opTypes[index]);
    return all.lo == 0 ? int64_t(static_cast<unsigned>(value)) : int64_t(value);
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
