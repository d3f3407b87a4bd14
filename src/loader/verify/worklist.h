/*
 * worklist.h --
 *
 *	The verifier walk's worklist: the code offsets whose states are to be
 *	stepped, one bit per offset.
 */
#ifndef MERVANE_VERIFY_WORKLIST_H
#define MERVANE_VERIFY_WORKLIST_H

#include "loader/verify/workspace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mervane {
namespace verify {
namespace {

/*
 * The pending offset that comes first in the code is stepped first. Code
 * mostly runs forward, so a state is mostly final by the time it is
 * stepped, and a loop settles before the code behind it is stepped again.
 */
class Worklist {
public:
    /* Empty, for code of `size` bytes, in the workspace's table. */
    void Reset(ScratchArray<uint64_t> &table, int size)
    {
	numWords_ = (static_cast<size_t>(size) + 63) / 64;
	words_ = table.Fill(numWords_, 0);
	size_ = size;
	first_ = size;
    }

    void Mark(int pc)
    {
	words_[pc / 64] |= uint64_t(1) << (pc % 64);
	first_ = std::min(first_, pc);
    }

    /* Takes the first pending offset off the list; -1 when none is. */
    int Next()
    {
	for (size_t word = first_ / 64; word < numWords_; word++) {
	    if (words_[word] != 0) {
		int bit = __builtin_ctzll(words_[word]);
		words_[word] &= words_[word] - 1;
		first_ = static_cast<int>(word * 64) + bit;
		return first_;
	    }
	}
	first_ = size_;
	return -1;
    }

    bool NoneBelow(int pc) const
    {
	size_t word = static_cast<size_t>(pc) / 64;
	for (size_t w = static_cast<size_t>(first_) / 64; w < word; w++) {
	    if (words_[w] != 0) {
		return false;
	    }
	}
	return (words_[word] & ((uint64_t(1) << (pc % 64)) - 1)) == 0;
    }

    /* The walk goes on at pc as if Next had taken it: nothing is pending
     * below it (NoneBelow), so the next look for an offset starts there. */
    void GoOnAt(int pc) { first_ = pc; }

private:
    uint64_t *words_ = nullptr;
    size_t numWords_ = 0;
    int size_ = 0;
    int first_ = 0;	/* no offset below it is pending */
};

} // namespace
} // namespace verify
} // namespace mervane

#endif /* MERVANE_VERIFY_WORKLIST_H */
