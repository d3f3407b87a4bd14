/*
 * script_commands.cpp --
 *
 *	Which of Tcl's own commands hold code in their words, and which words
 *	those are; see script_commands.h.
 */
#include "common/script_commands.h"

#include "common/holders.h"
#include "common/tcl_internal.h"

#include <cctype>
#include <cstring>

#include <link.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace dremlin {

namespace {

const OwnCommandName kOwnCommands[] = {
    {"::foreach", ScriptCommand::Foreach},
    {"::lmap", ScriptCommand::Lmap},
    {"::catch", ScriptCommand::Catch},
    {"::try", ScriptCommand::Try},
    {"::switch", ScriptCommand::Switch},
    {"::if", ScriptCommand::If},
    {"::while", ScriptCommand::While},
    {"::for", ScriptCommand::For},
    {"::eval", ScriptCommand::Eval},
    {"::uplevel", ScriptCommand::Uplevel},
    {"::after", ScriptCommand::After},
    {"::tcl::dict::for", ScriptCommand::DictFor},
    {"::tcl::dict::map", ScriptCommand::DictMap},
    {"::tcl::dict::update", ScriptCommand::DictUpdate},
    {"::tcl::dict::with", ScriptCommand::DictWith},
    {"::tcl::namespace::eval", ScriptCommand::NamespaceEval},
    {"::tcl::namespace::import", ScriptCommand::NamespaceImport},
    {"::oo::define", ScriptCommand::Define},
    {"::oo::objdefine", ScriptCommand::ObjDefine},
    {"::oo::class", ScriptCommand::Class},
    {"::oo::define::method", ScriptCommand::Method},
    {"::oo::objdefine::method", ScriptCommand::Method},
    {"::oo::define::constructor", ScriptCommand::Constructor},
    {"::oo::define::destructor", ScriptCommand::Destructor},
};
constexpr size_t kNumOwnCommands = sizeof(kOwnCommands) / sizeof(kOwnCommands[0]);

/* The address ranges of the segments of one shared object. */
struct LoadedSegments {
    static constexpr int kMaxSegments = 16;
    uintptr_t start[kMaxSegments];
    uintptr_t end[kMaxSegments];
    int count = 0;

