/*
 * Writing a whole bytecode file, and failing at each of its stages: a
 * channel that refuses bytes after a given count reaches any stage, and
 * /dev/full fails at the first flush of the channel's buffer, which a small
 * file reaches only at the final flush and a large one while the image is
 * written. Each failure names its stage, writes nothing after the failing
 * write, and leaks nothing.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

using dremlin::test::FailAfterBytes;
using dremlin::test::InterpTest;
using dremlin::test::MemoryChannel;

const char kNoSpace[] = "Tcl_Write: no space left on device";

class FileTest : public InterpTest {
protected:
    void SetUp() override
    {
	InterpTest::SetUp();
	script = Tcl_NewStringObj("puts hello", -1);
	Tcl_IncrRefCount(script);
	ASSERT_EQ(Compiler_CompileObj(interp, script), TCL_OK) << Result();
    }
    void TearDown() override
    {
	Tcl_DecrRefCount(script);
	InterpTest::TearDown();
    }

    /* Writes the file to a channel that fails after limit bytes (none:
     * -1); returns EmitByteCodeFile's status and what reached the channel. */
    int WriteFile(long limit, std::string *text,
	    int formatVersion = dremlin::format::kPlainFormatVersion)
    {
	MemoryChannel out(interp, FailAfterBytes(limit));
	int status = dremlin::EmitByteCodeFile(interp, script, out.channel(), nullptr, formatVersion);
	*text = out.text();
	return status;
    }

    /* A script file of the given number of lines in the temporary
     * directory; returns its name. */
    std::string ScriptFile(const std::string &name, int lines)
    {
	std::string path = std::string(P_tmpdir) + "/dremlin-writer-" +
		std::to_string(getpid()) + "-" + name;
	std::ofstream out(path);
	for (int i = 0; i < lines; i++) {
	    out << "puts \"line " << i << "\"\n";
	}
	created.push_back(path);
	return path;
    }
    ~FileTest() override
    {
	for (const std::string &path : created) {
	    std::remove(path.c_str());
	}
    }

    Tcl_Obj *script = nullptr;
    std::vector<std::string> created;
};

TEST_F(FileTest, WholeFileLeavesAnEmptyResult)
{
    struct Case {
	int formatVersion;
	const char *signature;
	const char *end;
    } cases[] = {
	/* No ranges, no aux data, and nothing after them. */
	{dremlin::format::kPlainFormatVersion, "Zelvox ByteCode 2 0 1.4 8.6", "\n0\n0\n}\n"},
	/* Then the command table: one command, on line 1, named by
	 * literal 0 ("puts"). */
	{dremlin::format::kLinesFormatVersion, "Zelvox ByteCode 3 0 1.4 8.6",
	    "\n0\n0\n1\n1\n0\n}\n"},
    };
    for (const Case &c : cases) {
	std::string text;
	ASSERT_EQ(WriteFile(-1, &text, c.formatVersion), 0) << Result();
	EXPECT_EQ(Result(), "");
	EXPECT_NE(text.find(std::string("\nmervane::bceval {\n") + c.signature + "\n1 0 7 2 "),
		std::string::npos) << c.signature;
	std::string end = c.end;
	EXPECT_EQ(text.substr(text.size() - end.size()), end) << c.signature;
    }
}

TEST_F(FileTest, EachStageNamesItselfWhenAWriteFails)
{
    std::string full;
    ASSERT_EQ(WriteFile(-1, &full), 0);
    const long signature = static_cast<long>(full.find("\nZelvox ByteCode 2")) + 1;
    const long image = static_cast<long>(full.find('\n', signature)) + 1;
    const long postamble = static_cast<long>(full.size()) - 2;

    struct Case {
	long limit;
	const char *prefix;
    } cases[] = {
	{0, "error writing script preamble: "},
	{signature - 1, "error writing script preamble: "},
	{signature, "error writing signature: "},
	{signature + 17, "error writing signature: "},
	{image - 1, "error writing signature: "},
	{image, "error writing bytecode stream: "},
	{image + 30, "error writing bytecode stream: "},
	{postamble - 1, "error writing bytecode stream: "},
	{postamble, "error writing script postamble: "},
	{postamble + 1, "error writing script postamble: "},
    };
    for (const Case &c : cases) {
	Tcl_ResetResult(interp);
	std::string text;
	EXPECT_EQ(WriteFile(c.limit, &text), 1) << c.limit;
	EXPECT_EQ(Result(), std::string(c.prefix) + kNoSpace) << c.limit;
	EXPECT_EQ(ErrorCode(), "POSIX ENOSPC {no space left on device}");
	/* What the channel took is a prefix of the file and nothing was
	 * written after the failure. */
	EXPECT_LE(static_cast<long>(text.size()), c.limit);
	EXPECT_EQ(full.compare(0, text.size(), text), 0) << c.limit;
    }
}

