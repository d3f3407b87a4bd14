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

/* The word of each kind of fault in -errorcode, in Fault's order. */
const char *const kFaultNames[] = {
    "CODE", "HEADER", "OPCODE", "OPERAND", "AUX", "JUMP", "RANGE", "CMDLOC",
    "STACK", "LIMIT", "COUNT", "OPTIONS",
};
static_assert(sizeof(kFaultNames) / sizeof(kFaultNames[0])
	== static_cast<size_t>(Fault::kOptions) + 1, "a name for every fault");

const char *FaultName(Fault kind)
{
    return kFaultNames[static_cast<int>(kind)];
}

/* ------------------------------------------------------------------
 * Errors: "<where>: <what> at offset N (<name>)", -errorcode
 * {MERVANE VERIFY <kind>}.
 */
bool Verifier::Fail(Fault kind, int pc, const char *format, ...)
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
    Tcl_SetErrorCode(interp_, "MERVANE", "VERIFY", FaultName(kind), nullptr);
    return false;
}

} // namespace
} // namespace verify
} // namespace mervane
