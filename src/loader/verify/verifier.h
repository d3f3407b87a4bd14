/*
 * verifier.h --
 *
 *	The Verifier's data and the declarations that its files share; each
 *	file defines the members of one concern (see the list in the class).
 *	All of it is in an unnamed namespace: the files are one unit, and the
 *	test-only build of the same files without fast paths links beside it.
 */
#ifndef MERVANE_VERIFY_VERIFIER_H
#define MERVANE_VERIFY_VERIFIER_H

#include "loader/bit_sets.h"
#include "loader/verify/decodings.h"
#include "loader/verify/state.h"
#include "loader/verify/workspace.h"
#include "loader/verify/worklist.h"
#include "loader/verify_limits.h"

#include "common/instructions.h"
#include "common/stack_shape.h"
#include "common/tcl_internal.h"
#include "common/types.h"
#include "common/walk.h"

#include <climits>
#include <cstdint>

namespace mervane {
namespace verify {
namespace {

using dremlin::InstructionRow;
using dremlin::LocalUse;
using dremlin::ReadOperand;
using dremlin::ShapeKind;

constexpr int kNumStringClasses = STR_CLASS_XDIGIT + 1;
constexpr int kMaxChanges = 16;	/* state changes allowed per instruction */
constexpr int kNamed = -1;	/* a local with a name */
constexpr int kUnnumbered = -2;	/* a temporary the code does not name */

/* Marks of a code offset. */
constexpr unsigned char kStart = 1;	/* an instruction starts here */
constexpr unsigned char kEntry = 2;	/* edges other than a fall-through
					 * reach it: paths meet here */
constexpr unsigned char kBirth = 4;	/* it makes hidden state that later
					 * states name (see State) */
constexpr unsigned char kPlain = 8;	/* a stack instruction of a fixed
					 * shape or a count that names no
					 * temporary (see RunPlain) */
constexpr unsigned char kEnd = 16;	/* the offset just past the code */
constexpr int kDroppedExceptDepth = 1 << 16;	/* see CheckHeader */
constexpr int kDroppedStackDepth = 1 << 16;	/* see CheckHeader */

using Shape = dremlin::StackShape;

/*
 * Whether the fast paths run (the decoding table of the pass over the
 * code, the short check of the command-location arrays, plain runs and
 * the short steps). The test-only build with MERVANE_VERIFY_RULES_ONLY
 * compiles the same files without them, so that the general rules do
 * everything; the tests compare its verdicts with this build's (see
 * verify/rules_only/both_ways.h). A constant: the shipped loops test
 * nothing for it.
 */
#ifdef MERVANE_VERIFY_RULES_ONLY
constexpr bool kFastPaths = false;
#else
constexpr bool kFastPaths = true;
#endif

/* The kinds of fault, each the last word of its -errorcode (see
 * FaultName). */
enum class Fault {
    kCode,		/* no code, or execution runs past its end */
    kHeader,		/* counts and arrays of the header */
    kOpcode,		/* an opcode unknown or refused */
    kOperand,		/* an operand out of range */
    kAux,		/* an aux item of the wrong type or contents */
    kJump,		/* a target that is no instruction */
    kRange,		/* exception ranges and catches */
    kCommandLocation,	/* the command-location arrays */
    kStack,		/* the stack and the engine's hidden state */
    kLimit,		/* the verifier's own limits */
    kCount,		/* a loop that does not count its commands */
    kOptions		/* return options that are not a dictionary */
};

const char *FaultName(Fault kind);

class Verifier {
public:
    inline Verifier(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	    const char *where, Workspace &work)
	: interp_(interp), code_(codePtr), numLocals_(numLocals),
	  where_(where ? where : "bytecode"),
	  bytes_(codePtr->codeStart), size_(codePtr->numCodeBytes),
	  maxStackDepth_(codePtr->maxStackDepth), work_(work)
    {
	if (!dremlin::typesInitialized) {
	    dremlin::InitTypes();
	}
    }

