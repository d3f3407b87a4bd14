/*
 * scripts.cpp --
 *
 *	Script words compiled ahead of time (see scripts.h). Each command of
 *	the finished code is read back as an invocation: the words it pushes
 *	and the invoke that takes them. Only code without jumps is read, so
 *	that the stack depth of every instruction follows from the ones before
 *	it; a word is a literal when a single push leaves it and nothing behind
 *	touches it until the invoke. When the command word names one of Tcl's
 *	own commands that hold code (common/script_commands.h), its literal
 *	script words are compiled, each into a literal of its own, and the
 *	invocation becomes
 *
 *	    mervane::bcscript WORD... (the command's words, compiled ones in place)
 *
 *	a push of the loader's command in front and one word more for the
 *	invoke. namespace eval, which Tcl compiles to an invokeReplace of
 *	::tcl::namespace::eval over the words "namespace eval", becomes the same
 *	call with ::tcl::namespace::eval in the place of "eval"; one whose
 *	namespace word is no literal, its script compiled for any namespace
 *	(any_namespace.h), gets one word more at its end, the names that the
 *	loader checks where it runs. A namespace
 *	import by an open pattern, which holds no code, becomes such a call
 *	with one word more at its end, the names that the file compiles as
 *	calls, when the compilation leaves the import to the loader's check
 *	(ChecksImportsAtRunTime).
 */
#include "procs/scripts.h"

#include "common/format.h"
#include "common/holders.h"
#include "common/instructions.h"
#include "common/script_commands.h"
#include "common/stack_shape.h"
#include "common/types.h"
#include "common/walk.h"
#include "procs/any_namespace.h"
#include "procs/bodies.h"
#include "procs/import_checks.h"
#include "procs/namespaces.h"
#include "mend/edit.h"
#include "mend/relocate.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dremlin {

namespace {

/*
 * ---------------------------------------------------------------------
 * Reading an invocation back from the code.
 * ---------------------------------------------------------------------
 */

/* One word on the stack of an invocation. */
struct StackedWord {
    int pushOffset = -1;	/* its push, when a push alone leaves it */
    int literal = -1;		/* the literal that push pushes */
};

struct Invocation {
    int cmdIndex = -1;
    int start = -1;		/* the command's first instruction behind
				 * the INST_START_CMD that may begin it */
    int invokeOffset = -1;
    unsigned char invokeOp = 0;
    int replaced = 0;		/* words an invokeReplace replaces */
    std::vector<StackedWord> stacked;	/* every item the invoke takes */

    int NumWords() const
    {
	return replaced == 0 ? static_cast<int>(stacked.size())
		: static_cast<int>(stacked.size()) - replaced;
    }

    /* Word i as invoked: an invokeReplace invokes the replacement pushed
     * last, then the words behind the replaced ones. */
    const StackedWord &Word(int i) const
    {
	if (replaced == 0) {
	    return stacked[i];
	}
	return i == 0 ? stacked.back() : stacked[replaced + i - 1];
    }

    /* Word i as the source has it, for its line. */
    int SourceWord(int i) const
    {
	return replaced == 0 ? i : replaced + i - 1;
    }
};

/* One instruction in front of the invoke. */
struct Step {
    int offset;
    int depthBefore;
    int lowest;			/* deepest item it reads or removes */
    int literal;		/* pushed literal, or -1 */
};

/*
 * For each item the invoke takes, the push that alone leaves it: the last
 * instruction in front of the invoke that starts at the item's depth, when
 * it is a push and nothing behind it reads or removes the item.
 */
void FindLiteralWords(const std::vector<Step> &steps, Invocation *inv)
{
    int numItems = static_cast<int>(inv->stacked.size());
    std::vector<bool> seen(numItems, false);
    int lowestBehind = INT_MAX;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
	int item = it->depthBefore;
	if (item < numItems && !seen[item]) {
	    seen[item] = true;
	    if (it->literal >= 0 && lowestBehind > item) {
		inv->stacked[item] = StackedWord{it->offset, it->literal};
	    }
	}
	lowestBehind = std::min(lowestBehind, it->lowest);
    }
}

/*
 * The code of a word may branch: a condition that Tcl compiles with jumps
 * ("if [catch {...} r] {...}" in a procedure body, an expr with && or ?:).
 * Within the command, its forward jumps and the handlers of its catches
 * are followed: the code a jump leads to starts at the depth the jump
 * leaves, a catch handler at the depth of its beginCatch, and code that
 * is reached both ways must agree. A push inside such a stretch is no
 * literal word: which value the word has depends on the path.
 */
class Branches {
public:
    Branches(const CompileEnv *envPtr, int start, int end)
	: envPtr_(envPtr), start_(start), end_(end) {}

    /* Sets *reached to whether any path reaches offset (Tcl leaves
     * unreachable code behind a body that ends in an error or a return),
     * and *depth to its depth: depth when the code before goes on to it,
     * or one that a branch recorded. False when the paths disagree. */
    bool Enter(int offset, int *depth, bool *reached)
    {
	auto entry = entries_.find(offset);
	if (entry != entries_.end()) {
	    if (reached_ && *depth != entry->second) {
		return false;
	    }
	    *depth = entry->second;
	    entries_.erase(entry);
	    reached_ = true;
	}
	*reached = reached_;
	return true;
    }

    /*
     * Follows the instruction at pc, which ends a straight run; depthAfter
     * is the depth it leaves on its way on. A beginCatch goes on, and its
     * handler starts at its depth; every other such instruction goes where
     * its edges lead (walk.h): its jumps, which must lead forward inside
     * the command, and on to the next instruction, or nowhere (an error
     * raised, a return, a break). False for anything else: hidden state
     * other than a catch's, a jump back or out of the command.
     */
    bool Follow(const unsigned char *pc, int offset, int depthBefore, int depthAfter)
    {
	if (!checkedLoops_ && HoldsLoopRange()) {
	    return false;
	}
	checkedLoops_ = true;
	if (*pc == INST_BEGIN_CATCH4) {
	    return FollowCatch(dremlin::OperandOf(pc, 0), offset, depthBefore);
	}
	if (dremlin::RowOf(*pc).facts & dremlin::kStartsChain) {
	    return false;
	}
	bool goesOn = false;
	bool followed = dremlin::ForEachEdge(envPtr_->codeStart, offset,
		envPtr_->auxDataArrayPtr, -1, [&](const dremlin::Edge &edge) {
	    if (edge.kind == dremlin::EdgeKind::kNext) {
		goesOn = true;
		return true;
	    }
	    return edge.kind == dremlin::EdgeKind::kJump && Record(edge.target, offset, depthAfter);
	});
	reached_ = goesOn;
	return followed;
    }

