/*
 * Procedure body compilation as C callers see it: the context counters of
 * body sharing, the procedures built from argument lists, the checks and
 * messages of bad argument lists and bodies, the temporary command.
 */
#include "procs_support.h"

#include "procs/bodies.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using dremlin::ObjRef;
using dremlin::test::ByteCodeOf;
using dremlin::test::ProcsTest;

/* The compiled procedures in a ByteCode's literals, in literal order. */
std::vector<Proc *> CompiledProcs(Tcl_Obj *objPtr)
{
    // The pointers are borrowed from the literals: they stay valid only while the object holding
    // the ByteCode does, so callers keep that object alive.
    std::vector<Proc *> procs;
    ByteCode *codePtr = ByteCodeOf(objPtr);
    for (int i = 0; i < codePtr->numLitObjects; i++) {
	Tcl_Obj *literal = codePtr->objArrayPtr[i];
	if (literal->typePtr == dremlin::procBodyTypePtr) {
	    procs.push_back(static_cast<Proc *>(literal->internalRep.twoPtrValue.ptr1));
	}
    }
    return procs;
}

// What one compilation leaves in the context. numProcs counts the proc commands seen,
// numCompiledBodies those whose body was compiled; a proc with a computed name or body adds to the
// first only. In the rows below a body text used as n words of the script gives 1 shared and n - 1
// unshared: three procs with one body give 1 and 2, and so do two procs plus an ordinary word. A
// text used once gives 0 and 0.
struct Counters {
    int numProcs, numCompiledBodies, numSharedBodies, numUnsharedBodies;
};

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct CounterCase {
    const char *name;
    const char *script;
    Counters expected;
};

const CounterCase kCounterCases[] = {
    {"three_distinct_bodies",
     "proc a {} {return a}\nproc b {} {return b}\nproc c {} {return c}\n"
     "set ::out [list [a] [b] [c]]", {3, 3, 0, 0}},
    {"two_procs_one_body",
     "proc a {} {return same}\nproc b {x} {return same}\nset ::out [list [a] [b 1]]",
     {2, 2, 1, 1}},
    {"three_procs_one_body",
     "proc a {} {return same}\nproc b {} {return same}\nproc c {} {return same}\n"
     "set ::out [list [a] [b] [c]]", {3, 3, 1, 2}},
    {"body_also_an_ordinary_word",
     "set text {return same}\nproc a {} {return same}\nproc b {} {return same}\n"
     "set ::out [list [a] [b] $text]", {2, 2, 1, 2}},
    {"body_also_a_name",
     "proc {return same} {} {return same}\nset ::out [[list return same]]", {1, 1, 1, 1}},
    {"non_literal_words_only",
     "set n x\nproc $n {} {return x}\nproc y {} \"return $n\"\nset ::out [list [x] [y]]",
     {2, 0, 0, 0}},
    {"same_command_in_a_loop",
     "for {set i 0} {$i < 3} {incr i} {proc l {} {return l}}\nset ::out [l]", {1, 1, 0, 0}},
    {"nested_proc_recorded_by_its_body",
     "proc outer {} {proc inner {} {return in}; inner}\nset ::out [outer]", {2, 2, 0, 0}},
    {"no_procs", "set ::out [expr {6 * 7}]", {0, 0, 0, 0}},
};

