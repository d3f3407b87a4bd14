/*
 * Output that fails at every single write of a real bytecode file, and
 * once its bytes pass any given count: the file of a script with
 * procedures (defaults, args), literals of every kind, loop and catch
 * ranges and all three kinds of aux data that 8.6 emits. The writer
 * gathers each stage in one buffer and hands it over in large writes.
 * Whichever write fails, the stage that owned it is named, what reached
 * the channel is an unchanged start of the good file, nothing is written
 * after the failure, the output channel is closed, and the sanitizer
 * build sees no leak. The same runs through Compiler_CompileFileEx with the
 * output on a small Tcl filesystem whose files fail that way, and whose
 * failed outputs must be removed.
 */
#include "reliability_support.h"

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using dremlin::reliability::CompileToText;
using dremlin::reliability::EvalFileText;
using dremlin::reliability::NewInterp;
using dremlin::test::ErrorCodeOf;
using dremlin::test::FailAfterBytes;
using dremlin::test::FailOnWrite;
using dremlin::test::MemoryChannel;

const char kRealScript[] = R"TCL(
set int 42; set wide 12345678901234; set neg -7; set dbl 2.5e-3
set bool true; set empty {}; set str "tab\tquote\" brace\{ dollar\$"
set utf "\u00e9\u4e2d\U0001F600"; set nul "a\0b"; set list {a {b c} {}}
set built [list a {b c} {}]
proc greet {name {greeting hello} args} {
    set out "$greeting, $name"
    foreach a $args { append out " " $a }
    return $out
}
proc classify {x} {
    switch -- $x {
	one { return 1 }
	two - three { return 23 }
	default { return other }
    }
}
proc tally {d} {
    dict update d a x b y { incr x; lappend y z }
    set n 0
    foreach {k v} $d { incr n }
    for {set i 0} {$i < 3} {incr i} { if {$i == 1} continue; incr n }
    while 1 { break }
    if {[catch { error boom } msg]} { append msg ! }
    return [list $d $n $msg]
}
set r [list [greet you] [greet you hi a b] [classify two] [classify x] \
    [tally {a 1 b {}}] [expr {$int * 2.5 + $dbl}] [string length $nul] $utf $str $built]
)TCL";

/* The files are written with lines (format 3), which has every kind of
 * record to fail in, the command table and list records included. */
const int kEveryPart = dremlin::format::kLinesFormatVersion;

/* The stage message that a failing write at byte offset `at` of the good
 * file must carry. The script preamble is the first four lines, the
 * signature the fifth, the closing "}" the last line. */
std::string StageFor(const std::string &good, size_t at)
{
    size_t line5 = 0;
    for (int i = 0; i < 4; i++) {
	line5 = good.find('\n', line5) + 1;
    }
    size_t image = good.find('\n', line5) + 1;
    size_t closing = good.size() - 2;
    if (at < line5) {
	return "error writing script preamble: ";
    }
    if (at < image) {
	return "error writing signature: ";
    }
    if (at < closing) {
	return "error writing bytecode stream: ";
    }
    return "error writing script postamble: ";
}

const char kNoSpace[] = "Tcl_Write: no space left on device";

class WriteFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
	interp = NewInterp();
	script = Tcl_NewStringObj(kRealScript, -1);
	Tcl_IncrRefCount(script);
	ASSERT_EQ(Compiler_CompileObj(interp, script), TCL_OK)
		<< Tcl_GetStringResult(interp);
	MemoryChannel out;
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, kEveryPart), 0);
	good = out.text();
	numWrites = out.writes();
    }
    void TearDown() override
    {
	Tcl_DecrRefCount(script);
	Tcl_DeleteInterp(interp);
    }

    Tcl_Interp *interp = nullptr;
    Tcl_Obj *script = nullptr;
    std::string good;
    int numWrites = 0;
};

