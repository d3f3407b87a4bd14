/*
 * writer.h --
 *
 *	The bytecode file writer (src/writer). Emitters put their items into
 *	the file's one output buffer (output.h) and return nothing: a failure,
 *	a write's or an item's that no file can hold, sticks in the output
 *	with its message in the interpreter result, every later emitter then
 *	writes nothing, and each stage of the file checks the output once.
 *	Each emitter bears the name of the loader's function that reads what
 *	it writes (EmitImage and ReadImage, EmitLiterals and ReadLiterals,
 *	...), and the two sides call them in the same order.
 */
#ifndef DREMLIN_WRITER_H
#define DREMLIN_WRITER_H

#include "common/interp_result.h"
#include "common/tcl_internal.h"
#include "writer/output.h"

#include <string_view>
#include <vector>

namespace dremlin {

void EmitInt(int value, char separator, Output &out);
void EmitString(const char *string, int length, char separator, Output &out);
void EmitChar(char character, char separator, Output &out);

void EmitByteSequence(const unsigned char *bytes, int length, Output &out);

/*
 * Writes the whole bytecode file of a compiled script object (after the
 * user's preamble line, when one is given) through one output buffer,
 * flushing it at the end of every stage and the channel at the end;
 * TCL_OK, or TCL_ERROR with the message, prefixed by the stage that
 * failed. The format version is the signature's: 2
 * (format::kPlainFormatVersion) or 3, which adds the command
 * tables and list records.
 */
int EmitByteCodeFile(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Channel chan,
	const char *preamble = nullptr,
	int formatVersion = format::kPlainFormatVersion);
void EmitScriptPreamble(Output &out);
void EmitSignature(Output &out);
void EmitScriptPostamble(Output &out);

/* The image of compiled code: its header, its code, literals, exception
 * ranges and aux data, and in format 3 its command table. */
void EmitImage(ByteCode *codePtr, Output &out);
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
void EmitLiterals(ByteCode *codePtr,
	const std::vector<std::string_view> &extraNames, Output &out);
void EmitRanges(ByteCode *codePtr, Output &out);
void EmitAuxData(ByteCode *codePtr, Output &out);
void EmitCommandTable(ByteCode *codePtr, const CommandTable &table, Output &out);
void CollectCommandTable(ByteCode *codePtr, CommandTable &table);
void EmitForeachInfo(ForeachInfo *infoPtr, char letter, Output &out);
void EmitJumptableInfo(JumptableInfo *infoPtr, Output &out);
void EmitDictUpdateInfo(DictUpdateInfo *infoPtr, Output &out);
int CmdLocArraySize(const unsigned char *array, int numEntries);
char ExceptionTypeLetter(int type);

void EmitObject(Tcl_Obj *objPtr, Output &out);
/* The record of a plain string: its letter line and its bytes. */
void EmitStringRecord(const char *string, int length, Output &out);
void EmitProcBody(Proc *procPtr, Output &out);
void EmitCompiledLocal(CompiledLocal *localPtr, Output &out);

} // namespace dremlin

#endif /* DREMLIN_WRITER_H */
