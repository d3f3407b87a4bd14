/*
 * verify.cpp --
 *
 *	The instruction verifier. Loaded code is never recompiled, so Tcl's
 *	engine runs whatever the file holds; this is the only thing between a
 *	damaged or hostile file and the engine. It proves, before the ByteCode
 *	can run:
 *
 *	- the layout: opcodes exist and are not ones the engine panics on,
 *	  instructions tile the code, operands index existing literals, local
 *	  slots, aux items of the right type and exception ranges, every jump
 *	  lands on an instruction start, exception ranges lie inside the code
 *	  and nest within maxExceptDepth, the command-location arrays decode
 *	  inside the code;
 *	- the dynamics, by an abstract interpretation over the control flow
 *	  (normal edges and the engine's exception edges): the stack never
 *	  underflows nor exceeds maxStackDepth, catches never nest deeper than
 *	  the catch stack, and the engine's hidden state (catch depths,
 *	  expansion marks, foreach iterators on the stack, dict iterators in
 *	  local slots, the lists that lmap and dict update keep on the stack)
 *	  is where the instructions that read it expect it.
 *
 *	The hidden state is kept as chains: a state names the instruction that
 *	made the newest entry (a beginCatch, an expandStart, ...); the state
 *	recorded at that instruction names the entry before it. States are
 *	recorded only there (births) and where paths meet (entries: the
 *	targets of jumps and of exception edges); the instructions between
 *	are stepped with one state changed in place. Instruction facts come
 *	from the rows of common/instructions.h, the edges and the exception
 *	ranges from common/walk.h.
 */
#include "loader/verify.h"

#include "loader/bit_sets.h"
#include "loader/verify_aux.h"

#include "common/cmd_loc.h"
#include "common/instructions.h"
#include "common/stack_shape.h"
#include "common/types.h"
#include "common/walk.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace mervane {
namespace {

using dremlin::InstructionRow;
using dremlin::LocalUse;
using dremlin::ReadOperand;
using dremlin::ShapeKind;

constexpr int kNone = -1;	/* an empty chain */
constexpr int kUnreached = -1;	/* depth of an instruction not reached yet */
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

/*
 * The abstract state on entry to an instruction: the stack depth (a range
 * after some catches), the heads of the chains of hidden state (each names
 * the instruction that made the newest entry, or kNone), and a few facts
 * about particular stack items, kept as their slot (-1 for none). (Same
 * compares every member: one added here goes there too.)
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

    /* Whether every figure is the same as o's. */
    bool Same(const State &o) const
    {
	return depth == o.depth && low == o.low && catchLevel == o.catchLevel
		&& catchTop == o.catchTop && expandTop == o.expandTop
		&& maybeMarksFrom == o.maybeMarksFrom
		&& expandedAbove == o.expandedAbove
		&& expandedFrom == o.expandedFrom
		&& expandedWords == o.expandedWords
		&& foreachTop == o.foreachTop && listTop == o.listTop
		&& listSlot == o.listSlot && iterTop == o.iterTop
		&& exceptional == o.exceptional && mayLoop == o.mayLoop
		&& optionsSlot == o.optionsSlot
		&& optionsMayLoop == o.optionsMayLoop && codeSlot == o.codeSlot
		&& truthOnTop == o.truthOnTop && topInVariable == o.topInVariable
		&& iterMaybe == o.iterMaybe && assigned == o.assigned;
    }

    bool SameExceptLists(const State &o) const
    {
	return catchLevel == o.catchLevel
		&& catchTop == o.catchTop
		&& foreachTop == o.foreachTop;
    }
};

using Shape = dremlin::StackShape;

/*
 * An array of plain items that keeps its memory from one ByteCode to the
 * next and leaves new items unset: the tables whose items are written
 * before they are read are only sized (setting them would cost as much as
 * the pass that uses them), the others filled by the verifier itself,
 * which for the many small bodies of a file costs less than a vector's
 * assign.
 */
template <typename T>
class ScratchArray {
public:
    /* Makes room for n items; those already there may be lost. Returns
     * the items, which stay where they are until the next Size or Fill. */
    T *Size(size_t n)
    {
	if (n > capacity_ || items_ == nullptr) {
	    capacity_ = std::max<size_t>(n, 1);
	    items_.reset(new T[capacity_]);
	}
	return items_.get();
    }

    /* Makes room for n items, each set to value. */
    T *Fill(size_t n, const T &value)
    {
	Size(n);
	std::fill_n(items_.get(), n, value);
	return items_.get();
    }

private:
    std::unique_ptr<T[]> items_;
    size_t capacity_ = 0;
};

/*
 * The verifier's tables, kept from one ByteCode to the next on a thread
 * so that verifying the many small bodies of a file allocates nothing
 * once they have grown to the largest. Every table is sized and filled
 * again for each ByteCode (slotOf, listPrev and listPrevSlot are written
 * before they are read, so they are only sized; tempBit is written in
 * full by FindTemporaries; states are set unreached by AssignStates;
 * linkSlots and changes are filled when first needed).
 */
struct Workspace {
    ScratchArray<unsigned char> marks;	/* per offset: kStart, kEntry, kBirth,
					 * kPlain; kEnd past the last */
    ScratchArray<int> slotOf;	/* per entry and birth: its state in states */
    ScratchArray<State> states;	/* per entry and birth */
    ScratchArray<unsigned char> changes;	/* per state: widenings so far */
    dremlin::RangeIndex ranges;	/* the range for each instruction */
    ScratchArray<unsigned char> linkSlots;	/* per local: made a link */
    ScratchArray<int> tempBit;	/* per local: its number among the
				 * temporaries, kUnnumbered or kNamed */
    BitSets tempSets;		/* sets of temporaries known to be set */
    ScratchArray<int> listPrev;	/* per "list": the list chain below it */
    ScratchArray<int> listPrevSlot;
    ScratchArray<uint64_t> pending;	/* per offset, by bit: to be stepped */
    std::vector<int> open;	/* ranges open in a sweep */
    std::vector<int> jumps;	/* instructions whose targets are checked
				 * once every instruction start is known */
    AuxUsers auxUsers;		/* per aux item: the instructions naming it */

    /* Code sizes up to this keep their tables for the next ByteCode;
     * the tables of a larger one are freed once it is verified. */
    static constexpr int kKeptCodeSize = 1 << 16;

    void Trim(int codeSize)
    {
	if (codeSize > kKeptCodeSize) {
	    *this = Workspace();
	}
    }
};

/*
 * How the pass over the code takes each opcode: most instructions have
 * operands of the commonest kinds only (see dremlin::OperandPattern),
 * whose checks are a comparison or two; the others, and the instructions
 * of hidden state or targets, are taken by Verifier::DecodeOther.
 */
enum class Decode : unsigned char {
    kOther, kNone, kLiteral1, kLiteral4, kLocal1, kLocal4, kCount1, kCount4,
    kCommandStart, kPlainJump,
    kLocal1At, kLocal4At,	/* a local slot at localAt, numbers besides */
    kCount1Local4, kCount4Local4	/* a count, then a local slot at localAt */
};

/* What RunPlain follows of a plain instruction besides the depth. */
constexpr unsigned char kSetsCompletion = 1;	/* kResetsCompletion */
constexpr unsigned char kTruthOnTop = 2;	/* kPushesTruth */
constexpr unsigned char kVariableOnTop = 4;	/* kReadsVariable */
constexpr unsigned char kCounted = 8;	/* takes as many items as its count
					 * (its first operand) says, plus
					 * `reads`, and leaves one */
constexpr unsigned char kWideCount = 16;	/* that count has four bytes */
constexpr unsigned char kBreaks = 32;	/* kMayBreak: a range around it takes
					 * its break and continue */

struct Decoding {
    Decode kind;
    unsigned char length;	/* of the instruction */
    unsigned char mark;		/* of its start: kStart, and kPlain for a
				 * plain shape (see RunPlain) */
    unsigned char minCount;
    /* of a plain shape: */
    signed char dip;		/* less the items it takes (besides its
				 * count): the depth at its lowest point,
				 * from where it starts */
    signed char effect;		/* items it leaves less those it takes */
    unsigned char follows;	/* kSetsCompletion, kTruthOnTop,
				 * kVariableOnTop, kCounted, kWideCount,
				 * kBreaks */
    unsigned char localAt = 0;	/* offset of its local slot operand */
};

/* A stack instruction of a fixed shape or a count. The stack effect of
 * a fixed shape fits the decoding's byte (Tcl's largest is a few items),
 * as the items it takes do already (a signed char in the row, never
 * negative). */
bool IsPlainShape(const InstructionRow &row)
{
    if (!(row.facts & dremlin::kStackOnly)) {
	return false;
    }
    if (row.shape == ShapeKind::kFixed) {
	return row.stackEffect >= SCHAR_MIN && row.stackEffect <= SCHAR_MAX;
    }
    return (row.shape == ShapeKind::kCount || row.shape == ShapeKind::kCountPlusOne)
	    && row.numOperands > 0 && row.operandAt[0] == 1
	    && (row.opTypes[0] == OPERAND_UINT1 || row.opTypes[0] == OPERAND_UINT4);
}

