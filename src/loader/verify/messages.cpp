/*
 * messages.cpp --
 *
 *	The verifier's errors.
 */
#include "loader/verify/verifier.h"

#include <cstdarg>
#include <cstdio>

namespace mervane {
namespace verify {
namespace {

/* ------------------------------------------------------------------
 * Errors: "<where>: <what> at offset N (<name>)", -errorcode
 * {MERVANE VERIFY <kind>}.
 */
bool Verifier::Fail(const char *kind, int pc, const char *format, ...)
{
    char what[256];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof(what), format, args);
    va_end(args);

    Tcl_Obj *msg = Tcl_ObjPrintf("%s: %s", where_, what);
    if (pc >= 0) {
	const char *name = pc < size_ ? rows_[bytes_[pc]].name : nullptr;
	Tcl_AppendPrintfToObj(msg, " at offset %d", pc);
	if (name != nullptr) {
	    Tcl_AppendPrintfToObj(msg, " (%s)", name);
	}
    }
    Tcl_SetObjResult(interp_, msg);
    Tcl_SetErrorCode(interp_, "MERVANE", "VERIFY", kind, nullptr);
    return false;
}


} // namespace
} // namespace verify
} // namespace mervane
