/*
 * Interpreter lifetimes around compiled and loaded code: an interpreter
 * deleted right after a compilation while the compiled object lives on;
 * a child interpreter deleted from inside a loaded file it is running;
 * loaded procedures still referenced from another interpreter's objects
 * after their own interpreter is gone; and sixteen threads compiling at
 * once, each in its own interpreter. Each case must behave as the same
 * script run from source does, and the sanitizer build must stay silent.
 */
#include "reliability_support.h"
#include "loader/build.h"
#include "loader/reader.h"

#include <thread>
#include <vector>

namespace {

using dremlin::reliability::CompileToText;
using dremlin::reliability::EvalFileText;
using dremlin::reliability::NewInterp;

const char kProcScript[] = R"TCL(
proc add {a {b 1}} { return [expr {$a + $b}] }
proc walk {l} { set n 0; foreach x $l { incr n $x }; return $n }
set value [list [add 1] [walk {1 2 3}]]
)TCL";

TEST(LifetimeTest, CompiledObjectOutlivesItsInterpreter)
{
    Tcl_Interp *interp = NewInterp();
    Tcl_Obj *script = Tcl_NewStringObj(kProcScript, -1);
    Tcl_IncrRefCount(script);
    ASSERT_EQ(Compiler_CompileObj(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    /* The object still holds the ByteCode and its procbody literals. */
    EXPECT_STREQ(Tcl_GetString(script), kProcScript);
    Tcl_DecrRefCount(script);
}

TEST(LifetimeTest, CompiledObjectRunInPlaceOutlivesItsInterpreter)
{
    /* Run where it was compiled, the object's procbody literals define
     * the procedures, whose Procs the literals still hold afterwards. */
    Tcl_Interp *interp = NewInterp();
    Tcl_Obj *script = Tcl_NewStringObj(kProcScript, -1);
    Tcl_IncrRefCount(script);
    ASSERT_EQ(Compiler_CompileObj(interp, script), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tcl_EvalObjEx(interp, script, 0), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetVar(interp, "value", 0), "2 6");
    Tcl_DeleteInterp(interp);
    Tcl_DecrRefCount(script);
}

TEST(LifetimeTest, CompilingInADeletedInterpreterIsRefused)
{
    Tcl_Interp *interp = NewInterp();
    Tcl_Preserve(interp);
    Tcl_DeleteInterp(interp);
    Tcl_Obj *script = Tcl_NewStringObj(kProcScript, -1);
    Tcl_IncrRefCount(script);
    EXPECT_EQ(Compiler_CompileObj(interp, script), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
	    "attempt to call compile in deleted interpreter");
    Tcl_DecrRefCount(script);
    Tcl_Release(interp);
}

/*
 * The parent runs `script` in a child interpreter that has an alias
 * "kill" which deletes the child, once from source and once compiled.
 * Returns the outcome of each: code, result and what the child logged
 * into the parent's variable "log" before it died.
 */
class DeleteFromInsideTest : public ::testing::TestWithParam<const char *> {
protected:
    std::string Run(bool compiled)
    {
	Tcl_Interp *parent = NewInterp();
	std::string file;
	if (compiled) {
	    file = CompileToText(parent, GetParam());
	}
	Tcl_Interp *child = Tcl_CreateChild(parent, "child", 0);
	EXPECT_EQ(Tcl_Init(child), TCL_OK);
	EXPECT_EQ(Mervane_Init(child), TCL_OK);
	EXPECT_EQ(Tcl_Eval(parent, "interp alias child kill {} interp delete child;"
		" interp alias child note {} lappend ::log"), TCL_OK);

	Tcl_Preserve(child);
	int code = compiled ? EvalFileText(child, file)
		: Tcl_Eval(child, GetParam());
	std::string outcome = std::to_string(code) + " {" + Tcl_GetStringResult(child)
		+ "} {" + (Tcl_GetVar(parent, "log", 0) ? Tcl_GetVar(parent, "log", 0) : "")
		+ "} deleted=" + std::to_string(Tcl_InterpDeleted(child));
	Tcl_Release(child);
	Tcl_DeleteInterp(parent);
	return outcome;
    }
};

TEST_P(DeleteFromInsideTest, BehavesAsTheSource)
{
    std::string fromSource = Run(false);
    EXPECT_EQ(Run(true), fromSource);
    EXPECT_NE(fromSource.find("deleted=1"), std::string::npos) << fromSource;
}

INSTANTIATE_TEST_SUITE_P(Scripts, DeleteFromInsideTest, ::testing::Values(
    /* At the top level of the file, with code after it. */
    "note a; kill; note b; set x 1",
    /* From a loaded procedure, inside a loop and a catch. */
    "proc p {} { foreach i {1 2 3} { note $i; if {$i == 2} { catch kill m; note $m } } }\n"
    "p; note after",
    /* From a procedure two calls deep, with its result used. */
    "proc inner {} { kill; return 5 }\n"
    "proc outer {} { set r [inner]; note $r; return [expr {$r * 2}] }\n"
    "outer",
    /* While a coroutine defined by the file is suspended. */
    "proc gen {} { yield 1; kill; yield 2 }\n"
    "coroutine g gen; note [g]; g; note end"
));

/*
 * Interpreter A loads a file with procedures; interpreter B takes
 * references to objects of A's procedures: each procedure's body object,
 * the procedure names in their command form and an alias to one of
 * them. Then A is deleted, B uses what it holds, and lets it go.
 */
TEST(LifetimeTest, LoadedProceduresReferencedFromAnotherInterpreter)
{
    Tcl_Interp *a = NewInterp();
    std::string file = CompileToText(a, kProcScript);
    ASSERT_EQ(EvalFileText(a, file), TCL_OK) << Tcl_GetStringResult(a);
    ASSERT_STREQ(Tcl_GetVar(a, "value", 0), "2 6");

    ASSERT_EQ(Tcl_Eval(a, "info body add"), TCL_OK);
    const std::string bodyText = Tcl_GetStringResult(a);

    Tcl_Interp *b = NewInterp();
    for (const char *name : {"add", "walk"}) {
	Tcl_CmdInfo info;
	ASSERT_TRUE(Tcl_GetCommandInfo(a, name, &info));
	Proc *procPtr = static_cast<Proc *>(info.objClientData);
	Tcl_SetVar2Ex(b, "bodies", name, procPtr->bodyPtr, 0);
    }
    /* The loaded script itself, with its procbody literals, as the loader
     * builds it in A. */
    std::string imageText;
    ASSERT_TRUE(mervane::ExtractImageText(file, imageText));
    mervane::FileRecord record;
    mervane::ReadError error;
    ASSERT_TRUE(mervane::ReadImageText(imageText.data(), imageText.size(), record, error))
	    << error.message;
    Tcl_Obj *loaded = nullptr;
    ASSERT_EQ(mervane::BuildScriptObj(a, record.image, &loaded), TCL_OK);
    Tcl_SetVar2Ex(b, "script", nullptr, loaded, 0);
    Tcl_DecrRefCount(loaded);
    ASSERT_EQ(Tcl_CreateAlias(b, "addInA", a, "add", 0, nullptr), TCL_OK);
    ASSERT_EQ(Tcl_Eval(b, "addInA 40 2"), TCL_OK) << Tcl_GetStringResult(b);
    EXPECT_STREQ(Tcl_GetStringResult(b), "42");

    Tcl_DeleteInterp(a);

    EXPECT_NE(Tcl_Eval(b, "addInA 1 2"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(b), "invalid command name \"addInA\"");
    /* The body objects keep their text (a file carries no source, so it
     * is what info body showed in A: a script that fails naming the
     * procedure) and B can make a procedure of one: precompiled code never
     * runs in another interpreter, so it runs that text or refuses as Tcl
     * does. */
    ASSERT_EQ(Tcl_Eval(b, "set bodies(add)"), TCL_OK);
    EXPECT_EQ(Tcl_GetStringResult(b), bodyText);
    int code = Tcl_Eval(b, "proc add2 {a {b 1}} $bodies(add); add2 3");
    std::string result = Tcl_GetStringResult(b);
    EXPECT_TRUE(code == TCL_ERROR && (result == "a precompiled script jumped interps"
	    || result.find("procedure \"::add\" was compiled to bytecode") == 0))
	    << code << " " << result;
    ASSERT_EQ(Tcl_Eval(b, "unset bodies script; rename add2 {}"), TCL_OK);
    Tcl_DeleteInterp(b);
}

TEST(LifetimeTest, SixteenThreadsCompileTheSameBytes)
{
    const std::string script = std::string(kProcScript) + R"TCL(
switch -- $value { {2 6} { set r ok } default { set r no } }
dict update ::env HOME h { set h }
for {set i 0} {$i < 10} {incr i} { lappend l [expr {$i * 1.5}] }
)TCL";
    Tcl_Interp *interp = NewInterp();
    const std::string expected = CompileToText(interp, script);
    Tcl_DeleteInterp(interp);
    ASSERT_FALSE(expected.empty());

    const int kThreads = 16, kRounds = 8;
    std::vector<std::string> results(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
	threads.emplace_back([t, &script, &results] {
	    Tcl_Interp *own = Tcl_CreateInterp();
	    if (Dremlin_Init(own) == TCL_OK) {
		for (int round = 0; round < kRounds; round++) {
		    results[t * kRounds + round] = CompileToText(own, script);
		}
	    }
	    Tcl_DeleteInterp(own);
	    Tcl_FinalizeThread();
	});
    }
    for (std::thread &thread : threads) {
	thread.join();
    }
    for (size_t i = 0; i < results.size(); i++) {
	EXPECT_EQ(results[i], expected) << "thread " << i / kRounds;
    }
}

} // namespace
