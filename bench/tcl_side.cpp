/*
 * tcl_side.cpp --
 *
 *	Tcl's own work on a script, done through Tcl's own functions so that
 *	the compiler's figures have something fair to stand beside.
 */
#include "tcl_side.h"

#include "common/holders.h"
#include "common/tcl_internal.h"
#include "common/script_commands.h"
#include "driver/read_script.h"
#include "procs/namespaces.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
extern "C" {
#include <tclOOInt.h>
}
#pragma GCC diagnostic pop

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace bench {

dremlin::ObjRef ReadScript(Tcl_Interp *interp, const std::string &path)
{
    dremlin::ObjRef text;
    dremlin::ReadScriptFile(interp, path.c_str(), path.c_str(), text);
    return text;
}

namespace {

/* The literal words of one proc command met while compiling. */
struct ProcWords {
    std::string name;
    dremlin::ObjRef args;
    dremlin::ObjRef body;
};

/* A literal script word of a command that runs it when it runs, met while
 * compiling: what Tcl compiles when the command runs. */
struct ScriptWords {
    std::string nsName;		/* where it runs; "" for where it was met */
    std::string text;
    bool isBody = false;	/* a method body, compiled like a proc's */
    std::string args;		/* its argument list */
};

/* What one compilation meets, in the order it meets it. */
struct Recorded {
    std::vector<ProcWords> procs;
    std::vector<ScriptWords> scripts;
};

/* Where the recorders put what they find; set only during CompileLikeTcl. */
Recorded *recorded = nullptr;

/*
 * The value of a word known without running anything: text and backslash
 * sequences (a braced word with a backslash-newline has both), or false.
 */
bool LiteralWord(const Tcl_Token *word, std::string &value)
{
    if (word->type != TCL_TOKEN_SIMPLE_WORD && word->type != TCL_TOKEN_WORD) {
	return false;
    }
    value.clear();
    for (int i = 1; i <= word->numComponents; i++) {
	const Tcl_Token *piece = word + i;
	if (piece->type == TCL_TOKEN_TEXT) {
	    value.append(piece->start, piece->size);
	} else if (piece->type == TCL_TOKEN_BS) {
	    char utf[TCL_UTF_MAX];
	    value.append(utf, Tcl_UtfBackslash(piece->start, nullptr, utf));
	} else {
	    return false;
	}
    }
    return true;
}

/* The words of a command, each with whether it is a literal. */
struct ParsedWords {
    std::vector<std::string> text;
    std::vector<bool> literal;

    explicit ParsedWords(const Tcl_Parse *parsePtr)
    {
	const Tcl_Token *word = parsePtr->tokenPtr;
	for (int i = 0; i < parsePtr->numWords; i++) {
	    text.emplace_back();
	    literal.push_back(LiteralWord(word, text.back()));
	    word += word->numComponents + 1;
	}
    }

    const char *operator()(int i) const
    {
	return i >= 0 && i < static_cast<int>(text.size()) && literal[i]
		? text[i].c_str() : nullptr;
    }
};

/*
 * Compile procedure given to proc for the length of one compilation: notes
 * the words of a proc command with four literal words and declines to
 * compile it, so that Tcl emits the ordinary invocation.
 */
int RecordProc(Tcl_Interp *, Tcl_Parse *parsePtr, Command *, CompileEnv *)
{
    if (recorded == nullptr || parsePtr->numWords != 4) {
	return TCL_ERROR;
    }
    ParsedWords words(parsePtr);
    if (words(1) == nullptr || words(2) == nullptr || words(3) == nullptr) {
	return TCL_ERROR;
    }
    recorded->procs.push_back({words.text[1],
	    dremlin::ObjRef(Tcl_NewStringObj(words(2), (int) words.text[2].size())),
	    dremlin::ObjRef(Tcl_NewStringObj(words(3), (int) words.text[3].size()))});
    return TCL_ERROR;
}

/* A command that runs scripts, with the compile procedure it had. */
struct ScriptCommandHook {
    dremlin::ScriptCommand kind;
    CompileProc *saved;
};
std::unordered_map<const Command *, ScriptCommandHook> scriptHooks;

/* The namespace a script word of this kind runs in ("" where it is met). */
std::string ScriptNamespace(dremlin::ScriptCommand kind, const ParsedWords &words)
{
    switch (kind) {
    case dremlin::ScriptCommand::NamespaceEval:
	return words(1);
    case dremlin::ScriptCommand::Define:
    case dremlin::ScriptCommand::Class:
	return "::oo::define";
    case dremlin::ScriptCommand::ObjDefine:
	return "::oo::objdefine";
    default:
	return "";
    }
}

/*
 * Compile procedure given to each of Tcl's commands that run scripts for
 * the length of one compilation: the command compiles as it would, and
 * when Tcl leaves it as an invocation, its literal script words are noted,
 * for Tcl compiles them when the command runs.
 */
int RecordScripts(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr)
{
    auto hook = scriptHooks.find(cmdPtr);
    if (hook == scriptHooks.end()) {
	return TCL_ERROR;
    }
    if (hook->second.saved != nullptr
	    && hook->second.saved(interp, parsePtr, cmdPtr, envPtr) == TCL_OK) {
	return TCL_OK;
    }
    ParsedWords words(parsePtr);
    dremlin::ScriptForm form;
    if (recorded == nullptr || !dremlin::ScriptFormOf(hook->second.kind,
	    parsePtr->numWords, words, &form)) {
	return TCL_ERROR;
    }
    for (const dremlin::ScriptWord &word : form.words) {
	const char *text = words(word.index);
	if (text == nullptr) {
	    continue;
	}
	ScriptWords script;
	script.nsName = ScriptNamespace(hook->second.kind, words);
	script.text = text;
	if (word.argsIndex != -1) {
	    const char *args = word.argsIndex == dremlin::kNoArgumentList ? ""
		    : words(word.argsIndex);
	    if (args == nullptr) {
		continue;
	    }
	    script.nsName = "::";
	    script.isBody = true;
	    script.args = args;
	}
	recorded->scripts.push_back(std::move(script));
    }
    return TCL_ERROR;
}

/* The recorders in place of the compile procedures for the holder's life. */
class Recorders {
public:
    explicit Recorders(Tcl_Interp *interp)
    {
	procCmd_ = reinterpret_cast<Command *>(
		Tcl_FindCommand(interp, "proc", nullptr, TCL_GLOBAL_ONLY));
	procSaved_ = procCmd_->compileProc;
	procCmd_->compileProc = RecordProc;
	size_t numOwn = 0;
	const dremlin::OwnCommandName *own = dremlin::OwnScriptCommandNames(&numOwn);
	for (size_t i = 0; i < numOwn; i++) {
	    auto cmdPtr = reinterpret_cast<Command *>(
		    Tcl_FindCommand(interp, own[i].name, nullptr, TCL_GLOBAL_ONLY));
	    if (cmdPtr != nullptr && scriptHooks.count(cmdPtr) == 0) {
		scriptHooks[cmdPtr] = ScriptCommandHook{own[i].kind, cmdPtr->compileProc};
		cmdPtr->compileProc = RecordScripts;
	    }
	}
    }
    Recorders(const Recorders &) = delete;
    Recorders &operator=(const Recorders &) = delete;
    ~Recorders()
    {
	procCmd_->compileProc = procSaved_;
	for (auto &[cmdPtr, hook] : scriptHooks) {
	    const_cast<Command *>(cmdPtr)->compileProc = hook.saved;
	}
	scriptHooks.clear();
    }

private:
    Command *procCmd_;
    CompileProc *procSaved_;
};

/* Compiles one body for a Proc made from its argument list, as a first call would. */
bool CompileBody(Tcl_Interp *interp, const std::string &name, Tcl_Obj *args, Tcl_Obj *body)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(Tcl_GetCurrentNamespace(interp));
    Proc *procPtr = nullptr;
    if (TclCreateProc(interp, nsPtr, name.c_str(), args, body, &procPtr) != TCL_OK) {
	Tcl_ResetResult(interp);
	return false;
    }
    /* TclCreateProc leaves the command to its caller; there is none here. */
    procPtr->cmdPtr = nullptr;
    int status = TclProcCompileProc(interp, procPtr, procPtr->bodyPtr, nsPtr,
	    "body of proc", name.c_str());
    Tcl_ResetResult(interp);
    if (--procPtr->refCount <= 0) {
	TclProcCleanupProc(procPtr);
    }
    return status == TCL_OK;
}

int CompileScriptLikeTcl(Tcl_Interp *interp, Tcl_Obj *script);

/* Compiles a script word noted while compiling, where it runs. */
int CompileRecordedScript(Tcl_Interp *interp, const ScriptWords &script)
{
    std::unique_ptr<dremlin::NamespaceFrame> frame;
    if (!script.nsName.empty()) {
	frame = std::make_unique<dremlin::NamespaceFrame>(interp, script.nsName.c_str());
	if (!frame->pushed()) {
	    return 0;
	}
    }
    dremlin::ObjRef text(Tcl_NewStringObj(script.text.data(), (int) script.text.size()));
    if (script.isBody) {
	dremlin::ObjRef args(Tcl_NewStringObj(script.args.data(), (int) script.args.size()));
	CompileBody(interp, "method", args.get(), text.get());
	return 0;	/* the compiler counts procedure bodies alone */
    }
    return CompileScriptLikeTcl(interp, text.get());
}

int CompileScriptLikeTcl(Tcl_Interp *interp, Tcl_Obj *script)
{
    Recorded found;
    {
	Recorded *outer = recorded;
	recorded = &found;
	{
	    Recorders recorders(interp);
	    TclSetByteCodeFromAny(interp, script, nullptr, nullptr);
	}
	recorded = outer;
    }
    Tcl_ResetResult(interp);

    int compiled = 0;
    for (const ProcWords &words : found.procs) {
	compiled += CompileBody(interp, words.name, words.args.get(), words.body.get());
    }
    for (const ScriptWords &words : found.scripts) {
	compiled += CompileRecordedScript(interp, words);
    }
    return compiled;
}

} // namespace

