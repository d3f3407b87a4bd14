/*
 * import_checks.cpp --
 *
 *	The checks of the compilation under way (see import_checks.h).
 */
#include "procs/import_checks.h"

namespace dremlin {
namespace {

// One slot per thread, changed only by SwapImportChecks; the other functions read it through
// ImportChecksOf.
thread_local ImportChecks *importChecks = nullptr;

} // namespace

// A record made for another interpreter on this thread counts as none, so callers must handle
// nullptr.
ImportChecks *ImportChecksOf(Tcl_Interp *interp)
{
    return importChecks != nullptr && importChecks->interp == interp ? importChecks : nullptr;
}

// Hands back the former record, still unfreed, so that a nested compilation can restore it with a
// second call.
ImportChecks *SwapImportChecks(ImportChecks *checks)
{
    ImportChecks *before = importChecks;
    importChecks = checks;
    return before;
}

bool ChecksImportsAtRunTime(Tcl_Interp *interp)
{
    ImportChecks *checks = ImportChecksOf(interp);
    return checks != nullptr && checks->allowed && checks->deferred > 0;
}

// The text belongs to the record: use it before asCalls changes or the record goes.
const char *NamesCompiledAsCalls(Tcl_Interp *interp)
{
    ImportChecks *checks = ImportChecksOf(interp);
    return checks != nullptr ? checks->asCalls.c_str() : "";
}

void CountCheckedImportPatterns(Tcl_Interp *interp, int count)
{
    if (ImportChecks *checks = ImportChecksOf(interp)) {
	checks->checked += count;
    }
}

} // namespace dremlin
