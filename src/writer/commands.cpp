/*
 * commands.cpp --
 *
 *	The command table of an image: for each command, the line of its
 *	script on which it starts, and the literal whose string is the
 *	command's name as written (its first word), if the code holds one.
 *	The file carries no source; from the table the loader lays out a
 *	stand-in text with the commands on their lines, which is what Tcl
 *	counts error lines in and quotes after "while executing". Only a
 *	literal can name a command, so the table reveals nothing of the
 *	source that the file does not hold already.
 */
#include "writer/writer.h"
#include "procs/scripts.h"
#include "common/types.h"
#include "common/cmd_loc.h"
#include "common/format.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace fmt = dremlin::format;

namespace {

/*
 * The length of a first word that is plain text up to white space or the
 * end of the command: no substitution, no backslash, not braced or
 * quoted, no comment. Such a word is a simple word of that text, known
 * without parsing the command, whose text holds every command nested in
 * it (parsing all of it for every command would read a file once per
 * level of nesting). 0 for any other first word.
 */
int PlainFirstWordLength(const char *command, int length)
{
    if (length <= 0 || command[0] == '{' || command[0] == '"' || command[0] == '#') {
	return 0;
    }
    for (int i = 0; i < length; i++) {
	switch (command[i]) {
	case ' ': case '\t': case '\n': case '\r': case '\f': case '\v': case ';':
	    return i;
	case '$': case '[': case '\\':
	    return 0;
	default:
	    break;
	}
    }
    return length;
}

/* The first word of the command text, when it is a plain word (no
 * substitution); empty otherwise. */
std::string FirstWord(const char *command, int length)
{
    int plain = PlainFirstWordLength(command, length);
    if (plain > 0) {
	return std::string(command, plain);
    }
    Tcl_Parse parse;
    if (length <= 0 || Tcl_ParseCommand(nullptr, command, length, 0, &parse) != TCL_OK) {
	return std::string();
    }
    std::string word;
    if (parse.numWords > 0 && parse.tokenPtr[0].type == TCL_TOKEN_SIMPLE_WORD) {
	const Tcl_Token &text = parse.tokenPtr[1];
	word.assign(text.start, text.size);
    }
    Tcl_FreeParse(&parse);
    return word;
}

/* The first string literal of each text that can name a command. */
std::unordered_map<std::string, int> NameLiterals(ByteCode *codePtr)
{
    std::unordered_map<std::string, int> names;
    for (int i = 0; i < codePtr->numLitObjects; i++) {
	Tcl_Obj *objPtr = codePtr->objArrayPtr[i];
	if (objPtr->typePtr == procBodyTypePtr || objPtr->typePtr == byteCodeTypePtr
		|| objPtr->typePtr == &compiledScriptType) {
	    continue;	/* Not written as a string. */
	}
	int length;
	const char *string = Tcl_GetStringFromObj(objPtr, &length);
	/* A line feed would break the stand-in text's lines. */
	if (length > 0 && length <= fmt::kMaxCommandNameBytes
		&& memchr(string, '\n', length) == nullptr) {
	    names.emplace(std::string(string, length), i);
	}
    }
    return names;
}

} // namespace

void CollectCommandTable(ByteCode *codePtr, std::vector<int> &lines,
	std::vector<int> &names)
{
    lines.assign(codePtr->numCommands, 1);
    names.assign(codePtr->numCommands, fmt::kNoNameLiteral);
    if (codePtr->source == nullptr || codePtr->srcDeltaStart == nullptr) {
	return;
    }
    const unsigned char *delta = codePtr->srcDeltaStart;
    const unsigned char *length = codePtr->srcLengthStart;
    std::unordered_map<std::string, int> nameLiterals = NameLiterals(codePtr);
    int offset = 0, line = 1, counted = 0;
    for (int i = 0; i < codePtr->numCommands; i++) {
	offset += dremlin::ReadCmdLocEntry(delta);
	int numBytes = dremlin::ReadCmdLocEntry(length);
	if (offset < 0 || numBytes < 0 || offset + numBytes > codePtr->numSrcBytes) {
	    continue;	/* Not from this source: no line to give. */
	}
	/* Commands come in source order, nested ones inside their outer
	 * command, so the count mostly moves forward; it moves back over
	 * the text between when a command starts before the one before. */
	for (; counted > offset; counted--) {
	    if (codePtr->source[counted - 1] == '\n') {
		line--;
	    }
	}
	for (; counted < offset; counted++) {
	    if (codePtr->source[counted] == '\n') {
		line++;
	    }
	}
	lines[i] = line;
	auto found = nameLiterals.find(FirstWord(codePtr->source + offset, numBytes));
	if (found != nameLiterals.end()) {
	    names[i] = found->second;
	}
    }
}