int CompileLikeTcl(Tcl_Interp *interp, Tcl_Obj *script)
{
    return CompileScriptLikeTcl(interp, script);
}

namespace {

int CompileProcsOf(Tcl_Interp *interp, Namespace *nsPtr, const Tcl_ObjType *bytecodeType)
{
    int compiled = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&nsPtr->cmdTable, &search);
	    entry != nullptr; entry = Tcl_NextHashEntry(&search)) {
	auto cmdPtr = static_cast<Command *>(Tcl_GetHashValue(entry));
	Proc *procPtr = TclIsProc(cmdPtr);
	if (procPtr == nullptr || procPtr->bodyPtr->typePtr == bytecodeType) {
	    continue;
	}
	const char *name = static_cast<const char *>(
		Tcl_GetHashKey(&nsPtr->cmdTable, entry));
	if (TclProcCompileProc(interp, procPtr, procPtr->bodyPtr, cmdPtr->nsPtr,
		"body of proc", name) == TCL_OK) {
	    compiled++;
	}
	Tcl_ResetResult(interp);
    }
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&nsPtr->childTable, &search);
	    entry != nullptr; entry = Tcl_NextHashEntry(&search)) {
	compiled += CompileProcsOf(interp,
		static_cast<Namespace *>(Tcl_GetHashValue(entry)), bytecodeType);
    }
    return compiled;
}