TEST_F(FileTest, AFailureOfAnItemNamesItsStageAndWritesNothingOfIt)
{
    /* A LoaderError message that would break the preamble's shape. */
    Eval("set LoaderError {a \"quoted\" word}");
    std::string text;
    EXPECT_EQ(WriteFile(-1, &text), 1);
    EXPECT_EQ(Result(), "error writing script preamble: the LoaderError message would"
	    " not stand as one quoted word: a \"quoted\" word");
    EXPECT_EQ(text, "");
    Eval("unset LoaderError");

    /* An aux data item that no loader could rebuild: the script preamble
     * and the signature went out, nothing of the image. */
    std::string full;
    ASSERT_EQ(WriteFile(-1, &full), 0);
    const size_t image = full.find('\n', full.find("\nZelvox ByteCode 2") + 1) + 1;
    static const AuxDataType kOwnType = {"ExtensionInfo", nullptr, nullptr,
	nullptr, nullptr};
    AuxData aux = {&kOwnType, nullptr};
    auto codePtr = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    int savedCount = codePtr->numAuxDataItems;
    AuxData *savedArray = codePtr->auxDataArrayPtr;
    codePtr->numAuxDataItems = 1;
    codePtr->auxDataArrayPtr = &aux;
    Tcl_ResetResult(interp);
    EXPECT_EQ(WriteFile(-1, &text), 1);
    codePtr->numAuxDataItems = savedCount;
    codePtr->auxDataArrayPtr = savedArray;
    EXPECT_EQ(Result(), "error writing bytecode stream: unknown aux data type \"ExtensionInfo\"");
    EXPECT_EQ(text, full.substr(0, image));
}

TEST_F(FileTest, DevFullFailsAtTheFlushOrInTheImage)
{
    std::string small = ScriptFile("small.tcl", 2);
    std::string large = ScriptFile("large.tcl", 400);

    EXPECT_EQ(Compiler_CompileFile(interp, small.c_str(), "/dev/full", nullptr), TCL_ERROR);
    EXPECT_EQ(Result(), "error flushing bytecode stream: Tcl_Flush: no space left on device");

    EXPECT_EQ(Compiler_CompileFile(interp, large.c_str(), "/dev/full", nullptr), TCL_ERROR);
    EXPECT_EQ(Result(), std::string("error writing bytecode stream: ") + kNoSpace);

    std::string preamble(9000, '#');
    EXPECT_EQ(Compiler_CompileFile(interp, small.c_str(), "/dev/full", preamble.c_str()),
	    TCL_ERROR);
    EXPECT_EQ(Result(), kNoSpace);
}

/* Resident memory of this process in pages. */
long ResidentPages()
{
    long size = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
	return -1;
    }
    if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) {
	resident = -1;
    }
    std::fclose(statm);
    return resident;
}

TEST_F(FileTest, FailuresLeakNothing)
{
    if (ResidentPages() < 0) {
	GTEST_SKIP() << "no /proc/self/statm";
    }
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
	GTEST_SKIP() << "valgrind holds freed memory back; it checks leaks itself";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer holds freed memory back; LeakSanitizer checks leaks itself";
#endif
    std::string large = ScriptFile("leak.tcl", 400);
    std::string bad = ScriptFile("bad.tcl", 400);
    std::ofstream(bad, std::ios::app) << "puts [expr {1 +}]\n";

    /* Every failing path once, many times over: a leak of the script,
     * its ByteCode or a message grows the process by megabytes. */
    auto failEverywhere = [&] {
	for (int i = 0; i < 50; i++) {
	    std::string text;
	    WriteFile(i * 7, &text);
	    Compiler_CompileFile(interp, large.c_str(), "/dev/full", nullptr);
	    Compiler_CompileFile(interp, bad.c_str(), "/dev/null", nullptr);
	    Compiler_CompileFile(interp, "/nonexistent/x.tcl", nullptr, nullptr);
	}
    };
    failEverywhere();
    long before = ResidentPages();
    for (int round = 0; round < 10; round++) {
	failEverywhere();
    }
    long grown = ResidentPages() - before;
    EXPECT_LT(grown * getpagesize(), 2L * 1024 * 1024) << grown << " pages";
}

} // namespace
