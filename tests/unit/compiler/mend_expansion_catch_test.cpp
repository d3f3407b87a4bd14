/*
 * Expanded commands and catches in compiled code, as C sees it: an
 * expansion that no catch can take its mark from keeps the code Tcl made
 * for it, byte for byte, at the top level and in procedure bodies; the
 * ones that get a dummy item run as the same words evaluated from source,
 * with every address in place and the stack depth raised by the most
 * dummies on the stack at once.
 */
#include "procs_support.h"
#include "procs/scripts.h"
#include "common/counted_commands.h"
#include "common/types.h"

#include <cstring>

namespace {

using dremlin::ObjRef;
using dremlin::test::ByteCodeOf;
using dremlin::test::CheckCodeAddresses;
using dremlin::test::RunOutcome;
using dremlin::test::RunSource;

class ExpansionCatchTest : public dremlin::test::ProcsTest {
protected:
    /* The code of the one compiled body among the script's literals. */
    static ByteCode *CompiledBodyOf(const ObjRef &script)
    {
	ByteCode *codePtr = ByteCodeOf(script.get());
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    Tcl_Obj *literal = codePtr->objArrayPtr[i];
	    if (literal->typePtr == dremlin::procBodyTypePtr) {
		auto procPtr = static_cast<Proc *>(literal->internalRep.twoPtrValue.ptr1);
		return ByteCodeOf(procPtr->bodyPtr);
	    }
	}
	return nullptr;
    }

    /* Tcl's own code for the body of procedure p, defined with the body. */
    ObjRef PlainBodyCode(const std::string &body)
    {
	Eval("proc p args {" + body + "}");
	auto cmdPtr = reinterpret_cast<Command *>(Tcl_FindCommand(interp, "p", nullptr, 0));
	EXPECT_NE(cmdPtr, nullptr);
	ObjRef plain(Tcl_NewStringObj(body.c_str(), -1));
	Interp *iPtr = reinterpret_cast<Interp *>(interp);
	iPtr->compiledProcPtr = static_cast<Proc *>(cmdPtr->objClientData);
	dremlin::StartCommandsKept counted(interp);	/* as the compiler compiles */
	EXPECT_EQ(TclSetByteCodeFromAny(interp, plain.get(), nullptr, nullptr), TCL_OK);
	iPtr->compiledProcPtr = nullptr;
	Eval("rename p {}");
	return plain;
    }

    static void ExpectSameCode(const ByteCode *a, const ByteCode *b, const std::string &what)
    {
	ASSERT_EQ(a->numCodeBytes, b->numCodeBytes) << what;
	EXPECT_EQ(std::memcmp(a->codeStart, b->codeStart, a->numCodeBytes), 0) << what;
	EXPECT_EQ(a->maxStackDepth, b->maxStackDepth) << what;
	ASSERT_EQ(a->numExceptRanges, b->numExceptRanges) << what;
	for (int i = 0; i < a->numExceptRanges; i++) {
	    const ExceptionRange &x = a->exceptArrayPtr[i];
	    const ExceptionRange &y = b->exceptArrayPtr[i];
	    EXPECT_TRUE(x.codeOffset == y.codeOffset && x.numCodeBytes == y.numCodeBytes
		    && x.breakOffset == y.breakOffset && x.continueOffset == y.continueOffset
		    && x.catchOffset == y.catchOffset) << what << ": range " << i;
	}
    }
};

/*
 * Expansions that no catch can take the mark from: no catch in the words,
 * a catch behind a word that is not expanded, a catch around the whole
 * command, expansions nested in one another and in loops left by break
 * and continue.
 */
const char *const kUntouched[] = {
    "list {*}$args",
    "list a {*}$args b {*}[list c d] e",
    "list {*}$args [catch {error x}]",
    "concat [list a] {*}$args {*}[catch {error x}]",
    "set r [catch {list {*}$args} m]; list $r $m",
    "catch {concat {*}$args {*}\"\\{\"} m; set m",
    "list {*}[list {*}$args {*}[list a {*}$args]]",
    "foreach x $args {lappend r {*}[if {$x == 2} continue; list $x] {*}[if {$x == 3} break]}",
    "{*}[list list a] {*}$args",
    "lmap x $args {list {*}[list $x] {*}$args}",
};