class CounterTest : public ProcsTest,
		    public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, CountsAndRunsAsTheSource)
{
    const CounterCase &c = GetParam();
    // The script is run both compiled and from source; the count this returns must agree with the
    // context's own counter, read next.
    EXPECT_EQ(ExpectSameAsSource(c.script), c.expected.numCompiledBodies);
    CompilerContext *ctx = Context();
    EXPECT_EQ(ctx->numProcs, c.expected.numProcs);
    EXPECT_EQ(ctx->numCompiledBodies, c.expected.numCompiledBodies);
    EXPECT_EQ(ctx->numSharedBodies, c.expected.numSharedBodies);
    EXPECT_EQ(ctx->numUnsharedBodies, c.expected.numUnsharedBodies);
    // A successful compilation releases its record as well; only the counters remain to be read.
    EXPECT_EQ(ctx->ppInfo, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scripts, CounterTest, ::testing::ValuesIn(kCounterCases),
	[](const ::testing::TestParamInfo<CounterCase> &info) { return info.param.name; });

/* Without compiled bodies the code is Tcl's own: no loader literal. */
TEST_F(ProcsTest, CodeIsUntouchedWithoutCompiledBodies)
{
    // Four ways to have no compiled body: no proc at all, a name known only at run time, too few
    // words and too many words. The last two are left for Tcl to reject when the script runs.
    for (const char *script : {"set x 1", "proc $n {} {}", "proc a {}", "proc a {} {} extra"}) {
	ObjRef obj = Compile(script);
	EXPECT_EQ(CompiledGrowth(script), 0) << script;
	ByteCode *codePtr = ByteCodeOf(obj.get());
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    EXPECT_STRNE(Tcl_GetString(codePtr->objArrayPtr[i]), "mervane::bcproc") << script;
	}
    }
}

/* A failed compilation leaves no record behind; the counters keep what
 * was counted. */
TEST_F(ProcsTest, FailedCompilationReleasesItsRecord)
{
    // The proc on the first line is counted while the script is compiled, but the open bracket on
    // the second stops the work before any body is compiled: hence 1 and 0 below.
    Compile("proc a {} {return a}\nset x [oops", TCL_ERROR);
    EXPECT_EQ(Context()->ppInfo, nullptr);
    EXPECT_EQ(Context()->numProcs, 1);
    EXPECT_EQ(Context()->numCompiledBodies, 0);

    /* A second compilation starts from zero. */
    Compile("proc b {} {return b}");
    EXPECT_EQ(Context()->numProcs, 1);
    EXPECT_EQ(Context()->numCompiledBodies, 1);
}

TEST_F(ProcsTest, ArgumentListsBecomeArgumentLocals)
{
    // The four arguments cover no default, a default, an empty default and the collecting args.
    ObjRef obj = Compile("proc p {a {b 5} {c {}} args} {list $a $b $c $args}\n"
			 "proc q {} {return q}");
    std::vector<Proc *> procs = CompiledProcs(obj.get());
    ASSERT_EQ(procs.size(), 2u);

    struct Expected { const char *name; const char *defaultValue; };
    const Expected expected[] = {{"a", nullptr}, {"b", "5"}, {"c", ""}, {"args", nullptr}};
    Proc *p = procs[0];
    EXPECT_EQ(p->numArgs, 4);
    // Only a lower bound, because compiling the body may add locals behind the arguments.
    EXPECT_GE(p->numCompiledLocals, 4);
    CompiledLocal *local = p->firstLocalPtr;
    // The list is walked in step with the index: arguments come first, in declaration order, and
    // the frame index of each is its position.
    for (int i = 0; i < 4; i++, local = local->nextPtr) {
	ASSERT_NE(local, nullptr);
	EXPECT_STREQ(local->name, expected[i].name);
	EXPECT_EQ(local->nameLength, static_cast<int>(std::strlen(expected[i].name)));
	EXPECT_EQ(local->frameIndex, i);
	// Tested for equality, not as a bit: no other flag may be set, not even on args.
	EXPECT_EQ(local->flags, VAR_ARGUMENT) << local->name;
	// No default is a null pointer, while the empty default of c is an object holding an empty
	// string. Mixing them up would make c a required argument.
	if (expected[i].defaultValue == nullptr) {
	    EXPECT_EQ(local->defValuePtr, nullptr);
	} else {
	    ASSERT_NE(local->defValuePtr, nullptr);
	    EXPECT_STREQ(Tcl_GetString(local->defValuePtr), expected[i].defaultValue);
	}
    }
    // The literal is the sole holder of the Proc, and no command points to it: the temporary one
    // used for compiling is gone.
    EXPECT_EQ(p->refCount, 1);
    EXPECT_EQ(p->cmdPtr, nullptr);
    /* Entered in the interpreter's body table, which forgets the
     * interpreter when it is deleted first. */
    EXPECT_EQ(p->iPtr, reinterpret_cast<Interp *>(interp));
    EXPECT_NE(Tcl_FindHashEntry(reinterpret_cast<Interp *>(interp)->linePBodyPtr,
	    reinterpret_cast<char *>(p)), nullptr);
    EXPECT_EQ(procs[1]->numArgs, 0);
    EXPECT_EQ(procs[1]->firstLocalPtr, nullptr);

    /* And the loader's way of defining them accepts them. */
    Eval("set ::bcprocCalls 0");
    // Evaluating the compiled script is what defines p and q; compiling alone leaves no such
    // commands behind.
    EXPECT_EQ(Tcl_EvalObjEx(interp, obj.get(), 0), TCL_OK) << Result();
    // With one word given, a is 1, b and c take their defaults 5 and empty, and args is empty.
    // With five words, the two left over after a, b and c are collected in args as {4 5}.
    EXPECT_EQ(Eval("p 1"), "1 5 {} {}");
    EXPECT_EQ(Eval("p 1 2 3 4 5"), "1 2 3 {4 5}");
    EXPECT_EQ(Eval("info args p"), "a b c args");
}

