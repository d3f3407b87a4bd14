/*
 * ranges.cpp --
 *
 *	The verifier's checks of the exception ranges and of the
 *	command-location arrays.
 */
#include "loader/verify/verifier.h"

#include "common/cmd_loc.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace mervane {
namespace verify {
namespace {

/* ------------------------------------------------------------------
 * Exception ranges: inside the code, on instruction starts, properly
 * nested and no deeper than maxExceptDepth.
 */
bool Verifier::CheckExceptionRanges()
{
    int n = code_->numExceptRanges;
    loopScanBudget_ = 4 * long(size_);
    for (int i = 0; i < n; i++) {
	if (!CheckRange(i)) {
	    return false;
	}
    }
    return CheckRangeNesting();
}

/* The type as a plain number: a damaged range may hold a value that
 * is none of the enumeration's. */
int Verifier::RangeType(const ExceptionRange &r)
{
    std::underlying_type_t<ExceptionRangeType> value;
    static_assert(sizeof(value) == sizeof(r.type), "enumeration size");
    std::memcpy(&value, &r.type, sizeof(value));
    return static_cast<int>(value);
}

bool Verifier::CheckRange(int i)
{
    const ExceptionRange &r = code_->exceptArrayPtr[i];
    long end = long(r.codeOffset) + r.numCodeBytes;
    int type = RangeType(r);
    if (type != LOOP_EXCEPTION_RANGE && type != CATCH_EXCEPTION_RANGE) {
	return Fail(Fault::kRange, -1, "exception range %d has unknown type %d",
		i, type);
    }
    if (!IsInstruction(r.codeOffset) || r.numCodeBytes < 1 || end > size_
	    || (end < size_ && !(marks_[end] & kStart))) {
	return Fail(Fault::kRange, -1, "exception range %d (%d+%d) does not cover"
		" whole instructions inside the code", i, r.codeOffset,
		r.numCodeBytes);
    }
    /* (every handler is checked before any is entered) */
    auto isInstruction = [&](int target, dremlin::Handler kind) {
	return IsInstruction(target) || Fail(Fault::kRange, -1, "%s target %d of"
		" range %d is no instruction", HandlerName(kind), target, i);
    };
    auto enter = [&](int target, dremlin::Handler) {
	MarkEntry(target);
	return true;
    };
    if (!dremlin::ForEachHandler(r, isInstruction)) {
	return false;
    }
    /* (a loop range's handlers are reached only from the instructions
     * inside it that may break or continue: with none, they are entered
     * by their other edges only, if any) */
    if (type == LOOP_EXCEPTION_RANGE && !LoopMayExit(r)) {
	return true;
    }
    return dremlin::ForEachHandler(r, enter);
}

/* Whether an instruction inside the loop range r, which covers whole
 * instructions, may break or continue. Ranges nest, so the scans are
 * bounded in all: past loopScanBudget_ every loop range is taken as
 * one that may. */
bool Verifier::LoopMayExit(const ExceptionRange &r)
{
    long end = long(r.codeOffset) + r.numCodeBytes;
    for (long pc = r.codeOffset; pc < end; pc += RowAt(int(pc)).numBytes) {
	if (--loopScanBudget_ < 0) {
	    return true;
	}
	if ((RowAt(int(pc)).facts & (dremlin::kMayBreak | dremlin::kBreakByOperands))
		&& dremlin::MayBreakOrContinue(bytes_ + pc)) {
	    return true;
	}
    }
    return false;
}

const char *Verifier::HandlerName(dremlin::Handler kind)
{
    static const char *const names[] = {"catch", "break", "continue"};
    return names[static_cast<int>(kind)];
}

/* The engine finds the innermost range by scanning from the last, so
 * a range must come after every range that contains it; ranges either
 * nest or are disjoint, in any order (Tcl makes the range of a catch
 * before it compiles the catch's substituted body word, whose own
 * ranges then come later but lie in front of it). The ranges are
 * swept in code order, outer ones first, each checked against the
 * chain of ranges that enclose its predecessor. */
bool Verifier::CheckRangeNesting()
{
    ranges_.Sort(code_->exceptArrayPtr, code_->numExceptRanges);
    if (code_->numExceptRanges == 0) {
	return true;	/* (nothing to index either) */
    }
    if (code_->numExceptRanges == 1 && code_->maxExceptDepth >= 1) {
	/* one range nests in nothing (Build, for the index's own rule of
	 * how many ranges it searches instead) */
	ranges_.Build(bytes_, size_);
	return true;
    }
    std::vector<int> &open = work_.open;
    open.clear();
    for (int i : ranges_.Order()) {
	const ExceptionRange &r = code_->exceptArrayPtr[i];
	while (!open.empty() && End(open.back()) <= r.codeOffset) {
	    open.pop_back();
	}
	if (!open.empty() && End(i) > End(open.back())) {
	    return Fail(Fault::kRange, -1, "exception range %d overlaps range"
		    " %d without nesting in it", i, open.back());
	}
	if (!open.empty() && i < open.back()) {
	    return Fail(Fault::kRange, -1, "exception range %d lies inside range"
		    " %d, which comes after it", i, open.back());
	}
	open.push_back(i);
	if (static_cast<int>(open.size()) > code_->maxExceptDepth) {
	    return Fail(Fault::kRange, -1, "exception ranges nest %d deep,"
		    " maxExceptDepth is %d", static_cast<int>(open.size()),
		    code_->maxExceptDepth);
	}
    }
    ranges_.Build(bytes_, size_);
    return true;
}

/* ------------------------------------------------------------------
 * Command-location arrays: numCommands entries each, one byte or 0xFF
 * and four more, inside the numCmdLocBytes block, in the order in
 * which the ByteCode lays them out.
 */
bool Verifier::CheckCommandLocations()
{
    const ByteCode *c = code_;
    if (c->numCommands == 0) {
	return true;
    }
    if (c->numCommands > c->numCmdLocBytes) {
	return Fail(Fault::kCommandLocation, -1, "%d commands in %d command-location bytes",
		c->numCommands, c->numCmdLocBytes);
    }
    const unsigned char *start = c->codeDeltaStart;
    const unsigned char *limit = start + c->numCmdLocBytes;
    if (start == nullptr || !(start <= c->codeLengthStart
	    && c->codeLengthStart <= c->srcDeltaStart
	    && c->srcDeltaStart <= c->srcLengthStart
	    && c->srcLengthStart <= limit)) {
	return Fail(Fault::kCommandLocation, -1, "command-location arrays misplaced");
    }
    if (kFastPaths && ShortCommandLocationsFit()) {
	return true;
    }
    /* The four arrays side by side, an entry of each per command. */
    const unsigned char *codeDelta = start, *codeLength = c->codeLengthStart;
    const unsigned char *srcDelta = c->srcDeltaStart, *srcLength = c->srcLengthStart;
    long offset = 0, srcOffset = 0;
    for (int i = 0; i < c->numCommands; i++) {
	long delta, length;
	if (!ReadEntry(&codeDelta, c->codeLengthStart, &delta)) {
	    return Fail(Fault::kCommandLocation, -1, "code delta array ends before entry %d", i);
	}
	offset += delta;
	/* The engine finds the instruction of an error by stepping from
	 * the start of its command: that must be an instruction. */
	if (offset < 0 || offset >= size_ || !(marks_[offset] & kStart)) {
	    return Fail(Fault::kCommandLocation, -1, "command %d does not start at an"
		    " instruction", i);
	}
	if (!ReadEntry(&codeLength, c->srcDeltaStart, &length)) {
	    return Fail(Fault::kCommandLocation, -1, "code length array ends before entry %d", i);
	}
	if (length < 0 || offset + length > size_) {
	    return Fail(Fault::kCommandLocation, -1, "command %d ends outside the code", i);
	}
	/* The engine adds source offsets to the source pointer when it
	 * reports errors, so they must stay inside the (possibly empty)
	 * source. */
	if (!ReadEntry(&srcDelta, c->srcLengthStart, &delta)
		|| !ReadEntry(&srcLength, limit, &length)) {
	    return Fail(Fault::kCommandLocation, -1, "source location arrays end before"
		    " entry %d", i);
	}
	srcOffset += delta;
	if (srcOffset < 0 || length < 0 || srcOffset + length > c->numSrcBytes) {
	    return Fail(Fault::kCommandLocation, -1, "command %d lies outside the source", i);
	}
    }
    return true;
}

/* One entry as the engine reads it (see common/cmd_loc.h). */
bool Verifier::ReadEntry(const unsigned char **pp, const unsigned char *limit,
	long *value)
{
    int entry;
    if (dremlin::ReadCmdLocEntry(*pp, limit, entry) != dremlin::CmdLocRead::kEntry) {
	return false;
    }
    *value = entry;
    return true;
}


} // namespace
} // namespace verify
} // namespace mervane
