/*
 * loop_guards.cpp --
 *
 *	Guards the break and continue exits that Tcl 8.6 leaves unguarded.
 *	When break or continue comes out of an instruction inside a loop,
 *	the engine removes that instruction's own words and jumps to the
 *	loop's break or continue target; whatever else stands on the stack
 *	above the loop's depth stays. Tcl's compiler therefore wraps an
 *	invocation that has extra items below its words (the "puts" of
 *	[puts [foo]]) in a small loop range whose handlers pop them first.
 *	It does not for an unbraced expr (INST_EXPR_STK), for yield and
 *	yieldto, nor for TclOO's next and nextto, and it counts the words of
 *	a subcommand of a nested ensemble (INST_INVOKE_REPLACE, as in
 *	[list a [binary encode base64 $x]]) wrongly, leaving the guard out
 *	when exactly one item stands below. Nor does it guard anything in
 *	the substituted body word of a catch (the [z] of s[catch [z]]): it
 *	takes that code for the inside of the catch, whose range it has
 *	made already, and compiles a break or continue there without the
 *	cleanup as well. The engine then reaches the loop with items too
 *	many and takes one of them for the loop's own state (tclsh crashes);
 *	the loader's verifier refuses such code, since it must not run.
 *
 *	Each such exit gets the guard Tcl would have made: a loop range
 *	around the instruction alone, and behind the instruction
 *
 *	    jump4 over; break: <drop the extra items>; break;
 *	    continue: <drop the extra items>; continue; over:
 *
 *	where an item is dropped by pop, and the words of an expansion begun
 *	inside the loop by expandDrop. The re-raised break or continue then
 *	finds the loop with its own depth, or a catch between, as before.
 *	The depths come from a walk over the finished code with the stack
 *	shapes of Tcl's instruction table.
 */
#include "mend/mend.h"

#include "common/instructions.h"
#include "common/stack_shape.h"
#include "common/types.h"
#include "common/walk.h"
#include "mend/edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace dremlin {

namespace {

constexpr int kUnreached = -1;
constexpr int kNone = -1;

/* Compile-time stack state on entry to an instruction: the depth, and the
 * instructions that began the newest expansion and the innermost foreach
 * loop still in progress (each one's own state names the one before). */
struct Entry {
    int depth = kUnreached;
    int expandTop = kNone;
    int foreachTop = kNone;
};

/* What a guard drops before it re-raises, for break and for continue. */
struct Drops {
    int expansions = 0;	/* expandDrop, newest expansion first */
    int pops = 0;	/* then pop */

    int Length() const { return expansions + pops + 1; }
};

struct Guard {
    int at;		/* offset of the unguarded instruction */
    Drops onBreak;
    Drops onContinue;
};

/* The instructions whose break and continue Tcl does not guard, or not
 * reliably, wherever they stand. */
bool MayLackGuard(int op)
{
    return (dremlin::RowOf(static_cast<unsigned char>(op)).facts & dremlin::kExitsUnguarded) != 0;
}

/* The instructions whose break or continue may need a guard. A returnStk
 * is left out: the one that ends a catch handler (dict for, try) passes
 * on options that a caught error left, and Tcl leaves it unguarded, since
 * they never say break or continue. */
bool MayExit(const unsigned char *pc)
{
    return *pc != INST_RETURN_STK && dremlin::MayBreakOrContinue(pc);
}

/* A catch whose body is a substituted word: beginCatch4, dup, evalStk,
 * with the word's code in front. */
bool IsCatchOfSubstitutedBody(const unsigned char *pc, const unsigned char *end)
{
    if (*pc != INST_BEGIN_CATCH4) {
	return false;
    }
    const unsigned char *dup = pc + dremlin::InstructionLength(pc);
    return end - dup > 1 && *dup == INST_DUP
	    && dup[dremlin::InstructionLength(dup)] == INST_EVAL_STK;
}

class DepthWalk {
public:
    explicit DepthWalk(const CompileEnv *envPtr)
	: env_(envPtr), code_(envPtr->codeStart),
	  size_(static_cast<int>(envPtr->codeNext - envPtr->codeStart)),
	  entries_(static_cast<size_t>(size_)),
	  foreachType_(newForeachInfoTypePtr)
    {
	ranges_.Sort(envPtr->exceptArrayPtr, envPtr->exceptArrayNext);
	ranges_.Build(code_, size_);
    }

