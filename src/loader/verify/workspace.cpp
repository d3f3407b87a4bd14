/*
 * workspace.cpp --
 *
 *	The verifier's tables of each thread.
 */
#include "loader/verify/workspace.h"

namespace mervane {
namespace verify {
namespace {

/* The workspace of the calling thread, freed when the thread exits. */
Workspace &ThreadWorkspace()
{
    static thread_local Workspace *work = nullptr;
    if (work == nullptr) {
	work = new Workspace();
	Tcl_CreateThreadExitHandler([](ClientData data) {
	    delete static_cast<Workspace *>(data);
	}, work);
    }
    return *work;
}

} // namespace
} // namespace verify
} // namespace mervane