TEST_F(ExpansionCatchTest, BodiesWithoutSuchCatchesKeepTclsCode)
{
    for (const char *body : kUntouched) {
	ObjRef script = Compile(std::string("proc p args {") + body + "}");
	ByteCode *compiled = CompiledBodyOf(script);
	ASSERT_NE(compiled, nullptr) << body;
	ObjRef plain = PlainBodyCode(body);
	ExpectSameCode(compiled, ByteCodeOf(plain.get()), body);
    }
}

/*
 * At the top level, a catch with a variable, foreach and lmap are left to
 * run their scripts, which the compiler compiles ahead of time: there the
 * expansions are in those scripts, and each compiled script keeps the
 * code Tcl makes for its text.
 */
TEST_F(ExpansionCatchTest, TopLevelWithoutSuchCatchesKeepsTclsCode)
{
    for (const char *script : kUntouched) {
	std::string text = std::string("set args {1 2 3}\n") + script;
	ObjRef compiled = Compile(text);
	ByteCode *codePtr = ByteCodeOf(compiled.get());
	int numScripts = 0;
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    Tcl_Obj *literal = codePtr->objArrayPtr[i];
	    if (literal->typePtr != &dremlin::compiledScriptType) {
		continue;
	    }
	    numScripts++;
	    dremlin::StartCommandsKept counted(interp);	/* as the compiler compiles */
	    ObjRef plain(Tcl_NewStringObj(Tcl_GetString(literal), -1));
	    ASSERT_EQ(TclSetByteCodeFromAny(interp, plain.get(), nullptr, nullptr), TCL_OK);
	    ExpectSameCode(dremlin::CompiledScriptCode(literal), ByteCodeOf(plain.get()), script);
	}
	if (numScripts == 0) {
	    dremlin::StartCommandsKept counted(interp);	/* as the compiler compiles */
	    ObjRef plain(Tcl_NewStringObj(text.c_str(), -1));
	    ASSERT_EQ(TclSetByteCodeFromAny(interp, plain.get(), nullptr, nullptr), TCL_OK);
	    ExpectSameCode(codePtr, ByteCodeOf(plain.get()), script);
	}
    }
}

/*
 * Bodies with catches that would take the mark, the number of dummies on
 * the stack at once, and what the last command returns. Evaluated from
 * source at the top level, where Tcl does not compile them, the words give
 * the same result. (Loops would compile them: tests/tcl has those.)
 */
struct MendedCase {
    const char *body;
    int mostDummies;
};

const MendedCase kMended[] = {
    {"{*}[catch {error x}] tail", 1},
    {"set e {}; {*}$e [catch {error x} m] $m", 1},
    {"[catch {nosuch}] {*}$args", 1},
    {"{*}[list [catch {error x}] {*}[list [catch {error y}]]]", 1},
    {"{*}[catch {error a}; {*}[catch {error b}]]", 2},
    {"{*}[catch {error a}; {*}[catch {error b}; {*}[catch {error c}] c] b] a", 3},
    {"{*}[catch {error a}; concat {*}[catch {error b}]] {*}[catch {error c}]", 2},
    {"set e {}; {*}$e [catch {error a}] {*}[catch {error b}] {*}$e [catch {error c}]", 1},
};

TEST_F(ExpansionCatchTest, MendedBodiesRunAsTheirWordsFromSource)
{
    Eval("foreach n {0 1 2 3 4 1: 1::} {interp alias {} $n {} list $n:}");
    for (const MendedCase &c : kMended) {
	RunOutcome expected = RunSource(
		"foreach n {0 1 2 3 4 1: 1::} {interp alias {} $n {} list $n:}\n"
		"set args {p q}\n"
		"set ::out [" + std::string(c.body) + "]");

	ObjRef script = Compile(std::string("proc p args {") + c.body + "}\nset ::out [p p q]");
	ByteCode *compiled = CompiledBodyOf(script);
	ASSERT_NE(compiled, nullptr) << c.body;
	ObjRef plain = PlainBodyCode(c.body);
	ByteCode *plainPtr = ByteCodeOf(plain.get());
	EXPECT_GT(compiled->numCodeBytes, plainPtr->numCodeBytes) << c.body;
	EXPECT_EQ(compiled->maxStackDepth, plainPtr->maxStackDepth + c.mostDummies) << c.body;
	ASSERT_EQ(CheckCodeAddresses(compiled, plainPtr), "") << c.body;

	EXPECT_EQ(RunCompiled(script), expected) << c.body;
    }
}

} // namespace
