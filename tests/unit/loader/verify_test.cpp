/*
 * verify_test.cpp --
 *
 *	The instruction verifier against real ByteCode from Tcl's own compiler,
 *	mended as the compiler mends it before writing: every such image passes
 *	(Tcl's library and tcllib, top-level code and procedure bodies), each kind of damage is refused with its
 *	message, and images at the limits pass.
 */
#include "common/counted_commands.h"
#include "common/instructions.h"
#include "common/walk.h"
#include "mend/mend.h"
#include "loader/build.h"
#include "loader/reader.h"
#include "loader/verify.h"
#include "loader/verify/rules_only/both_ways.h"
#include "test_interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

/* Where the corpus tests unpack Debian's source trees of Tcl and tcllib
 * (the ctest fixture corpus_sources fetches them before this test). */
#ifndef DREMLIN_CORPUS_SOURCES
#define DREMLIN_CORPUS_SOURCES DREMLIN_BUILD_DIR "/tests/corpus/work/sources"
#endif

namespace {

/*
 * Every ByteCode that the loader's tests verify (the hand-made images
 * below, the corpus of Tcl's library and tcllib, the images that the
 * reader and build tests load) is verified by the general rules alone as
 * well: the fast paths stand for those rules, so both must give the same
 * verdict and the same message word for word.
 */
class BothWaysEnvironment : public ::testing::Environment {
public:
    void SetUp() override { mervane::verify::VerifyBothWays(&Report); }
    void TearDown() override { mervane::verify::VerifyBothWays(nullptr); }

private:
    static void Report(const char *where, const std::string &withFastPaths,
	    const std::string &byRules)
    {
	ADD_FAILURE() << where << ": the fast paths and the rules differ\n"
		<< "  with fast paths: " << withFastPaths << "\n"
		<< "  by the rules:    " << byRules;
    }
};

const ::testing::Environment *const bothWays =
	::testing::AddGlobalTestEnvironment(new BothWaysEnvironment);

class VerifyTest : public dremlin::test::LoaderAndCompilerTest {
protected:
    void Eval(const std::string &script)
    {
	ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Result();
    }

    /* The folder `sub` of the newest unpacked source tree of a Debian
     * package, or "" when none was fetched. */
    std::string SourceTree(const std::string &package, const std::string &sub)
    {
	Tcl_SetVar2(interp, "sourcesDir", nullptr, DREMLIN_CORPUS_SOURCES, 0);
	Tcl_SetVar2(interp, "package", nullptr, package.c_str(), 0);
	Tcl_SetVar2(interp, "sub", nullptr, sub.c_str(), 0);
	Eval(R"TCL(
	    set trees [lsort [lsearch -all -inline -not \
		[glob -nocomplain -type d -directory $sourcesDir $package-\[0-9\]*] *.orig]]
	    set tree [file join [lindex $trees end] $sub]
	    expr {[llength $trees] && [file isdirectory $tree] ? $tree : ""}
	)TCL");
	return Result();
    }

    /* The image text of the file that the compiler package writes for a
     * script file: `findSource` is Tcl run with $dir, an empty work
     * directory, that sets src to the script file's name. Skips the test
     * when the package is not found. */
    void CompileWithPackage(const std::string &findSource, std::string &text)
    {
	if (Tcl_Eval(interp, "package require compiler") != TCL_OK) {
	    GTEST_SKIP() << "compiler package not found: " << Result();
	}
	Eval(R"TCL(
	    set dir [file join [file dirname [info nameofexecutable]] verify_test_files-[pid]]
	    file mkdir $dir
	)TCL" + findSource + R"TCL(
	    compiler::compile $src [file join $dir compiled.zvb]
	    set fd [open [file join $dir compiled.zvb] rb]; set zvb [read $fd]; close $fd
	    file delete -force $dir
	    set zvb
	)TCL");
	ASSERT_TRUE(mervane::ExtractImageText(Result(), text));
    }

public:
    /* The compiled body of a procedure (compiled now if it is not yet). */
    Proc *CompiledProc(const std::string &name) { return CompiledProcIn(interp, name); }

    /* Compiled as the compiler compiles a body before it writes it: by
     * Tcl, in the procedure's namespace, and mended. */
    Proc *CompiledProcIn(Tcl_Interp *interp, const std::string &name)
    {
	Tcl_CmdInfo info;
	if (!Tcl_GetCommandInfo(interp, name.c_str(), &info)
		|| info.objProc != TclGetObjInterpProc()) {
	    return nullptr;
	}
	auto proc = static_cast<Proc *>(info.objClientData);
	Namespace *ns = proc->cmdPtr->nsPtr;
	if (TclProcCompileProc(interp, proc, proc->bodyPtr, ns, "body of ",
		name.c_str()) != TCL_OK) {
	    return nullptr;
	}
	return RecompileMended(interp, proc, ns) ? proc : nullptr;
    }

    /* Compiles the body again, through the compiler's mends, after
     * dropping the locals of the first compilation as Tcl does before it
     * compiles a body again. */
    static bool RecompileMended(Tcl_Interp *interp, Proc *proc, Namespace *ns)
    {
	CompiledLocal *keep = nullptr, *local = proc->firstLocalPtr;
	for (int i = 0; i < proc->numArgs && local != nullptr; i++) {
	    keep = local;
	    local = local->nextPtr;
	}
	while (local != nullptr) {
	    CompiledLocal *next = local->nextPtr;
	    if (local->defValuePtr != nullptr) {
		Tcl_DecrRefCount(local->defValuePtr);
	    }
	    ckfree(local);
	    local = next;
	}
	(keep != nullptr ? keep->nextPtr : proc->firstLocalPtr) = nullptr;
	proc->lastLocalPtr = keep;
	proc->numCompiledLocals = proc->numArgs;

	Tcl_Obj *body = proc->bodyPtr;
	body->typePtr->freeIntRepProc(body);
	body->typePtr = nullptr;
	Interp *iPtr = reinterpret_cast<Interp *>(interp);
	Proc *saved = iPtr->compiledProcPtr;
	iPtr->compiledProcPtr = proc;
	CallFrame *frame = nullptr;
	dremlin::StartCommandsKept counted(interp);	/* as the compiler compiles */
	(void) TclPushStackFrame(interp, reinterpret_cast<Tcl_CallFrame **>(&frame),
		reinterpret_cast<Tcl_Namespace *>(ns), 0);
	int status = TclSetByteCodeFromAny(interp, body, dremlin::MendCompiledCodeHook, nullptr);
	TclPopStackFrame(interp);
	iPtr->compiledProcPtr = saved;
	return status == TCL_OK;
    }

public:
    static ByteCode *BodyCode(Proc *proc)
    {
	return static_cast<ByteCode *>(proc->bodyPtr->internalRep.twoPtrValue.ptr1);
    }

protected:
    int VerifyProc(Proc *proc, const std::string &name)
    {
	return mervane::VerifyByteCode(interp, BodyCode(proc),
		proc->numCompiledLocals, name.c_str());
    }
};

/* A private, changeable copy of a ByteCode: its own code bytes,
 * exception ranges and command-location block, so that each test damages
 * one thing and leaves Tcl's ByteCode alone. */
struct CodeCopy {
    explicit CodeCopy(const ByteCode *original)
	: code(original->codeStart, original->codeStart + original->numCodeBytes),
	  ranges(original->exceptArrayPtr,
		  original->exceptArrayPtr + original->numExceptRanges),
	  cmdLoc(original->codeDeltaStart,
		  original->codeDeltaStart + original->numCmdLocBytes)
    {
	std::memcpy(&bc, original, sizeof(ByteCode));
	Repoint(original);
    }

    void Repoint(const ByteCode *original)
    {
	bc.codeStart = code.data();
	bc.exceptArrayPtr = ranges.data();
	unsigned char *base = cmdLoc.data();
	bc.codeDeltaStart = base;
	bc.codeLengthStart = base + (original->codeLengthStart - original->codeDeltaStart);
	bc.srcDeltaStart = base + (original->srcDeltaStart - original->codeDeltaStart);
	bc.srcLengthStart = base + (original->srcLengthStart - original->codeDeltaStart);
    }

    /* Offset of the n-th instruction with the given opcode at or after
     * from, or -1. */
    int Find(int opcode, int nth = 0, size_t from = 0) const
    {
	for (size_t pc = from; pc < code.size();
		pc += dremlin::InstructionFor(code[pc])->numBytes) {
	    if (code[pc] == opcode && nth-- == 0) {
		return static_cast<int>(pc);
	    }
	}
	return -1;
    }

    ByteCode bc;
    std::vector<unsigned char> code;
    std::vector<ExceptionRange> ranges;
    std::vector<unsigned char> cmdLoc;
};

/* Compiles each file of a list as a top-level script and verifies it;
 * returns how many were checked. */
static int VerifyTopLevelFiles(Tcl_Interp *interp, Tcl_Obj *files)
{
    int numFiles = 0, checked = 0;
    Tcl_Obj **fileObjs = nullptr;
    Tcl_ListObjGetElements(nullptr, files, &numFiles, &fileObjs);
    for (int i = 0; i < numFiles; i++) {
	Tcl_Obj *cmd = Tcl_ObjPrintf("set fd [open {%s}]; fconfigure $fd"
		" -encoding utf-8; set text [read $fd]; close $fd; set text",
		Tcl_GetString(fileObjs[i]));
	Tcl_IncrRefCount(cmd);
	int status = Tcl_EvalObjEx(interp, cmd, 0);
	Tcl_DecrRefCount(cmd);
	if (status != TCL_OK) {
	    continue;
	}
	Tcl_Obj *text = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
	Tcl_IncrRefCount(text);
	dremlin::StartCommandsKept counted(interp);	/* as the compiler compiles */
	if (TclSetByteCodeFromAny(interp, text, dremlin::MendCompiledCodeHook, nullptr) == TCL_OK) {
	    auto code = static_cast<ByteCode *>(text->internalRep.twoPtrValue.ptr1);
	    EXPECT_EQ(mervane::VerifyByteCode(interp, code, 0, "top"), TCL_OK)
		    << Tcl_GetString(fileObjs[i]) << ": " << Tcl_GetStringResult(interp);
	    checked++;
	}
	Tcl_DecrRefCount(text);
    }
    return checked;
}

/* Compiles every procedure of every namespace and verifies its body;
 * returns how many were checked. */
int VerifyAllProcs(VerifyTest *test, Tcl_Interp *interp)
{
    const char *lister = "proc ::VerifyAllProcs {ns} { set r [info procs ${ns}::*]"
	"; foreach c [namespace children $ns] { lappend r {*}[::VerifyAllProcs $c] }"
	"; return $r }; ::VerifyAllProcs ::";
    if (Tcl_Eval(interp, lister) != TCL_OK) {
	ADD_FAILURE() << Tcl_GetStringResult(interp);
	return 0;
    }
    Tcl_Obj *list = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_IncrRefCount(list);
    int n = 0, checked = 0;
    Tcl_Obj **elems = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &n, &elems);
    for (int i = 0; i < n; i++) {
	std::string name = Tcl_GetString(elems[i]);
	Proc *proc = test->CompiledProcIn(interp, name);
	if (proc == nullptr) {
	    continue;
	}
	ByteCode *code = VerifyTest::BodyCode(proc);
	int status = mervane::VerifyByteCode(interp, code, proc->numCompiledLocals,
		name.c_str());
	EXPECT_EQ(status, TCL_OK) << name << ": " << Tcl_GetStringResult(interp);
	checked++;
    }
    Tcl_DecrRefCount(list);
    return checked;
}

