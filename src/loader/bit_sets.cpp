/*
 * bit_sets.cpp --
 *
 *	Interned sets of small integers; see bit_sets.h.
 */
#include "loader/bit_sets.h"

#include <algorithm>

namespace mervane {

namespace {

constexpr int kWordBits = BitSets::kWordBits;

uint64_t Bit(int member)
{
    // Member 70 gives bit 6; its word, 70 / 64 = 1, is picked by the caller. The 64-bit one keeps
    // shifts past 31 defined.
    return uint64_t(1) << (member % kWordBits);
}

} // namespace

void BitSets::ResetPool(int size)
{
    // Sizes up to 64, even 0, take one word; 65 takes two.
    words_ = size <= kWordBits ? 1 : (static_cast<size_t>(size) + kWordBits - 1) / kWordBits;
    pool_.clear();
    index_.clear();
    overflowed_ = false;
    scratch_.assign(words_, 0);
    // Interned first, so that kEmpty names the empty set in pooled mode too.
    if (!Direct()) {
	Intern(scratch_);	/* handle 0: the empty set */
    }
}

bool BitSets::Has(Handle set, int member) const
{
    if (Direct()) {
	return (set & Bit(member)) != 0;
    }
    return (Words(set)[member / kWordBits] & Bit(member)) != 0;
}

BitSets::Handle BitSets::With(Handle set, int member)
{
    return Direct() ? (set | Bit(member)) : Change(set, member, true);
}

BitSets::Handle BitSets::Without(Handle set, int member)
{
    return Direct() ? (set & ~Bit(member)) : Change(set, member, false);
}

BitSets::Handle BitSets::Meet(Handle a, Handle b)
{
    if (Direct()) {
	return a & b;
    }
    if (a == b) {
	return a;
    }
    const uint64_t *x = Words(a), *y = Words(b);
    for (size_t i = 0; i < words_; i++) {
	scratch_[i] = x[i] & y[i];
    }
    return Intern(scratch_);
}

BitSets::Handle BitSets::Change(Handle set, int member, bool present)
{
    // Besides saving a lookup, this guarantees that the XOR below flips the bit the wanted way.
    if (Has(set, member) == present) {
	return set;
    }
    std::copy(Words(set), Words(set) + words_, scratch_.begin());
    scratch_[member / kWordBits] ^= Bit(member);
    return Intern(scratch_);
}

BitSets::Handle BitSets::Intern(const std::vector<uint64_t> &words)
{
    std::string key(reinterpret_cast<const char *>(words.data()),
	    words.size() * sizeof(uint64_t));
    auto found = index_.find(key);
    if (found != index_.end()) {
	return found->second;
    }
    // Sets already interned are still found when the pool is full; only new ones become kEmpty,
    // and the flag stays up until a reset.
    if (pool_.size() + words_ > kMaxPoolWords) {
	overflowed_ = true;
	return kEmpty;
    }
    // Taken before the insertion: with two-word sets and six words pooled, the new handle is 3 and
    // its words start at 6.
    Handle handle = pool_.size() / words_;
    pool_.insert(pool_.end(), words.begin(), words.end());
    index_.emplace(std::move(key), handle);
    return handle;
}

} // namespace mervane
