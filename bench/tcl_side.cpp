/*
 * tcl_side.cpp --
 *
 *	Tcl's own work on a script, done through Tcl's own functions so that
 *	the compiler's figures have something fair to stand beside.
 */
#include "tcl_side.h"

#include "common/holders.h"
#include "common/tcl_internal.h"
#include "driver/read_script.h"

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

/* Where the recorder puts what it finds; set only during CompileLikeTcl. */
std::vector<ProcWords> *recorded = nullptr;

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
    std::string words[3];
    const Tcl_Token *word = parsePtr->tokenPtr;
    for (int i = 0; i < 3; i++) {
	word += word->numComponents + 1;
	if (!LiteralWord(word, words[i])) {
	    return TCL_ERROR;
	}
    }
    recorded->push_back({words[0],
	    dremlin::ObjRef(Tcl_NewStringObj(words[1].data(), (int) words[1].size())),
	    dremlin::ObjRef(Tcl_NewStringObj(words[2].data(), (int) words[2].size()))});
    return TCL_ERROR;
}

/* Compiles one body for a Proc made from its argument list, as a first call would. */
bool CompileBody(Tcl_Interp *interp, const ProcWords &words)
{
    Namespace *nsPtr = reinterpret_cast<Namespace *>(Tcl_GetCurrentNamespace(interp));
    Proc *procPtr = nullptr;
    if (TclCreateProc(interp, nsPtr, words.name.c_str(), words.args.get(),
	    words.body.get(), &procPtr) != TCL_OK) {
	Tcl_ResetResult(interp);
	return false;
    }
    /* TclCreateProc leaves the command to its caller; there is none here. */
    procPtr->cmdPtr = nullptr;
    int status = TclProcCompileProc(interp, procPtr, procPtr->bodyPtr, nsPtr,
	    "body of proc", words.name.c_str());
    Tcl_ResetResult(interp);
    if (--procPtr->refCount <= 0) {
	TclProcCleanupProc(procPtr);
    }
    return status == TCL_OK;
}

} // namespace

int CompileLikeTcl(Tcl_Interp *interp, Tcl_Obj *script)
{
    auto procCmd = reinterpret_cast<Command *>(
	    Tcl_FindCommand(interp, "proc", nullptr, TCL_GLOBAL_ONLY));
    std::vector<ProcWords> procs;
    CompileProc *saved = procCmd->compileProc;
    procCmd->compileProc = RecordProc;
    recorded = &procs;
    TclSetByteCodeFromAny(interp, script, nullptr, nullptr);
    recorded = nullptr;
    procCmd->compileProc = saved;

    int compiled = 0;
    for (const ProcWords &words : procs) {
	compiled += CompileBody(interp, words);
    }
    return compiled;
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

} // namespace

int CompileUncompiledProcs(Tcl_Interp *interp)
{
    static const Tcl_ObjType *bytecodeType = Tcl_GetObjType("bytecode");
    return CompileProcsOf(interp,
	    reinterpret_cast<Namespace *>(Tcl_GetGlobalNamespace(interp)), bytecodeType);
}

} // namespace bench
