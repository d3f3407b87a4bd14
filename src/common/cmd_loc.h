/*
 * cmd_loc.h --
 *
 *	Tcl's encoding of the entries of a ByteCode's command-location
 *	arrays, as its engine reads them: one signed byte, or the byte 0xFF
 *	and the value in four bytes, most significant first.
 */
#ifndef DREMLIN_CMD_LOC_H
#define DREMLIN_CMD_LOC_H

#include "common/tcl_internal.h"


namespace dremlin {

/* Reads one entry and moves p past it. The caller knows it is there. */
inline int ReadCmdLocEntry(const unsigned char *&p)
{
    if (*p == 0xFF) {
	int value = static_cast<int>((unsigned(p[1]) << 24) | (unsigned(p[2]) << 16)
		| (unsigned(p[3]) << 8) | unsigned(p[4]));
	p += 5;
	return value;
    }
    return static_cast<signed char>(*p++);
}

/* Bytes of the entry that starts at p. */
inline int CmdLocEntrySize(const unsigned char *p)
{
    return *p == 0xFF ? 5 : 1;
}

/* What reading an entry from an array that ends at end found. */
enum class CmdLocRead { kEntry, kEnd, kCut };

/* Reads one entry into value and moves p past it, or tells that the array
 * ends before the entry (kEnd) or inside it (kCut). */
inline CmdLocRead ReadCmdLocEntry(const unsigned char *&p,
	const unsigned char *end, int &value)
{
    if (p >= end) {
	return CmdLocRead::kEnd;
    }
    if (end - p < CmdLocEntrySize(p)) {
	return CmdLocRead::kCut;
    }
    value = ReadCmdLocEntry(p);
    return CmdLocRead::kEntry;
}

/* Bytes that the entry for value takes. A single byte is read back
 * signed and 0xFF starts the long form, so only 0 to 127 go in one byte. */
inline int CmdLocValueSize(long value)
{
    return value >= 0 && value <= 127 ? 1 : 5;
}

/* Writes the entry for value at p; returns the end of it. */
inline unsigned char *WriteCmdLocEntry(unsigned char *p, long value)
{
    if (CmdLocValueSize(value) == 1) {
	*p++ = static_cast<unsigned char>(value);
	return p;
    }
    auto v = static_cast<unsigned int>(static_cast<int>(value));
    *p++ = 0xFF;
    for (int shift = 24; shift >= 0; shift -= 8) {
	*p++ = static_cast<unsigned char>((v >> shift) & 0xFF);
    }
    return p;
}

/* One command of a ByteCode's command-location arrays, decoded. */
struct CommandLocation {
    int index;			/* of the command, from 0 */
    int codeOffset;
    int numCodeBytes;
    int srcOffset;
    int numSrcBytes;
};

/*
 * Calls visit(location) for each of the numCommands commands of codePtr,
 * in the order of its arrays. The arrays must hold that many entries: code
 * that Tcl compiled, or that the loader's verifier has passed.
 */
template <typename Visit>
void ForEachCommandLocation(const ByteCode *codePtr, Visit visit)
{
    const unsigned char *codeDelta = codePtr->codeDeltaStart;
    const unsigned char *codeLength = codePtr->codeLengthStart;
    const unsigned char *srcDelta = codePtr->srcDeltaStart;
    const unsigned char *srcLength = codePtr->srcLengthStart;
    CommandLocation at{0, 0, 0, 0, 0};
    for (int i = 0; i < codePtr->numCommands; i++) {
	at.index = i;
	at.codeOffset += ReadCmdLocEntry(codeDelta);
	at.numCodeBytes = ReadCmdLocEntry(codeLength);
	at.srcOffset += ReadCmdLocEntry(srcDelta);
	at.numSrcBytes = ReadCmdLocEntry(srcLength);
	visit(at);
    }
}

} // namespace dremlin

#endif /* DREMLIN_CMD_LOC_H */
