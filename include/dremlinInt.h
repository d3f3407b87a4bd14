/*
 * dremlinInt.h --
 *
 *	Internal interface of the compiler: the type registry, the records of
 *	the procedure body precompilation, and the writer's primitives. Shared
 *	by src/front, src/driver, src/procs and src/writer, and by the unit
 *	tests, which link the compiler's static library.
 */
#ifndef DREMLIN_INT_H
#define DREMLIN_INT_H

#include "common/tcl_internal.h"
#include "dremlin.h"

#include <vector>

/*
 * ---------------------------------------------------------------------
 * Process-wide values and the type registry (src/front/context.cpp).
 * Types are compared by pointer identity.
 * ---------------------------------------------------------------------
 */

extern int formatVersion;
extern const Tcl_ObjType *procBodyTypePtr;
extern const Tcl_ObjType *byteCodeTypePtr;
extern const Tcl_ObjType *booleanTypePtr;
extern const Tcl_ObjType *doubleTypePtr;
extern const Tcl_ObjType *intTypePtr;
extern const Tcl_ObjType *listTypePtr;
extern const AuxDataType *foreachInfoTypePtr;
extern const AuxDataType *newForeachInfoTypePtr;
extern const AuxDataType *jumptableInfoTypePtr;
extern const AuxDataType *dictUpdateInfoTypePtr;
extern int typesInitialized;

void InitTypes(void);

/* The first number of the signature line for a Tcl version. */
int FormatVersionFor(int major, int minor);

/*
 * ---------------------------------------------------------------------
 * Per-compilation records.
 * ---------------------------------------------------------------------
 */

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

typedef struct PostProcessInfo {
    ProcLocation *locList;	/* Recorded proc commands, in order. */
    ProcLocation *locLast;	/* Last node of locList, or NULL. */
    int numProcs;		/* Nodes in locList. */
    Tcl_HashTable objTable;	/* Literal index -> ObjRefInfo. */
    ProcInfo **procInfoArray;	/* NULL-terminated, one block. */
    int numCompiledBodies;	/* Bodies compiled in this compilation. */
} PostProcessInfo;

void CompilerContextDeleteProc(ClientData clientData, Tcl_Interp *interp);
PostProcessInfo *NewPostProcessInfo(void);
void FreePostProcessInfo(PostProcessInfo *infoPtr);
void FreeProcInfoArray(PostProcessInfo *infoPtr);
void InitPostProcessInfo(Tcl_Interp *interp);
void ClearPostProcessInfo(Tcl_Interp *interp);

/*
 * ---------------------------------------------------------------------
 * Compilation driver (src/driver).
 * ---------------------------------------------------------------------
 */

int CompileObjWithHook(Tcl_Interp *interp, Tcl_Obj *objPtr);
int RecordProcCmd(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr);
int CompileProcBodiesHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData);

/*
 * Tcl 8.6 compiles a syntax error into code that raises it when run. These
 * find such a raise that stands for a real parse error (script or
 * expression) and turn it into a compile error: TCL_ERROR, the message in
 * the interpreter result and errorLine set to the line Tcl reports for it
 * when the code runs. TCL_OK when the code holds no such raise.
 */
int CheckEnvSyntax(Tcl_Interp *interp, CompileEnv *envPtr);

/* Moves exception range targets and command starts that Tcl left inside
 * an instruction to the end of that instruction, and keeps command ends
 * inside the code (see widened_jumps.cpp). */
void MendWidenedJumps(CompileEnv *envPtr);
int CheckByteCodeSyntax(Tcl_Interp *interp, ByteCode *codePtr);

/* Keeps the expansion mark of an expanded command alive through a catch
 * begun in its words, which Tcl 8.6's engine would drop (see
 * expansion_catch.cpp). The code offsets of the proc records (may be
 * NULL) move with the code. */
void MendExpansionCatches(CompileEnv *envPtr, ProcLocation *records);

/* Gives the break and continue exits that Tcl 8.6 leaves unguarded the
 * stack cleanup that the loop needs (see loop_guards.cpp). The code
 * offsets of the proc records (may be NULL) move with the code. */
void GuardLoopExits(CompileEnv *envPtr, ProcLocation *records);

/* All of the mends above, in the order they go (see mend_code.cpp), and
 * the same as a compilation hook for code without proc records. */
void MendCompiledCode(CompileEnv *envPtr, ProcLocation *records);
int MendCompiledCodeHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData);

/*
 * ---------------------------------------------------------------------
 * Procedure body precompilation (src/procs).
 * ---------------------------------------------------------------------
 */

