/*
 * walk.cpp --
 *
 *	The verifier's walk over the control flow and its worklist.
 */
#include "loader/verify/verifier.h"

namespace mervane {
namespace verify {
namespace {

/* ------------------------------------------------------------------
 * The stack walk.
 */
bool Verifier::WalkStack()
{
    AssignStates();
    listPrev_ = work_.listPrev.Size(size_);
    listPrevSlot_ = work_.listPrevSlot.Size(size_);
    pending_.Reset(work_.pending, size_);
    State entry;
    entry.depth = 0;
    if (!Enter(0, entry, -1)) {
	return false;
    }
    for (int pc = pending_.Next(); pc >= 0; pc = pending_.Next()) {
	State walked = StateAt(pc);
	walkedFrom_ = pc;
	if (!WalkFrom(pc, walked)) {
	    return false;
	}
	if (tempSets_.Overflowed()) {
	    return Fail(Fault::kLimit, walkedFrom_, "the sets of temporaries set on every"
		    " path outgrow the verifier's limit (%d temporaries)",
		    numTemporaries_);
	}
    }
    return true;
}

/* The states of the entries and births that MarkEntry and the pass
 * over the code counted, each unreached. (Only the depth is set: a
 * state is written in full when it is first reached, by Enter or where
 * the walk records a birth, and nothing reads it before.) */
void Verifier::AssignStates()
{
    MarkEntry(0);
    states_ = work_.states.Size(numSlots_);
    State *states = states_;
    for (int i = 0; i < numSlots_; i++) {
	states[i].depth = kUnreached;
    }
    changes_ = nullptr;	/* (made at the first change, in Meet) */
}

/* Steps the instructions from pc on with state s, changed in place,
 * until the code ends, jumps, or falls into an entry. */
bool Verifier::WalkFrom(int pc, State &s)
{
    for (;;) {
	int next;
	if (kFastPaths && (marks_[pc] & kPlain) && IsPlain(s)) {
	    int last = -1;
	    pc = RunPlain(pc, s, &last);
	    unsigned char marks = marks_[pc];
	    if (last >= 0 && (marks & (kEntry | kBirth | kEnd))) {
		if (marks & kEnd) {
		    return Fail(Fault::kCode, last, "execution runs past the end"
			    " of the code");
		}
		if (marks & kEntry) {
		    bool goOn;
		    if (!EnterFallingIn(pc, s, last, &goOn)) {
			return false;
		    }
		    if (!goOn) {
			return true;
		    }
		    continue;
		}
		StateAt(pc) = s;
	    }
	}
	const InstructionRow &row = rows_[bytes_[pc]];
	Short step = Short::kDeclined;
	if (kFastPaths && s.expandTop < 0 && s.expandedAbove == 0) {
	    if ((row.facts & (dremlin::kStackOnly | dremlin::kPlainJump
		    | dremlin::kEndsCode))
		    && (s.iterTop == kNone || !(row.facts & dremlin::kNamesLocal))) {
		step = StepShort(pc, row, s, &next);
	    } else {
		step = StepLoopShort(pc, s, &next);
	    }
	}
	if (step == Short::kFailed
		|| (step == Short::kDeclined && !Step(pc, s, &next))) {
	    return false;
	}
	if (next < 0) {
	    return true;
	}
	unsigned char marks = marks_[next];
	if (marks & kEntry) {
	    bool goOn;
	    if (!EnterFallingIn(next, s, pc, &goOn)) {
		return false;
	    }
	    if (!goOn) {
		return true;
	    }
	} else if (marks & kBirth) {
	    StateAt(next) = s;
	}
	pc = next;
    }
}

/*
 * Enter for an instruction that falls into target. Sets *goOn when the
 * walk goes on from target with s at once, as the worklist would take
 * it next: on its first visit, while no offset below it is pending and
 * no set of temporaries has been dropped (see WalkStack).
 */
bool Verifier::EnterFallingIn(int target, const State &s, int from, bool *goOn)
{
    State &have = StateAt(target);
    *goOn = have.depth == kUnreached && s.depth <= maxStackDepth_
	    && pending_.NoneBelow(target) && !tempSets_.Overflowed();
    if (*goOn) {
	have = s;
	pending_.GoOnAt(target);
	walkedFrom_ = target;
	return true;
    }
    return Enter(target, s, from);
}

/* Records the state on an edge into target; a first visit takes it,
 * later ones must agree. Lists that one path keeps untouched and
 * another does not are simply no longer tracked. */
bool Verifier::Enter(int target, const State &in, int from)
{
    if (in.depth > maxStackDepth_) {
	return Fail(Fault::kStack, from, "stack depth %d exceeds maxStackDepth %d",
		in.depth, maxStackDepth_);
    }
    State &have = StateAt(target);
    if (have.depth == kUnreached) {
	have = in;
	pending_.Mark(target);
	return true;
    }
    /* (a state met with itself stays as it is, unless it names the
     * target, which Meet refuses) */
    if (have.Same(in) && have.expandTop != target && have.iterTop != target) {
	return true;
    }
    return Meet(target, have, in, from);
}


} // namespace
} // namespace verify
} // namespace mervane
