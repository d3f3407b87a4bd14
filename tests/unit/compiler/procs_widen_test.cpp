/*
 * Widening: a script with more than 255 literals gets its loader procedure
 * literal at an index that needs INST_PUSH4, so every patched proc command
 * grows by three bytes. The compiled code must run exactly as the source,
 * wherever Tcl compiled the proc command inline.
 */
#include "procs_support.h"

namespace {

using dremlin::test::ManyLiterals;
using dremlin::ObjRef;
using dremlin::test::ProcsTest;

struct WidenCase {
    const char *name;
    const char *script;
    int procs;			/* Bodies compiled. */
    int inScripts = 0;		/* Of them, in scripts compiled ahead of time. */
    int scriptCommands = 0;	/* Top-level invocations that run such scripts. */
};

/*
 * Each runs after ManyLiterals, and records what it sees in ::out. At the
 * top level 8.6 compiles if, while, for, switch, catch without a variable,
 * subst and command substitutions inline; try, dict with, foreach, lmap
 * and catch with a variable need local variables and stay invocations,
 * whose scripts are compiled ahead of time, with the proc commands inside
 * them, each in a script of its own (the loader's command goes in front of
 * each such invocation).
 */
const char kEarlyLiterals[] = "proc early {} {return same}\n";

const WidenCase kWidenCases[] = {
    {"if_before_jump",
     "set c 1\n"
     "if {$c} {\n proc a {x} {return a$x}\n lappend ::out [a 1]\n} else {\n lappend ::out no\n}\n"
     "lappend ::out [a 2] done", 1},
    {"if_after_jump",
     "set c 0\n"
     "if {$c} {\n lappend ::out no\n} elseif {$c == 0} {\n proc a {x} {return a$x}\n"
     " lappend ::out [a 1]\n} else {\n lappend ::out never\n}\n"
     "lappend ::out [a 2] done", 1},
    {"while",
     "set i 0\n"
     "while {$i < 3} {\n incr i\n if {$i == 2} continue\n proc w$i {} \"return w$i\"\n"
     " proc w {} {return w}\n lappend ::out [w] $i\n}\n"
     "lappend ::out [w1] [w3] done", 1},
    {"for",
     "for {set i 0} {$i < 4} {incr i} {\n if {$i == 3} break\n proc f {n} {expr {$n * 2}}\n"
     " lappend ::out [f $i]\n}\nlappend ::out $i", 1},
    {"switch_jump_table",
     "for {set i 0} {$i < 4} {incr i} {\n switch -- [lindex {b a zz c} $i] {\n"
     "  a { proc sa {} {return A}; lappend ::out [sa] }\n"
     "  b { proc sb {} {return B}; lappend ::out [sb] }\n  c { lappend ::out C }\n"
     "  default { proc sd {} {return D}; lappend ::out [sd] }\n }\n}", 3},
    {"switch_glob",
     "for {set i 0} {$i < 2} {incr i} {\n switch -glob -- [lindex {ab xy} $i] {\n"
     "  a* { proc g {} {return G}; lappend ::out [g] }\n  default { lappend ::out other }\n }\n}", 1},
    {"catch",
     "set r [catch {\n proc c {} {error boom}\n lappend ::out before\n c\n lappend ::out never\n}]\n"
     "lappend ::out $r $::errorInfo", 1},
    {"nested_loops",
     "for {set i 1} {$i <= 2} {incr i} {\n set j 0\n while {$j < 2} {\n  incr j\n  catch {\n"
     "   proc n {a b} {return $a.$b}\n   lappend ::out [n $i $j]\n   if {$j == 1} continue\n"
     "   break\n  }\n }\n}", 1},
    {"several_first_and_last",
     "proc first {} {return 1}\n"
     "if 1 {\n proc middle {} {return 2}\n}\n"
     "proc last {} {return 3}\n"
     "lappend ::out [first] [middle] [last]", 3},
    {"both_pushes_widened",
     "proc p1 {} {return same}\nproc p2 {x} {return same}\n"
     "for {set q 0} {$q < 2} {incr q} {\n proc p3 {} {return same}\n}\n"
     "lappend ::out [p1] [p2 0] [p3]", 3},
    {"body_also_a_word",
     "set text {return shared}\nproc b1 {} {return shared}\n"
     "if 1 {proc b2 {} {return shared}}\n"
     "lappend ::out [b1] [b2] $text", 2},
    {"command_substitution",
     "set r [list [proc cs {} {return cs}] [cs]]\nlappend ::out $r", 1},
    /* An invoke deeper in the stack than its loop gets an exception range
     * of its own for break and continue. */
    {"substitution_in_loop",
     "set l {}\nfor {set i 0} {$i < 3} {incr i} {\n"
     " lappend l [proc sl {} {return sl}] [sl]\n if {$i == 1} break\n}\nlappend ::out $l", 1},
    {"subst",
     "set r [subst {a[proc su {} {return su}]b[su]}]\nlappend ::out $r", 1},
    {"not_inline_try",
     "try {\n proc t {} {return -code error -errorcode {T X} tx}\n t\n} on error {m o} {\n"
     " proc h {} {return handled}\n lappend ::out $m [dict get $o -errorcode] [h]\n} finally {\n"
     " proc fin {} {return fin}\n lappend ::out [fin]\n}\nproc after {} {return after}\n"
     "lappend ::out [after]", 4, 3, 1},
    {"not_inline_foreach_dict_with",
     "foreach {x y} {1 2 3 4} {\n proc s {a b} {expr {$a + $b}}\n lappend ::out [s $x $y]\n}\n"
     "set d {k1 1 k2 2}\ndict with d {\n proc dw {} {return dw}\n set k1 [dw]\n}\n"
     "if 1 {proc after {} {return after}}\nlappend ::out [dict get $d k1] [after]", 3, 2, 2},
};

class WidenTest : public ProcsTest,
		  public ::testing::WithParamInterface<WidenCase> {};

/*
 * The word proc and the shared body text get their literals before the
 * many others, so that they are pushed with INST_PUSH1 and their new
 * indexes need INST_PUSH4.
 */
std::string WidenedScript(const WidenCase &c)
{
    return std::string(kEarlyLiterals) + ManyLiterals(300) + c.script;
}

TEST_P(WidenTest, RunsAsTheSource)
{
    const WidenCase &c = GetParam();
    std::string script = WidenedScript(c);
    EXPECT_EQ(ExpectSameAsSource(script), c.procs + 1);
    EXPECT_GE(CompiledGrowth(script), 3 * (c.procs - c.inScripts + 1));
}

/* The same constructs without widening: operands change in place, and
 * only the loader's command word is added in front of the invocations
 * that run compiled scripts. */
TEST_P(WidenTest, RunsAsTheSourceWithoutWidening)
{
    const WidenCase &c = GetParam();
    EXPECT_EQ(ExpectSameAsSource(c.script), c.procs);
    EXPECT_EQ(CompiledGrowth(c.script), 2 * c.scriptCommands);
}

INSTANTIATE_TEST_SUITE_P(Constructs, WidenTest, ::testing::ValuesIn(kWidenCases),
	[](const ::testing::TestParamInfo<WidenCase> &info) { return info.param.name; });

/*
 * A one-byte jump over a widened proc command whose distance no longer
 * fits is widened as well. The padding behind the proc command walks the
 * jump's distance across the one-byte limit; some padding must need the
 * second widening, and every one must run.
 */
TEST_F(ProcsTest, WidensOneByteJumpsPushedOutOfRange)
{
    int jumpWidenings = 0;
    for (int pad = 0; pad < 70; pad++) {
	std::string filler = "pad";
	for (int i = 0; i < pad; i++) {
	    filler += " a";
	}
	std::string script = "proc pad args {}\n" + ManyLiterals(300)
		+ "for {set c 1} {$c >= 0} {incr c -1} {\n if {$c} {\n  proc j {} {return j}\n  "
		+ filler + "\n  lappend ::out [j]\n } else {\n  lappend ::out else\n }\n}";

	SCOPED_TRACE("padding " + std::to_string(pad));
	int growth = CompiledGrowth(script);
	EXPECT_TRUE(growth == 6 || growth == 9) << growth;
	jumpWidenings += growth == 9;
	EXPECT_EQ(ExpectSameAsSource(script), 2);
    }
    EXPECT_GT(jumpWidenings, 0);
}

/* A tiny code array with no room left is enlarged before a widening. */
TEST_F(ProcsTest, WidensAtTheEndOfAFullCodeArray)
{
    for (int count : {250, 256, 262, 300, 400}) {
	SCOPED_TRACE(count);
	std::string script = std::string(kEarlyLiterals) + ManyLiterals(count)
		+ "proc z {} {return z}\nlappend ::out [z] [early]";
	EXPECT_EQ(ExpectSameAsSource(script), 2);
    }
}

/* The checker itself finds nothing to report in code that Tcl made. */
TEST_F(ProcsTest, CheckerAcceptsTclsOwnCode)
{
    for (const WidenCase &c : kWidenCases) {
	ObjRef plain(Tcl_NewStringObj(WidenedScript(c).c_str(), -1));
	ASSERT_EQ(TclSetByteCodeFromAny(interp, plain.get(), nullptr, nullptr), TCL_OK);
	EXPECT_EQ(dremlin::test::CheckCodeAddresses(dremlin::test::ByteCodeOf(plain.get())), "")
		<< c.name;
    }
}

} // namespace
