/*
 * script_walk.cpp --
 *
 *	Reading a script and the scripts inside it (see script_walk.h).
 */
#include "procs/script_walk.h"

namespace dremlin {

namespace {

/* Scripts nested deeper than this are not read: a file that deep is not
 * one a person writes, and the C stack must not run out. */
const int kMaxScriptDepth = 200;

} // namespace

bool LiteralWord(const Tcl_Token *wordPtr, std::string &text)
{
    if (wordPtr->type == TCL_TOKEN_SIMPLE_WORD) {
	text.assign(wordPtr[1].start, wordPtr[1].size);
	return true;
    }
    if (wordPtr->type != TCL_TOKEN_WORD) {
	return false;
    }
    text.clear();
    for (int i = 1; i <= wordPtr->numComponents; i++) {
	const Tcl_Token &part = wordPtr[i];
	if (part.type == TCL_TOKEN_TEXT) {
	    text.append(part.start, part.size);
	} else if (part.type == TCL_TOKEN_BS) {
	    char utf[TCL_UTF_MAX];
	    text.append(utf, Tcl_UtfBackslash(part.start, nullptr, utf));
	} else {
	    return false;
	}
    }
    return true;
}

void ScriptWalk::Script(const char *script, int length, int depth)
{
    if (depth > kMaxScriptDepth) {
	complete_ = false;
	return;
    }
    const char *p = script, *end = script + length;
    while (p < end) {
	Tcl_Parse parse;
	if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) {
	    return;	/* The compiler reports the syntax error. */
	}
	Command(parse);
	const Tcl_Token *tokenPtr = parse.tokenPtr;
	for (int i = 0; i < parse.numWords; i++) {
	    Word(tokenPtr, depth);
	    tokenPtr += tokenPtr->numComponents + 1;
	}
	p = parse.commandStart + parse.commandSize;
	Tcl_FreeParse(&parse);
    }
}

/*
 * Every word the compiler could take as the text of a script is read as
 * one: a braced or quoted word, and a word of text and backslash
 * sequences, as its value (which is shorter than the word). So is every
 * command substitution of a word. A script that a compilation compiles
 * inside this one is then read here already. (A bare word of text alone
 * is one word of one command, which holds no other.)
 */
void ScriptWalk::Word(const Tcl_Token *wordPtr, int depth)
{
    if (wordPtr->type == TCL_TOKEN_SIMPLE_WORD) {
	if (wordPtr->start[0] == '{' || wordPtr->start[0] == '"') {
	    Nested(wordPtr[1].start, wordPtr[1].size, depth + 1);
	}
	return;
    }
    std::string value;
    if (LiteralWord(wordPtr, value)) {
	/* Text alone (a bare word with a lone "$") is one word again. */
	if (static_cast<int>(value.size()) < wordPtr->size) {
	    Nested(value.data(), static_cast<int>(value.size()), depth + 1);
	}
	return;
    }
    for (int i = 1; i <= wordPtr->numComponents; i++) {
	const Tcl_Token &part = wordPtr[i];
	if (part.type == TCL_TOKEN_COMMAND && part.size >= 2) {
	    Nested(part.start + 1, part.size - 2, depth + 1);
	}
    }
}

void ScriptWalk::Nested(const char *script, int length, int depth)
{
    if (NeedsReading(script, length)) {
	Script(script, length, depth);
    }
}

} // namespace dremlin