    /* Whether the instruction at offset lies where paths may still meet. */
    bool InBranches(int offset) const { return offset < furthest_; }

    /* Whether every branch has met the code by offset. */
    bool AllMetBy(int offset) const
    {
	for (const auto &[target, depth] : entries_) {
	    if (target > offset) {
		return false;
	    }
	}
	return true;
    }

private:
    /*
     * Whether a loop range starts inside the command: Tcl gives an
     * invocation nested in the words of another inside a loop a range of
     * its own, whose break and continue handlers, behind a jump, pop the
     * items under it. They are reached by no path followed here, and a
     * word more in front of the command would leave one of them behind.
     */
    bool HoldsLoopRange() const
    {
	for (int i = 0; i < envPtr_->exceptArrayNext; i++) {
	    const ExceptionRange &r = envPtr_->exceptArrayPtr[i];
	    if (r.type == LOOP_EXCEPTION_RANGE && r.codeOffset >= start_ && r.codeOffset < end_) {
		return true;
	    }
	}
	return false;
    }

    bool FollowCatch(int range, int offset, int depth)
    {
	if (range < 0 || range >= envPtr_->exceptArrayNext) {
	    return false;
	}
	const ExceptionRange &r = envPtr_->exceptArrayPtr[range];
	return r.type == CATCH_EXCEPTION_RANGE && r.codeOffset > offset
		&& r.codeOffset + r.numCodeBytes <= end_
		&& Record(r.catchOffset, offset, depth);
    }

    bool Record(int target, int from, int depth)
    {
	if (target <= from || target >= end_) {
	    return false;
	}
	auto [entry, added] = entries_.emplace(target, depth);
	furthest_ = std::max(furthest_, target);
	return added || entry->second == depth;
    }

    const CompileEnv *envPtr_;
    int start_;
    int end_;
    bool checkedLoops_ = false;
    bool reached_ = true;
    int furthest_ = -1;
    std::unordered_map<int, int> entries_;
};

/* Reads the command with index cmdIndex as an invocation; false when its
 * code is anything else, or branches otherwise than Branches follows. */
bool ReadInvocation(const CompileEnv *envPtr, int cmdIndex, Invocation *inv)
{
    const CmdLocation &cmd = envPtr->cmdMapPtr[cmdIndex];
    int codeLength = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
    int end = cmd.codeOffset + cmd.numCodeBytes;
    if (cmd.codeOffset < 0 || cmd.numCodeBytes <= 0 || end > codeLength) {
	return false;
    }
    /* Kept from call to call, with its storage: this runs for every
     * command of every script and body. */
    static thread_local std::vector<Step> steps;
    steps.clear();
    Branches branches(envPtr, cmd.codeOffset, end);
    int depth = 0;
    for (int offset = cmd.codeOffset; offset < end; ) {
	const unsigned char *pc = envPtr->codeStart + offset;
	int length = dremlin::InstructionLength(pc);
	dremlin::StackShape shape;
	const dremlin::InstructionRow &row = dremlin::RowOf(*pc);
	bool reached;
	if (length <= 0 || offset + length > end || !branches.Enter(offset, &depth, &reached)) {
	    return false;
	}
	if (!reached) {
	    offset += length;
	    continue;
	}
	if (!dremlin::ShapeOf(pc, &shape)) {
	    return false;
	}
	int lowest = depth - std::max(shape.reads, shape.pops);
	if (lowest < 0) {
	    return false;
	}
	if (lowest == 0 && depth > 0) {
	    if (!(row.facts & dremlin::kInvokesWords) || shape.pops != depth
		    || !branches.AllMetBy(offset)) {
		return false;
	    }
	    inv->cmdIndex = cmdIndex;
	    inv->start = steps.empty() ? offset : steps.front().offset;
	    inv->invokeOffset = offset;
	    inv->invokeOp = *pc;
	    inv->replaced = *pc == INST_INVOKE_REPLACE ? dremlin::OperandOf(pc, 1) : 0;
	    inv->stacked.assign(depth, StackedWord{});
	    if (inv->NumWords() < 1 || inv->replaced >= depth) {
		return false;
	    }
	    FindLiteralWords(steps, inv);
	    return true;
	}
	int depthAfter = depth + shape.pushes - shape.pops;
	if ((row.facts & dremlin::kEndsStraightRun)
		&& !branches.Follow(pc, offset, depth, depthAfter)) {
	    return false;
	}
	if (*pc != INST_START_CMD) {
	    int literal = branches.InBranches(offset) ? -1 : dremlin::PushedLiteral(pc);
	    steps.push_back(Step{offset, depth, lowest, literal});
	}
	depth = depthAfter;
	offset += length;
    }
    return false;
}

/*
 * ---------------------------------------------------------------------
 * Which invocations hold code.
 * ---------------------------------------------------------------------
 */

/* An invocation of one of Tcl's own commands with code in its words. */
struct ScriptInvocation {
    Invocation inv;
    ScriptCommand kind;
    dremlin::ScriptForm form;
};

const char *LiteralText(const CompileEnv *envPtr, int literal)
{
    if (literal < 0 || literal >= envPtr->literalArrayNext) {
	return nullptr;
    }
    return Tcl_GetString(envPtr->literalArrayPtr[literal].objPtr);
}

bool IsOwnCommand(Tcl_Interp *interp, const char *name)
{
    ScriptCommand kind;
    return dremlin::IdentifyScriptCommand(
	    Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY), &kind);
}

/* The words of a namespace import that are patterns whose matches the
 * file cannot know (IsOpenImportPattern). */
int OpenPatternWords(const CompileEnv *envPtr, const Invocation &inv)
{
    int count = 0;
    for (int i = 1; i < inv.NumWords(); i++) {
	const char *text = LiteralText(envPtr, inv.Word(i).literal);
	count += text != nullptr && dremlin::IsOpenImportPattern(text) ? 1 : 0;
    }
    return count;
}

/* The kinds whose scripts run in frames of their own, not in the frame of
 * the code that invokes them: in a procedure body, theirs are compiled
 * as at the top level. */
bool RunsInFrameOfItsOwn(ScriptCommand kind)
{
    switch (kind) {
    case ScriptCommand::NamespaceEval: case ScriptCommand::NamespaceImport:
    case ScriptCommand::Define: case ScriptCommand::ObjDefine: case ScriptCommand::Class:
	return true;
    default:
	return false;
    }
}

/* The kinds that Tcl compiles inline in other forms than those it leaves
 * as invocations. */
