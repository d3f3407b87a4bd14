/*
 * workspace.h --
 *
 *	The verifier's tables, kept from one ByteCode to the next.
 */
#ifndef MERVANE_VERIFY_WORKSPACE_H
#define MERVANE_VERIFY_WORKSPACE_H

#include "loader/bit_sets.h"
#include "loader/verify_aux.h"
#include "loader/verify/state.h"

#include "common/walk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace mervane {
namespace verify {
namespace {

/*
 * An array of plain items that keeps its memory from one ByteCode to the
 * next and leaves new items unset: the tables whose items are written
 * before they are read are only sized (setting them would cost as much as
 * the pass that uses them), the others filled by the verifier itself,
 * which for the many small bodies of a file costs less than a vector's
 * assign.
 */
template <typename T>
class ScratchArray {
public:
    /* Makes room for n items; those already there may be lost. Returns
     * the items, which stay where they are until the next Size or Fill. */
    T *Size(size_t n)
    {
	if (n > capacity_ || items_ == nullptr) {
	    capacity_ = std::max<size_t>(n, 1);
	    items_.reset(new T[capacity_]);
	}
	return items_.get();
    }

    /* Makes room for n items, each set to value. */
    T *Fill(size_t n, const T &value)
    {
	Size(n);
	std::fill_n(items_.get(), n, value);
	return items_.get();
    }

private:
    std::unique_ptr<T[]> items_;
    size_t capacity_ = 0;
};

/*
 * The verifier's tables, kept from one ByteCode to the next on a thread
 * so that verifying the many small bodies of a file allocates nothing
 * once they have grown to the largest. Every table is sized and filled
 * again for each ByteCode (slotOf, listPrev and listPrevSlot are written
 * before they are read, so they are only sized; tempBit is written in
 * full by FindTemporaries; states are set unreached by AssignStates;
 * linkSlots and changes are filled when first needed).
 */
struct Workspace {
    ScratchArray<unsigned char> marks;	/* per offset: kStart, kEntry, kBirth,
					 * kPlain; kEnd past the last */
    ScratchArray<int> slotOf;	/* per entry and birth: its state in states */
    ScratchArray<State> states;	/* per entry and birth */
    ScratchArray<unsigned char> changes;	/* per state: widenings so far */
    dremlin::RangeIndex ranges;	/* the range for each instruction */
    ScratchArray<unsigned char> linkSlots;	/* per local: made a link */
    ScratchArray<int> tempBit;	/* per local: its number among the
				 * temporaries, kUnnumbered or kNamed */
    BitSets tempSets;		/* sets of temporaries known to be set */
    ScratchArray<int> listPrev;	/* per "list": the list chain below it */
    ScratchArray<int> listPrevSlot;
    ScratchArray<uint64_t> pending;	/* per offset, by bit: to be stepped */
    std::vector<int> open;	/* ranges open in a sweep */
    std::vector<int> jumps;	/* instructions whose targets are checked
				 * once every instruction start is known */
    std::vector<int> returns;	/* returnImm and syntax instructions, for
				 * the limit rules */
    AuxUsers auxUsers;		/* per aux item: the instructions naming it */

    /* Code sizes up to this keep their tables for the next ByteCode;
     * the tables of a larger one are freed once it is verified. */
    static constexpr int kKeptCodeSize = 1 << 16;

    void Trim(int codeSize)
    {
	if (codeSize > kKeptCodeSize) {
	    *this = Workspace();
	}
    }
};

/* The workspace of the calling thread, freed when the thread exits. */
Workspace &ThreadWorkspace();

} // namespace
} // namespace verify
} // namespace mervane

#endif /* MERVANE_VERIFY_WORKSPACE_H */
