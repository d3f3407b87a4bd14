/*
 * loader_fuzzer.cpp --
 *
 *	libFuzzer target of the loader. An input is the text that
 *	mervane::bceval receives (a whole .zvb file is taken apart first),
 *	optionally followed by a NUL byte and patches:
 *
 *	    image text [ NUL { selector offset-hi offset-lo value } ... ]
 *
 *	Without patches the text goes through the loader's whole path: read,
 *	build, verify, run. With patches the text is read into records, the
 *	patches change the instruction bytes, maxStackDepth, exception ranges
 *	or aux items of the images it holds (the top level and every
 *	procedure body), and the result is built, verified and run. The
 *	patches reach the verifier with well-formed surroundings, which text
 *	mutations of base-85 lines rarely produce.
 *
 *	A state patch (selector 0xD0 to 0xDF) makes what the verifier's
 *	rules about shared and counted things must hold against: one
 *	instruction's literal, local, aux item or catch range operand copied
 *	from another of its kind (instructions sharing one item), the count
 *	of an instruction that takes one set to 0 to 3 (the engine-state
 *	instructions with counts below what Tcl emits), or a command line
 *	moved to the edges of what the file's size allows.
 *
 *	A hand-over patch (selector 0xE0 to 0xEF) renames the command that an
 *	image calls to define its procedures, mervane::bcproc, to one of the
 *	helpers of kHandOver, and mervane::bcscript to ::hand::script: the
 *	file's code then hands its precompiled bodies and compiled scripts to
 *	Tcl's proc twice, apply, rename, TclOO, eval, namespace eval and other
 *	interpreters, as a hostile file may.
 *
 *	Whatever the verifier accepts is run, in a safe child interpreter
 *	where the commands that wait for events or touch channels do nothing,
 *	under a time and a command limit; the child is deleted after every
 *	input and the parent interpreter is reused. A crash, a Tcl_Panic, a
 *	sanitizer report or a hang is a finding, and so is a read, build and
 *	verify that takes more memory or time than a linear bound of the
 *	input's size (resource_oracle.h): every input's text is loaded once
 *	under that measure before it runs.
 *
 *	With MERVANE_FUZZ_BOTH_WAYS set in the environment, every ByteCode is
 *	verified with the verifier's fast paths and by its general rules
 *	alone, and every image built at its first run is built both from the
 *	items decoded at load and by reading its text again; a difference in
 *	verdict or message is a finding too (it is printed and the program
 *	aborts).
 */
#include "loader/build.h"
#include "loader/reader.h"
#include "loader/verify/rules_only/both_ways.h"
#include "common/format.h"
#include "common/instructions.h"

#include "../resource_oracle.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int Mervane_Init(Tcl_Interp *interp);