bool TclCompilesInline(ScriptCommand kind)
{
    switch (kind) {
    case ScriptCommand::Switch: case ScriptCommand::If:
    case ScriptCommand::While: case ScriptCommand::For:
	return true;
    default:
	return false;
    }
}

/*
 * The kinds whose scripts run in the frame of the code that invokes them
 * (uplevel's in a frame above it, after's at the top level once the
 * event comes), and only when the command is reached and chooses them (a
 * matching pattern, a true condition, a level that exists; eval's at
 * once): a script of theirs whose text does not compile raises its error
 * from source only then, so it stays text.
 */
bool RunsWhenChosen(ScriptCommand kind)
{
    return TclCompilesInline(kind) || kind == ScriptCommand::Eval
	    || kind == ScriptCommand::Uplevel || kind == ScriptCommand::After;
}

/*
 * Whether the file replaces the command of one of the kinds that Tcl
 * compiles inline in other forms (switch, if, while, for): while the file
 * compiles, the compile procedure of a command that it defines, renames,
 * aliases or imports by name is set aside (replaced_commands.cpp), and
 * its invocations stay calls of whatever command has the name when they
 * run, as from source.
 */
bool FileReplaces(Tcl_Command token, ScriptCommand kind)
{
    return TclCompilesInline(kind)
	    && reinterpret_cast<Command *>(token)->compileProc == nullptr;
}

/*
 * The kinds whose scripts are compiled inside procedure bodies as well:
 * those that run in frames of their own, and switch, if, while, for and
 * eval and uplevel, which Tcl leaves as invocations in a body as at the
 * top level (in the forms it does not compile inline; eval and uplevel
 * always). A body of theirs compiled this way runs in the procedure's
 * frame (uplevel's in the frame it names) as Tcl runs the text it compiles
 * when the command runs: without the procedure's table of locals, which it
 * reaches by name.
 */
bool CompiledInBodies(ScriptCommand kind)
{
    return RunsInFrameOfItsOwn(kind) || RunsWhenChosen(kind);
}

/*
 * Reads the command as an invocation of one of Tcl's own commands with
 * code in its words, the command word resolved as the code will resolve
 * it when it runs in this namespace. namespace eval comes as the
 * invokeReplace that the ensemble compiles it to, its two replaced words
 * pushed as literals (they become the loader's command and the
 * replacement); every other command as a plain invocation.
 */
bool ReadScriptInvocation(Tcl_Interp *interp, CompileEnv *envPtr,
	const dremlin::DefinedProcs &defined, int cmdIndex, ScriptInvocation *si)
{
    Invocation &inv = si->inv;
    if (!ReadInvocation(envPtr, cmdIndex, &inv) || inv.Word(0).literal < 0) {
	return false;
    }
    Tcl_Obj *commandWord = envPtr->literalArrayPtr[inv.Word(0).literal].objPtr;
    if (defined.Replaces(Tcl_GetString(commandWord), -1)) {
	return false;	/* the script replaces the command */
    }
    Tcl_Command token = Tcl_GetCommandFromObj(interp, commandWord);
    if (!dremlin::IdentifyScriptCommand(token, &si->kind) || FileReplaces(token, si->kind)) {
	return false;
    }
    const char *ensemble = dremlin::EnsembleWordOf(si->kind);
    if (ensemble != nullptr && defined.Replaces(ensemble, -1)) {
	return false;	/* the script replaces the ensemble */
    }
    if (inv.replaced != 0 && (si->kind != ScriptCommand::NamespaceEval
	    || inv.replaced != 2 || inv.stacked[0].literal < 0
	    || inv.stacked[1].literal < 0)) {
	return false;
    }
    if (si->kind == ScriptCommand::NamespaceImport
	    && (!ChecksImportsAtRunTime(interp) || OpenPatternWords(envPtr, inv) == 0)) {
	return false;	/* nothing to check after it */
    }
    if (inv.invokeOp == INST_INVOKE_STK1 && inv.NumWords() + 1 > UCHAR_MAX) {
	return false;
    }
    auto word = [envPtr, &inv](int i) { return LiteralText(envPtr, inv.Word(i).literal); };
    if (!dremlin::ScriptFormOf(si->kind, inv.NumWords(), word, &si->form)) {
	return false;
    }
    return si->form.delegate.empty() || IsOwnCommand(interp, si->form.delegate.c_str());
}

/*
 * ---------------------------------------------------------------------
 * Compiling the words.
 * ---------------------------------------------------------------------
 */

/*
 * The proc records and counters of the compilation under way, set aside
 * while a script inside it compiles with records of its own; the counts
 * of the inner compilation are added to the outer ones.
 */
class NestedCompilation {
public:
    explicit NestedCompilation(Tcl_Interp *interp)
	: interp_(reinterpret_cast<Interp *>(interp)),
	  ctxPtr_(CompilerGetContext(interp)), saved_(*ctxPtr_),
	  savedInvoker_(interp_->invokeCmdFramePtr), savedWord_(interp_->invokeWord),
	  savedProcPtr_(interp_->compiledProcPtr), noBodyScripts_(nullptr, nullptr)
    {
	interp_->compiledProcPtr = nullptr;	/* not the locals of a body around */
	ctxPtr_->ppInfo = nullptr;
	ctxPtr_->numProcs = ctxPtr_->numCompiledBodies = 0;
	ctxPtr_->numSharedBodies = ctxPtr_->numUnsharedBodies = 0;
	interp_->invokeCmdFramePtr = nullptr;
	interp_->invokeWord = 0;
	interp_->errorLine = 1;
    }
    NestedCompilation(const NestedCompilation &) = delete;
    NestedCompilation &operator=(const NestedCompilation &) = delete;
    ~NestedCompilation()
    {
	ClearPostProcessInfo(reinterpret_cast<Tcl_Interp *>(interp_));
	ctxPtr_->ppInfo = saved_.ppInfo;
	ctxPtr_->numProcs += saved_.numProcs;
	ctxPtr_->numCompiledBodies += saved_.numCompiledBodies;
	ctxPtr_->numSharedBodies += saved_.numSharedBodies;
	ctxPtr_->numUnsharedBodies += saved_.numUnsharedBodies;
	interp_->invokeCmdFramePtr = savedInvoker_;
	interp_->invokeWord = savedWord_;
	interp_->compiledProcPtr = savedProcPtr_;
    }

private:
    Interp *interp_;
    CompilerContext *ctxPtr_;
    CompilerContext saved_;
    const CmdFrame *savedInvoker_;
    int savedWord_;
    Proc *savedProcPtr_;
    dremlin::BodyScriptWords noBodyScripts_;	/* the scripts' own records decide */
};

