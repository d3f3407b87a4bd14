/*
 * patch.cpp --
 *
 *	Code patching: every proc command whose body was compiled is turned
 *	into a call of the loader's procedure command, with its body push
 *	pointed at the slot that holds the compiled body. A push whose new
 *	literal index needs four bytes is widened in place.
 */
#include "dremlinInt.h"

#include "common/instructions.h"
#include "procs/relocate.h"

#include <vector>

namespace {

/* Literal indexes from this one on are pushed with INST_PUSH4. */
constexpr int kFirstWideIndex = 255;

/*
 * The code offsets of the compilation's proc records, which move with the
 * code whenever it grows.
 */
std::vector<int *> RecordOffsets(CompileEnv *envPtr)
{
    std::vector<int *> offsets;
    CompilerContext *ctxPtr = CompilerGetContext(reinterpret_cast<Tcl_Interp *>(envPtr->iPtr));
    if (ctxPtr->ppInfo == nullptr || ctxPtr->ppInfo->procInfoArray == nullptr) {
	return offsets;
    }
    for (ProcInfo **recPtr = ctxPtr->ppInfo->procInfoArray; *recPtr != nullptr; recPtr++) {
	offsets.push_back(&(*recPtr)->cmdOffset);
	offsets.push_back(&(*recPtr)->bodyOffset);
    }
    return offsets;
}

/* "mervane::bcproc" in a new literal slot of its own. */
int AddLoaderProcLiteral(CompileEnv *envPtr)
{
    Tcl_Obj *wordPtr = Tcl_NewObj();
    Tcl_IncrRefCount(wordPtr);
    Tcl_AppendStringsToObj(wordPtr, "mervane", "::", "bcproc", (char *) nullptr);
    int index = TclAddLiteralObj(envPtr, wordPtr, nullptr);
    Tcl_DecrRefCount(wordPtr);
    return index;
}

} // namespace

void PatchProcCommands(PostProcessInfo *infoPtr, CompileEnv *envPtr)
{
    if (infoPtr->numCompiledBodies == 0) {
	return;
    }
    int loaderProcIndex = AddLoaderProcLiteral(envPtr);

    /*
     * The records' offsets are moved by every widening, so each one is read
     * afresh, as is codeStart, which a growing code array may move.
     */
    for (ProcInfo **recPtr = infoPtr->procInfoArray; *recPtr != nullptr; recPtr++) {
	ProcInfo *procPtr = *recPtr;
	if (procPtr->newBodyIndex == -1) {
	    continue;
	}
	ReplacePushIndex(procPtr->cmdIndex, envPtr->codeStart + procPtr->cmdOffset,
		loaderProcIndex, envPtr);
	if (procPtr->newBodyIndex != procPtr->bodyIndex) {
	    ReplacePushIndex(procPtr->cmdIndex, envPtr->codeStart + procPtr->bodyOffset,
		    procPtr->newBodyIndex, envPtr);
	}
    }
}

/*
 * The command index is not needed: a widening moves every command map
 * entry whose code lies behind the push or encloses it.
 */
int ReplacePushIndex(int, unsigned char *pc, int newIndex,
	CompileEnv *envPtr)
{
    switch (*pc) {
    case INST_PUSH1:
	if (newIndex < kFirstWideIndex) {
	    pc[1] = static_cast<unsigned char>(newIndex);
	    return 0;
	} else {
	    int oldLength = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
	    int offset = dremlin::GrowInstruction(envPtr,
		    static_cast<int>(pc - envPtr->codeStart), 3, RecordOffsets(envPtr));
	    /* The code array may have moved, and widened jumps in front of
	     * the push move the push too. */
	    pc = envPtr->codeStart + offset;
	    pc[0] = INST_PUSH4;
	    dremlin::WriteInt4(pc + 1, newIndex);
	    return static_cast<int>(envPtr->codeNext - envPtr->codeStart) - oldLength;
	}
    case INST_PUSH4:
	dremlin::WriteInt4(pc + 1, newIndex);
	return 0;
    default:
	Tcl_Panic("ReplacePushIndex: expected a push opcode");
	return 0;
    }
}

/* As ReplacePushIndex, the command index is not needed. */
void InsertCodeBytes(int, int pos, int count, CompileEnv *envPtr)
{
    dremlin::GrowInstruction(envPtr, pos, count, RecordOffsets(envPtr));
}