namespace {

Tcl_Interp *parent = nullptr;
bool verbose = false;		/* MERVANE_FUZZ_VERBOSE set: print results */

/* Commands a loaded script could use to block or to reach the outside;
 * each becomes a procedure that does nothing. */
const char *const kRemoved[] = {
    "vwait", "update", "after", "gets", "read", "puts", "flush", "close",
    "fconfigure", "fileevent", "chan", "eof", "seek", "tell", "fblocked",
    nullptr,
};

/*
 * Helpers that take the words of a procedure definition and do with the
 * body what a hostile file's code may do; each leaves the interpreter in
 * a state whose later use and deletion must be harmless. Grandchildren
 * are safe interpreters too, since the child is.
 */
const char *const kHandOverScript = R"(
namespace eval ::hand {}
# Each helper acts in its caller's frame and namespace, with the body
# object itself as a word (uplevel of a list passes its elements), and
# ends by defining the procedure as the file meant, so that the rest of
# the file runs on.
proc ::hand::define {name args body} {
    catch {uplevel 2 [list mervane::bcproc $name $args $body]}
}
proc ::hand::viaProc {name args body} {
    uplevel 1 [list proc $name $args $body]
    uplevel 1 [list proc ${name}_2 $args $body]
    catch {uplevel 1 [list rename ${name}_2 {}]}
    catch {uplevel 1 [list $name]}
    ::hand::define $name $args $body
}
proc ::hand::viaBcproc {name args body} {
    uplevel 1 [list mervane::bcproc ${name}_2 $args $body]
    uplevel 1 [list mervane::bcproc $name $args $body]
    catch {uplevel 1 [list rename $name {}]}
    catch {uplevel 1 [list ${name}_2]}
    ::hand::define $name $args $body
}
proc ::hand::viaApply {name args body} {
    catch {uplevel 1 [list apply [list $args $body]]}
    catch {uplevel 1 [list apply $body]}
    ::hand::define $name $args $body
}
proc ::hand::viaEval {name args body} {
    catch {uplevel 1 [list eval $body]}
    catch {uplevel #0 $body}
    catch {uplevel 1 [list namespace eval ::hand::n $body]}
    ::hand::define $name $args $body
}
proc ::hand::viaOO {name args body} {
    catch {oo::class create ::hand::C}
    catch {oo::define ::hand::C method m $args $body}
    catch {oo::define ::hand::C constructor $args $body}
    catch {[::hand::C new] m}
    catch {eval [info class body ::hand::C m]}
    ::hand::define $name $args $body
}
proc ::hand::viaChild {name args body} {
    set k [interp create]
    interp alias {} ::hand::kproc $k proc
    catch {::hand::kproc $name $args $body}
    catch {$k eval $body}
    catch {$k eval [list $name]}
    interp alias $k bc {} mervane::bcproc
    catch {$k eval [list bc $name $args $body]}
    interp delete $k
    ::hand::define $name $args $body
}
proc ::hand::viaRename {name args body} {
    catch {uplevel 1 [list mervane::bcproc $name $args $body]}
    catch {uplevel 1 [list rename $name ::hand::moved]}
    catch {rename ::proc ::hand::p0}
    catch {uplevel 1 [list mervane::bcproc $name $args $body]}
    catch {rename ::hand::p0 ::proc}
    catch {::hand::moved}
    ::hand::define $name $args $body
}
# For the calls that run Tcl's own commands with compiled scripts among
# their words (namespace eval, TclOO definitions, top-level loops): the
# words go to the command itself, to eval one by one, to a child
# interpreter, and to the stubs' runner with guessed call numbers, before
# the call the file meant.
proc ::hand::script {args} {
    catch {uplevel 1 $args}
    foreach word $args { catch {uplevel 1 [list eval $word]} }
    set k [interp create]
    catch {$k eval $args}
    interp delete $k
    foreach call {0 1 2 -1} { catch {mervane::bcrun $call 0} }
    catch {uplevel 1 [list mervane::bcscript {*}$args]} result options
    return -options $options $result
}
proc ::hand::viaList {name args body} {
    catch {llength $body}
    catch {uplevel 1 [list mervane::bcproc $name $args $body]}
    catch {uplevel 1 [list mervane::bcproc $name $args [string range $body 0 end]]}
    catch {uplevel 1 [list $name]}
}
)";

const char *const kHandOver[] = {
    "::hand::viaProc", "::hand::viaBcproc", "::hand::viaApply", "::hand::viaEval",
    "::hand::viaOO", "::hand::viaChild", "::hand::viaRename", "::hand::viaList",
};

Tcl_Interp *NewChild()
{
    Tcl_Interp *child = Tcl_CreateSlave(parent, "fuzz", 1);
    if (child == nullptr || Mervane_Init(child) != TCL_OK) {
	Tcl_Panic("loader_fuzzer: cannot set up the child interpreter");
    }
    /* Scripts go on past them, so that more of a file runs. */
    for (const char *const *name = kRemoved; *name != nullptr; name++) {
	Tcl_DeleteCommand(child, *name);
	Tcl_Eval(child, (std::string("proc ") + *name + " args {}").c_str());
    }
    if (Tcl_Eval(child, kHandOverScript) != TCL_OK) {
	Tcl_Panic("loader_fuzzer: %s", Tcl_GetStringResult(child));
    }
    Tcl_Time limit;
    Tcl_GetTime(&limit);
    limit.usec += 200000;
    limit.sec += limit.usec / 1000000;
    limit.usec %= 1000000;
    Tcl_LimitSetTime(child, &limit);
    Tcl_LimitSetCommands(child, 20000);
    Tcl_LimitTypeSet(child, TCL_LIMIT_TIME | TCL_LIMIT_COMMANDS);
    return child;
}

/* Every image of a file, the top level first, then each procedure body
 * and literal image, depth first. */
void CollectImages(mervane::ImageRecord &image,
	std::vector<mervane::ImageRecord *> &out)
{
    out.push_back(&image);
    for (mervane::ObjectRecord &lit : image.literals) {
	if (lit.image) {
	    CollectImages(*lit.image, out);
	}
	if (lit.proc && lit.proc->body) {
	    CollectImages(*lit.proc->body, out);
	}
    }
}

/* Adds a small signed amount, wrapping instead of overflowing: the
 * patches probe the ends of each field's range. */
void Nudge(int &field, int delta)
{
    field = static_cast<int>(static_cast<unsigned>(field) + static_cast<unsigned>(delta));
}

void ApplyPatch(mervane::ImageRecord &image, unsigned selector, unsigned offset,
	unsigned value)
{
    switch (selector % 6) {
    case 0: case 1: case 2:
	if (!image.code.empty()) {
	    image.code[offset % image.code.size()] = static_cast<char>(value);
	}
	break;
    case 3:
	Nudge(image.maxStackDepth, static_cast<signed char>(value));
	break;
    case 4:
	if (!image.ranges.empty()) {
	    mervane::RangeRecord &r = image.ranges[offset % image.ranges.size()];
	    int *fields[] = {&r.codeOffset, &r.numCodeBytes, &r.breakOffset,
		&r.continueOffset, &r.catchOffset};
	    if ((offset >> 4) % 6 == 5) {
		r.type ^= 1;	/* the reader knows only loop and catch */
	    } else {
		Nudge(*fields[(offset >> 4) % 6], static_cast<signed char>(value));
	    }
	}
	Nudge(image.maxExceptDepth, (offset & 8) ? static_cast<signed char>(value) % 2 : 0);
	break;
    default:
	if (!image.auxData.empty()) {
	    mervane::AuxRecord &aux = image.auxData[offset % image.auxData.size()];
	    int delta = static_cast<signed char>(value);
	    if (!aux.varLists.empty() && !aux.varLists[0].empty()) {
		Nudge(aux.varLists[0][0], delta);
	    } else if (!aux.varIndices.empty()) {
		Nudge(aux.varIndices[0], delta);
	    } else if (!aux.entries.empty()) {
		Nudge(aux.entries[0].second, delta);
	    }
	    Nudge(aux.loopCtTemp, (offset & 1) ? delta : 0);
	}
	break;
    }
}

/* The instructions of an image's code with an operand of the given
 * kind, by their offsets. */
enum class SharedKind { kLiteral, kLocal, kAux, kCatchRange, kCount };

bool IsOfKind(unsigned char op, SharedKind kind)
{
    const dremlin::InstructionRow &row = dremlin::RowOf(op);
    InstOperandType type = row.numOperands > 0 ? row.opTypes[0] : OPERAND_NONE;
    switch (kind) {
    case SharedKind::kLiteral:
	return type == OPERAND_LIT1 || type == OPERAND_LIT4;
    case SharedKind::kLocal:
	return row.localOperand >= 0;
    case SharedKind::kAux:
	return type == OPERAND_AUX4;
    case SharedKind::kCatchRange:
	return op == INST_BEGIN_CATCH4;
    default:
	return row.operands == dremlin::OperandPattern::kCount
		|| row.operands == dremlin::OperandPattern::kCountAndLocal;
    }
}

std::vector<size_t> InstructionsOfKind(const std::string &code, SharedKind kind)
{
    std::vector<size_t> found;
    for (size_t pc = 0; pc < code.size(); ) {
	auto op = static_cast<unsigned char>(code[pc]);
	const dremlin::InstructionRow &row = dremlin::RowOf(op);
	if (row.numBytes == 0 || pc + row.numBytes > code.size()) {
	    break;
	}
	if (IsOfKind(op, kind)) {
	    found.push_back(pc);
	}
	pc += row.numBytes;
    }
    return found;
}

/*
 * A state patch: selector % 6 chooses what (a shared literal, local, aux
 * item or catch range; a small count; a command line at an edge),
 * offset which instruction or command, value the other instruction or
 * the amount.
 */
void ApplyStatePatch(mervane::ImageRecord &image, unsigned selector, unsigned offset,
	unsigned value, size_t textSize)
{
    unsigned what = selector % 6;
    if (what == 5) {
	if (!image.commandLines.empty()) {
	    long edge = dremlin::format::MaxSourceLines(textSize);
	    long line = (value & 0x80) ? edge - long(value & 0x7F) : long(value) + 1;
	    image.commandLines[offset % image.commandLines.size()] = int(line < 1 ? 1 : line);
	}
	return;
    }
    SharedKind kind = static_cast<SharedKind>(what);
    std::vector<size_t> users = InstructionsOfKind(image.code, kind);
    if (users.empty()) {
	return;
    }
    auto pc = reinterpret_cast<unsigned char *>(&image.code[users[offset % users.size()]]);
    const dremlin::InstructionRow &row = dremlin::RowOf(*pc);
    int operand = kind == SharedKind::kLocal ? row.localOperand : 0;
    if (kind == SharedKind::kCount) {
	dremlin::SetOperand(pc, 0, int(value % 4));
	return;
    }
    /* Another user's operand, where it fits this instruction's width. */
    auto from = reinterpret_cast<unsigned char *>(&image.code[users[value % users.size()]]);
    int index = dremlin::OperandOf(from, kind == SharedKind::kLocal
	    ? dremlin::RowOf(*from).localOperand : 0);
    if (dremlin::OperandWidth(row.opTypes[operand]) == 4 || index < 256) {
	dremlin::SetOperand(pc, operand, index);
    }
}

/* Whether the command lines of the images stay within what the reader
 * allows a text of textSize bytes: the records a patch changed are not
 * read again, and the loader never builds a file past that. */
bool LinesWithinAllowance(const std::vector<mervane::ImageRecord *> &images,
	size_t textSize)
{
    long claimed = 0;
    for (const mervane::ImageRecord *image : images) {
	long most = 0;
	for (int line : image->commandLines) {
	    if (line < 1) {
		return false;
	    }
	    most = std::max(most, long(line));
	}
	claimed += most;
    }
    return claimed <= dremlin::format::MaxSourceLines(textSize);
}

/* Points the image's calls of mervane::bcproc at a hand-over helper. */
void HandOver(mervane::ImageRecord &image, unsigned choice)
{
    const size_t count = sizeof(kHandOver) / sizeof(kHandOver[0]);
    for (mervane::ObjectRecord &lit : image.literals) {
	if (lit.letter == 'x' && lit.text == "mervane::bcproc") {
	    lit.text = kHandOver[choice % count];
	} else if (lit.letter == 'x' && lit.text == "mervane::bcscript") {
	    lit.text = "::hand::script";
	}
    }
}

/* Reads and patches, and builds into codeObj (with a reference, or
 * nullptr); the loader's own errors are normal. */
void LoadPatched(Tcl_Interp *child, const std::string &text,
	const uint8_t *patches, size_t numBytes, Tcl_Obj **codeObj)
{
    *codeObj = nullptr;
    mervane::FileRecord file;
    mervane::ReadError error;
    if (!mervane::ReadImageText(text.data(), text.size(), file, error)) {
	return;
    }
    std::vector<mervane::ImageRecord *> images;
    CollectImages(file.image, images);
    mervane::ImageRecord *target = images[0];
    for (size_t i = 0; i + 4 <= numBytes; i += 4) {
	unsigned selector = patches[i];
	unsigned offset = (unsigned(patches[i + 1]) << 8) | patches[i + 2];
	if (selector >= 0xF0) {
	    target = images[offset % images.size()];
	    continue;
	}
	if (selector >= 0xE0) {
	    HandOver(*target, offset);
	    continue;
	}
	if (selector >= 0xD0) {
	    ApplyStatePatch(*target, selector, offset, patches[i + 3], text.size());
	    continue;
	}
	ApplyPatch(*target, selector, offset, patches[i + 3]);
    }
    if (!LinesWithinAllowance(images, text.size())) {
	return;
    }
    if (mervane::BuildScriptObj(child, file.image, codeObj) != TCL_OK) {
	*codeObj = nullptr;
    }
}

/* The load (read, patch, build, verify) under the resource oracle, then
 * the run of what it built. */
void RunPatched(Tcl_Interp *child, const std::string &text,
	const uint8_t *patches, size_t numBytes, size_t inputSize)
{
    Tcl_Obj *codeObj = nullptr;
    fuzz::ResourceOracle::Check("loading the file", fuzz::kLoadBound, inputSize, [&] {
	if (codeObj != nullptr) {
	    Tcl_DecrRefCount(codeObj);
	}
	LoadPatched(child, text, patches, numBytes, &codeObj);
    });
    if (codeObj != nullptr) {
	Tcl_EvalObjEx(child, codeObj, TCL_EVAL_GLOBAL);
	Tcl_DecrRefCount(codeObj);
    }
}

} // namespace

