/*
 * procs.h --
 *
 *	Procedure body precompilation (src/procs): the records of the proc
 *	commands of one compilation, the sharing of body literals, the
 *	compilation of the bodies and the patching of the proc commands.
 */
#ifndef DREMLIN_PROCS_H
#define DREMLIN_PROCS_H

#include "common/tcl_internal.h"
#include "dremlin.h"

#include <string>
#include <vector>

namespace dremlin {

/* Where one recorded proc command's code begins. */
typedef struct ProcLocation {
    struct ProcLocation *next;
    int codeOffset;		/* From codeStart to the command's first
				 * instruction. */
    int cmdIndex;		/* Index in the command map. */
} ProcLocation;

/* The analysis of one ProcLocation; -1 in bodyIndex means "skip". */
typedef struct ProcInfo {
    int nameIndex;
    int argsIndex;
    int bodyIndex;
    int newBodyIndex;
    int cmdOffset;
    int bodyOffset;
    int cmdIndex;
} ProcInfo;

/* Reference counts of one body literal, kept in objTable. */
typedef struct ObjRefInfo {
    int numRefs;
    int numProcRefs;
    int numClaims;
} ObjRefInfo;

} // namespace dremlin

/*
 * The records of one compilation. It keeps its global C name, unlike the
 * rest of this header: include/dremlin.h's CompilerContext names it as
 * struct PostProcessInfo.
 */
typedef struct PostProcessInfo {
    dremlin::ProcLocation *locList;	/* Recorded proc commands, in order. */
    dremlin::ProcLocation *locLast;	/* Last node of locList, or NULL. */
    int numProcs;		/* Nodes in locList. */
    Tcl_HashTable objTable;	/* Literal index -> ObjRefInfo. */
    dremlin::ProcInfo **procInfoArray;	/* NULL-terminated, one block. */
    int numCompiledBodies;	/* Bodies compiled in this compilation. */
} PostProcessInfo;

namespace dremlin {

PostProcessInfo *NewPostProcessInfo(void);
void FreePostProcessInfo(PostProcessInfo *infoPtr);
void FreeProcInfoArray(PostProcessInfo *infoPtr);
void InitPostProcessInfo(Tcl_Interp *interp);
void ClearPostProcessInfo(Tcl_Interp *interp);

void AddProcLocation(Tcl_Interp *interp, CompileEnv *envPtr);

/* The compile procedure that proc carries while a compilation records its
 * proc commands: it records the command and has Tcl compile it as an
 * ordinary invocation. */
int RecordProcCmd(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr);
void BuildProcInfoArray(PostProcessInfo *infoPtr, CompileEnv *envPtr,
	ProcInfo ***arrayPtrPtr);
void ParseProcLocation(ProcLocation *locPtr, CompileEnv *envPtr,
	ProcInfo *infoPtr);

void CountObjRefs(PostProcessInfo *infoPtr, CompileEnv *envPtr);
void UnshareProcBodies(Tcl_Interp *interp, CompilerContext *ctxPtr,
	CompileEnv *envPtr);
int DuplicateLiteral(int index, CompileEnv *envPtr);
void ReleaseObjRefs(PostProcessInfo *infoPtr);

/*
 * The whole compilation of one script object into bytecode, with the
 * procedure bodies and the script words inside compiled too: the
 * driver's, which calls this folder and so is handed in rather than
 * called by name.
 */
typedef int ScriptCompiler(Tcl_Interp *interp, Tcl_Obj *scriptPtr);

/* Compiles the recorded procedure bodies; compileScript compiles the
 * scripts inside them that are compiled ahead of time. inMethod: the
 * records are those of a method body, whose procedures defined by
 * relative names go to its object's namespace; their bodies compile for
 * any namespace, and their bcproc calls get the names the loader checks
 * there. */
int CompileProcBodies(Tcl_Interp *interp, CompileEnv *envPtr,
	ScriptCompiler *compileScript, bool inMethod = false);
int CompileProcBody(Tcl_Interp *interp, ProcInfo *infoPtr,
	CompilerContext *ctxPtr, CompileEnv *envPtr);

/* names: per record of procInfoArray, a last word for its bcproc call,
 * pushed behind its body (empty: none); may be shorter than the records. */
void PatchProcCommands(PostProcessInfo *infoPtr, CompileEnv *envPtr,
	const std::vector<std::string> &names = {});
int ReplacePushIndex(int cmdIndex, unsigned char *pc, int newIndex,
	CompileEnv *envPtr);

} // namespace dremlin

#endif /* DREMLIN_PROCS_H */
