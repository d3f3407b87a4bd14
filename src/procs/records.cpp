/*
 * records.cpp --
 *
 *	Procedure command records: while the top-level script compiles, note
 *	where each proc command's code begins; afterwards read the four pushes
 *	and the invoke found there into a ProcInfo record per command.
 *	The PostProcessInfo that holds the records lives for one compilation.
 */
#include "procs/procs.h"

#include "common/instructions.h"

namespace dremlin {

namespace {

/*
 * Reads the push at *pcPtr into *indexPtr and steps past it. Returns 0,
 * leaving both alone, when *pcPtr holds no push.
 */
int MatchPush(const unsigned char **pcPtr, int *indexPtr)
{
    int index = dremlin::PushedLiteral(*pcPtr);
    if (index < 0) {
	return 0;
    }
    *indexPtr = index;
    *pcPtr += dremlin::InstructionLength(*pcPtr);
    return 1;
}

/* Marks a record as no literal proc definition. */
void SkipRecord(ProcInfo *infoPtr)
{
    infoPtr->nameIndex = infoPtr->argsIndex = -1;
    infoPtr->bodyIndex = infoPtr->newBodyIndex = -1;
}

/*
 * The code offset of a recorded command as the finished code has it. Tcl
 * moves the commands behind a forward jump that it widens while compiling
 * an enclosing command, so the offset noted when the command was recorded
 * may be stale; the command map entry moves with the code (Tcl leaves
 * behind only the entry of a lone command whose own code is too long for
 * a one-byte jump, which a proc command of literal words never is). -1
 * when the command index names no command: its code was taken back.
 */
int CommandStart(const ProcLocation *locPtr, const CompileEnv *envPtr)
{
    if (locPtr->cmdIndex < 0 || locPtr->cmdIndex >= envPtr->numCommands) {
	return -1;
    }
    int offset = envPtr->cmdMapPtr[locPtr->cmdIndex].codeOffset;
    int codeLength = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
    return offset >= 0 && offset < codeLength ? offset : -1;
}

/*
 * The command word of a recorded command resolved to the interpreter's proc
 * command when it was compiled, and it still does while the hook runs; any
 * other command word means the code at the location is another command.
 */
int NamesProcCommand(CompileEnv *envPtr, int literalIndex)
{
    if (literalIndex < 0 || literalIndex >= envPtr->literalArrayNext) {
	return 0;
    }
    Tcl_Interp *interp = reinterpret_cast<Tcl_Interp *>(envPtr->iPtr);
    Tcl_Command procCmd = Tcl_FindCommand(interp, "proc", nullptr, 0);
    Tcl_Obj *wordPtr = envPtr->literalArrayPtr[literalIndex].objPtr;
    return procCmd != nullptr && Tcl_GetCommandFromObj(interp, wordPtr) == procCmd;
}

} // namespace

void AddProcLocation(Tcl_Interp *interp, CompileEnv *envPtr)
{
    CompilerContext *ctxPtr = CompilerGetContext(interp);
    PostProcessInfo *infoPtr = ctxPtr->ppInfo;
    if (infoPtr == nullptr) {
	return;
    }

    /*
     * The command map entry already holds the command's start; codeNext may
     * stand past an INST_START_CMD that Tcl takes back once the recorder
     * declines to compile the command.
     */
    int cmdIndex = envPtr->numCommands - 1;
    int codeOffset = envPtr->cmdMapPtr[cmdIndex].codeOffset;

    /*
     * Records at this command index or above belong to code that Tcl took
     * back: a pass over the whole script that started again, or a compile
     * procedure that failed after compiling a nested script holding this
     * proc command. Only records of earlier commands still describe code.
     */
    ProcLocation **linkPtr;
    if (infoPtr->locLast != nullptr && infoPtr->locLast->cmdIndex < cmdIndex) {
	/* The usual case, records in command order: append in constant time. */
	linkPtr = &infoPtr->locLast->next;
    } else {
	linkPtr = &infoPtr->locList;
	while (*linkPtr != nullptr && (*linkPtr)->cmdIndex < cmdIndex) {
	    linkPtr = &(*linkPtr)->next;
	}
	while (*linkPtr != nullptr) {
	    ProcLocation *stalePtr = *linkPtr;
	    *linkPtr = stalePtr->next;
	    Tcl_Free(reinterpret_cast<char *>(stalePtr));
	    infoPtr->numProcs--;
	    ctxPtr->numProcs--;
	}
    }

    auto locPtr = reinterpret_cast<ProcLocation *>(Tcl_Alloc(sizeof(ProcLocation)));
    locPtr->next = nullptr;
    locPtr->codeOffset = codeOffset;
    locPtr->cmdIndex = cmdIndex;
    *linkPtr = locPtr;
    infoPtr->locLast = locPtr;
    infoPtr->numProcs++;
    ctxPtr->numProcs++;
}

void BuildProcInfoArray(PostProcessInfo *infoPtr, CompileEnv *envPtr,
	ProcInfo ***arrayPtrPtr)
{
    FreeProcInfoArray(infoPtr);

    /* One block: numProcs + 1 pointers, then the records they point to. */
    int n = infoPtr->numProcs;
    size_t pointerBytes = sizeof(ProcInfo *) * (n + 1);
    char *block = Tcl_Alloc(pointerBytes + sizeof(ProcInfo) * n);
    auto array = reinterpret_cast<ProcInfo **>(block);
    auto records = reinterpret_cast<ProcInfo *>(block + pointerBytes);

    /*
     * Command offsets never decrease with the command index, so two records
     * of the same code stand side by side among the complete ones; only the
     * first of them is kept, so that no code is patched twice.
     */
    ProcLocation *locPtr = infoPtr->locList;
    int lastOffset = -1;
    for (int i = 0; i < n; i++) {
	array[i] = &records[i];
	ParseProcLocation(locPtr, envPtr, array[i]);
	if (array[i]->bodyIndex != -1) {
	    if (array[i]->cmdOffset == lastOffset) {
		SkipRecord(array[i]);
	    }
	    lastOffset = array[i]->cmdOffset;
	}
	locPtr = locPtr->next;
    }
    array[n] = nullptr;

    infoPtr->procInfoArray = array;
    if (arrayPtrPtr != nullptr) {
	*arrayPtrPtr = array;
    }
}

void ParseProcLocation(ProcLocation *locPtr, CompileEnv *envPtr,
	ProcInfo *infoPtr)
{
    infoPtr->cmdIndex = locPtr->cmdIndex;
    infoPtr->cmdOffset = CommandStart(locPtr, envPtr);
    infoPtr->bodyOffset = -1;
    SkipRecord(infoPtr);
    if (infoPtr->cmdOffset < 0) {
	return;
    }
    const unsigned char *pc = envPtr->codeStart + infoPtr->cmdOffset;
    int commandWord = -1;
    if (!MatchPush(&pc, &commandWord)
	    || !NamesProcCommand(envPtr, commandWord)
	    || !MatchPush(&pc, &infoPtr->nameIndex)
	    || !MatchPush(&pc, &infoPtr->argsIndex)) {
	return;
    }
    infoPtr->bodyOffset = static_cast<int>(pc - envPtr->codeStart);
    if (!MatchPush(&pc, &infoPtr->bodyIndex)) {
	return;
    }
    infoPtr->newBodyIndex = infoPtr->bodyIndex;

    /* Exactly four words, invoked at once. */
    if (pc[0] != INST_INVOKE_STK1 || pc[1] != 4) {
	SkipRecord(infoPtr);
    }
}


/*
 * The records of one compilation, hanging from the interpreter's context
 * while it runs.
 */

PostProcessInfo *NewPostProcessInfo(void)
{
    auto infoPtr = reinterpret_cast<PostProcessInfo *>(Tcl_Alloc(sizeof(PostProcessInfo)));
    infoPtr->locList = nullptr;
    infoPtr->locLast = nullptr;
    infoPtr->numProcs = 0;
    Tcl_InitHashTable(&infoPtr->objTable, TCL_ONE_WORD_KEYS);
    infoPtr->procInfoArray = nullptr;
    infoPtr->numCompiledBodies = 0;
    return infoPtr;
}

void FreeProcInfoArray(PostProcessInfo *infoPtr)
{
    if (infoPtr->procInfoArray != nullptr) {
	Tcl_Free(reinterpret_cast<char *>(infoPtr->procInfoArray));
	infoPtr->procInfoArray = nullptr;
    }
}

void FreePostProcessInfo(PostProcessInfo *infoPtr)
{
    if (infoPtr == nullptr) {
	return;
    }
    ProcLocation *locPtr = infoPtr->locList;
    while (locPtr != nullptr) {
	ProcLocation *next = locPtr->next;
	Tcl_Free(reinterpret_cast<char *>(locPtr));
	locPtr = next;
    }
    FreeProcInfoArray(infoPtr);
    ReleaseObjRefs(infoPtr);
    Tcl_DeleteHashTable(&infoPtr->objTable);
    Tcl_Free(reinterpret_cast<char *>(infoPtr));
}

int RecordProcCmd(Tcl_Interp *interp, Tcl_Parse *, Command *, CompileEnv *envPtr)
{
    AddProcLocation(interp, envPtr);
    /* TCL_ERROR makes Tcl compile the command as an ordinary invocation,
     * which is the pattern the recorded location is later read for. */
    return TCL_ERROR;
}

void InitPostProcessInfo(Tcl_Interp *interp)
{
    CompilerContext *ctxPtr = CompilerGetContext(interp);
    FreePostProcessInfo(ctxPtr->ppInfo);
    ctxPtr->ppInfo = NewPostProcessInfo();
    ctxPtr->numProcs = 0;
    ctxPtr->numCompiledBodies = 0;
    ctxPtr->numSharedBodies = 0;
    ctxPtr->numUnsharedBodies = 0;
}

void ClearPostProcessInfo(Tcl_Interp *interp)
{
    CompilerContext *ctxPtr = CompilerGetContext(interp);
    FreePostProcessInfo(ctxPtr->ppInfo);
    ctxPtr->ppInfo = nullptr;
}

} // namespace dremlin
