/*
 * patch.cpp --
 *
 *	Code patching: every proc command whose body was compiled is turned
 *	into a call of the loader's procedure command, with its body push
 *	pointed at the slot that holds the compiled body. A push whose new
 *	literal index needs four bytes is widened in place.
 */
#include "procs/procs.h"

#include "common/instructions.h"
#include "mend/edit.h"

#include <algorithm>
#include <string>
#include <vector>

namespace dremlin {

namespace {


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

/*
 * Widens, in one pass over the code, every push that is to receive an
 * index too large for INST_PUSH1. Each keeps the index it pushes; only
 * its form changes, so that the rewrites below change operands alone.
 */
void WidenPushes(PostProcessInfo *infoPtr, CompileEnv *envPtr, int loaderProcIndex)
{
    std::vector<int> positions;
    auto needsWidening = [envPtr](int offset, int newIndex) {
	return envPtr->codeStart[offset] == INST_PUSH1 && newIndex >= dremlin::kFirstPush4Literal;
    };
    for (ProcInfo **recPtr = infoPtr->procInfoArray; *recPtr != nullptr; recPtr++) {
	ProcInfo *procPtr = *recPtr;
	if (procPtr->newBodyIndex == -1) {
	    continue;
	}
	if (needsWidening(procPtr->cmdOffset, loaderProcIndex)) {
	    positions.push_back(procPtr->cmdOffset);
	}
	if (procPtr->newBodyIndex != procPtr->bodyIndex
		&& needsWidening(procPtr->bodyOffset, procPtr->newBodyIndex)) {
	    positions.push_back(procPtr->bodyOffset);
	}
    }
    dremlin::WidenPushes(envPtr, positions, RecordOffsets(envPtr));
}

/*
 * Gives the bcproc calls of the records that have names one word more, the
 * push of their names put behind the push of the body: invokeStk1 4
 * becomes invokeStk1 5. One pass over the code for each different list.
 */
void AppendNameWords(PostProcessInfo *infoPtr, CompileEnv *envPtr,
	const std::vector<std::string> &names)
{
    std::vector<size_t> pending;
    for (size_t i = 0; i < names.size() && infoPtr->procInfoArray[i] != nullptr; i++) {
	if (!names[i].empty() && infoPtr->procInfoArray[i]->newBodyIndex != -1) {
	    pending.push_back(i);
	}
    }
    if (pending.empty()) {
	return;
    }
    envPtr->maxStackDepth++;
    while (!pending.empty()) {
	const std::string &word = names[pending.front()];
	std::vector<int> positions;
	std::vector<size_t> others;
	for (size_t i : pending) {
	    if (names[i] == word) {
		positions.push_back(infoPtr->procInfoArray[i]->bodyOffset);
	    } else {
		others.push_back(i);
	    }
	}
	std::sort(positions.begin(), positions.end());
	Tcl_Obj *wordPtr = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
	Tcl_IncrRefCount(wordPtr);
	int literal = TclAddLiteralObj(envPtr, wordPtr, nullptr);
	Tcl_DecrRefCount(wordPtr);
	unsigned char push = literal < dremlin::kFirstPush4Literal ? INST_PUSH1 : INST_PUSH4;
	dremlin::InsertAfter(envPtr, positions, dremlin::RowOf(push).numBytes,
		RecordOffsets(envPtr));
	for (int position : positions) {
	    /* The invoke follows the body's push, now the names'. */
	    unsigned char *invoke = dremlin::WriteInstruction(envPtr->codeStart + position,
		    push, {literal});
	    dremlin::SetOperand(invoke, 0, 5);
	}
	pending = std::move(others);
    }
}

} // namespace

void PatchProcCommands(PostProcessInfo *infoPtr, CompileEnv *envPtr,
	const std::vector<std::string> &names)
{
    if (infoPtr->numCompiledBodies == 0) {
	return;
    }
    int loaderProcIndex = AddLoaderProcLiteral(envPtr);
    WidenPushes(infoPtr, envPtr, loaderProcIndex);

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
    AppendNameWords(infoPtr, envPtr, names);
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
	if (newIndex < dremlin::kFirstPush4Literal) {
	    pc[1] = static_cast<unsigned char>(newIndex);
	    return 0;
	} else {
	    int oldLength = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
	    std::vector<int> positions{static_cast<int>(pc - envPtr->codeStart)};
	    dremlin::WidenPushes(envPtr, positions, RecordOffsets(envPtr));
	    /* The code array may have moved, and widened jumps in front of
	     * the push move the push too. */
	    dremlin::WriteInt4(envPtr->codeStart + positions[0] + 1, newIndex);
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

} // namespace dremlin
