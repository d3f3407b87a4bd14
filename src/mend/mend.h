/*
 * mend.h --
 *
 *	Checks and mends of the code Tcl 8.6 compiles (src/mend), run on every
 *	CompileEnv the compiler writes before Tcl builds its ByteCode. The
 *	mends move the code offsets in tracked (the caller's records of where
 *	commands begin) with the code.
 */
#ifndef DREMLIN_MEND_H
#define DREMLIN_MEND_H

#include "common/tcl_internal.h"

#include <vector>

namespace dremlin {

/*
 * Tcl 8.6 compiles a syntax error into code that raises it when run. These
 * find such a raise that stands for a real parse error (script or
 * expression) and turn it into a compile error: TCL_ERROR, the message in
 * the interpreter result and errorLine set to the line Tcl reports for it
 * when the code runs. TCL_OK when the code holds no such raise.
 */
int CheckEnvSyntax(Tcl_Interp *interp, CompileEnv *envPtr);
int CheckByteCodeSyntax(Tcl_Interp *interp, ByteCode *codePtr);

/* Makes each tailcall whose word count Tcl wrote as 0 (a tailcall of 255
 * arguments) an invocation of the tailcall command of its 256 words (see
 * tailcall_words.cpp); true when there was one. */
bool MendTruncatedTailcalls(CompileEnv *envPtr, const std::vector<int *> &tracked);

/* Moves exception range targets and command starts that Tcl left inside
 * an instruction to the end of that instruction, and keeps command ends
 * inside the code (see widened_jumps.cpp). */
void MendWidenedJumps(CompileEnv *envPtr);

/* Keeps the expansion mark of an expanded command alive through a catch
 * begun in its words, which Tcl 8.6's engine would drop (see
 * expansion_catch.cpp). */
void MendExpansionCatches(CompileEnv *envPtr, const std::vector<int *> &tracked);

/* Gives the break and continue exits that Tcl 8.6 leaves unguarded the
 * stack cleanup that the loop needs (see loop_guards.cpp). With
 * anyInvocation, the code holds invocations that Tcl did not emit (the
 * mended tailcalls) and every exit is looked at, not only those of the
 * instructions that Tcl leaves unguarded. */
void GuardLoopExits(CompileEnv *envPtr, const std::vector<int *> &tracked,
	bool anyInvocation = false);

/* All of the mends above, in the order they go (see mend_code.cpp), and
 * the same as a compilation hook for code without records. */
void MendCompiledCode(CompileEnv *envPtr, const std::vector<int *> &tracked);
int MendCompiledCodeHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData);

} // namespace dremlin

#endif /* DREMLIN_MEND_H */
