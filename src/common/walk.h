/*
 * walk.h --
 *
 *	The edges of Tcl 8.6's bytecode that every walker over its control
 *	flow follows, written once: the normal edges out of an instruction
 *	(fall-through, jumps, jump tables, returnCodeBranch, the foreach
 *	loop), and the exception edges, through the innermost exception range
 *	that the engine picks for a completion code at an instruction. The
 *	loader's verifier and the compiler's mends walk the code by them.
 */
#ifndef DREMLIN_COMMON_WALK_H
#define DREMLIN_COMMON_WALK_H

#include "common/instructions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dremlin {

/* What kind of normal edge leads from an instruction to target. */
enum class EdgeKind {
    kNext,		/* on to the following instruction */
    kJump,		/* a jump, a jump table entry, foreach_start's jump
			 * to its step */
    kReturnCode,	/* returnCodeBranch for the completion code `code` */
    kLoopBody		/* foreach_step back to its loop's body */
};

struct Edge {
    int target;
    EdgeKind kind;
    int code;		/* kReturnCode: TCL_ERROR to TCL_CONTINUE + 1 */
};

/* The target of foreach_start's jump to its foreach_step, in a type
 * that holds it whatever the aux item says. */
inline long ForeachStepOf(int pc, const ForeachInfo *info)
{
    return long(pc) + 5 - long(info->loopCtTemp);
}

/*
 * Calls visit(edge) for every normal edge out of the instruction at pc of
 * code, in a fixed order (the jump before the fall-through), and returns
 * false as soon as visit does. aux is the code's aux data array; the aux
 * operands of jumpTable and foreach_start must name items of their type.
 * foreachTop is the foreach_start of the innermost loop in progress (the
 * one a foreach_step steps), or -1; a foreach_step without one has no
 * edge and makes the walk return false.
 */
template <typename Visit>
bool ForEachEdge(const unsigned char *code, int pc, const AuxData *aux,
	int foreachTop, Visit visit)
{
    const unsigned char *p = code + pc;
    int next = pc + InstructionLength(p);
    switch (*p) {
    case INST_DONE: case INST_BREAK: case INST_CONTINUE: case INST_TAILCALL:
	return true;
    case INST_RETURN_IMM: case INST_SYNTAX:
	/* goes on only for "return -code ok -level 0" */
	if (OperandOf(p, 0) != TCL_OK || OperandOf(p, 1) != 0) {
	    return true;
	}
	return visit(Edge{next, EdgeKind::kNext, 0});
    case INST_JUMP1: case INST_JUMP4:
	return visit(Edge{pc + OperandOf(p, 0), EdgeKind::kJump, 0});
    case INST_JUMP_TRUE1: case INST_JUMP_TRUE4: case INST_JUMP_FALSE1:
    case INST_JUMP_FALSE4:
	return visit(Edge{pc + OperandOf(p, 0), EdgeKind::kJump, 0})
		&& visit(Edge{next, EdgeKind::kNext, 0});
    case INST_JUMP_TABLE: {
	auto info = static_cast<JumptableInfo *>(aux[OperandOf(p, 0)].clientData);
	Tcl_HashSearch search;
	for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&info->hashTable, &search);
		h != nullptr; h = Tcl_NextHashEntry(&search)) {
	    int offset = static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(h)));
	    if (!visit(Edge{pc + offset, EdgeKind::kJump, 0})) {
		return false;
	    }
	}
	return visit(Edge{next, EdgeKind::kNext, 0});
    }
    case INST_RETURN_CODE_BRANCH:
	/* error, return, break, continue, other: 2 * code - 1 ahead */
	for (int c = TCL_ERROR; c <= TCL_CONTINUE + 1; c++) {
	    if (!visit(Edge{pc + 2 * c - 1, EdgeKind::kReturnCode, c})) {
		return false;
	    }
	}
	return true;
    case INST_FOREACH_START: {
	auto info = static_cast<const ForeachInfo *>(aux[OperandOf(p, 0)].clientData);
	return visit(Edge{static_cast<int>(ForeachStepOf(pc, info)), EdgeKind::kJump, 0});
    }
    case INST_FOREACH_STEP:
	if (foreachTop < 0) {
	    return false;
	}
	return visit(Edge{foreachTop + 5, EdgeKind::kLoopBody, 0})
		&& visit(Edge{next, EdgeKind::kNext, 0});
    default:
	return visit(Edge{next, EdgeKind::kNext, 0});
    }
}

/* The completion code that a handler of an exception range takes. */
enum class Handler { kCatch, kBreak, kContinue };

/*
 * Calls visit(offset, kind) for each handler of an exception range, the
 * code offsets the engine goes on at when the range takes a completion
 * code: a catch range's catchOffset; a loop range's breakOffset, and its
 * continueOffset when it takes continue. Range may be const, and visit
 * then gets a const reference. A visit that returns false ends the walk
 * over the handlers; ForEachHandler returns whether none did.
 */
