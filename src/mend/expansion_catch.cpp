/*
 * expansion_catch.cpp --
 *
 *	Keeps the expansion mark of an expanded command alive through a catch
 *	begun in its words. INST_EXPAND_START marks the stack depth where the
 *	command's words begin. When an error is caught, Tcl 8.6's engine drops
 *	every mark whose depth is not below the depth recorded by the newest
 *	INST_BEGIN_CATCH4, so a catch that begins with nothing above the mark
 *	(in {*}[catch {error x}], or in [catch x] {*}$y, or behind expanded
 *	words that turn out empty) takes the mark with it, and the command's
 *	later INST_EXPAND_STKTOP or INST_INVOKE_EXPANDED then finds none: the
 *	engine crashes, and the loader's verifier refuses such code. Tcl runs
 *	the same line from source only where it does not bytecode-compile it.
 *
 *	The mend raises the stack by one dummy item, an empty list, over the
 *	words that may begin such a catch, and takes it away before the next
 *	expansion or the invocation:
 *
 *	    expandStart; list 0; <words>; reverse k+1; pop; reverse k;
 *	    expandStkTop D
 *
 *	The dummy rises to the top, is popped, and the k words above it get
 *	their order back. Jumps to the old expandStkTop land on the first
 *	reverse. break and continue out of the words to an outer loop compile
 *	to INST_EXPAND_DROP, which pops the dummy with everything above the
 *	mark; loops and catches within the words see every depth one higher,
 *	which the engine never compares with the compiled depths, and the
 *	depths noted for their ranges are raised to match. Every other
 *	expansion stays as Tcl compiled it.
 *
 *	The mend is an analysis over the shared model of the bytecode: one
 *	sweep over the instructions by the rows' lengths finds the expanded
 *	commands (Tcl lays out each one's words in code order, nested
 *	expansions inside), operands are read and the inserted instructions
 *	written by the rows' operand types, the ranges that begin in a
 *	mended segment come from the range index of common/walk.h, and the
 *	relocation engine moves every address over the inserted bytes.
 */
#include "mend/mend.h"

#include "common/instructions.h"
#include "mend/edit.h"
#include "common/walk.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dremlin {

namespace {

/* Bytes of "list 0" in front of the words. */
int DummyLength()
{
    return dremlin::RowOf(INST_LIST).numBytes;
}

/* Bytes of "reverse k+1; pop; reverse k" in front of the instruction that
 * ends the words. */
int RemovalLength()
{
    return 2 * dremlin::RowOf(INST_REVERSE).numBytes + dremlin::RowOf(INST_POP).numBytes;
}

/* Writes "reverse k+1; pop; reverse k" for k words at p: the dummy below
 * them rises to the top, goes, and the words get their order back. */
void WriteRemoval(unsigned char *p, int words)
{
    p = dremlin::WriteInstruction(p, INST_REVERSE, {words + 1});
    p = dremlin::WriteInstruction(p, INST_POP);
    dremlin::WriteInstruction(p, INST_REVERSE, {words});
}

/*
 * One expanded command as its code shows it, with what lies between its
 * nested expansions left out: the INST_EXPAND_START, the INST_EXPAND_STKTOP
 * of each expanded word and the INST_INVOKE_EXPANDED. The words between two
 * of these form a segment; segment i begins behind boundaries[i] and ends
 * at boundaries[i + 1].
 */
struct Expansion {
    std::vector<int> boundaries;	/* Offsets: expandStart, each
					 * expandStkTop, invokeExpanded. */
    std::vector<bool> catches;		/* Per segment: holds a beginCatch4
					 * outside nested expansions. */
};

/* Every expanded command of the code, found by one scan. Code that does not
 * nest its expansions (no such code comes from Tcl) ends the scan. */
std::vector<Expansion> FindExpansions(const unsigned char *code, int numCodeBytes)
{
    std::vector<Expansion> done;
    std::vector<Expansion> open;
    bool broken = false;
    dremlin::ForEachInstruction(code, code + numCodeBytes, [&](const unsigned char *pc) {
	int offset = static_cast<int>(pc - code);
	if (broken) {
	    return;
	}
	switch (*pc) {
	case INST_EXPAND_START:
	    open.push_back({{offset}, {false}});
	    break;
	case INST_EXPAND_STKTOP:
	    if (open.empty()) {
		broken = true;
		break;
	    }
	    open.back().boundaries.push_back(offset);
	    open.back().catches.push_back(false);
	    break;
	case INST_BEGIN_CATCH4:
	    if (!open.empty()) {
		open.back().catches.back() = true;
	    }
	    break;
	case INST_INVOKE_EXPANDED:
	    if (open.empty()) {
		broken = true;
		break;
	    }
	    open.back().boundaries.push_back(offset);
	    done.push_back(std::move(open.back()));
	    open.pop_back();
	    break;
	default:
	    break;
	}
    });
    return done;
}

/* For each code offset, the last command map entry that begins there. An
 * expanded command begins with its INST_EXPAND_START; a command whose first
 * word is that expanded command begins at the same offset, and it comes
 * first in the map, since it was entered first. */
std::unordered_map<int, int> LastCommandAt(const CompileEnv *envPtr)
{
    std::unordered_map<int, int> last;
    for (int i = 0; i < envPtr->numCommands; i++) {
	last[envPtr->cmdMapPtr[i].codeOffset] = i;
    }
    return last;
}

/* For each word of the command, whether it is expanded; empty when the
 * command's source does not parse as one command. */
std::vector<bool> ExpandedWords(const CompileEnv *envPtr, const CmdLocation &loc)
{
    if (loc.srcOffset < 0 || loc.numSrcBytes <= 0
	    || loc.srcOffset > envPtr->numSrcBytes - loc.numSrcBytes) {
	return {};
    }
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, envPtr->source + loc.srcOffset, loc.numSrcBytes, 0,
	    &parse) != TCL_OK) {
	return {};
    }
    std::vector<bool> expanded;
    const Tcl_Token *tokenPtr = parse.tokenPtr;
    for (int i = 0; i < parse.numWords; i++) {
	expanded.push_back(tokenPtr->type == TCL_TOKEN_EXPAND_WORD);
	tokenPtr += tokenPtr->numComponents + 1;
    }
    Tcl_FreeParse(&parse);
    return expanded;
}