    /* Walks from the first instruction; false when the code is not what
     * Tcl compiles (then nothing is guarded). */
    bool Run()
    {
	Enter(0, Entry{0, kNone, kNone});
	while (!pending_.empty()) {
	    std::pop_heap(pending_.begin(), pending_.end(), std::greater<int>());
	    int pc = pending_.back();
	    pending_.pop_back();
	    if (!Step(pc)) {
		return false;
	    }
	}
	return true;
    }

    const Entry &At(int pc) const { return entries_[static_cast<size_t>(pc)]; }
    int Op(int pc) const { return code_[pc]; }

    /* The range that the engine picks for a break or continue at pc. */
    const ExceptionRange *RangeFor(int pc, int code) const
    {
	return ranges_.For(pc, code);
    }

    /* The depth at which Tcl's compiler let a loop's break and continue
     * arrive, or -1. */
    int NotedDepth(const ExceptionRange *r) const
    {
	return env_->exceptAuxArrayPtr[r - env_->exceptArrayPtr].stackDepth;
    }

    bool Shape(int pc, dremlin::StackShape *shape) const
    {
	if (dremlin::ShapeOf(code_ + pc, shape)) {
	    return true;
	}
	const Entry &e = At(pc);
	int words = 0, lists = 0;
	switch (code_[pc]) {
	case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP:
	    if (e.expandTop == kNone) {
		return false;
	    }
	    words = e.depth - At(e.expandTop).depth;
	    if (words < 0) {
		return false;
	    }
	    break;
	case INST_FOREACH_START: case INST_FOREACH_END: case INST_LMAP_COLLECT: {
	    int start = code_[pc] == INST_FOREACH_START ? pc : e.foreachTop;
	    const ForeachInfo *info = start == kNone ? nullptr : ForeachInfoAt(start);
	    if (info == nullptr) {
		return false;
	    }
	    lists = info->numLists;
	    break;
	}
	default:
	    break;
	}
	return dremlin::DynamicShapeOf(code_ + pc, words, lists, shape);
    }

private:
    int Operand(int pc, int index) const { return dremlin::OperandOf(code_ + pc, index); }

    const AuxData *AuxAt(int pc, const AuxDataType *type) const
    {
	int index = Operand(pc, 0);
	if (index < 0 || index >= env_->auxDataArrayNext
		|| env_->auxDataArrayPtr[index].type != type) {
	    return nullptr;
	}
	return &env_->auxDataArrayPtr[index];
    }

    const ForeachInfo *ForeachInfoAt(int pc) const
    {
	const AuxData *aux = AuxAt(pc, foreachType_);
	return aux != nullptr ? static_cast<const ForeachInfo *>(aux->clientData) : nullptr;
    }

    /* The first path to reach an instruction sets its state: Tcl's
     * compiler keeps the depths of every path the same. */
    bool Enter(int target, const Entry &entry)
    {
	if (target < 0 || target >= size_ || entry.depth < 0) {
	    return false;
	}
	Entry &have = entries_[static_cast<size_t>(target)];
	if (have.depth == kUnreached) {
	    have = entry;
	    pending_.push_back(target);
	    std::push_heap(pending_.begin(), pending_.end(), std::greater<int>());
	}
	return true;
    }

    bool Step(int pc)
    {
	dremlin::StackShape shape;
	if (!Shape(pc, &shape)) {
	    return false;
	}
	const Entry &e = At(pc);
	Entry next = e;
	next.depth = e.depth - shape.pops + shape.pushes;
	switch (code_[pc]) {
	case INST_EXPAND_START:
	    next.expandTop = pc;
	    break;
	case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP:
	    next.expandTop = At(e.expandTop).expandTop;
	    break;
	case INST_FOREACH_START:
	    next.foreachTop = pc;
	    break;
	case INST_FOREACH_END:
	    next.foreachTop = At(e.foreachTop).foreachTop;
	    break;
	case INST_BEGIN_CATCH4:
	    if (!EnterCatch(pc, e)) {
		return false;
	    }
	    break;
	default:
	    break;
	}
	if (MayExit(code_ + pc) && !EnterMendedExits(pc, e)) {
	    return false;
	}
	return FollowEdges(pc, e, next);
    }

