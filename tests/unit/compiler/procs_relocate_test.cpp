/*
 * Relocation on its own: every one-byte push of some code is widened to
 * four bytes by the editor (mend/edit.h), which moves nearly every address the code holds, and the
 * code must still run as Tcl's own. Procedure bodies are where 8.6
 * compiles foreach, lmap, try, dict with and catch with a variable
 * inline, so bodies compiled with a hook that widens everything cover the
 * aux data and exception ranges the top-level script never has.
 */
#include "procs_support.h"

#include "mend/edit.h"

namespace {

using dremlin::ObjRef;
using dremlin::test::ByteCodeOf;
using dremlin::test::CheckCodeAddresses;
using dremlin::test::OutcomeOf;
using dremlin::test::RunOutcome;
using dremlin::test::RunSource;

/* A compile hook that turns every INST_PUSH1 into INST_PUSH4. */
int WidenEveryPush(Tcl_Interp *, CompileEnv *envPtr, ClientData countPtr)
{
    std::vector<int> positions;
    dremlin::ForEachInstruction(envPtr->codeStart, envPtr->codeNext,
	    [&](const unsigned char *pc) {
		if (*pc == INST_PUSH1) {
		    positions.push_back(static_cast<int>(pc - envPtr->codeStart));
		}
	    });
    dremlin::WidenPushes(envPtr, positions, {});
    *static_cast<size_t *>(countPtr) = positions.size();
    return TCL_OK;
}

class RelocateTest : public dremlin::test::InterpTest {
protected:
    /*
     * Defines proc p with the body, compiles the body again with every push
     * widened, checks the code and runs the call; the outcome must be the
     * one of the plain source.
     */
    void ExpectWidenedBodyRuns(const std::string &body, const std::string &call = "p 1 2 3")
    {
	std::string definition = "proc p args {" + body + "}";
	std::string run = "set ::out [" + call + "]";
	RunOutcome expected = RunSource(definition + "\n" + run);

	Eval(definition);
	auto cmdPtr = reinterpret_cast<Command *>(Tcl_FindCommand(interp, "p", nullptr, 0));
	ASSERT_NE(cmdPtr, nullptr);
	auto procPtr = static_cast<Proc *>(cmdPtr->objClientData);
	Tcl_Obj *bodyPtr = procPtr->bodyPtr;

	/* Tcl's own code of the body, and the widened one. */
	Interp *iPtr = reinterpret_cast<Interp *>(interp);
	ObjRef reference(Tcl_NewStringObj(Tcl_GetString(bodyPtr), -1));
	iPtr->compiledProcPtr = procPtr;
	ASSERT_EQ(TclSetByteCodeFromAny(interp, reference.get(), nullptr, nullptr), TCL_OK);
	size_t widened = 0;
	iPtr->compiledProcPtr = procPtr;
	ASSERT_EQ(TclSetByteCodeFromAny(interp, bodyPtr, WidenEveryPush, &widened), TCL_OK);
	iPtr->compiledProcPtr = nullptr;
	ByteCode *codePtr = ByteCodeOf(bodyPtr);
	EXPECT_GT(widened, 0u);
	ASSERT_EQ(CheckCodeAddresses(codePtr, ByteCodeOf(reference.get())), "") << body;

	Tcl_UnsetVar(interp, "::out", TCL_GLOBAL_ONLY);
	int code = Tcl_Eval(interp, run.c_str());
	EXPECT_EQ(OutcomeOf(interp, code), expected) << body;
	/* The widened code is what ran. */
	EXPECT_EQ(ByteCodeOf(bodyPtr), codePtr);
    }
};

const char *const kBodies[] = {
    /* foreach and lmap: the jump back from the step to the body. */
    "set r {}\n foreach x $args y {a b} {\n if {$x == 2} continue\n lappend r $x$y\n"
    " if {$x == 3} break\n }\n set r",
    "lmap x $args {if {$x == 2} continue; expr {$x * 2}}",
    "set r 0\n foreach a $args {\n foreach b $args {\n incr r [expr {$a * $b}]\n"
    " if {$b == $a} break\n }\n }\n set r",
    /* try, with handlers, finally and return inside. */
    "try {\n error boom {} {APP X}\n } trap {APP X} {m o} {\n set r trapped:$m\n"
    " } on error m {\n set r error\n } finally {\n append r :finally\n }\n set r",
    "try {\n return -code break\n } on break {} {\n set r broke\n } finally {\n lappend r [llength $args]\n }",
    "foreach x $args {\n try {\n if {$x == 2} continue\n if {$x == 3} break\n"
    " lappend r $x\n } finally {\n lappend f $x\n }\n }\n list $r $f",
    /* dict with, dict update, dict for. */
    "set d {a 1 b 2}\n dict with d {\n incr a\n set b [expr {$b * 10}]\n }\n"
    " dict update d a x b y {\n incr x; incr y\n }\n"
    " dict for {k v} $d {\n if {$k eq {b}} break\n lappend r $k=$v\n }\n list $d $r",
    /* switch: jump tables and glob arms. */
    "foreach x {a b c zz} {\n switch -- $x {\n a {lappend r A}\n b - c {lappend r BC}\n"
    " default {lappend r D}\n }\n switch -glob -- $x {\n z* {lappend r Z}\n default {}\n }\n }\n set r",
    /* catch with a variable and options. */
    "set c [catch {error bad} m o]\n list $c $m [dict get $o -code]",
    /* while and for with break and continue, expressions with jumps. */
    "set i 0\n set r {}\n while 1 {\n incr i\n if {$i > 5} break\n if {$i % 2} continue\n"
    " lappend r $i\n }\n for {set j 0} {$j < 3 && [llength $args]} {incr j} {\n"
    " lappend r [expr {$j ? \"y\" : \"n\"}]\n }\n set r",
    /* subst with break and continue in its substitutions. */
    "foreach x $args {\n lappend r [subst {<[if {$x == 2} continue; set x]>}]\n }\n set r",
};

TEST_F(RelocateTest, WidenedBodiesRunAsTclsOwn)
{
    for (const char *body : kBodies) {
	ExpectWidenedBodyRuns(body);
    }
}

/*
 * Bodies whose if branch length walks across the one-byte jump limit, so
 * that the widening pushes some jumps out of range.
 */
TEST_F(RelocateTest, JumpsNearTheLimitAreWidened)
{
    for (int n = 10; n < 70; n += 3) {
	std::string filler;
	for (int i = 0; i < n; i++) {
	    filler += " x" + std::to_string(i % 7);
	}
	std::string body = "set r {}\n foreach x $args {\n if {$x == 2} {\n lappend r" + filler
		+ "\n } elseif {$x == 3} {\n lappend r three\n } else {\n lappend r" + filler
		+ "\n }\n }\n llength $r";
	ExpectWidenedBodyRuns(body);
    }
}

/* A top-level script, with the many start-command instructions it has. */
TEST_F(RelocateTest, WidenedTopLevelScriptRuns)
{
    std::string script =
	    "set ::out {}\n"
	    "for {set i 0} {$i < 4} {incr i} {\n"
	    " switch -- $i {\n  0 {lappend ::out zero}\n  1 {continue}\n  2 {lappend ::out two}\n"
	    "  default {break}\n }\n"
	    " if {[catch {expr {1 / ($i - 2)}}]} {lappend ::out caught}\n"
	    "}\n"
	    "lappend ::out [subst {[set i]}] done";
    RunOutcome expected = RunSource(script);
    ObjRef reference(Tcl_NewStringObj(script.c_str(), -1));
    ASSERT_EQ(TclSetByteCodeFromAny(interp, reference.get(), nullptr, nullptr), TCL_OK);
    ObjRef obj(Tcl_NewStringObj(script.c_str(), -1));
    size_t widened = 0;
    ASSERT_EQ(TclSetByteCodeFromAny(interp, obj.get(), WidenEveryPush, &widened), TCL_OK);
    EXPECT_GT(widened, 0u);
    ASSERT_EQ(CheckCodeAddresses(ByteCodeOf(obj.get()), ByteCodeOf(reference.get())), "");
    int code = Tcl_EvalObjEx(interp, obj.get(), 0);
    EXPECT_EQ(OutcomeOf(interp, code), expected);
}

} // namespace

