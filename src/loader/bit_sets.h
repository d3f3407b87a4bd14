/*
 * bit_sets.h --
 *
 *	Sets of small integers (the temporaries a path has set) kept as
 *	handles that compare equal exactly when the sets are equal, so that a
 *	state holding one still compares by value. Up to 64 members a handle
 *	is the set's bits themselves; beyond that it names an interned set in
 *	a pool, so a procedure with any number of temporaries is followed
 *	exactly, at the cost of a lookup only when a set changes. The pool
 *	is bounded: past kMaxPoolWords a change yields the empty set and the
 *	sets report that they overflowed, for the caller to give up.
 */
#ifndef MERVANE_BIT_SETS_H
#define MERVANE_BIT_SETS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervane {

class BitSets {
public:
    using Handle = uint64_t;
    static constexpr Handle kEmpty = 0;
    static constexpr int kWordBits = 64;	/* members per word of a set */

    /* Forgets every set; members are 0 .. size - 1 from now on. (Sets of
     * one word need no pool: most code resets only that.) */
    void Reset(int size)
    {
	if (size <= kWordBits && Direct() && pool_.empty()) {
	    overflowed_ = false;
	    return;
	}
	ResetPool(size);
    }

    bool Has(Handle set, int member) const;
    Handle With(Handle set, int member);
    Handle Without(Handle set, int member);
    Handle Meet(Handle a, Handle b);	/* the intersection */

    /* Whether a set was dropped since Reset because the pool was full. */
    bool Overflowed() const { return overflowed_; }

    /* 64-bit words of interned sets kept at most (32 MB). */
    static constexpr size_t kMaxPoolWords = size_t(1) << 22;

private:
    bool Direct() const { return words_ == 1; }
    const uint64_t *Words(Handle set) const { return &pool_[set * words_]; }
    Handle Intern(const std::vector<uint64_t> &words);
    Handle Change(Handle set, int member, bool present);
    void ResetPool(int size);

    size_t words_ = 1;			/* 64-bit words per set */
    std::vector<uint64_t> pool_;	/* interned sets, words_ each */
    std::unordered_map<std::string, Handle> index_;	/* set -> handle */
    std::vector<uint64_t> scratch_;
    bool overflowed_ = false;
};

} // namespace mervane

#endif /* MERVANE_BIT_SETS_H */