Decoding DecodingOf(const InstructionRow &row)
{
    constexpr uint32_t kOwnWork = dremlin::kRefused | dremlin::kStartsChain
	    | dremlin::kHasTargets | dremlin::kMakesLink;
    bool plain = IsPlainShape(row);
    Decoding d{Decode::kOther, row.numBytes,
	static_cast<unsigned char>(kStart | (plain ? kPlain : 0)), row.minCount, 0, 0, 0};
    if (plain) {
	bool counted = row.shape != ShapeKind::kFixed;
	d.effect = counted ? 0 : static_cast<signed char>(row.stackEffect);
	d.dip = static_cast<signed char>(
		-(counted ? (row.shape == ShapeKind::kCountPlusOne) : row.fixedReads));
	d.follows = static_cast<unsigned char>(
		((row.facts & dremlin::kResetsCompletion) ? kSetsCompletion : 0)
		| ((row.facts & dremlin::kPushesTruth) ? kTruthOnTop : 0)
		| ((row.facts & dremlin::kReadsVariable) ? kVariableOnTop : 0)
		| (counted ? kCounted : 0)
		| (counted && row.opTypes[0] == OPERAND_UINT4 ? kWideCount : 0)
		| ((row.facts & dremlin::kMayBreak) ? kBreaks : 0));
    }
    if (row.numBytes == 0) {
	return d;
    }
    /* a plain jump's offset is a target, checked once every start is
     * known (CheckTargets) */
    if ((row.facts & dremlin::kPlainJump) && row.numOperands == 1
	    && !(row.facts & (kOwnWork & ~dremlin::kHasTargets))) {
	d.kind = Decode::kPlainJump;
	return d;
    }
    if (row.facts & kOwnWork) {
	return d;
    }
    bool wide = row.numOperands > 0 && dremlin::OperandWidth(row.opTypes[0]) == 4;
    bool wideLocal = row.localOperand >= 0
	    && dremlin::OperandWidth(row.opTypes[row.localOperand]) == 4;
    if (row.localOperand >= 0) {
	d.localAt = row.operandAt[row.localOperand];
    }
    switch (row.operands) {
    case dremlin::OperandPattern::kNone: case dremlin::OperandPattern::kImmediates:
	d.kind = Decode::kNone;
	break;
    case dremlin::OperandPattern::kLocalAndImmediates:
	d.kind = wideLocal ? Decode::kLocal4At : Decode::kLocal1At;
	break;
    case dremlin::OperandPattern::kCountAndLocal:
	if (wideLocal) {
	    d.kind = wide ? Decode::kCount4Local4 : Decode::kCount1Local4;
	}
	break;
    case dremlin::OperandPattern::kLiteral:
	d.kind = wide ? Decode::kLiteral4 : Decode::kLiteral1;
	break;
    case dremlin::OperandPattern::kLocal:
	d.kind = wide ? Decode::kLocal4 : Decode::kLocal1;
	break;
    case dremlin::OperandPattern::kCount:
	d.kind = wide ? Decode::kCount4 : Decode::kCount1;
	break;
    case dremlin::OperandPattern::kCommandStart:
	d.kind = Decode::kCommandStart;
	break;
    default:
	break;
    }
    return d;
}

/* The decodings of all 256 byte values, built once. */
const Decoding *Decodings()
{
    static const std::array<Decoding, 256> table = [] {
	std::array<Decoding, 256> t{};
	for (int op = 0; op < 256; op++) {
	    t[op] = DecodingOf(dremlin::RowOf(static_cast<unsigned char>(op)));
	}
	return t;
    }();
    return table.data();
}

/* The length of the longest instruction: one that starts at least this
 * far from the end of the code lies inside it. */
int LongestInstruction()
{
    static const int longest = [] {
	int n = 0;
	for (int op = 0; op < 256; op++) {
	    n = std::max(n, int(dremlin::RowOf(static_cast<unsigned char>(op)).numBytes));
	}
	return n;
    }();
    return longest;
}

inline unsigned ReadUnsigned4(const unsigned char *p)
{
    return static_cast<unsigned>(ReadOperand(p, OPERAND_UINT4));
}

/* The workspace of the calling thread, freed when the thread exits. */
Workspace &ThreadWorkspace()
{
    static thread_local Workspace *work = nullptr;
    if (work == nullptr) {
	work = new Workspace();
	Tcl_CreateThreadExitHandler([](ClientData data) {
	    delete static_cast<Workspace *>(data);
	}, work);
    }
    return *work;
}

class Verifier {
public:
    Verifier(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	    const char *where, Workspace &work)
	: interp_(interp), code_(codePtr), numLocals_(numLocals),
	  where_(where ? where : "bytecode"),
	  bytes_(codePtr->codeStart), size_(codePtr->numCodeBytes),
	  maxStackDepth_(codePtr->maxStackDepth), work_(work)
    {
	if (!typesInitialized) {
	    InitTypes();
	}
    }

    bool Run()
    {
	return CheckHeader() && DecodeInstructions() && CheckExceptionRanges()
		&& CheckTargets(INT_MAX) && CheckCommandLocations() && WalkStack();
    }

private:
    /* ------------------------------------------------------------------
     * Errors: "<where>: <what> at offset N (<name>)", -errorcode
     * {MERVANE VERIFY <kind>}.
     */
    bool Fail(const char *kind, int pc, const char *format, ...)
	    __attribute__((format(printf, 4, 5)))
    {
	char what[256];
	va_list args;
	va_start(args, format);
	vsnprintf(what, sizeof(what), format, args);
	va_end(args);

	Tcl_Obj *msg = Tcl_ObjPrintf("%s: %s", where_, what);
	if (pc >= 0) {
	    const char *name = pc < size_ ? rows_[bytes_[pc]].name : nullptr;
	    Tcl_AppendPrintfToObj(msg, " at offset %d", pc);
	    if (name != nullptr) {
		Tcl_AppendPrintfToObj(msg, " (%s)", name);
	    }
	}
	Tcl_SetObjResult(interp_, msg);
	Tcl_SetErrorCode(interp_, "MERVANE", "VERIFY", kind, nullptr);
	return false;
    }

    /* ------------------------------------------------------------------
     * Header: counts that size the engine's own allocations.
     */
    bool CheckHeader()
    {
	const ByteCode *c = code_;
	if (size_ <= 0 || bytes_ == nullptr) {
	    return Fail("CODE", -1, "no instructions");
	}
	if (c->numLitObjects < 0 || c->numExceptRanges < 0
		|| c->numAuxDataItems < 0 || c->numCommands < 0
		|| c->numCmdLocBytes < 0 || numLocals_ < 0) {
	    return Fail("HEADER", -1, "negative count in the header");
	}
	if (c->numLitObjects > 0 && c->objArrayPtr == nullptr) {
	    return Fail("HEADER", -1, "literal array missing");
	}
	if (c->numExceptRanges > 0 && c->exceptArrayPtr == nullptr) {
	    return Fail("RANGE", -1, "exception range array missing");
	}
	if (c->numAuxDataItems > 0 && c->auxDataArrayPtr == nullptr) {
	    return Fail("HEADER", -1, "aux data array missing");
	}
	for (int i = 0, n = c->numLitObjects; i < n; i++) {
	    if (c->objArrayPtr[i] == nullptr) {
		return Fail("HEADER", -1, "literal %d missing", i);
	    }
	}
	/* Every push takes at least one byte of code and every catch one
	 * exception range, so larger values are needed only for code that
	 * Tcl compiled and then dropped (a command whose compilation failed
	 * after its words were pushed), which Tcl still counts; bounding them
	 * keeps the engine's frame size computation from overflowing. */
	if (c->maxStackDepth < 0 || c->maxStackDepth > size_ + 1 + kDroppedStackDepth) {
	    return Fail("HEADER", -1, "maxStackDepth %d out of range",
		    c->maxStackDepth);
	}
	/* Tcl also counts the catches of code that it compiled and then
	 * dropped (a command whose compilation failed after a nested catch
	 * had compiled), so the depth may exceed the ranges present; a fixed
	 * allowance above them still bounds the frame size. */
	if (c->maxExceptDepth < 0
		|| c->maxExceptDepth > c->numExceptRanges + kDroppedExceptDepth) {
	    return Fail("HEADER", -1, "maxExceptDepth %d out of range",
		    c->maxExceptDepth);
	}
	return true;
    }

