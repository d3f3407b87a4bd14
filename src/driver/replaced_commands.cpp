/*
 * replaced_commands.cpp --
 *
 *	The commands with a compile procedure that a script may replace
 *	itself. From source, Tcl compiles such a command inline only while it
 *	is the built-in, and compiles the script's commands again once the
 *	script has defined its own (the compile epoch); precompiled code never
 *	is compiled again. So a command whose name the script defines with
 *	proc, renames (to or from), aliases with interp alias or imports with
 *	namespace import is compiled as an ordinary call everywhere in the
 *	file: the call reaches whatever command has the name when it runs,
 *	as from source.
 *
 *	The script is read as Tcl's parser reads it (procs/script_walk.h): every command, and
 *	inside it every word without substitutions (braced, quoted, or of
 *	text and backslash sequences) and every command substitution as a
 *	script of its own (a namespace body, a procedure body, the script of
 *	a loop), so that a definition anywhere in the file is found. A word
 *	that is data and happens to hold such a command only makes the file
 *	call a command it could have compiled inline. Since every script the
 *	compiler compiles inside the file is such a word, the one reading of
 *	the whole file covers them all. Only namespace import takes patterns:
 *	a procedure may be named "*". A pattern of another namespace's
 *	commands ("::asn::*") may be left to the loader's check after the
 *	import instead (compile_obj.cpp): it is then only counted.
 */
#include "driver/driver.h"

#include "common/script_commands.h"
#include "procs/script_walk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace dremlin {

namespace {

/* A name the script gives a command; those of namespace import are
 * patterns. */
struct DefinedName {
    std::string text;
    bool isPattern;
};

/* The part of a command name after its last namespace separator. */
std::string Tail(const std::string &name)
{
    size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

/* Whether a command of this name (its tail) may define command names. */
bool MayDefine(const std::string &tail)
{
    return tail == "proc" || tail == "rename" || tail == "interp" || tail == "namespace";
}

/* Adds the command of that name, if it compiles inline, once. */
void AddIfCompiled(Tcl_Interp *interp, const std::string &name,
	std::vector<Command *> &commands)
{
    auto cmdPtr = reinterpret_cast<Command *>(Tcl_FindCommand(interp, name.c_str(),
	    nullptr, TCL_GLOBAL_ONLY));
    if (cmdPtr == nullptr || cmdPtr->compileProc == nullptr) {
	return;
    }
    for (Command *known : commands) {
	if (known == cmdPtr) {
	    return;
	}
    }
    commands.push_back(cmdPtr);
}

/*
 * Whether a name is proc's. Its compile procedure while a file compiles is
 * the compiler's recording hook, not code compiled inline: the definitions
 * it records run through mervane::bcproc, which checks when it runs that
 * proc is still Tcl's own where it is called (imported under that name or
 * not) and raises MERVANE PROC REPLACED otherwise. So neither a name nor a
 * pattern that a file imports makes it compile proc as a call.
 */
bool IsProcName(const std::string &tail)
{
    return tail == "proc";
}

/* The global commands that compile inline and match a pattern of
 * namespace import. */
void AddMatchingCompiled(Tcl_Interp *interp, const std::string &pattern,
	std::vector<Command *> &commands)
{
    Namespace *globalNsPtr = reinterpret_cast<Interp *>(interp)->globalNsPtr;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entryPtr = Tcl_FirstHashEntry(&globalNsPtr->cmdTable, &search);
	    entryPtr != nullptr; entryPtr = Tcl_NextHashEntry(&search)) {
	auto name = static_cast<const char *>(
		Tcl_GetHashKey(&globalNsPtr->cmdTable, entryPtr));
	if (Tcl_StringMatch(name, pattern.c_str()) && !IsProcName(name)) {
	    AddIfCompiled(interp, std::string("::") + name, commands);
	}
    }
}

/*
 * ---------------------------------------------------------------------
 * A quick look at the text before it is read command by command: most
 * files replace nothing, and reading one command by command costs about
 * as much as Tcl's own parse of it. The look is sound: when it clears a
 * text, the reading would find no name that names a command compiled
 * inline. A backslash sequence \X gives X itself or a character that is
 * no letter (\n, \t), so the letters of a word, at any level of
 * substitution, stand in the text in their order with at most
 * backslashes between them; only \x, \u, \U and octal digits can make a
 * letter of others, or a separator such as ':' or ';' that the look would
 * take for a letter of the word before it. The look clears a text that
 * has none of those,
 * in which "rename", "alias" and "import" do not occur even with
 * backslashes between their letters, and in which every "proc" that may
 * stand as a word is followed by no second word or by a plain name (no
 * substitution, no backslash) that names no command compiled inline,
 * neither as written nor by its tail globally.
 * ---------------------------------------------------------------------
 */

/* Whether the backslash sequence at p may make a letter of other text, or
 * a character that its digits hide from the look ("\072\072proc" is
 * "::proc"). */
bool MakesLetters(const char *p, const char *end)
{
    if (p + 1 >= end) {
	return false;
    }
    char c = p[1];
    return c == 'x' || c == 'u' || c == 'U' || (c >= '0' && c <= '7');
}

bool NoEscapeMakesLetters(const char *text, const char *end)
{
    for (const char *p = text; (p = static_cast<const char *>(
	    std::memchr(p, '\\', end - p))) != nullptr; p++) {
	if (MakesLetters(p, end)) {
	    return false;
	}
    }
    return true;
}

/* The end of word's letters at p, with backslashes allowed between them,
 * or nullptr. */
const char *LooseMatch(const char *p, const char *end, const char *word)
{
    for (const char *w = word; *w != '\0'; w++) {
	if (w != word) {
	    while (p < end && *p == '\\') {
		p++;
	    }
	}
	if (p >= end || *p != *w) {
	    return nullptr;
	}
	p++;
    }
    return p;
}

/*
 * Each place where word occurs loosely: where its match starts and ends.
 * A match with backslashes has its first one within the word's length of
 * its start, so those are looked for around the backslashes alone.
 */
template <typename Visit>
bool ForEachLooseOccurrence(const char *text, const char *end, const char *word, Visit visit)
{
    size_t length = std::strlen(word);
    for (const char *p = text; (p = static_cast<const char *>(
	    std::memchr(p, word[0], end - p))) != nullptr; p++) {
	if (static_cast<size_t>(end - p) >= length && std::memcmp(p, word, length) == 0
		&& !visit(p, p + length)) {
	    return false;
	}
    }
    for (const char *b = text; (b = static_cast<const char *>(
	    std::memchr(b, '\\', end - b))) != nullptr; b++) {
	size_t before = std::min(static_cast<size_t>(b - text), length - 1);
	for (const char *p = b - before; p < b; p++) {
	    const char *after = *p == word[0] ? LooseMatch(p, end, word) : nullptr;
	    if (after != nullptr && static_cast<size_t>(after - p) > length
		    && !visit(p, after)) {
		return false;
	    }
	}
    }
    return true;
}

bool OccursLoosely(const char *text, const char *end, const char *word)
{
    return !ForEachLooseOccurrence(text, end, word,
	    [](const char *, const char *) { return false; });
}

/* A byte that continues a word of letters: "xproc" ends no word "proc". */
bool WordByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_'
	    || static_cast<unsigned char>(c) >= 0x80;
}

