/*
 * probe_module.cpp --
 *
 *	A package module built the way the project's own are (its C++ runtime
 *	linked in and private, unused code dropped), whose one command uses
 *	what the packages' code relies on from that runtime: exceptions
 *	thrown by the runtime and by the module's own code, caught by type
 *	frames away; std::call_once; thread_local storage. It shows that the
 *	link keeps all of these working where the packages' own code meets
 *	them only when memory runs out.
 *
 *	probe::runtime
 *		returns one word per check, "ok" or what went wrong, then the
 *		number of times this thread has run the command.
 */
#include <tcl.h>

#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct OwnError {
    int code;
};

/* Kept out of line, so that each exception unwinds through real frames. */
[[gnu::noinline]] void ThrowOwn(int code)
{
    throw OwnError{code};
}

[[gnu::noinline]] void ReserveTooMuch()
{
    std::vector<long> values;
    values.reserve(std::numeric_limits<size_t>::max() / 2);
}

[[gnu::noinline]] void ThrowBadAlloc()
{
    throw std::bad_alloc();
}

std::string CheckLengthError()
{
    try {
	ReserveTooMuch();
    } catch (const std::length_error &) {
	return "ok";
    } catch (...) {
	return "length_error-caught-as-other";
    }
    return "length_error-not-thrown";
}

std::string CheckBadAlloc()
{
    try {
	ThrowBadAlloc();
    } catch (const std::exception &e) {
	return dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "ok" : "bad_alloc-lost-type";
    }
    return "bad_alloc-not-thrown";
}

std::string CheckOwnError()
{
    try {
	ThrowOwn(42);
    } catch (const OwnError &e) {
	return e.code == 42 ? "ok" : "own-error-lost-value";
    }
    return "own-error-not-thrown";
}

std::string CheckCallOnce()
{
    static std::once_flag once;
    static int calls = 0;
    for (int i = 0; i < 3; i++) {
	std::call_once(once, [] { calls++; });
    }
    return calls == 1 ? "ok" : "call_once-ran-" + std::to_string(calls);
}

int RuntimeObjCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    static thread_local int runsOnThisThread = 0;
    runsOnThisThread++;
    std::string words = CheckLengthError() + " " + CheckBadAlloc() + " " + CheckOwnError()
	    + " " + CheckCallOnce() + " " + std::to_string(runsOnThisThread);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(words.c_str(), -1));
    return TCL_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Probe_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
	return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "probe::runtime", RuntimeObjCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "probe", "1.0");
}