/* A segment to mend: the instruction that the dummy goes behind, the one
 * it is taken away in front of, and the words pushed between. */
struct Mend {
    int dummyAt;
    int removalAt;
    int words;
};

/*
 * The segments of one expanded command that need the dummy. A catch can
 * begin with nothing above the mark only in a segment that every word in
 * front of is expanded: the first, and those behind expanded words alone.
 * Of these, the segments that hold a catch are mended. The number of words
 * of each segment comes from the command's source; when the source does
 * not match the code, the command is left as it is.
 */
void PlanMends(const CompileEnv *envPtr, const Expansion &expansion,
	const std::vector<bool> &expanded, std::vector<Mend> &mends)
{
    std::vector<int> expandedAt;
    for (size_t w = 0; w < expanded.size(); w++) {
	if (expanded[w]) {
	    expandedAt.push_back(static_cast<int>(w));
	}
    }
    size_t numSegments = expansion.catches.size();
    if (expandedAt.empty() || expandedAt.size() + 1 != numSegments) {
	return;
    }
    const unsigned char *code = envPtr->codeStart;
    int lastWord = static_cast<int>(expanded.size()) - 1;
    for (size_t s = 0; s < numSegments; s++) {
	/* Segment s holds the words behind expanded word s-1 up to expanded
	 * word s, or up to the last word. */
	int first = s == 0 ? 0 : expandedAt[s - 1] + 1;
	int last = s < expandedAt.size() ? expandedAt[s] : lastWord;
	int words = last - first + 1;
	if (first != static_cast<int>(s) || words <= 0 || !expansion.catches[s]) {
	    continue;
	}
	int from = expansion.boundaries[s];
	int to = expansion.boundaries[s + 1];
	if (s > 0 && s < expandedAt.size()) {
	    /* Between two expanded words, the depths Tcl compiled into them
	     * differ by the words between. */
	    int depthFrom = dremlin::OperandOf(code + from, 0);
	    int depthTo = dremlin::OperandOf(code + to, 0);
	    if (depthTo - depthFrom != words) {
		return;
	    }
	}
	mends.push_back({from, to, words});
    }
}