/* Whether an uplevel's script runs at the top level ("uplevel #0"). */
bool RunsAtTopLevel(const ScriptInvocation &si, const CompileEnv *envPtr)
{
    bool absolute;
    int level;
    const char *first = LiteralText(envPtr, si.inv.Word(1).literal);
    return si.inv.NumWords() == 3 && first != nullptr
	    && dremlin::UplevelLevelOf(first, &absolute, &level) == 1 && absolute && level == 0;
}

/* The namespace a script word runs in, as a name for NamespaceFrame, or
 * nullptr for the namespace of the invocation itself. */
const char *ScriptNamespace(const ScriptInvocation &si, const CompileEnv *envPtr)
{
    switch (si.kind) {
    case ScriptCommand::NamespaceEval: {
	const char *name = LiteralText(envPtr, si.inv.Word(1).literal);
	return name != nullptr ? name : dremlin::kAnyNamespace;
    }
    case ScriptCommand::Define:
    case ScriptCommand::Class:
	return "::oo::define";
    case ScriptCommand::ObjDefine:
	return "::oo::objdefine";
    case ScriptCommand::Uplevel:
	return RunsAtTopLevel(si, envPtr) ? "::" : dremlin::kAnyNamespace;
    case ScriptCommand::After:
	return "::";
    default:
	return nullptr;
    }
}

/* Compiles a script for the namespace named nsName (nullptr: the current
 * one) into *compiledPtr, a new bytecode object of the text. */
int CompileScriptText(Tcl_Interp *interp, ScriptCompiler *compileScript,
	const char *text, const char *nsName, dremlin::ObjRef *compiledPtr)
{
    dremlin::ObjRef script(Tcl_NewStringObj(text, -1));
    NestedCompilation nested(interp);
    int status;
    if (nsName != nullptr) {
	dremlin::NamespaceFrame frame(interp, nsName);
	dremlin::AnyNamespaceNames::Listen(interp);
	status = compileScript(interp, script.get());
    } else {
	status = compileScript(interp, script.get());
    }
    if (status == TCL_OK) {
	*compiledPtr = script;
    }
    return status;
}

/* Whether the invocation's script is compiled for any namespace: that of
 * a namespace eval whose namespace word is no literal, and that of an
 * uplevel to a frame the file cannot know (any level but #0). */
bool ForAnyNamespace(const ScriptInvocation &si, const CompileEnv *envPtr)
{
    if (si.kind == ScriptCommand::Uplevel) {
	return !RunsAtTopLevel(si, envPtr);
    }
    return si.kind == ScriptCommand::NamespaceEval
	    && LiteralText(envPtr, si.inv.Word(1).literal) == nullptr;
}

/* The name a method body is compiled and reported under. */
const char *MethodName(const ScriptInvocation &si, const CompileEnv *envPtr, int bodyIndex)
{
    const char *name = nullptr;
    switch (si.kind) {
    case ScriptCommand::Method:
	name = LiteralText(envPtr, si.inv.Word(1).literal);
	break;
    case ScriptCommand::Define:
    case ScriptCommand::ObjDefine:
	name = bodyIndex == 5 ? LiteralText(envPtr, si.inv.Word(3).literal)
		: LiteralText(envPtr, si.inv.Word(2).literal);
	break;
    case ScriptCommand::Constructor:
	name = "constructor";
	break;
    case ScriptCommand::Destructor:
	name = "destructor";
	break;
    default:
	break;
    }
    return name != nullptr ? name : "method";
}

/*
 * Compiles a method, constructor or destructor body into a procbody
 * object. Methods run in their object's namespace, whose commands come
 * from the global one and TclOO's helpers, so the body compiles in the
 * global namespace.
 */
int CompileMethodBody(Tcl_Interp *interp, const ScriptInvocation &si,
	const CompileEnv *envPtr, const dremlin::ScriptWord &word, dremlin::ObjRef *bodyPtr,
	bool *inArgumentsPtr)
{
    const char *argList = word.argsIndex == dremlin::kNoArgumentList ? ""
	    : LiteralText(envPtr, si.inv.Word(word.argsIndex).literal);
    if (argList == nullptr) {
	return TCL_CONTINUE;
    }
    dremlin::ObjRef text(Tcl_NewStringObj(LiteralText(envPtr, si.inv.Word(word.index).literal), -1));
    NestedCompilation nested(interp);
    dremlin::NamespaceFrame frame(interp, "::");
    Tcl_Obj *procBody = nullptr;
    int status = CompileDetachedBody(interp, dremlin::kMethodBody,
	    MethodName(si, envPtr, word.index), argList, text.get(), &procBody,
	    inArgumentsPtr);
    if (status == TCL_OK) {
	*bodyPtr = dremlin::ObjRef(procBody);
    }
    return status;
}

/*
 * Whether a compiled script runs no command (it is empty, blank or only
 * comments, as in the common "namespace eval ns {}"). Such a script stays
 * text: Tcl runs it as fast as its code, and the file is spared an image
 * that the loader would read, verify and hand over through
 * mervane::bcscript.
 */
bool HasNoCommands(Tcl_Obj *compiled)
{
    return static_cast<ByteCode *>(compiled->internalRep.twoPtrValue.ptr1)->numCommands == 0;
}

/*
 * Compiles one word that holds code into *compiledPtr: the literal of the
 * compiled script, or a procbody object. TCL_CONTINUE when the word cannot
 * be compiled ahead of time (a word it depends on is no literal); it then
 * stays text.
 */
int CompileCodeWord(Tcl_Interp *interp, ScriptCompiler *compileScript,
	const ScriptInvocation &si, CompileEnv *envPtr,
	const dremlin::ScriptWord &word, dremlin::ObjRef *compiledPtr)
{
    const char *text = LiteralText(envPtr, si.inv.Word(word.index).literal);
    if (text == nullptr) {
	return TCL_CONTINUE;
    }
    int status;
    bool inArguments = false;
    if (word.argsIndex != -1) {
	status = CompileMethodBody(interp, si, envPtr, word, compiledPtr, &inArguments);
    } else {
	const char *nsName = ScriptNamespace(si, envPtr);
	if (si.kind == ScriptCommand::NamespaceEval && (nsName == nullptr || *nsName == '\0')) {
	    return TCL_CONTINUE;
	}
	dremlin::ObjRef compiled;
	Tcl_InterpState before = Tcl_SaveInterpState(interp, TCL_OK);
	status = CompileScriptText(interp, compileScript, text, nsName, &compiled);
	if (status == TCL_ERROR && RunsWhenChosen(si.kind)) {
	    /* The error of its text is the source's only when it runs. */
	    Tcl_RestoreInterpState(interp, before);
	    return TCL_CONTINUE;
	}
	Tcl_DiscardInterpState(before);
	if (status == TCL_OK && HasNoCommands(compiled.get())) {
	    return TCL_CONTINUE;
	}
	if (status == TCL_OK) {
	    *compiledPtr = dremlin::ObjRef(NewCompiledScriptObj(compiled.get()));
	}
    }
    if (status == TCL_ERROR) {
	/* A bad argument list is an error of the command, at its line. */
	Interp *iPtr = reinterpret_cast<Interp *>(interp);
	iPtr->errorLine = inArguments
		? ScriptLineOfWordLine(envPtr, si.inv.cmdIndex, 0, 1)
		: ScriptLineOfWordLine(envPtr, si.inv.cmdIndex,
			si.inv.SourceWord(word.index), iPtr->errorLine);
    }
    return status;
}

