/*
 * namespaces.cpp --
 *
 *	Namespaces and stand-in commands for the procedures of a script while
 *	their bodies compile, and the call frame of a procedure's namespace.
 */
#include "procs/namespaces.h"

#include <climits>
#include <cstring>

namespace dremlin {
namespace {

/* Never runs: nothing is evaluated while bodies compile. */
int StandInCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("stand-in of a procedure being compiled", -1));
    return TCL_ERROR;
}

/* Sets out to a procedure name made absolute from the current namespace,
 * as proc takes it; out keeps its storage from one name to the next. */
void SetQualifiedName(Tcl_Interp *interp, const char *name, std::string &out)
{
    if (std::strncmp(name, "::", 2) == 0) {
	out.assign(name);
	return;
    }
    out.assign(Tcl_GetCurrentNamespace(interp)->fullName);
    if (out != "::") {
	out += "::";
    }
    out += name;
}

std::string QualifiedName(Tcl_Interp *interp, const std::string &name)
{
    std::string qualified;
    SetQualifiedName(interp, name.c_str(), qualified);
    return qualified;
}

/*
 * Splits an absolute name at its last separator, a run of two or more
 * colons: the namespace ("" for the global one) and the tail.
 */
void SplitQualifiedName(const std::string &name, std::string *nsName, std::string *tail)
{
    // The name must hold a "::", which QualifiedName ensures. rfind lands on the last pair of a
    // run, so the loop steps back over extra colons: "::a:::b" has its last pair at 4, start moves
    // to 3, and the parts are "::a" and "b". "::b" gives "" and "b".
    size_t last = name.rfind("::");
    size_t start = last;
    while (start > 0 && name[start - 1] == ':') {
	start--;
    }
    *nsName = name.substr(0, start);
    *tail = name.substr(last + 2);
}

bool NamespaceExists(Tcl_Interp *interp, const std::string &name)
{
    return name.empty()
	    || Tcl_FindNamespace(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

/* The outermost namespace of an absolute namespace name that does not
 * exist yet, or "" when all do. */
std::string FirstMissingNamespace(Tcl_Interp *interp, const std::string &nsName)
{
    size_t pos = 0;
    while (pos < nsName.size()) {
	// Searching from pos + 2 skips the separator that pos stands on. For "::a::b::c" the prefixes
	// tried are "::a", "::a::b" and the whole name; if only ::a exists, "::a::b" is returned.
	size_t next = nsName.find("::", pos + 2);
	std::string prefix = nsName.substr(0, next);
	if (!NamespaceExists(interp, prefix)) {
	    return prefix;
	}
	if (next == std::string::npos) {
	    break;
	}
	pos = next;
    }
    return "";
}

/* Adds the names of the commands of nsPtr and its children that Tcl
 * compiles inline. */
void AddCompiledNames(Namespace *nsPtr, std::unordered_set<std::string> &names)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&nsPtr->cmdTable, &search);
	    entry != nullptr; entry = Tcl_NextHashEntry(&search)) {
	// The table keys are simple names, so the set holds tails without their namespace, and a name
	// found in several namespaces is kept once.
	if (static_cast<Command *>(Tcl_GetHashValue(entry))->compileProc != nullptr) {
	    names.emplace(static_cast<const char *>(Tcl_GetHashKey(&nsPtr->cmdTable, entry)));
	}
    }
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&nsPtr->childTable, &search);
	    entry != nullptr; entry = Tcl_NextHashEntry(&search)) {
	AddCompiledNames(static_cast<Namespace *>(Tcl_GetHashValue(entry)), names);
    }
}

/* The outermost compilation under way in this thread's interpreter. */
thread_local CompiledNames *outermostNames = nullptr;

} // namespace

CompiledNames::CompiledNames(Tcl_Interp *interp) : interp_(interp)
{
    // A nested object neither reads names nor registers, even when it belongs to another
    // interpreter; Of then reads that interpreter's names afresh.
    if (outermostNames == nullptr) {
	AddCompiledNames(reinterpret_cast<Interp *>(interp)->globalNsPtr, names_);
	outermostNames = this;
	outermost_ = true;
    }
}