TEST_F(WriteFailureTest, TheGoodFileRunsAsTheSource)
{
    /* The fixture's file is worth failing at: it holds every part. */
    for (const char *part : {"\np\n", "\nN\n", "\nJ\n", "\nD\n", "\nL ", "\nC ",
	    "\ni\n", "\nl\n", "\nx\n"}) {
	EXPECT_NE(good.find(part), std::string::npos) << "no " << part + 1;
    }
    ASSERT_EQ(Tcl_Eval(interp, kRealScript), TCL_OK) << Tcl_GetStringResult(interp);
    std::string fromSource = Tcl_GetVar(interp, "r", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(interp, "r", TCL_GLOBAL_ONLY);

    Tcl_Interp *loader = NewInterp();
    ASSERT_EQ(EvalFileText(loader, good), TCL_OK) << Tcl_GetStringResult(loader);
    EXPECT_EQ(Tcl_GetVar(loader, "r", TCL_GLOBAL_ONLY), fromSource);
    Tcl_DeleteInterp(loader);
}

TEST_F(WriteFailureTest, EveryFailingWriteNamesItsStage)
{
    /* One write for each stage: the file is smaller than the buffer. */
    ASSERT_EQ(numWrites, 4);
    std::set<std::string> stages;
    for (int n = 1; n <= numWrites; n++) {
	SCOPED_TRACE("failing write " + std::to_string(n));
	MemoryChannel out(nullptr, FailOnWrite(n));
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, kEveryPart), 1);
	ASSERT_EQ(out.writes(), n) << "writing went on after the failure";
	const std::string &written = out.text();
	ASSERT_EQ(good.compare(0, written.size(), written), 0);
	std::string stage = StageFor(good, written.size());
	ASSERT_EQ(Tcl_GetStringResult(interp), stage + kNoSpace);
	ASSERT_EQ(ErrorCodeOf(interp), "POSIX ENOSPC {no space left on device}");
	Tcl_ResetResult(interp);
	stages.insert(stage);
    }
    EXPECT_EQ(stages.size(), 4u);
}

TEST_F(WriteFailureTest, EveryByteLimitNamesItsStage)
{
    /* The channel takes Tcl's pieces until one would pass the limit:
     * the failure falls inside every stage, at every byte. */
    std::set<std::string> stages;
    for (size_t limit = 0; limit < good.size(); limit++) {
	SCOPED_TRACE("limit " + std::to_string(limit));
	MemoryChannel out(nullptr, FailAfterBytes(static_cast<long>(limit)));
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, kEveryPart), 1);
	const std::string &written = out.text();
	ASSERT_LE(written.size(), limit);
	ASSERT_EQ(good.compare(0, written.size(), written), 0);
	int writesAtFailure = out.writes();
	std::string stage = StageFor(good, written.size());
	ASSERT_EQ(Tcl_GetStringResult(interp), stage + kNoSpace);
	Tcl_ResetResult(interp);
	ASSERT_EQ(out.writes(), writesAtFailure);
	stages.insert(stage);
    }
    EXPECT_EQ(stages.size(), 4u);
}

TEST_F(WriteFailureTest, ALargeStreamGoesOutInFullBuffersAndFailsAtEach)
{
    std::string big;
    for (int i = 0; i < 1500; i++) {
	big += "proc q" + std::to_string(i) + " {a {b 2}} { foreach x $a { incr b $x };"
		" switch -- $b { 1 { return one } 2 { return two } 3 { return three }"
		" default { return [list $a $b [string repeat $a 3]] } } }\n";
    }
    Tcl_Obj *bigScript = Tcl_NewStringObj(big.c_str(), -1);
    Tcl_IncrRefCount(bigScript);
    ASSERT_EQ(Compiler_CompileObj(interp, bigScript), TCL_OK) << Tcl_GetStringResult(interp);
    std::string whole;
    int writes = 0;
    {
	MemoryChannel out;
	Tcl_SetChannelBufferSize(out.channel(), 1 << 20);	/* One piece a write. */
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, bigScript, out.channel(), nullptr, kEveryPart), 0);
	whole = out.text();
	writes = out.writes();
    }
    size_t image = whole.find("\nZelvox");
    image = whole.find('\n', image + 1) + 1;
    size_t stream = whole.size() - 2 - image;
    ASSERT_GT(stream, 3 * dremlin::Output::kBufferSize);
    EXPECT_EQ(static_cast<size_t>(writes),
	    3 + (stream + dremlin::Output::kBufferSize - 1) / dremlin::Output::kBufferSize);
    for (int n = 1; n <= writes; n++) {
	SCOPED_TRACE("failing write " + std::to_string(n));
	MemoryChannel out(nullptr, FailOnWrite(n));
	Tcl_SetChannelBufferSize(out.channel(), 1 << 20);
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, bigScript, out.channel(), nullptr, kEveryPart), 1);
	ASSERT_EQ(out.writes(), n);
	ASSERT_EQ(whole.compare(0, out.text().size(), out.text()), 0);
	ASSERT_EQ(Tcl_GetStringResult(interp), StageFor(whole, out.text().size()) + kNoSpace);
	Tcl_ResetResult(interp);
    }
    Tcl_DecrRefCount(bigScript);
}

