/*
 * modules_test.cpp --
 *
 *	The packages' modules as an application loads them: through Tcl's
 *	load, into many interpreters on many threads at once, in a process
 *	that has a C++ runtime of its own beside the modules' private ones.
 *	This program links none of the packages' code, so every call goes
 *	through the modules themselves. Each thread compiles a script with
 *	the compiler's module, sources the file with the loader's and
 *	compares the result with the script run from source; the probe
 *	module, linked the same way, checks exceptions, std::call_once and
 *	thread_local storage in such a module.
 */
#include <tcl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kBuildDir = DREMLIN_BUILD_DIR;
const std::string kProbeModule = PROBE_MODULE;
const std::string kScratchDir = SCRATCH_DIR;

/* Procedures, a loop, a caught error and a TclOO class: code that runs
 * through bcproc and bcscript. */
const char kScript[] = R"TCL(
proc add {a {b 1}} { return [expr {$a + $b}] }
namespace eval ns { proc twice {x} { return [list $x $x] } }
oo::class create Counter { variable n; constructor {} { set n 0 }; method bump {} { incr n } }
set c [Counter new]; $c bump; $c bump
set caught [catch {error boom} message]
set total 0; foreach x {1 2 3} { incr total [add $x] }
list [add 1] [ns::twice 7] [$c bump] $caught $message $total
)TCL";

std::string Quote(const std::string &word)
{
    Tcl_Obj *obj = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, obj, Tcl_NewStringObj(word.c_str(), -1));
    Tcl_IncrRefCount(obj);
    std::string quoted = Tcl_GetString(obj);
    Tcl_DecrRefCount(obj);
    return quoted;
}

/* Evaluates the script; its result, or "error: " and the message. */
std::string Eval(Tcl_Interp *interp, const std::string &script)
{
    int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    std::string result = Tcl_GetStringResult(interp);
    return code == TCL_OK ? result : "error: " + result;
}

/* What one interpreter of one thread found: the probe's words, the
 * script's result from source and from its compiled file. */
struct Outcome {
    std::string probe;
    std::string fromSource;
    std::string compiled;
};

Outcome RunInFreshInterp(const std::string &name)
{
    Outcome outcome;
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
	outcome.probe = "error: Tcl_Init: " + std::string(Tcl_GetStringResult(interp));
	Tcl_DeleteInterp(interp);
	return outcome;
    }
    std::string loads = "load " + Quote(kBuildDir + "/dremlin1.4/libdremlin.so") + " Dremlin\n"
	    "load " + Quote(kBuildDir + "/mervane1.4/libmervane.so") + " Mervane\n"
	    "load " + Quote(kProbeModule) + " Probe\n";
    std::string loaded = Eval(interp, loads);
    if (loaded.rfind("error: ", 0) == 0) {
	outcome.probe = loaded;
    } else {
	outcome.probe = Eval(interp, "probe::runtime");
	std::string source = kScratchDir + "/" + name + ".tcl";
	std::string compiled = kScratchDir + "/" + name + ".zvb";
	outcome.compiled = Eval(interp, "set f [open " + Quote(source) + " w]\n"
		"puts -nonewline $f " + Quote(kScript) + "\nclose $f\n"
		"compiler::compile " + Quote(source) + " " + Quote(compiled) + "\n"
		"source " + Quote(compiled));
    }
    Tcl_DeleteInterp(interp);
    interp = Tcl_CreateInterp();
    outcome.fromSource = Eval(interp, kScript);
    Tcl_DeleteInterp(interp);
    return outcome;
}

TEST(ModulesTest, LoadInManyInterpretersOnManyThreads)
{
    Tcl_FindExecutable(nullptr);
    const int kThreads = 8, kInterpsEach = 3;
    std::vector<Outcome> outcomes(kThreads * kInterpsEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
	threads.emplace_back([t, &outcomes] {
	    for (int i = 0; i < kInterpsEach; i++) {
		outcomes[t * kInterpsEach + i] = RunInFreshInterp(
			"t" + std::to_string(t) + "i" + std::to_string(i));
	    }
	    Tcl_FinalizeThread();
	});
    }
    for (std::thread &thread : threads) {
	thread.join();
    }
    for (int t = 0; t < kThreads; t++) {
	for (int i = 0; i < kInterpsEach; i++) {
	    const Outcome &outcome = outcomes[t * kInterpsEach + i];
	    SCOPED_TRACE("thread " + std::to_string(t) + ", interpreter " + std::to_string(i));
	    /* The thread's count goes on from one interpreter to the next. */
	    EXPECT_EQ(outcome.probe, "ok ok ok ok " + std::to_string(i + 1));
	    EXPECT_EQ(outcome.fromSource, "2 {7 7} 3 1 boom 9");
	    EXPECT_EQ(outcome.compiled, outcome.fromSource);
	}
    }
}

} // namespace
