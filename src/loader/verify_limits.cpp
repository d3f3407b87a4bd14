/*
 * verify_limits.cpp --
 *
 *	Two rules about the engine's safeguards, for code that the verifier
 *	has proven well formed.
 *
 *	Command limits. The engine checks interp limit commands every few
 *	dozen instructions against the count of commands begun, and only
 *	startCommand (by its count operand) and the invocation of a command
 *	raise that count. Tcl's compiler, as the compiler drives it, puts a
 *	startCommand before every command it compiles inline, so every loop
 *	of its code that runs a command counts it; the only loops without one
 *	run no command at all: a condition and an empty body (while 1 {},
 *	while {$i < 10} {}), or the steps of foreach, lmap, dict for and
 *	dict map over an empty body. An image may hold anything, and a loop
 *	that sets variables without counting would run on under any command
 *	limit. So every cycle of the control flow (normal and exception
 *	edges, from common/walk.h) must pass an instruction that counts, or
 *	be made of instructions that change nothing but the stack, or advance
 *	an iterator that nothing in the cycle starts again (each round takes
 *	an item, so the cycle ends with the items), with every cycle that
 *	remains without those rounds again one of these.
 *
 *	Return options. returnImm and syntax hand the value on top to the
 *	engine as the return options, which it reads as a dictionary with no
 *	check of its own; anything else leaves options that later readers
 *	(catch, try) find broken, down to a NULL -errorcode. Tcl's compiler
 *	pushes a literal dictionary right before them (return with literal
 *	options, syntax errors, throw with a literal code), or builds one
 *	with list of an even count (error with info or code, throw with a
 *	code from a variable). returnStk needs no rule: the engine checks its
 *	options as return -options does (Tcl_SetReturnOptions), a non-list
 *	being an error "expected dict but got ...".
 */
#include "loader/verify_limits.h"

#include "common/holders.h"
#include "common/instructions.h"
#include "common/walk.h"

#include <algorithm>
#include <vector>

namespace mervane {
namespace {

using dremlin::OperandOf;
using dremlin::RowOf;

/* Instructions that change nothing but the stack: what Tcl compiles the
 * condition and the empty body of a loop that runs no command to. Such a
 * loop is stopped by a time limit only, from source as compiled. (A read
 * trace on a variable loaded runs a script, whose commands count.) This
 * is a fact of each instruction's row, kept here while it has no other
 * reader. */
bool ChangesOnlyTheStack(unsigned char opcode)
{
    static const unsigned char kOps[] = {
	INST_NOP, INST_PUSH1, INST_PUSH4, INST_POP, INST_DUP, INST_OVER,
	INST_JUMP1, INST_JUMP4, INST_JUMP_TRUE1, INST_JUMP_TRUE4,
	INST_JUMP_FALSE1, INST_JUMP_FALSE4,
	INST_LOAD_SCALAR1, INST_LOAD_SCALAR4, INST_LOAD_SCALAR_STK,
	INST_LOAD_ARRAY1, INST_LOAD_ARRAY4, INST_LOAD_ARRAY_STK, INST_LOAD_STK,
	INST_BITOR, INST_BITXOR, INST_BITAND, INST_EQ, INST_NEQ, INST_LT,
	INST_GT, INST_LE, INST_GE, INST_LSHIFT, INST_RSHIFT, INST_ADD,
	INST_SUB, INST_MULT, INST_DIV, INST_MOD, INST_UPLUS, INST_UMINUS,
	INST_BITNOT, INST_LNOT, INST_EXPON, INST_TRY_CVT_TO_NUMERIC,
	INST_TRY_CVT_TO_BOOLEAN, INST_STR_CONCAT1, INST_STR_EQ, INST_STR_NEQ,
	INST_STR_CMP, INST_LIST_IN, INST_LIST_NOT_IN,
	/* values made from values: also what Tcl compiles some commands to
	 * inline, with a loop of its own (namespace qualifiers scans for
	 * "::" with strindex) */
	INST_REVERSE, INST_LIST, INST_CONCAT_STK, INST_STR_LEN, INST_STR_INDEX,
	INST_STR_MATCH, INST_STR_MAP, INST_STR_FIND, INST_STR_FIND_LAST,
	INST_STR_RANGE, INST_STR_RANGE_IMM, INST_STR_TRIM, INST_STR_TRIM_LEFT,
	INST_STR_TRIM_RIGHT, INST_STR_UPPER, INST_STR_LOWER, INST_STR_TITLE,
	INST_STR_REPLACE, INST_STR_CLASS, INST_REGEXP, INST_NUM_TYPE,
	INST_LIST_INDEX, INST_LIST_LENGTH, INST_LIST_INDEX_MULTI,
	INST_LIST_INDEX_IMM, INST_LIST_RANGE_IMM, INST_LIST_CONCAT,
	/* a startCommand of no command counts nothing and does nothing */
	INST_START_CMD,
    };
    for (unsigned char op : kOps) {
	if (op == opcode) {
	    return true;
	}
    }
    return false;
}

/* An edge of the control flow; a round is the edge back into a loop that
 * an iterator takes while it has items. */
struct Arc {
    int to;		/* node */
    bool round;
};

/*
 * The control flow over the instructions that count no command: nodes are
 * instructions (by their order in the code), arcs the walk's normal edges
 * and the engine's exception edges between them.
 */
class FlowGraph {
public:
    explicit FlowGraph(const ByteCode *codePtr)
	: code_(codePtr->codeStart), size_(codePtr->numCodeBytes),
	  aux_(codePtr->auxDataArrayPtr)
    {
	ranges_.Sort(codePtr->exceptArrayPtr, codePtr->numExceptRanges);
	ranges_.Build(code_, size_);
	FindNodes();
	FindEntries(codePtr);
	FindArcs();
    }