    /* The handler of a catch starts at the depth of its beginCatch4, with
     * the expansions begun at or above it dropped, as the engine does. */
    bool EnterCatch(int pc, const Entry &e)
    {
	int range = Operand(pc, 0);
	if (range < 0 || range >= env_->exceptArrayNext) {
	    return false;
	}
	Entry handler = e;
	while (handler.expandTop != kNone && At(handler.expandTop).depth >= e.depth) {
	    handler.expandTop = At(handler.expandTop).expandTop;
	}
	return Enter(env_->exceptArrayPtr[range].catchOffset, handler);
    }

    /* The break and continue exits of an instruction as they will be once
     * it is guarded: at the depth that Tcl noted for the loop, with what
     * began inside the loop gone; that is where Tcl's own guards and
     * cleanups leave them. The code that only they reach (behind
     * "while 1") is walked, and its own exits guarded. */
    bool EnterMendedExits(int pc, const Entry &e)
    {
	dremlin::StackShape shape;
	if (!Shape(pc, &shape)) {
	    return false;
	}
	int length = dremlin::InstructionLength(code_ + pc);
	for (int code : {TCL_BREAK, TCL_CONTINUE}) {
	    const ExceptionRange *r = RangeFor(pc, code);
	    if (r == nullptr || r->type != LOOP_EXCEPTION_RANGE) {
		continue;
	    }
	    auto inside = [r](int at) {
		return r->codeOffset <= at && at < r->codeOffset + r->numCodeBytes;
	    };
	    /* A range around this instruction alone is a guard that Tcl made:
	     * its handlers take the exit as the engine leaves it. */
	    bool guard = r->codeOffset == pc && r->numCodeBytes == length;
	    Entry exit = e;
	    if (code_[pc] == INST_INVOKE_EXPANDED && exit.expandTop != kNone) {
		exit.expandTop = At(exit.expandTop).expandTop;
	    }
	    exit.depth = guard ? e.depth - shape.pops : NotedDepth(r);
	    if (exit.depth < 0) {
		continue;
	    }
	    while (exit.expandTop != kNone && inside(exit.expandTop)) {
		exit.expandTop = At(exit.expandTop).expandTop;
	    }
	    while (exit.foreachTop != kNone && inside(exit.foreachTop)) {
		exit.foreachTop = At(exit.foreachTop).foreachTop;
	    }
	    if (!Enter(code == TCL_BREAK ? r->breakOffset : r->continueOffset, exit)) {
		return false;
	    }
	}
	return true;
    }

    bool FollowEdges(int pc, const Entry &e, const Entry &next)
    {
	if (code_[pc] == INST_FOREACH_START && ForeachInfoAt(pc) == nullptr) {
	    return false;
	}
	if (code_[pc] == INST_JUMP_TABLE && AuxAt(pc, jumptableInfoTypePtr) == nullptr) {
	    return false;
	}
	return dremlin::ForEachEdge(code_, pc, env_->auxDataArrayPtr, e.foreachTop,
		[&](const dremlin::Edge &edge) { return Enter(edge.target, next); });
    }

