/*
 * script_command.cpp --
 *
 *	mervane::bcscript and mervane::bcrun (see script_command.h).
 */
#include "loader/script_command.h"

#include "loader/any_namespace.h"
#include "loader/build.h"
#include "loader/compiled_value.h"
#include "common/format.h"
#include "common/holders.h"
#include "common/script_commands.h"
#include "common/types.h"

#include <tclOO.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <new>
#include <string>
#include <vector>

namespace fmt = dremlin::format;
using dremlin::ObjRef;
using dremlin::ScriptCommand;

namespace mervane {

namespace {

/* One bcscript call under way: the code of its compiled scripts, which
 * its stubs name by index. */
struct ScriptCall {
    Tcl_WideInt id = 0;
    ScriptCommand kind = ScriptCommand::Eval;
    dremlin::ScriptForm form;
    /* For an uplevel: the names its script took for global commands,
     * checked in the namespace of the frame it runs in. */
    ObjRef namesToCheck;
    std::vector<ObjRef> scripts;
    /* The stubs of scripts 0, 1, ... of the last call that had them, which
     * a later call of the record may take over (see RunStubOf). */
    std::vector<ObjRef> stubs;
    std::vector<ObjRef> words;
    std::vector<Tcl_Obj *> objv;
    /* For a namespace import: its namespace, the commands it had, and
     * the names its file compiles as calls (its last word). */
    Tcl_Namespace *importInto = nullptr;
    std::map<std::string, Tcl_Command> commandsBefore;
    std::set<std::string> asCalls;
};

/* The record of an ended call, ready for another one. */
void ClearScriptCall(ScriptCall *call)
{
    call->form.words.clear();
    call->form.delegate.clear();
    call->namesToCheck = ObjRef();
    call->scripts.clear();
    call->words.clear();
    call->objv.clear();
    call->importInto = nullptr;
    call->commandsBefore.clear();
    call->asCalls.clear();
}

/* The calls under way in one interpreter, by id. Held by the two
 * commands and by each call under way, which may end after the commands
 * are gone with their interpreter. */
struct ScriptCalls {
    Tcl_WideInt nextId = 1;
    /* In the order of their ids, nearly always the order in which they
     * were entered; they may end in another (a coroutine's call ends when
     * it is resumed). */
    std::vector<std::pair<Tcl_WideInt, ScriptCall *>> running;
    /* The records of ended calls, kept with the storage of their vectors
     * for the calls to come: a call in a loop allocates nothing of its own. */
    static constexpr int kMaxSpare = 8;
    ScriptCall *spare[kMaxSpare] = {};
    int numSpare = 0;
    /* The command word of every stub: one value, in which Tcl keeps the
     * command it resolves to. */
    ObjRef runName;
    /* The ensemble words that the source names ("namespace", "dict"), each
     * one value, which keeps what Tcl resolves it to where it last was. */
    ObjRef namespaceWord;
    ObjRef dictWord;
    /* The last command found to be one of Tcl's script commands. */
    dremlin::ScriptCommandMemo lastCommand;
    int refCount = 2;

    ~ScriptCalls()
    {
	for (int i = 0; i < numSpare; i++) {
	    delete spare[i];
	}
    }
};

void ReleaseScriptCalls(ClientData clientData)
{
    auto calls = static_cast<ScriptCalls *>(clientData);
    if (--calls->refCount == 0) {
	delete calls;
    }
}

/* A record for a new call; null when out of memory. */
ScriptCall *TakeScriptCall(ScriptCalls *calls)
{
    if (calls->numSpare > 0) {
	return calls->spare[--calls->numSpare];
    }
    return new (std::nothrow) ScriptCall;
}

void GiveBackScriptCall(ScriptCalls *calls, ScriptCall *call)
{
    if (calls->numSpare == ScriptCalls::kMaxSpare) {
	delete call;
	return;
    }
    ClearScriptCall(call);
    calls->spare[calls->numSpare++] = call;
}

/* Where the call of this id is, or would be, among the calls under way. */
auto RunningPlace(ScriptCalls *calls, Tcl_WideInt id)
{
    return std::lower_bound(calls->running.begin(), calls->running.end(), id,
	    [](const std::pair<Tcl_WideInt, ScriptCall *> &entry, Tcl_WideInt key) {
		return entry.first < key;
	    });
}

/* The call of this id under way; null for none. */
ScriptCall *RunningCall(ScriptCalls *calls, Tcl_WideInt id)
{
    auto place = RunningPlace(calls, id);
    return place != calls->running.end() && place->first == id ? place->second : nullptr;
}

int ScriptCommandReplaced(Tcl_Interp *interp, const char *name)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't run \"%s\" with code compiled "
	    "ahead of time: the command has been replaced by one that may need "
	    "the code's text", name));
    Tcl_SetErrorCode(interp, "MERVANE", "SCRIPT", "REPLACED", (char *) nullptr);
    return TCL_ERROR;
}

