/*
 * bodies.cpp --
 *
 *	Procedure body compilation: for every recorded proc command with
 *	literal words, build a Proc from the argument list, compile the body
 *	for it and put the result in the body's literal slot as a procbody
 *	object. CompileProcBodies also runs the steps of the records, the
 *	sharing and the patching in their order.
 */
#include "procs/bodies.h"

#include "procs/procs.h"
#include "procs/any_namespace.h"
#include "procs/namespaces.h"
#include "common/counted_commands.h"
#include "procs/scripts.h"
#include "common/interp_result.h"
#include "common/proc_lifetime.h"
#include "mend/mend.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace dremlin {
std::atomic<int> dummyCmdCounter{1};
const BodyKind kProcBody{"procedure", "proc"};
const BodyKind kMethodBody{"method", "method"};
}

namespace {

/*
 * A Proc being built for one body, and the temporary command it hangs from
 * while its body compiles. Whatever happens, the command is gone when the
 * holder goes: deleting it drops the Proc's first reference, which frees a
 * Proc that no procbody object took. Before the command exists the holder
 * frees the Proc itself.
 */
class ProcUnderConstruction {
public:
    ProcUnderConstruction(Tcl_Interp *interp, Tcl_Obj *bodyPtr) : interp_(interp)
    {
	proc_ = reinterpret_cast<Proc *>(Tcl_Alloc(sizeof(Proc)));
	proc_->iPtr = reinterpret_cast<Interp *>(interp);
	proc_->refCount = 1;
	proc_->cmdPtr = nullptr;
	proc_->bodyPtr = bodyPtr;
	Tcl_IncrRefCount(bodyPtr);
	proc_->numArgs = 0;
	proc_->numCompiledLocals = 0;
	proc_->firstLocalPtr = nullptr;
	proc_->lastLocalPtr = nullptr;
    }
    ProcUnderConstruction(const ProcUnderConstruction &) = delete;
    ProcUnderConstruction &operator=(const ProcUnderConstruction &) = delete;
    ~ProcUnderConstruction()
    {
	if (command_ == nullptr) {
	    TclProcCleanupProc(proc_);
	    return;
	}
	bool survives = proc_->refCount > 1;
	Tcl_DeleteCommandFromToken(interp_, command_);
	if (survives) {
	    /* The procbody object that holds the Proc now may outlive the
	     * compiling interpreter; the Proc belongs to no command until
	     * proc defines a procedure with it. */
	    proc_->cmdPtr = nullptr;
	    dremlin::TieProcToInterp(interp_, proc_);
	}
    }

    Proc *get() const { return proc_; }

    /* Attaches the Proc to a fresh temporary command; 0 when none was made. */
    int CreateCommand();

