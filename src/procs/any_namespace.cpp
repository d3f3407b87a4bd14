/*
 * any_namespace.cpp --
 *
 *	Scripts of namespace eval compiled for any namespace (see
 *	any_namespace.h).
 */
#include "procs/any_namespace.h"

#include "common/holders.h"
#include "common/tcl_internal.h"
#include "procs/script_walk.h"

#include <cstring>
#include <set>

namespace dremlin {

const char kAnyNamespace[] = "::dremlin-compiled-for-any-namespace";

namespace {

/* Every command word of a script that names, from any namespace, the
 * global command of that name while that one compiles inline. */
class GlobalNames : public ScriptWalk {
public:
    explicit GlobalNames(Tcl_Interp *interp) : interp_(interp) {}

    const std::set<std::string> &names() const { return names_; }

private:
    void Command(const Tcl_Parse &parse) override
    {
	std::string word;
	if (parse.numWords == 0 || !LiteralWord(parse.tokenPtr, word)
		|| word.compare(0, 2, "::") == 0 || names_.count(word) != 0) {
	    return;
	}
	auto cmdPtr = reinterpret_cast<::Command *>(Tcl_FindCommand(interp_,
		("::" + word).c_str(), nullptr, TCL_GLOBAL_ONLY));
	if (cmdPtr != nullptr && cmdPtr->compileProc != nullptr) {
	    names_.insert(word);
	}
    }

    Tcl_Interp *interp_;
    std::set<std::string> names_;
};

} // namespace

bool NamesTakenForGlobal(Tcl_Interp *interp, const char *script, std::string *names)
{
    GlobalNames walk(interp);
    walk.Script(script, static_cast<int>(std::strlen(script)));
    ObjRef list(Tcl_NewListObj(0, nullptr));
    for (const std::string &name : walk.names()) {
	Tcl_ListObjAppendElement(nullptr, list.get(),
		Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
    }
    names->assign(Tcl_GetString(list.get()));
    return walk.complete();
}

} // namespace dremlin
