/*
 * instructions_test.cpp --
 *
 *	The rows of the instruction model against Tcl's own instruction
 *	table and against each other: every opcode has a row and a shape,
 *	lengths, operands and stack effects are Tcl's, and the facts that
 *	depend on each other agree (a plain jump has an offset operand, an
 *	instruction that names an aux item has an aux operand, ...).
 */
#include "common/instructions.h"
#include "common/stack_shape.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

using dremlin::InstructionRow;
using dremlin::ShapeKind;

bool HasOperandOfType(const InstructionRow &row, std::vector<InstOperandType> types)
{
    for (int i = 0; i < row.numOperands; i++) {
	for (InstOperandType type : types) {
	    if (row.opTypes[i] == type) {
		return true;
	    }
	}
    }
    return false;
}

bool FirstOperandIsCount(const InstructionRow &row)
{
    return row.numOperands > 0
	    && (row.opTypes[0] == OPERAND_UINT1 || row.opTypes[0] == OPERAND_UINT4);
}

/* (an interpreter with the package loaded, for Tcl's stubs) */
class InstructionRowsTest : public dremlin::test::InterpTest {
protected:
    const InstructionDesc *Tcl(int op) const
    {
	return static_cast<const InstructionDesc *>(TclGetInstructionTable()) + op;
    }
};

TEST_F(InstructionRowsTest, TheTableIsTcl86s)
{
    EXPECT_EQ(dremlin::InstructionTableProblem(), nullptr);
    for (int op = 0; op < dremlin::kNumOpcodes; op++) {
	const InstructionRow &row = dremlin::RowOf(static_cast<unsigned char>(op));
	SCOPED_TRACE(Tcl(op)->name);
	ASSERT_EQ(row.desc, Tcl(op));
	EXPECT_STREQ(row.name, Tcl(op)->name);
	EXPECT_EQ(row.numBytes, Tcl(op)->numBytes);
	EXPECT_EQ(row.numOperands, Tcl(op)->numOperands);
	EXPECT_EQ(row.stackEffect, Tcl(op)->stackEffect);
	int at = 1;
	for (int i = 0; i < row.numOperands; i++) {
	    EXPECT_EQ(row.opTypes[i], Tcl(op)->opTypes[i]);
	    EXPECT_EQ(row.operandAt[i], at);
	    at += dremlin::OperandWidth(row.opTypes[i]);
	}
	EXPECT_EQ(at, row.numBytes);
    }
    for (int op = dremlin::kNumOpcodes; op < 256; op++) {
	EXPECT_EQ(dremlin::RowOf(static_cast<unsigned char>(op)).numBytes, 0) << op;
    }
}

/* Each shape against Tcl's stack effect: a fixed shape leaves what Tcl
 * says; a count shape changes the depth as Tcl's compiler counts it
 * (1 - n for INT_MIN; the kCountPlusOne instructions, dict get and its
 * kin, take one item more, which their compile procedures adjust for). */
TEST_F(InstructionRowsTest, EveryOpcodeHasAShapeThatAgreesWithTcl)
{
    const std::vector<int> dynamic = {
	INST_INVOKE_EXPANDED, INST_EXPAND_DROP, INST_FOREACH_START,
	INST_FOREACH_STEP, INST_FOREACH_END, INST_LMAP_COLLECT,
    };
    for (int op = 0; op < dremlin::kNumOpcodes; op++) {
	const InstructionRow &row = dremlin::RowOf(static_cast<unsigned char>(op));
	SCOPED_TRACE(row.name);
	if (row.facts & dremlin::kRefused) {
	    continue;
	}
	bool isDynamic = std::find(dynamic.begin(), dynamic.end(), op) != dynamic.end();
	EXPECT_EQ(row.shape == ShapeKind::kDynamic, isDynamic);
	unsigned char code[8] = {static_cast<unsigned char>(op)};
	if (row.shape == ShapeKind::kDynamic) {
	    dremlin::StackShape shape;
	    EXPECT_TRUE(dremlin::DynamicShapeOf(code, 3, 2, &shape));
	    EXPECT_FALSE(dremlin::ShapeOf(code, &shape));
	    continue;
	}
	for (int n : {0, 1, 7}) {
	    if (row.shape != ShapeKind::kFixed) {
		ASSERT_TRUE(FirstOperandIsCount(row));
		dremlin::SetOperand(code, 0, n);
	    }
	    dremlin::StackShape shape;
	    ASSERT_TRUE(dremlin::ShapeOf(code, &shape));
	    EXPECT_GE(shape.pushes, 0);
	    EXPECT_LE(shape.pops, shape.reads);
	    int net = shape.pushes - shape.pops;
	    switch (row.shape) {
	    case ShapeKind::kFixed:
		EXPECT_NE(row.stackEffect, INT_MIN);
		EXPECT_EQ(net, row.stackEffect);
		break;
	    case ShapeKind::kCount:
		EXPECT_EQ(row.stackEffect, INT_MIN);
		EXPECT_EQ(net, 1 - n);
		break;
	    case ShapeKind::kCountPlusOne:
		EXPECT_EQ(row.stackEffect, INT_MIN);
		EXPECT_EQ(net, 1 - n - 1);
		break;
	    default:	/* over and reverse: Tcl's fixed effect */
		EXPECT_EQ(net, row.stackEffect);
		break;
	    }
	}
    }
}