/* Every script file of Tcl's library, compiled as a top-level script, and
 * every procedure they define, compiled as a body, passes. */
TEST_F(VerifyTest, AcceptsTclsOwnLibrary)
{
    Eval("set files [glob [file join $tcl_library *.tcl] [file join $tcl_library * *.tcl]]"
	 "; foreach f $files { catch {uplevel #0 [list source $f]} }"
	 "; foreach p {history parray auto_mkindex pkg_mkIndex} { catch {auto_load $p} }");
    EXPECT_GT(VerifyTopLevelFiles(interp, Tcl_GetVar2Ex(interp, "files", nullptr, 0)), 10);
    EXPECT_GT(VerifyAllProcs(this, interp), 200);
}

/* tcllib: every module file as a top-level script, and the procedures
 * that sourcing them defines. */
TEST_F(VerifyTest, AcceptsTcllib)
{
    std::string modules = SourceTree("tcllib", "modules");
    if (modules.empty()) {
	GTEST_SKIP() << "no tcllib sources under " DREMLIN_CORPUS_SOURCES;
    }
    Eval("set files [exec find " + modules + " -name *.tcl]");
    EXPECT_GT(VerifyTopLevelFiles(interp, Tcl_GetVar2Ex(interp, "files", nullptr, 0)), 500);
    /* Sourcing defines the procedures; some files are programs that
     * would end the test, so exit only raises an error here. The build
     * scripts (build.tcl in a module's build folder, pt's tools) are not
     * sourced: they write module files anew in the shared source tree,
     * which other tests read at the same time. */
    Eval("rename exit {}; proc exit args { error exit }"
	 "; foreach f $files { if {[file tail $f] ni {pkgIndex.tcl}"
	 " && [file tail [file dirname $f]] ni {build tools}} {"
	 " catch {namespace eval :: [list source -encoding utf-8 $f]} } }");
    EXPECT_GT(VerifyAllProcs(this, interp), 3000);
}

/* Tcl's own test suite exercises every compile path: the script words of
 * its test commands (bodies, setups, cleanups), each made the body of a
 * procedure, all pass. The files are only read, never run. */
TEST_F(VerifyTest, AcceptsTheBodiesOfTclsTestSuite)
{
    std::string tests = SourceTree("tcl8.6", "tests");
    if (tests.empty()) {
	GTEST_SKIP() << "no Tcl test suite under " DREMLIN_CORPUS_SOURCES;
    }
    Eval("set testsDir " + tests);
    Eval(R"TCL(
	namespace eval ::suite {}
	set n 0
	foreach f [glob -directory $testsDir *.test] {
	    set fd [open $f]; fconfigure $fd -encoding utf-8; set text [read $fd]; close $fd
	    set cmd ""
	    foreach line [split $text \n] {
		append cmd $line \n
		if {![info complete $cmd]} continue
		if {[string match "test *" [string trimleft $cmd]] && ![catch {llength $cmd}]} {
		    foreach word [lrange $cmd 3 end] {
			if {[string first \n $word] >= 0} {
			    proc ::suite::body[incr n] {} $word
			}
		    }
		}
		set cmd ""
	    }
	}
	set n
    )TCL");
    EXPECT_GT(std::stoi(Result()), 20000);
    EXPECT_GT(VerifyAllProcs(this, interp), 20000);
}

/* The constructs whose code keeps hidden state on the stack or in local
 * slots, in the combinations that nest them. */
TEST_F(VerifyTest, AcceptsNestedLoopsCatchesAndExpansions)
{
    Eval(R"TCL(
proc nested {d l args} {
    set r [lmap x $l { lmap y $l { dict update d k v { expr {$x + $y} } } }]
    dict for {k v} $d { foreach {a b} $v c $l { if {$a} continue; break } }
    try { lappend r {*}[foo {*}$args] } on error {m o} { puts $m } finally { set r }
    while 1 { set q [catch { lappend r {*}[list {*}$args] } m]; break }
    switch -- $k { a { return 1 } b - c { return 2 } default { dict with d {} } }
    foreach x $l { lappend r [lmap y $x { if {$y} break; set y }] }
    string is digit -strict $k
    return $r
}
    )TCL");
    Proc *proc = CompiledProc("nested");
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(VerifyProc(proc, "nested"), TCL_OK) << Result();
}

/* A loop around try/finally nested 17 deep keeps more than 64
 * temporaries; each is followed as exactly as the first ones: reading one
 * after it is set passes, and reading the last one without its store is
 * refused. */
TEST_F(VerifyTest, FollowsEveryTemporaryOfALargeBody)
{
    std::string body = "if {$x > 1} continue; set d 1";
    for (int level = 0; level < 33; level++) {
	body = "try {" + body + "} on error {m o} {set d 2} finally {set e 3}";
    }
    Eval("proc many {} { foreach x {1 2 3} {" + body + "}; return $d }");
    Proc *proc = CompiledProc("many");
    ASSERT_NE(proc, nullptr);
    std::vector<int> temporaries;
    int slot = 0;
    for (CompiledLocal *local = proc->firstLocalPtr; local != nullptr;
	    local = local->nextPtr, slot++) {
	if (TclIsVarTemporary(local)) {
	    temporaries.push_back(slot);
	}
    }
    ASSERT_GT(temporaries.size(), 64u);
    EXPECT_EQ(VerifyProc(proc, "many"), TCL_OK) << Result();

    int last = temporaries.back();
    CodeCopy copy(BodyCode(proc));
    bool removed = false;
    for (size_t pc = 0; pc < copy.code.size();
	    pc += dremlin::InstructionFor(copy.code[pc])->numBytes) {
	int op = copy.code[pc];
	if ((op == INST_STORE_SCALAR1 && copy.code[pc + 1] == last)
		|| (op == INST_STORE_SCALAR4
		    && dremlin::ReadOperand(&copy.code[pc + 1], OPERAND_LVT4) == last)) {
	    /* a store leaves its value on the stack: nops keep the depth */
	    int length = dremlin::InstructionFor(op)->numBytes;
	    std::fill(copy.code.begin() + pc, copy.code.begin() + pc + length, INST_NOP);
	    removed = true;
	}
    }
    ASSERT_TRUE(removed);
    ASSERT_EQ(mervane::VerifyByteCode(interp, &copy.bc, proc->numCompiledLocals,
	    "many"), TCL_ERROR) << "accepted";
    EXPECT_NE(Result().find("reads temporary slot " + std::to_string(last)
	    + " before it is set"), std::string::npos) << Result();
}

/*
 * Code that Tcl 8.6 compiles from ordinary scripts and that its engine
 * crashes on when a path is taken: a break or continue out of an unbraced
 * expr or a nested ensemble's subcommand reaches the loop with an item of
 * the command around it still on the stack (Tcl compiles no cleanup for
 * it), and a catch begun with nothing but expanded words above an
 * expansion mark drops the mark when those words are empty. Tcl's own code
 * is refused; the code that the compiler writes, mended, passes.
 */
TEST_F(VerifyTest, RefusesTclsCodeWhereItsEngineWouldCrash)
{
    struct Case {
	const char *name;
	const char *body;
	const char *fragment;
    };
    const Case cases[] = {
	{"unbraced", "foreach x $l { puts [expr $l] }", "(foreach_step)"},
	{"nested", "foreach x $l { lappend r [list a [binary encode base64 $x]] }",
	 "(foreach_step)"},
	{"firstword", "set r [{*}[catch {error x}]]", "no expansion in progress"},
	{"empty", "set e {}; set r [{*}$e [catch {error x}] b]",
	 "no expansion in progress"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.name);
	Eval(std::string("proc ") + c.name + " {l} {" + c.body + "}");
	Tcl_CmdInfo info;
	ASSERT_TRUE(Tcl_GetCommandInfo(interp, c.name, &info));
	auto proc = static_cast<Proc *>(info.objClientData);
	dremlin::StartCommandsKept counted(interp);	/* as the compiler compiles */
	ASSERT_EQ(TclProcCompileProc(interp, proc, proc->bodyPtr, proc->cmdPtr->nsPtr,
		"body of ", c.name), TCL_OK) << Result();
	EXPECT_EQ(VerifyProc(proc, c.name), TCL_ERROR);
	EXPECT_NE(Result().find(c.fragment), std::string::npos) << Result();
	ASSERT_NE(CompiledProc(c.name), nullptr);
	EXPECT_EQ(VerifyProc(CompiledProc(c.name), c.name), TCL_OK) << Result();
    }
}

/* A procedure with one of each operand kind, damaged one rule at a time. */
class DamageTest : public VerifyTest {
protected:
    void SetUp() override
    {
	VerifyTest::SetUp();
	Eval(R"TCL(
proc sample {a} {
    set x 0
    foreach i $a { if {$i} { incr x } }
    catch { expr {1 / $x} } m
    switch -- $a { one { set x 1 } two { set x 2 } }
    dict update a k v { set v 1 }
    puts [string is digit $x]
    return $x
}
	)TCL");
	proc = CompiledProc("sample");
	ASSERT_NE(proc, nullptr);
	original = BodyCode(proc);
	ASSERT_EQ(VerifyProc(proc, "sample"), TCL_OK) << Result();
    }

    /* Damages a copy, verifies it and checks the message and error code. */
    void ExpectRefused(const std::function<void(CodeCopy &)> &damage,
	    const std::string &kind, const std::string &fragment,
	    int numLocals = -1)
    {
	CodeCopy copy(original);
	damage(copy);
	int locals = numLocals >= 0 ? numLocals : proc->numCompiledLocals;
	ASSERT_EQ(mervane::VerifyByteCode(interp, &copy.bc, locals, "body of sample"),
		TCL_ERROR) << "accepted: expected " << fragment;
	EXPECT_NE(Result().find("body of sample: "), std::string::npos) << Result();
	EXPECT_NE(Result().find(fragment), std::string::npos) << Result();
	EXPECT_EQ(ErrorCode(), "MERVANE VERIFY " + kind) << Result();
    }