    bool Holds(uintptr_t address) const
    {
	for (int i = 0; i < count; i++) {
	    if (address >= start[i] && address < end[i]) {
		return true;
	    }
	}
	return false;
    }
};

/* dl_iterate_phdr's callback: data is the address sought and the
 * segments of the object found to hold it, which end the search. */
int FindSegmentsHolding(struct dl_phdr_info *info, size_t, void *data)
{
    auto *found = static_cast<std::pair<uintptr_t, LoadedSegments> *>(data);
    LoadedSegments segments;
    for (int i = 0; i < info->dlpi_phnum && segments.count < LoadedSegments::kMaxSegments; i++) {
	const ElfW(Phdr) &header = info->dlpi_phdr[i];
	if (header.p_type == PT_LOAD) {
	    segments.start[segments.count] = info->dlpi_addr + header.p_vaddr;
	    segments.end[segments.count] = info->dlpi_addr + header.p_vaddr + header.p_memsz;
	    segments.count++;
	}
    }
    if (!segments.Holds(found->first)) {
	return 0;
    }
    found->second = segments;
    return 1;
}

/*
 * Whether a function is one of Tcl's own: it lies in the shared object
 * that holds Tcl_ProcObjCmd (the Tcl library, or the program itself when
 * it links Tcl in). The object's segments are found once: asking the
 * dynamic linker for every command (dladdr) searched its symbols each
 * time, 5% of the compilation of tcllib.
 */
bool IsInTclLibrary(const void *function)
{
    static const LoadedSegments tclSegments = [] {
	std::pair<uintptr_t, LoadedSegments> found(
		reinterpret_cast<uintptr_t>(Tcl_ProcObjCmd), LoadedSegments());
	dl_iterate_phdr(FindSegmentsHolding, &found);
	return found.second;
    }();
    return tclSegments.Holds(reinterpret_cast<uintptr_t>(function));
}

/* The part of an absolute name after its last "::". */
const char *TailOf(const char *name)
{
    const char *tail = name;
    for (const char *p = name; *p != '\0'; p++) {
	if (p[0] == ':' && p[1] == ':') {
	    tail = p + 2;
	}
    }
    return tail;
}

/* Whether the command's own name (its namespace and its key there) is
 * name. */
bool HasFullName(const Command *cmdPtr, const char *name)
{
    if (cmdPtr->nsPtr == nullptr || cmdPtr->hPtr == nullptr) {
	return false;
    }
    const char *nsName = cmdPtr->nsPtr->fullName;
    size_t nsLength = std::strlen(nsName);
    if (std::strncmp(name, nsName, nsLength) != 0) {
	return false;
    }
    const char *rest = name + nsLength;
    if (!(nsLength == 2 && nsName[0] == ':' && nsName[1] == ':')) {
	if (rest[0] != ':' || rest[1] != ':') {
	    return false;
	}
	rest += 2;
    }
    return std::strcmp(rest, static_cast<const char *>(
	    Tcl_GetHashKey(cmdPtr->hPtr->tablePtr, cmdPtr->hPtr))) == 0;
}

/*
 * Whether the command is the one Tcl made under this name when it made
 * the interpreter, known without making an interpreter to compare with
 * (which costs as much as loading a small compiled package). What a
 * script can do to a command shows in it:
 * - rename, hide and delete bump its epoch, which Tcl sets to 0 when it
 *   makes the command: a command of epoch 0 stands where it was made;
 * - every command a script can make in its place (a procedure, an alias,
 *   an ensemble, an imported command, a coroutine, an interpreter, an
 *   object) has a delete function, which none of the commands here has
 *   but the class object, which is an object itself;
 * - a command of a C extension has its function outside Tcl.
 */
bool IsTclsOwnCommand(const Command *cmdPtr, const OwnCommandName &own)
{
    const void *function = reinterpret_cast<const void *>(
	    cmdPtr->objProc != nullptr ? cmdPtr->objProc : cmdPtr->nreProc);
    /* The name first: it rules out every other row at the cost of a
     * string comparison, where finding a function's library is a search. */
    return cmdPtr->cmdEpoch == 0 && HasFullName(cmdPtr, own.name)
	    && (cmdPtr->deleteProc == nullptr || own.kind == ScriptCommand::Class)
	    && function != nullptr && IsInTclLibrary(function);
}

// A null from the callback matches no text, so a keyword whose text is not available makes the
// form unrecognised.
bool Is(const std::function<const char *(int)> &word, int index, const char *text)
{
    const char *actual = word(index);
    return actual != nullptr && std::strcmp(actual, text) == 0;
}

void AddScript(ScriptForm *form, int index)
{
    form->words.push_back(ScriptWord{index, -1});
}

void AddBody(ScriptForm *form, int index, int argsIndex)
{
    form->words.push_back(ScriptWord{index, argsIndex});
}

/* A command of exactly numWords words, with scripts at the indices. */
bool ScriptsOfFixedForm(int objc, int numWords, std::initializer_list<int> scripts,
	ScriptForm *form)
{
    if (objc != numWords) {
	return false;
    }
    for (int index : scripts) {
	AddScript(form, index);
    }
    return true;
}

/* try body ?on code vars script? ?trap pattern vars script? ?finally script? */
bool TryForm(int objc, const std::function<const char *(int)> &word, ScriptForm *form)
{
    if (objc < 2) {
	return false;
    }
    AddScript(form, 1);
    int i = 2;
    while (i < objc) {
	// With "try b on ok v s finally f", objc is 8: the handler at 2 yields script 5 and moves i to
	// 6, where 6 + 2 == 8 accepts finally and yields script 7. Finally anywhere but at the end is
	// refused.
	if ((Is(word, i, "on") || Is(word, i, "trap")) && i + 3 < objc) {
	    // A "-" shares the next handler's script and is no code itself. A word of unknown text is
	    // listed as a script.
	    if (!Is(word, i + 3, "-")) {
		AddScript(form, i + 3);
	    }
	    i += 4;
	} else if (Is(word, i, "finally") && i + 2 == objc) {
	    AddScript(form, i + 1);
	    i += 2;
	} else {
	    return false;
	}
    }
    return true;
}

/*
 * A body "-" of switch falls through to the next one and is no script. In
 * the form with separate words, a last body "-", an odd number of words or
 * an unknown option is left to the command (it raises the error), and so
 * is a body that is not known (it may be "-"). The form with the patterns
 * and bodies in one list word holds no script word of its own.
 */
bool SwitchForm(int objc, const std::function<const char *(int)> &word, ScriptForm *form)
{
    int first = SwitchStringIndex(objc, word) + 1;	/* the first pattern */
    if (first == 0 || objc - first < 2 || SwitchRefusesWords(objc, word)) {
	return false;
    }
    for (int body = first + 1; body < objc; body += 2) {
	if (word(body) == nullptr) {
	    return false;
	}
	if (!Is(word, body, "-")) {
	    AddScript(form, body);
	}
    }
    return true;
}

/*
 * if expr ?then? body ?elseif expr ?then? body ...? ?else? ?body?, read as
 * Tcl's if reads it: every word where a keyword may stand must be known;
 * the expressions need not be. A missing body is left to the command.
 */
bool IfForm(int objc, const std::function<const char *(int)> &word, ScriptForm *form)
{
    int i = 1;	/* the expression */
    for (;;) {
	i++;
	if (i >= objc || word(i) == nullptr) {
	    return false;
	}
	if (Is(word, i, "then") && ++i >= objc) {
	    return false;
	}
	AddScript(form, i++);
	if (i >= objc) {
	    return true;
	}
	if (word(i) == nullptr) {
	    return false;
	}
	if (Is(word, i, "elseif")) {
	    i++;	/* its expression */
	    continue;
	}
	if (Is(word, i, "else")) {
	    i++;
	}
	if (i != objc - 1) {
	    return false;
	}
	AddScript(form, i);
	return true;
    }
}

/*
 * uplevel level script, or uplevel script when the script reads as no
 * level. With more words uplevel runs their concatenation, which no word
 * holds.
 */
bool UplevelForm(int objc, const std::function<const char *(int)> &word, ScriptForm *form)
{
    bool absolute;
    int level;
    const char *first = objc >= 2 ? word(1) : nullptr;
    if (first == nullptr) {
	return false;
    }
    int reading = UplevelLevelOf(first, &absolute, &level);
    if ((objc == 2 && reading == 0) || (objc == 3 && reading == 1)) {
	AddScript(form, objc - 1);
	return true;
    }
    return false;
}

/*
 * after ms script and after idle script, the first word read as after
 * reads it: a subcommand, abbreviated or not, unless it is an integer. The
 * script is the command's one word only: of several, after keeps their
 * concatenation, and with cancel and info the word is no script.
 */
bool AfterForm(int objc, const std::function<const char *(int)> &word, ScriptForm *form)
{
    static const char *const kSubcommands[] = {"cancel", "idle", "info", nullptr};
    const char *first = objc == 3 ? word(1) : nullptr;
    if (first == nullptr) {
	return false;
    }
    dremlin::ObjRef firstObj(Tcl_NewStringObj(first, -1));
    int index;
    Tcl_WideInt ms;
    bool idle = Tcl_GetIndexFromObj(nullptr, firstObj.get(), kSubcommands, "", 0, &index)
	    == TCL_OK && index == 1;
    bool delay = !idle && Tcl_GetWideIntFromObj(nullptr, firstObj.get(), &ms) == TCL_OK;
    if (!idle && !delay) {
	return false;
    }
    AddScript(form, 2);
    return true;
}

/* The one-line forms of oo::define and oo::objdefine: a definition
 * command and its words after the class or object. */
bool DefinitionForm(ScriptCommand kind, int objc,
	const std::function<const char *(int)> &word, ScriptForm *form)
{
    const char *ns = kind == ScriptCommand::Define ? "::oo::define::" : "::oo::objdefine::";
    if (objc == 6 && Is(word, 2, "method")) {
	AddBody(form, 5, 4);
    } else if (kind == ScriptCommand::Define && objc == 5 && Is(word, 2, "constructor")) {
	AddBody(form, 4, 3);
    } else if (kind == ScriptCommand::Define && objc == 4 && Is(word, 2, "destructor")) {
	AddBody(form, 3, kNoArgumentList);
    } else {
	return false;
    }
    // The delegate is the definition command that takes the words from index 2 on: body 5 and
    // arguments 4 of a method here are words 3 and 2 of ::oo::define::method. word(2) is not null,
    // as Is has just matched it.
    form->delegate = std::string(ns) + word(2);
    return true;
}

} // namespace

