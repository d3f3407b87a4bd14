/*
 * widened_jumps.cpp --
 *
 *	Mends code addresses that Tcl 8.6 leaves inside an instruction. When
 *	Tcl widens a forward jump from two to five bytes (TclFixupForwardJump),
 *	it moves some of the addresses behind the jump but not all:
 *
 *	- the targets of an enclosing exception range made before the jump.
 *	  The break and continue handlers that TclEmitInvoke puts behind a
 *	  command invoked with words on the stack are such targets: each
 *	  stands right after a jump that may widen, so it ends up three bytes
 *	  short, inside that jump;
 *	- the start of a command that begins right behind the jump, such as
 *	  the first command of an if body whose condition jump widened.
 *
 *	The end of a command's code is kept inside the code as well.
 *
 *	Precompiled code must never hold such an address (the loader refuses
 *	a jump into an instruction, and the engine steps through the
 *	instructions of a command from its start when it reports an error), so
 *	each is moved to the end of the instruction it falls in, which is
 *	where Tcl meant it to be.
 *
 *	The mend is an analysis over the shared model of the bytecode: the
 *	instruction starts come from one sweep by the rows' lengths, made
 *	only for code that holds the byte of a four-byte jump, and the
 *	handlers of each exception range from the walk's list of them
 *	(common/walk.h), the same that the relocation engine moves.
 */
#include "mend/mend.h"

#include "common/instructions.h"
#include "common/walk.h"

#include <algorithm>

namespace dremlin {

namespace {

/* Moves an address that falls inside an instruction to its end. */
void MendTarget(int &target, const dremlin::InstructionStarts &starts)
{
    if (target > 0) {
	target = starts.StartAtOrAfter(target);
    }
}

/* A widened jump is a jump of four-byte offset. */
bool MayHoldWidenedJump(const CompileEnv *envPtr)
{
    static const unsigned char kWidenedJumps[] = {INST_JUMP4, INST_JUMP_TRUE4, INST_JUMP_FALSE4};
    return dremlin::MayHoldAnyOf(envPtr->codeStart, envPtr->codeNext, kWidenedJumps);
}

/*
 * Moves the start of every command to the end of the instruction it falls
 * in (when starts is given), keeping where its code ends. Tcl may also
 * count a byte it took back (the end of a return whose options it
 * compiled away), so the end is cut at the end of the code.
 */
void MendCommands(CompileEnv *envPtr, int numCodeBytes,
	const dremlin::InstructionStarts *starts)
{
    for (int k = 0; k < envPtr->numCommands; k++) {
	CmdLocation &command = envPtr->cmdMapPtr[k];
	int end = std::min(command.codeOffset + command.numCodeBytes, numCodeBytes);
	if (starts != nullptr) {
	    MendTarget(command.codeOffset, *starts);
	}
	command.numCodeBytes = std::max(end - command.codeOffset, 0);
    }
}

} // namespace

void MendWidenedJumps(CompileEnv *envPtr)
{
    if (envPtr->exceptArrayNext <= 0 && envPtr->numCommands <= 0) {
	return;
    }
    int numCodeBytes = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
    if (!MayHoldWidenedJump(envPtr)) {
	MendCommands(envPtr, numCodeBytes, nullptr);
	return;
    }
    dremlin::InstructionStarts starts;
    starts.Build(envPtr->codeStart, numCodeBytes);
    for (int k = 0; k < envPtr->exceptArrayNext; k++) {
	dremlin::ForEachHandler(envPtr->exceptArrayPtr[k],
		[&](int &handler, dremlin::Handler) {
	    MendTarget(handler, starts);
	    return true;
	});
    }
    MendCommands(envPtr, numCodeBytes, &starts);
}

} // namespace dremlin