    /* ------------------------------------------------------------------
     * The one pass over the code before the walk: the opcodes, where each
     * instruction starts, every operand, and the states the walk keeps
     * (see MarkEntry). The targets of jumps may lie ahead, where no
     * instruction start is known yet, so they are checked once the pass
     * has found every start (CheckTargets).
     *
     * A file may be damaged in more than one place; the fault reported is
     * the first in this order: opcodes and instruction starts, exception
     * ranges, operands and jump targets in code order, command locations,
     * the walk.
     */
    bool DecodeInstructions()
    {
	marks_ = work_.marks.Fill(size_ + 1, 0);
	slotOf_ = work_.slotOf.Size(size_);
	numSlots_ = 0;
	linkSlots_ = nullptr;	/* (made at the first link: see LinkSlot) */
	FindTemporaries();
	work_.jumps.clear();
	work_.auxUsers.Reset(code_->numAuxDataItems);
	/* Most instructions are taken here, the others by DecodeOther. (In
	 * locals: the stores into the marks may alias any member.) */
	const unsigned char *bytes = bytes_;
	const long size = size_;
	/* (an instruction that starts before this lies inside the code) */
	const long inside = size - LongestInstruction();
	unsigned char *const marks = marks_;
	const InstructionRow *rows = rows_;
	const Decoding *decodings = decodings_;
	const unsigned numLiterals = static_cast<unsigned>(code_->numLitObjects);
	const unsigned numLocals = static_cast<unsigned>(numLocals_);
	const int *tempBit = tempBit_;
	/* Whether the operands of the instruction at pc pass, taken as kind. */
	auto operandsPass = [&](long pc, const Decoding &d, Decode kind)
		__attribute__((always_inline)) {
	    const unsigned char *at = bytes + pc;
	    bool fine;
	    switch (kind) {
	    case Decode::kNone:
		fine = true;
		break;
	    case Decode::kLiteral1:
		fine = at[1] < numLiterals;
		break;
	    case Decode::kLiteral4:
		fine = ReadUnsigned4(at + 1) < numLiterals;
		break;
	    case Decode::kLocal1:
		fine = at[1] < numLocals && tempBit[at[1]] == kNamed;
		break;
	    case Decode::kLocal4: {
		unsigned slot = ReadUnsigned4(at + 1);
		fine = slot < numLocals && tempBit[slot] == kNamed;
		break;
	    }
	    case Decode::kCount1:
		fine = at[1] >= d.minCount;
		break;
	    case Decode::kCount4:
		fine = ReadUnsigned4(at + 1) >= d.minCount;
		break;
	    case Decode::kLocal1At:
		fine = at[d.localAt] < numLocals && tempBit[at[d.localAt]] == kNamed;
		break;
	    case Decode::kLocal4At: {
		unsigned slot = ReadUnsigned4(at + d.localAt);
		fine = slot < numLocals && tempBit[slot] == kNamed;
		break;
	    }
	    case Decode::kCount1Local4: {
		unsigned slot = ReadUnsigned4(at + d.localAt);
		fine = at[1] >= d.minCount && slot < numLocals && tempBit[slot] == kNamed;
		break;
	    }
	    case Decode::kCount4Local4: {
		unsigned slot = ReadUnsigned4(at + d.localAt);
		fine = ReadUnsigned4(at + 1) >= d.minCount && slot < numLocals
			&& tempBit[slot] == kNamed;
		break;
	    }
	    case Decode::kCommandStart: {
		unsigned length = ReadUnsigned4(at + 1);
		fine = length >= 1 && length <= unsigned(size - pc);
		break;
	    }
	    case Decode::kPlainJump:
		work_.jumps.push_back(int(pc));
		fine = true;
		break;
	    case Decode::kOther:
		fine = false;
		break;
	    default:	/* (the decodings hold no other kind) */
		__builtin_unreachable();
	    }
	    return fine;
	};
	/* The instructions that start far enough from the end to lie inside
	 * the code, then the last few, whose operands are read only once they
	 * lie inside it (a byte that is no opcode has length 0 and kind
	 * kOther). Those whose operands do not pass here go to DecodeOther.
	 * (long offsets: no widening per step) */
	auto takeOther = [&](long &pc) {
	    if (!DecodeOther(int(pc))) {
		return false;
	    }
	    pc += rows[bytes[pc]].numBytes;
	    return true;
	};
	long pc = 0;
	while (pc < inside) {
	    const Decoding &d = decodings[bytes[pc]];
	    if (__builtin_expect(operandsPass(pc, d, d.kind), 1)) {
		marks[pc] = d.mark;	/* (a local that passes is named) */
		pc += d.length;
	    } else if (!takeOther(pc)) {
		return false;
	    }
	}
	while (pc < size) {
	    const Decoding &d = decodings[bytes[pc]];
	    bool fits = unsigned(d.length) - 1u < unsigned(size - pc);
	    if (operandsPass(pc, d, fits ? d.kind : Decode::kOther)) {
		marks[pc] = d.mark;
		pc += d.length;
	    } else if (!takeOther(pc)) {
		return false;
	    }
	}
	marks[size_] = kEnd;
	tempSets_.Reset(numTemporaries_);
	return true;
    }


    /* The instructions that DecodeInstructions does not take itself. (Out
     * of line, so that its loop keeps its figures in registers.) */
    __attribute__((noinline)) bool DecodeOther(int pc)
    {
	const InstructionRow &row = RowAt(pc);
	if (!IsAllowedInstruction(pc)) {
	    return FailOpcode(pc);
	}
	if (row.numOperands > 0 && !CheckInstructionOperands(pc, row)) {
	    ReportEarlierFault(pc);
	    return false;
	}
	if (row.facts & dremlin::kStartsChain) {
	    marks_[pc] = kStart | kBirth;
	    slotOf_[pc] = numSlots_++;
	} else {
	    bool plain = IsPlainShape(row) && (!(row.facts & dremlin::kNamesLocal)
		    || tempBit_[LocalSlotOf(pc)] == kNamed);
	    marks_[pc] = kStart | (plain ? kPlain : 0);
	}
	if (row.facts & dremlin::kHasTargets) {
	    work_.jumps.push_back(pc);
	}
	return true;
    }

    /* The operand fault at pc has set the result; a fault that comes first
     * in the order above replaces it. */
    void ReportEarlierFault(int pc)
    {
	marks_[pc] |= kStart;
	for (int next = pc + RowAt(pc).numBytes; next < size_;
		next += RowAt(next).numBytes) {
	    if (!IsAllowedInstruction(next)) {
		FailOpcode(next);
		return;
	    }
	    marks_[next] = kStart;
	}
	if (CheckExceptionRanges()) {
	    CheckTargets(pc);
	}
    }

    /* Whether an opcode that the engine may run starts at pc, all of it
     * inside the code (a byte that is no opcode has length 0). */
    bool IsAllowedInstruction(int pc) const
    {
	const InstructionRow &row = RowAt(pc);
	return unsigned(row.numBytes) - 1u < unsigned(size_ - pc)
		&& !(row.facts & dremlin::kRefused);
    }

    /* The error of an instruction that is not allowed. */
    bool FailOpcode(int pc)
    {
	const InstructionRow &row = RowAt(pc);
	if (row.numBytes == 0) {
	    return Fail("OPCODE", pc, "unknown opcode %d", bytes_[pc]);
	}
	if (row.facts & dremlin::kRefused) {
	    return Fail("OPCODE", pc, "instruction not allowed");
	}
	return Fail("CODE", pc, "instruction runs past the end of the code");
    }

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

    /* ------------------------------------------------------------------
     * Operands: every one of every instruction, jump targets aside.
     */
    bool CheckInstructionOperands(int pc, const InstructionRow &row)
    {
	const unsigned char *at = bytes_ + pc;
	const unsigned numLiterals = static_cast<unsigned>(code_->numLitObjects);
	const unsigned numLocals = static_cast<unsigned>(numLocals_);
	for (int i = 0; i < row.numOperands; i++) {
	    InstOperandType type = row.opTypes[i];
	    int value = ReadOperand(at + row.operandAt[i], type);
	    unsigned uvalue = static_cast<unsigned>(value);
	    switch (type) {
	    case OPERAND_LIT1: case OPERAND_LIT4:
		if (uvalue >= numLiterals) {
		    return Fail("OPERAND", pc, "literal index %u out of range"
			    " (%d literals)", uvalue, code_->numLitObjects);
		}
		break;
	    case OPERAND_LVT1: case OPERAND_LVT4:
		if (uvalue >= numLocals) {
		    return Fail("OPERAND", pc, "local slot %u out of range"
			    " (%d locals)", uvalue, numLocals_);
		}
		if (row.facts & dremlin::kMakesLink) {
		    LinkSlot(uvalue);
		}
		NoteLocalUse(uvalue);
		break;
	    case OPERAND_AUX4:
		if (!CheckAuxOperand(pc, uvalue)) {
		    return false;
		}
		break;
	    case OPERAND_OFFSET1: case OPERAND_OFFSET4:
		/* the jumps' offsets are targets (CheckTargets) */
		if (at[0] == INST_START_CMD
			&& (value < 1 || long(pc) + value > size_)) {
		    return Fail("JUMP", pc, "command length %d out of range",
			    value);
		}
		break;
	    case OPERAND_SCLS1:
		if (uvalue >= unsigned(kNumStringClasses)) {
		    return Fail("OPERAND", pc, "string class %u out of range",
			    uvalue);
		}
		break;
	    default:
		break;
	    }
	}
	return (row.minCount == 0 && !(row.facts & dremlin::kOwnOperandRules))
		|| CheckCounts(pc, at[0]);
    }