void AddProcLocation(Tcl_Interp *interp, CompileEnv *envPtr);
void BuildProcInfoArray(PostProcessInfo *infoPtr, CompileEnv *envPtr,
	ProcInfo ***arrayPtrPtr);
void ParseProcLocation(ProcLocation *locPtr, CompileEnv *envPtr,
	ProcInfo *infoPtr);
int GetPushIndex(const unsigned char *pc);

void CountObjRefs(PostProcessInfo *infoPtr, CompileEnv *envPtr);
void UnshareProcBodies(Tcl_Interp *interp, CompilerContext *ctxPtr,
	CompileEnv *envPtr);
int DuplicateLiteral(int index, CompileEnv *envPtr);
void ReleaseObjRefs(PostProcessInfo *infoPtr);

int CompileProcBodies(Tcl_Interp *interp, CompileEnv *envPtr);
int CompileProcBody(Tcl_Interp *interp, ProcInfo *infoPtr,
	CompilerContext *ctxPtr, CompileEnv *envPtr);

void PatchProcCommands(PostProcessInfo *infoPtr, CompileEnv *envPtr);
int ReplacePushIndex(int cmdIndex, unsigned char *pc, int newIndex,
	CompileEnv *envPtr);
void InsertCodeBytes(int cmdIndex, int pos, int count, CompileEnv *envPtr);

/*
 * ---------------------------------------------------------------------
 * Bytecode file writer (src/writer). Emitters return 0 on success and
 * non-zero on failure, with the message in the interpreter result.
 * ---------------------------------------------------------------------
 */

int EmitInt(Tcl_Interp *interp, int value, char separator, Tcl_Channel chan);
int EmitString(Tcl_Interp *interp, const char *string, int length,
	char separator, Tcl_Channel chan);
int EmitChar(Tcl_Interp *interp, char character, char separator,
	Tcl_Channel chan);
void PrefixResult(Tcl_Interp *interp, const char *message);

/* The line buffer of one base-85 byte sequence. */
enum { ENCODED_LINE_LENGTH = 72 };
typedef struct EncodeContext {
    Tcl_Channel channel;
    char *start;
    char *cursor;
    char *end;
    char separator;
    char buffer[ENCODED_LINE_LENGTH];
} EncodeContext;

int EmitByteSequence(Tcl_Interp *interp, const unsigned char *bytes,
	int length, Tcl_Channel chan);
void InitEncodeContext(Tcl_Channel chan, char separator, EncodeContext *ctxPtr);
int EncodeGroup(Tcl_Interp *interp, unsigned char *group, int count,
	EncodeContext *ctxPtr);
int PutEncodedChar(Tcl_Interp *interp, char c, EncodeContext *ctxPtr);
int FlushEncodedLine(Tcl_Interp *interp, EncodeContext *ctxPtr);

int EmitByteCodeFile(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Channel chan);
int EmitScriptPreamble(Tcl_Interp *interp, Tcl_Channel chan);
int EmitSignature(Tcl_Interp *interp, Tcl_Channel chan);
int EmitScriptPostamble(Tcl_Interp *interp, Tcl_Channel chan);

int EmitByteCode(Tcl_Interp *interp, ByteCode *codePtr, Tcl_Channel chan);
int EmitObjArray(Tcl_Interp *interp, ByteCode *codePtr, Tcl_Channel chan);
int EmitExceptionRangeArray(Tcl_Interp *interp, ByteCode *codePtr,
	Tcl_Channel chan);
int EmitAuxDataArray(Tcl_Interp *interp, ByteCode *codePtr, Tcl_Channel chan);
int EmitCommandTable(Tcl_Interp *interp, ByteCode *codePtr, Tcl_Channel chan);
/* Per command of a compiled script: the line of the script it starts on
 * (1 without source) and the index of the literal that names it, or
 * -1 (src/writer/commands.cpp). */
void CollectCommandTable(ByteCode *codePtr, std::vector<int> &lines,
	std::vector<int> &names);
int EmitForeachInfo(Tcl_Interp *interp, ForeachInfo *infoPtr, Tcl_Channel chan);
int EmitJumptableInfo(Tcl_Interp *interp, JumptableInfo *infoPtr,
	Tcl_Channel chan);
int EmitDictUpdateInfo(Tcl_Interp *interp, DictUpdateInfo *infoPtr,
	Tcl_Channel chan);
int CmdLocArraySize(const unsigned char *array, int numEntries);
char ExceptionTypeLetter(int type);

int EmitObject(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Channel chan);
int EmitProcBody(Tcl_Interp *interp, Proc *procPtr, Tcl_Channel chan);
int EmitCompiledLocal(Tcl_Interp *interp, CompiledLocal *localPtr,
	Tcl_Channel chan);

#endif /* DREMLIN_INT_H */
