/*
 * verify_aux.cpp --
 *
 *	The users of each aux item (see verify_aux.h).
 */
#include "loader/verify_aux.h"

#include "common/tcl_internal.h"

#include <cstring>

namespace mervane {
namespace {

/*
 * The instructions that name an aux item, with the kind of use each
 * counts as and the most users of that kind one item has in code that
 * Tcl 8.6 compiles (tclCompCmds.c: TclCompileForeachCmd and lmap,
 * TclCompileDictUpdateCmd; tclCompCmdsSZ.c: IssueSwitchJumpTable).
 */
struct AuxUserRow {
    int op;
    int kind;	/* which counter of the item */
    int limit;
};

constexpr AuxUserRow kAuxUsers[] = {
    {INST_FOREACH_START, 0, 1},
    {INST_JUMP_TABLE, 0, 1},
    {INST_DICT_UPDATE_START, 0, 1},
    {INST_DICT_UPDATE_END, 1, 2},	/* the normal and the exceptional exit */
};

const AuxUserRow *RowFor(int op)
{
    for (const AuxUserRow &row : kAuxUsers) {
	if (row.op == op) {
	    return &row;
	}
    }
    return nullptr;
}

} // namespace

int AuxUsers::Limit(int op)
{
    const AuxUserRow *row = RowFor(op);
    return row != nullptr ? row->limit : 0;
}

AuxUsers::Use AuxUsers::Take(unsigned index, int op)
{
    const AuxUserRow *row = RowFor(op);
    if (row == nullptr || index >= numItems_) {
	return Use::kTooMany;
    }
    if (!counted_) {
	/* (kept from one code to the next: only grown, zeroed as needed) */
	if (counts_.size() < numItems_) {
	    counts_.resize(numItems_);
	}
	std::memset(counts_.data(), 0, numItems_ * sizeof(counts_[0]));
	counted_ = true;
    }
    std::array<unsigned char, 2> &counts = counts_[index];
    bool first = counts[0] == 0 && counts[1] == 0;
    if (counts[row->kind] >= row->limit) {
	return Use::kTooMany;
    }
    counts[row->kind]++;
    return first ? Use::kFirst : Use::kAgain;
}

} // namespace mervane
