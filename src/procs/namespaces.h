/*
 * namespaces.h --
 *
 *	The command names a procedure body sees. Tcl compiles a command with a
 *	compile procedure inline when its name resolves, at compile time, to a
 *	command that has one: [string] in a body compiles to string
 *	instructions unless the procedure's namespace has a [string] of its
 *	own. From source, a body compiles when the procedure is first called,
 *	in its namespace, when the script has defined its commands; a
 *	precompiled body compiles before the script has run. So while bodies
 *	compile, each body compiles in its procedure's namespace, and every
 *	procedure the script defines with a literal name exists there as a
 *	stand-in, so that names resolve to it as they will when the body runs.
 *	(Only a procedure that shares its name with a command Tcl compiles
 *	inline needs one: whether a name resolves to a command Tcl calls or
 *	to none, the code is the same.)
 *	A command that such a procedure replaces loses its compile procedure
 *	meanwhile: from source, Tcl compiles bodies again once it is replaced.
 */
#ifndef DREMLIN_PROCS_NAMESPACES_H
#define DREMLIN_PROCS_NAMESPACES_H

#include "procs/procs.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dremlin {

/*
 * The names of the commands Tcl compiles inline, in every namespace, read
 * when the outermost compilation in an interpreter starts and used by
 * every compilation inside it. While it runs, commands only lose their
 * compile procedures (and get them back), so the names stay a superset of
 * those that compile inline at any moment of it.
 */
class CompiledNames {
public:
    explicit CompiledNames(Tcl_Interp *interp);
    CompiledNames(const CompiledNames &) = delete;
    CompiledNames &operator=(const CompiledNames &) = delete;
    ~CompiledNames();

    /* Those of the outermost compilation under way in interp; outside
     * one, read now into *own. */
    static const std::unordered_set<std::string> &Of(Tcl_Interp *interp,
	    std::unordered_set<std::string> *own);

private:
    Tcl_Interp *interp_;
    bool outermost_ = false;
    std::unordered_set<std::string> names_;
};

/*
 * The namespaces and stand-in commands for the procedures a compilation
 * records, for the lifetime of the object. What it made is removed again;
 * what existed before is left alone.
 */
class ScriptDefinitions {
public:
    ScriptDefinitions(Tcl_Interp *interp, CompileEnv *envPtr, ProcInfo **records);
    ScriptDefinitions(const ScriptDefinitions &) = delete;
    ScriptDefinitions &operator=(const ScriptDefinitions &) = delete;
    ~ScriptDefinitions();

private:
    void Define(const char *procName);

    /* A command whose compile procedure is set aside. */
    struct SetAside {
	Command *cmdPtr;
	CompileProc *compileProc;
    };

    Tcl_Interp *interp_;
    std::vector<Tcl_Command> standIns_;
    std::vector<std::string> madeNamespaces_;
    std::unordered_set<std::string> ownNames_;	/* CompiledNames::Of's */
    const std::unordered_set<std::string> *compiledNames_;
    std::vector<SetAside> setAside_;
};

/*
 * The procedures that the proc commands recorded for one compilation
 * define, by the absolute name that proc gives them in the current
 * namespace, each with the index of the first command that defines it.
 * Built once per compilation, so that asking about every command of a
 * large script costs one lookup each, not a walk over every record.
 */
class DefinedProcs {
public:
    DefinedProcs(Tcl_Interp *interp, CompileEnv *envPtr, ProcInfo **records);

    /*
     * Whether a procedure defined before the command with index
     * beforeCmdIndex (or anywhere with -1) is one that the command word
     * `word` will resolve to when the code runs in the current namespace
     * (the namespace's own command or the global one). Such a script
     * replaces the command: its later invocations must reach the
     * replacement with their text.
     */
    bool Replaces(const char *word, int beforeCmdIndex) const;

    /* The index of the first command whose procedure `word` resolves to
     * as Replaces resolves it, or INT_MAX when there is none. */
    int FirstReplacing(const char *word) const;

private:
    /* The first command index of the name in scratch_, or INT_MAX. */
    int FirstOfScratch() const;

    Tcl_Interp *interp_;
    std::unordered_map<std::string, int> firstCmdIndex_;
    /* The names looked up, put together in one string kept from call to
     * call: FirstReplacing runs for every command word of every body. */
    mutable std::string scratch_;
};

/*
 * A plain call frame of the namespace a procedure named procName lives in,
 * resolved from the current namespace as proc resolves it, for the
 * lifetime of the object. No frame when that namespace does not exist.
 */
class ProcNamespaceFrame {
public:
    ProcNamespaceFrame(Tcl_Interp *interp, const char *procName);
    ProcNamespaceFrame(const ProcNamespaceFrame &) = delete;
    ProcNamespaceFrame &operator=(const ProcNamespaceFrame &) = delete;
    ~ProcNamespaceFrame();

private:
    Tcl_Interp *interp_;
    bool pushed_ = false;
    CallFrame frame_;	/* Tcl_CallFrame is smaller than what Tcl writes. */
};

/*
 * A plain call frame of the namespace named name, resolved from the
 * current namespace as namespace eval resolves it, for the lifetime of
 * the object. A namespace that does not exist yet is made, and removed
 * again with the frame. No frame when the name names no namespace that
 * can be made.
 */
class NamespaceFrame {
public:
    NamespaceFrame(Tcl_Interp *interp, const char *name);
    NamespaceFrame(const NamespaceFrame &) = delete;
    NamespaceFrame &operator=(const NamespaceFrame &) = delete;
    ~NamespaceFrame();

    bool pushed() const { return pushed_; }

private:
    Tcl_Interp *interp_;
    bool pushed_ = false;
    std::string made_;
    CallFrame frame_;	/* Tcl_CallFrame is smaller than what Tcl writes. */
};

} // namespace dremlin

#endif /* DREMLIN_PROCS_NAMESPACES_H */