TEST_F(WriteFailureTest, FailingFlushIsReportedAsTheFlush)
{
    /* A buffer that holds the whole file: the only write the channel sees
     * is the final flush. */
    MemoryChannel out(nullptr, FailOnWrite(1));
    Tcl_SetChannelOption(nullptr, out.channel(), "-buffering", "full");
    Tcl_SetChannelBufferSize(out.channel(), 1 << 20);
    EXPECT_EQ(dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, kEveryPart), 1);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
	    "error flushing bytecode stream: Tcl_Flush: no space left on device");
    EXPECT_EQ(out.writes(), 1);
}

TEST_F(WriteFailureTest, BufferedOutputFailsCleanlyAtEveryFlush)
{
    /* A small buffer: failures happen inside whichever item fills it. */
    int flushes = 0;
    {
	MemoryChannel out;
	Tcl_SetChannelOption(nullptr, out.channel(), "-buffering", "full");
	Tcl_SetChannelBufferSize(out.channel(), 256);
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, kEveryPart), 0);
	ASSERT_EQ(out.text(), good);
	flushes = out.writes();
    }
    ASSERT_GT(flushes, 3);
    for (int n = 1; n <= flushes; n++) {
	SCOPED_TRACE("failing flush " + std::to_string(n));
	MemoryChannel out(nullptr, FailOnWrite(n));
	Tcl_SetChannelOption(nullptr, out.channel(), "-buffering", "full");
	Tcl_SetChannelBufferSize(out.channel(), 256);
	ASSERT_EQ(dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, kEveryPart), 1);
	std::string result = Tcl_GetStringResult(interp);
	EXPECT_NE(result.find("no space left on device"), std::string::npos) << result;
	EXPECT_EQ(result.rfind("error ", 0), 0u) << result;
	EXPECT_EQ(good.compare(0, out.text().size(), out.text()), 0);
	Tcl_ResetResult(interp);
    }
}

/*
 * A Tcl filesystem for paths that begin with "failfs:": opening one for
 * writing gives a MemoryChannel that fails its Nth write. The channels
 * it made are kept so that the test can see each was closed, and the
 * paths deleted are counted.
 */
class FailFs {
public:
    static constexpr const char *kPrefix = "failfs:";

    FailFs() { Tcl_FSRegister(this, &kFilesystem); }
    ~FailFs() { Tcl_FSUnregister(&kFilesystem); }