/* Whether the letters from start to after may be a word's tail of their own. */
bool MayEndWord(const char *text, const char *end, const char *start, const char *after)
{
    bool begins = start == text || !WordByte(start[-1])
	    || (start - text >= 2 && start[-2] == '\\');
    return begins && (after == end || !WordByte(*after));
}

/* What separates the words of a command besides a line feed (Tcl's
 * TYPE_SPACE). */
bool IsWordSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

enum class NameLook { None, Plain, Unclear };

/*
 * The second word after a "proc" that ends at after: None when the command
 * ends first, Plain with the name when it is plain text, else Unclear.
 */
NameLook NameAfterProc(const char *after, const char *end, std::string &name)
{
    const char *p = after;
    while (p < end && (*p == '"' || *p == '}')) {
	p++;	/* the end of a quoted or braced "proc" */
    }
    while (p < end && (IsWordSpace(*p) || (*p == '\\' && p + 1 < end
	    && p[1] != '\0' && std::strchr(" \t\nt", p[1]) != nullptr))) {
	p += *p == '\\' ? 2 : 1;
    }
    if (p == end || *p == '\n' || *p == ';') {
	return NameLook::None;
    }
    char closer = 0;
    if (*p == '{' || *p == '"') {
	closer = *p == '{' ? '}' : '"';
	p++;
    }
    const char *start = p;
    for (; p < end && *p != closer; p++) {
	switch (*p) {
	case ' ': case '\t': case '\n': case '\r': case '\f': case '\v': case ';':
	    break;
	case '\\': case '$': case '[': case ']': case '{': case '}': case '"':
	    return NameLook::Unclear;
	default:
	    continue;
	}
	break;
    }
    if (closer != 0 && (p == end || *p != closer)) {
	return NameLook::Unclear;
    }
    name.assign(start, p - start);
    return name.empty() ? NameLook::None : NameLook::Plain;
}

