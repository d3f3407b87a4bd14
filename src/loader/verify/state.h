/*
 * state.h --
 *
 *	The abstract state that the verifier's walk keeps on entry to an
 *	instruction.
 */
#ifndef MERVANE_VERIFY_STATE_H
#define MERVANE_VERIFY_STATE_H

#include "loader/bit_sets.h"

#include <climits>
#include <tuple>

namespace mervane {
namespace verify {
namespace {

constexpr int kNone = -1;	/* an empty chain */
constexpr int kUnreached = -1;	/* depth of an instruction not reached yet */

/*
 * The abstract state on entry to an instruction: the stack depth (a range
 * after some catches), the heads of the chains of hidden state (each names
 * the instruction that made the newest entry, or kNone), and a few facts
 * about particular stack items, kept as their slot (-1 for none). (A member
 * added here goes into Members too.)
 */
struct State {
    int depth = kUnreached;	/* most stack items, as the compiler counts */
    int low = 0;		/* fewest stack items: after a catch the engine
				 * may stand lower than the catch began */
    int catchLevel = 0;		/* entries on the catch stack */
    int catchTop = kNone;	/* beginCatch4 of the newest catch entry */
    int expandTop = kNone;	/* expandStart of the newest expansion mark
				 * known to be there */
    int maybeMarksFrom = INT_MAX;	/* marks that may stand above it, on
				 * some paths only, all at this depth or
				 * above (INT_MAX: none); none of them may
				 * be used */
    int expandedAbove = 0;	/* depth just above the newest expanded word:
				 * the engine's stack holds a list's elements
				 * there, which only invokeExpanded and
				 * expandDrop may take off */
    int expandedFrom = INT_MAX;	/* the lowest expanded word of the newest
				 * mark (INT_MAX: none yet) */
    int expandedWords = 0;	/* expanded words of the newest mark: each
				 * may stand for no item at all */
    int foreachTop = kNone;	/* foreach_start of the innermost live loop */
    int listTop = kNone;	/* "list" whose result is still untouched */
    int listSlot = -1;		/* where that result stands now */
    int iterTop = kNone;	/* dictFirst of the newest live dict iterator */
    bool exceptional = false;	/* the engine's completion code is not TCL_OK
				 * (code reached through a catch) */
    bool mayLoop = false;	/* that code may be break or continue */
    int optionsSlot = -1;	/* where options of that exception stand */
    bool optionsMayLoop = false;	/* they may say break or continue */
    int codeSlot = -1;		/* where that code (pushReturnCode) stands */
    bool truthOnTop = false;	/* the top item is a boolean or integer */
    bool topInVariable = false;	/* the top item was just read from a
				 * variable, which still holds it */
    bool iterMaybe = false;	/* that iterator may not have begun: its
				 * dictFirst failed on one path */
    BitSets::Handle assigned = BitSets::kEmpty;	/* temporaries set on
					 * every path, by number */

    bool Exact() const { return low == depth; }

    /* Every member, once: Same compares them all, and Meet tells by them
     * whether a state has changed. */
    auto Members() const
    {
	return std::tie(depth, low, catchLevel, catchTop, expandTop,
		maybeMarksFrom, expandedAbove, expandedFrom, expandedWords,
		foreachTop, listTop, listSlot, iterTop, exceptional, mayLoop,
		optionsSlot, optionsMayLoop, codeSlot, truthOnTop, topInVariable,
		iterMaybe, assigned);
    }

    /* The members on which paths that meet must agree (the rest are met). */
    auto Agreed() const { return std::tie(catchLevel, catchTop, foreachTop); }

    /* Whether every figure is the same as o's. */
    bool Same(const State &o) const { return Members() == o.Members(); }

    bool SameExceptLists(const State &o) const { return Agreed() == o.Agreed(); }
};


} // namespace
} // namespace verify
} // namespace mervane

#endif /* MERVANE_VERIFY_STATE_H */