    /* A damage, the error code's last word and part of the message. */
    struct Case {
	const char *what;
	std::function<void(CodeCopy &)> damage;
	const char *kind;
	const char *fragment;
    };

    Proc *proc = nullptr;
    ByteCode *original = nullptr;
};

TEST_F(DamageTest, RefusesEachKindOfDamage)
{
    const Case cases[] = {
	{"unknown opcode", [](CodeCopy &c) { c.code[0] = 250; },
	 "OPCODE", "unknown opcode 250 at offset 0"},
	{"obsolete callFunc1 in place of a push1", [](CodeCopy &c) {
	     c.code[c.Find(INST_PUSH1)] = INST_CALL_FUNC1; },
	 "OPCODE", "instruction not allowed"},
	{"obsolete callBuiltinFunc1", [](CodeCopy &c) {
	     c.code[c.Find(INST_PUSH1)] = INST_CALL_BUILTIN_FUNC1; },
	 "OPCODE", "instruction not allowed"},
	{"last instruction cut short", [](CodeCopy &c) {
	     c.bc.numCodeBytes = c.Find(INST_PUSH1, 2) + 1; c.bc.numCommands = 0; },
	 "CODE", "runs past the end of the code"},
	{"code that falls off its end", [](CodeCopy &c) {
	     for (int pc; (pc = c.Find(INST_DONE)) >= 0;) c.code[pc] = INST_NOP; },
	 "CODE", "execution runs past the end"},
	{"literal index past the literals", [](CodeCopy &c) {
	     c.code[c.Find(INST_PUSH1) + 1] = static_cast<unsigned char>(c.bc.numLitObjects); },
	 "OPERAND", "literal index"},
	{"jump into the middle of an instruction", [](CodeCopy &c) {
	     c.code[c.Find(INST_JUMP_FALSE1) + 1] += 1; },
	 "JUMP", "is no instruction"},
	{"jump before the code", [](CodeCopy &c) {
	     int pc = c.Find(INST_JUMP_FALSE1);
	     c.code[pc + 1] = static_cast<unsigned char>(-pc - 2); },
	 "JUMP", "is no instruction"},
	{"aux index past the aux items", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_FOREACH_START) + 1], c.bc.numAuxDataItems); },
	 "OPERAND", "aux index"},
	{"foreach reading a jump table", [](CodeCopy &c) {
	     unsigned char *p = &c.code[c.Find(INST_JUMP_TABLE) + 1];
	     int table = dremlin::ReadOperand(p, OPERAND_AUX4);
	     dremlin::WriteInt4(&c.code[c.Find(INST_FOREACH_START) + 1], table); },
	 "AUX", "is not of type NewForeachInfo"},
	{"dict update reading a foreach item", [](CodeCopy &c) {
	     unsigned char *p = &c.code[c.Find(INST_FOREACH_START) + 1];
	     int info = dremlin::ReadOperand(p, OPERAND_AUX4);
	     dremlin::WriteInt4(&c.code[c.Find(INST_DICT_UPDATE_START) + 5], info); },
	 "AUX", "is not of type DictUpdateInfo"},
	{"beginCatch of a missing range", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_BEGIN_CATCH4) + 1], c.bc.numExceptRanges); },
	 "OPERAND", "is no catch range"},
	{"string class past the table", [](CodeCopy &c) {
	     c.code[c.Find(INST_STR_CLASS) + 1] = 99; },
	 "OPERAND", "string class 99"},
	{"invocation of no words", [](CodeCopy &c) {
	     c.code[c.Find(INST_INVOKE_STK1) + 1] = 0; },
	 "OPERAND", "word count 0"},
	{"an exception range of no known type", [](CodeCopy &c) {
	     int bad = 7;
	     std::memcpy(&c.ranges[0].type, &bad, sizeof(bad)); },
	 "RANGE", "exception range 0 has unknown type 7"},
	{"exception range past the code", [](CodeCopy &c) {
	     c.ranges[0].numCodeBytes = c.bc.numCodeBytes; },
	 "RANGE", "inside the code"},
	{"catch target inside an instruction", [](CodeCopy &c) {
	     for (auto &r : c.ranges) {
		 if (r.type == CATCH_EXCEPTION_RANGE) r.catchOffset = c.Find(INST_PUSH1) + 1;
	     } },
	 "RANGE", "is no instruction"},
	{"break target inside an instruction", [](CodeCopy &c) {
	     for (auto &r : c.ranges) {
		 if (r.type == LOOP_EXCEPTION_RANGE) r.breakOffset = c.Find(INST_PUSH1) + 1;
	     } },
	 "RANGE", "break target"},
	{"continue target inside an instruction", [](CodeCopy &c) {
	     for (auto &r : c.ranges) {
		 if (r.type == LOOP_EXCEPTION_RANGE && r.continueOffset != -1) {
		     r.continueOffset = c.Find(INST_PUSH1) + 1;
		 }
	     } },
	 "RANGE", "continue target"},
	{"a range that ends inside the next one", [](CodeCopy &c) {
	     const ExceptionRange &next = c.ranges[1];
	     int end = next.codeOffset + dremlin::InstructionLength(&c.code[next.codeOffset]);
	     c.ranges[0].numCodeBytes = end - c.ranges[0].codeOffset; },
	 "RANGE", "exception range 1 overlaps range 0 without nesting in it"},
	{"a range inside one that comes after it", [](CodeCopy &c) {
	     int end = c.ranges[1].codeOffset + c.ranges[1].numCodeBytes;
	     c.ranges[1].codeOffset = c.ranges[0].codeOffset;
	     c.ranges[1].numCodeBytes = end - c.ranges[0].codeOffset; },
	 "RANGE", "exception range 0 lies inside range 1, which comes after it"},
	{"ranges deeper than maxExceptDepth", [](CodeCopy &c) {
	     c.bc.maxExceptDepth = 0; },
	 "RANGE", "nest 1 deep, maxExceptDepth is 0"},
	{"maxStackDepth one too small", [](CodeCopy &c) { c.bc.maxStackDepth -= 1; },
	 "STACK", "exceeds maxStackDepth"},
	{"pop on an empty stack", [](CodeCopy &c) {
	     int pc = c.Find(INST_PUSH1); c.code[pc] = INST_POP; c.code[pc + 1] = INST_NOP; },
	 "STACK", "stack underflow"},
	{"the foreach jump-back off its step", [](CodeCopy &c) {
	     unsigned char *p = &c.code[c.Find(INST_FOREACH_START) + 1];
	     auto info = static_cast<ForeachInfo *>(
		     c.bc.auxDataArrayPtr[dremlin::ReadOperand(p, OPERAND_AUX4)].clientData);
	     info->loopCtTemp -= 1;	/* shared with Tcl's item: put back below */ },
	 "JUMP", "foreach jump"},
	{"more commands than the location arrays hold", [](CodeCopy &c) {
	     c.bc.numCommands += 40; },
	 "CMDLOC", "array ends before entry"},
	{"a command count no location array can hold", [](CodeCopy &c) {
	     c.bc.numCommands = 1 << 30; },
	 "CMDLOC", "1073741824 commands in"},
	{"a command outside the code", [](CodeCopy &c) {
	     c.cmdLoc[0] = 0xFF; dremlin::WriteInt4(&c.cmdLoc[1], c.bc.numCodeBytes); },
	 "CMDLOC", "does not start at an instruction"},
	{"a command that starts inside an instruction", [](CodeCopy &c) {
	     c.cmdLoc[0] = static_cast<unsigned char>(c.Find(INST_PUSH1) + 1); },
	 "CMDLOC", "command 0 does not start at an instruction"},
	{"a code delta byte the engine reads as negative", [](CodeCopy &c) {
	     c.cmdLoc[0] = 0x80; },
	 "CMDLOC", "command 0 does not start at an instruction"},
	{"a code length byte the engine reads as negative", [](CodeCopy &c) {
	     c.bc.codeLengthStart[0] = 0x90; },
	 "CMDLOC", "command 0 ends outside the code"},
	{"commands outside an empty source", [](CodeCopy &c) {
	     c.bc.numSrcBytes = 0; },
	 "CMDLOC", "command 0 lies outside the source"},
	{"a local slot past the compiled locals (verified with one local)",
	 [](CodeCopy &) {},
	 "OPERAND", "local slot"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	ForeachInfo *info = nullptr;
	int jump = 0;
	if (std::string(c.fragment) == "foreach jump") {
	    CodeCopy probe(original);
	    unsigned char *p = &probe.code[probe.Find(INST_FOREACH_START) + 1];
	    info = static_cast<ForeachInfo *>(
		    original->auxDataArrayPtr[dremlin::ReadOperand(p, OPERAND_AUX4)].clientData);
	    jump = info->loopCtTemp;
	}
	int locals = std::string(c.fragment) == "local slot" ? 1 : -1;
	ExpectRefused(c.damage, c.kind, c.fragment, locals);
	if (info != nullptr) {
	    info->loopCtTemp = jump;
	}
    }
    EXPECT_EQ(VerifyProc(proc, "sample"), TCL_OK) << Result();
}

/*
 * A file damaged in several places is refused for the fault that comes
 * first in the verifier's order, whichever of its passes finds which:
 * opcodes and instruction starts, then exception ranges, then operands and
 * jump targets by their place in the code.
 */