    int NumNodes() const { return static_cast<int>(pcs_.size()); }
    int Pc(int node) const { return pcs_[static_cast<size_t>(node)]; }
    const unsigned char *At(int node) const { return code_ + Pc(node); }
    bool Counts(int node) const { return CountsCommands(At(node)); }
    /* Whether anything but falling through from the instruction before
     * reaches the node's instruction. */
    bool IsEntry(int node) const { return entries_[static_cast<size_t>(Pc(node))] != 0; }
    const std::vector<Arc> &ArcsOf(int node) const { return arcs_[static_cast<size_t>(node)]; }
    /* For a foreach_step, whose rounds advance its loop's lists: the
     * foreach_starts that start them. */
    const std::vector<int> &ForeachStartsOf(int node) const
    {
	return foreachStarts_[static_cast<size_t>(node)];
    }
    /* For the jumpFalse of a dict for round: the local slot of the
     * iterator, which only a dictFirst into it starts; else -1. */
    int DictSlotOf(int node) const { return dictSlot_[static_cast<size_t>(node)]; }

private:
    void FindNodes()
    {
	nodeAt_.assign(static_cast<size_t>(size_) + 1, -1);
	for (int pc = 0; pc < size_; pc += RowOf(code_[pc]).numBytes) {
	    nodeAt_[static_cast<size_t>(pc)] = static_cast<int>(pcs_.size());
	    pcs_.push_back(pc);
	}
	arcs_.resize(pcs_.size());
	foreachStarts_.resize(pcs_.size());
	dictSlot_.assign(pcs_.size(), -1);
    }