/* The compiled-variable resolver of a namespace; null when it has none. */
Tcl_ResolveCompiledVarProc *CompiledVarResolverOf(Tcl_Namespace *nsPtr)
{
    Tcl_ResolverInfo info;
    if (nsPtr == nullptr || !Tcl_GetNamespaceResolvers(nsPtr, &info)) {
	return nullptr;
    }
    return info.compiledVarResProc;
}

/*
 * The resolver of the namespace of the interpreter's root class
 * oo::object, found through TclOO's own interface, which accepts only a
 * real object; null when the name no longer leads to one. The
 * interpreter's result and error state are left as they were.
 */
Tcl_ResolveCompiledVarProc *ResolverOfRootClass(Tcl_Interp *interp)
{
    /* Tcl_OOInitStubs requires the package TclOO, which Tcl counts as a
     * command (through Tcl_NRCallObjProc, which checks no limit); the
     * source counts none here. */
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    int cmdCount = iPtr->cmdCount;
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_ResolveCompiledVarProc *found = nullptr;
    if (Tcl_OOInitStubs(interp) != nullptr) {
	ObjRef name(Tcl_NewStringObj("::oo::object", -1));
	Tcl_Object object = Tcl_GetObjectFromObj(interp, name.get());
	if (object != nullptr) {
	    found = CompiledVarResolverOf(Tcl_GetObjectNamespace(object));
	}
    }
    Tcl_RestoreInterpState(interp, saved);
    iPtr->cmdCount = cmdCount;
    return found;
}

/* The same from an object of a fresh interpreter. */
Tcl_ResolveCompiledVarProc *ResolverOfFreshObject()
{
    Tcl_ResolveCompiledVarProc *found = nullptr;
    Tcl_Interp *scratch = Tcl_CreateInterp();
    if (Tcl_Eval(scratch, "info object namespace [oo::object new]") == TCL_OK) {
	found = CompiledVarResolverOf(Tcl_FindNamespace(scratch,
		Tcl_GetStringResult(scratch), nullptr, TCL_GLOBAL_ONLY));
    }
    Tcl_DeleteInterp(scratch);
    return found;
}

/*
 * TclOO's resolver of the variables that classes and objects declare:
 * TclOO gives it to the namespace of every object it makes, and a script
 * cannot change it. Learnt once per process from the root class of the
 * first interpreter that asks; only when that interpreter has lost the
 * name oo::object, from a fresh interpreter (creating one costs about as
 * much as loading a small bytecode file).
 */
Tcl_ResolveCompiledVarProc *DeclaredVariableResolver(Tcl_Interp *interp)
{
    static Tcl_ResolveCompiledVarProc *const resolver = [interp] {
	Tcl_ResolveCompiledVarProc *found = ResolverOfRootClass(interp);
	return found != nullptr ? found : ResolverOfFreshObject();
    }();
    return resolver;
}

/*
 * The method body's objects as TclOO keeps them: a precompiled body has
 * no text, and TclOO takes an empty body of a constructor or destructor
 * for none at all, so the procbody and the body it holds read as the text
 * that every compiled value reads as (running it raises an error).
 * TclOO links a method's locals to the variables that its class or object
 * declares through a resolver, which Tcl consults when it compiles the
 * body (from source, at the first call): the locals of this Proc are
 * resolved here, once, as that would. The ByteCode is shared with every
 * other Proc of the same body, so its own flag for this cannot serve.
 */
void PrepareMethodBody(Tcl_Interp *interp, Tcl_Obj *procBody, Tcl_Obj *compiledValue)
{
    int length;
    const char *text = Tcl_GetStringFromObj(compiledValue, &length);
    auto procPtr = static_cast<Proc *>(procBody->internalRep.twoPtrValue.ptr1);
    for (Tcl_Obj *objPtr : {procBody, procPtr->bodyPtr}) {
	Tcl_InvalidateStringRep(objPtr);
	objPtr->bytes = Tcl_Alloc(length + 1);
	std::memcpy(objPtr->bytes, text, length + 1);
	objPtr->length = length;
    }
    Tcl_ResolveCompiledVarProc *resolver = DeclaredVariableResolver(interp);
    if (resolver == nullptr) {
	return;
    }
    for (CompiledLocal *localPtr = procPtr->firstLocalPtr; localPtr != nullptr;
	    localPtr = localPtr->nextPtr) {
	Tcl_ResolvedVarInfo *info = nullptr;
	if ((localPtr->flags & (VAR_ARGUMENT | VAR_TEMPORARY)) || localPtr->resolveInfo
		|| resolver(interp, localPtr->name, localPtr->nameLength,
			Tcl_GetCurrentNamespace(interp), &info) != TCL_OK) {
	    continue;
	}
	localPtr->resolveInfo = info;
	localPtr->flags |= VAR_RESOLVED;
    }
}

/*
 * TclOO's introspection hands out a procedure method's body object itself
 * (info class definition, constructor and destructor, info object
 * definition). For a method defined from a precompiled body that object
 * holds the body's code, which run outside the method's frame would read
 * locals that the frame does not have. In an interpreter that defines such
 * methods, those four commands give a copy of the body's text instead:
 * the same value for every method, a plain string.
 */