/* switch's option of the text, as switch reads it (abbreviated or not),
 * or -1 for none. */
int SwitchOptionOf(const char *text)
{
    static const char *const kOptions[] = {
	"-exact", "-glob", "-indexvar", "-matchvar", "-nocase", "-regexp", "--", nullptr
    };
    dremlin::ObjRef textObj(Tcl_NewStringObj(text, -1));
    int index;
    return Tcl_GetIndexFromObj(nullptr, textObj.get(), kOptions, "", 0, &index) == TCL_OK
	    ? index : -1;
}

int SwitchStringIndex(int objc, const std::function<const char *(int)> &word)
{
    enum { kIndexVar = 2, kMatchVar = 3, kEndOfOptions = 6 };
    int i = 1;
    for (; i < objc - 2; i++) {
	const char *text = word(i);
	if (text == nullptr || text[0] != '-') {
	    break;
	}
	int option = SwitchOptionOf(text);
	if (option < 0) {
	    return -1;
	}
	if (option == kEndOfOptions) {
	    return i + 1;
	}
	if (option == kIndexVar || option == kMatchVar) {
	    i++;
	}
    }
    return i < objc ? i : -1;
}

bool SwitchRefusesWords(int objc, const std::function<const char *(int)> &word)
{
    int string = SwitchStringIndex(objc, word);
    if (string < 0) {
	return true;
    }
    int rest = objc - string - 1;
    return rest < 1 || (rest >= 2 && (rest % 2 != 0 || Is(word, objc - 1, "-")));
}

