/*
 * image.cpp --
 *
 *	The ByteCode image: a header line of counts, the instruction bytes and
 *	the two command-location arrays as byte sequences, the literal array,
 *	the exception ranges, the aux data items and, in format 3, the command
 *	table (the line and the naming literal of each command). No source
 *	text and no source-location arrays are written: a file carries no
 *	source.
 */
#include "writer/writer.h"
#include "common/types.h"
#include "common/cmd_loc.h"
#include "common/format.h"

#include <cstring>
#include <string>
#include <vector>

namespace dremlin {

namespace fmt = format;

namespace {

struct ExceptionTypeRow {
    int type;
    char letter;
};

const ExceptionTypeRow exceptionTypeLetters[] = {
    {LOOP_EXCEPTION_RANGE, fmt::kLoopRangeLetter},
    {CATCH_EXCEPTION_RANGE, fmt::kCatchRangeLetter},
    {0, 0},
};

/* Writes values separated by spaces, the last one followed by a line feed.
 * Writes nothing for count 0. */
void EmitNumberLine(const int *values, int count, Output &out)
{
    for (int i = 0; i < count; i++) {
	EmitInt(values[i], (i + 1 < count) ? ' ' : '\n', out);
    }
}

/* A count line, then one record per item. */
template <typename EmitItem>
void EmitCountedArray(int count, Output &out, EmitItem emitItem)
{
    EmitInt(count, '\n', out);
    for (int i = 0; i < count; i++) {
	emitItem(i);
    }
}

void EmitHeader(ByteCode *codePtr, int numLiterals, Output &out)
{
    const int header[] = {
	codePtr->numCommands,
	0,				/* No source bytes. */
	codePtr->numCodeBytes,
	numLiterals,
	codePtr->numExceptRanges,
	codePtr->numAuxDataItems,
	codePtr->numCmdLocBytes,
	codePtr->maxExceptDepth,
	codePtr->maxStackDepth,
	CmdLocArraySize(codePtr->codeDeltaStart, codePtr->numCommands),
	CmdLocArraySize(codePtr->codeLengthStart, codePtr->numCommands),
	-1,				/* No source delta array. */
	-1,				/* No source length array. */
    };
    EmitNumberLine(header, sizeof(header) / sizeof(header[0]), out);
}

void EmitRange(const ExceptionRange &range, char letter, Output &out)
{
    const int fields[] = {
	range.nestingLevel, range.codeOffset, range.numCodeBytes,
	range.breakOffset, range.continueOffset, range.catchOffset,
    };
    EmitChar(letter, ' ', out);
    EmitNumberLine(fields, sizeof(fields) / sizeof(fields[0]), out);
}

/* The instruction bytes and the two command-location arrays. */
void EmitCode(ByteCode *codePtr, Output &out)
{
    EmitByteSequence(codePtr->codeStart, codePtr->numCodeBytes, out);
    EmitByteSequence(codePtr->codeDeltaStart,
	    CmdLocArraySize(codePtr->codeDeltaStart, codePtr->numCommands), out);
    EmitByteSequence(codePtr->codeLengthStart,
	    CmdLocArraySize(codePtr->codeLengthStart, codePtr->numCommands), out);
}

/* The record of one aux data item: its letter line, then its fields. */
void EmitAuxItem(const AuxData &aux, Output &out)
{
    char letter;
    if (aux.type == foreachInfoTypePtr) {
	letter = fmt::kForeachLetter;
    } else if (aux.type == newForeachInfoTypePtr) {
	letter = fmt::kNewForeachLetter;
    } else if (aux.type == jumptableInfoTypePtr) {
	letter = fmt::kJumptableLetter;
    } else if (aux.type == dictUpdateInfoTypePtr) {
	letter = fmt::kDictUpdateLetter;
    } else {
	/* Compiled code of an extension can carry aux data of its own, which
	 * no loader could rebuild: a plain error, never a panic. */
	out.Fail(std::string("unknown aux data type \"")
		+ ((aux.type && aux.type->name) ? aux.type->name : "") + "\"");
	return;
    }
    EmitChar(letter, '\n', out);
    switch (letter) {
    case fmt::kJumptableLetter:
	EmitJumptableInfo(static_cast<JumptableInfo *>(aux.clientData), out);
	break;
    case fmt::kDictUpdateLetter:
	EmitDictUpdateInfo(static_cast<DictUpdateInfo *>(aux.clientData), out);
	break;
    default:
	EmitForeachInfo(static_cast<ForeachInfo *>(aux.clientData), letter, out);
	break;
    }
}

} // namespace

int CmdLocArraySize(const unsigned char *array, int numEntries)
{
    int size = 0;
    for (int i = 0; i < numEntries; i++) {
	size += dremlin::CmdLocEntrySize(array + size);
    }
    return size;
}

char ExceptionTypeLetter(int type)
{
    const ExceptionTypeRow *row = exceptionTypeLetters;
    while (row->letter != 0 && row->type != type) {
	row++;
    }
    return row->letter;
}

/*
 * The command table, which names literals, is collected first: a name
 * that the code has no literal for becomes a literal of the image.
 */
void EmitImage(ByteCode *codePtr, Output &out)
{
    CommandTable table;
    bool withTable = fmt::HasCommandTable(out.formatVersion());
    if (withTable) {
	CollectCommandTable(codePtr, table);
    }
    int numLiterals = codePtr->numLitObjects + static_cast<int>(table.extraNames.size());
    EmitHeader(codePtr, numLiterals, out);
    EmitCode(codePtr, out);
    EmitLiterals(codePtr, table.extraNames, out);
    EmitRanges(codePtr, out);
    EmitAuxData(codePtr, out);
    if (withTable) {
	EmitCommandTable(codePtr, table, out);
    }
}

void EmitCommandTable(ByteCode *codePtr, const CommandTable &table, Output &out)
{
    long most = 0;
    for (int line : table.lines) {
	most = line > most ? line : most;
    }
    out.ClaimSourceLines(most);
    EmitInt(codePtr->numCommands, '\n', out);
    EmitNumberLine(table.lines.data(), codePtr->numCommands, out);
    EmitNumberLine(table.names.data(), codePtr->numCommands, out);
}

void EmitLiterals(ByteCode *codePtr, const std::vector<std::string_view> &extraNames,
	Output &out)
{
    int numOwn = codePtr->numLitObjects;
    int count = numOwn + static_cast<int>(extraNames.size());
    EmitCountedArray(count, out, [&](int i) {
	if (i < numOwn) {
	    EmitObject(codePtr->objArrayPtr[i], out);
	    return;
	}
	const std::string_view &name = extraNames[i - numOwn];
	EmitStringRecord(name.data(), static_cast<int>(name.size()), out);
    });
}

void EmitRanges(ByteCode *codePtr, Output &out)
{
    EmitCountedArray(codePtr->numExceptRanges, out, [&](int i) {
	const ExceptionRange &range = codePtr->exceptArrayPtr[i];
	/* Read as the number it is stored as: a value outside the enum's
	 * is what this check is for, and loading it as the enum would be
	 * undefined. */
	int type;
	static_assert(sizeof(type) == sizeof(range.type), "enum stored as int");
	memcpy(&type, &range.type, sizeof(type));
	char letter = ExceptionTypeLetter(type);
	if (letter == 0) {
	    out.Fail("unknown exception range type " + std::to_string(type));
	    return;
	}
	EmitRange(range, letter, out);
    });
}

void EmitAuxData(ByteCode *codePtr, Output &out)
{
    EmitCountedArray(codePtr->numAuxDataItems, out, [&](int i) {
	EmitAuxItem(codePtr->auxDataArrayPtr[i], out);
    });
}

/*
 * ForeachInfo and NewForeachInfo share one layout. Tcl 8.6 never sets the
 * first value temporary of a NewForeachInfo (its engine keeps the value
 * lists on the stack), so the writer puts a 0 there rather than whatever
 * the memory held.
 */
void EmitForeachInfo(ForeachInfo *infoPtr, char letter, Output &out)
{
    int firstValueTemp = letter == fmt::kNewForeachLetter ? 0 : infoPtr->firstValueTemp;
    const int fields[] = {infoPtr->numLists, firstValueTemp, infoPtr->loopCtTemp};
    EmitNumberLine(fields, 3, out);
    for (int i = 0; i < infoPtr->numLists; i++) {
	const ForeachVarList *listPtr = infoPtr->varLists[i];
	EmitInt(listPtr->numVars, '\n', out);
	EmitNumberLine(listPtr->varIndexes, listPtr->numVars, out);
    }
}

void EmitJumptableInfo(JumptableInfo *infoPtr, Output &out)
{
    EmitInt(infoPtr->hashTable.numEntries, '\n', out);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entryPtr = Tcl_FirstHashEntry(&infoPtr->hashTable, &search);
	    entryPtr != nullptr; entryPtr = Tcl_NextHashEntry(&search)) {
	auto key = static_cast<const char *>(Tcl_GetHashKey(&infoPtr->hashTable, entryPtr));
	int offset = static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entryPtr)));
	EmitByteSequence(reinterpret_cast<const unsigned char *>(key),
		static_cast<int>(strlen(key)), out);
	EmitInt(offset, '\n', out);
    }
}

void EmitDictUpdateInfo(DictUpdateInfo *infoPtr, Output &out)
{
    EmitInt(infoPtr->length, '\n', out);
    EmitNumberLine(infoPtr->varIndices, infoPtr->length, out);
}

} // namespace dremlin