struct GuardedCommand {
    const char *name;
    Tcl_ObjCmdProc *original;
};

GuardedCommand guardedCommands[] = {
    {"::oo::InfoObject::definition", nullptr},
    {"::oo::InfoClass::constructor", nullptr},
    {"::oo::InfoClass::definition", nullptr},
    {"::oo::InfoClass::destructor", nullptr},
};

/* The value with every bytecode object in it (or in its list elements)
 * replaced by a string of its text. */
Tcl_Obj *TextOnly(Tcl_Obj *objPtr)
{
    static const Tcl_ObjType *const listType = Tcl_GetObjType("list");
    if (objPtr->typePtr == dremlin::byteCodeTypePtr) {
	return Tcl_NewStringObj(Tcl_GetString(objPtr), -1);
    }
    int count;
    Tcl_Obj **elements;
    if (objPtr->typePtr != listType
	    || Tcl_ListObjGetElements(nullptr, objPtr, &count, &elements) != TCL_OK) {
	return objPtr;
    }
    Tcl_Obj *copy = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < count; i++) {
	Tcl_ListObjAppendElement(nullptr, copy, TextOnly(elements[i]));
    }
    return copy;
}

int GuardedInfoCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    auto guarded = static_cast<const GuardedCommand *>(clientData);
    int code = guarded->original(nullptr, interp, objc, objv);
    if (code == TCL_OK) {
	Tcl_Obj *result = Tcl_GetObjResult(interp);
	Tcl_Obj *text = TextOnly(result);
	if (text != result) {
	    Tcl_SetObjResult(interp, text);
	}
    }
    return code;
}

void GuardMethodBodies(Tcl_Interp *interp)
{
    for (GuardedCommand &guarded : guardedCommands) {
	auto cmdPtr = reinterpret_cast<Command *>(Tcl_FindCommand(interp, guarded.name,
		nullptr, TCL_GLOBAL_ONLY));
	if (cmdPtr == nullptr || cmdPtr->objProc == GuardedInfoCmd
		|| cmdPtr->objClientData != nullptr || cmdPtr->nreProc != nullptr) {
	    continue;
	}
	/* Tcl's own function, the same in every interpreter. */
	guarded.original = cmdPtr->objProc;
	cmdPtr->objProc = GuardedInfoCmd;
	cmdPtr->objClientData = &guarded;
    }
}

/* The name a method definition's errors give. */
const char *MethodName(const dremlin::ScriptWord &word, const std::vector<ObjRef> &words)
{
    return Tcl_GetString(words[word.argsIndex >= 1 ? word.argsIndex - 1 : 0].get());
}

int CheckMethodArguments(Tcl_Interp *interp, const dremlin::ScriptWord &word,
	const std::vector<ObjRef> &words, Tcl_Obj *procBody)
{
    int numArgs = 0;
    if (word.argsIndex >= 0
	    && Tcl_ListObjLength(interp, words[word.argsIndex].get(), &numArgs) != TCL_OK) {
	return TCL_ERROR;
    }
    auto procPtr = static_cast<Proc *>(procBody->internalRep.twoPtrValue.ptr1);
    if (numArgs < procPtr->numArgs) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("method \"%s\": arg list contains "
		"%d entries, precompiled header expects %d", MethodName(word, words),
		numArgs, procPtr->numArgs));
	Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PROC", "BYTECODELIES",
		(char *) nullptr);
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * The stub "::mervane::bcrun CALL N" that runs compiled script N of a
 * call: a list without a string, which Tcl evaluates as its words
 * without compiling it. A stub made as text was compiled at every
 * evaluation, a script of a loop or of a procedure called in one paying
 * Tcl's compiler each time (ten times the cost of the script itself).
 */
Tcl_Obj *NewRunStub(const ScriptCalls &calls, Tcl_WideInt id, int index)
{
    Tcl_Obj *words[] = {
	calls.runName.get(),
	Tcl_NewWideIntObj(id),
	Tcl_NewIntObj(index),
    };
    return Tcl_NewListObj(3, words);
}

/*
 * The stub's word of the call, when the stub can be taken over: nothing
 * but its record holds the stub, its list or that word, so that none of
 * what a script may have kept of it (info level 0 shows it, for one)
 * changes when it is set. Null otherwise.
 */
Tcl_Obj *FreeIdWordOf(const ScriptCalls &calls, Tcl_Obj *stub)
{
    static const Tcl_ObjType *const listType = Tcl_GetObjType("list");
    if (stub->refCount != 1 || stub->typePtr != listType) {
	return nullptr;
    }
    List *listPtr = ListRepPtr(stub);
    Tcl_Obj **elements = &listPtr->elements;
    if (listPtr->refCount != 1 || listPtr->elemCount != 3
	    || elements[0] != calls.runName.get() || elements[1]->refCount != 1) {
	return nullptr;
    }
    return elements[1];
}

/* The stub that runs compiled script index of the call: the one its
 * record had for that script in an earlier call, given this call's id,
 * where that is unseen; a new one otherwise. */
