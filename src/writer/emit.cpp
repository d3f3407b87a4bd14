/*
 * emit.cpp --
 *
 *	The output primitives through which every item of a bytecode file
 *	reaches the writer's buffer (output.h), and the stage prefix of a
 *	failure's report.
 */
#include "writer/writer.h"

#include <charconv>
#include <cstring>

namespace dremlin {

void EmitInt(int value, char separator, Output &out)
{
    /* Numbers are most of a file's items: std::to_chars skips the format
     * parsing of snprintf. */
    char buffer[16];
    char *end = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value).ptr;
    if (separator != '\0') {
	*end++ = separator;
    }
    out.Put(buffer, static_cast<size_t>(end - buffer));
}

void EmitString(const char *string, int length, char separator, Output &out)
{
    if (length < 0) {
	length = static_cast<int>(strlen(string));
    }
    out.Put(string, static_cast<size_t>(length));
    if (separator != '\0') {
	out.Put(separator);
    }
}

void EmitChar(char character, char separator, Output &out)
{
    out.Put(character);
    out.Put(separator);
}

} // namespace dremlin