TEST_F(DamageTest, RefusesTheFirstOfSeveralFaults)
{
    auto badLiteral = [](CodeCopy &c, int nth) {
	c.code[c.Find(INST_PUSH1, nth) + 1] = static_cast<unsigned char>(c.bc.numLitObjects);
    };
    auto badJump = [](CodeCopy &c) { c.code[c.Find(INST_JUMP_FALSE1) + 1] += 1; };
    const Case cases[] = {
	{"a bad literal, then an unknown opcode", [&](CodeCopy &c) {
	     badLiteral(c, 0); c.code[c.Find(INST_DONE)] = 250; },
	 "OPCODE", "unknown opcode 250"},
	{"a bad literal and a range past the code", [&](CodeCopy &c) {
	     badLiteral(c, 0); c.ranges[0].numCodeBytes = c.bc.numCodeBytes; },
	 "RANGE", "inside the code"},
	{"a jump into an instruction, then a bad literal", [&](CodeCopy &c) {
	     int push = c.Find(INST_PUSH1, 0, static_cast<size_t>(c.Find(INST_JUMP_FALSE1)));
	     ASSERT_GE(push, 0);
	     badJump(c);
	     c.code[push + 1] = static_cast<unsigned char>(c.bc.numLitObjects); },
	 "JUMP", "is no instruction"},
	{"a bad literal, then a jump into an instruction", [&](CodeCopy &c) {
	     badLiteral(c, 0); badJump(c); },
	 "OPERAND", "literal index"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	ExpectRefused(c.damage, c.kind, c.fragment);
    }
}

/* The aux items are Tcl's own: a case changes one field and puts it back. */
TEST_F(DamageTest, RefusesDamagedAuxContents)
{
    CodeCopy probe(original);
    auto auxAt = [&](int opcode, int operand) {
	const InstructionDesc *desc = dremlin::InstructionFor(opcode);
	const unsigned char *p = &probe.code[probe.Find(opcode) + 1];
	for (int i = 0; i < operand; i++) p += dremlin::OperandWidth(desc->opTypes[i]);
	return original->auxDataArrayPtr[dremlin::ReadOperand(p, OPERAND_AUX4)].clientData;
    };
    auto foreachInfo = static_cast<ForeachInfo *>(auxAt(INST_FOREACH_START, 0));
    int saved = foreachInfo->varLists[0]->varIndexes[0];
    foreachInfo->varLists[0]->varIndexes[0] = proc->numCompiledLocals;
    ExpectRefused([](CodeCopy &) {}, "AUX", "foreach variable slot");
    foreachInfo->varLists[0]->varIndexes[0] = saved;

    auto dictInfo = static_cast<DictUpdateInfo *>(auxAt(INST_DICT_UPDATE_START, 1));
    saved = dictInfo->varIndices[0];
    dictInfo->varIndices[0] = -1;
    ExpectRefused([](CodeCopy &) {}, "AUX", "dict update variable slot -1");
    dictInfo->varIndices[0] = saved;

    auto table = static_cast<JumptableInfo *>(auxAt(INST_JUMP_TABLE, 0));
    Tcl_HashSearch search;
    Tcl_HashEntry *entry = Tcl_FirstHashEntry(&table->hashTable, &search);
    ClientData target = Tcl_GetHashValue(entry);
    Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(
	    reinterpret_cast<intptr_t>(target) + 1));
    ExpectRefused([](CodeCopy &) {}, "JUMP", "jump table target");
    Tcl_SetHashValue(entry, target);

    EXPECT_EQ(VerifyProc(proc, "sample"), TCL_OK) << Result();
}

/* The engine's hidden state: what foreach, lmap, dict update, dict for,
 * expansion and catch keep on the stack or in local slots, where the
 * engine trusts it blindly. */
class HiddenStateTest : public DamageTest {
protected:
    void SetUp() override
    {
	VerifyTest::SetUp();
	Eval(R"TCL(
proc hidden {d l args} {
    set r [lmap x $l { expr {$x + 1} }]
    dict update d k v { set v 1 }
    dict for {k v} $d { lappend r $k }
    foreach y $l { lappend r $y }
    lappend r {*}$args
    catch { error boom } m
    return $r
}
	)TCL");
	proc = CompiledProc("hidden");
	ASSERT_NE(proc, nullptr);
	original = BodyCode(proc);
	ASSERT_EQ(VerifyProc(proc, "hidden"), TCL_OK) << Result();
    }
};

/* Replaces the instruction at pc by a push1 of literal 0 and nops. */
static void PushInstead(CodeCopy &c, int pc)
{
    int length = dremlin::InstructionFor(c.code[pc])->numBytes;
    c.code[pc] = INST_PUSH1;
    c.code[pc + 1] = 0;
    for (int i = 2; i < length; i++) c.code[pc + i] = INST_NOP;
}

TEST_F(HiddenStateTest, RefusesCodeThatBreaksIt)
{
    struct Case {
	const char *what;
	std::function<void(CodeCopy &)> damage;
	const char *fragment;
    };
    const Case cases[] = {
	{"lmap collecting into a shared literal", [](CodeCopy &c) {
	     PushInstead(c, c.Find(INST_LIST)); },
	 "lmap_collect without its own empty list"},
	{"dict update keys that are no list of its own", [](CodeCopy &c) {
	     PushInstead(c, c.Find(INST_LIST, 1)); },
	 "key list of 1 keys expected"},
	{"dictNext on a slot without an iteration", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_DICT_NEXT) + 1], 0); },
	 "dictNext without a dict iteration in slot 0"},
	{"a store into the dict iterator's slot", [](CodeCopy &c) {
	     int pc = c.Find(INST_DICT_FIRST);
	     int slot = dremlin::ReadOperand(&c.code[pc + 1], OPERAND_LVT4);
	     c.code[c.Find(INST_STORE_SCALAR1, 0, pc) + 1] = static_cast<unsigned char>(slot); },
	 "touches the dict iterator"},
	{"upvar linking the dict iterator's slot", [](CodeCopy &c) {
	     int pc = c.Find(INST_DICT_FIRST);
	     int slot = dremlin::ReadOperand(&c.code[pc + 1], OPERAND_LVT4);
	     /* an upvar after the last instruction, never reached */
	     c.code.insert(c.code.end(), 5, 0);
	     c.code[c.code.size() - 5] = INST_UPVAR;
	     dremlin::WriteInt4(&c.code[c.code.size() - 4], slot);
	     c.bc.codeStart = c.code.data();
	     c.bc.numCodeBytes += 5; },
	 "which upvar, nsupvar or variable links"},
	{"a dict iteration that loops back to its dictFirst", [](CodeCopy &c) {
	     int first = c.Find(INST_DICT_FIRST);
	     int jump = c.Find(INST_DICT_NEXT) + 5;	/* its jumpFalse4 */
	     dremlin::WriteInt4(&c.code[jump + 1], first - jump); },
	 "dict iterations in progress"},
	{"dictFirst on a named variable", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_DICT_FIRST) + 1], 0); },
	 "not temporary"},
	{"a pop of the foreach iterator", [](CodeCopy &c) {
	     int body = c.Find(INST_FOREACH_START, 1) + 5;
	     int pc = c.Find(INST_LOAD_SCALAR1, 0, body);
	     c.code[pc] = INST_POP; c.code[pc + 1] = INST_NOP; },
	 "touches the iterator of a foreach loop"},
	{"a foreach_step reached with the wrong depth", [](CodeCopy &c) {
	     int body = c.Find(INST_FOREACH_START, 1) + 5;
	     PushInstead(c, c.Find(INST_LAPPEND_SCALAR1, 0, body)); },
	 "(foreach_step)"},
	{"an expansion that never began", [](CodeCopy &c) {
	     c.code[c.Find(INST_EXPAND_START)] = INST_NOP; },
	 "no expansion in progress"},
	{"a catch that never began", [](CodeCopy &c) {
	     int pc = c.Find(INST_BEGIN_CATCH4);
	     for (int i = 0; i < 5; i++) c.code[pc + i] = INST_NOP; },
	 "endCatch without a catch"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	CodeCopy copy(original);
	c.damage(copy);
	ASSERT_EQ(mervane::VerifyByteCode(interp, &copy.bc, proc->numCompiledLocals,
		"hidden"), TCL_ERROR) << "accepted";
	EXPECT_NE(Result().find(c.fragment), std::string::npos) << Result();
    }
}

/* Nested loops over lists outside any catch, as most procedures have
 * them: the instructions of the loops are stepped on their shortest path,
 * which must refuse what the general step refuses. */
class LoopTest : public DamageTest {
protected:
    void SetUp() override
    {
	VerifyTest::SetUp();
	Eval(R"TCL(
proc loops {l} {
    set s 0
    foreach a $l { foreach b [list $a 1] { incr s $b } }
    return [lmap x [list $s $l] { string length $x }]
}
	)TCL");
	proc = CompiledProc("loops");
	ASSERT_NE(proc, nullptr);
	original = BodyCode(proc);
	ASSERT_EQ(VerifyProc(proc, "loops"), TCL_OK) << Result();
    }
};

TEST_F(LoopTest, RefusesDamagedLoopsOutsideCatches)
{
    const Case cases[] = {
	{"a list that takes the outer loop's iterator", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_LIST) + 1], 3); },
	 "STACK", "touches the iterator of a foreach loop at offset"},
	{"a list of more words than the stack holds", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_LIST) + 1], 0x7fffffff); },
	 "STACK", "count 2147483647 exceeds the stack"},
	{"a list of more words than the stack has", [](CodeCopy &c) {
	     dremlin::WriteInt4(&c.code[c.Find(INST_LIST, 1) + 1], 4); },
	 "STACK", "stack underflow"},
	{"a foreach_start reading the outer loop's iterator", [](CodeCopy &c) {
	     /* the inner loop's list and its words go */
	     int body = c.Find(INST_FOREACH_START) + 5;
	     std::fill(&c.code[body], &c.code[c.Find(INST_FOREACH_START, 1)], INST_NOP); },
	 "STACK", "(foreach_start)"},
	{"an inner foreach_step with an item above the iterator", [](CodeCopy &c) {
	     int body = c.Find(INST_FOREACH_START, 1) + 5;
	     c.code[c.Find(INST_POP, 0, body)] = INST_NOP; },
	 "STACK", "stack depth not known exactly (6 to 7) at offset 58 (foreach_step)"},
	{"lmap collecting into a list that a word replaced", [](CodeCopy &c) {
	     PushInstead(c, c.Find(INST_LIST, 1)); },
	 "STACK", "lmap_collect without its own empty list"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	ExpectRefused(c.damage, c.kind, c.fragment);
    }
}

/* Hand-made images at the limits: built from scratch, no compiler. */
class HandMadeTest : public VerifyTest {
protected:
    int Verify(std::vector<unsigned char> code, int maxStack, int numLits = 1,
	    int numLocals = 0)
    {
	std::memset(&bc, 0, sizeof(bc));
	bytes = std::move(code);
	literals.assign(numLits, Tcl_NewObj());
	for (Tcl_Obj *lit : literals) Tcl_IncrRefCount(lit);
	bc.codeStart = bytes.data();
	bc.numCodeBytes = static_cast<int>(bytes.size());
	bc.objArrayPtr = literals.data();
	bc.numLitObjects = numLits;
	bc.maxStackDepth = maxStack;
	bc.exceptArrayPtr = ranges.data();
	bc.numExceptRanges = bc.maxExceptDepth = static_cast<int>(ranges.size());
	int status = mervane::VerifyByteCode(interp, &bc, numLocals, "hand-made");
	for (Tcl_Obj *lit : literals) Tcl_DecrRefCount(lit);
	return status;
    }

    ByteCode bc;
    std::vector<unsigned char> bytes;
    std::vector<Tcl_Obj *> literals;
    std::vector<ExceptionRange> ranges;
};

