/*
 * driver.h --
 *
 *	Compilation of files and script objects (src/driver): Tcl's compiler
 *	run with the hooks that record proc commands, mend the code and
 *	compile the procedure bodies.
 */
#ifndef DREMLIN_DRIVER_H
#define DREMLIN_DRIVER_H

#include "common/tcl_internal.h"
#include "dremlin.h"

#include <cstddef>
#include <vector>

namespace dremlin {

int CompileObjWithHook(Tcl_Interp *interp, Tcl_Obj *objPtr);

/* The commands with a compile procedure whose names the script defines,
 * renames, aliases or imports itself (replaced_commands.cpp): compiled as
 * calls, they reach the script's own command as from source. *completePtr
 * tells whether every script inside the text was read (none lay too deep),
 * so that these are the commands of every script compiled inside it too.
 * With deferredPtr, an import's open patterns are left to the loader's
 * check and counted there instead. */
std::vector<Command *> CommandsTheScriptMayReplace(Tcl_Interp *interp,
	Tcl_Obj *scriptPtr, bool *completePtr, int *deferredPtr);

/* For the lifetime of the holder, if, while, for and expr compile a
 * braced word with a backslash-newline as the simple word of its text
 * (continued_words.cpp). */
class ContinuedWordsCompiled {
public:
    explicit ContinuedWordsCompiled(Tcl_Interp *interp);
    ContinuedWordsCompiled(const ContinuedWordsCompiled &) = delete;
    ContinuedWordsCompiled &operator=(const ContinuedWordsCompiled &) = delete;
    ~ContinuedWordsCompiled();

private:
    size_t first_;
};

int CompileProcBodiesHook(Tcl_Interp *interp, CompileEnv *envPtr,
	ClientData clientData);

} // namespace dremlin

#endif /* DREMLIN_DRIVER_H */