/*
 * ---------------------------------------------------------------------
 * Rewriting the invocation.
 * ---------------------------------------------------------------------
 */

/* The literal "mervane::bcscript", one slot per compilation. */
int LoaderCommandLiteral(CompileEnv *envPtr, int *slotPtr)
{
    if (*slotPtr < 0) {
	Tcl_Obj *wordPtr = Tcl_NewObj();
	Tcl_IncrRefCount(wordPtr);
	Tcl_AppendStringsToObj(wordPtr, dremlin::format::kLoaderPackage, "::",
		dremlin::format::kScriptCommand, (char *) nullptr);
	*slotPtr = TclAddLiteralObj(envPtr, wordPtr, nullptr);
	Tcl_DecrRefCount(wordPtr);
    }
    return *slotPtr;
}

/*
 * The namespace eval form: "namespace eval NS BODY ::tcl::namespace::eval;
 * invokeReplace 4 2" becomes "bcscript ::tcl::namespace::eval NS BODY;
 * invokeStk1 4": the replacement's own push and the rest of the
 * invokeReplace become nops (this part changes no length), and the two
 * replaced words' pushes take the loader's command and the replacement.
 */
void RewriteReplaceTail(CompileEnv *envPtr, const Invocation &inv, int moreWords)
{
    unsigned char *code = envPtr->codeStart;
    int invokeLength = dremlin::InstructionLength(code + inv.invokeOffset);
    code[inv.invokeOffset] = INST_INVOKE_STK1;
    code[inv.invokeOffset + 1] = static_cast<unsigned char>(inv.NumWords() + 1 + moreWords);
    dremlin::FillWithNops(code + inv.invokeOffset + 2, invokeLength - 2);
    int replacementPush = inv.stacked.back().pushOffset;
    dremlin::FillWithNops(code + replacementPush, dremlin::InstructionLength(code + replacementPush));
}

/* More words for the invoke: the loader's command in front, and a last
 * word that the loader checks the command against. */
void RewriteStackInvocation(CompileEnv *envPtr, const Invocation &inv, int moreWords)
{
    unsigned char *pc = envPtr->codeStart + inv.invokeOffset;
    if (inv.invokeOp == INST_INVOKE_STK1) {
	pc[1] = static_cast<unsigned char>(pc[1] + moreWords);
    } else {
	dremlin::WriteInt4(pc + 1, dremlin::OperandOf(pc, 0) + moreWords);
    }
}

/* A push whose literal index changes, at an offset that moves with the code. */
struct PushEdit {
    int offset;
    int newIndex;
};

/* One invocation to rewrite, with its compiled code words. */
struct Rewrite {
    Invocation inv;
    /* The word the invocation gets last, if any: for a namespace import,
     * the names of the commands that the file compiles as calls, which
     * the import may bring in as the source would have it; for a
     * namespace eval compiled for any namespace, the names that the
     * loader checks where it runs. */
    bool hasLastWord = false;
    std::string lastWord;
    std::vector<int> wordPushes;		/* the pushes of the code words */
    std::vector<dremlin::ObjRef> compiled;	/* their compiled scripts */
};

/*
 * Compiles the code words of one invocation. Nothing in the code changes
 * here, so that an error leaves it as it was. Returns TCL_OK with the
 * rewrite filled in (no words when none was compiled), or the error.
 */
int CompileInvocationWords(Tcl_Interp *interp, ScriptCompiler *compileScript,
	CompileEnv *envPtr, const ScriptInvocation &si, Rewrite *rw)
{
    rw->inv = si.inv;
    std::optional<dremlin::AnyNamespaceNames> names;
    if (ForAnyNamespace(si, envPtr)) {
	names.emplace(interp);
    }
    for (const dremlin::ScriptWord &word : si.form.words) {
	dremlin::ObjRef obj;
	int status = CompileCodeWord(interp, compileScript, si, envPtr, word, &obj);
	if (status == TCL_CONTINUE) {
	    continue;
	}
	if (status != TCL_OK) {
	    return status;
	}
	rw->wordPushes.push_back(si.inv.Word(word.index).pushOffset);
	rw->compiled.push_back(obj);
    }
    if (names.has_value()) {
	rw->lastWord = names->List();
    }
    return TCL_OK;
}

/* How many pushes of the code push each literal, in one pass. */
std::vector<int> CountPushesByLiteral(const CompileEnv *envPtr)
{
    std::vector<int> counts(envPtr->literalArrayNext, 0);
    dremlin::ForEachInstruction(envPtr->codeStart, envPtr->codeNext,
	    [&counts](const unsigned char *pc) {
		int literal = dremlin::PushedLiteral(pc);
		if (literal >= 0 && literal < static_cast<int>(counts.size())) {
		    counts[literal]++;
		}
	    });
    return counts;
}

/*
 * Gives each compiled word its literal. A literal that no other push uses
 * takes the compiled script in its own slot (its text then leaves the
 * file); otherwise the script gets a slot of its own and the push an edit.
 * A literal that the other pushes have left as they were repointed counts
 * as used once, so the last of several identical scripts frees its text.
 */
void PlaceCompiledWords(Tcl_Interp *interp, CompileEnv *envPtr, std::vector<Rewrite> &rewrites,
	std::vector<PushEdit> &edits)
{
    std::vector<int> counts = CountPushesByLiteral(envPtr);
    for (Rewrite &rw : rewrites) {
	for (size_t i = 0; i < rw.wordPushes.size(); i++) {
	    int literal = dremlin::PushedLiteral(envPtr->codeStart + rw.wordPushes[i]);
	    if (counts[literal] == 1) {
		TclHideLiteral(interp, envPtr, literal);
		ReplaceLiteral(envPtr, literal, rw.compiled[i].get());
		continue;
	    }
	    counts[literal]--;
	    int index = TclAddLiteralObj(envPtr, rw.compiled[i].get(), nullptr);
	    edits.push_back(PushEdit{rw.wordPushes[i], index});
	}
    }
}