template <typename Range, typename Visit>
bool ForEachHandler(Range &range, Visit visit)
{
    if (range.type == LOOP_EXCEPTION_RANGE) {
	return visit(range.breakOffset, Handler::kBreak)
		&& (range.continueOffset == -1
		    || visit(range.continueOffset, Handler::kContinue));
    }
    if (range.type == CATCH_EXCEPTION_RANGE) {
	return visit(range.catchOffset, Handler::kCatch);
    }
    return true;
}

/*
 * Where the instructions of code begin, found in one sweep by the rows'
 * lengths: one byte per byte of code, set at each start. The sweep stops
 * at the first byte that is no opcode; the bytes from there on count as
 * instruction starts.
 */
class InstructionStarts {
public:
    void Build(const unsigned char *code, int size);

    /* The end of the instruction that offset falls inside, or offset
     * itself when it is an instruction start or outside the code. */
    int StartAtOrAfter(int offset) const
    {
	int size = static_cast<int>(isStart_.size());
	if (offset < 0 || offset >= size) {
	    return offset;
	}
	while (offset < size && !isStart_[static_cast<size_t>(offset)]) {
	    offset++;
	}
	return offset < size ? offset : end_;
    }

private:
    std::vector<unsigned char> isStart_;
    int end_ = 0;	/* the end of the last instruction */
};

/*
 * The exception range that the engine picks for a completion code at each
 * instruction (the search of GetExceptRangeForPc: the last range in the
 * array around pc that takes the code), for ranges that nest or are
 * disjoint and come after every range around them, as Tcl compiles them.
 * A few ranges are searched as the engine searches them; more are indexed
 * in one sweep: time and memory linear in the code and the ranges (and
 * n log n to sort them), however deeply they nest.
 */
class RangeIndex {
public:
    /* Puts the ranges into code order, outer ones first. */
    void Sort(const ExceptionRange *ranges, int numRanges)
    {
	if (numRanges == 0) {	/* (most small bodies have none) */
	    ranges_ = ranges;
	    numRanges_ = 0;
	    order_.clear();
	    return;
	}
	SortRanges(ranges, numRanges);
    }

    /* The ranges by code order, as Sort left them. */
    const std::vector<int> &Order() const { return order_; }

    /* Calls visit(i) for each range i that begins at an offset from
     * `from` up to but not including `to`, in code order; needs Sort
     * only. */
    template <typename Visit>
    void ForEachStartingIn(int from, int to, Visit visit) const
    {
	auto first = std::lower_bound(order_.begin(), order_.end(), from,
		[this](int i, int offset) { return ranges_[i].codeOffset < offset; });
	for (auto it = first; it != order_.end() && ranges_[*it].codeOffset < to; ++it) {
	    visit(*it);
	}
    }

    /* The innermost range at every instruction of code; the ranges must
     * lie on instruction starts inside it. (A few ranges are searched
     * instead: see For.) */
    void Build(const unsigned char *code, int size)
    {
	if (numRanges_ > kSearched) {
	    BuildIndex(code, size);
	}
    }

    /* The range for a completion code (TCL_ERROR for an error, TCL_BREAK,
     * TCL_CONTINUE) at the instruction at pc, or nullptr. */
    const ExceptionRange *For(int pc, int completionCode) const
    {
	if (numRanges_ <= kSearched) {
	    return Search(pc, completionCode);
	}
	if (innermost_[pc] < 0) {
	    return nullptr;
	}
	int range = innermost_[pc];
	if (completionCode != TCL_BREAK) {
	    range = completionCode == TCL_CONTINUE ? continueOf_[range] : catchOf_[range];
	}
	return range < 0 ? nullptr : &ranges_[range];
    }

    /* The end of range i in the code. */
    long End(int i) const { return long(ranges_[i].codeOffset) + ranges_[i].numCodeBytes; }

private:
    /* Up to this many ranges, a search costs less than the index. */
    static constexpr int kSearched = 8;

    void SortRanges(const ExceptionRange *ranges, int numRanges);
    void BuildIndex(const unsigned char *code, int size);

    const ExceptionRange *Search(int pc, int completionCode) const
    {
	for (int i = numRanges_ - 1; i >= 0; i--) {
	    const ExceptionRange &r = ranges_[i];
	    if (pc < r.codeOffset || pc >= End(i)) {
		continue;
	    }
	    if (r.type == CATCH_EXCEPTION_RANGE || completionCode == TCL_BREAK
		    || (completionCode == TCL_CONTINUE && r.continueOffset != -1)) {
		return &r;
	    }
	}
	return nullptr;
    }

    const ExceptionRange *ranges_ = nullptr;
    int numRanges_ = 0;
    std::vector<int> order_;
    std::vector<int> innermost_;	/* per instruction: innermost range */
    std::vector<int> catchOf_;	/* per range: the innermost catch range
				 * around it, itself included, or -1 */
    std::vector<int> continueOf_;	/* the same for ranges that take
				 * continue */
    std::vector<int> open_;
};

} // namespace dremlin

#endif /* DREMLIN_COMMON_WALK_H */