/* A ByteCode on which the verifier's fast paths and its rules differ. */
void ReportDifference(const char *where, const std::string &withFastPaths,
	const std::string &byRules)
{
    std::fprintf(stderr, "loader_fuzzer: %s: the verifier's fast paths and its"
	    " rules differ\n  with fast paths: %s\n  by the rules:    %s\n",
	    where, withFastPaths.c_str(), byRules.c_str());
    std::abort();
}

/* A pending image whose two ways of building differ. */
void ReportPendingDifference(int line, const std::string &fromItems,
	const std::string &fromText)
{
    std::fprintf(stderr, "loader_fuzzer: the image at line %d builds differently"
	    " from its decoded items and from its text\n  from its items: %s\n"
	    "  from its text:  %s\n", line, fromItems.c_str(), fromText.c_str());
    std::abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable(argv != nullptr ? (*argv)[0] : nullptr);
    verbose = std::getenv("MERVANE_FUZZ_VERBOSE") != nullptr;
    if (std::getenv("MERVANE_FUZZ_BOTH_WAYS") != nullptr) {
	mervane::verify::VerifyBothWays(&ReportDifference);
	mervane::verify::BuildPendingBothWays(&ReportPendingDifference);
    }
    fuzz::ResourceOracle::Install();
    parent = Tcl_CreateInterp();
    if (Mervane_Init(parent) != TCL_OK) {
	Tcl_Panic("loader_fuzzer: %s", Tcl_GetStringResult(parent));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t nul = text.find('\0');
    const uint8_t *patches = nullptr;
    size_t numPatchBytes = 0;
    if (nul != std::string::npos) {
	patches = data + nul + 1;
	numPatchBytes = size - nul - 1;
	text.resize(nul);
    }
    std::string image;
    if (text.compare(0, 3, "if ") == 0 && mervane::ExtractImageText(text, image)) {
	text.swap(image);
    }

    Tcl_Interp *child = NewChild();
    Tcl_Preserve(child);
    if (patches != nullptr) {
	RunPatched(child, text, patches, numPatchBytes, size);
    } else {
	/* The load alone under the oracle first (bceval also runs the
	 * code, whose time is the child's limits' business). */
	fuzz::ResourceOracle::Check("loading the file", fuzz::kLoadBound, size, [&] {
	    Tcl_Obj *codeObj = nullptr;
	    LoadPatched(child, text, nullptr, 0, &codeObj);
	    if (codeObj != nullptr) {
		Tcl_DecrRefCount(codeObj);
	    }
	});
	Tcl_Obj *objv[2] = {Tcl_NewStringObj("mervane::bceval", -1),
	    Tcl_NewStringObj(text.data(), static_cast<int>(text.size()))};
	Tcl_IncrRefCount(objv[0]);
	Tcl_IncrRefCount(objv[1]);
	Tcl_EvalObjv(child, 2, objv, TCL_EVAL_GLOBAL);
	Tcl_DecrRefCount(objv[0]);
	Tcl_DecrRefCount(objv[1]);
    }
    if (verbose) {
	/* For looking at a corpus: how each input ended. */
	std::string result = Tcl_GetStringResult(child);
	std::printf("%s\n", result.substr(0, result.find('\n')).c_str());
    }
    Tcl_DeleteInterp(child);
    Tcl_Release(child);
    return 0;
}