    /* The targets of every edge but a fall-through, and the handlers. */
    void FindEntries(const ByteCode *codePtr)
    {
	entries_.assign(static_cast<size_t>(size_) + 1, 0);
	entries_[0] = 1;
	for (int pc : pcs_) {
	    if (code_[pc] == INST_FOREACH_START) {
		entries_[static_cast<size_t>(pc + 5)] = 1;
	    }
	    if (code_[pc] == INST_FOREACH_STEP) {
		continue;	/* (its edges need its loop: see FindArcs) */
	    }
	    dremlin::ForEachEdge(code_, pc, aux_, -1, [&](const dremlin::Edge &e) {
		if (e.kind != dremlin::EdgeKind::kNext && e.target >= 0 && e.target <= size_) {
		    entries_[static_cast<size_t>(e.target)] = 1;
		}
		return true;
	    });
	}
	for (int i = 0; i < codePtr->numExceptRanges; i++) {
	    dremlin::ForEachHandler(codePtr->exceptArrayPtr[i], [&](int target, dremlin::Handler) {
		if (target >= 0 && target <= size_) {
		    entries_[static_cast<size_t>(target)] = 1;
		}
		return true;
	    });
	}
    }

    void FindArcs()
    {
	for (int node = 0; node < NumNodes(); node++) {
	    if (Counts(node)) {
		continue;	/* a cycle through it counts: no arcs needed */
	    }
	    switch (code_[Pc(node)]) {
	    case INST_FOREACH_START:
		AddForeachLoop(node);
		break;
	    case INST_FOREACH_STEP:
		AddArc(node, Pc(node) + 1, false);	/* the loop's rounds: see AddForeachLoop */
		break;
	    default:
		AddNormalArcs(node);
		break;
	    }
	    AddExceptionArcs(node);
	}
	MarkDictRounds();
    }

    void AddArc(int from, int pc, bool round)
    {
	if (pc < 0 || pc >= size_) {
	    return;
	}
	int to = nodeAt_[static_cast<size_t>(pc)];
	if (to >= 0 && !Counts(to)) {
	    arcs_[static_cast<size_t>(from)].push_back({to, round});
	}
    }

    void AddNormalArcs(int node)
    {
	dremlin::ForEachEdge(code_, Pc(node), aux_, -1, [&](const dremlin::Edge &e) {
	    AddArc(node, e.target, false);
	    return true;
	});
    }

    /* foreach_start jumps to its foreach_step, which goes back to the
     * body after the start while the lists have items. */
    void AddForeachLoop(int node)
    {
	int pc = Pc(node);
	auto info = static_cast<const ForeachInfo *>(aux_[OperandOf(code_ + pc, 0)].clientData);
	long step = dremlin::ForeachStepOf(pc, info);
	AddArc(node, static_cast<int>(step), false);
	if (step < 0 || step >= size_ || nodeAt_[static_cast<size_t>(step)] < 0) {
	    return;
	}
	int stepNode = nodeAt_[static_cast<size_t>(step)];
	if (code_[step] == INST_FOREACH_STEP && !Counts(stepNode)) {
	    AddArc(stepNode, pc + 5, true);
	    foreachStarts_[static_cast<size_t>(stepNode)].push_back(node);
	}
    }

    /* The handlers that an error, a break or a continue at the node's
     * instruction goes to. */
    void AddExceptionArcs(int node)
    {
	int pc = Pc(node);
	const unsigned char *p = code_ + pc;
	if (!(RowOf(*p).facts & dremlin::kCannotFail)) {
	    AddHandlerArc(node, ranges_.For(pc, TCL_ERROR), TCL_ERROR);
	}
	if (dremlin::MayBreakOrContinue(p)) {
	    AddHandlerArc(node, ranges_.For(pc, TCL_BREAK), TCL_BREAK);
	    AddHandlerArc(node, ranges_.For(pc, TCL_CONTINUE), TCL_CONTINUE);
	}
    }

    void AddHandlerArc(int node, const ExceptionRange *range, int completionCode)
    {
	if (range == nullptr) {
	    return;
	}
	if (range->type == CATCH_EXCEPTION_RANGE) {
	    AddArc(node, range->catchOffset, false);
	} else {
	    AddArc(node, completionCode == TCL_CONTINUE ? range->continueOffset
		    : range->breakOffset, false);
	}
    }

