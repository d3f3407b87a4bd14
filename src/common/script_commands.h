/*
 * script_commands.h --
 *
 *	Tcl's own commands that take scripts or procedure bodies as words and
 *	run them when they run: namespace eval, the loops and catches that
 *	Tcl 8.6 leaves as invocations at the top level, switch in the forms
 *	it does not compile inline, eval, uplevel and after, and TclOO's definition
 *	commands; and namespace import, which holds no code but may need a
 *	check after it runs. The compiler compiles those words of such a command ahead of
 *	time; the loader's mervane::bcscript checks that the command it is
 *	asked to run is still Tcl's own and hands it the compiled words. Both
 *	read the words by the one rule here, so that they always agree on
 *	which word is a script.
 */
#ifndef DREMLIN_SCRIPT_COMMANDS_H
#define DREMLIN_SCRIPT_COMMANDS_H

#include <tcl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct Command;

namespace dremlin {

enum class ScriptCommand {
    Foreach, Lmap, Catch, Try,
    Switch,		/* in the forms Tcl leaves as invocations, with
			 * separate words (see SwitchStringIndex) */
    If, While, For,	/* when Tcl leaves them as invocations (a word
			 * that is not a simple word, as in "if $x {...}") */
    Eval,		/* with one word, its script */
    Uplevel,		/* with a literal level and one script word, or one
			 * script word that reads as no level */
    After,		/* after ms script, after idle script: stored, run
			 * later at the top level (see StoresScripts) */
    DictFor, DictMap, DictUpdate, DictWith,
    NamespaceEval,
    NamespaceImport,	/* holds no code: run through the loader so that
			 * what it brings in is checked (see below) */
    Define,		/* oo::define */
    ObjDefine,		/* oo::objdefine */
    Class,		/* the object oo::class */
    Method,		/* method of oo::define and oo::objdefine scripts */
    Constructor,
    Destructor,
};

/* The argument index of a body word that takes no argument list (a
 * destructor's): the body is compiled for an empty list. */
constexpr int kNoArgumentList = -2;

/* One word of a command that holds code. */
struct ScriptWord {
    int index;			/* the word, counted from the command name */
    int argsIndex;		/* -1: a script; otherwise a procedure body
				 * whose argument list is this word (or
				 * kNoArgumentList) */
};

/* The words of one invocation that hold code, and the Tcl command the
 * invoked one hands them to, which must be Tcl's own as well ("" when the
 * command runs them itself). */
struct ScriptForm {
    std::vector<ScriptWord> words;
    std::string delegate;
};

/* Where Tcl creates one such command in every interpreter. */
struct OwnCommandName {
    const char *name;
    ScriptCommand kind;
};

/* Every such command: a table of numOwn names. */
const OwnCommandName *OwnScriptCommandNames(size_t *numOwn);

/*
 * The kind of the command that token is when it is Tcl's own: the command
 * that Tcl made under that name with the interpreter, never renamed,
 * hidden or replaced since (see IsTclsOwnCommand). False for every other
 * command, and for a null token.
 */
bool IdentifyScriptCommand(Tcl_Command token, ScriptCommand *kind);

/*
 * IdentifyScriptCommand for a caller that asks about the same few commands
 * again and again (the loader's script command). The last command found
 * to be Tcl's own is kept, with a reference to its record, so that its
 * address stays that command's: asked about it again, the answer is the
 * same unless the command changed in what the search reads (its epoch,
 * which a rename, hiding or deletion bumps, and its functions).
 */
class ScriptCommandMemo {
public:
    ScriptCommandMemo() = default;
    ScriptCommandMemo(const ScriptCommandMemo &) = delete;
    ScriptCommandMemo &operator=(const ScriptCommandMemo &) = delete;
    ~ScriptCommandMemo();

    bool Identify(Tcl_Command token, ScriptCommand *kind);

private:
    bool Unchanged() const;
    void Remember(Tcl_Command token, ScriptCommand kind);