Tcl_Obj *RunStubOf(const ScriptCalls &calls, ScriptCall *call, int index)
{
    auto place = static_cast<size_t>(index);
    if (place == call->stubs.size()) {
	call->stubs.emplace_back(NewRunStub(calls, call->id, index));
	return call->stubs.back().get();
    }
    Tcl_Obj *stub = call->stubs[place].get();
    Tcl_Obj *idWord = FreeIdWordOf(calls, stub);
    if (idWord == nullptr) {
	call->stubs[place] = ObjRef(NewRunStub(calls, call->id, index));
	return call->stubs[place].get();
    }
    Tcl_SetWideIntObj(idWord, call->id);
    Tcl_InvalidateStringRep(stub);
    return stub;
}

/*
 * The value that a command which keeps its script to run it later (after)
 * gets for a compiled script: the list "::mervane::bcstored VALUE CALL",
 * VALUE a compiled value of its own that holds the script's code. Tcl
 * evaluates a list that has no text of its own as its words, without
 * compiling it, so bcstored gets VALUE itself whenever the list is
 * evaluated, for as long as the command keeps the list; the call's id
 * keeps the texts of two such values apart (after cancel compares texts).
 * Taken out and evaluated as text, or in another interpreter, it is
 * refused as VALUE's text or interpreter is.
 */
Tcl_Obj *NewStoredScript(Tcl_Interp *interp, Tcl_Obj *payload, Tcl_WideInt id)
{
    static const std::string name = std::string("::") + fmt::kLoaderPackage + "::"
	    + fmt::kStoredCommand;
    Tcl_Obj *words[] = {
	Tcl_NewStringObj(name.data(), static_cast<int>(name.size())),
	NewCompiledValue(interp, CompiledKind::kScript, payload),
	Tcl_NewWideIntObj(id),
    };
    return Tcl_NewListObj(3, words);
}

/*
 * Makes the words ready for the command: each compiled script becomes a
 * stub that runs it (a stored script for a command that keeps it), each
 * precompiled body a procbody of its own. Words that are text stay as
 * they are, as the source would have them.
 */
/* What the errors about a compiled word name. Made only for a word that
 * is refused, the only one whose errors can use it. */
std::string WordDescription(Tcl_Interp *interp, const dremlin::ScriptWord &word,
	const ScriptCall &call, CompiledKind kind)
{
    if (IsUsableCompiledValue(interp, call.words[word.index].get(), kind)) {
	return std::string();
    }
    return "word " + std::to_string(word.index + 1) + " of \""
	    + Tcl_GetString(call.words[0].get()) + "\"";
}

int PrepareWords(Tcl_Interp *interp, const ScriptCalls &calls, ScriptCall *call)
{
    for (const dremlin::ScriptWord &word : call->form.words) {
	Tcl_Obj *value = call->words[word.index].get();
	if (!IsCompiledValue(value)) {
	    continue;
	}
	std::string what = WordDescription(interp, word, *call, word.argsIndex == -1
		? CompiledKind::kScript : CompiledKind::kProcBody);
	if (word.argsIndex == -1) {
	    ObjRef payload;
	    if (GetCompiledPayload(interp, value, CompiledKind::kScript, what.c_str(),
		    payload) != TCL_OK) {
		return TCL_ERROR;
	    }
	    if (dremlin::StoresScripts(call->kind)) {
		call->words[word.index] = ObjRef(NewStoredScript(interp, payload.get(), call->id));
		continue;
	    }
	    int index = static_cast<int>(call->scripts.size());
	    call->scripts.push_back(payload);
	    call->words[word.index] = ObjRef(RunStubOf(calls, call, index));
	    continue;
	}
	ObjRef procBody;
	if (NewProcBodyForCommand(interp, value, what.c_str(), procBody) != TCL_OK
		|| CheckMethodArguments(interp, word, call->words, procBody.get()) != TCL_OK) {
	    return TCL_ERROR;
	}
	PrepareMethodBody(interp, procBody.get(), value);
	GuardMethodBodies(interp);
	call->words[word.index] = procBody;
    }
    return TCL_OK;
}

bool CarriesBodies(const dremlin::ScriptForm &form)
{
    for (const dremlin::ScriptWord &word : form.words) {
	if (word.argsIndex != -1) {
	    return true;
	}
    }
    return false;
}

/*
 * ---------------------------------------------------------------------
 * namespace import by a pattern whose matches its file could not know
 * ("::asn::*"). The file's code is compiled inline all the same, on the
 * assumption that every name it compiled inline is Tcl's own command
 * where it runs; the import may bring in a command of such a name, which
 * the source would run from then on in that namespace in the place of
 * Tcl's own. The check runs once per import, after it: each command it
 * brought in whose name, in the global namespace, is a command that Tcl
 * compiles inline makes the import an error that names it, unless the
 * file compiles that name as calls everywhere (the names the compiler
 * gives as the import's last word).
 * ---------------------------------------------------------------------
 */