CompiledNames::~CompiledNames()
{
    // A nested object ends first and must leave the pointer to the outer one in place.
    if (outermost_) {
	outermostNames = nullptr;
    }
}

const std::unordered_set<std::string> &CompiledNames::Of(Tcl_Interp *interp,
	std::unordered_set<std::string> *own)
{
    if (outermostNames != nullptr && outermostNames->interp_ == interp) {
	return outermostNames->names_;
    }
    AddCompiledNames(reinterpret_cast<Interp *>(interp)->globalNsPtr, *own);
    return *own;
}

DefinedProcs::DefinedProcs(Tcl_Interp *interp, CompileEnv *envPtr, ProcInfo **records)
    : interp_(interp)
{
    for (ProcInfo **recPtr = records; recPtr != nullptr && *recPtr != nullptr; recPtr++) {
	const ProcInfo *infoPtr = *recPtr;
	if (infoPtr->nameIndex < 0 || infoPtr->nameIndex >= envPtr->literalArrayNext) {
	    continue;
	}
	std::string name = QualifiedName(interp,
		Tcl_GetString(envPtr->literalArrayPtr[infoPtr->nameIndex].objPtr));
	// emplace keeps an existing entry, so a repeated name needs the comparison to end up with its
	// lowest index: 7 followed by 3 leaves 3, whatever the order of the records.
	auto entry = firstCmdIndex_.emplace(name, infoPtr->cmdIndex);
	if (!entry.second && infoPtr->cmdIndex < entry.first->second) {
	    entry.first->second = infoPtr->cmdIndex;
	}
    }
}

int DefinedProcs::FirstReplacing(const char *word) const
{
    if (firstCmdIndex_.empty()) {
	return INT_MAX;
    }
    SetQualifiedName(interp_, word, scratch_);
    int first = FirstOfScratch();
    if (std::strncmp(word, "::", 2) != 0) {
	scratch_.assign("::").append(word);
	int global = FirstOfScratch();
	first = global < first ? global : first;
    }
    return first;
}

int DefinedProcs::FirstOfScratch() const
{
    auto found = firstCmdIndex_.find(scratch_);
    return found != firstCmdIndex_.end() ? found->second : INT_MAX;
}

bool DefinedProcs::Replaces(const char *word, int beforeCmdIndex) const
{
    int first = FirstReplacing(word);
    // The comparison is strict, so a command does not replace itself: with a first definition at
    // 4, command 4 gets false and command 5 gets true.
    return first != INT_MAX && (beforeCmdIndex < 0 || first < beforeCmdIndex);
}

ScriptDefinitions::ScriptDefinitions(Tcl_Interp *interp, CompileEnv *envPtr,
	ProcInfo **records)
    : interp_(interp)
{
    // The pointer may refer to this object's own ownNames_, or to the set of the outermost
    // CompiledNames, which must then outlive this object.
    compiledNames_ = &CompiledNames::Of(interp, &ownNames_);
    for (ProcInfo **recPtr = records; *recPtr != nullptr; recPtr++) {
	int nameIndex = (*recPtr)->nameIndex;
	if ((*recPtr)->cmdOffset >= 0 && nameIndex >= 0 && nameIndex < envPtr->literalArrayNext) {
	    Define(Tcl_GetString(envPtr->literalArrayPtr[nameIndex].objPtr));
	}
    }
}

