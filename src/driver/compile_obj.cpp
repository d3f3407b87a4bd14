/*
 * compile_obj.cpp --
 *
 *	Compiles a script object in place with the interpreter's own bytecode
 *	compiler. While it runs, the proc command carries a compile procedure
 *	of ours that records every proc command reaching the compiler; when
 *	the script has compiled, the compile hook restores proc, turns syntax
 *	errors compiled into the code into a failed compilation, and has the
 *	recorded procedure bodies compiled before Tcl builds the ByteCode.
 *	Every command is compiled with its startCommand, so that the file
 *	counts its commands where it runs (common/counted_commands.h).
 */
#include "driver/driver.h"
#include "procs/import_checks.h"

#include "common/counted_commands.h"
#include "common/holders.h"
#include "common/types.h"
#include "mend/mend.h"
#include "procs/namespaces.h"
#include "procs/procs.h"
#include "procs/scripts.h"

#include <string>
#include <vector>

namespace dremlin {
namespace {

/* The client data of the compile hook: the proc command found when the
 * compilation started, and the compile procedure it had then. */
struct ProcHookData {
    Command *cmdPtr = nullptr;
    CompileProc *savedCompileProc = nullptr;

    void Restore()
    {
	if (cmdPtr != nullptr) {
	    cmdPtr->compileProc = savedCompileProc;
	}
    }
};

/*
 * A plain (non-procedure) call frame of the current namespace, pushed for
 * the lifetime of the holder. Compiled inside a procedure's frame, a
 * script would get direct slots for that procedure's locals, which do not
 * exist where the compiled file is loaded.
 */
class PlainFrame {
public:
    explicit PlainFrame(Tcl_Interp *interp) : interp_(interp)
    {
	Tcl_PushCallFrame(interp_, reinterpret_cast<Tcl_CallFrame *>(&frame_),
		Tcl_GetCurrentNamespace(interp_), 0);
    }
    PlainFrame(const PlainFrame &) = delete;
    PlainFrame &operator=(const PlainFrame &) = delete;
    ~PlainFrame() { Tcl_PopCallFrame(interp_); }

private:
    Tcl_Interp *interp_;
    CallFrame frame_;	/* Tcl_CallFrame is smaller than what Tcl writes. */
};

/*
 * The interpreter whose compilation under way has read every script
 * inside its text for the commands it replaces (CompiledAsCalls), or
 * nullptr. The scripts compiled inside that compilation are words of its
 * text, so they need no reading of their own: what they replace is
 * hidden already. Compilations of one interpreter happen in its thread.
 */
thread_local Tcl_Interp *scannedWhole = nullptr;


/*
 * Tcl compiles a subcommand of a core ensemble as a call of its
 * implementation (clock format as ::tcl::clock::format). A safe
 * interpreter replaces some of these ensembles whole: clock is an alias
 * to the parent's, where ::tcl::clock does not exist; encoding is an
 * alias that refuses "encoding system name" (which ::tcl::encoding::system
 * accepts); a bare safe interpreter hides file. A compiled file must call
 * such a command by its name, as the source does. So must it call every
 * command with a compile procedure that the script replaces itself
 * (CommandsTheScriptMayReplace). For the lifetime of the holder these
 * commands have no compile procedure.
 */
class CompiledAsCalls {
public:
    CompiledAsCalls(Tcl_Interp *interp, Tcl_Obj *scriptPtr)
    {
	for (const char *name : {"::clock", "::encoding", "::file"}) {
	    Hide(reinterpret_cast<Command *>(Tcl_FindCommand(interp, name, nullptr,
		    TCL_GLOBAL_ONLY)));
	}
	if (scannedWhole != interp) {
	    HideReplaced(interp, scriptPtr);
	}
    }
    CompiledAsCalls(const CompiledAsCalls &) = delete;
    CompiledAsCalls &operator=(const CompiledAsCalls &) = delete;
    ~CompiledAsCalls()
    {
	for (const Saved &entry : saved_) {
	    entry.cmdPtr->compileProc = entry.compileProc;
	}
	if (scanned_) {
	    scannedWhole = nullptr;
	}
    }

private:
    struct Saved {
	Command *cmdPtr;
	CompileProc *compileProc;
    };

    /*
     * Hides what the script replaces. The proc command is the exception
     * to "hidden already": each compilation gives it the recording hook
     * again, so when an import pattern hides proc, every script inside
     * is read again to learn whether it hides proc too.
     */
    void HideReplaced(Tcl_Interp *interp, Tcl_Obj *scriptPtr)
    {
	bool complete = false;
	ImportChecks *checks = ImportChecksOf(interp);
	bool firstReading = checks != nullptr && !checks->scanned && checks->allowed;
	if (checks != nullptr) {
	    checks->scanned = true;
	}
	int deferred = 0;
	std::vector<Command *> replaced = CommandsTheScriptMayReplace(interp, scriptPtr,
		&complete, firstReading ? &deferred : nullptr);
	bool whole = complete && !HidesProc(replaced);
	/* Read again inside, scripts would not be counted as one file. */
	if (firstReading && !whole) {
	    checks->allowed = false;
	    if (deferred > 0) {
		replaced = CommandsTheScriptMayReplace(interp, scriptPtr, &complete, nullptr);
		whole = complete && !HidesProc(replaced);
	    }
	} else if (firstReading) {
	    checks->deferred = deferred;
	}
	for (Command *cmdPtr : replaced) {
	    Hide(cmdPtr);
	}
	if (firstReading) {
	    checks->asCalls = HiddenNames(interp);
	}
	if (whole) {
	    scannedWhole = interp;
	    scanned_ = true;
	}
    }

    static bool HidesProc(const std::vector<Command *> &commands)
    {
	for (Command *cmdPtr : commands) {
	    if (cmdPtr->compileProc == RecordProcCmd) {
		return true;
	    }
	}
	return false;
    }

