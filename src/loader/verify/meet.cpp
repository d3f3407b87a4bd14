/*
 * meet.cpp --
 *
 *	The verifier's meet of two states where paths meet.
 */
#include "loader/verify/verifier.h"

#include <algorithm>
#include <vector>

namespace mervane {
namespace verify {
namespace {

/* A later visit of target, whose state is `have`. (Out of line: most
 * visits are first ones.) */
__attribute__((noinline)) bool Verifier::Meet(int target, State &have, const State &in,
	int from)
{
    if (!have.SameExceptLists(in)) {
	return Fail(Fault::kStack, from, "paths meet at offset %d with different"
		" %s", target, Difference(have, in));
    }
    State met = have;
    MeetMarks(&met, have, in);
    if (met.expandTop == target) {
	return Fail(Fault::kStack, from, "paths meet at offset %d with different"
		" expansions in progress", target);
    }
    if (!MeetIterators(&met, in) || met.iterTop == target) {
	return Fail(Fault::kStack, from, "paths meet at offset %d with different"
		" dict iterations in progress", target);
    }
    met.exceptional = have.exceptional && in.exceptional;
    met.mayLoop = have.mayLoop || in.mayLoop;
    met.truthOnTop = have.truthOnTop && in.truthOnTop;
    met.topInVariable = have.topInVariable && in.topInVariable;
    met.assigned = tempSets_.Meet(have.assigned, in.assigned);
    met.optionsMayLoop = have.optionsMayLoop || in.optionsMayLoop;
    if (have.optionsSlot != in.optionsSlot || have.depth != in.depth) {
	met.optionsSlot = -1;
    }
    if (have.codeSlot != in.codeSlot || have.depth != in.depth) {
	met.codeSlot = -1;
    }
    met.depth = std::max(have.depth, in.depth);
    met.low = std::min(have.low, in.low);
    MeetLists(&met.listTop, &met.listSlot, in.listTop, in.listSlot);
    /* (the members that paths agree on are have's: see SameExceptLists) */
    bool changed = !met.Same(have);
    if (changed) {
	/* Each change makes a state weaker. Stepped in code order, the
	 * code Tcl compiles changes a state at most twice (in Tcl's
	 * library, tcllib and Tcl's test suite); a loop that
	 * keeps changing one (a stack that grows each round) would
	 * otherwise take time quadratic in the code. */
	if (changes_ == nullptr) {
	    changes_ = work_.changes.Fill(numSlots_, 0);
	}
	if (++changes_[slotOf_[target]] > kMaxChanges) {
	    return Fail(Fault::kStack, from, "the state at offset %d keeps changing"
		    " around a loop (depth %d to %d)", target, met.low, met.depth);
	}
	have = met;
	pending_.Mark(target);
    }
    return true;
}

/*
 * A catch can leave the marks of expansions begun below its depth (the
 * engine drops only those at or above it), so paths may meet with
 * different marks. The marks they share stay known; the others may be
 * there or not, and no instruction may use one until the stack is cut
 * below them. The figures of the newest shared mark on a path where
 * more stand above it are those recorded where the next one began.
 */
void Verifier::MeetMarks(State *met, const State &a, const State &b) const
{
    met->expandedAbove = std::max(a.expandedAbove, b.expandedAbove);
    met->maybeMarksFrom = std::min(a.maybeMarksFrom, b.maybeMarksFrom);
    if (a.expandTop == b.expandTop) {
	met->expandedFrom = std::min(a.expandedFrom, b.expandedFrom);
	met->expandedWords = std::max(a.expandedWords, b.expandedWords);
	return;
    }
    std::vector<int> chain;
    for (int mark = a.expandTop; mark >= 0; mark = StateAt(mark).expandTop) {
	chain.push_back(mark);
    }
    int shared = b.expandTop;
    while (shared >= 0 && std::find(chain.begin(), chain.end(), shared) == chain.end()) {
	shared = StateAt(shared).expandTop;
    }
    met->expandTop = shared;
    met->expandedFrom = INT_MAX;
    met->expandedWords = 0;
    for (const State *side : {&a, &b}) {
	const State *figures = side;
	for (int mark = side->expandTop; mark != shared; mark = StateAt(mark).expandTop) {
	    figures = &StateAt(mark);
	    met->maybeMarksFrom = std::min({met->maybeMarksFrom, figures->depth,
		    figures->maybeMarksFrom});
	}
	met->expandedFrom = std::min(met->expandedFrom, figures->expandedFrom);
	met->expandedWords = std::max(met->expandedWords, figures->expandedWords);
    }
}

/* A dict iteration that has begun on one path and not on the other
 * (the catch edge of a failing dictFirst) is kept as one that may have
 * begun: only unset may touch its slot then. */
bool Verifier::MeetIterators(State *met, const State &in) const
{
    if (met->iterTop == in.iterTop) {
	met->iterMaybe = met->iterMaybe || in.iterMaybe;
	return true;
    }
    /* Two iterations in the same slot over the same older ones (two
     * loops that reuse a temporary) are the same to the engine. */
    if (met->iterTop != kNone && in.iterTop != kNone
	    && Operand(met->iterTop, 0) == Operand(in.iterTop, 0)
	    && StateAt(met->iterTop).iterTop == StateAt(in.iterTop).iterTop
	    && StateAt(met->iterTop).iterMaybe == StateAt(in.iterTop).iterMaybe) {
	met->iterMaybe = met->iterMaybe || in.iterMaybe;
	return true;
    }
    const State *longer = met, *shorter = &in;
    if (met->iterTop == kNone
	    || (in.iterTop != kNone && StateAt(in.iterTop).iterTop == met->iterTop)) {
	std::swap(longer, shorter);
    }
    if (longer->iterTop == kNone || shorter->iterMaybe
	    || StateAt(longer->iterTop).iterTop != shorter->iterTop) {
	return false;
    }
    int top = longer->iterTop;	/* the caller refuses a chain that
				     * would name the target itself */
    met->iterTop = top;
    met->iterMaybe = true;
    return true;
}

const char *Verifier::Difference(const State &a, const State &b)
{
    if (a.catchLevel != b.catchLevel || a.catchTop != b.catchTop) {
	return "catches in progress";
    }
    if (a.foreachTop != b.foreachTop) {
	return "foreach loops in progress";
    }
    return "dict iterations in progress";
}

/* The longest common part of two list chains. */
void Verifier::MeetLists(int *top, int *slot, int otherTop, int otherSlot) const
{
    while (*top != otherTop || *slot != otherSlot) {
	if (*top == kNone || otherTop == kNone) {
	    *top = kNone;
	    *slot = -1;
	    return;
	}
	if (*slot >= otherSlot) {
	    PopList(top, slot);
	} else {
	    PopList(&otherTop, &otherSlot);
	}
    }
}


} // namespace
} // namespace verify
} // namespace mervane
