/*
 * any_namespace.cpp --
 *
 *	Scripts of namespace eval compiled for any namespace (see
 *	any_namespace.h).
 */
#include "procs/any_namespace.h"

#include "common/holders.h"
#include "common/tcl_internal.h"

#include <cstring>

namespace dremlin {

const char kAnyNamespace[] = "::dremlin-compiled-for-any-namespace";

namespace {

/* The innermost recording of this thread. */
thread_local AnyNamespaceNames *listening = nullptr;

/* Lookups from the namespace that Tcl resolved earlier are cached in the
 * name's object against the namespace's epoch: a new epoch has them
 * looked up, and heard, again. */
void RenewLookups(Tcl_Interp *interp)
{
    auto nsPtr = reinterpret_cast<Namespace *>(
	    Tcl_FindNamespace(interp, kAnyNamespace, nullptr, TCL_GLOBAL_ONLY));
    if (nsPtr != nullptr) {
	nsPtr->cmdRefEpoch++;
    }
}

} // namespace

int HearLookup(Tcl_Interp *interp, const char *name, Tcl_Namespace *, int flags,
	Tcl_Command *)
{
    AnyNamespaceNames *names = listening;
    if (names != nullptr && names->interp_ == interp && !(flags & TCL_GLOBAL_ONLY)
	    && std::strncmp(name, "::", 2) != 0 && names->names_.count(name) == 0) {
	auto cmdPtr = reinterpret_cast<::Command *>(Tcl_FindCommand(interp,
		(std::string("::") + name).c_str(), nullptr, TCL_GLOBAL_ONLY));
	if (cmdPtr != nullptr && cmdPtr->compileProc != nullptr) {
	    names->names_.insert(name);
	}
    }
    return TCL_CONTINUE;
}

AnyNamespaceNames::AnyNamespaceNames(Tcl_Interp *interp)
    : interp_(interp), outer_(listening)
{
    listening = this;
}

AnyNamespaceNames::~AnyNamespaceNames()
{
    listening = outer_;
    RenewLookups(interp_);
}

void AnyNamespaceNames::Listen(Tcl_Interp *interp)
{
    Tcl_Namespace *nsPtr = Tcl_GetCurrentNamespace(interp);
    if (std::strcmp(nsPtr->fullName, kAnyNamespace) != 0) {
	return;
    }
    Tcl_SetNamespaceResolvers(nsPtr, HearLookup, nullptr, nullptr);
    RenewLookups(interp);
}

std::string AnyNamespaceNames::List() const
{
    ObjRef list(Tcl_NewListObj(0, nullptr));
    for (const std::string &name : names_) {
	Tcl_ListObjAppendElement(nullptr, list.get(),
		Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
    }
    return Tcl_GetString(list.get());
}

} // namespace dremlin
