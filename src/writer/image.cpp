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

#include <cstdio>
#include <cstring>
#include <vector>

namespace fmt = dremlin::format;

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
int EmitIntLine(Tcl_Interp *interp, const int *values, int count, Output &out)
{
    for (int i = 0; i < count; i++) {
	if (EmitInt(interp, values[i], (i + 1 < count) ? ' ' : '\n', out) != 0) {
	    return 1;
	}
    }
    return 0;
}

/* A count line, then one record per item; stops at the first item whose
 * status is not 0 and returns that status. */
template <typename EmitItem>
int EmitCountedArray(Tcl_Interp *interp, int count, Output &out,
	EmitItem emitItem)
{
    if (EmitInt(interp, count, '\n', out) != 0) {
	return 1;
    }
    for (int i = 0; i < count; i++) {
	int status = emitItem(i);
	if (status != 0) {
	    return status;
	}
    }
    return 0;
}

int EmitHeader(Tcl_Interp *interp, ByteCode *codePtr, int numLiterals, Output &out)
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
    return EmitIntLine(interp, header, sizeof(header) / sizeof(header[0]), out);
}

int EmitExceptionRange(Tcl_Interp *interp, const ExceptionRange &range,
	char letter, Output &out)
{
    const int fields[] = {
	range.nestingLevel, range.codeOffset, range.numCodeBytes,
	range.breakOffset, range.continueOffset, range.catchOffset,
    };
    if (EmitChar(interp, letter, ' ', out) != 0) {
	return 1;
    }
    return EmitIntLine(interp, fields, sizeof(fields) / sizeof(fields[0]), out);
}

/*
 * The fields of a ForeachInfo or NewForeachInfo record, with the given
 * first value temporary: Tcl 8.6 never sets that field of a
 * NewForeachInfo (its engine keeps the value lists on the stack), so the
 * writer puts a 0 there rather than whatever the memory held.
 */
int EmitForeachFields(Tcl_Interp *interp, ForeachInfo *infoPtr,
	int firstValueTemp, Output &out)
{
    const int fields[] = {infoPtr->numLists, firstValueTemp, infoPtr->loopCtTemp};
    if (EmitIntLine(interp, fields, 3, out) != 0) {
	return 1;
    }
    for (int i = 0; i < infoPtr->numLists; i++) {
	const ForeachVarList *listPtr = infoPtr->varLists[i];
	if (EmitInt(interp, listPtr->numVars, '\n', out) != 0
		|| EmitIntLine(interp, listPtr->varIndexes, listPtr->numVars, out) != 0) {
	    return 1;
	}
    }
    return 0;
}

