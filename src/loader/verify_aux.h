/*
 * verify_aux.h --
 *
 *	Which instructions name each aux item. Tcl's compiler makes an aux
 *	item for the instruction that uses it: one foreach_start per foreach
 *	item, one jumpTable per jump table, and for a dict update item one
 *	dictUpdateStart and the dictUpdateEnd of its normal and of its
 *	exceptional exit. Holding loaded code to that keeps the verifier's
 *	work in proportion to the image: an item's content is checked once,
 *	at its first user, and a table's jumps or a loop's variables are
 *	followed from one instruction only, where sharing would repeat them
 *	for every instruction that names the item.
 */
#ifndef MERVANE_VERIFY_AUX_H
#define MERVANE_VERIFY_AUX_H

#include <array>
#include <cstddef>
#include <vector>

namespace mervane {

class AuxUsers {
public:
    enum class Use {
	kFirst,		/* the item's first user: check its content */
	kAgain,		/* a later user within the limit: already checked */
	kTooMany	/* more users of this opcode than Tcl gives an item */
    };

    /* Forgets every use; the code has numItems aux items. (The counts
     * are made at the first use: most code names no item.) */
    void Reset(int numItems)
    {
	numItems_ = numItems > 0 ? static_cast<size_t>(numItems) : 0;
	counted_ = false;
    }

    /* Records that the instruction of opcode op names item index, which
     * the caller has found in range and of op's type. */
    Use Take(unsigned index, int op);

    /* The most instructions of opcode op that may name one item. */
    static int Limit(int op);

private:
    /* Per item: users so far by kind (see kAuxUsers in verify_aux.cpp). */
    std::vector<std::array<unsigned char, 2>> counts_;
    size_t numItems_ = 0;
    bool counted_ = false;	/* counts_ is sized and zeroed for the code */
};

} // namespace mervane

#endif /* MERVANE_VERIFY_AUX_H */
