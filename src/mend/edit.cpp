/*
 * edit.cpp --
 *
 *	The compiler's bytecode editor (see edit.h), on GrowInstructions.
 */
#include "mend/edit.h"

#include "common/instructions.h"
#include "mend/relocate.h"

#include <cstring>

namespace dremlin {
namespace {

/* The lengths of the instructions at positions, read before they grow
 * (a growing one-byte jump may be widened on the way). */
std::vector<int> LengthsAt(const CompileEnv *envPtr, const std::vector<int> &positions)
{
    std::vector<int> lengths;
    lengths.reserve(positions.size());
    for (int pos : positions) {
	lengths.push_back(InstructionLength(envPtr->codeStart + pos));
    }
    return lengths;
}

} // namespace

void InsertBefore(CompileEnv *envPtr, std::vector<int> &positions, int count,
	const std::vector<int *> &tracked)
{
    std::vector<int> lengths = LengthsAt(envPtr, positions);
    GrowInstructions(envPtr, positions, count, tracked);
    for (size_t i = 0; i < positions.size(); i++) {
	unsigned char *pc = envPtr->codeStart + positions[i];
	std::memmove(pc + count, pc, static_cast<size_t>(lengths[i]));
    }
}

void InsertAfter(CompileEnv *envPtr, std::vector<int> &positions, int count,
	const std::vector<int *> &tracked)
{
    std::vector<int> lengths = LengthsAt(envPtr, positions);
    GrowInstructions(envPtr, positions, count, tracked);
    for (size_t i = 0; i < positions.size(); i++) {
	positions[i] += lengths[i];
    }
}

void WidenPushes(CompileEnv *envPtr, std::vector<int> &positions,
	const std::vector<int *> &tracked)
{
    std::vector<int> indexes;
    indexes.reserve(positions.size());
    for (int pos : positions) {
	indexes.push_back(PushedLiteral(envPtr->codeStart + pos));
    }
    GrowInstructions(envPtr, positions, RowOf(INST_PUSH4).numBytes
	    - RowOf(INST_PUSH1).numBytes, tracked);
    for (size_t i = 0; i < positions.size(); i++) {
	WriteInstruction(envPtr->codeStart + positions[i], INST_PUSH4, {indexes[i]});
    }
}

void FillWithNops(unsigned char *pc, int count)
{
    std::memset(pc, INST_NOP, static_cast<size_t>(count));
}

} // namespace dremlin