    void AppendLocal(const char *name, int nameLength, Tcl_Obj *defaultPtr);

private:
    Tcl_Interp *interp_;
    Proc *proc_;
    Tcl_Command command_ = nullptr;
};

int ProcUnderConstruction::CreateCommand()
{
    /* A name no command of the global namespace has yet. */
    std::string name;
    do {
	name = "$$compiler$$dummy" + std::to_string(dremlin::dummyCmdCounter.fetch_add(1));
    } while (Tcl_FindCommand(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr);

    command_ = Tcl_CreateObjCommand(interp_, name.c_str(), TclObjInterpProc,
	    proc_, TclProcDeleteProc);
    if (command_ == nullptr) {
	return 0;
    }
    proc_->cmdPtr = reinterpret_cast<Command *>(command_);
    return 1;
}

void ProcUnderConstruction::AppendLocal(const char *name, int nameLength,
	Tcl_Obj *defaultPtr)
{
    auto localPtr = reinterpret_cast<CompiledLocal *>(
	    Tcl_Alloc(offsetof(CompiledLocal, name) + nameLength + 1));
    localPtr->nextPtr = nullptr;
    localPtr->nameLength = nameLength;
    localPtr->frameIndex = proc_->lastLocalPtr == nullptr
	    ? 0 : proc_->lastLocalPtr->frameIndex + 1;
    localPtr->flags = VAR_ARGUMENT;
    localPtr->defValuePtr = defaultPtr;
    if (defaultPtr != nullptr) {
	Tcl_IncrRefCount(defaultPtr);
    }
    localPtr->resolveInfo = nullptr;
    std::memcpy(localPtr->name, name, nameLength);
    localPtr->name[nameLength] = '\0';

    if (proc_->firstLocalPtr == nullptr) {
	proc_->firstLocalPtr = localPtr;
    } else {
	proc_->lastLocalPtr->nextPtr = localPtr;
    }
    proc_->lastLocalPtr = localPtr;
}

/* A list split by Tcl_SplitList, freed on every path. */
class SplitList {
public:
    SplitList() = default;
    SplitList(const SplitList &) = delete;
    SplitList &operator=(const SplitList &) = delete;
    ~SplitList() { if (elements_ != nullptr) Tcl_Free(reinterpret_cast<char *>(elements_)); }

    int Split(Tcl_Interp *interp, const char *list)
    {
	return Tcl_SplitList(interp, list, &count_, &elements_);
    }
    int count() const { return count_; }
    const char *operator[](int i) const { return elements_[i]; }

private:
    int count_ = 0;
    const char **elements_ = nullptr;
};

void AppendArgumentError(Tcl_Interp *interp, const dremlin::BodyKind &kind,
	const char *procName, const std::string &detail)
{
    std::string message = std::string("compilation of ") + kind.inMessage + " \""
	    + procName + "\" failed: " + detail;
    Tcl_AppendResult(interp, message.c_str(), (char *) nullptr);
    /* The error code proc itself gives a bad argument list. */
    Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PROC", "FORMALARGUMENTFORMAT",
	    (char *) nullptr);
}

/* A formal parameter that names an array element: a "(" and a final ")". */
bool IsArrayElementName(const char *name)
{
    size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == ')' && std::strchr(name, '(') != nullptr;
}

/*
 * Gives the Proc one argument local per element of the argument list, with
 * the checks and messages of a procedure definition.
 */
int BuildArgumentLocals(Tcl_Interp *interp, const dremlin::BodyKind &kind,
	const char *procName, const char *argList, ProcUnderConstruction &proc)
{
    SplitList specifiers;
    if (specifiers.Split(interp, argList) != TCL_OK) {
	return TCL_ERROR;
    }
    proc.get()->numArgs = specifiers.count();
    proc.get()->numCompiledLocals = specifiers.count();

    for (int i = 0; i < specifiers.count(); i++) {
	SplitList fields;
	if (fields.Split(interp, specifiers[i]) != TCL_OK) {
	    return TCL_ERROR;
	}
	if (fields.count() > 2) {
	    AppendArgumentError(interp, kind, procName, std::string(
		    "too many fields in argument specifier \"") + specifiers[i] + "\"");
	    return TCL_ERROR;
	}
	if (fields.count() == 0 || fields[0][0] == '\0') {
	    AppendArgumentError(interp, kind, procName, "argument with no name");
	    return TCL_ERROR;
	}
	if (IsArrayElementName(fields[0])) {
	    AppendArgumentError(interp, kind, procName, std::string("formal parameter \"")
		    + fields[0] + "\" is an array element");
	    return TCL_ERROR;
	}
	Tcl_Obj *defaultPtr = fields.count() == 2 ? Tcl_NewStringObj(fields[1], -1) : nullptr;
	proc.AppendLocal(fields[0], static_cast<int>(std::strlen(fields[0])), defaultPtr);
    }
    return TCL_OK;
}

/*
 * A compiled body may hold a syntax error that 8.6 compiled into code that
 * raises it; such a body counts as one that failed to compile.
 */
int CheckBodySyntax(Tcl_Interp *interp, Tcl_Obj *bodyPtr)
{
    auto codePtr = static_cast<ByteCode *>(bodyPtr->internalRep.twoPtrValue.ptr1);
    return dremlin::CheckByteCodeSyntax(interp, codePtr);
}

/* The procedures the file defines and the compilation of nested scripts,
 * for the bodies compiled under a BodyScriptWords holder of this thread. */
thread_local const dremlin::DefinedProcs *bodyDefinitions = nullptr;
thread_local dremlin::ScriptCompiler *bodyScriptCompiler = nullptr;

/*
 * The proc commands of a procedure body, recorded while the body compiles
 * so that the procedures it defines when it runs are precompiled as well,
 * with records of its own (those of the compilation around it are set
 * aside meanwhile, and the counts added to them after). A proc command of
 * a procedure body runs in the procedure's namespace, where the body
 * compiles; a method body runs in its object's, which is not known here,
 * so the bodies of the procedures it defines by relative names compile for
 * any namespace (CompileProcBodies). The proc commands of a file that
 * defines a proc of its own are not recorded: they reach it with their
 * text.
 */
class BodyProcRecords {
public:
    BodyProcRecords(Tcl_Interp *interp, const dremlin::BodyKind &kind)
	: interp_(interp), ctxPtr_(CompilerGetContext(interp)),
	  inMethod_(&kind == &dremlin::kMethodBody)
    {
	/* A method body compiles apart from the file (NestedCompilation):
	 * its own records decide, as a nested script's do. */
	if (bodyDefinitions != nullptr ? bodyDefinitions->FirstReplacing("proc") != INT_MAX
		: !inMethod_) {
	    return;
	}
	procCmdPtr_ = reinterpret_cast<Command *>(Tcl_FindCommand(interp, "proc", nullptr, 0));
	if (procCmdPtr_ == nullptr) {
	    return;
	}
	saved_ = *ctxPtr_;
	ctxPtr_->ppInfo = nullptr;
	dremlin::InitPostProcessInfo(interp);
	savedCompileProc_ = procCmdPtr_->compileProc;
	procCmdPtr_->compileProc = dremlin::RecordProcCmd;
    }
    BodyProcRecords(const BodyProcRecords &) = delete;
    BodyProcRecords &operator=(const BodyProcRecords &) = delete;
    ~BodyProcRecords()
    {
	if (procCmdPtr_ == nullptr) {
	    return;
	}
	StopRecording();
	dremlin::ClearPostProcessInfo(interp_);
	ctxPtr_->ppInfo = saved_.ppInfo;
	ctxPtr_->numProcs += saved_.numProcs;
	ctxPtr_->numCompiledBodies += saved_.numCompiledBodies;
	ctxPtr_->numSharedBodies += saved_.numSharedBodies;
	ctxPtr_->numUnsharedBodies += saved_.numUnsharedBodies;
    }