/*
 * The namespace eval form: the two replaced words' pushes take the
 * loader's command and the replacement.
 */
void EditReplaceHead(const Invocation &inv, int loaderLiteral, std::vector<PushEdit> &edits)
{
    edits.push_back(PushEdit{inv.stacked[1].pushOffset, inv.stacked.back().literal});
    edits.push_back(PushEdit{inv.stacked[0].pushOffset, loaderLiteral});
}

/* Every offset that the rewrites still use, to move with the code. */
std::vector<int *> TrackedOffsets(std::vector<Rewrite> &rewrites,
	std::vector<PushEdit> &edits)
{
    std::vector<int *> tracked;
    for (Rewrite &rw : rewrites) {
	tracked.push_back(&rw.inv.start);
	tracked.push_back(&rw.inv.invokeOffset);
	if (rw.inv.replaced != 0) {
	    tracked.push_back(&rw.inv.stacked.back().pushOffset);
	}
    }
    for (PushEdit &edit : edits) {
	tracked.push_back(&edit.offset);
    }
    return tracked;
}

/*
 * Applies the edits: the one-byte pushes whose new index is too large are
 * widened, all in one pass over the code, then every push takes its index.
 */
void ApplyPushEdits(CompileEnv *envPtr, std::vector<Rewrite> &rewrites,
	std::vector<PushEdit> &edits)
{
    std::vector<int> positions;
    for (const PushEdit &edit : edits) {
	if (envPtr->codeStart[edit.offset] == INST_PUSH1 && edit.newIndex >= dremlin::kFirstPush4Literal) {
	    positions.push_back(edit.offset);
	}
    }
    if (!positions.empty()) {
	std::sort(positions.begin(), positions.end());
	positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
	dremlin::WidenPushes(envPtr, positions, TrackedOffsets(rewrites, edits));
    }
    for (const PushEdit &edit : edits) {
	unsigned char *pc = envPtr->codeStart + edit.offset;
	if (*pc == INST_PUSH4) {
	    dremlin::WriteInt4(pc + 1, edit.newIndex);
	} else {
	    pc[1] = static_cast<unsigned char>(edit.newIndex);
	}
    }
}

/*
 * Puts a push of literal in front of the instruction at each position (the
 * first instruction of every plain invocation, the invoke of every checked
 * import), all in one pass over the code.
 */
