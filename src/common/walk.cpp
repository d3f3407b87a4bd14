/*
 * walk.cpp --
 *
 *	The index of exception ranges and the map of instruction starts
 *	(see walk.h).
 */
#include "common/walk.h"

#include <algorithm>
#include <numeric>

namespace dremlin {

void InstructionStarts::Build(const unsigned char *code, int size)
{
    isStart_.assign(static_cast<size_t>(size), 0);
    const unsigned char *stop = ForEachInstruction(code, code + size,
	    [&](const unsigned char *pc) { isStart_[static_cast<size_t>(pc - code)] = 1; });
    end_ = static_cast<int>(stop - code);
    if (end_ < size) {
	std::fill(isStart_.begin() + end_, isStart_.end(), 1);
    }
}

void RangeIndex::SortRanges(const ExceptionRange *ranges, int numRanges)
{
    ranges_ = ranges;
    numRanges_ = numRanges;
    order_.resize(static_cast<size_t>(numRanges));
    std::iota(order_.begin(), order_.end(), 0);
    if (numRanges < 2) {
	return;
    }
    std::sort(order_.begin(), order_.end(), [this](int a, int b) {
	int startA = ranges_[a].codeOffset, startB = ranges_[b].codeOffset;
	if (startA != startB) {
	    return startA < startB;
	}
	return End(a) != End(b) ? End(a) > End(b) : a < b;
    });
}

/*
 * The innermost range open at an instruction is the newest one pushed in
 * the sweep; the innermost catch range (or range that takes continue)
 * follows from it by the nesting, kept per range.
 */
void RangeIndex::BuildIndex(const unsigned char *code, int size)
{
    catchOf_.resize(static_cast<size_t>(numRanges_));
    continueOf_.resize(static_cast<size_t>(numRanges_));
    innermost_.assign(static_cast<size_t>(size), -1);
    open_.clear();
    size_t next = 0;
    int length = 0;
    for (int pc = ranges_[order_[0]].codeOffset; pc < size; pc += length) {
	length = InstructionLength(code + pc);
	if (length == 0) {
	    break;		/* no opcode: nothing more to index */
	}
	while (!open_.empty() && End(open_.back()) <= pc) {
	    open_.pop_back();
	}
	if (open_.empty() && next == order_.size()) {
	    break;
	}
	/* (a range that begins inside an instruction, which no verified code
	 * has, is taken as beginning at the next one) */
	while (next < order_.size() && ranges_[order_[next]].codeOffset <= pc) {
	    int i = order_[next++];
	    const ExceptionRange &r = ranges_[i];
	    int outer = open_.empty() ? -1 : open_.back();
	    bool isCatch = r.type == CATCH_EXCEPTION_RANGE;
	    catchOf_[i] = isCatch ? i : outer < 0 ? -1 : catchOf_[outer];
	    continueOf_[i] = isCatch || r.continueOffset != -1 ? i
		    : outer < 0 ? -1 : continueOf_[outer];
	    open_.push_back(i);
	}
	innermost_[pc] = open_.empty() ? -1 : open_.back();
    }
}

} // namespace dremlin