    /* From here on proc compiles as usual: the bodies of the procedures
     * recorded compile with records of their own. */
    void StopRecording()
    {
	if (procCmdPtr_ != nullptr) {
	    procCmdPtr_->compileProc = savedCompileProc_;
	}
    }

    /* The code offsets of the records, which the mends move with the
     * code; none when the body records nothing. */
    std::vector<int *> Offsets() const
    {
	std::vector<int *> offsets;
	PostProcessInfo *infoPtr = procCmdPtr_ != nullptr ? ctxPtr_->ppInfo : nullptr;
	for (dremlin::ProcLocation *locPtr = infoPtr != nullptr ? infoPtr->locList : nullptr;
		locPtr != nullptr; locPtr = locPtr->next) {
	    offsets.push_back(&locPtr->codeOffset);
	}
	return offsets;
    }

    /* Whether the body is a method's, whose relative procedure names go
     * to its object's namespace. */
    bool InMethod() const { return inMethod_; }

private:
    Tcl_Interp *interp_;
    CompilerContext *ctxPtr_;
    bool inMethod_;
    CompilerContext saved_{};
    Command *procCmdPtr_ = nullptr;
    CompileProc *savedCompileProc_ = nullptr;
};

int CompileBodyHook(Tcl_Interp *interp, CompileEnv *envPtr, ClientData clientData)
{
    auto records = static_cast<BodyProcRecords *>(clientData);
    records->StopRecording();
    std::vector<int *> offsets = records->Offsets();
    dremlin::MendCompiledCode(envPtr, offsets);
    int status = TCL_OK;
    if (!offsets.empty()) {
	status = dremlin::CompileProcBodies(interp, envPtr, bodyScriptCompiler,
		records->InMethod());
    }
    /* Without a compiler of nested scripts (the procedures of a method
     * body), a body's script words stay as Tcl compiled them. */
    if (status == TCL_OK && bodyDefinitions != nullptr && bodyScriptCompiler != nullptr) {
	status = dremlin::CompileBodyScriptWords(interp, envPtr, bodyScriptCompiler,
		*bodyDefinitions);
    }
    return status;
}

/*
 * Compiles the body afresh as the body of the Proc, in the namespace of the
 * procedure as Tcl compiles a body before its first run. The body is
 * compiled with no invoking context, so that its lines count from its own
 * first line whoever asked for the compilation.
 */
int CompileBodyForProc(Tcl_Interp *interp, const dremlin::BodyKind &kind,
	const char *procName, Proc *procPtr, Tcl_Obj *bodyPtr)
{
    if (bodyPtr->typePtr != nullptr) {
	if (bodyPtr->typePtr->freeIntRepProc != nullptr) {
	    bodyPtr->typePtr->freeIntRepProc(bodyPtr);
	}
	bodyPtr->typePtr = nullptr;
    }

    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Proc *savedProcPtr = iPtr->compiledProcPtr;
    const CmdFrame *savedInvoker = iPtr->invokeCmdFramePtr;
    int savedWord = iPtr->invokeWord;
    iPtr->compiledProcPtr = procPtr;
    iPtr->invokeCmdFramePtr = nullptr;
    iPtr->invokeWord = 0;
    int status;
    {
	dremlin::ProcNamespaceFrame frame(interp, procName);
	dremlin::StartCommandsKept counted(interp);
	BodyProcRecords records(interp, kind);
	status = TclSetByteCodeFromAny(interp, bodyPtr, CompileBodyHook, &records);
    }
    iPtr->compiledProcPtr = savedProcPtr;
    iPtr->invokeCmdFramePtr = savedInvoker;
    iPtr->invokeWord = savedWord;

    if (status == TCL_OK) {
	status = CheckBodySyntax(interp, bodyPtr);
    }
    return status;
}

/* Error information for a body that failed: the name, cut when long. */
void AddBodyErrorInfo(Tcl_Interp *interp, const char *noun, const char *procName)
{
    int length = static_cast<int>(std::strlen(procName));
    bool cut = length > dremlin::kErrorInfoNameLimit;
    if (cut) {
	/* Never cut inside a character. */
	length = dremlin::kErrorInfoNameLimit;
	while (length > 0 && (static_cast<unsigned char>(procName[length]) & 0xC0) == 0x80) {
	    length--;
	}
    }
    Tcl_Obj *info = Tcl_ObjPrintf("\n    (compiling body of %s \"%.*s%s\", line %d)",
	    noun, length, procName, cut ? "..." : "", Tcl_GetErrorLine(interp));
    Tcl_IncrRefCount(info);
    Tcl_AddObjErrorInfo(interp, Tcl_GetString(info), -1);
    Tcl_DecrRefCount(info);
}

/* The words of a proc command whose lines errors report. */
const int kCommandWord = 0;
const int kBodyWord = 3;

} // namespace