/* The record of one aux data item: its letter line, then its fields. */
int EmitAuxData(Tcl_Interp *interp, const AuxData &aux, Output &out)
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
	Tcl_AppendResult(interp, "unknown aux data type \"",
		(aux.type && aux.type->name) ? aux.type->name : "", "\"",
		(char *) nullptr);
	return 1;
    }
    if (EmitChar(interp, letter, '\n', out) != 0) {
	return 1;
    }
    switch (letter) {
    case fmt::kJumptableLetter:
	return EmitJumptableInfo(interp, static_cast<JumptableInfo *>(aux.clientData), out);
    case fmt::kDictUpdateLetter:
	return EmitDictUpdateInfo(interp, static_cast<DictUpdateInfo *>(aux.clientData), out);
    case fmt::kNewForeachLetter:
	return EmitForeachFields(interp, static_cast<ForeachInfo *>(aux.clientData), 0, out);
    default:
	return EmitForeachInfo(interp, static_cast<ForeachInfo *>(aux.clientData), out);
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
int EmitByteCode(Tcl_Interp *interp, ByteCode *codePtr, Output &out)
{
    CommandTable table;
    bool withTable = fmt::HasCommandTable(out.formatVersion());
    if (withTable) {
	CollectCommandTable(codePtr, table);
    }
    int numLiterals = codePtr->numLitObjects + static_cast<int>(table.extraNames.size());
    int deltaSize = CmdLocArraySize(codePtr->codeDeltaStart, codePtr->numCommands);
    int lengthSize = CmdLocArraySize(codePtr->codeLengthStart, codePtr->numCommands);
    if (EmitHeader(interp, codePtr, numLiterals, out) != 0
	    || EmitByteSequence(interp, codePtr->codeStart, codePtr->numCodeBytes, out) != 0
	    || EmitByteSequence(interp, codePtr->codeDeltaStart, deltaSize, out) != 0
	    || EmitByteSequence(interp, codePtr->codeLengthStart, lengthSize, out) != 0
	    || EmitObjArray(interp, codePtr, table.extraNames, out) != 0
	    || EmitExceptionRangeArray(interp, codePtr, out) != 0
	    || EmitAuxDataArray(interp, codePtr, out) != 0
	    || (withTable && EmitCommandTable(interp, codePtr, table, out) != 0)) {
	return 1;
    }
    return 0;
}

int EmitCommandTable(Tcl_Interp *interp, ByteCode *codePtr, const CommandTable &table,
	Output &out)
{
    long most = 0;
    for (int line : table.lines) {
	most = line > most ? line : most;
    }
    out.ClaimSourceLines(most);
    if (EmitInt(interp, codePtr->numCommands, '\n', out) != 0
	    || EmitIntLine(interp, table.lines.data(), codePtr->numCommands, out) != 0
	    || EmitIntLine(interp, table.names.data(), codePtr->numCommands, out) != 0) {
	return 1;
    }
    return 0;
}

int EmitObjArray(Tcl_Interp *interp, ByteCode *codePtr,
	const std::vector<std::string_view> &extraNames, Output &out)
{
    int numOwn = codePtr->numLitObjects;
    int count = numOwn + static_cast<int>(extraNames.size());
    return EmitCountedArray(interp, count, out, [&](int i) {
	if (i < numOwn) {
	    return EmitObject(interp, codePtr->objArrayPtr[i], out);
	}
	const std::string_view &name = extraNames[i - numOwn];
	return EmitStringRecord(interp, name.data(), static_cast<int>(name.size()), out);
    });
}

int EmitExceptionRangeArray(Tcl_Interp *interp, ByteCode *codePtr, Output &out)
{
    return EmitCountedArray(interp, codePtr->numExceptRanges, out, [&](int i) {
	const ExceptionRange &range = codePtr->exceptArrayPtr[i];
	/* Read as the number it is stored as: a value outside the enum's
	 * is what this check is for, and loading it as the enum would be
	 * undefined. */
	int type;
	static_assert(sizeof(type) == sizeof(range.type), "enum stored as int");
	memcpy(&type, &range.type, sizeof(type));
	char letter = ExceptionTypeLetter(type);
	if (letter == 0) {
	    char message[64];
	    snprintf(message, sizeof(message), "unknown exception range type %d", type);
	    Tcl_AppendResult(interp, message, (char *) nullptr);
	    return -1;
	}
	return EmitExceptionRange(interp, range, letter, out);
    });
}

int EmitAuxDataArray(Tcl_Interp *interp, ByteCode *codePtr, Output &out)
{
    return EmitCountedArray(interp, codePtr->numAuxDataItems, out, [&](int i) {
	return EmitAuxData(interp, codePtr->auxDataArrayPtr[i], out);
    });
}

int EmitForeachInfo(Tcl_Interp *interp, ForeachInfo *infoPtr, Output &out)
{
    return EmitForeachFields(interp, infoPtr, infoPtr->firstValueTemp, out);
}

int EmitJumptableInfo(Tcl_Interp *interp, JumptableInfo *infoPtr, Output &out)
{
    if (EmitInt(interp, infoPtr->hashTable.numEntries, '\n', out) != 0) {
	return 1;
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entryPtr = Tcl_FirstHashEntry(&infoPtr->hashTable, &search);
	    entryPtr != nullptr; entryPtr = Tcl_NextHashEntry(&search)) {
	auto key = static_cast<const char *>(Tcl_GetHashKey(&infoPtr->hashTable, entryPtr));
	int offset = static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entryPtr)));
	if (EmitByteSequence(interp, reinterpret_cast<const unsigned char *>(key),
		static_cast<int>(strlen(key)), out) != 0
		|| EmitInt(interp, offset, '\n', out) != 0) {
	    return 1;
	}
    }
    return 0;
}

int EmitDictUpdateInfo(Tcl_Interp *interp, DictUpdateInfo *infoPtr, Output &out)
{
    if (EmitInt(interp, infoPtr->length, '\n', out) != 0) {
	return 1;
    }
    return EmitIntLine(interp, infoPtr->varIndices, infoPtr->length, out);
}