    bool CheckCounts(int pc, int op)
    {
	const InstructionRow &row = rows_[op];
	if (row.minCount > 0) {
	    unsigned count = static_cast<unsigned>(Operand(pc, 0));
	    if (count < row.minCount) {
		return Fail("OPERAND", pc, "word count %u below %d", count,
			row.minCount);
	    }
	}
	if (!(row.facts & dremlin::kOwnOperandRules)) {
	    return true;
	}
	switch (op) {
	case INST_INVOKE_REPLACE:
	    if (unsigned(Operand(pc, 1)) > unsigned(Operand(pc, 0))) {
		return Fail("OPERAND", pc, "replaces more words than it has");
	    }
	    break;
	case INST_RETURN_IMM: case INST_SYNTAX:
	    /* the engine takes the unsigned level as an int; a negative one
	     * makes Tcl panic when the return unwinds */
	    if (Operand(pc, 1) < 0) {
		return Fail("OPERAND", pc, "return level %u out of range",
			static_cast<unsigned>(Operand(pc, 1)));
	    }
	    break;
	case INST_CLOCK_READ:
	    if (Operand(pc, 0) > 3) {
		return Fail("OPERAND", pc, "unknown clock %d", Operand(pc, 0));
	    }
	    break;
	case INST_BEGIN_CATCH4: {
	    unsigned range = static_cast<unsigned>(Operand(pc, 0));
	    if (range >= unsigned(code_->numExceptRanges)
		    || RangeType(code_->exceptArrayPtr[range]) != CATCH_EXCEPTION_RANGE) {
		return Fail("OPERAND", pc, "exception range %u is no catch range",
			range);
	    }
	    break;
	}
	default:
	    break;
	}
	return true;
    }

    static const AuxDataType *AuxTypeFor(int op)
    {
	switch (dremlin::RowOf(static_cast<unsigned char>(op)).aux) {
	case dremlin::AuxKind::kForeach:
	    return newForeachInfoTypePtr;
	case dremlin::AuxKind::kJumptable:
	    return jumptableInfoTypePtr;
	case dremlin::AuxKind::kDictUpdate:
	    return dictUpdateInfoTypePtr;
	default:
	    return nullptr;
	}
    }

    bool CheckAuxOperand(int pc, unsigned index)
    {
	int op = bytes_[pc];
	if (index >= unsigned(code_->numAuxDataItems)) {
	    return Fail("OPERAND", pc, "aux index %u out of range (%d items)",
		    index, code_->numAuxDataItems);
	}
	const AuxData &aux = code_->auxDataArrayPtr[index];
	const AuxDataType *want = AuxTypeFor(op);
	if (want == nullptr || aux.type != want || aux.clientData == nullptr) {
	    return Fail("AUX", pc, "aux item %u is not of type %s", index,
		    want ? want->name : "?");
	}
	switch (work_.auxUsers.Take(index, op)) {
	case AuxUsers::Use::kTooMany:
	    return Fail("AUX", pc, "aux item %u is named by more than %d %s"
		    " (Tcl's compiler makes an item for its own instructions)",
		    index, AuxUsers::Limit(op), rows_[op].name);
	case AuxUsers::Use::kAgain:
	    return true;	/* its content: at its first user */
	case AuxUsers::Use::kFirst:
	    break;
	}
	switch (op) {
	case INST_FOREACH_START:
	    return CheckForeachInfo(pc, static_cast<ForeachInfo *>(aux.clientData));
	case INST_JUMP_TABLE:
	    return true;	/* its targets: CheckTargets */
	default:
	    return CheckDictUpdateInfo(pc,
		    static_cast<DictUpdateInfo *>(aux.clientData));
	}
    }

    /* The targets of the instructions before the offset `before`, once
     * every instruction start is known; their operands have passed. */
    bool CheckTargets(int before)
    {
	for (int pc : work_.jumps) {
	    if (pc >= before) {
		break;
	    }
	    /* (most are plain jumps, taken here without the dispatch) */
	    if (!(decodings_[bytes_[pc]].kind == Decode::kPlainJump
		    ? CheckJump(pc) : CheckTargetsOf(pc))) {
		return false;
	    }
	}
	return true;
    }

    /* The target of a jump whose one operand is its offset. */
    bool CheckJump(int pc)
    {
	long target = long(pc) + Operand(pc, 0);
	if (!IsInstruction(target)) {
	    return Fail("JUMP", pc, "jump target %ld is no instruction", target);
	}
	MarkEntry(target);
	return true;
    }

    /* The code offsets an instruction goes on at besides the next one. */
    bool CheckTargetsOf(int pc)
    {
	switch (bytes_[pc]) {
	case INST_JUMP_TABLE:
	    return CheckJumptable(pc, static_cast<JumptableInfo *>(
		    code_->auxDataArrayPtr[Operand(pc, 0)].clientData));
	case INST_FOREACH_START:
	    return CheckForeachJump(pc, ForeachInfoAt(pc));
	case INST_RETURN_CODE_BRANCH:
	    for (int code = TCL_ERROR; code <= TCL_CONTINUE + 1; code++) {
		if (!IsInstruction(long(pc) + 2 * code - 1)) {
		    return Fail("JUMP", pc, "branch for code %d is no instruction",
			    code);
		}
		MarkEntry(long(pc) + 2 * code - 1);
	    }
	    return true;
	default:
	    return CheckJump(pc);
	}
    }

    bool CheckForeachInfo(int pc, const ForeachInfo *info)
    {
	if (info->numLists < 1 || info->numLists > maxStackDepth_) {
	    return Fail("AUX", pc, "foreach with %d value lists", info->numLists);
	}
	for (int i = 0; i < info->numLists; i++) {
	    const ForeachVarList *list = info->varLists[i];
	    if (list == nullptr || list->numVars < 1) {
		return Fail("AUX", pc, "foreach list %d has no variables", i);
	    }
	    for (int j = 0; j < list->numVars; j++) {
		if (unsigned(list->varIndexes[j]) >= unsigned(numLocals_)) {
		    return Fail("AUX", pc, "foreach variable slot %d out of range",
			    list->varIndexes[j]);
		}
		NoteLocalUse(list->varIndexes[j]);
	    }
	}
	return true;
    }

    /* foreach_start pushes two items and jumps to its foreach_step at
     * 5 - loopCtTemp bytes ahead; the step jumps back by loopCtTemp to the
     * body, straight after foreach_start, and falls through into the
     * foreach_end that must follow it. */
    bool CheckForeachJump(int pc, const ForeachInfo *info)
    {
	long step = StepOffset(pc, info);
	if (info->loopCtTemp >= 0 || !IsInstruction(step)
		|| bytes_[step] != INST_FOREACH_STEP
		|| !IsInstruction(step + 1) || bytes_[step + 1] != INST_FOREACH_END) {
	    return Fail("JUMP", pc, "foreach jump %d does not reach a"
		    " foreach_step followed by foreach_end", info->loopCtTemp);
	}
	MarkEntry(step);
	MarkEntry(pc + 5);	/* the body, where the step jumps back */
	return true;
    }

    static long StepOffset(int pc, const ForeachInfo *info)
    {
	return dremlin::ForeachStepOf(pc, info);
    }