namespace {

/* The number that a text of one to four decimal digits without a leading
 * zero (or "0") is, as Tcl reads it; -1 for any other text, which only
 * Tcl's own reading tells. Levels are such texts nearly always. */
int PlainLevelOf(const char *text)
{
    if (text[0] == '0') {
	return text[1] == '\0' ? 0 : -1;
    }
    int value = 0;
    int i = 0;
    for (; i < 4 && text[i] >= '0' && text[i] <= '9'; i++) {
	value = value * 10 + (text[i] - '0');
    }
    return i > 0 && text[i] == '\0' ? value : -1;
}

} // namespace

int UplevelLevelOf(const char *text, bool *absolute, int *level)
{
    *absolute = text[0] == '#';
    const char *number = text + (*absolute ? 1 : 0);
    *level = PlainLevelOf(number);
    if (*level >= 0 || (Tcl_GetInt(nullptr, number, level) == TCL_OK && *level >= 0)) {
	return 1;
    }
    return *absolute || std::isdigit(static_cast<unsigned char>(text[0])) ? -1 : 0;
}

bool StoresScripts(ScriptCommand kind)
{
    return kind == ScriptCommand::After;
}

const OwnCommandName *OwnScriptCommandNames(size_t *numOwn)
{
    *numOwn = kNumOwnCommands;
    return kOwnCommands;
}