    bool Run()
    {
	return CheckHeader() && DecodeInstructions() && CheckExceptionRanges()
		&& CheckTargets(INT_MAX) && CheckCommandLocations() && WalkStack()
		&& PassesLimitRules();
    }

private:
    /* The rules about the engine's safeguards (verify_limits.h), checked
     * once the code is proven well formed; with the fast paths, most code
     * at once (LimitsProvenByPass), the rest from what the pass over the
     * code gathered (every instruction of targets is in jumps, returnImm
     * and syntax in returns: DecodeOther). (Out of line: once per
     * ByteCode, and kept out of the walk's inlining.) */
    __attribute__((noinline)) bool PassesLimitRules()
    {
	if (kFastPaths && LimitsProvenByPass()) {
	    return true;
	}
	const CodeFacts facts{work_.jumps.data(), static_cast<int>(work_.jumps.size()),
	    work_.returns.data(), static_cast<int>(work_.returns.size()), marks_, kStart};
	LimitFault f = CheckLimitRules(code_, kFastPaths ? &facts : nullptr);
	if (f.kind == LimitRule::kNone) {
	    return true;
	}
	Fault kind = f.kind == LimitRule::kCount ? Fault::kCount : Fault::kOptions;
	return Fail(kind, f.pc, "%s", f.what);
    }

    /* ------------------------------------------------------------------
     * Small accessors and state helpers the files share.
     */
    bool IsInstruction(long target) const
    {
	/* (a negative target is a large unsigned one) */
	return static_cast<unsigned long>(target) < static_cast<unsigned long>(size_)
		&& (marks_[target] & kStart);
    }

    /*
     * Notes that edges other than a fall-through reach target, which then
     * keeps a state of its own where they meet. States are kept only
     * there (entries) and where hidden state is made that later states
     * name (births); every other instruction has one predecessor, the one
     * before it, and is stepped with the state carried along from there.
     */
    void MarkEntry(long target)
    {
	unsigned char &marks = marks_[target];
	if (!(marks & (kEntry | kBirth))) {
	    slotOf_[target] = numSlots_++;
	}
	marks |= kEntry;
    }

    const InstructionRow &RowAt(int pc) const { return rows_[bytes_[pc]]; }

    int Operand(int pc, int index) const
    {
	const InstructionRow &row = RowAt(pc);
	return ReadOperand(bytes_ + pc + row.operandAt[index], row.opTypes[index]);
    }

    static long StepOffset(int pc, const ForeachInfo *info)
    {
	return dremlin::ForeachStepOf(pc, info);
    }

    long End(int range) const { return ranges_.End(range); }

    /* The innermost range containing pc that the engine would pick for the
     * given completion code. */
    const ExceptionRange *RangeFor(int pc, int code) const
    {
	return ranges_.For(pc, code);
    }

    State &StateAt(int pc) { return states_[slotOf_[pc]]; }

    const State &StateAt(int pc) const { return states_[slotOf_[pc]]; }

    void PopList(int *top, int *slot) const
    {
	int node = *top;
	*top = listPrev_[node];
	*slot = listPrevSlot_[node];
    }

    /* Stops tracking every list at or above the given slot. */
    void DropLists(State *s, int fromSlot) const
    {
	while (s->listTop != kNone && s->listSlot >= fromSlot) {
	    PopList(&s->listTop, &s->listSlot);
	}
    }

    int ListCount(int listPc) const { return Operand(listPc, 0); }

    /* The stack depth where a foreach loop's two items start. */
    int ForeachBase(int startPc) const { return StateAt(startPc).depth; }

    const ForeachInfo *ForeachInfoAt(int startPc) const
    {
	unsigned index = static_cast<unsigned>(Operand(startPc, 0));
	return static_cast<ForeachInfo *>(code_->auxDataArrayPtr[index].clientData);
    }

    const DictUpdateInfo *DictUpdateInfoAt(int pc) const
    {
	unsigned index = static_cast<unsigned>(Operand(pc, 1));
	return static_cast<DictUpdateInfo *>(code_->auxDataArrayPtr[index].clientData);
    }

    /*
     * A plain state has none of the engine's hidden state that the short
     * step must follow (catches, expansions, dict iterations, tracked
     * lists, options or codes of an exception on the stack): in it the
     * stack instructions that name no temporary only move the depth.
     */
    static bool IsPlain(const State &s)
    {
	/* (the chains' heads are offsets or kNone, the slots offsets or -1,
	 * the counts never negative: all are none when every head and slot
	 * is negative, which their bitwise and tells at once) */
	static_assert(kNone < 0, "kNone is negative");
	return (s.catchLevel | s.expandedAbove) == 0
		&& (s.expandTop & s.iterTop & s.listTop & s.optionsSlot & s.codeSlot) < 0;
    }

    /* What a plain instruction does to the depth. */
    struct PlainStep {
	int reads;		/* items it takes, or -1: left to the other
				 * steps (see CountedReads) */
	int effect;		/* items it leaves less those it takes */
    };