    /* dict for and dict map go round with "dictNext %v; jumpFalse back"
     * while the iterator in %v has items (once done, dictNext stays
     * done); only a dictFirst into %v starts it again. */
    void MarkDictRounds()
    {
	for (int node = 0; node + 1 < NumNodes(); node++) {
	    const unsigned char *p = At(node);
	    const unsigned char *jump = At(node + 1);
	    if (*p != INST_DICT_NEXT || (*jump != INST_JUMP_FALSE1 && *jump != INST_JUMP_FALSE4)
		    || IsEntry(node + 1)) {
		continue;
	    }
	    int back = Pc(node + 1) + OperandOf(jump, 0);
	    for (Arc &arc : arcs_[static_cast<size_t>(node + 1)]) {
		arc.round = arc.round || Pc(arc.to) == back;
	    }
	    dictSlot_[static_cast<size_t>(node + 1)] = OperandOf(p, 0);
	}
    }

    const unsigned char *code_;
    int size_;
    const AuxData *aux_;
    dremlin::RangeIndex ranges_;
    std::vector<int> pcs_;
    std::vector<int> nodeAt_;		/* per byte: its node, or -1 */
    std::vector<unsigned char> entries_;	/* per byte */
    std::vector<std::vector<Arc>> arcs_;
    std::vector<std::vector<int>> foreachStarts_;
    std::vector<int> dictSlot_;
};

/*
 * The strongly connected components of the nodes whose member_ is the
 * given tag, by arcs between them (rounds left out when asked), that hold
 * a cycle; by Tarjan's algorithm, without recursion.
 */
class Components {
public:
    Components(const FlowGraph &graph, std::vector<int> &member)
	: graph_(graph), member_(member) {}

    std::vector<std::vector<int>> Find(const std::vector<int> &nodes, int tag, bool withRounds)
    {
	tag_ = tag;
	withRounds_ = withRounds;
	std::vector<std::vector<int>> found;
	for (int node : nodes) {
	    index_[node] = -1;
	}
	for (int node : nodes) {
	    if (index_[node] < 0) {
		Visit(node, found);
	    }
	}
	return found;
    }

    void Reserve(int numNodes)
    {
	index_.assign(static_cast<size_t>(numNodes), -1);
	low_.assign(static_cast<size_t>(numNodes), 0);
	onStack_.assign(static_cast<size_t>(numNodes), 0);
    }

private:
    bool Follows(const Arc &arc) const
    {
	return member_[static_cast<size_t>(arc.to)] == tag_ && (withRounds_ || !arc.round);
    }

    void Visit(int root, std::vector<std::vector<int>> &found)
    {
	struct Frame { int node; size_t next; };
	std::vector<Frame> frames{{root, 0}};
	Open(root);
	while (!frames.empty()) {
	    Frame &f = frames.back();
	    const std::vector<Arc> &arcs = graph_.ArcsOf(f.node);
	    if (f.next < arcs.size()) {
		const Arc &arc = arcs[f.next++];
		if (!Follows(arc)) {
		    continue;
		}
		if (index_[arc.to] < 0) {
		    Open(arc.to);
		    frames.push_back({arc.to, 0});
		} else if (onStack_[arc.to]) {
		    low_[f.node] = std::min(low_[f.node], index_[arc.to]);
		}
		continue;
	    }
	    int node = f.node;
	    frames.pop_back();
	    if (!frames.empty()) {
		low_[frames.back().node] = std::min(low_[frames.back().node], low_[node]);
	    }
	    if (low_[node] == index_[node]) {
		Close(node, found);
	    }
	}
    }

    void Open(int node)
    {
	index_[node] = low_[node] = counter_++;
	onStack_[node] = 1;
	stack_.push_back(node);
    }

    void Close(int root, std::vector<std::vector<int>> &found)
    {
	std::vector<int> component;
	int node;
	do {
	    node = stack_.back();
	    stack_.pop_back();
	    onStack_[node] = 0;
	    component.push_back(node);
	} while (node != root);
	if (component.size() > 1 || HasSelfArc(root)) {
	    found.push_back(std::move(component));
	}
    }