namespace {

/*
 * A compile hook that points every one-byte push at a copy of its literal,
 * one push at a time through ReplacePushIndex: with more than 255 literals
 * every copy needs a four-byte push.
 */
int PushCopiesOneByOne(Tcl_Interp *, CompileEnv *envPtr, ClientData countPtr)
{
    size_t replaced = 0;
    for (;;) {
	int first = -1;
	dremlin::ForEachInstruction(envPtr->codeStart, envPtr->codeNext,
		[&](const unsigned char *pc) {
		    if (first < 0 && *pc == INST_PUSH1) {
			first = static_cast<int>(pc - envPtr->codeStart);
		    }
		});
	if (first < 0) {
	    break;
	}
	int copy = dremlin::DuplicateLiteral(envPtr->codeStart[first + 1], envPtr);
	EXPECT_GE(copy, 255);
	EXPECT_EQ(dremlin::ReplacePushIndex(0, envPtr->codeStart + first, copy, envPtr) % 3, 0);
	replaced++;
    }
    *static_cast<size_t *>(countPtr) = replaced;
    return TCL_OK;
}

TEST_F(RelocateTest, PushesWidenedOneAtATimeRun)
{
    std::string script = dremlin::test::ManyLiterals(300)
	    + "set ::out {}\n"
	      "for {set i 0} {$i < 5} {incr i} {\n"
	      " if {$i == 1} continue\n"
	      " switch -- $i {3 {lappend ::out three} default {lappend ::out $i}}\n"
	      " if {$i == 4} break\n"
	      "}\n"
	      "lappend ::out [catch {error x}] [subst {[set i]}]";
    RunOutcome expected = RunSource(script);
    ObjRef obj(Tcl_NewStringObj(script.c_str(), -1));
    size_t replaced = 0;
    ASSERT_EQ(TclSetByteCodeFromAny(interp, obj.get(), PushCopiesOneByOne, &replaced), TCL_OK);
    EXPECT_GE(replaced, 255u);
    ASSERT_EQ(CheckCodeAddresses(ByteCodeOf(obj.get())), "");
    int code = Tcl_EvalObjEx(interp, obj.get(), 0);
    EXPECT_EQ(OutcomeOf(interp, code), expected);
}

} // namespace
