/*
 * base85.cpp --
 *
 *	Byte sequences: a count line, then the bytes in base 85, five digits
 *	for four bytes (least significant first), "z" for a zero group, cut
 *	into lines of 72 characters. Each line is encoded on the stack and
 *	put into the output buffer whole.
 */
#include "writer/writer.h"
#include "common/format.h"

#include <cstring>

namespace dremlin {

namespace fmt = format;

namespace {

/* Digit characters by value, so that a group costs no branches. */
struct DigitChars {
    char value[85];
    constexpr DigitChars() : value()
    {
	for (int d = 0; d < 85; d++) {
	    value[d] = fmt::DigitChar(d);
	}
    }
};
constexpr DigitChars kDigitChars;

/* The characters of one group of count bytes (1 to 4): "z" for zero,
 * otherwise count + 1 digits. Returns the end of what it wrote. */
char *EncodeGroup(const unsigned char *bytes, int count, char *p)
{
    unsigned int word = 0;
    for (int i = 0; i < count; i++) {
	word |= static_cast<unsigned int>(bytes[i]) << (8 * i);
    }
    if (word == 0) {
	*p++ = fmt::kZeroGroup;
	return p;
    }
    for (int i = 0; i <= count; i++) {
	*p++ = kDigitChars.value[word % 85];
	word /= 85;
    }
    return p;
}

/* The same for a group of four bytes, the most of every sequence, with
 * its loops unrolled. */
char *EncodeFullGroup(const unsigned char *bytes, char *p)
{
    unsigned int word = static_cast<unsigned int>(bytes[0])
	    | static_cast<unsigned int>(bytes[1]) << 8
	    | static_cast<unsigned int>(bytes[2]) << 16
	    | static_cast<unsigned int>(bytes[3]) << 24;
    if (word == 0) {
	*p = fmt::kZeroGroup;
	return p + 1;
    }
    p[0] = kDigitChars.value[word % 85];
    word /= 85;
    p[1] = kDigitChars.value[word % 85];
    word /= 85;
    p[2] = kDigitChars.value[word % 85];
    word /= 85;
    p[3] = kDigitChars.value[word % 85];
    p[4] = kDigitChars.value[word / 85];
    return p + 5;
}

} // namespace

void EmitByteSequence(const unsigned char *bytes, int length, Output &out)
{
    EmitInt(length, '\n', out);
    const int lineLength = fmt::kEncodedLineLength;
    int pos = 0;
    /* The digits are one stream with a line feed after every 72 of them,
     * so a group may go on in the next line: the line is put out once it
     * is full and the rest of its last group moves to the front. */
    char line[fmt::kEncodedLineLength + 5];
    int filled = 0;
    while (pos < length) {
	int count = length - pos < 4 ? length - pos : 4;
	char *end = count == 4 ? EncodeFullGroup(bytes + pos, line + filled)
		: EncodeGroup(bytes + pos, count, line + filled);
	filled = static_cast<int>(end - line);
	pos += count;
	if (filled >= lineLength) {
	    out.Put(line, lineLength);
	    out.Put('\n');
	    filled -= lineLength;
	    memcpy(line, line + lineLength, filled);
	}
    }
    out.Put(line, filled);
    out.Put('\n');
}

} // namespace dremlin
