/*
 * writer.h --
 *
 *	The bytecode file writer (src/writer). Emitters return 0 on success
 *	and non-zero on failure, with the message in the interpreter result.
 */
#ifndef DREMLIN_WRITER_H
#define DREMLIN_WRITER_H

#include "common/tcl_internal.h"

/* The first number of the signature line, set once per process for the
 * running Tcl (see FormatVersionFor). */
extern int formatVersion;
int FormatVersionFor(int major, int minor);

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

#endif /* DREMLIN_WRITER_H */