    const CompileEnv *env_;
    const unsigned char *code_;
    int size_;
    std::vector<Entry> entries_;
    std::vector<int> pending_;	/* a min-heap: code order */
    const AuxDataType *foreachType_;
    dremlin::RangeIndex ranges_;
};

/*
 * The depth that a loop's break or continue target expects: what the code
 * that falls into it has, or, for a target that only break and continue
 * reach (the end of "while 1"), the depth that Tcl noted for the loop.
 */
int ExpectedDepth(const DepthWalk &walk, const ExceptionRange *r, int code)
{
    int target = code == TCL_BREAK ? r->breakOffset : r->continueOffset;
    if (walk.At(target).depth != kUnreached) {
	return walk.At(target).depth;
    }
    return walk.NotedDepth(r);
}

/*
 * What a break or continue out of the instruction at pc must drop before
 * the loop sees it, or false when it needs nothing (no loop, a catch
 * first, the right depth already) or cannot be mended.
 */
bool PlanDrops(const DepthWalk &walk, int pc, int code, Drops *drops)
{
    const ExceptionRange *r = walk.RangeFor(pc, code);
    if (r == nullptr || r->type != LOOP_EXCEPTION_RANGE) {
	return false;
    }
    const Entry &e = walk.At(pc);
    dremlin::StackShape shape;
    int expected = ExpectedDepth(walk, r, code);
    if (expected < 0 || !walk.Shape(pc, &shape)) {
	return false;
    }
    int left = e.depth - shape.pops;
    if (left <= expected) {
	return false;
    }
    /* Expansions begun inside the loop go with their words; an expanded
     * invocation has taken its own. */
    int depth = left;
    int expansions = 0;
    int newest = e.expandTop;
    if (walk.Op(pc) == INST_INVOKE_EXPANDED && newest != kNone) {
	newest = walk.At(newest).expandTop;
    }
    for (int mark = newest;
	    mark != kNone && r->codeOffset <= mark && mark < r->codeOffset + r->numCodeBytes;
	    mark = walk.At(mark).expandTop) {
	depth = walk.At(mark).depth;
	expansions++;
    }
    drops->expansions = expansions;
    drops->pops = depth - expected;
    return true;
}

std::vector<Guard> PlanGuards(const CompileEnv *envPtr, const DepthWalk &walk)
{
    std::vector<Guard> guards;
    const unsigned char *code = envPtr->codeStart;
    const unsigned char *end = envPtr->codeNext;
    dremlin::ForEachInstruction(code, end, [&](const unsigned char *pc) {
	int at = static_cast<int>(pc - code);
	if (!MayExit(pc) || walk.At(at).depth == kUnreached) {
	    return;
	}
	Guard guard{at, {}, {}};
	bool onBreak = PlanDrops(walk, at, TCL_BREAK, &guard.onBreak);
	bool onContinue = PlanDrops(walk, at, TCL_CONTINUE, &guard.onContinue);
	if (onBreak || onContinue) {
	    guards.push_back(guard);
	}
    });
    return guards;
}

unsigned char *WriteDrops(unsigned char *p, const Drops &drops, unsigned char reraise)
{
    p = std::fill_n(p, drops.expansions, static_cast<unsigned char>(INST_EXPAND_DROP));
    p = std::fill_n(p, drops.pops, static_cast<unsigned char>(INST_POP));
    *p++ = reraise;
    return p;
}

/* A loop range around the instruction alone, put where the engine's
 * search from the last range finds it first: behind every range that
 * contains the instruction (ranges are in code order but for those of a
 * catch's substituted body word, which come behind the catch's range).
 * beginCatch4 operands behind it move up. */
void AddGuardRange(CompileEnv *envPtr, int at, int length, int breakAt, int continueAt)
{
    if (envPtr->exceptArrayNext >= envPtr->exceptArrayEnd) {
	int count = std::max(2 * envPtr->exceptArrayEnd, envPtr->exceptArrayNext + 1);
	auto ranges = static_cast<ExceptionRange *>(
		ckalloc(sizeof(ExceptionRange) * static_cast<size_t>(count)));
	auto aux = static_cast<ExceptionAux *>(
		ckalloc(sizeof(ExceptionAux) * static_cast<size_t>(count)));
	std::memcpy(ranges, envPtr->exceptArrayPtr,
		sizeof(ExceptionRange) * static_cast<size_t>(envPtr->exceptArrayNext));
	std::memcpy(aux, envPtr->exceptAuxArrayPtr,
		sizeof(ExceptionAux) * static_cast<size_t>(envPtr->exceptArrayNext));
	if (envPtr->mallocedExceptArray) {
	    ckfree(envPtr->exceptArrayPtr);
	    ckfree(envPtr->exceptAuxArrayPtr);
	}
	envPtr->exceptArrayPtr = ranges;
	envPtr->exceptAuxArrayPtr = aux;
	envPtr->exceptArrayEnd = count;
	envPtr->mallocedExceptArray = 1;
    }
    int index = 0;
    for (int i = 0; i < envPtr->exceptArrayNext; i++) {
	const ExceptionRange &r = envPtr->exceptArrayPtr[i];
	if (r.codeOffset <= at && at < r.codeOffset + r.numCodeBytes) {
	    index = i + 1;
	}
    }
    ExceptionRange *ranges = envPtr->exceptArrayPtr;
    ExceptionAux *aux = envPtr->exceptAuxArrayPtr;
    int after = envPtr->exceptArrayNext - index;
    std::memmove(ranges + index + 1, ranges + index,
	    sizeof(ExceptionRange) * static_cast<size_t>(after));
    std::memmove(aux + index + 1, aux + index, sizeof(ExceptionAux) * static_cast<size_t>(after));
    envPtr->exceptArrayNext++;

    int nesting = 0;
    for (int i = 0; i < index; i++) {
	const ExceptionRange &r = ranges[i];
	if (r.codeOffset <= at && at < r.codeOffset + r.numCodeBytes) {
	    nesting = std::max(nesting, r.nestingLevel + 1);
	}
    }
    ExceptionRange &guard = ranges[index];
    guard.type = LOOP_EXCEPTION_RANGE;
    guard.nestingLevel = nesting;
    guard.codeOffset = at;
    guard.numCodeBytes = length;
    guard.breakOffset = breakAt;
    guard.continueOffset = continueAt;
    guard.catchOffset = -1;
    std::memset(&aux[index], 0, sizeof(ExceptionAux));
    aux[index].stackDepth = -1;
    aux[index].expandTargetDepth = -1;
    envPtr->maxExceptDepth = std::max(envPtr->maxExceptDepth, nesting + 1);

    unsigned char *code = envPtr->codeStart;
    dremlin::ForEachInstruction(code, envPtr->codeNext, [&](const unsigned char *pc) {
	if (*pc == INST_BEGIN_CATCH4) {
	    int range = dremlin::OperandOf(pc, 0);
	    if (range >= index) {
		dremlin::SetOperand(code + (pc - code), 0, range + 1);
	    }
	}
    });
}

/* The opcodes of the instructions that may lack a guard, and
 * beginCatch4, which begins a catch of a substituted body. */
const std::vector<unsigned char> &CandidateOpcodes()
{
    static const std::vector<unsigned char> opcodes = [] {
	std::vector<unsigned char> found{INST_BEGIN_CATCH4};
	for (int op = 0; op < dremlin::kNumOpcodes; op++) {
	    if (MayLackGuard(op)) {
		found.push_back(static_cast<unsigned char>(op));
	    }
	}
	return found;
    }();
    return opcodes;
}

/* Whether the code may hold an exit to guard at all: a loop, and one of
 * the instructions that may lack a guard or a catch of a substituted
 * body. Most code has neither, and is spared the walk. */
bool MayNeedGuards(const CompileEnv *envPtr)
{
    bool loop = false;
    for (int i = 0; i < envPtr->exceptArrayNext && !loop; i++) {
	loop = envPtr->exceptArrayPtr[i].type == LOOP_EXCEPTION_RANGE;
    }
    bool candidate = false;
    if (loop && dremlin::MayHoldAnyOf(envPtr->codeStart, envPtr->codeNext, CandidateOpcodes())) {
	dremlin::ForEachInstruction(envPtr->codeStart, envPtr->codeNext,
		[&](const unsigned char *pc) {
		    candidate = candidate || MayLackGuard(*pc)
			    || IsCatchOfSubstitutedBody(pc, envPtr->codeNext);
		});
    }
    return candidate;
}

} // namespace

