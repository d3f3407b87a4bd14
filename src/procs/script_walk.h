/*
 * script_walk.h --
 *
 *	A script read as Tcl's parser reads it: every command, and inside it
 *	every word without substitutions (braced, quoted, or of text and
 *	backslash sequences) and every command substitution, read as a
 *	script of its own (a namespace body, a procedure body, the script of
 *	a loop). A word that is data is read too, so a reader that looks for
 *	commands finds every one that may run, and perhaps more. The driver
 *	reads a file this way for the commands it replaces, and the rewriting
 *	of script words for the commands a script may compile inline.
 */
#ifndef DREMLIN_PROCS_SCRIPT_WALK_H
#define DREMLIN_PROCS_SCRIPT_WALK_H

#include <tcl.h>

#include <string>

namespace dremlin {

/*
 * The value of a word that has no substitutions, as the compiler takes it
 * for a literal: the text of a simple word, or of a word of text and
 * backslash sequences with the sequences replaced. False for any other.
 */
bool LiteralWord(const Tcl_Token *wordPtr, std::string &text);

class ScriptWalk {
public:
    virtual ~ScriptWalk() = default;

    /* Reads a script and every script inside it. */
    void Script(const char *script, int length, int depth = 0);

    /* False once a script lay deeper than the walk reads. */
    bool complete() const { return complete_; }

protected:
    /* Each command read, before the scripts of its words. */
    virtual void Command(const Tcl_Parse &parse) = 0;

    /* Whether a script inside another needs reading at all (a reader may
     * know from a quick look that it holds nothing it looks for). */
    virtual bool NeedsReading(const char *, int) { return true; }

private:
    void Word(const Tcl_Token *wordPtr, int depth);
    void Nested(const char *script, int length, int depth);

    bool complete_ = true;
};

} // namespace dremlin

#endif /* DREMLIN_PROCS_SCRIPT_WALK_H */