void InsertPushes(CompileEnv *envPtr, std::vector<int> positions, int literal,
	const std::vector<int *> &tracked)
{
    if (positions.empty()) {
	return;
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    int pushLength = literal < dremlin::kFirstPush4Literal ? 2 : 5;
    dremlin::InsertBefore(envPtr, positions, pushLength, tracked);
    for (size_t i = 0; i < positions.size(); i++) {
	unsigned char *pc = envPtr->codeStart + positions[i];
	if (pushLength == 2) {
	    pc[0] = INST_PUSH1;
	    pc[1] = static_cast<unsigned char>(literal);
	} else {
	    pc[0] = INST_PUSH4;
	    dremlin::WriteInt4(pc + 1, literal);
	}
    }
}

/*
 * Puts the push of each rewrite's last word in front of its invoke: one
 * pass over the code for each different word (one for the imports of a
 * compilation, which share theirs), the invokes of the others moving with
 * the code.
 */
void InsertLastWords(CompileEnv *envPtr, std::vector<Rewrite *> pending)
{
    while (!pending.empty()) {
	const std::string word = pending.front()->lastWord;
	std::vector<int> positions;
	std::vector<int *> tracked;
	std::vector<Rewrite *> others;
	for (Rewrite *rw : pending) {
	    if (rw->lastWord == word) {
		positions.push_back(rw->inv.invokeOffset);
	    } else {
		others.push_back(rw);
		tracked.push_back(&rw->inv.invokeOffset);
	    }
	}
	dremlin::ObjRef value(Tcl_NewStringObj(word.data(), static_cast<int>(word.size())));
	InsertPushes(envPtr, positions, TclAddLiteralObj(envPtr, value.get(), nullptr), tracked);
	pending = std::move(others);
    }
}

/*
 * Rewrites every invocation whose words were compiled to a call of the
 * loader's command. Each kind of change that makes code longer is made
 * once for all invocations, so that a script with many of them costs one
 * pass over its code for each, not one per invocation.
 */
void RewriteInvocations(Tcl_Interp *interp, CompileEnv *envPtr, std::vector<Rewrite> &rewrites)
{
    int loaderSlot = -1;
    int loaderLiteral = LoaderCommandLiteral(envPtr, &loaderSlot);
    std::vector<PushEdit> edits;
    PlaceCompiledWords(interp, envPtr, rewrites, edits);
    for (const Rewrite &rw : rewrites) {
	if (rw.inv.replaced != 0) {
	    EditReplaceHead(rw.inv, loaderLiteral, edits);
	}
    }
    ApplyPushEdits(envPtr, rewrites, edits);
    for (const Rewrite &rw : rewrites) {
	if (rw.inv.replaced == 0) {
	    RewriteStackInvocation(envPtr, rw.inv, rw.hasLastWord ? 2 : 1);
	} else {
	    RewriteReplaceTail(envPtr, rw.inv, rw.hasLastWord ? 1 : 0);
	}
    }
    std::vector<int> starts;
    std::vector<Rewrite *> withLastWord;
    std::vector<int *> lastWordsTracked;
    for (Rewrite &rw : rewrites) {
	if (rw.inv.replaced == 0) {
	    starts.push_back(rw.inv.start);
	}
	if (rw.hasLastWord) {
	    withLastWord.push_back(&rw);
	    lastWordsTracked.push_back(&rw.inv.invokeOffset);
	}
    }
    InsertPushes(envPtr, starts, loaderLiteral, lastWordsTracked);
    InsertLastWords(envPtr, withLastWord);
}

/*
 * The loader's command adds one word to the stack of each rewritten plain
 * invocation while its words are pushed; invocations inside the words of
 * others add up. The deepest such nesting among the candidates. The code
 * of commands nests or stands apart, and so do the spans from an
 * invocation's first instruction to its invoke: in the order of their
 * starts (the longer first), the spans that hold a span are the ones left
 * on a stack of those that hold it.
 */
int ExtraStackDepth(const std::vector<ScriptInvocation> &candidates)
{
    std::vector<std::pair<int, int>> spans;
    for (const ScriptInvocation &si : candidates) {
	if (si.inv.replaced == 0) {
	    spans.emplace_back(si.inv.start, si.inv.invokeOffset);
	}
    }
    std::sort(spans.begin(), spans.end(), [](const auto &a, const auto &b) {
	return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::vector<int> holdingEnds;
    int deepest = 0;
    for (const auto &[start, end] : spans) {
	while (!holdingEnds.empty() && holdingEnds.back() < end) {
	    holdingEnds.pop_back();
	}
	holdingEnds.push_back(end);
	deepest = std::max(deepest, static_cast<int>(holdingEnds.size()));
    }
    return deepest;
}

/*
 * ---------------------------------------------------------------------
 * switch with its patterns and bodies in one literal list word, in a
 * form that Tcl leaves as an invocation ("switch -regexp -matchvar m --
 * $x {...}"). Its bodies are elements of a list, not words, so before the
 * words are compiled the invocation is written out as the form with
 * separate words: the list's elements, as the command itself splits
 * them, become literal words of their own, and a "--" goes in front of
 * the string unless one is there (Tcl's switch looks for options in front
 * of the last two words only, which are no longer the string and the
 * list). The command then does what it did: same options, same string,
 * same patterns and bodies in the same order. Its bodies are then
 * compiled as those of any switch of that form.
 * ---------------------------------------------------------------------
 */

/* Where the code of one written-out switch lies, and how many words it
 * gained. */
struct WrittenOut {
    int start;
    int invokeOffset;
    int addedWords;
};

int PushLength(int literal)
{
    return literal < dremlin::kFirstPush4Literal ? 2 : 5;
}

/* Writes a push of literal at pc. */
unsigned char *WritePush(unsigned char *pc, int literal)
{
    if (literal < dremlin::kFirstPush4Literal) {
	pc[0] = INST_PUSH1;
	pc[1] = static_cast<unsigned char>(literal);
	return pc + 2;
    }
    pc[0] = INST_PUSH4;
    dremlin::WriteInt4(pc + 1, literal);
    return pc + 5;
}

int AddTextLiteral(CompileEnv *envPtr, const char *text, int length)
{
    dremlin::ObjRef obj(Tcl_NewStringObj(text, length));
    return TclAddLiteralObj(envPtr, obj.get(), nullptr);
}

/*
 * Reads the command as Tcl's own switch with a literal list word of an
 * even number of elements, at least two, whose last body is not "-", and
 * a literal word in front of the string (an option, or "switch" itself).
 * *elements receives the list's elements.
 */
bool ReadListSwitch(Tcl_Interp *interp, CompileEnv *envPtr, const dremlin::DefinedProcs &defined,
	int cmdIndex, Invocation *inv, int *stringIndex, std::vector<std::string> *elements)
{
    if (!ReadInvocation(envPtr, cmdIndex, inv) || inv->replaced != 0
	    || inv->Word(0).literal < 0) {
	return false;
    }
    Tcl_Obj *commandWord = envPtr->literalArrayPtr[inv->Word(0).literal].objPtr;
    ScriptCommand kind;
    Tcl_Command token = Tcl_GetCommandFromObj(interp, commandWord);
    if (defined.Replaces(Tcl_GetString(commandWord), -1)
	    || !dremlin::IdentifyScriptCommand(token, &kind) || kind != ScriptCommand::Switch
	    || FileReplaces(token, kind)) {
	return false;
    }
    int objc = inv->NumWords();
    auto word = [envPtr, inv](int i) { return LiteralText(envPtr, inv->Word(i).literal); };
    *stringIndex = dremlin::SwitchStringIndex(objc, word);
    if (*stringIndex < 1 || *stringIndex != objc - 2 || word(objc - 1) == nullptr
	    || word(*stringIndex - 1) == nullptr) {
	return false;
    }
    int count;
    const char **parts;
    if (Tcl_SplitList(nullptr, word(objc - 1), &count, &parts) != TCL_OK) {
	return false;
    }
    elements->assign(parts, parts + count);
    Tcl_Free(reinterpret_cast<char *>(parts));
    return count >= 2 && count % 2 == 0 && elements->back() != "-";
}

/*
 * Writes out one such switch: the push of the list becomes the pushes of
 * its elements, the push of the word in front of the string is followed
 * by a push of "--" where it needs one, and the invoke takes the words
 * (in its four-byte form when they no longer fit one byte, counting the
 * loader's command that comes in front later). The offsets in tracked
 * move with the code.
 */
void WriteOutListSwitch(CompileEnv *envPtr, const Invocation &inv, int stringIndex,
	const std::vector<std::string> &elements, WrittenOut *out, std::vector<int *> tracked)
{
    int objc = inv.NumWords();
    std::vector<int> literals;
    int elementsLength = 0;
    for (const std::string &element : elements) {
	literals.push_back(AddTextLiteral(envPtr, element.data(),
		static_cast<int>(element.size())));
	elementsLength += PushLength(literals.back());
    }
    int listPush = inv.Word(objc - 1).pushOffset;
    int frontPush = inv.Word(stringIndex - 1).pushOffset;
    int invoke = inv.invokeOffset;
    out->start = inv.start;
    out->invokeOffset = invoke;
    tracked.push_back(&listPush);
    tracked.push_back(&frontPush);
    tracked.push_back(&invoke);
    tracked.push_back(&out->start);
    tracked.push_back(&out->invokeOffset);

    int added = static_cast<int>(elements.size()) - 1;
    const char *front = LiteralText(envPtr, inv.Word(stringIndex - 1).literal);
    if (std::strcmp(front, "--") != 0) {
	int dashes = AddTextLiteral(envPtr, "--", 2);
	int frontLength = dremlin::InstructionLength(envPtr->codeStart + frontPush);
	std::vector<int> at{frontPush};
	dremlin::GrowInstructions(envPtr, at, PushLength(dashes), tracked);
	WritePush(envPtr->codeStart + at[0] + frontLength, dashes);
	added++;
    }

    /* Two one-byte pushes may take less room than a four-byte one: nops
     * fill the rest. */
    int listLength = dremlin::InstructionLength(envPtr->codeStart + listPush);
    std::vector<int> at{listPush};
    if (elementsLength > listLength) {
	dremlin::GrowInstructions(envPtr, at, elementsLength - listLength, tracked);
    }
    unsigned char *pc = envPtr->codeStart + at[0];
    for (int literal : literals) {
	pc = WritePush(pc, literal);
    }
    FillWithNops(pc, std::max(0, listLength - elementsLength));

    pc = envPtr->codeStart + invoke;
    int words = (*pc == INST_INVOKE_STK1 ? pc[1] : dremlin::OperandOf(pc, 0)) + added;
    if (*pc == INST_INVOKE_STK1 && words + 1 > UCHAR_MAX) {
	std::vector<int> grown{invoke};
	dremlin::GrowInstructions(envPtr, grown, 3, tracked);
	pc = envPtr->codeStart + grown[0];
	pc[0] = INST_INVOKE_STK4;
    }
    if (*pc == INST_INVOKE_STK1) {
	pc[1] = static_cast<unsigned char>(words);
    } else {
	dremlin::WriteInt4(pc + 1, words);
    }
    out->addedWords = added;
}

/*
 * The deepest sum of words gained by written-out switches whose spans
 * hold one another (a switch in the string word of another), as
 * ExtraStackDepth reads spans.
 */
int WrittenOutDepth(std::vector<WrittenOut> spans)
{
    std::sort(spans.begin(), spans.end(), [](const WrittenOut &a, const WrittenOut &b) {
	return a.start != b.start ? a.start < b.start : a.invokeOffset > b.invokeOffset;
    });
    std::vector<const WrittenOut *> holding;
    int depth = 0, deepest = 0;
    for (const WrittenOut &span : spans) {
	while (!holding.empty() && holding.back()->invokeOffset < span.invokeOffset) {
	    depth -= holding.back()->addedWords;
	    holding.pop_back();
	}
	holding.push_back(&span);
	depth += span.addedWords;
	deepest = std::max(deepest, depth);
    }
    return deepest;
}

/*
 * Writes out every switch of envPtr's code with its patterns and bodies
 * in a literal list word. The list literals that no push uses any more
 * become empty strings, so that their text leaves the file.
 */
void WriteOutListSwitches(Tcl_Interp *interp, CompileEnv *envPtr,
	const dremlin::DefinedProcs &defined)
{
    std::vector<WrittenOut> spans;
    std::vector<int> listLiterals;
    spans.reserve(envPtr->numCommands);
    for (int i = 0; i < envPtr->numCommands; i++) {
	Invocation inv;
	int stringIndex;
	std::vector<std::string> elements;
	if (!ReadListSwitch(interp, envPtr, defined, i, &inv, &stringIndex, &elements)) {
	    continue;
	}
	std::vector<int *> tracked;
	for (WrittenOut &span : spans) {
	    tracked.push_back(&span.start);
	    tracked.push_back(&span.invokeOffset);
	}
	listLiterals.push_back(inv.Word(inv.NumWords() - 1).literal);
	spans.emplace_back();
	WriteOutListSwitch(envPtr, inv, stringIndex, elements, &spans.back(), tracked);
    }
    if (spans.empty()) {
	return;
    }
    envPtr->maxStackDepth += WrittenOutDepth(spans);
    std::vector<int> counts = CountPushesByLiteral(envPtr);
    for (int literal : listLiterals) {
	if (counts[literal] == 0) {
	    TclHideLiteral(interp, envPtr, literal);
	    ReplaceLiteral(envPtr, literal, Tcl_NewObj());
	    counts[literal] = -1;
	}
    }
}

/*
 * Compiles the script words of the invocations in envPtr's code, of every
 * kind or (inBody) only of those that CompiledInBodies names, and
 * rewrites the invocations.
 */
int CompileInvocationScripts(Tcl_Interp *interp, CompileEnv *envPtr,
	ScriptCompiler *compileScript, const dremlin::DefinedProcs &defined, bool inBody)
{
    /* A command whose code is one invocation reads as that invocation from
     * the command that encloses it as well (the list of "list [catch
     * ...]"); each invocation is taken once, from its innermost command,
     * which comes last. */
    WriteOutListSwitches(interp, envPtr, defined);
    std::vector<ScriptInvocation> candidates;
    std::unordered_map<int, size_t> byInvoke;
    for (int i = 0; i < envPtr->numCommands; i++) {
	ScriptInvocation si;
	if (!ReadScriptInvocation(interp, envPtr, defined, i, &si)
		|| (inBody && !CompiledInBodies(si.kind))) {
	    continue;
	}
	auto seen = byInvoke.emplace(si.inv.invokeOffset, candidates.size());
	if (seen.second) {
	    candidates.push_back(si);
	} else {
	    candidates[seen.first->second] = si;
	}
    }
    if (candidates.empty()) {
	return TCL_OK;
    }
    int extraDepth = ExtraStackDepth(candidates);

    /* Every word is compiled before the code changes, in the order of the
     * file, so that the first error is the one reported and leaves the
     * code as it was. */
    std::vector<Rewrite> rewrites;
    bool lastWords = false;
    for (const ScriptInvocation &si : candidates) {
	Rewrite rw;
	int status = CompileInvocationWords(interp, compileScript, envPtr, si, &rw);
	if (status != TCL_OK) {
	    return status;
	}
	if (si.kind == ScriptCommand::NamespaceImport) {
	    CountCheckedImportPatterns(interp, OpenPatternWords(envPtr, si.inv));
	    rw.hasLastWord = true;
	    rw.lastWord = NamesCompiledAsCalls(interp);
	} else if (rw.compiled.empty()) {
	    continue;
	} else {
	    rw.hasLastWord = ForAnyNamespace(si, envPtr);
	}
	lastWords = lastWords || rw.hasLastWord;
	rewrites.push_back(std::move(rw));
    }
    if (!rewrites.empty()) {
	RewriteInvocations(interp, envPtr, rewrites);
    }
    envPtr->maxStackDepth += extraDepth
	    + (ChecksImportsAtRunTime(interp) || lastWords ? 1 : 0);
    return TCL_OK;
}

} // namespace

int CompileScriptWords(Tcl_Interp *interp, CompileEnv *envPtr,
	ScriptCompiler *compileScript)
{
    PostProcessInfo *ppInfo = CompilerGetContext(interp)->ppInfo;
    const dremlin::DefinedProcs defined(interp, envPtr,
	    ppInfo != nullptr ? ppInfo->procInfoArray : nullptr);
    return CompileInvocationScripts(interp, envPtr, compileScript, defined, false);
}

int CompileBodyScriptWords(Tcl_Interp *interp, CompileEnv *envPtr,
	ScriptCompiler *compileScript, const dremlin::DefinedProcs &defined)
{
    return CompileInvocationScripts(interp, envPtr, compileScript, defined, true);
}

} // namespace dremlin
