/*
 * base85.cpp --
 *
 *	Byte sequences: a count line, then the bytes in base 85, five digits
 *	for four bytes (least significant first), "z" for a zero group, cut
 *	into lines of 72 characters. Runs without allocation: the line and the
 *	group live in EmitByteSequence's frame, and each full line goes out
 *	with one write.
 */
#include "writer/writer.h"
#include "common/format.h"

namespace fmt = dremlin::format;

void InitEncodeContext(Tcl_Channel chan, char separator, EncodeContext *ctxPtr)
{
    ctxPtr->channel = chan;
    ctxPtr->separator = separator;
    ctxPtr->start = ctxPtr->buffer;
    ctxPtr->cursor = ctxPtr->buffer;
    ctxPtr->end = ctxPtr->buffer + ENCODED_LINE_LENGTH;
}

int FlushEncodedLine(Tcl_Interp *interp, EncodeContext *ctxPtr)
{
    int length = static_cast<int>(ctxPtr->cursor - ctxPtr->start);
    if (Tcl_Write(ctxPtr->channel, ctxPtr->start, length) < 0) {
	Tcl_AppendResult(interp, "Tcl_Write: ", Tcl_PosixError(interp),
		(char *) nullptr);
	return 1;
    }
    ctxPtr->cursor = ctxPtr->start;
    if (ctxPtr->separator != 0) {
	return EmitString(interp, "", 0, ctxPtr->separator, ctxPtr->channel);
    }
    return 0;
}

int PutEncodedChar(Tcl_Interp *interp, char c, EncodeContext *ctxPtr)
{
    *ctxPtr->cursor++ = c;
    if (ctxPtr->cursor == ctxPtr->end) {
	return FlushEncodedLine(interp, ctxPtr);
    }
    return 0;
}

int EncodeGroup(Tcl_Interp *interp, unsigned char *group, int count,
	EncodeContext *ctxPtr)
{
    for (int i = count; i < 4; i++) {
	group[i] = 0;
    }
    unsigned int word = group[0] | (unsigned(group[1]) << 8)
	    | (unsigned(group[2]) << 16) | (unsigned(group[3]) << 24);
    if (word == 0) {
	return PutEncodedChar(interp, fmt::kZeroGroup, ctxPtr);
    }
    for (int i = 0; i <= count; i++) {
	if (PutEncodedChar(interp, fmt::DigitChar(static_cast<int>(word % 85)), ctxPtr) != 0) {
	    return 1;
	}
	word /= 85;
    }
    return 0;
}

int EmitByteSequence(Tcl_Interp *interp, const unsigned char *bytes,
	int length, Tcl_Channel chan)
{
    if (EmitInt(interp, length, '\n', chan) != 0) {
	return 1;
    }
    EncodeContext ctx;
    InitEncodeContext(chan, '\n', &ctx);

    unsigned char group[4];
    int full = length - length % 4;
    for (int i = 0; i < full; i += 4) {
	group[0] = bytes[i];
	group[1] = bytes[i + 1];
	group[2] = bytes[i + 2];
	group[3] = bytes[i + 3];
	if (EncodeGroup(interp, group, 4, &ctx) != 0) {
	    return 1;
	}
    }
    if (full < length) {
	int rest = length - full;
	for (int i = 0; i < rest; i++) {
	    group[i] = bytes[full + i];
	}
	if (EncodeGroup(interp, group, rest, &ctx) != 0) {
	    return 1;
	}
    }
    return FlushEncodedLine(interp, &ctx);
}