    bool HasSelfArc(int node) const
    {
	for (const Arc &arc : graph_.ArcsOf(node)) {
	    if (arc.to == node && Follows(arc)) {
		return true;
	    }
	}
	return false;
    }

    const FlowGraph &graph_;
    std::vector<int> &member_;
    int tag_ = 0;
    bool withRounds_ = true;
    int counter_ = 0;
    std::vector<int> index_, low_, stack_;
    std::vector<unsigned char> onStack_;
};

/*
 * Proves every component of cycles sound (LoopIsSound), outermost first;
 * the components found inside one without its rounds are proven in turn.
 * Each level looks at its nodes once, and real code has one level below
 * the loops that count (an empty foreach inside a loop of commands): the
 * work is bounded by a budget linear in the code, and code past it is
 * refused.
 */
class LoopCheck {
public:
    explicit LoopCheck(const FlowGraph &graph)
	: graph_(graph), member_(static_cast<size_t>(graph.NumNodes()), 0),
	  components_(graph, member_), budget_(4 * long(graph.NumNodes()) + 64)
    {
	components_.Reserve(graph.NumNodes());
    }

    LimitFault Run()
    {
	std::vector<int> all;
	for (int node = 0; node < graph_.NumNodes(); node++) {
	    if (!graph_.Counts(node)) {
		all.push_back(node);
		member_[static_cast<size_t>(node)] = kOutermost;
	    }
	}
	std::vector<std::vector<int>> pending = components_.Find(all, kOutermost, true);
	while (!pending.empty()) {
	    std::vector<int> component = std::move(pending.back());
	    pending.pop_back();
	    budget_ -= static_cast<long>(component.size());
	    if (budget_ < 0) {
		return {LimitRule::kCount, "loops nested too deeply to prove that they count"
			" their commands", graph_.Pc(component.front())};
	    }
	    if (!LoopIsSound(component, pending)) {
		return fault_;
	    }
	}
	return {};
    }

private:
    static constexpr int kOutermost = 1;

    /* Whether the component of cycles holds only instructions that change
     * nothing but the stack, or goes round iterators started outside it;
     * in the latter case the components that remain without the rounds
     * go to pending. */
    bool LoopIsSound(const std::vector<int> &component, std::vector<std::vector<int>> &pending)
    {
	int tag = ++lastTag_;
	for (int node : component) {
	    member_[static_cast<size_t>(node)] = tag;
	}
	int firstActing = -1;
	for (int node : component) {
	    if (!ChangesOnlyTheStack(*graph_.At(node))
		    && (firstActing < 0 || graph_.Pc(node) < graph_.Pc(firstActing))) {
		firstActing = node;
	    }
	}
	if (firstActing < 0) {
	    return true;
	}
	if (!GoesRoundIteratorsStartedOutside(component, tag)) {
	    fault_ = {LimitRule::kCount, "loop runs without counting its commands (no"
		    " startCommand of a command in it)", graph_.Pc(firstActing)};
	    return false;
	}
	for (std::vector<int> &inner : components_.Find(component, tag, false)) {
	    pending.push_back(std::move(inner));
	}
	return true;
    }

    bool IsRound(const Arc &arc, int tag) const
    {
	return arc.round && member_[static_cast<size_t>(arc.to)] == tag;
    }

    /* Whether the component has rounds, and no iterator that one of them
     * advances is started inside it. */
    bool GoesRoundIteratorsStartedOutside(const std::vector<int> &component, int tag) const
    {
	std::vector<int> dictSlotsStarted;
	for (int node : component) {
	    if (*graph_.At(node) == INST_DICT_FIRST) {
		dictSlotsStarted.push_back(OperandOf(graph_.At(node), 0));
	    }
	}
	std::sort(dictSlotsStarted.begin(), dictSlotsStarted.end());
	bool hasRounds = false;
	for (int node : component) {
	    bool round = false;
	    for (const Arc &arc : graph_.ArcsOf(node)) {
		round = round || IsRound(arc, tag);
	    }
	    if (!round) {
		continue;
	    }
	    hasRounds = true;
	    for (int start : graph_.ForeachStartsOf(node)) {
		if (member_[static_cast<size_t>(start)] == tag) {
		    return false;
		}
	    }
	    int slot = graph_.DictSlotOf(node);
	    if (slot >= 0 && std::binary_search(dictSlotsStarted.begin(),
		    dictSlotsStarted.end(), slot)) {
		return false;
	    }
	}
	return hasRounds;
    }