void ScriptDefinitions::Define(const char *procName)
{
    std::string name = QualifiedName(interp_, procName);
    std::string nsName, tail;
    SplitQualifiedName(name, &nsName, &tail);
    if (tail.empty()) {
	return;
    }
    if (!NamespaceExists(interp_, nsName)) {
	// This has to be asked before the creation, which makes missing parents as well. Recording the
	// outermost one is enough, since deleting it takes its children along.
	std::string missing = FirstMissingNamespace(interp_, nsName);
	if (Tcl_CreateNamespace(interp_, nsName.c_str(), nullptr, nullptr) == nullptr) {
	    Tcl_ResetResult(interp_);
	    return;
	}
	madeNamespaces_.push_back(missing);
    }
    if (compiledNames_->count(tail) == 0) {
	return;	/* No name that Tcl compiles inline can reach it instead. */
    }
    std::string command = nsName + "::" + tail;
    auto cmdPtr = reinterpret_cast<Command *>(
	    Tcl_FindCommand(interp_, command.c_str(), nullptr, TCL_GLOBAL_ONLY));
    if (cmdPtr == nullptr) {
	standIns_.push_back(Tcl_CreateObjCommand(interp_, command.c_str(), StandInCmd,
		nullptr, nullptr));
    } else if (cmdPtr->compileProc != nullptr) {
	/* The script replaces a command Tcl would compile inline. */
	setAside_.push_back({cmdPtr, cmdPtr->compileProc});
	cmdPtr->compileProc = nullptr;
    }
}

ScriptDefinitions::~ScriptDefinitions()
{
    for (const SetAside &entry : setAside_) {
	entry.cmdPtr->compileProc = entry.compileProc;
    }
    for (Tcl_Command command : standIns_) {
	Tcl_DeleteCommandFromToken(interp_, command);
    }
    for (const std::string &name : madeNamespaces_) {
	// Looked up again by name because an earlier deletion may have removed it: defining ::a::b::p
	// and then ::a::c::q records "::a" and "::a::c", and deleting ::a takes ::a::c with it.
	Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
	if (nsPtr != nullptr) {
	    Tcl_DeleteNamespace(nsPtr);
	}
    }
}

ProcNamespaceFrame::ProcNamespaceFrame(Tcl_Interp *interp, const char *procName)
    : interp_(interp)
{
    Namespace *nsPtr = nullptr, *altNsPtr = nullptr, *cxtNsPtr = nullptr;
    const char *tail = nullptr;
    TclGetNamespaceForQualName(interp, procName, nullptr, 0, &nsPtr, &altNsPtr,
	    &cxtNsPtr, &tail);
    if (nsPtr != nullptr) {
	Tcl_PushCallFrame(interp, reinterpret_cast<Tcl_CallFrame *>(&frame_),
		reinterpret_cast<Tcl_Namespace *>(nsPtr), 0);
	pushed_ = true;
    }
}

ProcNamespaceFrame::~ProcNamespaceFrame()
{
    if (pushed_) {
	Tcl_PopCallFrame(interp_);
    }
}

NamespaceFrame::NamespaceFrame(Tcl_Interp *interp, const char *name)
    : interp_(interp)
{
    std::string absolute = QualifiedName(interp, name);
    // An empty name gets no frame and creates nothing, so pushed() stays false.
    if (*name == '\0') {
	return;
    }
    if (!NamespaceExists(interp, absolute)) {
	std::string missing = FirstMissingNamespace(interp, absolute);
	if (Tcl_CreateNamespace(interp, absolute.c_str(), nullptr, nullptr) == nullptr) {
	    Tcl_ResetResult(interp);
	    return;
	}
	// Set only after the creation succeeded, so the destructor deletes nothing this object did not
	// make.
	made_ = missing;
    }
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, absolute.c_str(), nullptr,
	    TCL_GLOBAL_ONLY);
    if (nsPtr != nullptr) {
	Tcl_PushCallFrame(interp, reinterpret_cast<Tcl_CallFrame *>(&frame_), nsPtr, 0);
	pushed_ = true;
    }
}

NamespaceFrame::~NamespaceFrame()
{
    // The frame is popped first, since Tcl puts off the deletion of a namespace that still has an
    // active call frame.
    if (pushed_) {
	Tcl_PopCallFrame(interp_);
    }
    if (!made_.empty()) {
	Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp_, made_.c_str(), nullptr,
		TCL_GLOBAL_ONLY);
	if (nsPtr != nullptr) {
	    Tcl_DeleteNamespace(nsPtr);
	}
    }
}

} // namespace dremlin