    bool CheckJumptable(int pc, JumptableInfo *info)
    {
	Tcl_HashSearch search;
	for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&info->hashTable, &search);
		h != nullptr; h = Tcl_NextHashEntry(&search)) {
	    long target = long(pc) + static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(h)));
	    if (!IsInstruction(target)) {
		return Fail("JUMP", pc, "jump table target %ld is no instruction",
			target);
	    }
	    MarkEntry(target);
	}
	return true;
    }

    bool CheckDictUpdateInfo(int pc, const DictUpdateInfo *info)
    {
	if (info->length < 0) {
	    return Fail("AUX", pc, "negative dict update length");
	}
	for (int i = 0; i < info->length; i++) {
	    if (unsigned(info->varIndices[i]) >= unsigned(numLocals_)) {
		return Fail("AUX", pc, "dict update variable slot %d out of range",
			info->varIndices[i]);
	    }
	    NoteLocalUse(info->varIndices[i]);
	}
	return true;
    }

    /* ------------------------------------------------------------------
     * Exception ranges: inside the code, on instruction starts, properly
     * nested and no deeper than maxExceptDepth.
     */
    bool CheckExceptionRanges()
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
    static int RangeType(const ExceptionRange &r)
    {
	std::underlying_type_t<ExceptionRangeType> value;
	static_assert(sizeof(value) == sizeof(r.type), "enumeration size");
	std::memcpy(&value, &r.type, sizeof(value));
	return static_cast<int>(value);
    }

    bool CheckRange(int i)
    {
	const ExceptionRange &r = code_->exceptArrayPtr[i];
	long end = long(r.codeOffset) + r.numCodeBytes;
	int type = RangeType(r);
	if (type != LOOP_EXCEPTION_RANGE && type != CATCH_EXCEPTION_RANGE) {
	    return Fail("RANGE", -1, "exception range %d has unknown type %d",
		    i, type);
	}
	if (!IsInstruction(r.codeOffset) || r.numCodeBytes < 1 || end > size_
		|| (end < size_ && !(marks_[end] & kStart))) {
	    return Fail("RANGE", -1, "exception range %d (%d+%d) does not cover"
		    " whole instructions inside the code", i, r.codeOffset,
		    r.numCodeBytes);
	}
	/* (every handler is checked before any is entered) */
	auto isInstruction = [&](int target, dremlin::Handler kind) {
	    return IsInstruction(target) || Fail("RANGE", -1, "%s target %d of"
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
    bool LoopMayExit(const ExceptionRange &r)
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

    static const char *HandlerName(dremlin::Handler kind)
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
    bool CheckRangeNesting()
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
		return Fail("RANGE", -1, "exception range %d overlaps range"
			" %d without nesting in it", i, open.back());
	    }
	    if (!open.empty() && i < open.back()) {
		return Fail("RANGE", -1, "exception range %d lies inside range"
			" %d, which comes after it", i, open.back());
	    }
	    open.push_back(i);
	    if (static_cast<int>(open.size()) > code_->maxExceptDepth) {
		return Fail("RANGE", -1, "exception ranges nest %d deep,"
			" maxExceptDepth is %d", static_cast<int>(open.size()),
			code_->maxExceptDepth);
	    }
	}
	ranges_.Build(bytes_, size_);
	return true;
    }

    long End(int range) const { return ranges_.End(range); }

    /* The innermost range containing pc that the engine would pick for the
     * given completion code. */
    const ExceptionRange *RangeFor(int pc, int code) const
    {
	return ranges_.For(pc, code);
    }

    /* ------------------------------------------------------------------
     * Command-location arrays: numCommands entries each, one byte or 0xFF
     * and four more, inside the numCmdLocBytes block, in the order in
     * which the ByteCode lays them out.
     */
    bool CheckCommandLocations()
    {
	const ByteCode *c = code_;
	if (c->numCommands == 0) {
	    return true;
	}
	if (c->numCommands > c->numCmdLocBytes) {
	    return Fail("CMDLOC", -1, "%d commands in %d command-location bytes",
		    c->numCommands, c->numCmdLocBytes);
	}
	const unsigned char *start = c->codeDeltaStart;
	const unsigned char *limit = start + c->numCmdLocBytes;
	if (start == nullptr || !(start <= c->codeLengthStart
		&& c->codeLengthStart <= c->srcDeltaStart
		&& c->srcDeltaStart <= c->srcLengthStart
		&& c->srcLengthStart <= limit)) {
	    return Fail("CMDLOC", -1, "command-location arrays misplaced");
	}
	if (ShortCommandLocationsFit()) {
	    return true;
	}
	/* The four arrays side by side, an entry of each per command. */
	const unsigned char *codeDelta = start, *codeLength = c->codeLengthStart;
	const unsigned char *srcDelta = c->srcDeltaStart, *srcLength = c->srcLengthStart;
	long offset = 0, srcOffset = 0;
	for (int i = 0; i < c->numCommands; i++) {
	    long delta, length;
	    if (!ReadEntry(&codeDelta, c->codeLengthStart, &delta)) {
		return Fail("CMDLOC", -1, "code delta array ends before entry %d", i);
	    }
	    offset += delta;
	    /* The engine finds the instruction of an error by stepping from
	     * the start of its command: that must be an instruction. */
	    if (offset < 0 || offset >= size_ || !(marks_[offset] & kStart)) {
		return Fail("CMDLOC", -1, "command %d does not start at an"
			" instruction", i);
	    }
	    if (!ReadEntry(&codeLength, c->srcDeltaStart, &length)) {
		return Fail("CMDLOC", -1, "code length array ends before entry %d", i);
	    }
	    if (length < 0 || offset + length > size_) {
		return Fail("CMDLOC", -1, "command %d ends outside the code", i);
	    }
	    /* The engine adds source offsets to the source pointer when it
	     * reports errors, so they must stay inside the (possibly empty)
	     * source. */
	    if (!ReadEntry(&srcDelta, c->srcLengthStart, &delta)
		    || !ReadEntry(&srcLength, limit, &length)) {
		return Fail("CMDLOC", -1, "source location arrays end before"
			" entry %d", i);
	    }
	    srcOffset += delta;
	    if (srcOffset < 0 || length < 0 || srcOffset + length > c->numSrcBytes) {
		return Fail("CMDLOC", -1, "command %d lies outside the source", i);
	    }
	}
	return true;
    }

    /*
     * The common case of the command-location arrays, checked as
     * CheckCommandLocations checks them: four arrays of one-byte entries
     * only, one after the other. Whether they fit; when they do not (a
     * long entry, or a fault), CheckCommandLocations reads them entry by
     * entry and names the fault.
     */
    bool ShortCommandLocationsFit() const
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

    /* Whether the n bytes from p all lie below 128 (a byte of 0xFF starts
     * a long entry). */
    static bool AllBelow128(const unsigned char *p, long n)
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

    /* One entry as the engine reads it (see common/cmd_loc.h). */
    static bool ReadEntry(const unsigned char **pp, const unsigned char *limit,
	    long *value)
    {
	int entry;
	if (dremlin::ReadCmdLocEntry(*pp, limit, entry) != dremlin::CmdLocRead::kEntry) {
	    return false;
	}
	*value = entry;
	return true;
    }

    /* ------------------------------------------------------------------
     * The stack walk.
     */
    bool WalkStack()
    {
	AssignStates();
	listPrev_ = work_.listPrev.Size(size_);
	listPrevSlot_ = work_.listPrevSlot.Size(size_);
	numPendingWords_ = (size_ + 63) / 64;
	pending_ = work_.pending.Fill(numPendingWords_, 0);
	firstPending_ = size_;
	State entry;
	entry.depth = 0;
	if (!Enter(0, entry, -1)) {
	    return false;
	}
	for (int pc = NextPending(); pc >= 0; pc = NextPending()) {
	    State walked = StateAt(pc);
	    walkedFrom_ = pc;
	    if (!WalkFrom(pc, walked)) {
		return false;
	    }
	    if (tempSets_.Overflowed()) {
		return Fail("LIMIT", walkedFrom_, "the sets of temporaries set on every"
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
    void AssignStates()
    {
	MarkEntry(0);
	states_ = work_.states.Size(numSlots_);
	State *states = states_;
	for (int i = 0; i < numSlots_; i++) {
	    states[i].depth = kUnreached;
	}
	changes_ = nullptr;	/* (made at the first change, in Meet) */
    }

    State &StateAt(int pc) { return states_[slotOf_[pc]]; }
    const State &StateAt(int pc) const { return states_[slotOf_[pc]]; }

    /* Steps the instructions from pc on with state s, changed in place,
     * until the code ends, jumps, or falls into an entry. */
    bool WalkFrom(int pc, State &s)
    {
	for (;;) {
	    int next;
	    if ((marks_[pc] & kPlain) && IsPlain(s)) {
		int last = -1;
		pc = RunPlain(pc, s, &last);
		unsigned char marks = marks_[pc];
		if (last >= 0 && (marks & (kEntry | kBirth | kEnd))) {
		    if (marks & kEnd) {
			return Fail("CODE", last, "execution runs past the end"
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
	    if (s.expandTop < 0 && s.expandedAbove == 0) {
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
    bool EnterFallingIn(int target, const State &s, int from, bool *goOn)
    {
	State &have = StateAt(target);
	*goOn = have.depth == kUnreached && s.depth <= maxStackDepth_
		&& NonePendingBelow(target) && !tempSets_.Overflowed();
	if (*goOn) {
	    /* (as NextPending would leave them: nothing is pending below
	     * target, so the next look for a pending offset starts there) */
	    have = s;
	    firstPending_ = target;
	    walkedFrom_ = target;
	    return true;
	}
	return Enter(target, s, from);
    }

    bool NonePendingBelow(int pc) const
    {
	size_t word = static_cast<size_t>(pc) / 64;
	for (size_t w = static_cast<size_t>(firstPending_) / 64; w < word; w++) {
	    if (pending_[w] != 0) {
		return false;
	    }
	}
	return (pending_[word] & ((uint64_t(1) << (pc % 64)) - 1)) == 0;
    }

    /* The worklist: the pending offset that comes first in the code is
     * stepped first. Code mostly runs forward, so a state is mostly final
     * by the time it is stepped, and a loop settles before the code
     * behind it is stepped again. */
    void MarkPending(int pc)
    {
	pending_[pc / 64] |= uint64_t(1) << (pc % 64);
	firstPending_ = std::min(firstPending_, pc);
    }

    int NextPending()
    {
	for (size_t word = firstPending_ / 64; word < numPendingWords_; word++) {
	    if (pending_[word] != 0) {
		int bit = __builtin_ctzll(pending_[word]);
		pending_[word] &= pending_[word] - 1;
		firstPending_ = static_cast<int>(word * 64) + bit;
		return firstPending_;
	    }
	}
	firstPending_ = size_;
	return -1;
    }

    /*
     * The engine drops the marks that stand at or above the depth where
     * the catch began, and it compares real depths, in which an expanded
     * word may be an empty list. A mark that stands below the catch's depth
     * by compiled count stays for sure only when an item that is no
     * expanded word stood between it and that depth when the catch began.
     */
    bool MayStandAtCatch(int catchPc, int mark) const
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

    /* Records the state on an edge into target; a first visit takes it,
     * later ones must agree. Lists that one path keeps untouched and
     * another does not are simply no longer tracked. */
    bool Enter(int target, const State &in, int from)
    {
	if (in.depth > maxStackDepth_) {
	    return Fail("STACK", from, "stack depth %d exceeds maxStackDepth %d",
		    in.depth, maxStackDepth_);
	}
	State &have = StateAt(target);
	if (have.depth == kUnreached) {
	    have = in;
	    MarkPending(target);
	    return true;
	}
	/* (a state met with itself stays as it is, unless it names the
	 * target, which Meet refuses) */
	if (have.Same(in) && have.expandTop != target && have.iterTop != target) {
	    return true;
	}
	return Meet(target, have, in, from);
    }

    /* A later visit of target, whose state is `have`. (Out of line: most
     * visits are first ones.) */
    __attribute__((noinline)) bool Meet(int target, State &have, const State &in,
	    int from)
    {
	if (!have.SameExceptLists(in)) {
	    return Fail("STACK", from, "paths meet at offset %d with different"
		    " %s", target, Difference(have, in));
	}
	State met = have;
	MeetMarks(&met, have, in);
	if (met.expandTop == target) {
	    return Fail("STACK", from, "paths meet at offset %d with different"
		    " expansions in progress", target);
	}
	if (!MeetIterators(&met, in) || met.iterTop == target) {
	    return Fail("STACK", from, "paths meet at offset %d with different"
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
	bool changed = met.depth != have.depth || met.low != have.low
		|| met.listTop != have.listTop || met.listSlot != have.listSlot
		|| met.iterTop != have.iterTop || met.iterMaybe != have.iterMaybe
		|| met.exceptional != have.exceptional || met.mayLoop != have.mayLoop
		|| met.optionsSlot != have.optionsSlot || met.codeSlot != have.codeSlot
		|| met.optionsMayLoop != have.optionsMayLoop
		|| met.truthOnTop != have.truthOnTop || met.assigned != have.assigned
		|| met.topInVariable != have.topInVariable
		|| met.expandTop != have.expandTop
		|| met.expandedAbove != have.expandedAbove
		|| met.expandedFrom != have.expandedFrom
		|| met.expandedWords != have.expandedWords
		|| met.maybeMarksFrom != have.maybeMarksFrom;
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
		return Fail("STACK", from, "the state at offset %d keeps changing"
			" around a loop (depth %d to %d)", target, met.low, met.depth);
	    }
	    have = met;
	    MarkPending(target);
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
    void MeetMarks(State *met, const State &a, const State &b) const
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
    bool MeetIterators(State *met, const State &in) const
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

    static const char *Difference(const State &a, const State &b)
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
    void MeetLists(int *top, int *slot, int otherTop, int otherSlot) const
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

    bool IsIteratorSlot(const State &s, int slot) const
    {
	int steps = 0;
	for (int it = s.iterTop; it != kNone; it = StateAt(it).iterTop) {
	    if (Operand(it, 0) == slot || ++steps > size_) {
		return true;	/* (a chain longer than the code: refuse) */
	    }
	}
	return false;
    }

    bool ComputeShape(int pc, const State &s, Shape *shape)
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
	    return Fail("STACK", pc, "count %u exceeds the stack",
		    static_cast<unsigned>(n));
	}
	if (dremlin::ShapeOf(bytes_ + pc, shape)) {
	    return true;
	}
	switch (op) {
	case INST_INVOKE_EXPANDED: case INST_EXPAND_DROP: {
	    if (!CheckNewestMark(pc, s)) {
		return false;
	    }
	    if (!s.Exact()) {
		return Fail("STACK", pc, "stack depth not known exactly (%d to %d)",
			s.low, s.depth);
	    }
	    int words = s.depth - StateAt(s.expandTop).depth;
	    if (words < 0) {
		return Fail("STACK", pc, "stack below its expansion mark");
	    }
	    *shape = {words, words, op == INST_INVOKE_EXPANDED ? 1 : 0};
	    break;
	}
	case INST_FOREACH_START:
	    *shape = {ForeachInfoAt(pc)->numLists, 0, 2};
	    break;
	case INST_FOREACH_STEP:
	    *shape = {2, 0, 0};
	    break;
	case INST_FOREACH_END: case INST_LMAP_COLLECT: {
	    if (s.foreachTop == kNone) {
		return Fail("STACK", pc, "no foreach loop in progress");
	    }
	    int lists = ForeachInfoAt(s.foreachTop)->numLists;
	    if (op == INST_FOREACH_END) {
		*shape = {lists + 2, lists + 2, 0};
	    } else {
		*shape = {lists + 4, 1, 0};
	    }
	    break;
	}
	default:
	    return Fail("OPCODE", pc, "instruction not allowed");
	}
	return true;
    }

    /* The catch of the engine: unwind the stack to the depth recorded by
     * the newest beginCatch4, drop the expansion marks made since, and go
     * on at the catch target of the innermost catch range around pc. */
    bool EnterCatch(int pc, const State &s, int lowest, bool loopCode = false)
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
    void CutMarks(State *t, int catchPc) const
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
    bool EnterLoopExit(int pc, const State &s, int code, int cleanup)
    {
	int left = s.depth - cleanup;
	const ExceptionRange *r = RangeFor(pc, code);
	if (r == nullptr) {
	    return code == TCL_CONTINUE ? EnterCatch(pc, s, s.low - cleanup, true)
		    : true;
	}
	if (r->type == CATCH_EXCEPTION_RANGE) {
	    if (s.catchLevel == 0) {
		return Fail("RANGE", pc, "%s inside a catch range that no"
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
	    return Fail("RANGE", pc, "internal error: the %s target %d of its"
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
    int LoopExitCleanup(int pc, const Shape &shape) const
    {
	return dremlin::MayBreakOrContinue(bytes_ + pc) ? shape.pops : -1;
    }

    /*
     * Steps the instruction at pc: checks it against s, follows its
     * exception edges and its jumps, and changes s in place into the state
     * after it. *fallthrough is the next instruction when execution goes
     * on there, or -1.
     */
    bool Step(int pc, State &s, int *fallthrough)
    {
	*fallthrough = -1;
	int op = bytes_[pc];
	const InstructionRow &row = rows_[op];
	Shape shape;
	if (!ComputeShape(pc, s, &shape)) {
	    return false;
	}
	if (s.low < shape.reads) {
	    return Fail("STACK", pc, "stack underflow (needs %d, has %d)",
		    shape.reads, s.low);
	}
	int after = s.depth - shape.pops + shape.pushes;
	if (after > maxStackDepth_ || s.depth > maxStackDepth_) {
	    return Fail("STACK", pc, "stack depth %d exceeds maxStackDepth %d",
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
    int RunPlain(int pc, State &s, int *last)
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

    /* What a plain instruction does to the depth. */
    struct PlainStep {
	int reads;		/* items it takes, or -1: left to the other
				 * steps (see CountedReads) */
	int effect;		/* items it leaves less those it takes */
    };

    PlainStep PlainStepAt(int pc, const Decoding &d) const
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
    int CountedReads(int pc, const Decoding &d) const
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
    int PlainFloor(const State &s) const
    {
	return s.foreachTop == kNone ? 0 : ForeachBase(s.foreachTop) + 2;
    }

    /* RunPlain one instruction at a time, for code reached through a
     * catch and for a run that breaks a limit: the instructions before the
     * one that breaks it are stepped; that one is left, unstepped, for the
     * general step to name the fault. */
    __attribute__((noinline)) int RunPlainCarefully(int pc, State &s, int *last)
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

    /* How the short step ended: stepped, failed with an error, or
     * declined without a change, for the general step to take the
     * instruction and name what is wrong with it. */
    enum class Short { kStepped, kFailed, kDeclined };

    /*
     * The short step: for the instructions that only work on the stack
     * and the scalar they name (of those that may break or continue, where
     * no exception range is around them), for plain jumps, and for done
     * outside catches, while no expansion and no dict iteration (for those
     * that name a local) is in progress.
     * It makes the same checks and changes as the general step, of which
     * all others fall away for these; any check that fails declines.
     */
    Short StepShort(int pc, const InstructionRow &row, State &s, int *fallthrough)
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
    Short StepLoopShort(int pc, State &s, int *fallthrough)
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
    bool MayTakeFrom(const State &s, int lowest) const
    {
	return lowest >= 0 && (s.foreachTop == kNone
		|| lowest >= ForeachBase(s.foreachTop) + 2);
    }

    /* The figures that every instruction of these changes alike, for one
     * that takes `reads` items and pushes `pushes`. */
    void TakeAndPush(State &s, int reads, int pushes)
    {
	ForgetTagsFrom(&s, s.depth - reads);
	s.truthOnTop = s.topInVariable = false;
	DropLists(&s, s.low - reads);
	s.depth += pushes - reads;
	s.low += pushes - reads;
    }

    /* list N (it cannot fail): its result is tracked where the depth is
     * exact. */
    Short StepListShort(int pc, State &s, int *fallthrough)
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
    Short StepForeachStartShort(int pc, State &s, int *fallthrough)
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
    Short StepForeachStepShort(int pc, State &s, int *fallthrough)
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
    Short StepForeachEndShort(int pc, State &s, int *fallthrough)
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

    /* What Step needs of the state before the instruction once it has
     * changed it. */
    struct Before {
	int depth;
	int low;
	bool exact;
	bool returnsForSure;
    };

    /* Exception edges: most instructions may fail, some may break or
     * continue. */
    bool FollowExceptions(int pc, const InstructionRow &row, const State &s,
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
    State CallState(int pc, const State &s) const
    {
	State called = s;
	if (bytes_[pc] == INST_INVOKE_EXPANDED && s.expandTop >= 0) {
	    PopExpansion(&called);
	}
	return called;
    }

    /* Drops the newest expansion mark; the state recorded at its
     * expandStart tells what the older one had expanded. */
    void PopExpansion(State *s) const
    {
	const State &birth = StateAt(s->expandTop);
	s->expandedAbove = birth.expandedAbove;
	s->expandedFrom = birth.expandedFrom;
	s->expandedWords = birth.expandedWords;
	s->maybeMarksFrom = birth.maybeMarksFrom;
	s->expandTop = birth.expandTop;
    }

    /* The instructions that use the newest expansion mark need it known. */
    bool CheckNewestMark(int pc, const State &s)
    {
	if (s.maybeMarksFrom != INT_MAX) {
	    return Fail("STACK", pc, "no expansion in progress on every path");
	}
	if (s.expandTop < 0) {
	    return Fail("STACK", pc, "no expansion in progress");
	}
	return true;
    }

    /* The checks that keep the engine's hidden state intact. Most
     * instructions touch none of it: the checks of particular opcodes run
     * for the rows marked kOwnChecks, those of a kind of hidden state
     * only while some of it is there. */
    bool CheckHiddenState(int pc, const State &s, const Shape &shape)
    {
	int op = bytes_[pc];
	const InstructionRow &row = rows_[op];
	bool own = (row.facts & dremlin::kOwnChecks) != 0;
	if ((row.facts & dremlin::kNeedsExactDepth) && !s.Exact()) {
	    return Fail("STACK", pc, "stack depth not known exactly (%d to %d)",
		    s.low, s.depth);
	}
	bool foreachOp = own && (op == INST_FOREACH_STEP || op == INST_FOREACH_END
		|| op == INST_LMAP_COLLECT);
	if (foreachOp) {
	    if (!CheckForeachUse(pc, s)) {
		return false;
	    }
	} else if (s.foreachTop != kNone
		&& s.low - shape.reads < ForeachBase(s.foreachTop) + 2) {
	    return Fail("STACK", pc, "instruction touches the iterator of a"
		    " foreach loop");
	}
	if ((s.expandedAbove > 0 || s.expandTop >= 0) && !CheckMarksKept(pc, s, shape)) {
	    return false;
	}
	if (own && !CheckOwnRules(pc, s)) {
	    return false;
	}
	if (!(row.facts & dremlin::kNamesLocal)) {
	    return own ? CheckAuxSlots(pc, s) && CheckListUse(pc, s)
		    && CheckAuxTemporaries(pc) : true;
	}
	if ((s.iterTop != kNone || op == INST_DICT_FIRST || op == INST_DICT_NEXT)
		&& !CheckIteratorSlots(pc, s)) {
	    return false;
	}
	return (!own || (CheckAuxSlots(pc, s) && CheckListUse(pc, s)))
		&& CheckTemporaries(pc, s) && (!own || CheckAuxTemporaries(pc));
    }

    /* Only invokeExpanded and expandDrop take expanded words or an
     * expansion mark off the stack. */
    bool CheckMarksKept(int pc, const State &s, const Shape &shape)
    {
	int op = bytes_[pc];
	if (op == INST_INVOKE_EXPANDED || op == INST_EXPAND_DROP) {
	    return true;
	}
	if (s.low - shape.pops < s.expandedAbove) {
	    return Fail("STACK", pc, "instruction takes expanded words off the"
		    " stack");
	}
	if (s.expandTop >= 0 && s.low - shape.pops < StateAt(s.expandTop).depth) {
	    return Fail("STACK", pc, "stack drops below an expansion mark");
	}
	return true;
    }

    /* The rules of single opcodes about the hidden state. */
    bool CheckOwnRules(int pc, const State &s)
    {
	int op = bytes_[pc];
	/* lset drops the stack's reference to the list before it uses it,
	 * trusting the variable it was read from to keep it alive. */
	if ((op == INST_LSET_LIST || op == INST_LSET_FLAT) && !s.topInVariable) {
	    return Fail("STACK", pc, "lset of a list that no variable holds");
	}
	if (op == INST_RETURN_CODE_BRANCH && s.codeSlot != s.depth - 1) {
	    return Fail("STACK", pc, "returnCodeBranch without the code of an"
		    " exception on the stack");
	}
	if (op == INST_EXPAND_STKTOP && !CheckNewestMark(pc, s)) {
	    return false;
	}
	if (op == INST_BEGIN_CATCH4 && s.catchLevel >= code_->maxExceptDepth) {
	    return Fail("RANGE", pc, "catches nest deeper than maxExceptDepth %d",
		    code_->maxExceptDepth);
	}
	if (op == INST_END_CATCH && s.catchLevel == 0) {
	    return Fail("RANGE", pc, "endCatch without a catch");
	}
	return true;
    }

    bool CheckForeachUse(int pc, const State &s)
    {
	int op = bytes_[pc];
	if (s.foreachTop == kNone) {
	    return Fail("STACK", pc, "no foreach loop in progress");
	}
	int base = ForeachBase(s.foreachTop);
	int want = base + (op == INST_LMAP_COLLECT ? 3 : 2);
	if (s.depth != want) {
	    return Fail("STACK", pc, "foreach iterator is not where expected"
		    " (depth %d, expected %d)", s.depth, want);
	}
	if (op == INST_FOREACH_STEP
		&& pc != StepOffset(s.foreachTop, ForeachInfoAt(s.foreachTop))) {
	    return Fail("STACK", pc, "foreach_step of another loop");
	}
	if (op == INST_LMAP_COLLECT) {
	    int collector = base - ForeachInfoAt(s.foreachTop)->numLists - 1;
	    if (!IsFreshList(s, collector)) {
		return Fail("STACK", pc, "lmap_collect without its own empty"
			" list below the loop");
	    }
	}
	return true;
    }

    /* Whether the item at slot is the untouched result of "list 0": an
     * unshared list that the engine may append to in place. */
    bool IsFreshList(const State &s, int slot) const
    {
	int top = s.listTop, at = s.listSlot;
	while (top != kNone && at > slot) {
	    PopList(&top, &at);
	}
	return top != kNone && at == slot && ListCount(top) == 0;
    }

    /* dict update keeps the list of its keys on the stack from
     * dictUpdateStart to dictUpdateEnd; the engine panics (start) or reads
     * past its variable array (end) unless the list holds exactly as many
     * keys as the aux item has variables. */
    bool CheckListUse(int pc, const State &s)
    {
	int op = bytes_[pc];
	if (op != INST_DICT_UPDATE_START && op != INST_DICT_UPDATE_END) {
	    return true;
	}
	if (s.listTop == kNone || !s.Exact() || s.listSlot != s.depth - 1
		|| ListCount(s.listTop) != DictUpdateInfoAt(pc)->length) {
	    return Fail("STACK", pc, "key list of %d keys expected on the stack",
		    DictUpdateInfoAt(pc)->length);
	}
	return true;
    }

    /*
     * Temporaries have no name, and Tcl builds every error message about a
     * local variable from its name: an error on a temporary dereferences a
     * null name. Tcl's compiler only reads temporaries it has set, and
     * never uses them as arrays or links; the same is required here, with
     * "set" followed on every path.
     */
    bool CheckTemporaries(int pc, const State &s)
    {
	int slot = LocalSlotOf(pc);
	int bit = tempBit_[slot];
	if (bit == kNamed || TemporaryUseAllowed(pc, bit, s)) {
	    return true;
	}
	if (TemporaryUse(pc, bytes_[pc]) == LocalUse::kRefused) {
	    return Fail("STACK", pc, "temporary slot %d used as an array or"
		    " a link", slot);
	}
	return Fail("STACK", pc, "reads temporary slot %d before it is"
		" set on every path", slot);
    }

    /* Whether the instruction at pc may do what it does to the temporary
     * numbered bit, with the temporaries set that s knows. */
    bool TemporaryUseAllowed(int pc, int bit, const State &s) const
    {
	switch (TemporaryUse(pc, bytes_[pc])) {
	case LocalUse::kRefused:
	    return false;
	case LocalUse::kRead:
	    return tempSets_.Has(s.assigned, bit);
	default:
	    return true;
	}
    }

    /* The local slot that the instruction at pc names. */
    int LocalSlotOf(int pc) const
    {
	const InstructionRow &row = RowAt(pc);
	return Operand(pc, row.localOperand);
    }

    /* The variables of dict update have names. */
    bool CheckAuxTemporaries(int pc)
    {
	int op = bytes_[pc];
	if (op == INST_DICT_UPDATE_START || op == INST_DICT_UPDATE_END) {
	    const DictUpdateInfo *info = DictUpdateInfoAt(pc);
	    for (int i = 0; i < info->length; i++) {
		if (tempBit_[info->varIndices[i]] != kNamed) {
		    return Fail("AUX", pc, "dict update variable %d is a temporary",
			    info->varIndices[i]);
		}
	    }
	}
	return true;
    }

    /* What an instruction does to a temporary local it names. */
    LocalUse TemporaryUse(int pc, int op) const
    {
	LocalUse use = rows_[op].localUse;
	if (use == LocalUse::kReadUnlessNoComplain) {
	    /* with error reporting it fails on an unset variable */
	    return Operand(pc, 0) != 0 ? LocalUse::kRead : LocalUse::kUnset;
	}
	return use;
    }

    /* Marks which locals are temporaries; they are numbered as the code
     * names them (NoteLocalUse), so that the sets of them the walk keeps
     * grow with the temporaries the code uses, not with those the header
     * declares. */
    void FindTemporaries()
    {
	int *const tempBit = tempBit_ = work_.tempBit.Size(numLocals_);
	numTemporaries_ = 0;
	const Proc *proc = code_->procPtr;
	const CompiledLocal *local = proc != nullptr ? proc->firstLocalPtr : nullptr;
	for (int i = 0, n = numLocals_; i < n; i++) {
	    /* with no names known, every local counts as a temporary */
	    tempBit[i] = local == nullptr || TclIsVarTemporary(local) ? kUnnumbered : kNamed;
	    local = local != nullptr ? local->nextPtr : nullptr;
	}
    }

    /* Notes that an instruction makes the local a link. The table is made
     * at the first, so that code with none (most) fills none. */
    void LinkSlot(unsigned slot)
    {
	if (linkSlots_ == nullptr) {
	    linkSlots_ = work_.linkSlots.Fill(numLocals_, 0);
	}
	linkSlots_[slot] = 1;
    }

    void NoteLocalUse(unsigned slot)
    {
	if (tempBit_[slot] == kUnnumbered) {
	    tempBit_[slot] = numTemporaries_++;
	}
    }

    /* The set after a foreach step has set the loop's variables. */
    BitSets::Handle WithForeachVariables(BitSets::Handle set, int startPc)
    {
	const ForeachInfo *info = ForeachInfoAt(startPc);
	for (int i = 0; i < info->numLists; i++) {
	    for (int j = 0; j < info->varLists[i]->numVars; j++) {
		int bit = tempBit_[info->varLists[i]->varIndexes[j]];
		if (bit >= 0) {
		    set = tempSets_.With(set, bit);
		}
	    }
	}
	return set;
    }

    void TrackTemporaries(int pc, State *next)
    {
	int bit = tempBit_[LocalSlotOf(pc)];
	if (bit >= 0) {
	    TrackTemporary(pc, bit, next);
	}
    }

    /* What the instruction at pc does to the temporary numbered bit. */
    void TrackTemporary(int pc, int bit, State *next)
    {
	LocalUse use = TemporaryUse(pc, bytes_[pc]);
	if (use == LocalUse::kSet || use == LocalUse::kRead) {
	    next->assigned = tempSets_.With(next->assigned, bit);
	} else if (use == LocalUse::kUnset) {
	    next->assigned = tempSets_.Without(next->assigned, bit);
	}
    }

    /* A live dict iterator is an object of the engine's own type in a
     * local slot; only dictNext, dictDone and unset may touch that slot,
     * and only a temporary slot, which no name reaches, may hold one. */
    bool CheckIteratorSlots(int pc, const State &s)
    {
	int op = bytes_[pc];
	int slot = LocalSlotOf(pc);
	bool live = IsIteratorSlot(s, slot);
	if (op == INST_DICT_NEXT
		&& (!live || (s.iterMaybe && Operand(s.iterTop, 0) == slot))) {
	    return Fail("STACK", pc, "dictNext without a dict iteration in"
		" slot %d", slot);
	}
	if (op == INST_DICT_FIRST && (live || !IsTemporary(slot))) {
	    return Fail("STACK", pc, "dictFirst on slot %d that is %s", slot,
		live ? "in use by another iteration" : "not temporary");
	}
	/* The engine reads and writes an iterator's slot without
	 * following links. */
	if ((op == INST_DICT_FIRST || op == INST_DICT_NEXT) && linkSlots_ != nullptr
		&& linkSlots_[slot]) {
	    return Fail("STACK", pc, "dict iteration in slot %d, which upvar,"
		" nsupvar or variable links", slot);
	}
	if (live && (op == INST_DICT_DONE || op == INST_UNSET_SCALAR)
		&& Operand(s.iterTop, 0) != slot) {
	    return Fail("STACK", pc, "ends the dict iteration in slot %d"
		" before the newer one", slot);
	}
	if (live && op != INST_DICT_NEXT && op != INST_DICT_DONE
		&& op != INST_UNSET_SCALAR) {
	    return Fail("STACK", pc, "instruction touches the dict"
		" iterator in slot %d", slot);
	}
	return true;
    }

    bool CheckAuxSlots(int pc, const State &s)
    {
	int op = bytes_[pc];
	if (s.iterTop == kNone) {
	    return true;
	}
	if (op == INST_FOREACH_START || op == INST_FOREACH_STEP) {
	    int start = op == INST_FOREACH_START ? pc : s.foreachTop;
	    const ForeachInfo *info = ForeachInfoAt(start);
	    for (int i = 0; i < info->numLists; i++) {
		for (int j = 0; j < info->varLists[i]->numVars; j++) {
		    if (IsIteratorSlot(s, info->varLists[i]->varIndexes[j])) {
			return Fail("STACK", pc, "foreach variable is a dict"
				" iterator");
		    }
		}
	    }
	}
	if (op == INST_DICT_UPDATE_START || op == INST_DICT_UPDATE_END) {
	    const DictUpdateInfo *info = DictUpdateInfoAt(pc);
	    for (int i = 0; i < info->length; i++) {
		if (IsIteratorSlot(s, info->varIndices[i])) {
		    return Fail("STACK", pc, "dict update variable is a dict"
			    " iterator");
		}
	    }
	}
	return true;
    }

    bool IsTemporary(int slot) const { return tempBit_[slot] != kNamed; }

    /*
     * returnStk goes on with the next instruction when its options say
     * "-code ok -level 0". Options that pushReturnOpts took while the
     * engine's completion code was an exception never do; Tcl's compiler
     * puts code reached by other paths after such a returnStk, so these
     * options are followed to the returnStk that consumes them.
     */
    void TrackOptions(int pc, const Before &s, const Shape &shape, State *next)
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

    static void ForgetTagsFrom(State *s, int slot)
    {
	if (s->optionsSlot >= slot) {
	    s->optionsSlot = -1;
	}
	if (s->codeSlot >= slot) {
	    s->codeSlot = -1;
	}
    }

    bool ReturnsForSure(int pc, const State &s) const
    {
	return bytes_[pc] == INST_RETURN_STK && s.optionsSlot == s.depth - 2;
    }

    /* The state after the instruction, on its normal edges. */
    void Transfer(int pc, const Before &s, const Shape &shape, State *next)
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
    void EndIteration(State *s, int slot) const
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
    void MoveReversedList(State *s, int depth, int count) const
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
    bool FollowEdges(int pc, const State &next, int *fallthrough)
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

    bool Fallthrough(int pc, int target, int *fallthrough)
    {
	if (target >= size_) {
	    return Fail("CODE", pc, "execution runs past the end of the code");
	}
	*fallthrough = target;
	return true;
    }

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
    uint64_t *pending_ = nullptr;
    size_t numPendingWords_ = 0;
    int firstPending_ = 0;	/* no offset below it is pending */
    int walkedFrom_ = 0;	/* where the walk last went on from an entry */
    long loopScanBudget_ = 0;	/* see LoopMayExit */
};

} // namespace

int VerifyByteCode(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where)
{
    Workspace &work = ThreadWorkspace();
    bool verified = Verifier(interp, codePtr, numLocals, where, work).Run();
    work.Trim(codePtr->numCodeBytes);
    return verified ? TCL_OK : TCL_ERROR;
}

} // namespace mervane
