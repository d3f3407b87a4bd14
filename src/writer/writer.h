/*
 * writer.h --
 *
 *	The bytecode file writer (src/writer). Emitters put their items into
 *	the file's one output buffer (output.h) and return 0 on success and
 *	non-zero on failure, with the message in the interpreter result; once
 *	a write has failed, every later emitter fails without writing.
 */
#ifndef DREMLIN_WRITER_H
#define DREMLIN_WRITER_H

#include "common/interp_result.h"
#include "common/tcl_internal.h"
#include "writer/output.h"

#include <string_view>
#include <vector>

using Output = dremlin::Output;
using dremlin::PrefixResult;

int EmitInt(Tcl_Interp *interp, int value, char separator, Output &out);
int EmitString(Tcl_Interp *interp, const char *string, int length,
	char separator, Output &out);
int EmitChar(Tcl_Interp *interp, char character, char separator,
	Output &out);

int EmitByteSequence(Tcl_Interp *interp, const unsigned char *bytes,
	int length, Output &out);

/*
 * Writes the whole bytecode file of a compiled script object (after the
 * user's preamble line, when one is given) through one output buffer,
 * flushing it at the end of every stage and the channel at the end; 0,
 * or 1 with the message, prefixed by the stage that failed. The format
 * version is the signature's: 2 (dremlin::format::kPlainFormatVersion)
 * or 3, which adds the command tables and list records.
 */
int EmitByteCodeFile(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Channel chan,
	const char *preamble = nullptr,
	int formatVersion = dremlin::format::kPlainFormatVersion);
int EmitScriptPreamble(Tcl_Interp *interp, Output &out);
int EmitSignature(Tcl_Interp *interp, Output &out);
int EmitScriptPostamble(Tcl_Interp *interp, Output &out);

int EmitByteCode(Tcl_Interp *interp, ByteCode *codePtr, Output &out);
/*
 * The command table of an image (format 3): per command, the line of the
 * script it starts on (1 without source) and the index of the literal
 * that names it, or -1. A name that no literal of the code holds (the
 * name of a command that Tcl compiled inline) is added to the literals,
 * after the code's own: extraNames, in the order of their indexes.
 */
struct CommandTable {
    std::vector<int> lines;
    std::vector<int> names;
    std::vector<std::string_view> extraNames;
};

/* The code's literals, then the extra names as string records. */
int EmitObjArray(Tcl_Interp *interp, ByteCode *codePtr,
	const std::vector<std::string_view> &extraNames, Output &out);
int EmitExceptionRangeArray(Tcl_Interp *interp, ByteCode *codePtr,
	Output &out);
int EmitAuxDataArray(Tcl_Interp *interp, ByteCode *codePtr, Output &out);
int EmitCommandTable(Tcl_Interp *interp, ByteCode *codePtr,
	const CommandTable &table, Output &out);
void CollectCommandTable(ByteCode *codePtr, CommandTable &table);
int EmitForeachInfo(Tcl_Interp *interp, ForeachInfo *infoPtr, Output &out);
int EmitJumptableInfo(Tcl_Interp *interp, JumptableInfo *infoPtr,
	Output &out);
int EmitDictUpdateInfo(Tcl_Interp *interp, DictUpdateInfo *infoPtr,
	Output &out);
int CmdLocArraySize(const unsigned char *array, int numEntries);
char ExceptionTypeLetter(int type);

int EmitObject(Tcl_Interp *interp, Tcl_Obj *objPtr, Output &out);
/* The record of a plain string: its letter line and its bytes. */
int EmitStringRecord(Tcl_Interp *interp, const char *string, int length,
	Output &out);
int EmitProcBody(Tcl_Interp *interp, Proc *procPtr, Output &out);
int EmitCompiledLocal(Tcl_Interp *interp, CompiledLocal *localPtr,
	Output &out);

#endif /* DREMLIN_WRITER_H */
