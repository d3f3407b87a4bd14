/*
 * proc_lines.cpp --
 *
 *	The compiler precompiles the bodies of proc commands that it compiles
 *	inline: those of the script itself and those inside the braced bodies
 *	of commands such as if, while or catch. The search therefore parses
 *	the script with Tcl's own parser and descends into every braced word;
 *	a braced word that does not parse as a script is simply not searched.
 */
#include "proc_lines.h"

#include "common/holders.h"
#include "dremlin.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dremlin::tool {

namespace {

/* Deeper nesting than this is not searched, so that no input can exhaust
 * the stack. */
constexpr int kMaxNesting = 200;

struct ProcDefinition {
    std::string name;
    const char *commandStart;
    int commandSize;
    const char *bodyStart;	/* The body word, at its opening brace or quote. */
};

/* The value of a word known without running anything: plain text and
 * backslash sequences only. Otherwise false. */
bool LiteralWord(const Tcl_Token *word, std::string &text)
{
    if (word->type != TCL_TOKEN_SIMPLE_WORD && word->type != TCL_TOKEN_WORD) {
	return false;
    }
    text.clear();
    for (int i = 1; i <= word->numComponents; i++) {
	const Tcl_Token &part = word[i];
	if (part.type == TCL_TOKEN_TEXT) {
	    text.append(part.start, part.size);
	} else if (part.type == TCL_TOKEN_BS) {
	    char utf[TCL_UTF_MAX + 1];
	    int length = Tcl_UtfBackslash(part.start, nullptr, utf);
	    text.append(utf, length);
	} else {
	    return false;
	}
    }
    return true;
}

const Tcl_Token *NextWord(const Tcl_Token *word)
{
    return word + 1 + word->numComponents;
}

class ProcScanner {
public:
    explicit ProcScanner(Tcl_Interp *interp) : interp_(interp) {}

    void scan(const char *script, int length, int depth)
    {
	if (depth > kMaxNesting) {
	    return;
	}
	const char *p = script;
	int left = length;
	while (left > 0) {
	    Tcl_Parse parse;
	    if (Tcl_ParseCommand(interp_, p, left, 0, &parse) != TCL_OK) {
		return;
	    }
	    inspect(parse, depth);
	    const char *next = parse.commandStart + parse.commandSize;
	    Tcl_FreeParse(&parse);
	    left -= static_cast<int>(next - p);
	    p = next;
	}
    }

    std::vector<ProcDefinition> definitions;

private:
    void inspect(const Tcl_Parse &parse, int depth)
    {
	const Tcl_Token *word = parse.tokenPtr;
	std::string command, name;
	if (parse.numWords == 4 && LiteralWord(word, command)
		&& (command == "proc" || command == "::proc")
		&& LiteralWord(NextWord(word), name)) {
	    const Tcl_Token *body = NextWord(NextWord(NextWord(word)));
	    definitions.push_back({name, parse.commandStart, parse.commandSize, body->start});
	}
	for (int i = 0; i < parse.numWords; i++, word = NextWord(word)) {
	    if (word->type == TCL_TOKEN_SIMPLE_WORD && word->start[0] == '{') {
		scan(word[1].start, word[1].size, depth + 1);
	    }
	}
    }

    Tcl_Interp *interp_;
};

/* Whether a name shown in error information stands for name. Long names
 * are shown as their first bytes followed by "...". */
bool NameMatches(const std::string &shown, const std::string &name)
{
    if (shown == name) {
	return true;
    }
    const std::string ellipsis = "...";
    if (shown.size() <= ellipsis.size()
	    || shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis) != 0) {
	return false;
    }
    std::string prefix = shown.substr(0, shown.size() - ellipsis.size());
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

bool FailsAlone(Tcl_Interp *interp, const ProcDefinition &definition)
{
    ObjRef command(Tcl_NewStringObj(definition.commandStart, definition.commandSize));
    return Compiler_CompileObj(interp, command.get()) == TCL_ERROR;
}

int LineAt(const char *script, const char *position)
{
    return 1 + static_cast<int>(std::count(script, position, '\n'));
}

} // namespace

int ProcBodyLineInFile(Tcl_Interp *interp, Tcl_Obj *script, const std::string &name,
	int bodyLine)
{
    int length;
    const char *text = Tcl_GetStringFromObj(script, &length);
    ProcScanner scanner(interp);
    scanner.scan(text, length, 0);

    std::vector<const ProcDefinition *> candidates;
    for (const ProcDefinition &definition : scanner.definitions) {
	if (NameMatches(name, definition.name)) {
	    candidates.push_back(&definition);
	}
    }
    std::sort(candidates.begin(), candidates.end(),
	    [](const ProcDefinition *a, const ProcDefinition *b) {
		return a->commandStart < b->commandStart;
	    });
    const ProcDefinition *found = candidates.size() == 1 ? candidates[0] : nullptr;
    for (size_t i = 0; found == nullptr && i < candidates.size(); i++) {
	if (FailsAlone(interp, *candidates[i])) {
	    found = candidates[i];
	}
    }
    Tcl_ResetResult(interp);
    if (found == nullptr) {
	return 0;
    }
    return LineAt(text, found->bodyStart) + bodyLine - 1;
}

} // namespace dremlin::tool
