/*
 * import_checks.h --
 *
 *	The state of one outermost compilation that imports by open pattern
 *	(namespace import ::asn::*) keep: the driver sets it up around the
 *	compilation of a file, and the rewriting of script words reads and
 *	counts it. It lives here, below both, so that neither folder calls
 *	the other by name for it.
 */
#ifndef DREMLIN_PROCS_IMPORT_CHECKS_H
#define DREMLIN_PROCS_IMPORT_CHECKS_H

#include "common/tcl_internal.h"

#include <string>

namespace dremlin {

/*
 * An import by open pattern runs through the loader's check, which checks
 * after it that it brought in no command that the compiled code takes for
 * Tcl's own. That holds only if every such import of the file is one the
 * compiled code runs that way: the reading of the whole file counts the
 * open patterns it leaves to the check (deferred), the rewrites count
 * those they check (checked), and where the two differ the driver
 * compiles the file again with allowed false.
 */
struct ImportChecks {
    explicit ImportChecks(Tcl_Interp *forInterp) : interp(forInterp) {}

    Tcl_Interp *interp;
    bool allowed = true;	/* false: the old rule for the whole file */
    bool scanned = false;	/* the file has been read once */
    int deferred = 0;		/* open patterns the reading left to the check */
    int checked = 0;		/* those the compiled code checks */
    std::string asCalls;	/* NamesCompiledAsCalls */
};

/* The checks of the outermost compilation under way in this thread for
 * interp, or nullptr. */
ImportChecks *ImportChecksOf(Tcl_Interp *interp);

/* Makes checks those of the compilation under way in this thread (nullptr:
 * none) and returns the ones before, for the caller to put back. */
ImportChecks *SwapImportChecks(ImportChecks *checks);

/* Whether the compilation under way runs namespace imports by open
 * patterns through the loader's check rather than compile what they may
 * bring in as calls. */
bool ChecksImportsAtRunTime(Tcl_Interp *interp);

/* The names (tails, as a Tcl list) of the commands with a compile
 * procedure that the file compiles as calls everywhere. */
const char *NamesCompiledAsCalls(Tcl_Interp *interp);

/* Counts import patterns that the compiled code checks. */
void CountCheckedImportPatterns(Tcl_Interp *interp, int count);

} // namespace dremlin

#endif /* DREMLIN_PROCS_IMPORT_CHECKS_H */