namespace {

/* Whether the command, of that tail, is Tcl's own of row i. The tails
 * first, by their first character: most commands match no row's. */
bool IsOwnOfRow(const Command *cmdPtr, const char *tail, size_t i)
{
    static const std::array<const char *, kNumOwnCommands> rowTails = [] {
	std::array<const char *, kNumOwnCommands> tails{};
	for (size_t i = 0; i < kNumOwnCommands; i++) {
	    tails[i] = TailOf(kOwnCommands[i].name);
	}
	return tails;
    }();
    return tail[0] == rowTails[i][0] && std::strcmp(tail, rowTails[i]) == 0
	    && IsTclsOwnCommand(cmdPtr, kOwnCommands[i]);
}

/* IdentifyScriptCommand, trying first the row *row of the table, which
 * it sets to the row found. */
bool IdentifyScriptCommandFrom(Tcl_Command token, size_t *row, ScriptCommand *kind)
{
    if (token == nullptr) {
	return false;
    }
    auto cmdPtr = reinterpret_cast<const Command *>(token);
    if (cmdPtr->hPtr == nullptr) {
	return false;
    }
    auto tail = static_cast<const char *>(Tcl_GetHashKey(cmdPtr->hPtr->tablePtr, cmdPtr->hPtr));
    if (*row < kNumOwnCommands && IsOwnOfRow(cmdPtr, tail, *row)) {
	*kind = kOwnCommands[*row].kind;
	return true;
    }
    for (size_t i = 0; i < kNumOwnCommands; i++) {
	if (IsOwnOfRow(cmdPtr, tail, i)) {
	    *row = i;
	    *kind = kOwnCommands[i].kind;
	    return true;
	}
    }
    return false;
}

} // namespace

bool IdentifyScriptCommand(Tcl_Command token, ScriptCommand *kind)
{
    size_t row = 0;
    return IdentifyScriptCommandFrom(token, &row, kind);
}

ScriptCommandMemo::~ScriptCommandMemo()
{
    if (cmdPtr_ != nullptr) {
	TclCleanupCommandMacro(cmdPtr_);
    }
}

bool ScriptCommandMemo::Unchanged() const
{
    return cmdPtr_->cmdEpoch == 0 && !(cmdPtr_->flags & CMD_IS_DELETED)
	    && cmdPtr_->objProc == objProc_ && cmdPtr_->nreProc == nreProc_
	    && cmdPtr_->deleteProc == deleteProc_;
}

void ScriptCommandMemo::Remember(Tcl_Command token, ScriptCommand kind)
{
    auto cmdPtr = reinterpret_cast<Command *>(token);
    cmdPtr->refCount++;
    if (cmdPtr_ != nullptr) {
	TclCleanupCommandMacro(cmdPtr_);
    }
    cmdPtr_ = cmdPtr;
    objProc_ = cmdPtr->objProc;
    nreProc_ = cmdPtr->nreProc;
    deleteProc_ = cmdPtr->deleteProc;
    kind_ = kind;
}

bool ScriptCommandMemo::Identify(Tcl_Command token, ScriptCommand *kind)
{
    if (token != nullptr && reinterpret_cast<Command *>(token) == cmdPtr_ && Unchanged()) {
	*kind = kind_;
	return true;
    }
    if (!IdentifyScriptCommandFrom(token, &row_, kind)) {
	return false;
    }
    Remember(token, *kind);
    return true;
}

const char *EnsembleWordOf(ScriptCommand kind)
{
    switch (kind) {
    case ScriptCommand::NamespaceEval: case ScriptCommand::NamespaceImport:
	return "namespace";
    case ScriptCommand::DictFor: case ScriptCommand::DictMap:
    case ScriptCommand::DictUpdate: case ScriptCommand::DictWith:
	return "dict";
    default:
	return nullptr;
    }
}