    /* How the short step ended: stepped, failed with an error, or
     * declined without a change, for the general step to take the
     * instruction and name what is wrong with it. */
    enum class Short { kStepped, kFailed, kDeclined };

    /* What Step needs of the state before the instruction once it has
     * changed it. */
    struct Before {
	int depth;
	int low;
	bool exact;
	bool returnsForSure;
    };

    /* The local slot that the instruction at pc names. */
    int LocalSlotOf(int pc) const
    {
	const InstructionRow &row = RowAt(pc);
	return Operand(pc, row.localOperand);
    }

    bool IsTemporary(int slot) const { return tempBit_[slot] != kNamed; }

    static void ForgetTagsFrom(State *s, int slot)
    {
	if (s->optionsSlot >= slot) {
	    s->optionsSlot = -1;
	}
	if (s->codeSlot >= slot) {
	    s->codeSlot = -1;
	}
    }

    bool Fallthrough(int pc, int target, int *fallthrough)
    {
	if (target >= size_) {
	    return Fail(Fault::kCode, pc, "execution runs past the end of the code");
	}
	*fallthrough = target;
	return true;
    }

    /*
     * The members of each concern, defined in its file. The files are
     * compiled as one unit (see src/loader/CMakeLists.txt), and the
     * members are declared inline as they were when the class held their
     * bodies: the compiler then inlines the walk's calls of the steps and
     * fast paths as it did (compiled apart, the verifier cost a fifth more;
     * as one unit without inline, 1% more).
     */
    /* Errors (messages.cpp) */
    inline bool Fail(Fault kind, int pc, const char *format, ...)
	    __attribute__((format(printf, 4, 5)));

    /* The header, the pass over the code, operands, aux items and targets (layout.cpp) */
    inline bool CheckHeader();
    inline bool DecodeInstructions();
    __attribute__((noinline)) bool DecodeOther(int pc);
    inline void ReportEarlierFault(int pc);
    inline bool IsAllowedInstruction(int pc) const;
    inline bool FailOpcode(int pc);
    inline bool CheckInstructionOperands(int pc, const InstructionRow &row);
    inline bool CheckCounts(int pc, int op);
    static inline const AuxDataType *AuxTypeFor(int op);
    inline bool CheckAuxOperand(int pc, unsigned index);
    inline bool CheckTargets(int before);
    inline bool CheckJump(int pc);
    inline bool CheckTargetsOf(int pc);
    inline bool CheckForeachInfo(int pc, const ForeachInfo *info);
    inline bool CheckForeachJump(int pc, const ForeachInfo *info);
    inline bool CheckJumptable(int pc, JumptableInfo *info);
    inline bool CheckDictUpdateInfo(int pc, const DictUpdateInfo *info);

    /* Exception ranges and command locations (ranges.cpp) */
    inline bool CheckExceptionRanges();
    static inline int RangeType(const ExceptionRange &r);
    inline bool CheckRange(int i);
    inline bool LoopMayExit(const ExceptionRange &r);
    static inline const char *HandlerName(dremlin::Handler kind);
    inline bool CheckRangeNesting();
    inline bool CheckCommandLocations();
    static inline bool ReadEntry(const unsigned char **pp, const unsigned char *limit,
	    long *value);

    /* The walk and its worklist (walk.cpp) */
    inline bool WalkStack();
    inline void AssignStates();
    inline bool WalkFrom(int pc, State &s);
    inline bool EnterFallingIn(int target, const State &s, int from, bool *goOn);
    inline bool Enter(int target, const State &in, int from);

    /* Where paths meet (meet.cpp) */
    __attribute__((noinline)) bool Meet(int target, State &have, const State &in,
	    int from);
    inline void MeetMarks(State *met, const State &a, const State &b) const;
    inline bool MeetIterators(State *met, const State &in) const;
    static inline const char *Difference(const State &a, const State &b);
    inline void MeetLists(int *top, int *slot, int otherTop, int otherSlot) const;

