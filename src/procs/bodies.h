/*
 * bodies.h --
 *
 *	What the procedure body compiler shares beyond procs.h: the
 *	process-wide counter behind the names of its temporary commands.
 */
#ifndef DREMLIN_PROCS_BODIES_H
#define DREMLIN_PROCS_BODIES_H

#include "procs/procs.h"

#include <atomic>

namespace dremlin {

/*
 * Next number for a temporary command name "$$compiler$$dummy<N>". Shared
 * by every interpreter of the process and read and advanced in one atomic
 * step, since interpreters of several threads compile at the same time.
 * Starts at 1 and never goes back.
 */
extern std::atomic<int> dummyCmdCounter;

/* Longest procedure name shown whole in a compile error's information. */
constexpr int kErrorInfoNameLimit = 50;

/* How a compile error names what failed: "compilation of procedure" and
 * "(compiling body of proc" for procedures. */
struct BodyKind {
    const char *inMessage;
    const char *inErrorInfo;
};
extern const BodyKind kProcBody;
extern const BodyKind kMethodBody;

class DefinedProcs;

/*
 * For the lifetime of the holder, each procedure body compiled gets the
 * script words of its namespace eval, TclOO definition and namespace
 * import invocations compiled as at the top level (scripts.h), with the
 * procedures that `defined` knows as those the file defines; with
 * nullptr, none. Those commands run their scripts in frames of their own,
 * not the procedure's, so the scripts compile as at the top level.
 */
class BodyScriptWords {
public:
    BodyScriptWords(const DefinedProcs *defined, ScriptCompiler *compileScript);
    BodyScriptWords(const BodyScriptWords &) = delete;
    BodyScriptWords &operator=(const BodyScriptWords &) = delete;
    ~BodyScriptWords();

private:
    const DefinedProcs *saved_;
    ScriptCompiler *savedCompiler_;
};

/*
 * Compiles a body for a procedure of the given name and argument list, in
 * the namespace of that name as proc resolves it, into a new procbody
 * object (*procBodyPtrPtr, reference count 0). bodyPtr's representation
 * becomes the compiled body. TCL_ERROR leaves the message, prefixed with
 * "compilation of KIND "NAME" failed: ", error information with the line
 * within the body, and the errorLine of that line; *inArgumentsPtr tells
 * whether the argument list was at fault (the message is then proc's).
 */
int CompileDetachedBody(Tcl_Interp *interp, const BodyKind &kind,
	const char *procName, const char *argList, Tcl_Obj *bodyPtr,
	Tcl_Obj **procBodyPtrPtr, bool *inArgumentsPtr);

/*
 * The line of the script that holds line lineInWord of word `word` of
 * the command with index cmdIndex: the word's own line, as Tcl noted it
 * for the command, plus the lines before it in the word. lineInWord alone
 * when Tcl noted none.
 */
int ScriptLineOfWordLine(const CompileEnv *envPtr, int cmdIndex, int word, int lineInWord);

/* Puts objPtr into a literal slot in place of the object there. */
void ReplaceLiteral(CompileEnv *envPtr, int slot, Tcl_Obj *objPtr);

} // namespace dremlin

#endif /* DREMLIN_PROCS_BODIES_H */