void GuardLoopExits(CompileEnv *envPtr, const std::vector<int *> &tracked,
	bool anyInvocation)
{
    if (!anyInvocation && !MayNeedGuards(envPtr)) {
	return;
    }
    DepthWalk walk(envPtr);
    if (!walk.Run()) {
	return;
    }
    std::vector<Guard> guards = PlanGuards(envPtr, walk);
    if (guards.empty()) {
	return;
    }
    int longest = 0;
    std::vector<int> rooms, lengths;
    for (const Guard &guard : guards) {
	longest = std::max(longest, guard.onBreak.Length() + guard.onContinue.Length());
	rooms.push_back(guard.at);
	lengths.push_back(dremlin::InstructionLength(envPtr->codeStart + guard.at));
    }
    int count = dremlin::RowOf(INST_JUMP4).numBytes + longest;
    InsertAfter(envPtr, rooms, count, tracked);

    for (size_t i = 0; i < guards.size(); i++) {
	int at = rooms[i] - lengths[i];
	unsigned char *p = envPtr->codeStart + rooms[i];
	unsigned char *over = p + count;
	unsigned char *onBreak = dremlin::WriteInstruction(p, INST_JUMP4, {count});
	unsigned char *onContinue = WriteDrops(onBreak, guards[i].onBreak, INST_BREAK);
	unsigned char *rest = WriteDrops(onContinue, guards[i].onContinue, INST_CONTINUE);
	std::fill(rest, over, static_cast<unsigned char>(INST_NOP));
	AddGuardRange(envPtr, at, lengths[i],
		static_cast<int>(onBreak - envPtr->codeStart),
		static_cast<int>(onContinue - envPtr->codeStart));
    }
}

} // namespace dremlin
