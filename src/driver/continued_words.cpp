/*
 * continued_words.cpp --
 *
 *	Tcl compiles if, while, for and expr inline only when each of their
 *	words is a simple word. A braced word that holds a backslash-newline
 *	is not one: Tcl's parser gives it a backslash token for each, so Tcl
 *	compiles the whole command as a call, and the scripts in its words,
 *	with the procedures they define, are compiled only when it runs (a
 *	procedure body inside an `if` that checks the Tcl version, with a
 *	message continued over two lines, ships as text). Every word of these
 *	commands is a script, an expression or a keyword, in which a
 *	backslash-newline reads as the space that it stands for: inside a
 *	nested braced or quoted word Tcl replaces it when it parses that word,
 *	elsewhere it separates words as the space does. So while a compilation
 *	runs, these commands' compile procedures see such a word as the simple
 *	word of its text between the braces; the lines of the commands in it
 *	are counted in that text, as for any braced word.
 */
#include "driver/driver.h"

#include <vector>

namespace {

/* The commands whose every word is code or a keyword. */
const char *const kCodeWordCommands[] = {"::if", "::while", "::for", "::expr"};

/* A command whose compile procedure is wrapped, with the one it had. */
struct Wrapped {
    Command *cmdPtr;
    CompileProc *compileProc;
};

/* The commands wrapped by the compilations under way in this thread. */
thread_local std::vector<Wrapped> wrapped;

CompileProc *OriginalCompileProc(const Command *cmdPtr)
{
    for (const Wrapped &entry : wrapped) {
	if (entry.cmdPtr == cmdPtr) {
	    return entry.compileProc;
	}
    }
    return nullptr;
}

/* A braced word with a backslash-newline: its components are text and
 * backslash tokens. */
bool IsContinuedBracedWord(const Tcl_Token *wordPtr)
{
    return wordPtr->type == TCL_TOKEN_WORD && wordPtr->start[0] == '{' && wordPtr->size >= 2;
}

/* The tokens of the command with each such word made a simple word of
 * its text between the braces; empty when it has none. */
std::vector<Tcl_Token> SimpleWordTokens(const Tcl_Parse *parsePtr)
{
    std::vector<Tcl_Token> tokens;
    bool changed = false;
    const Tcl_Token *wordPtr = parsePtr->tokenPtr;
    for (int i = 0; i < parsePtr->numWords; i++) {
	if (IsContinuedBracedWord(wordPtr)) {
	    tokens.push_back(Tcl_Token{TCL_TOKEN_SIMPLE_WORD, wordPtr->start, wordPtr->size, 1});
	    tokens.push_back(Tcl_Token{TCL_TOKEN_TEXT, wordPtr->start + 1, wordPtr->size - 2, 0});
	    changed = true;
	} else {
	    tokens.insert(tokens.end(), wordPtr, wordPtr + wordPtr->numComponents + 1);
	}
	wordPtr += wordPtr->numComponents + 1;
    }
    if (!changed) {
	tokens.clear();
    }
    return tokens;
}

int CompileWithSimpleWords(Tcl_Interp *interp, Tcl_Parse *parsePtr, Command *cmdPtr,
	CompileEnv *envPtr)
{
    CompileProc *original = OriginalCompileProc(cmdPtr);
    if (original == nullptr) {
	return TCL_ERROR;	/* compiled as a call */
    }
    std::vector<Tcl_Token> tokens = SimpleWordTokens(parsePtr);
    if (tokens.empty()) {
	return original(interp, parsePtr, cmdPtr, envPtr);
    }
    /* A copy: when the compile procedure fails, Tcl compiles the command
     * as a call from the parse it has, with the words as they are. */
    Tcl_Parse simple = *parsePtr;
    simple.tokenPtr = tokens.data();
    simple.numTokens = simple.tokensAvailable = static_cast<int>(tokens.size());
    return original(interp, &simple, cmdPtr, envPtr);
}

} // namespace

dremlin::ContinuedWordsCompiled::ContinuedWordsCompiled(Tcl_Interp *interp)
    : first_(wrapped.size())
{
    for (const char *name : kCodeWordCommands) {
	auto cmdPtr = reinterpret_cast<Command *>(Tcl_FindCommand(interp, name, nullptr,
		TCL_GLOBAL_ONLY));
	if (cmdPtr == nullptr || cmdPtr->compileProc == nullptr
		|| cmdPtr->compileProc == CompileWithSimpleWords) {
	    continue;
	}
	wrapped.push_back(Wrapped{cmdPtr, cmdPtr->compileProc});
	cmdPtr->compileProc = CompileWithSimpleWords;
    }
}

dremlin::ContinuedWordsCompiled::~ContinuedWordsCompiled()
{
    while (wrapped.size() > first_) {
	const Wrapped &entry = wrapped.back();
	if (entry.cmdPtr->compileProc == CompileWithSimpleWords) {
	    entry.cmdPtr->compileProc = entry.compileProc;
	}
	wrapped.pop_back();
    }
}