struct ArgumentCase {
    const char *arglist;
    const char *message;	/* nullptr: accepted. */
};

// A name counts as an array element when it has an open parenthesis and ends with a closing one:
// a(1) and (x) are refused, while a(1)b, a( and x) pass. A specifier has one or two fields, and
// the first may not be empty, though the default may.
TEST_F(ProcsTest, BadArgumentListsFailTheCompilation)
{
    const ArgumentCase cases[] = {
	{"{{a b c}}", "too many fields in argument specifier \"a b c\""},
	{"{{}}", "argument with no name"},
	{"{{{} 5}}", "argument with no name"},
	{"{x {a(1)}}", "formal parameter \"a(1)\" is an array element"},
	{"{(x)}", "formal parameter \"(x)\" is an array element"},
	{"{a(1)b}", nullptr},
	{"{a(}", nullptr},
	{"{x)}", nullptr},
	{"{{x {}}}", nullptr},
	{"{a args}", nullptr},
    };
    for (const ArgumentCase &c : cases) {
	std::string script = std::string("proc foo ") + c.arglist + " {return ok}";
	SCOPED_TRACE(script);
	// Clears the message of the previous case, so that the result compared below comes from this
	// compilation.
	Tcl_ResetResult(interp);
	if (c.message == nullptr) {
	    Compile(script);
	    EXPECT_EQ(Context()->numCompiledBodies, 1);
	} else {
	    Compile(script, TCL_ERROR);
	    EXPECT_EQ(Result(), std::string("compilation of procedure \"foo\" failed: ")
		    + c.message);
	    EXPECT_EQ(Context()->numCompiledBodies, 0);
	}
    }
    /* A list that does not parse gives Tcl's own message. */
    Tcl_ResetResult(interp);
    // The list error is reported as it is, without the "compilation of procedure" prefix that the
    // cases above carry.
    Compile("proc foo {{a}b} {}", TCL_ERROR);
    EXPECT_EQ(Result(), "list element in braces followed by \"b\" instead of space");
}

/* No temporary command outlives a compilation, whatever its outcome. */
TEST_F(ProcsTest, TemporaryCommandsAreDeleted)
{
    // The three compilations end in different places: in success, in a bad argument list and in a
    // bad body. Each path has to delete the command it made.
    Compile("proc a {x} {return $x}\nproc b {} {return b}");
    Compile("proc c {a(1)} {}", TCL_ERROR);
    Compile("proc d {} {set x [oops}", TCL_ERROR);
    // The braces keep the dollar signs from being substituted, so the pattern matches the literal
    // prefix of the temporary names.
    EXPECT_EQ(Eval("info commands {$$compiler$$*}"), "");
}

