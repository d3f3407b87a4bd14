/*
 * Which proc commands are taken for literal definitions: exactly four
 * literal words, pushed in either push form, and nothing that Tcl took
 * back while compiling.
 */
#include "procs_support.h"

namespace {

using dremlin::test::ManyLiterals;
using dremlin::test::ProcsTest;

struct RecordCase {
    const char *name;
    std::string script;
    int numProcs;		/* Recorded. */
    int numCompiledBodies;	/* Taken as literal definitions. */
};

/* Words whose literals come before the many others, pushed with INST_PUSH1;
 * words seen first after them are pushed with INST_PUSH4. */
const std::string kEarly = "set early [list early {a b} {return $a$b}]\n";

const RecordCase kRecordCases[] = {
    {"three_words", "catch {proc a {}}\nset ::out [info commands a]", 1, 0},
    {"five_words", "catch {proc a {} {} extra}\nset ::out [info commands a]", 1, 0},
    {"substituted_name", "set n x\nproc $n {} {return x}\nset ::out [x]", 1, 0},
    {"quoted_body_with_variable", "set v 1\nproc a {} \"return $v\"\nset ::out [a]", 1, 0},
    /* The parser splits a literal expansion into literal words. */
    {"expanded_literal_words", "proc {*}{a {} {return a}}\nset ::out [a]", 1, 1},
    {"expanded_variable", "set w {a {} {return a}}\nproc {*}$w\nset ::out [a]", 0, 0},
    {"qualified_command_word", "::proc a {x} {return a$x}\nset ::out [a 1]", 1, 1},
    {"braced_command_word", "{proc} a {x} {return a$x}\nset ::out [a 1]", 1, 1},
    {"all_pushes_wide",
     kEarly + ManyLiterals(300) + "proc late {x y} {return $x.$y}\nset ::out [late 1 2]", 1, 1},
    {"name_narrow_rest_wide",
     kEarly + ManyLiterals(300) + "proc early {p q} {return $p-$q}\nset ::out [early 1 2]", 1, 1},
    {"args_and_body_narrow",
     kEarly + ManyLiterals(300) + "proc late2 {a b} {return $a$b}\nset ::out [late2 1 2]", 1, 1},
    {"body_narrow_only",
     kEarly + ManyLiterals(300) + "proc late3 {m} {return $a$b}\n"
     "set ::out [catch late3 msg]$msg", 1, 1},
    /*
     * if compiles its first body and then gives up on the missing else
     * script; Tcl takes the code back and the record of the proc command
     * in it describes nothing any more. Commands compiled after it reuse
     * its command index.
     */
    {"taken_back_then_plain",
     "catch {if 1 {proc a {} {return A}} else}\nset x [list p q r s]\n"
     "set ::out [list $x [info commands a]]", 1, 0},
    /* The command that reuses the index has the shape of a definition. */
    {"taken_back_then_four_words",
     "proc pad args {lappend ::out $args}\ncatch {if 1 {proc a {} {return A}} else}\n"
     "pad p q r\nlappend ::out [info commands p]", 2, 1},
    {"taken_back_then_proc",
     "catch {if 1 {proc a {} {return A}} else}\nproc b {} {return B}\n"
     "set ::out [list [b] [info commands a]]", 1, 1},
    {"taken_back_in_loop",
     "for {set i 0} {$i < 2} {incr i} {\n catch {if 1 {proc a {} {return A}} else}\n"
     " proc c$i {} {return C}\n proc d {} {return D}\n}\nset ::out [list [d] [c1] [info commands a]]",
     2, 1},
};

class RecordTest : public ProcsTest,
		   public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, RecordsAndRunsAsTheSource)
{
    const RecordCase &c = GetParam();
    EXPECT_EQ(ExpectSameAsSource(c.script), c.numCompiledBodies);
    EXPECT_EQ(Context()->numProcs, c.numProcs);
}

INSTANTIATE_TEST_SUITE_P(Commands, RecordTest, ::testing::ValuesIn(kRecordCases),
	[](const ::testing::TestParamInfo<RecordCase> &info) { return info.param.name; });

TEST(PushIndex, ReadsBothPushFormsBigEndian)
{
    /* (each padded to the longest push: the reader's width comes from
     * the row, which the compiler cannot see) */
    const unsigned char push1[] = {INST_PUSH1, 0xFE, INST_NOP, INST_NOP, INST_NOP};
    const unsigned char push4[] = {INST_PUSH4, 0x01, 0x02, 0x03, 0x04};
    const unsigned char other[] = {INST_POP, INST_NOP, INST_NOP, INST_NOP, INST_NOP};
    EXPECT_EQ(dremlin::PushedLiteral(push1), 254);
    EXPECT_EQ(dremlin::PushedLiteral(push4), 0x01020304);
    EXPECT_EQ(dremlin::PushedLiteral(other), -1);
}

} // namespace