bool EnsembleIsTclsOwn(Tcl_Interp *interp, ScriptCommand kind)
{
    const char *word = EnsembleWordOf(kind);
    return word == nullptr || IsTclsOwnEnsemble(Tcl_FindCommand(interp, word, nullptr, 0),
	    word);
}

bool IsTclsOwnEnsemble(Tcl_Command token, const char *word)
{
    static const char kTclNamespace[] = "::tcl::";
    Tcl_Namespace *nsPtr = nullptr;
    return token != nullptr && Tcl_IsEnsemble(token)
	    && Tcl_GetEnsembleNamespace(nullptr, token, &nsPtr) == TCL_OK && nsPtr != nullptr
	    && std::strncmp(nsPtr->fullName, kTclNamespace, sizeof(kTclNamespace) - 1) == 0
	    && std::strcmp(nsPtr->fullName + sizeof(kTclNamespace) - 1, word) == 0;
}

bool IsOpenImportPattern(const char *word)
{
    const char *tail = nullptr;
    for (const char *p = word; (p = std::strstr(p, "::")) != nullptr; p += 2) {
	tail = p + 2;
    }
    return tail != nullptr && std::strpbrk(tail, "*?[\\") != nullptr;
}

bool ScriptFormOf(ScriptCommand kind, int objc,
	const std::function<const char *(int)> &word, ScriptForm *form)
{
    form->words.clear();
    form->delegate.clear();
    switch (kind) {
    case ScriptCommand::Foreach:
    case ScriptCommand::Lmap:
	if (objc < 4 || objc % 2 != 0) {
	    return false;
	}
	AddScript(form, objc - 1);
	return true;
    case ScriptCommand::Catch:
	if (objc < 2 || objc > 4) {
	    return false;
	}
	AddScript(form, 1);
	return true;
    case ScriptCommand::Try:
	return TryForm(objc, word, form);
    case ScriptCommand::Switch:
	return SwitchForm(objc, word, form);
    case ScriptCommand::If:
	return IfForm(objc, word, form);
    case ScriptCommand::While:
	return ScriptsOfFixedForm(objc, 3, {2}, form);
    case ScriptCommand::For:
	return ScriptsOfFixedForm(objc, 5, {1, 3, 4}, form);
    case ScriptCommand::Eval:
	return ScriptsOfFixedForm(objc, 2, {1}, form);
    case ScriptCommand::Uplevel:
	return UplevelForm(objc, word, form);
    case ScriptCommand::After:
	return AfterForm(objc, word, form);
    case ScriptCommand::DictFor:
    case ScriptCommand::DictMap:
	return ScriptsOfFixedForm(objc, 4, {3}, form);
    case ScriptCommand::DictUpdate:
	if (objc < 5 || objc % 2 == 0) {
	    return false;
	}
	AddScript(form, objc - 1);
	return true;
    case ScriptCommand::DictWith:
	if (objc < 3) {
	    return false;
	}
	AddScript(form, objc - 1);
	return true;
    case ScriptCommand::NamespaceEval:
	if (objc != 3) {
	    return false;
	}
	AddScript(form, 2);
	return true;
    case ScriptCommand::NamespaceImport:
	return true;
    case ScriptCommand::Define:
    case ScriptCommand::ObjDefine:
	if (objc == 3) {
	    AddScript(form, 2);
	    return true;
	}
	return DefinitionForm(kind, objc, word, form);
    case ScriptCommand::Class:
	if (objc != 4 || !Is(word, 1, "create")) {
	    return false;
	}
	AddScript(form, 3);
	form->delegate = "::oo::define";
	return true;
    case ScriptCommand::Method:
	if (objc != 4) {
	    return false;
	}
	AddBody(form, 3, 2);
	return true;
    case ScriptCommand::Constructor:
	if (objc != 3) {
	    return false;
	}
	AddBody(form, 2, 1);
	return true;
    case ScriptCommand::Destructor:
	if (objc != 2) {
	    return false;
	}
	AddBody(form, 1, kNoArgumentList);
	return true;
    }
    return false;
}

} // namespace dremlin
