/*
 * What the mends take from the shared model of the bytecode, on hand-made
 * code: where instructions begin (an address inside one moves to its end,
 * and nothing moves past a byte that is no opcode), the handlers of each
 * kind of exception range, the ranges that begin between two offsets
 * whatever their order in the array, and instructions written by their
 * rows' operand types.
 */
#include "test_support.h"

#include "common/instructions.h"
#include "common/walk.h"

#include <vector>

namespace {

using dremlin::test::InterpTest;

class MendWalkTest : public InterpTest {};

/* WriteInstruction with the operands of a table row. */
unsigned char *WriteWith(unsigned char *p, unsigned char opcode, const std::vector<int> &operands)
{
    switch (operands.size()) {
    case 0:
	return dremlin::WriteInstruction(p, opcode);
    case 1:
	return dremlin::WriteInstruction(p, opcode, {operands[0]});
    default:
	return dremlin::WriteInstruction(p, opcode, {operands[0], operands[1]});
    }
}

TEST_F(MendWalkTest, AddressesInsideAnInstructionMoveToItsEnd)
{
    /* push1 0; jump4 +5; nop; then a byte that is no opcode and a nop */
    const std::vector<unsigned char> code = {INST_PUSH1, 0, INST_JUMP4, 0, 0, 0, 5,
	    INST_NOP, 0xff, INST_NOP};
    dremlin::InstructionStarts starts;
    starts.Build(code.data(), static_cast<int>(code.size()));
    const struct {
	int offset;
	int moved;
    } cases[] = {
	{0, 0}, {1, 2}, {2, 2}, {3, 7}, {6, 7}, {7, 7},
	{8, 8}, {9, 9},		/* from the byte that is no opcode on: kept */
	{-1, -1}, {10, 10}, {99, 99}	/* outside the code: kept */
    };
    for (const auto &c : cases) {
	EXPECT_EQ(starts.StartAtOrAfter(c.offset), c.moved) << "offset " << c.offset;
    }

    /* an instruction cut short by the end of the code ends where its row
     * says */
    const std::vector<unsigned char> cut = {INST_NOP, INST_JUMP4, 0, 0};
    starts.Build(cut.data(), static_cast<int>(cut.size()));
    EXPECT_EQ(starts.StartAtOrAfter(1), 1);
    EXPECT_EQ(starts.StartAtOrAfter(2), 6);
    EXPECT_EQ(starts.StartAtOrAfter(3), 6);
}

TEST_F(MendWalkTest, HandlersOfEachKindOfRange)
{
    using dremlin::Handler;
    const struct {
	ExceptionRange range;
	std::vector<std::pair<int, Handler>> handlers;
    } cases[] = {
	{{LOOP_EXCEPTION_RANGE, 0, 0, 4, 10, 11, -1},
	 {{10, Handler::kBreak}, {11, Handler::kContinue}}},
	{{LOOP_EXCEPTION_RANGE, 0, 0, 4, 10, -1, -1}, {{10, Handler::kBreak}}},
	{{CATCH_EXCEPTION_RANGE, 0, 0, 4, -1, -1, 12}, {{12, Handler::kCatch}}},
    };
    for (const auto &c : cases) {
	std::vector<std::pair<int, Handler>> seen;
	EXPECT_TRUE(dremlin::ForEachHandler(c.range, [&](const int &handler, Handler kind) {
	    seen.emplace_back(handler, kind);
	    return true;
	}));
	EXPECT_TRUE(seen == c.handlers) << "range of type " << c.range.type;
    }
    ExceptionRange loop = cases[0].range;
    dremlin::ForEachHandler(loop, [](int &handler, Handler) {
	handler += 100;
	return true;
    });
    EXPECT_EQ(loop.breakOffset, 110);
    EXPECT_EQ(loop.continueOffset, 111);
    EXPECT_EQ(loop.catchOffset, -1);
    /* a visit that returns false ends the walk: the continue is not seen */
    int visits = 0;
    EXPECT_FALSE(dremlin::ForEachHandler(loop, [&](int, Handler) {
	visits++;
	return false;
    }));
    EXPECT_EQ(visits, 1);
}

TEST_F(MendWalkTest, RangesBeginningBetweenTwoOffsets)
{
    /* starts 8, 2, 5, 5, 12 in the array; the index sorts them */
    const std::vector<ExceptionRange> ranges = {
	{LOOP_EXCEPTION_RANGE, 1, 8, 2, 10, -1, -1},
	{LOOP_EXCEPTION_RANGE, 0, 2, 12, 14, 15, -1},
	{CATCH_EXCEPTION_RANGE, 1, 5, 6, -1, -1, 13},
	{LOOP_EXCEPTION_RANGE, 2, 5, 1, 6, -1, -1},
	{CATCH_EXCEPTION_RANGE, 1, 12, 1, -1, -1, 13},
    };
    dremlin::RangeIndex index;
    index.Sort(ranges.data(), static_cast<int>(ranges.size()));
    const struct {
	int from, to;
	std::vector<int> found;	/* in code order, outer ones first */
    } cases[] = {
	{0, 20, {1, 2, 3, 0, 4}},
	{3, 8, {2, 3}},		/* from included, to not */
	{5, 6, {2, 3}},
	{6, 8, {}},
	{8, 13, {0, 4}},
	{13, 20, {}},
    };
    for (const auto &c : cases) {
	std::vector<int> found;
	index.ForEachStartingIn(c.from, c.to, [&](int i) { found.push_back(i); });
	EXPECT_EQ(found, c.found) << "from " << c.from << " to " << c.to;
    }
}

TEST_F(MendWalkTest, InstructionsAreWrittenByTheirOperandTypes)
{
    const struct {
	unsigned char opcode;
	std::vector<int> operands;
	std::vector<unsigned char> bytes;
    } cases[] = {
	{INST_POP, {}, {INST_POP}},
	{INST_LIST, {0}, {INST_LIST, 0, 0, 0, 0}},
	{INST_REVERSE, {258}, {INST_REVERSE, 0, 0, 1, 2}},
	{INST_JUMP4, {-2}, {INST_JUMP4, 0xff, 0xff, 0xff, 0xfe}},
	{INST_PUSH1, {200}, {INST_PUSH1, 200}},
	{INST_INCR_SCALAR1_IMM, {3, -1}, {INST_INCR_SCALAR1_IMM, 3, 0xff}},
    };
    for (const auto &c : cases) {
	std::vector<unsigned char> code(8, INST_NOP);
	unsigned char *end = WriteWith(code.data(), c.opcode, c.operands);
	EXPECT_EQ(std::vector<unsigned char>(code.data(), end), c.bytes)
		<< dremlin::RowOf(c.opcode).name;
	for (size_t i = 0; i < c.operands.size(); i++) {
	    EXPECT_EQ(dremlin::OperandOf(code.data(), static_cast<int>(i)), c.operands[i]);
	}
    }
}

} // namespace