std::map<std::string, Tcl_Command> CommandsOf(Tcl_Namespace *nsPtr)
{
    std::map<std::string, Tcl_Command> commands;
    auto ns = reinterpret_cast<Namespace *>(nsPtr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entryPtr = Tcl_FirstHashEntry(&ns->cmdTable, &search);
	    entryPtr != nullptr; entryPtr = Tcl_NextHashEntry(&search)) {
	commands.emplace(static_cast<const char *>(Tcl_GetHashKey(&ns->cmdTable, entryPtr)),
		static_cast<Tcl_Command>(Tcl_GetHashValue(entryPtr)));
    }
    return commands;
}

/* Whether code compiled inline may stand for the global command name. */
bool CompiledInline(Tcl_Interp *interp, const std::string &name)
{
    auto cmdPtr = reinterpret_cast<Command *>(Tcl_FindCommand(interp,
	    ("::" + name).c_str(), nullptr, TCL_GLOBAL_ONLY));
    return cmdPtr != nullptr && cmdPtr->compileProc != nullptr;
}

int ImportReplaced(Tcl_Interp *interp, Tcl_Namespace *nsPtr, const std::string &name,
	Tcl_Command imported)
{
    ObjRef origin(Tcl_NewObj());
    Tcl_GetCommandFullName(interp, TclGetOriginalCommand(imported), origin.get());
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("namespace import brought \"%s\" into "
	    "\"%s\" as \"%s\": code compiled ahead of time runs Tcl's own \"%s\" "
	    "there, where its source would run the imported command",
	    Tcl_GetString(origin.get()), nsPtr->fullName, name.c_str(), name.c_str()));
    Tcl_SetErrorCode(interp, "MERVANE", "IMPORT", "REPLACED", name.c_str(),
	    (char *) nullptr);
    return TCL_ERROR;
}

int CheckImported(Tcl_Interp *interp, const ScriptCall &call)
{
    for (const auto &[name, token] : CommandsOf(call.importInto)) {
	auto before = call.commandsBefore.find(name);
	if ((before == call.commandsBefore.end() || before->second != token)
		&& TclGetOriginalCommand(token) != nullptr && call.asCalls.count(name) == 0
		&& CompiledInline(interp, name)) {
	    return ImportReplaced(interp, call.importInto, name, token);
	}
    }
    return TCL_OK;
}

/* Takes the import's last word, the names compiled as calls, off the
 * words, and notes what the import is to be checked against. */
int PrepareImportCheck(Tcl_Interp *interp, ScriptCall *call)
{
    if (call->words.size() < 2) {
	return TCL_OK;
    }
    int count;
    Tcl_Obj **names;
    if (Tcl_ListObjGetElements(interp, call->words.back().get(), &count, &names) != TCL_OK) {
	return TCL_ERROR;
    }
    for (int i = 0; i < count; i++) {
	call->asCalls.insert(Tcl_GetString(names[i]));
    }
    call->words.pop_back();
    call->importInto = Tcl_GetCurrentNamespace(interp);
    call->commandsBefore = CommandsOf(call->importInto);
    return TCL_OK;
}

/* After a command that bcscript had Tcl invoke: bcscript's nesting level
 * back for its own clean-up, whose limit check is not the source's. */
void FinishInvokedCommand(Tcl_Interp *interp, int result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    iPtr->numLevels++;
    if (result == TCL_OK && iPtr->limit.active) {
	iPtr->limit.granularityTicker--;
    }
}

/* data: the calls, the call, and non-null when Tcl invoked the command. */
int FinishScriptCall(ClientData data[], Tcl_Interp *interp, int result)
{
    auto calls = static_cast<ScriptCalls *>(data[0]);
    auto call = static_cast<ScriptCall *>(data[1]);
    if (data[2] != nullptr) {
	FinishInvokedCommand(interp, result);
    }
    if (result == TCL_OK && call->importInto != nullptr) {
	result = CheckImported(interp, *call);
    }
    auto place = RunningPlace(calls, call->id);
    if (place != calls->running.end() && place->second == call) {
	calls->running.erase(place);
    }
    GiveBackScriptCall(calls, call);
    ReleaseScriptCalls(calls);
    return result;
}

/* Whether every compiled value among the words is a script word of the
 * form, where the command runs it. */
bool CompiledWordsAreScripts(const dremlin::ScriptForm &form, int objc,
	Tcl_Obj *const objv[])
{
    size_t numCompiled = 0;
    for (int i = 2; i < objc; i++) {
	numCompiled += IsCompiledValue(objv[i]) ? 1 : 0;
    }
    size_t numScripts = 0;
    for (const dremlin::ScriptWord &word : form.words) {
	numScripts += IsCompiledValue(objv[1 + word.index]) ? 1 : 0;
    }
    return numCompiled == numScripts;
}

/*
 * switch reads options up to its string, which the code may give as a
 * value ("switch $x a {...} b {...}"), taken for the string when its
 * bodies were compiled. A value with a leading "-" reads as an option, and
 * the bodies no longer stand where switch looks for them. Where switch
 * refuses the words before it runs a body (a bad option such as "-1", an
 * odd number of words), it gets them as they are, which it does not run,
 * and raises its own error, as from source; otherwise it is not run.
 */