    Command *cmdPtr_ = nullptr;
    Tcl_ObjCmdProc *objProc_ = nullptr;
    Tcl_ObjCmdProc *nreProc_ = nullptr;
    Tcl_CmdDeleteProc *deleteProc_ = nullptr;
    ScriptCommand kind_ = ScriptCommand::Eval;
    size_t row_ = 0;	/* the row of the table found last */
};

/*
 * The words of an invocation of a command of this kind with objc words
 * that hold code. word(i) is the text of word i, or nullptr when it is
 * not known (not a literal); the forms that depend on a keyword need it.
 * False when the invocation has no such word, is malformed, or depends on
 * a word that is not known: the command then runs as it stands. A try
 * handler "-" is no script. namespace import has the form without words.
 */
bool ScriptFormOf(ScriptCommand kind, int objc,
	const std::function<const char *(int)> &word, ScriptForm *form);

/*
 * The index of the string word of an invocation of switch with objc words,
 * read as Tcl's switch reads its words: options are looked for only in
 * front of the last two words, -matchvar and -indexvar take the word
 * after them, and "--" or the first word without a leading "-" ends them;
 * an option may be abbreviated, as switch takes it. A word that is not
 * known (nullptr) is taken for the string, as it is when its value has no
 * leading "-": code that runs the bodies compiled for that reading checks
 * at run time that the value reads so (see SwitchRefusesWords). -1 when an
 * option is none of switch's or no word is left. The patterns and bodies
 * follow the string, as separate words or in one list word.
 */
int SwitchStringIndex(int objc, const std::function<const char *(int)> &word);

/*
 * Whether switch refuses these words before it runs any body, raising an
 * error of its own: an option that is none of its, no word after the
 * options, or separate pattern and body words of an odd number or with a
 * last body "-".
 */
bool SwitchRefusesWords(int objc, const std::function<const char *(int)> &word);

/*
 * Whether the command keeps its script words to run them after it has
 * returned (after): they go to it as values that hold their compiled code
 * themselves, not as stubs of the call under way.
 */
bool StoresScripts(ScriptCommand kind);

/*
 * How uplevel reads its first word, as Tcl's TclObjGetFrame reads it: 1
 * when the text is a level (a non-negative integer, or "#" and one), with
 * *absolute set for the "#" form and *level to its number; 0 when it is no
 * level (uplevel then takes it for the script, at level 1); -1 when uplevel
 * refuses it as a bad level (a "#" or a digit in front of anything else).
 */
int UplevelLevelOf(const char *text, bool *absolute, int *level);

/*
 * Tcl compiles namespace eval and the dict subcommands into calls of
 * their implementations (::tcl::namespace::eval, ::tcl::dict::for, ...),
 * which is all the code holds. Whether the ensemble that the source names
 * (namespace, dict), resolved in the current namespace, is still Tcl's
 * own: the source would call a replacement with the text. True for the
 * kinds that no ensemble stands for.
 */
bool EnsembleIsTclsOwn(Tcl_Interp *interp, ScriptCommand kind);

/* Whether token, what the ensemble word of a kind (EnsembleWordOf)
 * resolves to, is Tcl's own ensemble of that name; false for null. */
bool IsTclsOwnEnsemble(Tcl_Command token, const char *word);

/* The ensemble word of such a kind ("namespace", "dict"), or nullptr. */
const char *EnsembleWordOf(ScriptCommand kind);

/*
 * Whether a word of namespace import is a pattern whose matches the file
 * cannot know: a qualified name whose tail holds a glob character
 * ("::asn::*"). The compiler compiles the file's commands inline in spite
 * of such an import and runs the import through the loader, which checks
 * after it that it brought in no command that code compiled inline takes
 * for Tcl's own.
 */
bool IsOpenImportPattern(const char *word);

} // namespace dremlin

#endif /* DREMLIN_SCRIPT_COMMANDS_H */