/* The most dummies on the stack at once: segments nest in one another. */
int MostNestedMends(const std::vector<Mend> &mends)
{
    std::vector<std::pair<int, int>> events;
    for (const Mend &mend : mends) {
	events.emplace_back(mend.dummyAt, 1);
	/* A dummy is gone before the next segment of its command takes one
	 * behind the same instruction. */
	events.emplace_back(mend.removalAt, -1);
    }
    std::sort(events.begin(), events.end());
    int current = 0;
    int most = 0;
    for (const auto &event : events) {
	current += event.second;
	most = std::max(most, current);
    }
    return most;
}

/* Puts "list 0" behind each instruction that begins a mended segment. */
void InsertDummies(CompileEnv *envPtr, const std::vector<Mend> &mends,
	std::vector<int> &removals, const std::vector<int *> &tracked)
{
    std::vector<int> rooms;
    for (const Mend &mend : mends) {
	rooms.push_back(mend.dummyAt);
    }
    std::vector<int *> moving = tracked;
    for (int &removal : removals) {
	moving.push_back(&removal);
    }
    InsertAfter(envPtr, rooms, DummyLength(), moving);
    for (int room : rooms) {
	WriteInstruction(envPtr->codeStart + room, INST_LIST, {0});
    }
}

/* Puts "reverse k+1; pop; reverse k" in front of each instruction that ends
 * a mended segment, in the bytes it grows by. */
void InsertRemovals(CompileEnv *envPtr, const std::vector<Mend> &mends,
	std::vector<int> &removals, const std::vector<int *> &tracked)
{
    InsertBefore(envPtr, removals, RemovalLength(), tracked);
    for (size_t i = 0; i < removals.size(); i++) {
	WriteRemoval(envPtr->codeStart + removals[i], mends[i].words);
    }
}

/* Loops and catches within a mended segment run with its dummy below
 * them: the depths that Tcl noted for their ranges go up by one per
 * dummy, for the walks over the finished code that take a loop's depth
 * from them. */
void RaiseNotedDepths(CompileEnv *envPtr, const std::vector<Mend> &mends)
{
    dremlin::RangeIndex ranges;
    ranges.Sort(envPtr->exceptArrayPtr, envPtr->exceptArrayNext);
    for (const Mend &mend : mends) {
	ranges.ForEachStartingIn(mend.dummyAt + 1, mend.removalAt, [&](int i) {
	    ExceptionAux &aux = envPtr->exceptAuxArrayPtr[i];
	    if (aux.stackDepth >= 0) {
		aux.stackDepth++;
	    }
	});
    }
}

} // namespace

void MendExpansionCatches(CompileEnv *envPtr, const std::vector<int *> &tracked)
{
    int numCodeBytes = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
    /* Only an expansion with a catch inside needs mending; most code has
     * not even the bytes of both instructions. */
    if (!dremlin::MayHold(envPtr->codeStart, envPtr->codeNext, INST_EXPAND_START)
	    || !dremlin::MayHold(envPtr->codeStart, envPtr->codeNext, INST_BEGIN_CATCH4)) {
	return;
    }
    std::vector<Expansion> expansions = FindExpansions(envPtr->codeStart, numCodeBytes);
    std::unordered_map<int, int> commandAt;
    std::vector<Mend> mends;
    for (const Expansion &expansion : expansions) {
	bool mayLoseMark = std::find(expansion.catches.begin(), expansion.catches.end(),
		true) != expansion.catches.end();
	if (!mayLoseMark) {
	    continue;
	}
	if (commandAt.empty()) {
	    commandAt = LastCommandAt(envPtr);
	}
	auto found = commandAt.find(expansion.boundaries.front());
	if (found == commandAt.end()) {
	    continue;
	}
	PlanMends(envPtr, expansion,
		ExpandedWords(envPtr, envPtr->cmdMapPtr[found->second]), mends);
    }
    if (mends.empty()) {
	return;
    }

    std::vector<int> removals;
    for (const Mend &mend : mends) {
	removals.push_back(mend.removalAt);
    }
    envPtr->maxStackDepth += MostNestedMends(mends);
    RaiseNotedDepths(envPtr, mends);
    InsertDummies(envPtr, mends, removals, tracked);
    InsertRemovals(envPtr, mends, removals, tracked);
}

} // namespace dremlin