/* The facts that imply one another. */
TEST_F(InstructionRowsTest, FactsAreConsistent)
{
    for (int op = 0; op < dremlin::kNumOpcodes; op++) {
	const InstructionRow &row = dremlin::RowOf(static_cast<unsigned char>(op));
	SCOPED_TRACE(row.name);
	uint32_t f = row.facts;
	if (f & dremlin::kRefused) {
	    continue;	/* refused before anything else is read */
	}
	bool offset = HasOperandOfType(row, {OPERAND_OFFSET1, OPERAND_OFFSET4});
	if (f & dremlin::kPlainJump) {
	    EXPECT_TRUE(row.numOperands == 1 && offset);
	    EXPECT_TRUE(f & dremlin::kHasTargets);
	}
	if (f & dremlin::kConditionalJump) {
	    EXPECT_TRUE(f & dremlin::kPlainJump);
	}
	if (f & dremlin::kHasTargets) {
	    EXPECT_TRUE(offset || row.aux == dremlin::AuxKind::kJumptable
		    || row.aux == dremlin::AuxKind::kForeach || op == INST_RETURN_CODE_BRANCH);
	}
	if (offset && op != INST_START_CMD) {
	    EXPECT_TRUE(f & dremlin::kEndsStraightRun);
	    EXPECT_TRUE(f & dremlin::kHasTargets);
	}
	EXPECT_EQ((f & dremlin::kEndsCode) != 0, op == INST_DONE);
	EXPECT_EQ(row.aux != dremlin::AuxKind::kNone, HasOperandOfType(row, {OPERAND_AUX4}));
	EXPECT_EQ((f & dremlin::kNamesLocal) != 0, row.localOperand >= 0);
	EXPECT_EQ((f & dremlin::kNamesLocal) != 0,
		HasOperandOfType(row, {OPERAND_LVT1, OPERAND_LVT4}));
	if (row.localUse != dremlin::LocalUse::kRefused || (f & dremlin::kMakesLink)) {
	    EXPECT_TRUE(f & dremlin::kNamesLocal);
	}
	if (f & dremlin::kPushesLiteral) {
	    EXPECT_TRUE(row.numOperands == 1 && HasOperandOfType(row, {OPERAND_LIT1, OPERAND_LIT4}));
	    EXPECT_TRUE(row.shape == ShapeKind::kFixed && row.fixedReads == 0
		    && row.stackEffect == 1);
	}
	if (f & dremlin::kInvokesWords) {
	    EXPECT_TRUE(row.shape == ShapeKind::kCount || row.shape == ShapeKind::kCountPlusOne);
	    EXPECT_TRUE(f & dremlin::kMayBreak);
	}
	if (f & dremlin::kBreakByOperands) {
	    EXPECT_EQ(row.numOperands, 2);	/* a completion code and a level */
	}
	if (f & dremlin::kStackOnly) {
	    EXPECT_FALSE(f & (dremlin::kSteers | dremlin::kRefused | dremlin::kHasTargets));
	}
	if (row.minCount > 0) {
	    EXPECT_TRUE(FirstOperandIsCount(row));
	    EXPECT_EQ(row.accepts[0].lo, row.minCount);
	}
	if (row.onList > 0) {
	    EXPECT_TRUE(f & dremlin::kOwnChecks);	/* the verifier looks */
	}
	for (int i = 0; i < row.numOperands; i++) {
	    EXPECT_LE(row.accepts[i].lo, row.accepts[i].hi) << "operand " << i;
	}
	const dremlin::EngineBound &bound = row.engineBound;
	if (bound.operand >= 0) {
	    /* checked where the own operand rules are, and wider than the
	     * form Tcl emits, which is checked after it */
	    EXPECT_LT(bound.operand, row.numOperands);
	    EXPECT_TRUE(f & dremlin::kOwnOperandRules);
	    EXPECT_NE(bound.fault, nullptr);
	    EXPECT_LE(bound.values.lo, row.accepts[bound.operand].lo);
	    EXPECT_GE(bound.values.hi, row.accepts[bound.operand].hi);
	}
    }
}

/* The one reader of pushed literals, by the rows. */
TEST_F(InstructionRowsTest, PushedLiteralReadsBothPushes)
{
    const unsigned char code[] = {INST_PUSH1, 0xFE, INST_PUSH4, 0x00, 0x01, 0x02, 0x03,
	INST_LOAD_SCALAR1, 0x05, INST_NOP, INST_NOP, INST_NOP};
    EXPECT_EQ(dremlin::PushedLiteral(code), 0xFE);
    EXPECT_EQ(dremlin::PushedLiteral(code + 2), 0x010203);
    EXPECT_EQ(dremlin::PushedLiteral(code + 7), -1);
}

} // namespace