TEST_F(ProcsTest, TemporaryNameSkipsAnExistingCommand)
{
    // The counter is set so that the next name drawn is the one the user's command holds. The
    // compiler draws 1, finds it taken, draws 2 and leaves the counter at 3.
    dremlin::dummyCmdCounter = 1;
    Eval("proc {$$compiler$$dummy1} {} {return mine}");
    Compile("proc a {} {return a}");
    EXPECT_EQ(dremlin::dummyCmdCounter.load(), 3);
    EXPECT_EQ(Eval("llength [info commands {$$compiler$$*}]"), "1");
    EXPECT_EQ(Eval("lindex [info commands {$$compiler$$*}] 0"), "$$compiler$$dummy1");
    EXPECT_EQ(Eval("{$$compiler$$dummy1}"), "mine");
}

/*
 * The line that calling the procedure from source reports for an error in
 * its body: the N of "(procedure "name" line N)".
 */
int SourceErrorLine(const std::string &name, const std::string &body)
{
    // A fresh interpreter without the package gives Tcl's own answer and leaves the caller's
    // errorInfo untouched.
    Tcl_Interp *fresh = Tcl_CreateInterp();
    // The command is built as a list, so a body with an open quote or bracket arrives as one word,
    // exactly as written. Pasted into a string it could break the proc command itself.
    Tcl_Obj *script = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(script);
    Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj("proc", -1));
    Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj(name.c_str(), -1));
    Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj("", -1));
    Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj(body.c_str(), -1));
    // Defining the procedure succeeds even with a bad body, because Tcl compiles the body on the
    // first call; the error shows up only there.
    EXPECT_EQ(Tcl_EvalObjEx(fresh, script, 0), TCL_OK);
    Tcl_DecrRefCount(script);
    Tcl_Obj *callObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(callObj);
    Tcl_ListObjAppendElement(nullptr, callObj, Tcl_NewStringObj(name.c_str(), -1));
    EXPECT_EQ(Tcl_EvalObjEx(fresh, callObj, 0), TCL_ERROR);
    Tcl_DecrRefCount(callObj);
    // Copied into a string before the interpreter, which owns the variable's text, is deleted.
    std::string info = Tcl_GetVar(fresh, "errorInfo", TCL_GLOBAL_ONLY);
    Tcl_DeleteInterp(fresh);
    std::string marker = "(procedure \"" + name + "\" line ";
    size_t at = info.find(marker);
    // Reading the number stops at the closing parenthesis; -1 means that the error did not name
    // the procedure.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + marker.size());
}

TEST_F(ProcsTest, BodySyntaxErrorFailsWithTheLineOfTheSource)
{
    // The errors are an open bracket, an open quote, a bad expression inside a nested script and
    // text after a closing brace, placed on different lines so that a constant line number could
    // not pass.
    const char *bodies[] = {
	"set x [oops",
	"\n  set a 1\n  set b \"open\n",
	"set a 1\nif {$a} {\n  set q ok\n  expr {1 +}\n}",
	"\n\nlist {a}b",
    };
    for (const char *body : bodies) {
	SCOPED_TRACE(body);
	std::string script = std::string("proc first {} {return 1}\nproc bad {} {") + body
		+ "}\nproc later {} {return 2}";
	Tcl_ResetResult(interp);
	Compile(script, TCL_ERROR);
	// Searching backwards from position 0 finds the text only at the very start, which makes this
	// a prefix test.
	EXPECT_EQ(Result().rfind("compilation of procedure \"bad\" failed: ", 0), 0u) << Result();
	int line = SourceErrorLine("bad", body);
	std::string info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
	EXPECT_NE(info.find("\n    (compiling body of proc \"bad\", line " + std::to_string(line)
			+ ")"), std::string::npos) << info;
	/* The body starts on the script's second line, and the error line is
	 * the script's. */
	EXPECT_EQ(Tcl_GetErrorLine(interp), line + 1);
	/* Compiling stopped at the failing body. */
	EXPECT_EQ(Context()->numCompiledBodies, 1);
	// All three are counted, even the one after the failing body: the script is gone through first
	// and the bodies are compiled afterwards, in order.
	EXPECT_EQ(Context()->numProcs, 3);
    }
}