    const FlowGraph &graph_;
    std::vector<int> member_;	/* per node: the tag of its component */
    Components components_;
    long budget_;
    int lastTag_ = kOutermost;
    LimitFault fault_;
};

/* Whether a literal is return options as Tcl's compiler writes them: a
 * dictionary whose -errorcode is a list and whose -errorstack is a list
 * of pairs. Read from a copy of its text, so that the literal keeps its
 * type whatever it is. */
bool IsReturnOptions(Tcl_Obj *literal)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(literal, &length);
    dremlin::ObjRef options(Tcl_NewStringObj(text, length));
    int size = 0;
    if (Tcl_DictObjSize(nullptr, options.get(), &size) != TCL_OK) {
	return false;
    }
    for (const char *key : {"-errorcode", "-errorstack"}) {
	dremlin::ObjRef keyObj(Tcl_NewStringObj(key, -1));
	Tcl_Obj *value = nullptr;
	int items = 0;
	Tcl_DictObjGet(nullptr, options.get(), keyObj.get(), &value);
	if (value != nullptr && (Tcl_ListObjLength(nullptr, value, &items) != TCL_OK
		|| (key[6] == 's' && items % 2 != 0))) {
	    return false;
	}
    }
    return true;
}

/* Whether the instruction at p, a push or a list right before a returnImm
 * or syntax, makes return options as Tcl's compiler makes them. */
bool MakesReturnOptions(const ByteCode *codePtr, const unsigned char *p)
{
    switch (*p) {
    case INST_PUSH1: case INST_PUSH4:
	return IsReturnOptions(codePtr->objArrayPtr[OperandOf(p, 0)]);
    case INST_LIST:
	return OperandOf(p, 0) % 2 == 0;
    default:
	return false;
    }
}

/*
 * What most code needs alone: its returnImm and syntax instructions with
 * the instruction before each, the targets of its edges that are no
 * fall-through, and whether every edge back in the code is covered: it
 * goes to a run of nops and plain jumps that ends at an instruction that
 * counts a command. Every cycle takes an edge back, and then passes that
 * instruction, so code whose edges back are all covered, and whose
 * handlers all lie after their ranges, counts a command on every cycle.
 * Found in a pass over the code, or from the facts of the verifier's own
 * pass, which name the few instructions that matter.
 */
class CodeScan {
public:
    CodeScan(const ByteCode *codePtr, const CodeFacts *facts)
	: code_(codePtr->codeStart), size_(codePtr->numCodeBytes),
	  aux_(codePtr->auxDataArrayPtr), returns_(Scratch().returns),
	  targets_(Scratch().targets)
    {
	returns_.clear();
	targets_.clear();
	covered_ = HandlersFollowTheirRanges(codePtr);
	if (facts != nullptr) {
	    ScanFacts(*facts);
	} else {
	    ScanCode();
	}
	if (!returns_.empty()) {
	    std::sort(targets_.begin(), targets_.end());
	}
    }

    bool LoopsAreCovered() const { return covered_; }

    /* The first returnImm or syntax whose options are not made right
     * before it as Tcl's compiler makes them. */
    LimitFault ReturnOptionsFault(const ByteCode *codePtr) const
    {
	for (const Return &r : returns_) {
	    if (r.before < 0 || IsTarget(r.pc) || !MakesReturnOptions(codePtr, code_ + r.before)) {
		return {LimitRule::kOptions, "return options are not a dictionary that the"
			" instruction before makes", r.pc};
	    }
	}
	return {};
    }

private:
    struct Return {
	int pc;
	int before;	/* the instruction before it, or -1 */
    };