TEST_F(HandMadeTest, ImagesAtTheLimitsPass)
{
    /* push1 0; pop; jump1 -3: a loop back to offset 0. */
    EXPECT_EQ(Verify({INST_PUSH1, 0, INST_POP, INST_JUMP1, 0xFD}, 1), TCL_OK) << Result();
    /* Stack exactly at maxStackDepth: two pushes, depth 2. */
    std::vector<unsigned char> two = {INST_PUSH1, 0, INST_PUSH1, 0, INST_POP, INST_DONE};
    EXPECT_EQ(Verify(two, 2), TCL_OK) << Result();
    EXPECT_EQ(Verify(two, 1), TCL_ERROR);
    EXPECT_NE(Result().find("hand-made: stack depth 2 exceeds maxStackDepth 1"
	    " at offset 2 (push1)"), std::string::npos) << Result();
    /* The largest literal index, by push4 and by push1. */
    EXPECT_EQ(Verify({INST_PUSH4, 0, 0, 1, 0x2B, INST_DONE}, 1, 300), TCL_OK) << Result();
    EXPECT_EQ(Verify({INST_PUSH4, 0, 0, 1, 0x2C, INST_DONE}, 1, 300), TCL_ERROR);
    EXPECT_NE(Result().find("literal index 300 out of range (300 literals)"),
	    std::string::npos) << Result();
    EXPECT_EQ(Verify({INST_PUSH1, 255, INST_DONE}, 1, 256), TCL_OK) << Result();
}

/* The range the engine picks at each instruction (GetExceptRangeForPc):
 * the last in the array around pc that takes the completion code. */
const ExceptionRange *EngineRangeFor(const std::vector<ExceptionRange> &ranges,
	int pc, int code)
{
    for (size_t i = ranges.size(); i-- > 0;) {
	const ExceptionRange &r = ranges[i];
	if (pc < r.codeOffset || pc >= r.codeOffset + r.numCodeBytes) {
	    continue;
	}
	if (r.type == CATCH_EXCEPTION_RANGE || code == TCL_BREAK
		|| (code == TCL_CONTINUE && r.continueOffset != -1)) {
	    return &r;
	}
    }
    return nullptr;
}

/* The walkers' ranges agree with the engine's search whether they are few
 * (searched) or many (indexed): nested loops with and without continue and
 * catches, side by side and inside each other, over code of nops. */
TEST_F(HandMadeTest, RangesAreFoundAsTheEngineFindsThem)
{
    for (int groups : {1, 3, 12}) {
	SCOPED_TRACE(groups);
	std::vector<ExceptionRange> nested;
	const int groupSize = 16;
	for (int g = 0; g < groups; g++) {
	    int base = g * groupSize;
	    /* an outer loop, a catch inside it, a loop without continue in
	     * the catch (after it in the array, as Tcl lays them out) */
	    nested.push_back({LOOP_EXCEPTION_RANGE, 1, base, 12, base + 12, base + 13, -1});
	    nested.push_back({CATCH_EXCEPTION_RANGE, 2, base + 2, 8, -1, -1, base + 14});
	    nested.push_back({LOOP_EXCEPTION_RANGE, 3, base + 4, 3, base + 7, -1, -1});
	}
	int size = groups * groupSize;
	std::vector<unsigned char> code(static_cast<size_t>(size), INST_NOP);
	dremlin::RangeIndex index;
	index.Sort(nested.data(), static_cast<int>(nested.size()));
	index.Build(code.data(), size);
	for (int pc = 0; pc < size; pc++) {
	    for (int completion : {TCL_ERROR, TCL_BREAK, TCL_CONTINUE}) {
		EXPECT_EQ(index.For(pc, completion), EngineRangeFor(nested, pc, completion))
			<< "pc " << pc << " code " << completion;
	    }
	}
    }
}