TEST_F(ProcsTest, LongProcedureNamesAreCutInTheErrorInformation)
{
    std::string fifty(50, 'n');
    // The limit is 50 bytes: a name of 50 is shown whole, while those of 51 and 53 become the
    // first 50 and three dots.
    for (const std::string &name : {fifty, fifty + "x", fifty + "xyz"}) {
	std::string script = "proc " + name + " {} {set x [oops}";
	Tcl_ResetResult(interp);
	Compile(script, TCL_ERROR);
	// The result keeps the full name; only the errorInfo line is cut.
	EXPECT_EQ(Result().rfind("compilation of procedure \"" + name + "\" failed: ", 0), 0u);
	std::string shown = name.size() > 50 ? fifty + "..." : name;
	std::string info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
	EXPECT_NE(info.find("(compiling body of proc \"" + shown + "\", line 1)"),
		std::string::npos) << info;
    }

    /* A cut never splits a character. */
    std::string wide = std::string(49, 'n') + "\xc3\xa9tail";
    Tcl_ResetResult(interp);
    Compile("proc " + wide + " {} {set x [oops}", TCL_ERROR);
    std::string info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    // The two-byte character takes bytes 50 and 51, so a cut at 50 would leave half of it. The cut
    // moves back to 49 bytes instead.
    EXPECT_NE(info.find("(compiling body of proc \"" + std::string(49, 'n') + "...\""),
	    std::string::npos) << info;
}

/* A body text that was compiled as a script before is compiled afresh as
 * the body of its procedure. */
TEST_F(ProcsTest, BodyWithEarlierBytecodeIsCompiledAfresh)
{
    // Evaluating the same text outside any procedure first may leave it with bytecode that knows
    // nothing of p.
    Eval("set y 5; eval {set y [expr {$y * 2}]}");
    std::string script = "proc p {} {set y [expr {$y * 2}]}\nset y 4\nset ::out [p]";
    ObjRef obj = Compile(script);
    std::vector<Proc *> procs = CompiledProcs(obj.get());
    ASSERT_EQ(procs.size(), 1u);
    ByteCode *bodyCode = ByteCodeOf(procs[0]->bodyPtr);
    EXPECT_EQ(procs[0]->bodyPtr->typePtr, dremlin::byteCodeTypePtr);
    // Compiled locals are slots of one particular procedure, so the code has to belong to this
    // Proc and no other.
    EXPECT_EQ(bodyCode->procPtr, procs[0]);
    // Inside p, y is a local that was never set, so the global 4 is not seen and the call fails.
    // The compiled script has to fail in the same way as the source.
    EXPECT_EQ(ExpectSameAsSource(script), 1);
}

} // namespace

