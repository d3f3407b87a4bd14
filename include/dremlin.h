/*
 * dremlin.h --
 *
 *	Public interface of the Tcl bytecode compiler package "compiler" 1.4.
 *	Every function needs the stubs connection that Dremlin_Init makes.
 */
#ifndef DREMLIN_H
#define DREMLIN_H

#include <tcl.h>

#if defined(__GNUC__)
#define DREMLIN_EXPORT __attribute__((visibility("default")))
#else
#define DREMLIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct PostProcessInfo;

/*
 * Per-interpreter state, registered as the assoc data "compiler". The four
 * counters describe the last compilation in the interpreter.
 */
typedef struct CompilerContext {
    struct PostProcessInfo *ppInfo;	/* Compilation under way, or NULL. */
    int numProcs;			/* proc commands recorded. */
    int numCompiledBodies;		/* Bodies compiled successfully. */
    int numSharedBodies;		/* Body literals taken over by a proc. */
    int numUnsharedBodies;		/* Private copies of body literals. */
} CompilerContext;

DREMLIN_EXPORT int Dremlin_Init(Tcl_Interp *interp);

DREMLIN_EXPORT int Compiler_CompileObjCmd(ClientData clientData,
	Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
DREMLIN_EXPORT int Compiler_GetBytecodeExtensionObjCmd(ClientData clientData,
	Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
DREMLIN_EXPORT const char *CompilerGetPackageName(void);

DREMLIN_EXPORT void CompilerInit(Tcl_Interp *interp);
DREMLIN_EXPORT CompilerContext *CompilerGetContext(Tcl_Interp *interp);

DREMLIN_EXPORT int Compiler_CompileFile(Tcl_Interp *interp,
	const char *inputName, const char *outputName, const char *preamble);

/*
 * Flags of Compiler_CompileFileEx. COMPILER_WITH_LINES writes format 3:
 * each image gains a command table (the line and the name of each
 * command), so that errors of the compiled code report the lines that
 * the source reports. Without it the file is of format 2, which holds no
 * source-location data. COMPILER_LEFTOVERS_REMOVED tells that the caller
 * has removed, just before, the temporary files that killed runs left
 * beside the output (as dremlin does, reading each directory once for all
 * its outputs), so that the directory is not read again for this one.
 */
#define COMPILER_WITH_LINES 0x1
#define COMPILER_LEFTOVERS_REMOVED 0x2

DREMLIN_EXPORT int Compiler_CompileFileEx(Tcl_Interp *interp,
	const char *inputName, const char *outputName, const char *preamble,
	int flags);
DREMLIN_EXPORT int Compiler_CompileObj(Tcl_Interp *interp, Tcl_Obj *objPtr);

#ifdef __cplusplus
}
#endif

#endif /* DREMLIN_H */