dremlin::BodyScriptWords::BodyScriptWords(const DefinedProcs *defined,
	ScriptCompiler *compileScript)
    : saved_(bodyDefinitions), savedCompiler_(bodyScriptCompiler)
{
    bodyDefinitions = defined;
    bodyScriptCompiler = compileScript;
}

dremlin::BodyScriptWords::~BodyScriptWords()
{
    bodyDefinitions = saved_;
    bodyScriptCompiler = savedCompiler_;
}

int dremlin::ScriptLineOfWordLine(const CompileEnv *envPtr, int cmdIndex, int word, int lineInWord)
{
    const ExtCmdLoc *eclPtr = envPtr->extCmdMapPtr;
    if (eclPtr == nullptr || cmdIndex < 0 || cmdIndex >= eclPtr->nuloc
	    || cmdIndex >= envPtr->numCommands) {
	return lineInWord;
    }
    const ECL &loc = eclPtr->loc[cmdIndex];
    if (loc.srcOffset != envPtr->cmdMapPtr[cmdIndex].srcOffset || loc.nline <= word
	    || loc.line == nullptr || loc.line[word] < 1) {
	return lineInWord;
    }
    return loc.line[word] + lineInWord - 1;
}

int dremlin::CompileDetachedBody(Tcl_Interp *interp, const dremlin::BodyKind &kind,
	const char *procName, const char *argList, Tcl_Obj *bodyPtr,
	Tcl_Obj **procBodyPtrPtr, bool *inArgumentsPtr)
{
    *inArgumentsPtr = false;
    ProcUnderConstruction proc(interp, bodyPtr);
    int status = BuildArgumentLocals(interp, kind, procName, argList, proc);
    if (status != TCL_OK) {
	*inArgumentsPtr = true;
	return status;
    }
    if (!proc.CreateCommand()) {
	return TCL_ERROR;
    }
    status = CompileBodyForProc(interp, kind, procName, proc.get(), bodyPtr);
    if (status == TCL_OK) {
	*procBodyPtrPtr = TclNewProcBodyObj(proc.get());
    } else if (status == TCL_ERROR) {
	std::string message = std::string("compilation of ") + kind.inMessage + " \""
		+ procName + "\" failed: ";
	dremlin::PrefixResult(interp, message.c_str());
	AddBodyErrorInfo(interp, kind.inErrorInfo, procName);
    }
    return status;
}

void dremlin::ReplaceLiteral(CompileEnv *envPtr, int slot, Tcl_Obj *objPtr)
{
    Tcl_IncrRefCount(objPtr);
    Tcl_Obj *formerPtr = envPtr->literalArrayPtr[slot].objPtr;
    envPtr->literalArrayPtr[slot].objPtr = objPtr;
    Tcl_DecrRefCount(formerPtr);
}