    /* The lists of a scan, kept for the next one in the thread. */
    struct Lists {
	std::vector<Return> returns;
	std::vector<int> targets;
    };
    static Lists &Scratch()
    {
	static thread_local Lists lists;
	return lists;
    }

    void ScanCode()
    {
	const dremlin::InstructionRow *rows = dremlin::InstructionRows();
	int previous = -1;
	for (int pc = 0; pc < size_; pc += rows[code_[pc]].numBytes) {
	    unsigned char op = code_[pc];
	    if (op == INST_RETURN_IMM || op == INST_SYNTAX) {
		returns_.push_back({pc, previous});
	    }
	    /* (the others only go on to the next instruction) */
	    if (rows[op].facts & dremlin::kHasTargets) {
		ScanEdges(pc);
	    }
	    previous = pc;
	}
    }

    /* The same from the facts: the instructions of targets and the
     * returns, the instruction before each found by the marks. */
    void ScanFacts(const CodeFacts &facts)
    {
	for (int i = 0; i < facts.numReturns; i++) {
	    int pc = facts.returns[i];
	    int before = pc - 1;
	    while (before >= 0 && !(facts.marks[before] & facts.startMark)) {
		before--;
	    }
	    returns_.push_back({pc, before});
	}
	for (int i = 0; i < facts.numJumps; i++) {
	    int pc = facts.jumps[i];
	    const unsigned char *p = code_ + pc;
	    switch (*p) {
	    case INST_JUMP1: case INST_JUMP4: case INST_JUMP_TRUE1:
	    case INST_JUMP_TRUE4: case INST_JUMP_FALSE1: case INST_JUMP_FALSE4: {
		/* (the edge on to the next instruction goes forward) */
		int target = pc + OperandOf(p, 0);
		targets_.push_back(target);
		covered_ = covered_ && (target > pc || Covered(target));
		break;
	    }
	    default:
		ScanEdges(pc);
		break;
	    }
	}
    }

    void ScanEdges(int pc)
    {
	unsigned char op = code_[pc];
	if (op == INST_FOREACH_START) {
	    /* its step goes back to the instruction after it */
	    targets_.push_back(pc + 5);
	    covered_ = covered_ && Covered(pc + 5);
	}
	dremlin::ForEachEdge(code_, pc, aux_, -1, [&](const dremlin::Edge &e) {
	    if (e.kind != dremlin::EdgeKind::kNext) {
		targets_.push_back(e.target);
	    }
	    covered_ = covered_ && (e.target > pc || Covered(e.target));
	    return true;
	});
    }

    /* Whether the code from pc runs through nops and plain jumps, a few at
     * most, to an instruction that counts a command. */
    bool Covered(int pc) const
    {
	for (int steps = 0; steps < 8 && pc >= 0 && pc < size_; steps++) {
	    const unsigned char *p = code_ + pc;
	    if (CountsCommands(p)) {
		return true;
	    }
	    if (*p == INST_JUMP1 || *p == INST_JUMP4) {
		pc += OperandOf(p, 0);
	    } else if (*p == INST_NOP) {
		pc++;
	    } else {
		return false;
	    }
	}
	return false;
    }

    bool IsTarget(int pc) const
    {
	return pc == 0 || std::binary_search(targets_.begin(), targets_.end(), pc);
    }

    const unsigned char *code_;
    int size_;
    const AuxData *aux_;
    bool covered_ = true;
    std::vector<Return> &returns_;
    std::vector<int> &targets_;
};

} // namespace

LimitFault CheckLimitRules(const ByteCode *codePtr, const CodeFacts *facts)
{
    CodeScan scan(codePtr, facts);
    if (!scan.LoopsAreCovered()) {
	LimitFault fault = LoopCheck(FlowGraph(codePtr)).Run();
	if (fault.kind != LimitRule::kNone) {
	    return fault;
	}
    }
    return scan.ReturnOptionsFault(codePtr);
}

} // namespace mervane