/*
 * A procedure method (a method, constructor or destructor defined with a
 * body) that has no bytecode yet, compiled as its first call does: for the
 * namespace of the object or class that holds it, with the method's
 * stand-in command in place for the time of the compilation. 1 when it
 * compiled.
 */
int CompileMethod(Tcl_Interp *interp, Method *mPtr, Tcl_Namespace *nsPtr,
	const Tcl_ObjType *bytecodeType)
{
    if (mPtr == nullptr || mPtr->typePtr == nullptr
	    || std::strcmp(mPtr->typePtr->name, "method") != 0) {
	return 0;
    }
    Proc *procPtr = static_cast<ProcedureMethod *>(mPtr->clientData)->procPtr;
    if (procPtr == nullptr || procPtr->bodyPtr->typePtr == bytecodeType) {
	return 0;
    }
    Command standIn;
    std::memset(&standIn, 0, sizeof(standIn));
    standIn.nsPtr = reinterpret_cast<Namespace *>(nsPtr);
    Command *saved = procPtr->cmdPtr;
    procPtr->cmdPtr = &standIn;
    const char *name = mPtr->namePtr != nullptr ? Tcl_GetString(mPtr->namePtr) : "<constructor>";
    int status = TclProcCompileProc(interp, procPtr, procPtr->bodyPtr,
	    reinterpret_cast<Namespace *>(nsPtr), "body of method", name);
    procPtr->cmdPtr = saved;
    Tcl_ResetResult(interp);
    return status == TCL_OK;
}