    /* The general step and its edges (step.cpp) */
    inline bool MayStandAtCatch(int catchPc, int mark) const;
    inline bool IsIteratorSlot(const State &s, int slot) const;
    inline bool ComputeShape(int pc, const State &s, Shape *shape);
    inline bool EnterCatch(int pc, const State &s, int lowest, bool loopCode = false);
    inline void CutMarks(State *t, int catchPc) const;
    inline bool EnterLoopExit(int pc, const State &s, int code, int cleanup);
    inline int LoopExitCleanup(int pc, const Shape &shape) const;
    inline bool Step(int pc, State &s, int *fallthrough);
    inline bool FollowExceptions(int pc, const InstructionRow &row, const State &s,
	    const Shape &shape);
    inline State CallState(int pc, const State &s) const;
    inline void PopExpansion(State *s) const;
    inline void TrackOptions(int pc, const Before &s, const Shape &shape, State *next);
    inline bool ReturnsForSure(int pc, const State &s) const;
    inline void Transfer(int pc, const Before &s, const Shape &shape, State *next);
    inline void EndIteration(State *s, int slot) const;
    inline void MoveReversedList(State *s, int depth, int count) const;
    inline bool FollowEdges(int pc, const State &next, int *fallthrough);

    /* The rules of the engine's hidden state and of temporaries (hidden_state.cpp) */
    inline bool CheckNewestMark(int pc, const State &s);
    inline bool CheckHiddenState(int pc, const State &s, const Shape &shape);
    inline bool CheckMarksKept(int pc, const State &s, const Shape &shape);
    inline bool CheckOwnRules(int pc, const State &s);
    inline bool CheckForeachUse(int pc, const State &s);
    inline bool IsFreshList(const State &s, int slot) const;
    inline bool CheckListUse(int pc, const State &s);
    inline bool CheckTemporaries(int pc, const State &s);
    inline bool TemporaryUseAllowed(int pc, int bit, const State &s) const;
    inline bool CheckAuxTemporaries(int pc);
    inline LocalUse TemporaryUse(int pc, int op) const;
    inline void FindTemporaries();
    inline void LinkSlot(unsigned slot);
    inline void NoteLocalUse(unsigned slot);
    inline BitSets::Handle WithForeachVariables(BitSets::Handle set, int startPc);
    inline void TrackTemporaries(int pc, State *next);
    inline void TrackTemporary(int pc, int bit, State *next);
    inline bool CheckIteratorSlots(int pc, const State &s);
    inline bool CheckAuxSlots(int pc, const State &s);

    /* The fast paths (fast_paths.cpp) */
    inline bool LimitsProvenByPass() const;
    inline bool ShortCommandLocationsFit() const;
    static inline bool AllBelow128(const unsigned char *p, long n);
    inline int RunPlain(int pc, State &s, int *last);
    inline PlainStep PlainStepAt(int pc, const Decoding &d) const;
    inline int CountedReads(int pc, const Decoding &d) const;
    inline int PlainFloor(const State &s) const;
    __attribute__((noinline)) int RunPlainCarefully(int pc, State &s, int *last);
    inline Short StepShort(int pc, const InstructionRow &row, State &s, int *fallthrough);
    inline Short StepLoopShort(int pc, State &s, int *fallthrough);
    inline bool MayTakeFrom(const State &s, int lowest) const;
    inline void TakeAndPush(State &s, int reads, int pushes);
    inline Short StepListShort(int pc, State &s, int *fallthrough);
    inline Short StepForeachStartShort(int pc, State &s, int *fallthrough);
    inline Short StepForeachStepShort(int pc, State &s, int *fallthrough);
    inline Short StepForeachEndShort(int pc, State &s, int *fallthrough);

    Tcl_Interp *interp_;
    const ByteCode *code_;
    int numLocals_;
    const char *where_;
    const unsigned char *bytes_;
    int size_;
    int maxStackDepth_;		/* the ByteCode's */
    const InstructionRow *rows_ = dremlin::InstructionRows();
    const Decoding *decodings_ = Decodings();
    Workspace &work_;
    /* The workspace's tables, as sized for this ByteCode (each is set
     * where it is sized: see Workspace). */
    unsigned char *marks_ = nullptr;
    int *slotOf_ = nullptr;
    int numSlots_ = 0;		/* states kept */
    State *states_ = nullptr;
    dremlin::RangeIndex &ranges_ = work_.ranges;
    unsigned char *changes_ = nullptr;
    unsigned char *linkSlots_ = nullptr;
    int *tempBit_ = nullptr;
    int numTemporaries_ = 0;	/* temporaries the code names */
    BitSets &tempSets_ = work_.tempSets;
    int *listPrev_ = nullptr;
    int *listPrevSlot_ = nullptr;
    Worklist pending_;		/* entries whose state is to be stepped */
    int walkedFrom_ = 0;	/* where the walk last went on from an entry */
    long loopScanBudget_ = 0;	/* see LoopMayExit */
};

} // namespace
} // namespace verify
} // namespace mervane

#endif /* MERVANE_VERIFY_VERIFIER_H */
