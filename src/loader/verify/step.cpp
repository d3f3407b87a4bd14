/*
 * step.cpp --
 *
 *	The verifier's general step: an instruction's shape, its exception
 *	edges, its normal edges and the state after it.
 */
#include "loader/verify/verifier.h"

#include <algorithm>

namespace mervane {
namespace verify {
namespace {

/*
 * The engine drops the marks that stand at or above the depth where
 * the catch began, and it compares real depths, in which an expanded
 * word may be an empty list. A mark that stands below the catch's depth
 * by compiled count stays for sure only when an item that is no
 * expanded word stood between it and that depth when the catch began.
 */
bool Verifier::MayStandAtCatch(int catchPc, int mark) const
{
    const State &atCatch = StateAt(catchPc);
    int plainItems;
    if (atCatch.expandTop == mark && atCatch.maybeMarksFrom == INT_MAX) {
	/* the newest mark when the catch began */
	plainItems = atCatch.low - StateAt(mark).depth - atCatch.expandedWords;
    } else if (atCatch.expandedAbove <= StateAt(mark).depth) {
	/* no expanded word stood above the mark when the catch began
	 * (a mark begun inside the catch, after the stack fell below
	 * the catch's depth, or an older one) */
	plainItems = atCatch.low - StateAt(mark).depth;
    } else {
	return true;
    }
    return plainItems <= 0;
}

bool Verifier::IsIteratorSlot(const State &s, int slot) const
{
    int steps = 0;
    for (int it = s.iterTop; it != kNone; it = StateAt(it).iterTop) {
	if (Operand(it, 0) == slot || ++steps > size_) {
	    return true;	/* (a chain longer than the code: refuse) */
	}
    }
    return false;
}

bool Verifier::ComputeShape(int pc, const State &s, Shape *shape)
{
    int op = bytes_[pc];
    const InstructionRow &row = rows_[op];
    if (row.shape == ShapeKind::kFixed) {
	shape->reads = shape->pops = row.fixedReads;
	shape->pushes = row.fixedReads + row.stackEffect;
	return true;
    }
    int n = row.numOperands > 0 ? Operand(pc, 0) : 0;
    /* Counts are unsigned in the code and int in the engine; none can
     * exceed the stack, which also keeps n + 1 from overflowing. */
    if ((row.facts & dremlin::kCountBoundedByStack)
	    && (n < 0 || n > maxStackDepth_)) {
	return Fail(Fault::kStack, pc, "count %u exceeds the stack",
		static_cast<unsigned>(n));
    }
    if (dremlin::ShapeOf(bytes_ + pc, shape)) {
	return true;
    }
    int words = 0, lists = 0;	/* what the dynamic shapes depend on */
    switch (op) {
    case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP:
	if (!CheckNewestMark(pc, s)) {
	    return false;
	}
	if (!s.Exact()) {
	    return Fail(Fault::kStack, pc, "stack depth not known exactly (%d to %d)",
		    s.low, s.depth);
	}
	words = s.depth - StateAt(s.expandTop).depth;
	if (words < 0) {
	    return Fail(Fault::kStack, pc, "stack below its expansion mark");
	}
	break;
    case INST_FOREACH_START:
	lists = ForeachInfoAt(pc)->numLists;
	break;
    case INST_FOREACH_END: case INST_LMAP_COLLECT:
	if (s.foreachTop == kNone) {
	    return Fail(Fault::kStack, pc, "no foreach loop in progress");
	}
	lists = ForeachInfoAt(s.foreachTop)->numLists;
	break;
    }
    if (!dremlin::DynamicShapeOf(bytes_ + pc, words, lists, shape)) {
	return Fail(Fault::kOpcode, pc, "instruction not allowed");
    }
    return true;
}

/* The catch of the engine: unwind the stack to the depth recorded by
 * the newest beginCatch4, drop the expansion marks made since, and go
 * on at the catch target of the innermost catch range around pc. */
bool Verifier::EnterCatch(int pc, const State &s, int lowest, bool loopCode)
{
    if (s.catchLevel == 0) {
	return true;		/* the code returns with the error */
    }
    const ExceptionRange *r = RangeFor(pc, TCL_ERROR);
    if (r == nullptr) {
	return true;
    }
    State t = CallState(pc, s);
    t.depth = StateAt(s.catchTop).depth;
    t.low = std::min(t.depth, lowest);
    CutMarks(&t, s.catchTop);
    while (t.foreachTop != kNone && ForeachBase(t.foreachTop) + 2 > t.low) {
	t.foreachTop = StateAt(t.foreachTop).foreachTop;
    }
    DropLists(&t, t.low);
    t.exceptional = bytes_[pc] != INST_DONE;
    t.mayLoop = loopCode;
    t.truthOnTop = t.topInVariable = false;
    ForgetTagsFrom(&t, 0);		/* values of an earlier exception */
    return Enter(r->catchOffset, t, pc);
}

/*
 * The marks after the engine's catch: those at or above the catch's
 * depth go (marks that may be there included), and so does one that
 * may stand at that depth in real items (see MayStandAtCatch), which
 * then may be there or not.
 */
void Verifier::CutMarks(State *t, int catchPc) const
{
    while (t->expandTop >= 0 && StateAt(t->expandTop).depth >= t->depth) {
	PopExpansion(t);
    }
    if (t->maybeMarksFrom >= t->depth) {
	t->maybeMarksFrom = INT_MAX;
    }
    /* A mark begun below the catch's depth stays; its expanded words are
     * gone when they all stood above the cut. */
    if (t->expandTop >= 0 && t->maybeMarksFrom == INT_MAX
	    && t->expandedFrom >= t->low) {
	t->expandedAbove = StateAt(t->expandTop).expandedAbove;
	t->expandedFrom = INT_MAX;
    }
    while (t->expandTop >= 0 && MayStandAtCatch(catchPc, t->expandTop)) {
	const State &birth = StateAt(t->expandTop);
	t->maybeMarksFrom = std::min({t->maybeMarksFrom, birth.depth,
		birth.maybeMarksFrom});
	t->expandedFrom = std::min(t->expandedFrom, birth.expandedFrom);
	t->expandedWords = birth.expandedWords;
	t->expandTop = birth.expandTop;
    }
    /* Whatever the marks, the words at or above the catch's depth are
     * gone. */
    t->expandedAbove = std::min(t->expandedAbove, t->depth);
    if (t->expandedFrom >= t->depth) {
	t->expandedFrom = INT_MAX;
    }
}

/* A break or continue completion of the instruction at pc, with
 * `left` items on the stack once the engine has dropped its words. */
bool Verifier::EnterLoopExit(int pc, const State &s, int code, int cleanup)
{
    int left = s.depth - cleanup;
    const ExceptionRange *r = RangeFor(pc, code);
    if (r == nullptr) {
	return code == TCL_CONTINUE ? EnterCatch(pc, s, s.low - cleanup, true)
		: true;
    }
    if (r->type == CATCH_EXCEPTION_RANGE) {
	if (s.catchLevel == 0) {
	    return Fail(Fault::kRange, pc, "%s inside a catch range that no"
		    " beginCatch4 opened", code == TCL_BREAK ? "break" : "continue");
	}
	return EnterCatch(pc, s, s.low - cleanup, true);
    }
    State t = CallState(pc, s);
    t.depth = left;
    t.low = s.low - cleanup;
    while (t.foreachTop != kNone && ForeachBase(t.foreachTop) + 2 > t.low) {
	t.foreachTop = StateAt(t.foreachTop).foreachTop;
    }
    DropLists(&t, t.low);
    t.exceptional = false;
    t.truthOnTop = t.topInVariable = false;
    ForgetTagsFrom(&t, t.low);
    int target = code == TCL_BREAK ? r->breakOffset : r->continueOffset;
    if (!(marks_[target] & kEntry)) {
	/* (LoopMayExit found no instruction that takes this edge) */
	return Fail(Fault::kRange, pc, "internal error: the %s target %d of its"
		" loop range was not prepared", code == TCL_BREAK ? "break"
		: "continue", target);
    }
    return Enter(target, t, pc);
}

/*
 * How many items the engine drops before it jumps for a break or
 * continue coming out of the instruction, or -1 when none can come.
 * The engine drops the instruction's own words and jumps to the loop;
 * whatever else stands above the loop's depth stays, so code that may
 * break or continue with more items on the stack must guard the exit
 * with a loop range of its own whose handlers drop them.
 */
int Verifier::LoopExitCleanup(int pc, const Shape &shape) const
{
    return dremlin::MayBreakOrContinue(bytes_ + pc) ? shape.pops : -1;
}

/*
 * Steps the instruction at pc: checks it against s, follows its
 * exception edges and its jumps, and changes s in place into the state
 * after it. *fallthrough is the next instruction when execution goes
 * on there, or -1.
 */
bool Verifier::Step(int pc, State &s, int *fallthrough)
{
    *fallthrough = -1;
    int op = bytes_[pc];
    const InstructionRow &row = rows_[op];
    Shape shape;
    if (!ComputeShape(pc, s, &shape)) {
	return false;
    }
    if (s.low < shape.reads) {
	return Fail(Fault::kStack, pc, "stack underflow (needs %d, has %d)",
		shape.reads, s.low);
    }
    int after = s.depth - shape.pops + shape.pushes;
    if (after > maxStackDepth_ || s.depth > maxStackDepth_) {
	return Fail(Fault::kStack, pc, "stack depth %d exceeds maxStackDepth %d",
		after, maxStackDepth_);
    }
    if (!CheckHiddenState(pc, s, shape)) {
	return false;
    }
    if (!FollowExceptions(pc, row, s, shape)) {
	return false;
    }

    Before before{s.depth, s.low, s.Exact(), ReturnsForSure(pc, s)};
    s.depth = after;
    s.low = before.low - shape.pops + shape.pushes;
    TrackOptions(pc, before, shape, &s);
    if (row.facts & dremlin::kNamesLocal) {
	TrackTemporaries(pc, &s);
    }
    s.truthOnTop = (row.facts & dremlin::kPushesTruth) != 0;
    s.topInVariable = (row.facts & dremlin::kReadsVariable) != 0;
    Transfer(pc, before, shape, &s);
    if (before.returnsForSure) {
	return true;
    }
    return FollowEdges(pc, s, fallthrough);
}

/* Exception edges: most instructions may fail, some may break or
 * continue. */
bool Verifier::FollowExceptions(int pc, const InstructionRow &row, const State &s,
	const Shape &shape)
{
    bool safeJump = ((row.facts & dremlin::kConditionalJump) && s.truthOnTop)
	    || ((row.facts & dremlin::kUnsets) && Operand(pc, 0) == 0);	/* -nocomplain */
    if (!(row.facts & dremlin::kCannotFail) && !safeJump && !EnterCatch(pc, s,
	    s.low - ((row.facts & dremlin::kFailsWithWords) ? 0 : shape.pops))) {
	return false;
    }
    if (!(row.facts & (dremlin::kMayBreak | dremlin::kBreakByOperands))) {
	return true;
    }
    int cleanup = LoopExitCleanup(pc, shape);
    if (ReturnsForSure(pc, s) && !s.optionsMayLoop) {
	cleanup = -1;
    }
    if (cleanup < 0) {
	return true;
    }
    int op = bytes_[pc];
    bool both = op != INST_BREAK && op != INST_CONTINUE;
    if ((both || op == INST_BREAK) && !EnterLoopExit(pc, s, TCL_BREAK, cleanup)) {
	return false;
    }
    if ((both || op == INST_CONTINUE) && !EnterLoopExit(pc, s, TCL_CONTINUE, cleanup)) {
	return false;
    }
    return true;
}

/* invokeExpanded drops its expansion mark before it calls. */
State Verifier::CallState(int pc, const State &s) const
{
    State called = s;
    if (bytes_[pc] == INST_INVOKE_EXPANDED && s.expandTop >= 0) {
	PopExpansion(&called);
    }
    return called;
}

/* Drops the newest expansion mark; the state recorded at its
 * expandStart tells what the older one had expanded. */
void Verifier::PopExpansion(State *s) const
{
    const State &birth = StateAt(s->expandTop);
    s->expandedAbove = birth.expandedAbove;
    s->expandedFrom = birth.expandedFrom;
    s->expandedWords = birth.expandedWords;
    s->maybeMarksFrom = birth.maybeMarksFrom;
    s->expandTop = birth.expandTop;
}

/*
 * returnStk goes on with the next instruction when its options say
 * "-code ok -level 0". Options that pushReturnOpts took while the
 * engine's completion code was an exception never do; Tcl's compiler
 * puts code reached by other paths after such a returnStk, so these
 * options are followed to the returnStk that consumes them.
 */
void Verifier::TrackOptions(int pc, const Before &s, const Shape &shape, State *next)
{
    /* Counted from the top of the stack (by the largest depth), so that
     * it holds where the depth is known only within a range. */
    int op = bytes_[pc];
    int lowest = s.depth - shape.reads;
    if (op == INST_REVERSE) {
	for (int *slot : {&next->optionsSlot, &next->codeSlot}) {
	    if (*slot >= lowest) {
		*slot = lowest + (s.depth - 1 - *slot);
	    }
	}
    } else {
	ForgetTagsFrom(next, lowest);
    }
    /* next->exceptional and mayLoop still are those before the
     * instruction */
    if (op == INST_PUSH_RETURN_OPTIONS && next->exceptional) {
	next->optionsSlot = s.depth;
	next->optionsMayLoop = next->mayLoop;
    }
    if (op == INST_PUSH_RETURN_CODE && next->exceptional) {
	next->codeSlot = s.depth;
    }
    if (op == INST_END_CATCH || (rows_[op].facts & dremlin::kResetsCompletion)) {
	next->exceptional = false;	/* endCatch and calls reset it */
    }
}

bool Verifier::ReturnsForSure(int pc, const State &s) const
{
    return bytes_[pc] == INST_RETURN_STK && s.optionsSlot == s.depth - 2;
}

/* The state after the instruction, on its normal edges. */
void Verifier::Transfer(int pc, const Before &s, const Shape &shape, State *next)
{
    int op = bytes_[pc];
    int lowest = s.low - shape.reads;
    switch (op) {
    case INST_BEGIN_CATCH4:
	next->catchLevel++;
	next->catchTop = pc;
	return;
    case INST_END_CATCH:
	next->catchLevel--;
	next->catchTop = StateAt(next->catchTop).catchTop;
	return;
    case INST_EXPAND_START:
	next->expandTop = pc;
	next->maybeMarksFrom = INT_MAX;
	next->expandedFrom = INT_MAX;
	next->expandedWords = 0;
	return;
    case INST_EXPAND_STKTOP:
	next->expandedAbove = next->depth;
	next->expandedFrom = std::min(next->expandedFrom, next->depth - 1);
	next->expandedWords = next->expandedWords + 1;
	DropLists(next, lowest);
	return;
    case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP:
	PopExpansion(next);
	DropLists(next, lowest);
	return;
    case INST_FOREACH_START:
	next->foreachTop = pc;
	DropLists(next, lowest);
	return;
    case INST_FOREACH_END:
	next->foreachTop = StateAt(next->foreachTop).foreachTop;
	DropLists(next, lowest);
	return;
    case INST_FOREACH_STEP: case INST_LMAP_COLLECT:
	return;
    case INST_DICT_FIRST:
	next->iterTop = pc;
	next->iterMaybe = false;
	DropLists(next, lowest);
	return;
    case INST_DICT_DONE: case INST_UNSET_SCALAR:
	EndIteration(next, Operand(pc, op == INST_UNSET_SCALAR ? 1 : 0));
	return;
    case INST_DICT_UPDATE_START:
	return;
    case INST_LIST:
	DropLists(next, lowest);
	if (!s.exact) {
	    return;
	}
	listPrev_[pc] = next->listTop;
	listPrevSlot_[pc] = next->listSlot;
	next->listTop = pc;
	next->listSlot = lowest;
	return;
    case INST_REVERSE:
	if (!s.exact) {
	    DropLists(next, lowest);
	    return;
	}
	MoveReversedList(next, s.depth, shape.reads);
	return;
    default:
	DropLists(next, lowest);
	return;
    }
}

/* unset or dictDone of the newest iterator's slot ends that
 * iteration; iterations end in the order they began. */
void Verifier::EndIteration(State *s, int slot) const
{
    if (s->iterTop != kNone && Operand(s->iterTop, 0) == slot) {
	const State &birth = StateAt(s->iterTop);
	s->iterTop = birth.iterTop;
	s->iterMaybe = birth.iterMaybe;
    }
}

/* reverse moves the deepest tracked list among the reversed items to
 * its mirrored place and forgets the others, which the chain (lists in
 * stack order) could not describe reversed. dict update reverses its
 * key list with the body's result, which may be a list as well. */
void Verifier::MoveReversedList(State *s, int depth, int count) const
{
    int lowest = depth - count;
    if (s->listTop == kNone || s->listSlot < lowest || count < 2) {
	return;
    }
    for (;;) {
	int top = s->listTop, slot = s->listSlot;
	PopList(&top, &slot);
	if (top == kNone || slot < lowest) {
	    break;
	}
	s->listTop = top;
	s->listSlot = slot;
    }
    s->listSlot = lowest + (depth - 1 - s->listSlot);
}

/* The normal edges out of the instruction at pc, with the state next
 * after it; the fall-through is left to the caller. */
bool Verifier::FollowEdges(int pc, const State &next, int *fallthrough)
{
    return dremlin::ForEachEdge(bytes_, pc, code_->auxDataArrayPtr, next.foreachTop,
	    [&](const dremlin::Edge &edge) {
	switch (edge.kind) {
	case dremlin::EdgeKind::kNext:
	    return Fallthrough(pc, edge.target, fallthrough);
	case dremlin::EdgeKind::kReturnCode: {
	    State branch = next;
	    if (edge.code == TCL_ERROR || edge.code == TCL_RETURN) {
		branch.mayLoop = branch.optionsMayLoop = false;
	    }
	    return Enter(edge.target, branch, pc);
	}
	case dremlin::EdgeKind::kLoopBody: {
	    /* the body runs after the step has set the loop's variables */
	    State body = next;
	    body.assigned = WithForeachVariables(body.assigned, next.foreachTop);
	    return Enter(edge.target, body, pc);
	}
	default:
	    return Enter(edge.target, next, pc);
	}
    });
}


} // namespace
} // namespace verify
} // namespace mervane