    /* The tails of the commands hidden, as a Tcl list. */
    std::string HiddenNames(Tcl_Interp *interp) const
    {
	dremlin::ObjRef names(Tcl_NewListObj(0, nullptr));
	for (const Saved &entry : saved_) {
	    Tcl_ListObjAppendElement(nullptr, names.get(), Tcl_NewStringObj(
		    Tcl_GetCommandName(interp, reinterpret_cast<Tcl_Command>(entry.cmdPtr)),
		    -1));
	}
	return Tcl_GetString(names.get());
    }

    /* Once per command: a second hiding would save the null. */
    void Hide(Command *cmdPtr)
    {
	if (cmdPtr == nullptr || cmdPtr->compileProc == nullptr) {
	    return;
	}
	saved_.push_back({cmdPtr, cmdPtr->compileProc});
	cmdPtr->compileProc = nullptr;
    }

    std::vector<Saved> saved_;
    bool scanned_ = false;
};

bool IsPrecompiled(Tcl_Obj *objPtr)
{
    auto codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    return codePtr != nullptr && (codePtr->flags & TCL_BYTECODE_PRECOMPILED);
}

void DropByteCode(Tcl_Obj *objPtr)
{
    objPtr->typePtr->freeIntRepProc(objPtr);
    objPtr->typePtr = nullptr;
}

int CompileOutermost(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    /* Tcl compiles a parse error into code with the options the
     * interpreter holds then, so a -errorcode left by an earlier error
     * would hide it from the check for parse errors. */
    Tcl_ResetResult(interp);
    reinterpret_cast<Interp *>(interp)->errorLine = 1;
    return CompileObjWithHook(interp, objPtr);
}

} // namespace
} // namespace dremlin

extern "C" int Compiler_CompileObj(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    static const char kDeletedMessage[] =
	    "attempt to call compile in deleted interpreter";
    if (reinterpret_cast<Interp *>(interp)->flags & DELETED) {
	Tcl_ResetResult(interp);
	Tcl_AppendToObj(Tcl_GetObjResult(interp), kDeletedMessage, -1);
	Tcl_SetErrorCode(interp, "COMPILER", "COMPILE", kDeletedMessage,
		(char *) nullptr);
	return TCL_ERROR;
    }

    if (objPtr->typePtr == dremlin::byteCodeTypePtr) {
	if (dremlin::IsPrecompiled(objPtr)) {
	    return TCL_OK;
	}
	/* Compiled before without our hook: compile afresh from the string
	 * so that the procedure bodies are precompiled this time. */
	dremlin::DropByteCode(objPtr);
    }

    dremlin::ContinuedWordsCompiled continuedWords(interp);
    /* Imports by open patterns (procs/import_checks.h): where the
     * reading of the file and the rewrites disagree on how many are
     * checked at run time, the file is compiled again under the old rule. */
    dremlin::ImportChecks checks{interp};
    dremlin::ImportChecks *outer = dremlin::SwapImportChecks(&checks);
    CompilerContext counts = *CompilerGetContext(interp);
    int result = dremlin::CompileOutermost(interp, objPtr);
    if (result == TCL_OK && checks.deferred != checks.checked) {
	/* Some import that the reading left to the check runs as text. */
	dremlin::DropByteCode(objPtr);
	*CompilerGetContext(interp) = counts;
	checks = dremlin::ImportChecks{interp};
	checks.allowed = false;
	result = dremlin::CompileOutermost(interp, objPtr);
    }
    dremlin::SwapImportChecks(outer);
    return result;

}

namespace dremlin {

int CompileObjWithHook(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    /* Before proc gets its hook and the script's commands are hidden. */
    dremlin::CompiledNames compiledNames(interp);
    ProcHookData hookData;
    hookData.cmdPtr = reinterpret_cast<Command *>(
	    Tcl_FindCommand(interp, "proc", nullptr, 0));
    if (hookData.cmdPtr != nullptr) {
	hookData.savedCompileProc = hookData.cmdPtr->compileProc;
	hookData.cmdPtr->compileProc = RecordProcCmd;
    }
    InitPostProcessInfo(interp);

    int result;
    {
	CompiledAsCalls asCalls(interp, objPtr);
	PlainFrame frame(interp);
	dremlin::StartCommandsKept counted(interp);
	result = TclSetByteCodeFromAny(interp, objPtr, CompileProcBodiesHook,
		&hookData);
    }

    /* Again, if the hook did it already; this also covers a compilation
     * that ended before the hook ran. */
    hookData.Restore();
    ClearPostProcessInfo(interp);
    return result;
}

int CompileProcBodiesHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData)
{
    /* From here on proc compiles as usual: the bodies compiled below
     * record their own proc commands (procs/bodies.cpp). */
    static_cast<ProcHookData *>(clientData)->Restore();
    /* Before the proc records are read: they hold code offsets. */
    PostProcessInfo *infoPtr = CompilerGetContext(interp)->ppInfo;
    std::vector<int *> recordOffsets;
    for (ProcLocation *locPtr = infoPtr != nullptr ? infoPtr->locList : nullptr;
	    locPtr != nullptr; locPtr = locPtr->next) {
	recordOffsets.push_back(&locPtr->codeOffset);
    }
    dremlin::MendCompiledCode(envPtr, recordOffsets);
    if (dremlin::CheckEnvSyntax(interp, envPtr) != TCL_OK) {
	return TCL_ERROR;
    }
    if (CompileProcBodies(interp, envPtr, CompileObjWithHook) != TCL_OK) {
	return TCL_ERROR;
    }
    return CompileScriptWords(interp, envPtr, CompileObjWithHook);
}

} // namespace dremlin