namespace {

/*
 * A body compiles in its procedure's namespace, where the script's own
 * procedures shadow Tcl's commands: [string] in ::ns::user is ::ns::string,
 * not the string command Tcl would otherwise compile inline.
 */
const char *const kShadowingScripts[] = {
    "namespace eval ::ns {}\n"
    "proc ::ns::user {} {string length abc}\n"
    "proc ::ns::string args {return \"mine $args\"}\n"
    "set ::out [::ns::user]",
    "namespace eval a::b {}\n"
    "proc a::b::list args {return L$args}\n"
    "proc a::b::f {} {list 1 [llength {x y}]}\n"
    "proc g {} {list 1 2}\n"
    "set ::out [list [a::b::f] [g]]",
    /* A procedure replacing a command that Tcl compiles inline. */
    "proc user {} {set l {}; lappend l a b; return $l}\n"
    "rename lappend tclLappend\n"
    "proc lappend {name args} {upvar 1 $name v; tclLappend v <$args>}\n"
    "set ::out [user]",
    "namespace eval ::m {namespace export *}\n"
    "proc ::m::encoding {x} {return enc$x}\n"
    "proc ::m::build {} {encoding 1}\n"
    "set ::out [::m::build]",
};

TEST_F(ProcsTest, BodiesSeeTheScriptsOwnCommands)
{
    // The results differ if a command is compiled inline by mistake: the first script would give 3
    // instead of "mine length abc". In the second, list is replaced inside a::b only, so f returns
    // "L1 2" while g still returns "1 2".
    for (const char *script : kShadowingScripts) {
	SCOPED_TRACE(script);
	// At least one body must have been compiled, or the comparison would say nothing about
	// compiled bodies.
	EXPECT_GT(ExpectSameAsSource(script), 0);
    }
}

/* What was made for the compilation is gone after it; what existed stays. */
TEST_F(ProcsTest, StandInsAndNamespacesAreRemoved)
{
    Command *setCmd = reinterpret_cast<Command *>(Tcl_FindCommand(interp, "set", nullptr, 0));
    // The script defines its own set, so Tcl's inline compilation of set must not apply while user
    // is compiled. The saved pointer shows that it is in force again afterwards; if it were lost,
    // later scripts in this interpreter would no longer get set inline.
    CompileProc *setCompile = setCmd->compileProc;
    Compile("proc set {args} {return mine}\nproc user {} {set x 1}");
    EXPECT_EQ(setCmd->compileProc, setCompile);

    Eval("namespace eval ::kept {proc own {} {return own}}");
    // Compiling does not run the script. The namespace ::made and the command ::kept::q must
    // therefore vanish again, while ::kept::own, which the script redefines, must keep its old
    // body and still return "own".
    Compile("proc ::made::deep::p {} {return p}\nproc ::kept::own {} {return new}\n"
	    "proc ::kept::q {} {return q}\nproc top {} {return top}");
    EXPECT_EQ(Context()->numCompiledBodies, 4);
    EXPECT_EQ(Eval("namespace exists ::made"), "0");
    EXPECT_EQ(Eval("info commands ::kept::*"), "::kept::own");
    EXPECT_EQ(Eval("::kept::own"), "own");
    EXPECT_EQ(Eval("info commands ::top"), "");
}

} // namespace

namespace {

/*
 * Interpreters of several threads compile at the same time, one
 * interpreter each, as the command line tool does; every compilation
 * succeeds, and the temporary names are drawn from the shared counter.
 */
TEST(ProcsThreads, InterpretersOfSeveralThreadsCompileAtOnce)
{
    // This test has no fixture to set up Tcl, and the setup has to be finished before the threads
    // start.
    dremlin::test::InitTclOnce();
    constexpr int kThreads = 4, kRounds = 25;
    // Other tests in the process draw from the same counter, so only the difference is compared.
    int before = dremlin::dummyCmdCounter.load();
    // Each thread adds to its own element and the vector is never resized, so no lock is needed;
    // the elements are read only after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
	// The index is captured by value because the loop changes it while the threads run.
	threads.emplace_back([t, &failures]() {
	    // A Tcl interpreter may be used only by the thread that created it, so it is made, used
	    // and deleted inside the thread.
	    Tcl_Interp *interp = Tcl_CreateInterp();
	    if (Dremlin_Init(interp) != TCL_OK) {
		failures[t]++;
	    }
	    for (int round = 0; round < kRounds; round++) {
		Tcl_Obj *script = Tcl_NewStringObj(
			"proc a {x} {return $x}\nproc b {} {return b}\nset r [a 1][b]", -1);
		Tcl_IncrRefCount(script);
		if (Compiler_CompileObj(interp, script) != TCL_OK
			|| CompilerGetContext(interp)->numCompiledBodies != 2) {
		    failures[t]++;
		}
		Tcl_DecrRefCount(script);
	    }
	    Tcl_DeleteInterp(interp);
	    // Comes after the interpreter is deleted, since it releases the thread's own Tcl data,
	    // which the deletion still needs.
	    Tcl_FinalizeThread();
	});
    }
    for (std::thread &thread : threads) {
	thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // One name is drawn for each procedure: 4 threads, 25 rounds and 2 procedures make 200. The
    // match is exact because no interpreter here has a command that would make the compiler skip a
    // name; an increment lost between threads would show as a smaller number.
    EXPECT_EQ(dremlin::dummyCmdCounter.load() - before, kThreads * kRounds * 2);
}

} // namespace