/* Whether a plain name given to proc names a command compiled inline. */
bool NamesCompiledCommand(Tcl_Interp *interp, const std::string &name)
{
    std::string tail = Tail(name);
    if (IsProcName(tail)) {
	return false;	/* as the reading skips it */
    }
    std::vector<Command *> found;
    AddIfCompiled(interp, name, found);
    AddIfCompiled(interp, "::" + tail, found);
    return !found.empty();
}

bool ClearedQuickly(Tcl_Interp *interp, const char *text, int length)
{
    const char *end = text + length;
    if (!NoEscapeMakesLetters(text, end) || OccursLoosely(text, end, "rename")
	    || OccursLoosely(text, end, "alias") || OccursLoosely(text, end, "import")) {
	return false;
    }
    std::string name;
    return ForEachLooseOccurrence(text, end, "proc",
	    [&](const char *start, const char *after) {
		if (!MayEndWord(text, end, start, after)) {
		    return true;
		}
		switch (NameAfterProc(after, end, name)) {
		case NameLook::None:
		    return true;
		case NameLook::Unclear:
		    return false;
		case NameLook::Plain:
		    break;
		}
		return !NamesCompiledCommand(interp, name);
	    });
}

class DefinitionScan : public ScriptWalk {
public:
    DefinitionScan(Tcl_Interp *interp, std::vector<DefinedName> &names)
	: interp_(interp), names_(names) {}

private:
    /* Records the names a command defines. */
    void Command(const Tcl_Parse &parse) override
    {
	std::string first;
	if (parse.numWords > 0 && LiteralWord(parse.tokenPtr, first) && MayDefine(Tail(first))) {
	    Definition(parse);
	}
    }

    /* The names a command of proc, rename, interp alias or namespace
     * import defines. */
    void Definition(const Tcl_Parse &parse)
    {
	std::vector<std::string> words;
	const Tcl_Token *tokenPtr = parse.tokenPtr;
	for (int i = 0; i < parse.numWords; i++) {
	    std::string text;
	    words.push_back(LiteralWord(tokenPtr, text) ? text : std::string());
	    tokenPtr += tokenPtr->numComponents + 1;
	}
	std::string command = Tail(words[0]);
	size_t first = 0, last = 0;	/* The words that name commands. */
	bool patterns = false;
	if (command == "proc" || (command == "rename" && words.size() >= 2)) {
	    first = 1;
	    last = command == "proc" ? 1 : 2;
	} else if (command == "interp" && words.size() >= 4 && words[1] == "alias") {
	    first = last = 3;
	} else if (command == "namespace" && words.size() >= 3 && words[1] == "import") {
	    first = 2;
	    last = words.size() - 1;
	    patterns = true;
	}
	for (size_t i = first; i != 0 && i <= last && i < words.size(); i++) {
	    if (!words[i].empty() && words[i] != "-force") {
		names_.push_back(DefinedName{words[i], patterns});
	    }
	}
    }

    /* A script the quick look clears holds no definition at any depth, so
     * it needs no reading (which is most procedure bodies). */
    bool NeedsReading(const char *script, int length) override
    {
	return !ClearedQuickly(interp_, script, length);
    }

    Tcl_Interp *interp_;
    std::vector<DefinedName> &names_;
};

} // namespace

std::vector<Command *> CommandsTheScriptMayReplace(Tcl_Interp *interp,
	Tcl_Obj *scriptPtr, bool *completePtr, int *deferredPtr)
{
    if (deferredPtr != nullptr) {
	*deferredPtr = 0;
    }
    std::vector<DefinedName> names;
    int length;
    const char *script = Tcl_GetStringFromObj(scriptPtr, &length);
    if (ClearedQuickly(interp, script, length)) {
	*completePtr = true;
	return {};
    }
    DefinitionScan scan(interp, names);
    scan.Script(script, length);
    *completePtr = scan.complete();

    std::vector<Command *> commands;
    for (const DefinedName &name : names) {
	std::string tail = Tail(name.text);
	if (IsProcName(tail)) {
	    continue;
	}
	if (name.isPattern && deferredPtr != nullptr
		&& dremlin::IsOpenImportPattern(name.text.c_str())) {
	    ++*deferredPtr;
	    continue;
	}
	if (name.isPattern && tail.find_first_of("*?[\\") != std::string::npos) {
	    AddMatchingCompiled(interp, tail, commands);
	    continue;
	}
	/* The name as written, from the global namespace, and the global
	 * command that a call of the same tail would reach. */
	AddIfCompiled(interp, name.text, commands);
	AddIfCompiled(interp, "::" + tail, commands);
    }
    return commands;
}

} // namespace dremlin