int SwitchReadOtherwise(Tcl_Interp *interp, int numWords,
	const std::function<const char *(int)> &text, dremlin::ScriptForm *form)
{
    if (dremlin::SwitchRefusesWords(numWords, text)) {
	form->words.clear();
	return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj("can't run \"switch\" with bodies "
	    "compiled ahead of time: the value taken for its string reads as an option, "
	    "and the bodies are not where switch then looks for them", -1));
    Tcl_SetErrorCode(interp, "MERVANE", "SCRIPT", "SWITCH", (char *) nullptr);
    return TCL_ERROR;
}

/* EnsembleIsTclsOwn through the ensemble word's value, resolved by Tcl
 * as a command word of the source is, with the resolution it keeps. */
bool EnsembleIsTclsOwnHere(Tcl_Interp *interp, const ScriptCalls &calls,
	ScriptCommand kind)
{
    const char *word = dremlin::EnsembleWordOf(kind);
    if (word == nullptr) {
	return true;
    }
    Tcl_Obj *wordObj = word[0] == 'n' ? calls.namespaceWord.get() : calls.dictWord.get();
    return dremlin::IsTclsOwnEnsemble(Tcl_GetCommandFromObj(interp, wordObj), word);
}

/*
 * Checks that the command word (and a command it hands the words to)
 * still names Tcl's own command, and gives the form of its words: *objcPtr
 * less the word of names that a script compiled for any namespace carries
 * last, which *namesPtr receives (null for none).
 */
int CheckScriptCommand(Tcl_Interp *interp, ScriptCalls &calls, int *objcPtr,
	Tcl_Obj *const objv[], dremlin::ScriptForm *form, Tcl_Command *tokenPtr,
	ScriptCommand *kindPtr, Tcl_Obj **namesPtr)
{
    ScriptCommand &kind = *kindPtr;
    *tokenPtr = Tcl_GetCommandFromObj(interp, objv[1]);
    if (!calls.lastCommand.Identify(*tokenPtr, &kind)) {
	return ScriptCommandReplaced(interp, Tcl_GetString(objv[1]));
    }
    *namesPtr = CarriesNames(kind, *objcPtr, objv) ? objv[--*objcPtr] : nullptr;
    int objc = *objcPtr;
    int numWords = objc - 1;
    auto text = [objv, numWords](int i) {
	return i < numWords ? Tcl_GetString(objv[1 + i]) : nullptr;
    };
    bool formed = dremlin::ScriptFormOf(kind, numWords, text, form);
    if (kind == ScriptCommand::Switch
	    && (!formed || !CompiledWordsAreScripts(*form, objc, objv))) {
	return SwitchReadOtherwise(interp, numWords, text, form);
    }
    if (!formed) {
	return ScriptCommandReplaced(interp, Tcl_GetString(objv[1]));
    }
    if (!EnsembleIsTclsOwnHere(interp, calls, kind)) {
	return ScriptCommandReplaced(interp, dremlin::EnsembleWordOf(kind));
    }
    if (!form->delegate.empty() && !dremlin::IdentifyScriptCommand(Tcl_FindCommand(
	    interp, form->delegate.c_str(), nullptr, TCL_GLOBAL_ONLY), &kind)) {
	return ScriptCommandReplaced(interp, form->delegate.c_str());
    }
    return TCL_OK;
}

/*
 * A command that defines a method gets its procbody: it is called
 * directly, as bcproc calls proc, so that no trace or wrapper on the way
 * sees the body, and bcscript counts as that command. Every other command
 * gets only stubs and is invoked as the source would invoke it, counted
 * by Tcl: bcscript itself is taken out of the count, of the nesting
 * level and of the limit checks' ticks, as EvalAsOwnBody does.
 */
int InvokeScriptCommand(Tcl_Interp *interp, ScriptCalls *calls, Tcl_Command token,
	ScriptCall *call)
{
    int numWords = static_cast<int>(call->objv.size());
    bool invokedByTcl = !CarriesBodies(call->form);
    Tcl_NRAddCallback(interp, FinishScriptCall, calls, call, invokedByTcl ? call : nullptr,
	    nullptr);
    if (invokedByTcl) {
	UncountCommand(interp);
	reinterpret_cast<Interp *>(interp)->numLevels--;
	return Tcl_NREvalObjv(interp, numWords, call->objv.data(), TCL_EVAL_NOERR);
    }
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfoFromToken(token, &info)) {
	return ScriptCommandReplaced(interp, Tcl_GetString(call->objv[0]));
    }
    Tcl_ResetResult(interp);
    return info.objProc(info.objClientData, interp, numWords, call->objv.data());
}

int BcscriptNRCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "command ?word ...?");
	return TCL_ERROR;
    }
    auto calls = static_cast<ScriptCalls *>(clientData);
    auto call = TakeScriptCall(calls);
    if (call == nullptr) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
	return TCL_ERROR;
    }
    Tcl_Obj *namesToCheck = nullptr;
    Tcl_Command token;
    ScriptCommand kind;
    if (CheckScriptCommand(interp, *calls, &objc, objv, &call->form, &token, &kind,
	    &namesToCheck) != TCL_OK
	    || (namesToCheck != nullptr && kind == ScriptCommand::NamespaceEval
		    && CheckNamesInNamespace(interp, "namespace eval", objv[2],
			    namesToCheck) != TCL_OK)) {
	GiveBackScriptCall(calls, call);
	return TCL_ERROR;
    }
    try {
	call->id = calls->nextId++;
	call->kind = kind;
	call->namesToCheck = ObjRef(kind == ScriptCommand::Uplevel ? namesToCheck : nullptr);
	for (int i = 1; i < objc; i++) {
	    call->words.emplace_back(objv[i]);
	}
	if (PrepareWords(interp, *calls, call) != TCL_OK
		|| (kind == ScriptCommand::NamespaceImport
			&& PrepareImportCheck(interp, call) != TCL_OK)) {
	    GiveBackScriptCall(calls, call);
	    return TCL_ERROR;
	}
	for (const ObjRef &word : call->words) {
	    call->objv.push_back(word.get());
	}
	/* At the end, unless preparing the words ran calls of their own that
	 * are still under way. */
	calls->running.emplace(RunningPlace(calls, call->id), call->id, call);
	calls->refCount++;
    } catch (const std::bad_alloc &) {
	GiveBackScriptCall(calls, call);
	Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
	return TCL_ERROR;
    }
    return InvokeScriptCommand(interp, calls, token, call);
}

int BcscriptObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, BcscriptNRCmd, clientData, objc, objv);
}

/*
 * ---------------------------------------------------------------------
 * Scripts that run in a namespace the file cannot know: uplevel's run in
 * the namespace of a frame above the code that holds them. Tcl compiles a
 * script's text again when it runs in another namespace than it was
 * compiled for (TclCompileObj compares the namespace and its resolver
 * epoch, and the frame's table of locals), since a command name may lead
 * elsewhere there. A compiled script has no text to compile again. Its
 * code reaches every variable by name (the verifier admits no compiled
 * locals), so it serves any frame, and every command it calls by name is
 * resolved where it runs. It was compiled for a namespace that holds
 * nothing, and what it took there for Tcl's own global commands and
 * compiled inline the compiler gives as a word of names (see
 * any_namespace.h), each of which must lead there to the global command,
 * as from source it would be compiled inline. A command resolver of the
 * namespace or of the interpreter resolves names by rules of its own
 * (and would change the namespace's resolver epoch): such a namespace is
 * refused as well. Each refusal is an error that says why.
 * ---------------------------------------------------------------------
 */

int CheckNamespaceServed(Tcl_Interp *interp, Tcl_Obj *names)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Namespace *nsPtr = iPtr->varFramePtr->nsPtr;
    if (nsPtr->cmdResProc != nullptr || iPtr->resolverPtr != nullptr) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't run a script compiled ahead of "
		"time in namespace \"%s\": command names are resolved there by a "
		"resolver, and the script's source would be compiled again",
		nsPtr->fullName));
	Tcl_SetErrorCode(interp, "MERVANE", "SCRIPT", "NAMESPACE", nsPtr->fullName,
		(char *) nullptr);
	return TCL_ERROR;
    }
    if (names == nullptr || nsPtr == iPtr->globalNsPtr) {
	return TCL_OK;	/* there every name leads to the global command */
    }
    ObjRef nsName(Tcl_NewStringObj(nsPtr->fullName, -1));
    return CheckNamesInNamespace(interp, "uplevel", nsName.get(), names);
}

/* Whether a word holds an integer from 0 to INT_MAX, which Tcl reads as
 * an int or a wide integer as the value itself (the stubs' own words do). */
bool HoldsSmallNumber(Tcl_Obj *word)
{
    static const Tcl_ObjType *const intType = Tcl_GetObjType("int");
    return word->typePtr == intType && word->internalRep.longValue >= 0
	    && word->internalRep.longValue <= INT_MAX;
}

/* Reads the call and script words of a stub as Tcl reads integers. */
int ReadStubWords(Tcl_Interp *interp, Tcl_Obj *const objv[], Tcl_WideInt *id, int *index)
{
    if (HoldsSmallNumber(objv[1]) && HoldsSmallNumber(objv[2])) {
	*id = objv[1]->internalRep.longValue;
	*index = static_cast<int>(objv[2]->internalRep.longValue);
	return TCL_OK;
    }
    if (Tcl_GetWideIntFromObj(interp, objv[1], id) != TCL_OK
	    || Tcl_GetIntFromObj(interp, objv[2], index) != TCL_OK) {
	return TCL_ERROR;
    }
    return TCL_OK;
}

/* Runs a compiled script of a call under way in the current frame, as the
 * command that the call runs would have run its text. */
int BcrunNRCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tcl_WideInt id;
    int index;
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "call script");
	return TCL_ERROR;
    }
    if (ReadStubWords(interp, objv, &id, &index) != TCL_OK) {
	return TCL_ERROR;
    }
    ScriptCall *call = RunningCall(static_cast<ScriptCalls *>(clientData), id);
    if (call == nullptr || index < 0 || index >= static_cast<int>(call->scripts.size())) {
	Tcl_SetObjResult(interp, Tcl_ObjPrintf("no compiled script %d of a call "
		"%" TCL_LL_MODIFIER "d under way", index, static_cast<long long>(id)));
	Tcl_SetErrorCode(interp, "MERVANE", "SCRIPT", "GONE", (char *) nullptr);
	return TCL_ERROR;
    }
    if (call->kind == ScriptCommand::Uplevel
	    && CheckNamespaceServed(interp, call->namesToCheck.get()) != TCL_OK) {
	return TCL_ERROR;
    }
    CmdFrame *stubFrame = reinterpret_cast<Interp *>(interp)->cmdFramePtr;
    return EvalAsOwnBody(interp, call->scripts[index].get(), stubFrame);
}

int BcrunObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, BcrunNRCmd, clientData, objc, objv);
}

/* Runs a stored script (see NewStoredScript) in the current frame. */
int BcstoredNRCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "script call");
	return TCL_ERROR;
    }
    ObjRef payload;
    if (GetCompiledPayload(interp, objv[1], CompiledKind::kScript, "the stored script",
	    payload) != TCL_OK) {
	return TCL_ERROR;
    }
    CmdFrame *frame = reinterpret_cast<Interp *>(interp)->cmdFramePtr;
    return EvalAsOwnBody(interp, payload.get(), frame);
}

int BcstoredObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, BcstoredNRCmd, clientData, objc, objv);
}

} // namespace

/* Puts back the frame that EvalHidingFrame took out, and logs nothing. */
static int FinishHidingFrame(ClientData data[], Tcl_Interp *interp, int result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Tcl_DecrRefCount(static_cast<Tcl_Obj *>(data[0]));
    auto hidden = static_cast<CmdFrame *>(data[1]);
    if (hidden != nullptr) {
	iPtr->cmdFramePtr = hidden;
    }
    if (result == TCL_RETURN && data[2] != nullptr) {
	result = TclUpdateReturnInfo(iPtr);
    }
    if (result == TCL_ERROR) {
	iPtr->flags |= ERR_ALREADY_LOGGED;
    }
    return result;
}

int EvalHidingFrame(Tcl_Interp *interp, Tcl_Obj *code, CmdFrame *hidden, bool endsFile)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Tcl_IncrRefCount(code);
    Tcl_NRAddCallback(interp, FinishHidingFrame, code, hidden,
	    endsFile ? code : nullptr, nullptr);
    if (hidden != nullptr) {
	iPtr->cmdFramePtr = hidden->nextPtr;
    }
    return Tcl_NREvalObj(interp, code, 0);
}

void UncountCommand(Tcl_Interp *interp)
{
    reinterpret_cast<Interp *>(interp)->cmdCount--;
}

/* Gives back the nesting level for the command's own clean-up, and takes
 * back the ticks of the two limit checks still to come: that clean-up's
 * and the caller's on its resumption (none after an error). */
static int FinishOwnBody(ClientData[], Tcl_Interp *interp, int result)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    iPtr->numLevels++;
    if (result == TCL_OK && iPtr->limit.active) {
	iPtr->limit.granularityTicker -= 2;
    }
    return result;
}

int EvalAsOwnBody(Tcl_Interp *interp, Tcl_Obj *code, CmdFrame *hidden)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    UncountCommand(interp);
    iPtr->numLevels--;
    if (iPtr->limit.active) {
	iPtr->limit.granularityTicker--;	/* The code's start checks again. */
    }
    Tcl_NRAddCallback(interp, FinishOwnBody, nullptr, nullptr, nullptr, nullptr);
    return EvalHidingFrame(interp, code, hidden, false);
}

void CreateScriptCommands(Tcl_Interp *interp)
{
    auto calls = new ScriptCalls;
    std::string ns = std::string("::") + fmt::kLoaderPackage + "::";
    std::string runName = ns + fmt::kRunCommand;
    calls->runName = ObjRef(Tcl_NewStringObj(runName.data(), static_cast<int>(runName.size())));
    calls->namespaceWord = ObjRef(Tcl_NewStringObj("namespace", -1));
    calls->dictWord = ObjRef(Tcl_NewStringObj("dict", -1));
    Tcl_NRCreateCommand(interp, (ns + fmt::kScriptCommand).c_str(), BcscriptObjCmd,
	    BcscriptNRCmd, calls, ReleaseScriptCalls);
    Tcl_NRCreateCommand(interp, runName.c_str(), BcrunObjCmd,
	    BcrunNRCmd, calls, ReleaseScriptCalls);
    Tcl_NRCreateCommand(interp, (ns + fmt::kStoredCommand).c_str(), BcstoredObjCmd,
	    BcstoredNRCmd, nullptr, nullptr);
}

} // namespace mervane
