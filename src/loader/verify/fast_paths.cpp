/*
 * fast_paths.cpp --
 *
 *	The verifier's fast paths: plain runs, the short steps and the short
 *	check of the command-location arrays. Each makes the same checks and
 *	changes as the general rules it stands for.
 */
#include "loader/verify/verifier.h"

#include <algorithm>
#include <cstring>

namespace mervane {
namespace verify {
namespace {

/*
 * The common case of the command-location arrays, checked as
 * CheckCommandLocations checks them: four arrays of one-byte entries
 * only, one after the other. Whether they fit; when they do not (a
 * long entry, or a fault), CheckCommandLocations reads them entry by
 * entry and names the fault.
 */
bool Verifier::ShortCommandLocationsFit() const
{
    const ByteCode *c = code_;
    const long n = c->numCommands;
    const unsigned char *codeDelta = c->codeDeltaStart;
    if (c->codeLengthStart - codeDelta != n || c->srcDeltaStart - c->codeLengthStart != n
	    || c->srcLengthStart - c->srcDeltaStart != n
	    || codeDelta + c->numCmdLocBytes - c->srcLengthStart < n
	    || !AllBelow128(codeDelta, 4 * n)) {
	return false;
    }
    /* every entry is one byte of 0 to 127, so no sum below overflows */
    const unsigned char *codeLength = c->codeLengthStart;
    const unsigned char *srcDelta = c->srcDeltaStart, *srcLength = c->srcLengthStart;
    const unsigned char *marks = marks_;
    const unsigned size = static_cast<unsigned>(size_);
    const long numSrcBytes = c->numSrcBytes;
    unsigned offset = 0;
    long srcOffset = 0;
    for (long i = 0; i < n; i++) {
	offset += codeDelta[i];
	srcOffset += srcDelta[i];
	/* (an offset of size has the mark kEnd, not kStart) */
	if (offset + codeLength[i] > size || !(marks[offset] & kStart)
		|| srcOffset + srcLength[i] > numSrcBytes) {
	    return false;
	}
    }
    return true;
}

/*
 * What the limit rules' scan (verify_limits.cpp) would prove of most
 * code, from the pass over the code alone: that it has no returnImm or
 * syntax, that its handlers all lie after their ranges, and that each of
 * its edges back lands on an instruction that counts a command (edges
 * back to a run of nops and jumps first are left to the scan).
 * returnCodeBranch only goes ahead, as does foreach_start's jump to its
 * step (CheckForeachJump); the step's jump back lands after the
 * foreach_start.
 */
bool Verifier::LimitsProvenByPass() const
{
    if (!work_.returns.empty() || !HandlersFollowTheirRanges(code_)) {
	return false;
    }
    const unsigned char *code = bytes_;
    for (int pc : work_.jumps) {
	const unsigned char *p = code + pc;
	int back;
	switch (*p) {
	case INST_JUMP1: case INST_JUMP_TRUE1: case INST_JUMP_FALSE1:
	    if (static_cast<signed char>(p[1]) > 0) {
		continue;
	    }
	    back = pc + static_cast<signed char>(p[1]);
	    break;
	case INST_JUMP4: case INST_JUMP_TRUE4: case INST_JUMP_FALSE4: {
	    int offset = ReadOperand(p + 1, OPERAND_OFFSET4);
	    if (offset > 0) {
		continue;
	    }
	    back = pc + offset;
	    break;
	}
	case INST_FOREACH_START:
	    back = pc + 5;
	    break;
	case INST_RETURN_CODE_BRANCH:
	    continue;
	default: {
	    bool ahead = dremlin::ForEachEdge(code, pc, code_->auxDataArrayPtr, -1,
		    [&](const dremlin::Edge &e) {
		return e.target > pc || CountsCommands(code + e.target);
	    });
	    if (!ahead) {
		return false;
	    }
	    continue;
	}
	}
	if (!CountsCommands(code + back)) {
	    return false;
	}
    }
    return true;
}

/* Whether the n bytes from p all lie below 128 (a byte of 0xFF starts
 * a long entry). */
bool Verifier::AllBelow128(const unsigned char *p, long n)
{
    uint64_t high = 0;
    long i = 0;
    for (; i + 8 <= n; i += 8) {
	uint64_t word;
	std::memcpy(&word, p + i, sizeof(word));
	high |= word;
    }
    if (i < n && n >= 8) {
	/* the last eight bytes, some of them read already */
	uint64_t word;
	std::memcpy(&word, p + n - 8, sizeof(word));
	high |= word;
    } else if (i < n && n >= 4) {
	/* four bytes and the last four (one command's arrays) */
	uint32_t first, last;
	std::memcpy(&first, p, sizeof(first));
	std::memcpy(&last, p + n - 4, sizeof(last));
	high |= first | last;
    } else {
	for (; i < n; i++) {
	    high |= p[i];
	}
    }
    return (high & UINT64_C(0x8080808080808080)) == 0;
}

/*
 * Steps the plain instructions from pc on (those marked kPlain, the
 * state plain) until one goes on to an instruction that is not plain,
 * or is an entry or a birth, or the end, or one is left to the other
 * steps (see CountedReads). The first one may be an entry. Their checks
 * are made once for the whole run: the lowest the stack goes and the
 * highest against the limits. Returns where the run went on, *last
 * the instruction that went there (unchanged when none was stepped),
 * for the caller to enter an entry or record a birth there. (Code
 * reached through a catch, where an instruction may set the completion
 * code, is stepped one instruction at a time.)
 */
int Verifier::RunPlain(int pc, State &s, int *last)
{
    if (s.exceptional) {
	return RunPlainCarefully(pc, s, last);
    }
    const unsigned char *marks = marks_;
    const unsigned char *bytes = bytes_;
    const Decoding *decodings = decodings_;
    int64_t shift = 0, lowest = 0, highest = 0;
    long at = pc, stepped = -1;	/* (long: no widening per step) */
    do {
	const Decoding &d = decodings[bytes[at]];
	int64_t dip, effect;
	if (__builtin_expect(!(d.follows & (kCounted | kBreaks)), 1)) {
	    dip = d.dip;
	    effect = d.effect;
	} else {
	    const PlainStep step = PlainStepAt(int(at), d);
	    if (step.reads < 0) {
		break;
	    }
	    dip = -step.reads;
	    effect = step.effect;
	}
	lowest = std::min(lowest, shift + dip);
	shift += effect;
	highest = std::max(highest, shift);
	stepped = at;
	at += d.length;
    } while (marks[at] == (kStart | kPlain));
    if (stepped < 0) {
	return int(at);
    }
    if (s.low + lowest < PlainFloor(s) || s.depth + highest > maxStackDepth_) {
	return RunPlainCarefully(pc, s, last);
    }
    const unsigned char follows = decodings[bytes[stepped]].follows;
    s.depth += static_cast<int>(shift);
    s.low += static_cast<int>(shift);
    s.truthOnTop = (follows & kTruthOnTop) != 0;
    s.topInVariable = (follows & kVariableOnTop) != 0;
    *last = int(stepped);
    return int(at);
}

Verifier::PlainStep Verifier::PlainStepAt(int pc, const Decoding &d) const
{
    if (!(d.follows & (kCounted | kBreaks))) {
	return {-d.dip, d.effect};
    }
    int reads = CountedReads(pc, d);
    return {reads, (d.follows & kCounted) ? 1 - reads : d.effect};
}

/*
 * The items that the plain instruction at pc, of a count or of a break
 * or continue, takes, or -1 when it is left to the other steps: a
 * count beyond the stack (the general step names it), or a break or
 * continue that an exception range around it takes (which the general
 * step follows).
 */
int Verifier::CountedReads(int pc, const Decoding &d) const
{
    int reads = -d.dip;
    if (d.follows & kCounted) {
	const unsigned char *at = bytes_ + pc;
	unsigned count = (d.follows & kWideCount) ? ReadUnsigned4(at + 1) : at[1];
	if (count > unsigned(maxStackDepth_)) {
	    return -1;
	}
	reads += static_cast<int>(count);
    }
    if ((d.follows & kBreaks) && code_->numExceptRanges > 0
	    && RangeFor(pc, TCL_BREAK) != nullptr) {
	return -1;
    }
    return reads;
}

/* The lowest depth a plain instruction may take items from: none of
 * the innermost foreach loop's. */
int Verifier::PlainFloor(const State &s) const
{
    return s.foreachTop == kNone ? 0 : ForeachBase(s.foreachTop) + 2;
}

/* RunPlain one instruction at a time, for code reached through a
 * catch and for a run that breaks a limit: the instructions before the
 * one that breaks it are stepped; that one is left, unstepped, for the
 * general step to name the fault. */
__attribute__((noinline)) int Verifier::RunPlainCarefully(int pc, State &s, int *last)
{
    const int floor = PlainFloor(s);
    do {
	const Decoding &d = decodings_[bytes_[pc]];
	const PlainStep step = PlainStepAt(pc, d);
	if (step.reads < 0 || s.low - step.reads < floor
		|| s.depth + step.effect > maxStackDepth_) {
	    return pc;
	}
	s.depth += step.effect;
	s.low += step.effect;
	s.exceptional = s.exceptional && !(d.follows & kSetsCompletion);
	s.truthOnTop = (d.follows & kTruthOnTop) != 0;
	s.topInVariable = (d.follows & kVariableOnTop) != 0;
	*last = pc;
	pc += d.length;
    } while (marks_[pc] == (kStart | kPlain));
    return pc;
}

/*
 * The short step: for the instructions that only work on the stack
 * and the scalar they name (of those that may break or continue, where
 * no exception range is around them), for plain jumps, and for done
 * outside catches, while no expansion and no dict iteration (for those
 * that name a local) is in progress.
 * It makes the same checks and changes as the general step, of which
 * all others fall away for these; any check that fails declines.
 */
Verifier::Short Verifier::StepShort(int pc, const InstructionRow &row, State &s, int *fallthrough)
{
    int reads = row.fixedReads;
    int pushes = reads + row.stackEffect;
    if (row.shape != ShapeKind::kFixed) {
	unsigned count = static_cast<unsigned>(ReadOperand(bytes_ + pc + 1, row.opTypes[0]));
	if (count > unsigned(maxStackDepth_)) {
	    return Short::kDeclined;
	}
	reads = static_cast<int>(count) + (row.shape == ShapeKind::kCountPlusOne);
	pushes = 1;
    }
    int lowest = s.low - reads;
    int after = s.depth - reads + pushes;
    if (lowest < 0 || after > maxStackDepth_
	    || (s.foreachTop != kNone && lowest < ForeachBase(s.foreachTop) + 2)) {
	return Short::kDeclined;
    }
    uint32_t facts = row.facts;
    /* a break or continue that no range around it takes ends the code:
     * then no edge comes out of it */
    if ((facts & dremlin::kMayBreak) && RangeFor(pc, TCL_BREAK) != nullptr) {
	return Short::kDeclined;
    }
    if (facts & dremlin::kEndsCode) {
	/* (inside a catch, the general step follows its error) */
	*fallthrough = -1;
	return s.catchLevel > 0 ? Short::kDeclined : Short::kStepped;
    }
    int bit = kNamed;
    if (facts & dremlin::kNamesLocal) {
	bit = tempBit_[LocalSlotOf(pc)];
	if (bit != kNamed && !TemporaryUseAllowed(pc, bit, s)) {
	    return Short::kDeclined;
	}
    }
    bool mayFail = !(facts & dremlin::kCannotFail)
	    && !((facts & dremlin::kConditionalJump) && s.truthOnTop);
    if (mayFail && s.catchLevel > 0
	    && !EnterCatch(pc, s, (facts & dremlin::kFailsWithWords) ? s.low : lowest)) {
	return Short::kFailed;
    }
    ForgetTagsFrom(&s, s.depth - reads);
    if (bit >= 0) {
	TrackTemporary(pc, bit, &s);
    }
    if (facts & dremlin::kResetsCompletion) {
	s.exceptional = false;
    }
    s.truthOnTop = (facts & dremlin::kPushesTruth) != 0;
    s.topInVariable = (facts & dremlin::kReadsVariable) != 0;
    DropLists(&s, lowest);
    s.depth = after;
    s.low = lowest + pushes;
    *fallthrough = -1;
    if (facts & dremlin::kPlainJump) {
	if (!Enter(pc + ReadOperand(bytes_ + pc + 1, row.opTypes[0]), s, pc)) {
	    return Short::kFailed;
	}
	if (!(facts & dremlin::kConditionalJump)) {
	    return Short::kStepped;
	}
    }
    return Fallthrough(pc, pc + row.numBytes, fallthrough) ? Short::kStepped
	    : Short::kFailed;
}

/*
 * The short step of `list` and of the foreach instructions, which every
 * foreach over a list of words runs, while no expansion is in progress
 * (and, for those that may fail or read the loop's variables, no catch
 * and no dict iteration). It makes the same checks and changes as the
 * general step, of which all others fall away for these; any check
 * that fails declines, for the general step to name the fault.
 */
Verifier::Short Verifier::StepLoopShort(int pc, State &s, int *fallthrough)
{
    switch (bytes_[pc]) {
    case INST_LIST:
	return StepListShort(pc, s, fallthrough);
    case INST_FOREACH_START:
	return StepForeachStartShort(pc, s, fallthrough);
    case INST_FOREACH_STEP:
	return StepForeachStepShort(pc, s, fallthrough);
    case INST_FOREACH_END:
	return StepForeachEndShort(pc, s, fallthrough);
    default:
	return Short::kDeclined;
    }
}

/* Whether the items from `lowest` up may be taken off: none below the
 * stack nor of the innermost foreach loop's iterator. */
bool Verifier::MayTakeFrom(const State &s, int lowest) const
{
    return lowest >= 0 && (s.foreachTop == kNone
	    || lowest >= ForeachBase(s.foreachTop) + 2);
}

/* The figures that every instruction of these changes alike, for one
 * that takes `reads` items and pushes `pushes`. */
void Verifier::TakeAndPush(State &s, int reads, int pushes)
{
    ForgetTagsFrom(&s, s.depth - reads);
    s.truthOnTop = s.topInVariable = false;
    DropLists(&s, s.low - reads);
    s.depth += pushes - reads;
    s.low += pushes - reads;
}

/* list N (it cannot fail): its result is tracked where the depth is
 * exact. */
Verifier::Short Verifier::StepListShort(int pc, State &s, int *fallthrough)
{
    unsigned count = ReadUnsigned4(bytes_ + pc + 1);
    if (count > unsigned(maxStackDepth_)) {
	return Short::kDeclined;
    }
    int reads = static_cast<int>(count);
    int lowest = s.low - reads;
    if (!MayTakeFrom(s, lowest) || s.depth - reads + 1 > maxStackDepth_) {
	return Short::kDeclined;
    }
    bool exact = s.Exact();
    TakeAndPush(s, reads, 1);
    if (exact) {
	listPrev_[pc] = s.listTop;
	listPrevSlot_[pc] = s.listSlot;
	s.listTop = pc;
	s.listSlot = lowest;
    }
    *fallthrough = -1;
    return Fallthrough(pc, pc + RowAt(pc).numBytes, fallthrough)
	    ? Short::kStepped : Short::kFailed;
}

/* foreach_start reads its lists, pushes the loop's two items and jumps
 * to its step; it may fail, so only outside catches. */
Verifier::Short Verifier::StepForeachStartShort(int pc, State &s, int *fallthrough)
{
    if (s.catchLevel > 0 || s.iterTop != kNone || !s.Exact()) {
	return Short::kDeclined;
    }
    const ForeachInfo *info = ForeachInfoAt(pc);
    int reads = info->numLists;
    if (!MayTakeFrom(s, s.low - reads) || s.depth + 2 > maxStackDepth_) {
	return Short::kDeclined;
    }
    TakeAndPush(s, reads, reads + 2);	/* its lists stay */
    s.foreachTop = pc;
    *fallthrough = -1;
    return Enter(static_cast<int>(StepOffset(pc, info)), s, pc)
	    ? Short::kStepped : Short::kFailed;
}

/* foreach_step of the innermost loop, its two items on top: it goes
 * back to the body with the loop's variables set, or on to
 * foreach_end; it may fail, so only outside catches. */
Verifier::Short Verifier::StepForeachStepShort(int pc, State &s, int *fallthrough)
{
    if (s.catchLevel > 0 || s.iterTop != kNone || s.foreachTop == kNone
	    || !s.Exact() || s.depth != ForeachBase(s.foreachTop) + 2
	    || pc != StepOffset(s.foreachTop, ForeachInfoAt(s.foreachTop))) {
	return Short::kDeclined;
    }
    ForgetTagsFrom(&s, s.depth - 2);
    s.truthOnTop = s.topInVariable = false;
    State body = s;
    body.assigned = WithForeachVariables(body.assigned, s.foreachTop);
    *fallthrough = -1;
    if (!Enter(s.foreachTop + 5, body, pc)) {
	return Short::kFailed;
    }
    return Fallthrough(pc, pc + 1, fallthrough) ? Short::kStepped : Short::kFailed;
}

/* foreach_end (it cannot fail) takes the loop's lists and its two
 * items off, and the loop ends. */
Verifier::Short Verifier::StepForeachEndShort(int pc, State &s, int *fallthrough)
{
    if (s.foreachTop == kNone || !s.Exact()
	    || s.depth != ForeachBase(s.foreachTop) + 2) {
	return Short::kDeclined;
    }
    int reads = ForeachInfoAt(s.foreachTop)->numLists + 2;
    if (s.low < reads) {
	return Short::kDeclined;
    }
    TakeAndPush(s, reads, 0);
    s.foreachTop = StateAt(s.foreachTop).foreachTop;
    *fallthrough = -1;
    return Fallthrough(pc, pc + 1, fallthrough) ? Short::kStepped : Short::kFailed;
}


} // namespace
} // namespace verify
} // namespace mervane