TEST_F(HandMadeTest, RefusesBrokenControlFlow)
{
    struct Case {
	const char *what;
	std::vector<unsigned char> code;
	const char *fragment;
    };
    const Case cases[] = {
	{"no code", {}, "no instructions"},
	{"paths meeting at different depths, then a pop for the deeper",
	 {INST_PUSH1, 0, INST_JUMP_TRUE1, 4, INST_PUSH1, 0, INST_POP, INST_PUSH1, 0,
	  INST_DONE}, "stack underflow (needs 1, has 0) at offset 6 (pop)"},
	{"a loop that grows the stack",
	 {INST_PUSH1, 0, INST_JUMP1, 0xFE}, "exceeds maxStackDepth 4"},
	{"a catch begun on one path only",
	 {INST_PUSH1, 0, INST_JUMP_TRUE1, 7, INST_BEGIN_CATCH4, 0, 0, 0, 0, INST_PUSH1, 0,
	  INST_DONE}, "paths meet at offset 9 with different catches in progress"},
	{"done on an empty stack", {INST_DONE}, "stack underflow (needs 1, has 0)"},
	{"endCatch without a catch", {INST_END_CATCH, INST_PUSH1, 0, INST_DONE},
	 "endCatch without a catch"},
	{"invokeExpanded without expandStart",
	 {INST_PUSH1, 0, INST_INVOKE_EXPANDED, INST_DONE}, "no expansion in progress"},
	{"a word in place of an expanded one",
	 {INST_EXPAND_START, INST_PUSH1, 0, INST_PUSH1, 0, INST_EXPAND_STKTOP, 0, 0, 0, 2,
	  INST_STR_LEN, INST_POP, INST_DONE},
	 "instruction takes expanded words off the stack at offset 10 (strlen)"},
	{"an expansion begun on one path only",
	 {INST_PUSH1, 0, INST_JUMP_TRUE1, 3, INST_EXPAND_START, INST_PUSH1, 0,
	  INST_EXPAND_STKTOP, 0, 0, 0, 1, INST_DONE},
	 "no expansion in progress on every path at offset 7 (expandStkTop)"},
	{"foreach_step outside a loop",
	 {INST_PUSH1, 0, INST_PUSH1, 0, INST_FOREACH_STEP, INST_FOREACH_END, INST_DONE},
	 "no foreach loop in progress"},
	{"over reaching below the stack",
	 {INST_PUSH1, 0, INST_OVER, 0, 0, 0, 1, INST_DONE}, "stack underflow"},
	{"unknown clock", {INST_CLOCK_READ, 7, INST_DONE}, "unknown clock 7"},
	{"a return of level 2^31",
	 {INST_PUSH1, 0, INST_PUSH1, 0, INST_RETURN_IMM, 0, 0, 0, 2, 0x80, 0, 0, 0,
	  INST_DONE}, "return level 2147483648 out of range"},
	{"lset of a list on the stack only",
	 {INST_PUSH1, 0, INST_PUSH1, 0, INST_PUSH1, 0, INST_LSET_LIST, INST_DONE},
	 "lset of a list that no variable holds"},
	{"a list of 2^32 - 1 items", {INST_LIST, 0xFF, 0xFF, 0xFF, 0xFF, INST_DONE},
	 "count 4294967295 exceeds the stack"},
	{"a reverse of 2^31 items", {INST_PUSH1, 0, INST_REVERSE, 0x80, 0, 0, 0, INST_DONE},
	 "count 2147483648 exceeds the stack"},
	{"returnCodeBranch on a value that is no caught return code",
	 {INST_PUSH1, 0, INST_RETURN_CODE_BRANCH, INST_NOP, INST_NOP, INST_NOP,
	  INST_NOP, INST_NOP, INST_NOP, INST_NOP, INST_NOP, INST_NOP, INST_DONE},
	 "returnCodeBranch without the code of an exception"},
	{"an obsolete foreach_start4", {INST_FOREACH_START4, 0, 0, 0, 0, INST_DONE},
	 "instruction not allowed"},
	{"local slot in top-level code", {INST_LOAD_SCALAR1, 0, INST_DONE},
	 "local slot 0 out of range (0 locals)"},
	/* operands of a local slot beside numbers or a count */
	{"incrScalar1Imm of no local", {INST_INCR_SCALAR1_IMM, 0, 1, INST_DONE},
	 "local slot 0 out of range (0 locals) at offset 0 (incrScalar1Imm)"},
	{"dictIncrImm of no local",
	 {INST_PUSH1, 0, INST_DICT_INCR_IMM, 0, 0, 0, 1, 0, 0, 0, 0, INST_DONE},
	 "local slot 0 out of range (0 locals) at offset 2 (dictIncrImm)"},
	{"dictSet of no local",
	 {INST_PUSH1, 0, INST_PUSH1, 0, INST_DICT_SET, 0, 0, 0, 1, 0, 0, 0, 0, INST_DONE},
	 "local slot 0 out of range (0 locals) at offset 4 (dictSet)"},
	{"dictSet of no keys",
	 {INST_PUSH1, 0, INST_DICT_SET, 0, 0, 0, 0, 0, 0, 0, 0, INST_DONE},
	 "word count 0 below 1 at offset 2 (dictSet)"},
	{"unsetScalar of no local",
	 {INST_UNSET_SCALAR, 0, 0, 0, 0, 0, INST_PUSH1, 0, INST_DONE},
	 "local slot 0 out of range (0 locals) at offset 0 (unsetScalar)"},
	/* a run of stack instructions is checked as a whole, then the one
	 * that breaks a limit is named */
	{"a run that passes maxStackDepth in its middle",
	 {INST_PUSH1, 0, INST_PUSH1, 0, INST_PUSH1, 0, INST_PUSH1, 0, INST_PUSH1, 0,
	  INST_POP, INST_POP, INST_POP, INST_POP, INST_DONE},
	 "stack depth 5 exceeds maxStackDepth 4 at offset 8 (push1)"},
	{"a run that takes from an empty stack in its middle",
	 {INST_PUSH1, 0, INST_POP, INST_POP, INST_PUSH1, 0, INST_PUSH1, 0, INST_DONE},
	 "stack underflow (needs 1, has 0) at offset 3 (pop)"},
	{"a run whose invocation takes more words than the stack holds",
	 {INST_PUSH1, 0, INST_INVOKE_STK1, 3, INST_DONE},
	 "stack underflow (needs 3, has 1) at offset 2 (invokeStk1)"},
	{"a run whose strcat counts more words than the stack can hold",
	 {INST_PUSH1, 0, INST_STR_CONCAT1, 200, INST_DONE},
	 "count 200 exceeds the stack at offset 2 (strcat)"},
	{"a run that falls off the end of the code",
	 {INST_PUSH1, 0, INST_POP, INST_PUSH1, 0},
	 "execution runs past the end of the code at offset 3 (push1)"},
	{"a break out of a return that leaves an item for its loop",
	 {INST_PUSH1, 0, INST_PUSH1, 0, INST_PUSH1, 0, INST_RETURN_IMM, 0, 0, 0, 3, 0, 0, 0, 0,
	  INST_DONE}, "exceeds maxStackDepth 4"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	/* one catch range over the push after the beginCatch4 */
	ranges.clear();
	if (std::strstr(c.what, "catch begun") != nullptr) {
	    ranges = {{CATCH_EXCEPTION_RANGE, 0, 9, 2, -1, -1, 11}};
	}
	/* a loop range over the syntax error that breaks back to offset 0 */
	if (std::strstr(c.what, "break out of") != nullptr) {
	    ranges = {{LOOP_EXCEPTION_RANGE, 0, 6, 9, 0, -1, -1}};
	}
	/* a local for the dictSet whose count is the fault */
	int numLocals = std::strstr(c.what, "no keys") != nullptr ? 1 : 0;
	EXPECT_EQ(Verify(c.code, std::min<int>(4, c.code.size()), 1, numLocals), TCL_ERROR);
	EXPECT_NE(Result().find(c.fragment), std::string::npos) << Result();
    }
}

/*
 * The forms of the instructions whose operands the engine uses without a
 * bound of its own: each form Tcl's compiler emits passes, and each other
 * value is refused, naming the instruction (the rows' Counts, Accepts and
 * OnList). tailcall 1 leaves the namespace of the tail call set for the
 * caller's next command; yieldto of a list without a command does the
 * same, and of an empty list reads past it.
 */
TEST_F(HandMadeTest, AcceptsOnlyTheFormsTclEmits)
{
    struct Case {
	const char *what;
	std::vector<unsigned char> code;
	const char *fragment;	/* nullptr: accepted */
    };
    const unsigned char push = INST_PUSH1, ns = INST_NS_CURRENT;
    const Case cases[] = {
	{"tailcall of a command", {push, 0, push, 0, INST_TAILCALL, 2, INST_DONE}, nullptr},
	{"tailcall of the namespace alone", {push, 0, INST_TAILCALL, 1, INST_DONE},
	 "word count 1 below 2 at offset 2 (tailcall)"},
	{"tailcall of nothing", {INST_TAILCALL, 0, push, 0, INST_DONE},
	 "word count 0 below 2 at offset 0 (tailcall)"},
	{"strcat of two", {push, 0, push, 0, INST_STR_CONCAT1, 2, INST_DONE}, nullptr},
	{"strcat of one", {push, 0, INST_STR_CONCAT1, 1, INST_DONE},
	 "word count 1 below 2 at offset 2 (strcat)"},
	{"concat of one", {push, 0, INST_CONCAT_STK, 0, 0, 0, 1, INST_DONE}, nullptr},
	{"concat of none", {INST_CONCAT_STK, 0, 0, 0, 0, INST_DONE},
	 "word count 0 below 1 at offset 0 (concatStk)"},
	{"a syntax error", {push, 0, push, 0, INST_SYNTAX, 0, 0, 0, 1, 0, 0, 0, 0, INST_DONE},
	 nullptr},
	{"a syntax error of code ok",
	 {push, 0, push, 0, INST_SYNTAX, 0, 0, 0, 0, 0, 0, 0, 0, INST_DONE},
	 "operand 1 is 0, Tcl's compiler emits only 1 at offset 4 (syntax)"},
	{"a syntax error one level up",
	 {push, 0, push, 0, INST_SYNTAX, 0, 0, 0, 1, 0, 0, 0, 1, INST_DONE},
	 "operand 2 is 1, Tcl's compiler emits only 0 at offset 4 (syntax)"},
	{"invokeReplace of one word replacing one",
	 {push, 0, push, 0, push, 0, INST_INVOKE_REPLACE, 0, 0, 0, 2, 1, INST_DONE}, nullptr},
	{"invokeReplace replacing no word",
	 {push, 0, push, 0, INST_INVOKE_REPLACE, 0, 0, 0, 1, 0, INST_DONE},
	 "operand 2 is 0, outside the 1 to 255 that Tcl's compiler emits at offset 4"
	 " (invokeReplace)"},
	{"yieldto of a command",
	 {ns, push, 0, INST_LIST, 0, 0, 0, 2, INST_YIELD_TO_INVOKE, INST_DONE}, nullptr},
	{"yieldto of the namespace alone",
	 {ns, INST_LIST, 0, 0, 0, 1, INST_YIELD_TO_INVOKE, INST_DONE},
	 "a list of too few items on top of the stack at offset 6 (yieldToInvoke)"},
	{"yieldto of an empty list", {INST_LIST, 0, 0, 0, 0, INST_YIELD_TO_INVOKE, INST_DONE},
	 "a list of too few items on top of the stack at offset 5 (yieldToInvoke)"},
	{"yieldto of a word", {push, 0, INST_YIELD_TO_INVOKE, INST_DONE},
	 "a list made by \"list\" expected on top of the stack at offset 2 (yieldToInvoke)"},
	{"yieldto of a list that a reverse brought to the top",
	 {ns, push, 0, INST_LIST, 0, 0, 0, 2, push, 0, INST_REVERSE, 0, 0, 0, 2,
	  INST_YIELD_TO_INVOKE, INST_POP, INST_DONE}, nullptr},
	{"yieldto of a word above a list",
	 {ns, push, 0, INST_LIST, 0, 0, 0, 2, push, 0, INST_YIELD_TO_INVOKE, INST_DONE},
	 "a list made by \"list\" expected on top of the stack at offset 10 (yieldToInvoke)"},
	{"clockRead of an unknown clock", {INST_CLOCK_READ, 4, INST_DONE}, "unknown clock 4"},
	{"regexp -nocase", {push, 0, push, 0, INST_REGEXP, 11, INST_DONE}, nullptr},
	{"regexp of a negative flag word (the regexp library's internal flags)",
	 {push, 0, push, 0, INST_REGEXP, 0x80, INST_DONE},
	 "operand 1 is -128, outside the 3 to 11 that Tcl's compiler emits at offset 4 (regexp)"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	int status = Verify(c.code, 4);
	if (c.fragment == nullptr) {
	    EXPECT_EQ(status, TCL_OK) << Result();
	    continue;
	}
	EXPECT_EQ(status, TCL_ERROR);
	EXPECT_NE(Result().find(c.fragment), std::string::npos) << Result();
    }
}

/* A loop whose stack grows every round is refused after a bounded number
 * of rounds, long before the depth reaches a large maxStackDepth. */
TEST_F(HandMadeTest, GrowingLoopIsRefusedEarly)
{
    std::vector<unsigned char> code(204, INST_NOP);
    code[200] = INST_PUSH1;
    code[201] = 0;
    code[202] = INST_JUMP1;
    code[203] = 0xFE;	/* back to the push */
    EXPECT_EQ(Verify(code, static_cast<int>(code.size())), TCL_ERROR);
    EXPECT_NE(Result().find("keeps changing around a loop"), std::string::npos)
	    << Result();
}

/*
 * Counts a small file can declare in the hundreds of thousands. Each image
 * is either verified or refused with a limit error, and either way in time
 * and memory that grow with the image, not with the product of its counts:
 * a body that declares 100 000 temporaries (no names known, so every local
 * counts as one) and uses two, a body that sets 100 000 of them one by one
 * with paths meeting after each, and 100 000 loop ranges nested over
 * 200 000 bytes of code.
 */
TEST_F(HandMadeTest, HugeCountsAreVerifiedOrRefusedByALimit)
{
    constexpr int kCount = 100000;
    struct Case {
	const char *what;
	std::function<std::vector<unsigned char>()> code;
	int numLocals;
	int numRanges;
	const char *fragment;	/* nullptr: verified */
    };
    constexpr int kManyTemporaries = 20000;	/* their sets outgrow the limit */
    /* A jump of four bytes from the end of code to target. */
    auto jump4 = [](std::vector<unsigned char> &code, unsigned char op, int target) {
	int offset = target - static_cast<int>(code.size());
	code.insert(code.end(), {op, static_cast<unsigned char>(offset >> 24),
		static_cast<unsigned char>(offset >> 16),
		static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset)});
    };
    auto store4 = [](std::vector<unsigned char> &code, int slot) {
	code.insert(code.end(), {INST_PUSH1, 0, INST_STORE_SCALAR4,
		static_cast<unsigned char>(slot >> 24), static_cast<unsigned char>(slot >> 16),
		static_cast<unsigned char>(slot >> 8), static_cast<unsigned char>(slot), INST_POP});
    };
    const Case cases[] = {
	{"declared temporaries, two of them used",
	 [&] {
	     std::vector<unsigned char> code;
	     store4(code, 7);
	     store4(code, kCount - 1);
	     code.insert(code.end(), {INST_LOAD_SCALAR4, 0, 1, 0x86, 0x9F, INST_DONE});
	     return code;
	 }, kCount, 0, nullptr},
	{"temporaries set one by one, paths meeting after each",
	 [&] {
	     std::vector<unsigned char> code;
	     for (int slot = 0; slot < kCount; slot++) {
		 store4(code, slot);
		 code.insert(code.end(), {INST_JUMP1, 2});	/* to the next one */
	     }
	     code.insert(code.end(), {INST_PUSH1, 0, INST_DONE});
	     return code;
	 }, kCount, 0, "hand-made: the sets of temporaries set on every path"
	 " outgrow the verifier's limit"},
	{"nested loop ranges",
	 [&] {
	     std::vector<unsigned char> code(2 * kCount, INST_NOP);
	     code.insert(code.end(), {INST_PUSH1, 0, INST_DONE});
	     return code;
	 }, 0, kCount, nullptr},
	{"entries that the walk falls into, each jumped back to later",
	 [&] {
	     std::vector<unsigned char> code;
	     for (int i = 0; i < kCount; i++) {
		 code.insert(code.end(), {INST_PUSH1, 0, INST_POP});
	     }
	     for (int i = 0; i < kCount; i++) {
		 code.insert(code.end(), {INST_PUSH1, 0});
		 jump4(code, INST_JUMP_FALSE4, 3 * i);
	     }
	     code.insert(code.end(), {INST_PUSH1, 0, INST_DONE});
	     return code;
	 }, 0, 0, nullptr},
	{"temporaries outgrowing the limit after an entry the walk falls into",
	 [&] {
	     std::vector<unsigned char> code = {INST_PUSH1, 0, INST_POP};
	     for (int slot = 0; slot < kManyTemporaries; slot++) {
		 store4(code, slot);
	     }
	     code.insert(code.end(), {INST_PUSH1, 0});
	     jump4(code, INST_JUMP_FALSE4, 3);
	     code.insert(code.end(), {INST_PUSH1, 0, INST_DONE});
	     return code;
	 }, kManyTemporaries, 0, "hand-made: the sets of temporaries set on every"
	 " path outgrow the verifier's limit (20000 temporaries) at offset 3 (push1)"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	ranges.clear();
	for (int i = 0; i < c.numRanges; i++) {
	    ranges.push_back({LOOP_EXCEPTION_RANGE, i, i, 2 * (kCount - i), 0, 0, -1});
	}
	int status = Verify(c.code(), 1, 1, c.numLocals);
	if (c.fragment == nullptr) {
	    EXPECT_EQ(status, TCL_OK) << Result();
	} else {
	    EXPECT_EQ(status, TCL_ERROR);
	    EXPECT_NE(Result().find(c.fragment), std::string::npos) << Result();
	    EXPECT_EQ(ErrorCode(), "MERVANE VERIFY LIMIT");
	}
    }
}

/*
 * Loops and the command limit: every cycle must count a command, unless it
 * changes nothing but the stack. The literals are "i", then as given.
 */
class CountingTest : public HandMadeTest {
protected:
    int VerifyWithLiterals(std::vector<unsigned char> code, std::vector<const char *> texts,
	    std::vector<ExceptionRange> withRanges = {})
    {
	std::memset(&bc, 0, sizeof(bc));
	bytes = std::move(code);
	literals.clear();
	for (const char *text : texts) {
	    literals.push_back(Tcl_NewStringObj(text, -1));
	    Tcl_IncrRefCount(literals.back());
	}
	ranges = std::move(withRanges);
	bc.codeStart = bytes.data();
	bc.numCodeBytes = static_cast<int>(bytes.size());
	bc.objArrayPtr = literals.data();
	bc.numLitObjects = static_cast<int>(literals.size());
	bc.maxStackDepth = 4;
	bc.exceptArrayPtr = ranges.data();
	bc.numExceptRanges = bc.maxExceptDepth = static_cast<int>(ranges.size());
	int status = mervane::VerifyByteCode(interp, &bc, 0, "hand-made");
	for (Tcl_Obj *lit : literals) Tcl_DecrRefCount(lit);
	return status;
    }
};

TEST_F(CountingTest, LoopsCountTheirCommandsOrRunNone)
{
    struct Case {
	const char *what;
	std::vector<unsigned char> code;
	std::vector<const char *> literals;
	std::vector<ExceptionRange> ranges;
	const char *fault;	/* nullptr: passes */
    };
    const unsigned char kCountOne[] = {INST_START_CMD, 0, 0, 0, 14, 0, 0, 0, 1};
    std::vector<unsigned char> counted(std::begin(kCountOne), std::end(kCountOne));
    for (unsigned char b : {INST_PUSH1, 0, INST_INCR_STK_IMM, 1, INST_POP, INST_JUMP1, 0xF2}) {
	counted.push_back(b);
    }
    std::vector<unsigned char> uncounted = counted;
    uncounted[8] = 0;
    const Case cases[] = {
	{"while 1 {}: a loop of nops", {INST_NOP, INST_JUMP1, 0xFF}, {"i"}, {}, nullptr},
	{"while {$i < 10} {}: loads and a comparison",
	 {INST_PUSH1, 0, INST_LOAD_STK, INST_PUSH1, 1, INST_LT, INST_JUMP_TRUE1, 0xFA,
	  INST_PUSH1, 0, INST_DONE}, {"i", "10"}, {}, nullptr},
	{"a startCommand of one command in the loop", counted, {"i"}, {}, nullptr},
	{"an invocation in the loop",
	 {INST_PUSH1, 0, INST_INVOKE_STK1, 1, INST_POP, INST_JUMP1, 0xFB}, {"list"}, {}, nullptr},
	{"incr round a loop without startCommand",
	 {INST_PUSH1, 0, INST_INCR_STK_IMM, 1, INST_POP, INST_JUMP1, 0xFB}, {"i"}, {},
	 "loop runs without counting its commands (no startCommand of a command in it)"
	 " at offset 2 (incrStkImm)"},
	{"a startCommand of no command", uncounted, {"i"}, {},
	 "at offset 11 (incrStkImm)"},
	{"a loop made by a break that goes back",
	 {INST_PUSH1, 0, INST_INCR_STK_IMM, 1, INST_POP, INST_BREAK},
	 {"i"}, {{LOOP_EXCEPTION_RANGE, 0, 0, 6, 0, -1, -1}}, "at offset 2 (incrStkImm)"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	int status = VerifyWithLiterals(c.code, c.literals, c.ranges);
	if (c.fault == nullptr) {
	    EXPECT_EQ(status, TCL_OK) << Result();
	    continue;
	}
	EXPECT_EQ(status, TCL_ERROR);
	EXPECT_NE(Result().find(c.fault), std::string::npos) << Result();
	EXPECT_EQ(ErrorCode(), "MERVANE VERIFY COUNT") << Result();
    }
}

/* The edges back that the verifier's own pass proves at once (onto a
 * startCommand of a command) and those it leaves to the scan of the
 * rules (through a nop, with return options to check): the same verdicts
 * either way. */
TEST_F(CountingTest, EdgesBackProvenAtOnceOrByTheScan)
{
    struct Case {
	const char *what;
	std::vector<unsigned char> code;
	std::vector<const char *> literals;
	const char *fault;	/* nullptr: passes */
	const char *errorCode;
    };
    /* startCommand of `count` commands over 14 bytes, then a loop body */
    auto counted = [](unsigned char count, std::vector<unsigned char> body) {
	std::vector<unsigned char> code = {INST_START_CMD, 0, 0, 0, 14, 0, 0, 0, count};
	code.insert(code.end(), body.begin(), body.end());
	return code;
    };
    const std::vector<unsigned char> incrBack4 = {INST_PUSH1, 0, INST_INCR_STK_IMM, 1,
	INST_POP, INST_JUMP4, 0xFF, 0xFF, 0xFF, 0xF2};
    const std::vector<unsigned char> whileThenRaise = {INST_PUSH1, 0, INST_LOAD_STK,
	INST_JUMP_TRUE1, 0xF4, INST_PUSH1, 1, INST_PUSH1, 2,
	INST_RETURN_IMM, 0, 0, 0, 1, 0, 0, 0, 0, INST_DONE};
    const Case cases[] = {
	{"a jump4 back onto a startCommand of one command", counted(1, incrBack4),
	 {"i"}, nullptr, nullptr},
	{"a jumpTrue1 back onto it",
	 counted(1, {INST_PUSH1, 0, INST_LOAD_STK, INST_JUMP_TRUE1, 0xF4, INST_PUSH1, 0,
	     INST_DONE}), {"i"}, nullptr, nullptr},
	{"a jump back onto a nop before it",
	 {INST_NOP, INST_START_CMD, 0, 0, 0, 14, 0, 0, 0, 1, INST_PUSH1, 0,
	  INST_INCR_STK_IMM, 1, INST_POP, INST_JUMP1, 0xF1}, {"i"}, nullptr, nullptr},
	{"a jump4 back onto a startCommand of no command", counted(0, incrBack4), {"i"},
	 "loop runs without counting its commands (no startCommand of a command in it)"
	 " at offset 11 (incrStkImm)", "MERVANE VERIFY COUNT"},
	{"a counted loop, then literal return options", counted(1, whileThenRaise),
	 {"i", "msg", "-errorcode {A B}"}, nullptr, nullptr},
	{"a counted loop, then return options that are no dictionary",
	 counted(1, whileThenRaise), {"i", "msg", "z"},
	 "return options are not a dictionary that the instruction before makes"
	 " at offset 18 (returnImm)", "MERVANE VERIFY OPTIONS"},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	int status = VerifyWithLiterals(c.code, c.literals);
	if (c.fault == nullptr) {
	    EXPECT_EQ(status, TCL_OK) << Result();
	    continue;
	}
	EXPECT_EQ(status, TCL_ERROR);
	EXPECT_NE(Result().find(c.fault), std::string::npos) << Result();
	EXPECT_EQ(ErrorCode(), c.errorCode) << Result();
    }
}

TEST_F(CountingTest, ReturnOptionsAreDictionariesMadeRightBefore)
{
    struct Case {
	const char *what;
	std::vector<unsigned char> code;
	std::vector<const char *> literals;
	bool passes;
    };
    /* returnImm error 0 after the pushes of the message and the options */
    auto raise = [](std::vector<unsigned char> code) {
	for (unsigned char b : {INST_RETURN_IMM, 0, 0, 0, 1, 0, 0, 0, 0, INST_DONE}) {
	    code.push_back(b);
	}
	return code;
    };
    const Case cases[] = {
	{"return -code error with literal options",
	 raise({INST_PUSH1, 0, INST_PUSH1, 1}), {"msg", "-errorcode {A B}"}, true},
	{"error msg info: a list of two",
	 raise({INST_PUSH1, 0, INST_PUSH1, 1, INST_PUSH1, 2, INST_LIST, 0, 0, 0, 2}),
	 {"msg", "-errorinfo", "x"}, true},
	{"options that are no dictionary", raise({INST_PUSH1, 0, INST_PUSH1, 1}),
	 {"msg", "z"}, false},
	{"an -errorcode that is no list", raise({INST_PUSH1, 0, INST_PUSH1, 1}),
	 {"msg", "-errorcode \\{"}, false},
	{"a list of one", raise({INST_PUSH1, 0, INST_PUSH1, 1, INST_LIST, 0, 0, 0, 1}),
	 {"msg", "x"}, false},
	{"options from a variable", raise({INST_PUSH1, 0, INST_PUSH1, 1, INST_LOAD_STK}),
	 {"msg", "o"}, false},
	{"a returnImm that a jump reaches too, with other options",
	 raise({INST_PUSH1, 0, INST_PUSH1, 2, INST_JUMP1, 4, INST_PUSH1, 1}),
	 {"msg", "-errorcode {A B}", "z"}, false},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.what);
	int status = VerifyWithLiterals(c.code, c.literals);
	EXPECT_EQ(status, c.passes ? TCL_OK : TCL_ERROR) << Result();
	if (!c.passes) {
	    EXPECT_NE(Result().find("return options are not a dictionary that the instruction"
		    " before makes"), std::string::npos) << Result();
	    EXPECT_EQ(ErrorCode(), "MERVANE VERIFY OPTIONS") << Result();
	}
    }
}

/* An empty foreach loop goes round without counting because its list runs
 * out; a body that ends the loop and jumps back to the load of its list
 * starts the list again on every round, and never ends: refused. */
TEST_F(VerifyTest, RefusesAnIteratorStartedAgainOnEveryRound)
{
    Eval("proc again {l} { foreach x $l {} }");
    Proc *proc = CompiledProc("again");
    ASSERT_NE(proc, nullptr) << Result();
    ASSERT_EQ(VerifyProc(proc, "again"), TCL_OK) << Result();
    CodeCopy copy(BodyCode(proc));
    /* the body: three nops after foreach_start, the load of the list at 0 */
    int body = copy.Find(INST_FOREACH_START) + 5;
    ASSERT_EQ(copy.code[static_cast<size_t>(body)], INST_NOP);
    copy.code[static_cast<size_t>(body)] = INST_FOREACH_END;
    dremlin::WriteInstruction(&copy.code[static_cast<size_t>(body) + 1], INST_JUMP1, {-(body + 1)});
    ASSERT_EQ(copy.ranges.size(), 1u);
    copy.ranges[0].numCodeBytes = 3;	/* the loop's range over the new body */
    ASSERT_EQ(mervane::VerifyByteCode(interp, &copy.bc, proc->numCompiledLocals, "again"),
	    TCL_ERROR);
    EXPECT_NE(Result().find("loop runs without counting its commands"), std::string::npos)
	    << Result();
    EXPECT_EQ(ErrorCode(), "MERVANE VERIFY COUNT") << Result();
}

/* The loops that run no command, as Tcl compiles them in a procedure, pass:
 * the rounds of foreach, lmap, dict for and dict map with empty bodies,
 * and the loop that namespace qualifiers compiles to. */
TEST_F(VerifyTest, AcceptsTclsLoopsThatRunNoCommand)
{
    const char *bodies[] = {
	"while {$i < 10} {}", "foreach x $l {}", "foreach {a b} $l {}", "lmap x $l {}",
	"dict for {k v} $d {}", "dict map {k v} $d {}",
	"foreach x $l { foreach y $l {} }", "namespace qualifiers $n",
    };
    int n = 0;
    for (const char *body : bodies) {
	SCOPED_TRACE(body);
	std::string name = "loop" + std::to_string(n++);
	Eval("proc " + name + " {i l d n} {" + body + "}");
	Proc *proc = CompiledProc(name);
	ASSERT_NE(proc, nullptr) << Result();
	EXPECT_EQ(VerifyProc(proc, name), TCL_OK) << Result();
    }
}


/* Through the loader: a file written by the compiler loads and runs;
 * the same file with one instruction of a procedure body damaged behind
 * the reader's checks is refused by the verifier, naming the image. */
class LoaderPathTest : public VerifyTest {
protected:
    void SetUp() override
    {
	VerifyTest::SetUp();
	std::string text;
	CompileWithPackage(R"TCL(
	    set src [file join $dir sample.tcl]
	    set fd [open $src w]
	    puts $fd {proc sum {l} { set t 0; foreach x $l { incr t $x }; return $t }; sum {1 2 3 4}}
	    close $fd
	)TCL", text);
	if (IsSkipped() || HasFatalFailure()) {
	    return;
	}
	mervane::ReadError error;
	ASSERT_TRUE(mervane::ReadImageText(text.data(), text.size(), file, error))
		<< error.message;
	for (mervane::ObjectRecord &lit : file.image.literals) {
	    if (lit.proc) {
		body = lit.proc.get();
	    }
	}
	ASSERT_NE(body, nullptr);
    }

    int Build(Tcl_Obj **codeObj)
    {
	return mervane::BuildScriptObj(interp, file.image, codeObj);
    }

    mervane::FileRecord file;
    mervane::ProcRecord *body = nullptr;
};

TEST_F(LoaderPathTest, CompiledFileLoadsAndRuns)
{
    Tcl_Obj *codeObj = nullptr;
    ASSERT_EQ(Build(&codeObj), TCL_OK) << Result();
    EXPECT_EQ(Tcl_EvalObjEx(interp, codeObj, 0), TCL_OK) << Result();
    EXPECT_EQ(Result(), "10");
    Tcl_DecrRefCount(codeObj);
}

TEST_F(LoaderPathTest, DamagedBodyIsRefusedNamingTheImage)
{
    std::string &code = body->body->code;
    size_t pc = 0;
    while (pc < code.size() && static_cast<unsigned char>(code[pc]) != INST_LOAD_SCALAR1) {
	pc += dremlin::InstructionFor(static_cast<unsigned char>(code[pc]))->numBytes;
    }
    ASSERT_LT(pc, code.size());
    code[pc + 1] = static_cast<char>(body->numCompiledLocals);
    Tcl_Obj *codeObj = nullptr;
    ASSERT_EQ(Build(&codeObj), TCL_ERROR);
    EXPECT_NE(Result().find("procedure body"), std::string::npos) << Result();
    EXPECT_NE(Result().find("local slot"), std::string::npos) << Result();
    EXPECT_NE(Result().find("at offset " + std::to_string(pc) + " (loadScalar1)"),
	    std::string::npos) << Result();
    EXPECT_EQ(ErrorCode(), "MERVANE VERIFY OPERAND");
}

/*
 * Every single-byte change to the instructions of a compiled file (the
 * loader fuzzer's richest seed: its top level and two procedure bodies
 * with loops, catches, try, switch, subst, dict for/with/update, lmap,
 * expansion, upvar, lset and a coroutine):
 * each opcode at each instruction start, and a few values at each operand
 * byte. Whatever the verifier accepts is built and run, in a safe
 * interpreter under a time limit; nothing accepted may crash the engine.
 */
class MutationTest : public VerifyTest {
protected:
    void SetUp() override
    {
	VerifyTest::SetUp();
	CompileWithPackage(R"TCL(
	    set src )TCL" DREMLIN_SOURCE_DIR R"TCL(/fuzz/loader/templates/rich.tcl
	    if {[info exists ::env(VERIFY_MUTATION_SCRIPT)]} {
		set src $::env(VERIFY_MUTATION_SCRIPT)
	    }
	)TCL", text);
    }

    void TearDown() override
    {
	if (child != nullptr) {
	    Tcl_DeleteInterp(child);
	}
	VerifyTest::TearDown();
    }

    /* A safe interpreter with the loader, renewed now and then. */
    Tcl_Interp *Child()
    {
	if (child != nullptr && ++uses % 200 == 0) {
	    Tcl_DeleteInterp(child);
	    child = nullptr;
	}
	if (child == nullptr) {
	    child = Tcl_CreateSlave(interp, "mutated", 1);
	    EXPECT_EQ(Mervane_Init(child), TCL_OK);
	    Tcl_Eval(child, "rename puts {}; proc puts args {}");
	}
	/* A changed jump may loop for ever: 50 ms each. */
	Tcl_Time limit;
	Tcl_GetTime(&limit);
	limit.usec += 50000;
	limit.sec += limit.usec / 1000000;
	limit.usec %= 1000000;
	Tcl_LimitSetTime(child, &limit);
	Tcl_LimitSetCommands(child, Tcl_LimitGetCommands(child) + 10000);
	Tcl_LimitTypeSet(child, TCL_LIMIT_TIME | TCL_LIMIT_COMMANDS);
	return child;
    }

    /* Sets one byte of the body's code, builds and, when the verifier
     * accepts, runs it; puts the byte back. Returns whether it ran. */
    bool Mutate(std::string &code, size_t pc, unsigned char value)
    {
	char saved = code[pc];
	code[pc] = static_cast<char>(value);
	if (std::getenv("VERIFY_MUTATION_TRACE") != nullptr) {
	    std::fprintf(stderr, "image %p offset %zu value %d\n",
		    static_cast<void *>(&code), pc, value);
	}
	Tcl_Interp *target = Child();
	Tcl_Obj *codeObj = nullptr;
	bool accepted = mervane::BuildScriptObj(target, file.image, &codeObj) == TCL_OK;
	if (accepted) {
	    Tcl_EvalObjEx(target, codeObj, TCL_EVAL_GLOBAL);
	    Tcl_DecrRefCount(codeObj);
	}
	code[pc] = saved;
	return accepted;
    }

    /* Reads the file and gives the code of its top level, then of each
     * procedure body. */
    void ReadCodes(std::vector<std::string *> &codes)
    {
	mervane::ReadError error;
	ASSERT_TRUE(mervane::ReadImageText(text.data(), text.size(), file, error))
		<< error.message;
	codes = {&file.image.code};
	for (mervane::ObjectRecord &lit : file.image.literals) {
	    if (lit.proc) codes.push_back(&lit.proc->body->code);
	}
    }

    mervane::FileRecord file;
    std::string text;
    Tcl_Interp *child = nullptr;
    int uses = 0;
};

TEST_F(MutationTest, AcceptedMutationsRunWithoutHarm)
{
    std::vector<std::string *> images;
    ASSERT_NO_FATAL_FAILURE(ReadCodes(images));
    ASSERT_FALSE(images.empty());
    int accepted = 0, tried = 0;
    for (std::string *image : images) {
    std::string &code = *image;
    for (size_t pc = 0; pc < code.size();) {
	auto op = static_cast<unsigned char>(code[pc]);
	int length = dremlin::InstructionFor(op)->numBytes;
	for (int value = 0; value < 256; value++) {
	    if (value != op) {
		accepted += Mutate(code, pc, static_cast<unsigned char>(value));
		tried++;
	    }
	}
	for (int i = 1; i < length; i++) {
	    auto byte = static_cast<unsigned char>(code[pc + i]);
	    for (int value : {0, 1, 0x7F, 0x80, 0xFF, byte + 1, byte - 1}) {
		if ((value & 0xFF) != byte) {
		    accepted += Mutate(code, pc + i, static_cast<unsigned char>(value));
		    tried++;
		}
	    }
	}
	pc += length;
    }
    }
    /* Some changes are harmless enough to pass (another literal, another
     * variable): the runs above did happen. */
    EXPECT_GT(accepted, 0);
    EXPECT_GT(tried, accepted);
}

/* Two to four bytes changed at once, at random places of one image, from
 * a fixed seed: combinations that single changes cannot make. */
TEST_F(MutationTest, AcceptedMultipleMutationsRunWithoutHarm)
{
    std::vector<std::string *> images;
    ASSERT_NO_FATAL_FAILURE(ReadCodes(images));
    /* VERIFY_MUTATION_SEED and VERIFY_MUTATION_TRIALS run a longer hunt,
     * VERIFY_MUTATION_SCRIPT over another script; VERIFY_MUTATION_TRACE
     * prints each change before it runs. */
    const char *seedText = std::getenv("VERIFY_MUTATION_SEED");
    const char *trialsText = std::getenv("VERIFY_MUTATION_TRIALS");
    uint32_t seed = seedText ? static_cast<uint32_t>(std::atol(seedText)) : 12345;
    int trials = trialsText ? std::atoi(trialsText) : 20000;
    bool trace = std::getenv("VERIFY_MUTATION_TRACE") != nullptr;
    auto next = [&seed]() { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    int accepted = 0;
    for (int trial = 0; trial < trials; trial++) {
	std::string &code = *images[next() % images.size()];
	std::string saved = code;
	int changes = 2 + next() % 3;
	for (int i = 0; i < changes - 1; i++) {
	    size_t at = next() % code.size();
	    code[at] = static_cast<char>(next() % 192);
	    if (trace) std::fprintf(stderr, " %zu=%d", at, code[at]);
	}
	size_t at = next() % code.size();
	unsigned char value = static_cast<unsigned char>(next() % 192);
	if (trace) std::fprintf(stderr, " %zu=%d (trial %d, image %p)\n", at, value, trial,
		static_cast<void *>(&code));
	accepted += Mutate(code, at, value);
	code = saved;
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