int dremlin::CompileProcBody(Tcl_Interp *interp, ProcInfo *infoPtr,
	CompilerContext *ctxPtr, CompileEnv *envPtr)
{
    if (infoPtr->newBodyIndex == -1) {
	return TCL_OK;
    }
    const char *procName = Tcl_GetString(envPtr->literalArrayPtr[infoPtr->nameIndex].objPtr);
    const char *argList = Tcl_GetString(envPtr->literalArrayPtr[infoPtr->argsIndex].objPtr);
    Tcl_Obj *bodyPtr = envPtr->literalArrayPtr[infoPtr->newBodyIndex].objPtr;

    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    Tcl_Obj *procBodyPtr = nullptr;
    bool inArguments;
    int status = CompileDetachedBody(interp, dremlin::kProcBody, procName, argList,
	    bodyPtr, &procBodyPtr, &inArguments);
    if (status == TCL_OK) {
	ctxPtr->numCompiledBodies++;
	ReplaceLiteral(envPtr, infoPtr->newBodyIndex, procBodyPtr);
    } else if (inArguments) {
	/* A bad argument list is an error of the proc command, reported at
	 * its line as tclsh reports it. */
	iPtr->errorLine = ScriptLineOfWordLine(envPtr, infoPtr->cmdIndex, kCommandWord, 1);
    } else if (status == TCL_ERROR) {
	/* From here on the error is one of the script: its line is the one
	 * of the script, for the script's own error information. */
	iPtr->errorLine = ScriptLineOfWordLine(envPtr, infoPtr->cmdIndex, kBodyWord,
		iPtr->errorLine);
    }
    return status;
}

/*
 * Compiles the body of a procedure defined by a relative name from a
 * method body: for a namespace that holds nothing, as a namespace eval of
 * a namespace word that is no literal, with the names the loader checks
 * in the namespace the procedure goes to into *namesPtr.
 */
int CompileProcBodyForAnyNamespace(Tcl_Interp *interp, dremlin::ProcInfo *infoPtr,
	CompilerContext *ctxPtr, CompileEnv *envPtr, std::string *namesPtr)
{
    dremlin::AnyNamespaceNames names(interp);
    int status;
    {
	dremlin::NamespaceFrame frame(interp, dremlin::kAnyNamespace);
	dremlin::AnyNamespaceNames::Listen(interp);
	status = dremlin::CompileProcBody(interp, infoPtr, ctxPtr, envPtr);
    }
    *namesPtr = names.List();
    return status;
}

int dremlin::CompileProcBodies(Tcl_Interp *interp, CompileEnv *envPtr,
	dremlin::ScriptCompiler *compileScript, bool inMethod)
{
    CompilerContext *ctxPtr = CompilerGetContext(interp);
    PostProcessInfo *infoPtr = ctxPtr->ppInfo;
    if (infoPtr == nullptr) {
	Tcl_Panic("CompileProcBodies: no postprocess info for interpreter");
	return TCL_ERROR;
    }
    if (infoPtr->numProcs < 1) {
	return TCL_OK;
    }

    dremlin::ProcInfo **records = nullptr;
    dremlin::BuildProcInfoArray(infoPtr, envPtr, &records);
    dremlin::CountObjRefs(infoPtr, envPtr);
    dremlin::UnshareProcBodies(interp, ctxPtr, envPtr);

    infoPtr->numCompiledBodies = 0;
    /* Per record, the names its bcproc call checks (none: no word). */
    std::vector<std::string> names;
    {
	dremlin::ScriptDefinitions definitions(interp, envPtr, records);
	const dremlin::DefinedProcs defined(interp, envPtr, records);
	dremlin::BodyScriptWords bodyScripts(&defined, compileScript);
	/* A script that defines its own proc has the later proc commands
	 * call it with the body's text. */
	int ownProc = defined.FirstReplacing("proc");
	names.resize(infoPtr->numProcs);
	for (int i = 0; i < infoPtr->numProcs; i++) {
	    if (records[i]->newBodyIndex == -1) {
		continue;
	    }
	    if (ownProc < records[i]->cmdIndex) {
		records[i]->newBodyIndex = -1;
		continue;
	    }
	    const char *procName = Tcl_GetString(
		    envPtr->literalArrayPtr[records[i]->nameIndex].objPtr);
	    int status = inMethod && std::strncmp(procName, "::", 2) != 0
		    ? CompileProcBodyForAnyNamespace(interp, records[i], ctxPtr, envPtr,
			    &names[i])
		    : CompileProcBody(interp, records[i], ctxPtr, envPtr);
	    if (status != TCL_OK) {
		return status;
	    }
	    infoPtr->numCompiledBodies++;
	}
    }

    dremlin::PatchProcCommands(infoPtr, envPtr, names);
    return TCL_OK;
}
