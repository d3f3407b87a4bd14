/*
 * decodings.cpp --
 *
 *	The table of decodings, from the instruction rows.
 */
#include "loader/verify/decodings.h"

#include "loader/verify/verifier.h"

#include "common/stack_shape.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace mervane {
namespace verify {
namespace {

using dremlin::InstructionRow;
using dremlin::ShapeKind;

/* A stack instruction of a fixed shape or a count. The stack effect of
 * a fixed shape fits the decoding's byte (Tcl's largest is a few items),
 * as the items it takes do already (a signed char in the row, never
 * negative). */
bool IsPlainShape(const InstructionRow &row)
{
    if (!(row.facts & dremlin::kStackOnly)) {
	return false;
    }
    if (row.shape == ShapeKind::kFixed) {
	return row.stackEffect >= SCHAR_MIN && row.stackEffect <= SCHAR_MAX;
    }
    return (row.shape == ShapeKind::kCount || row.shape == ShapeKind::kCountPlusOne)
	    && row.numOperands > 0 && row.operandAt[0] == 1
	    && (row.opTypes[0] == OPERAND_UINT1 || row.opTypes[0] == OPERAND_UINT4);
}

Decoding DecodingOf(const InstructionRow &row)
{
    constexpr uint32_t kOwnWork = dremlin::kRefused | dremlin::kStartsChain
	    | dremlin::kHasTargets | dremlin::kMakesLink;
    bool plain = IsPlainShape(row);
    Decoding d{Decode::kOther, row.numBytes,
	static_cast<unsigned char>(kStart | (plain ? kPlain : 0)), row.minCount, 0, 0, 0};
    if (plain) {
	bool counted = row.shape != ShapeKind::kFixed;
	d.effect = counted ? 0 : static_cast<signed char>(row.stackEffect);
	d.dip = static_cast<signed char>(
		-(counted ? (row.shape == ShapeKind::kCountPlusOne) : row.fixedReads));
	d.follows = static_cast<unsigned char>(
		((row.facts & dremlin::kResetsCompletion) ? kSetsCompletion : 0)
		| ((row.facts & dremlin::kPushesTruth) ? kTruthOnTop : 0)
		| ((row.facts & dremlin::kReadsVariable) ? kVariableOnTop : 0)
		| (counted ? kCounted : 0)
		| (counted && row.opTypes[0] == OPERAND_UINT4 ? kWideCount : 0)
		| ((row.facts & dremlin::kMayBreak) ? kBreaks : 0));
    }
    if (row.numBytes == 0) {
	return d;
    }
    /* a plain jump's offset is a target, checked once every start is
     * known (CheckTargets) */
    if ((row.facts & dremlin::kPlainJump) && row.numOperands == 1
	    && !(row.facts & (kOwnWork & ~dremlin::kHasTargets))) {
	d.kind = Decode::kPlainJump;
	return d;
    }
    if (row.facts & kOwnWork) {
	return d;
    }
    bool wide = row.numOperands > 0 && dremlin::OperandWidth(row.opTypes[0]) == 4;
    bool wideLocal = row.localOperand >= 0
	    && dremlin::OperandWidth(row.opTypes[row.localOperand]) == 4;
    if (row.localOperand >= 0) {
	d.localAt = row.operandAt[row.localOperand];
    }
    switch (row.operands) {
    case dremlin::OperandPattern::kNone: case dremlin::OperandPattern::kImmediates:
	d.kind = Decode::kNone;
	break;
    case dremlin::OperandPattern::kLocalAndImmediates:
	d.kind = wideLocal ? Decode::kLocal4At : Decode::kLocal1At;
	break;
    case dremlin::OperandPattern::kCountAndLocal:
	if (wideLocal) {
	    d.kind = wide ? Decode::kCount4Local4 : Decode::kCount1Local4;
	}
	break;
    case dremlin::OperandPattern::kLiteral:
	d.kind = wide ? Decode::kLiteral4 : Decode::kLiteral1;
	break;
    case dremlin::OperandPattern::kLocal:
	d.kind = wide ? Decode::kLocal4 : Decode::kLocal1;
	break;
    case dremlin::OperandPattern::kCount:
	d.kind = wide ? Decode::kCount4 : Decode::kCount1;
	break;
    case dremlin::OperandPattern::kCommandStart:
	d.kind = Decode::kCommandStart;
	break;
    default:
	break;
    }
    return d;
}

/* The decodings of all 256 byte values, built once. */
const Decoding *Decodings()
{
    static const std::array<Decoding, 256> table = [] {
	std::array<Decoding, 256> t{};
	for (int op = 0; op < 256; op++) {
	    t[op] = DecodingOf(dremlin::RowOf(static_cast<unsigned char>(op)));
	}
	/* DecodeOther gathers these for the limit rules */
	t[INST_RETURN_IMM].kind = Decode::kOther;
	t[INST_SYNTAX].kind = Decode::kOther;
	return t;
    }();
    return table.data();
}

/* The length of the longest instruction: one that starts at least this
 * far from the end of the code lies inside it. */
int LongestInstruction()
{
    static const int longest = [] {
	int n = 0;
	for (int op = 0; op < 256; op++) {
	    n = std::max(n, int(dremlin::RowOf(static_cast<unsigned char>(op)).numBytes));
	}
	return n;
    }();
    return longest;
}

} // namespace
} // namespace verify
} // namespace mervane