    void FailOn(int n) { failOn_ = n; }
    MemoryChannel *last() { return channels_.empty() ? nullptr : channels_.back().get(); }
    size_t opened() const { return channels_.size(); }
    int deleted() const { return deleted_; }

private:
    static int InFilesystem(Tcl_Obj *pathPtr, ClientData *clientDataPtr)
    {
	if (strncmp(Tcl_GetString(pathPtr), kPrefix, strlen(kPrefix)) != 0) {
	    return -1;
	}
	*clientDataPtr = nullptr;
	return TCL_OK;
    }
    static Tcl_Channel Open(Tcl_Interp *, Tcl_Obj *, int, int)
    {
	FailFs *self = static_cast<FailFs *>(Tcl_FSData(&kFilesystem));
	self->channels_.emplace_back(new MemoryChannel(nullptr, FailOnWrite(self->failOn_)));
	return self->channels_.back()->channel();
    }
    static Tcl_Obj *Separator(Tcl_Obj *) { return Tcl_NewStringObj("/", 1); }
    static int Stat(Tcl_Obj *, Tcl_StatBuf *buf)
    {
	memset(buf, 0, sizeof(*buf));
	buf->st_mode = S_IFREG | 0644;
	return 0;
    }
    static int Delete(Tcl_Obj *)
    {
	static_cast<FailFs *>(Tcl_FSData(&kFilesystem))->deleted_++;
	return TCL_OK;
    }

    static Tcl_Filesystem MakeFilesystem()
    {
	Tcl_Filesystem fs;
	memset(&fs, 0, sizeof(fs));
	fs.typeName = "failfs";
	fs.structureLength = sizeof(Tcl_Filesystem);
	fs.version = TCL_FILESYSTEM_VERSION_1;
	fs.pathInFilesystemProc = InFilesystem;
	fs.filesystemSeparatorProc = Separator;
	fs.openFileChannelProc = Open;
	fs.statProc = Stat;
	fs.deleteFileProc = Delete;
	return fs;
    }

    static const Tcl_Filesystem kFilesystem;

    int failOn_ = 0;
    int deleted_ = 0;
    std::vector<std::unique_ptr<MemoryChannel>> channels_;
};

const Tcl_Filesystem FailFs::kFilesystem = FailFs::MakeFilesystem();

TEST_F(WriteFailureTest, CompileFileClosesItsOutputWhateverWriteFails)
{
    std::string input = std::string(P_tmpdir) + "/dremlin-reliability-"
	    + std::to_string(getpid()) + ".tcl";
    {
	Tcl_Channel chan = Tcl_OpenFileChannel(interp, input.c_str(), "w", 0644);
	ASSERT_NE(chan, nullptr);
	Tcl_WriteChars(chan, kRealScript, -1);
	ASSERT_EQ(Tcl_Close(interp, chan), TCL_OK);
    }
    const char *output = "failfs:out.zvb";
    const char *preamble = "# made by the reliability test";
    FailFs fs;

    ASSERT_EQ(Compiler_CompileFileEx(interp, input.c_str(), output, preamble, COMPILER_WITH_LINES), TCL_OK)
	    << Tcl_GetStringResult(interp);
    ASSERT_EQ(fs.opened(), 1u);
    ASSERT_TRUE(fs.last()->closed());
    const std::string withPreamble = fs.last()->text();
    ASSERT_EQ(withPreamble, preamble + std::string("\n") + good);
    ASSERT_EQ(fs.deleted(), 0);
    const int writes = fs.last()->writes();

    std::set<std::string> stages;
    for (int n = 1; n <= writes; n++) {
	SCOPED_TRACE("failing write " + std::to_string(n));
	fs.FailOn(n);
	ASSERT_EQ(Compiler_CompileFileEx(interp, input.c_str(), output, preamble, COMPILER_WITH_LINES), TCL_ERROR);
	MemoryChannel *out = fs.last();
	ASSERT_TRUE(out->closed()) << "output left open";
	ASSERT_EQ(fs.deleted(), n) << "partial output left behind";
	ASSERT_EQ(out->writes(), n);
	size_t at = out->text().size();
	std::string stage = at < strlen(preamble) + 1 ? ""
		: StageFor(good, at - strlen(preamble) - 1);
	ASSERT_EQ(Tcl_GetStringResult(interp), stage + kNoSpace);
	stages.insert(stage);
    }
    EXPECT_EQ(stages.size(), 5u) << "the user's preamble and the four stages";
    Tcl_ResetResult(interp);
    remove(input.c_str());
}

} // namespace