int CompileMethodTable(Tcl_Interp *interp, Tcl_HashTable *table, Tcl_Namespace *nsPtr,
	const Tcl_ObjType *bytecodeType)
{
    int compiled = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = table == nullptr ? nullptr : Tcl_FirstHashEntry(table, &search);
	    entry != nullptr; entry = Tcl_NextHashEntry(&search)) {
	compiled += CompileMethod(interp, static_cast<Method *>(Tcl_GetHashValue(entry)),
		nsPtr, bytecodeType);
    }
    return compiled;
}

/*
 * The procedure methods of a class (its methods, constructor and
 * destructor), those of each of its instances, and the same for every
 * class below it. Every object is an instance of one class and every
 * class lies below oo::object, so the walk from there meets each once.
 */
int CompileMethodsBelow(Tcl_Interp *interp, Class *clsPtr, const Tcl_ObjType *bytecodeType)
{
    Tcl_Namespace *classNs = clsPtr->thisPtr->namespacePtr;
    int compiled = CompileMethodTable(interp, &clsPtr->classMethods, classNs, bytecodeType)
	    + CompileMethod(interp, clsPtr->constructorPtr, classNs, bytecodeType)
	    + CompileMethod(interp, clsPtr->destructorPtr, classNs, bytecodeType);
    for (int i = 0; i < clsPtr->instances.num; i++) {
	Object *oPtr = clsPtr->instances.list[i];
	compiled += CompileMethodTable(interp, oPtr->methodsPtr, oPtr->namespacePtr,
		bytecodeType);
    }
    for (int i = 0; i < clsPtr->subclasses.num; i++) {
	compiled += CompileMethodsBelow(interp, clsPtr->subclasses.list[i], bytecodeType);
    }
    return compiled;
}

} // namespace

int CompileUncompiledBodies(Tcl_Interp *interp)
{
    static const Tcl_ObjType *bytecodeType = Tcl_GetObjType("bytecode");
    int compiled = CompileProcsOf(interp,
	    reinterpret_cast<Namespace *>(Tcl_GetGlobalNamespace(interp)), bytecodeType);
    auto foundation = static_cast<Foundation *>(
	    reinterpret_cast<Interp *>(interp)->objectFoundation);
    if (foundation != nullptr && foundation->objectCls != nullptr) {
	compiled += CompileMethodsBelow(interp, foundation->objectCls, bytecodeType);
    }
    return compiled;
}

} // namespace bench
