/*
 * The output primitives and the base-85 byte sequences, byte for byte,
 * the output buffer that gathers them into large writes, and its report
 * when a write fails.
 */
#include "test_support.h"

#include <climits>
#include <vector>

namespace {

using dremlin::test::EmitterOutput;
using dremlin::test::FailAfterBytes;
using dremlin::test::FailOnWrite;
using dremlin::test::InterpTest;
using dremlin::test::MemoryChannel;

// The cases run from INT_MIN to INT_MAX, and a separator of 0 means that none is written, so 42
// comes out as "42" alone.
TEST_F(InterpTest, EmitIntWritesDecimalAndSeparator)
{
    struct Case { int value; char sep; const char *text; } cases[] = {
	{-1, ' ', "-1 "},
	{0, '\n', "0\n"},
	{INT_MIN, ' ', "-2147483648 "},
	{INT_MAX, '\n', "2147483647\n"},
	{42, 0, "42"},
    };
    for (const Case &c : cases) {
	EmitterOutput out(interp);
	EmitInt(c.value, c.sep, out.out());
	EXPECT_FALSE(out.out().failed());
	EXPECT_EQ(out.text(), c.text) << c.value;
	// writes() must come after text(), since text() does the flush. The number and its separator
	// then leave in one write.
	EXPECT_EQ(out.writes(), 1);
    }
}

TEST_F(InterpTest, EmitStringAndCharWriteTheirBytes)
{
    // All six items go into one buffer, so the final comparison also checks that nothing slips in
    // between them. A length of -1 takes the string up to its NUL, 0 writes the separator alone,
    // and a positive length counts bytes, so the NUL in "a\0b" goes out as data.
    EmitterOutput out(interp);
    EmitString("", -1, '\n', out.out());
    EXPECT_FALSE(out.out().failed());
    EmitString("anything", 0, ' ', out.out());
    EXPECT_FALSE(out.out().failed());
    EmitString("hello", 2, '\n', out.out());
    EXPECT_FALSE(out.out().failed());
    EmitString("a\0b", 3, '\n', out.out());
    EXPECT_FALSE(out.out().failed());
    EmitString("tail", -1, 0, out.out());
    EXPECT_FALSE(out.out().failed());
    EmitChar('x', '\n', out.out());
    EXPECT_FALSE(out.out().failed());
    // The explicit length of 15 is needed because the expected text holds a NUL, at which the
    // one-argument constructor would stop.
    EXPECT_EQ(out.text(), std::string("\n he\na\0b\ntailx\n", 15));
}

TEST_F(InterpTest, PrefixResultPutsMessageFirst)
{
    dremlin::PrefixResult(interp, "first: ");
    EXPECT_EQ(Result(), "first: ");
    Tcl_SetResult(interp, const_cast<char *>("old"), TCL_STATIC);
    dremlin::PrefixResult(interp, "new ");
    EXPECT_EQ(Result(), "new old");
}

TEST_F(InterpTest, FailedWriteIsReportedOnceAndTheOutputStaysFailed)
{
    /* /dev/full fails every unbuffered write with ENOSPC. */
    Tcl_Channel full = Tcl_OpenFileChannel(interp, "/dev/full", "w", 0644);
    ASSERT_NE(full, nullptr) << Result();
    // Without channel buffering the device's error comes back from Tcl_Write itself. With
    // buffering it could surface only at a later flush or at the close.
    Tcl_SetChannelOption(interp, full, "-buffering", "none");
    {
	dremlin::Output out(interp, full);
	dremlin::EmitInt(12, ' ', out);
	EXPECT_FALSE(out.failed());	/* Gathered, not written. */
	EXPECT_FALSE(out.Flush());
	EXPECT_EQ(Result(), "Tcl_Write: no space left on device");
	EXPECT_EQ(ErrorCode(), "POSIX ENOSPC {no space left on device}");
	// The prefix also serves as a marker: if a later item reported the failure again, the exact
	// comparison below would no longer match.
	dremlin::PrefixResult(interp, "error writing signature: ");
	EXPECT_EQ(Result(), "error writing signature: Tcl_Write: no space left on device");

	/* Every later item fails at once and adds no second report. */
	dremlin::EmitChar('x', '\n', out);
	EXPECT_TRUE(out.failed());
	dremlin::EmitString("abc", -1, '\n', out);
	EXPECT_TRUE(out.failed());
	EXPECT_FALSE(out.Flush());
	EXPECT_EQ(Result(), "error writing signature: Tcl_Write: no space left on device");
    }
    Tcl_Close(nullptr, full);
}

TEST_F(InterpTest, TheFirstFailureOfAnItemSticksAndNothingMoreGoesOut)
{
    // The channel itself never refuses a write here. The failure comes from Fail() alone, as when
    // an item cannot be written at all.
    MemoryChannel channel(interp);
    {
	dremlin::Output out(interp, channel.channel());
	dremlin::EmitString("abc", -1, '\n', out);
	out.Fail("first report");
	EXPECT_TRUE(out.failed());
	EXPECT_EQ(Result(), "first report");

	/* Later items and failures change nothing; what was gathered
	 * before the failure stays unwritten. */
	dremlin::EmitInt(7, '\n', out);
	dremlin::EmitByteSequence(reinterpret_cast<const unsigned char *>("xyz"), 3, out);
	out.Fail("second report");
	EXPECT_EQ(out.pending(), "abc\n");
	EXPECT_FALSE(out.Flush());
	EXPECT_EQ(Result(), "first report");
    }
    // Checked after the Output is gone, so its destruction must not have sent the pending bytes
    // either.
    EXPECT_EQ(channel.writes(), 0);
    EXPECT_EQ(channel.text(), "");
}

TEST_F(InterpTest, NothingReachesTheChannelAfterAFailedWrite)
{
    // "abc\n" has four bytes, one more than the limit of 3, so the second case refuses the whole
    // write as well.
    struct Case { const char *name; dremlin::test::WriteFailure failure; } cases[] = {
	{"first write fails", FailOnWrite(1)},
	{"the bytes pass the limit", FailAfterBytes(3)},
    };
    for (const Case &c : cases) {
	SCOPED_TRACE(c.name);
	// Both cases share the interpreter and expect the same message, so one left by the first case
	// would hide a missing report in the second.
	Tcl_ResetResult(interp);
	MemoryChannel channel(interp, c.failure);
	dremlin::Output out(interp, channel.channel());
	dremlin::EmitString("abc", -1, '\n', out);
	EXPECT_FALSE(out.failed());
	EXPECT_FALSE(out.Flush());
	EXPECT_EQ(channel.writes(), 1);
	EXPECT_EQ(channel.text(), "");		/* A write succeeds whole or not at all. */
	// These bytes need 125 000 digits, enough to force another write from an output that still
	// accepted data.
	std::vector<unsigned char> bytes(100000, 0x33);
	dremlin::EmitByteSequence(bytes.data(), 100000, out);
	EXPECT_TRUE(out.failed());
	EXPECT_FALSE(out.Flush());
	EXPECT_EQ(channel.writes(), 1);
	EXPECT_EQ(Result(), "Tcl_Write: no space left on device");
    }
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values)
{
    // Taking ints lets the cases list values such as 0xFF without casts; each is narrowed to a
    // byte here.
    return std::vector<unsigned char>(values.begin(), values.end());
}

std::vector<unsigned char> Range(int from, int to)
{
    std::vector<unsigned char> bytes;
    // Both ends are included. The int counter can pass 255, so a range ending there still
    // terminates.
    for (int b = from; b <= to; b++) {
	bytes.push_back(static_cast<unsigned char>(b));
    }
    return bytes;
}

TEST_F(InterpTest, ByteSequencesMatchTheWorkedExamples)
{
    // Each text is the byte count, a line feed, the digits and a line feed. Four bytes give five
    // digits, a shorter rest gives one digit more than its bytes, and a group of zeros shrinks to
    // "z", even a short one. The lowest digit comes first: 0x61 is 97 = 12 + 1 * 85, so "-" stands
    // for 12 and "v" for 1. In the last case 14 * 5 + 2 = 72 digits fill the line, and the closing
    // line feed then leaves an empty one.
    struct Case { std::vector<unsigned char> bytes; std::string text; } cases[] = {
	{Bytes({0x61, 0x62, 0x63, 0x64}), "4\nW(K7A\n"},
	{Bytes({0x61}), "1\n-v\n"},
	{Bytes({0x61, 0x62, 0x63, 0x64, 0x65}), "5\nW(K7A1v\n"},
	{Bytes({1, 0, 0, 0}), "4\nv!!!!\n"},
	{Bytes({0, 0, 0, 1}), "4\nv*<<!\n"},
	{Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "4\n!-W8s\n"},
	{Bytes({0, 0, 0, 0}), "4\nz\n"},
	{Bytes({0, 0, 0, 0, 0, 0, 0, 0}), "8\nzz\n"},
	{Bytes({0, 0, 0, 0, 0x61}), "5\nz-v\n"},
	{Bytes({0, 0}), "2\nz\n"},
	{Bytes({0, 0x61}), "2\n-Fw\n"},
	{Bytes({}), "0\n\n"},
	/* Fourteen full groups and one byte: exactly one full line. */
	{Range(1, 0x39), "57\n"
	    "+|S9v;P:R#KC!kwx6|.&k)DG'&r*`(6ef#*FXM<+VK4U,f>pm-!2W1/1%>J0Amwc1Q``&3Z!\n"
	    "\n"},
    };
    for (const Case &c : cases) {
	EmitterOutput out(interp);
	// For the empty case data() may be null, so a length of 0 must not lead to a read.
	EmitByteSequence(c.bytes.data(), static_cast<int>(c.bytes.size()), out.out());
	EXPECT_FALSE(out.out().failed());
	EXPECT_EQ(out.text(), c.text);
    }
}

TEST_F(InterpTest, EncodedTextAvoidsTclsSpecialCharacters)
{
    std::vector<unsigned char> all;
    for (int i = 0; i < 4096; i++) {
	// The unsigned product wraps, which is well defined, so the bytes are scattered but the same
	// on every run.
	all.push_back(static_cast<unsigned char>((i * 2654435761u) >> 13));
    }
    EmitterOutput out(interp);
    EmitByteSequence(all.data(), static_cast<int>(all.size()), out.out());
    ASSERT_FALSE(out.out().failed());
    // Drops the count line, leaving only encoded lines.
    std::string text = out.text().substr(out.text().find('\n') + 1);
    EXPECT_EQ(text.find_first_of("\"$[\\]{} "), std::string::npos);
    size_t start = 0;
    while (start < text.size()) {
	size_t end = text.find('\n', start);
	// The difference leaves out the line feed, so the limit applies to the digits alone.
	EXPECT_LE(end - start, 72u);
	start = end + 1;
    }
}

/* A channel that hands each Tcl_Write to its driver in one piece, so
 * that the writes it counts are the writer's. */
void OnePiecePerWrite(Tcl_Channel chan)
{
    Tcl_SetChannelBufferSize(chan, 1 << 20);
}

TEST_F(InterpTest, ALongSequenceGoesOutInFullBuffers)
{
    /* 200 000 bytes: 250 000 digits in lines of 72, over 4 buffers. */
    std::vector<unsigned char> bytes(200000);
    for (size_t i = 0; i < bytes.size(); i++) {
	// Neighbouring bytes differ by 7 modulo 256, so no group of four is all zeros and shrinks to
	// "z". The exact size expected below depends on that.
	bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    MemoryChannel whole(interp);
    OnePiecePerWrite(whole.channel());
    {
	dremlin::Output out(interp, whole.channel());
	dremlin::EmitByteSequence(bytes.data(), 200000, out);
	ASSERT_FALSE(out.failed());
	ASSERT_TRUE(out.Flush());
    }
    const std::string &good = whole.text();
    // The count line "200000\n" takes 7 bytes. The 250 000 digits fill 3472 lines and leave 16
    // digits for a last one, whose line feed is the final 1: 253 480 bytes in all.
    ASSERT_EQ(good.size(), 7 + 250000 + 250000 / 72 + 1u);	/* and the line feeds */
    // The division rounds up, because the partly filled last buffer costs a write of its own at
    // the flush.
    EXPECT_EQ(static_cast<size_t>(whole.writes()),
	    (good.size() + dremlin::Output::kBufferSize - 1) / dremlin::Output::kBufferSize);

    /* The second buffer fails: the channel keeps the first one exactly. */
    MemoryChannel channel(interp, FailOnWrite(2));
    OnePiecePerWrite(channel.channel());
    {
	dremlin::Output out(interp, channel.channel());
	dremlin::EmitByteSequence(bytes.data(), 200000, out);
	// The failure shows before any explicit flush, since the emitter writes out full buffers as it
	// goes.
	EXPECT_TRUE(out.failed());
	EXPECT_FALSE(out.Flush());
    }
    // The refused write is counted too.
    EXPECT_EQ(channel.writes(), 2);
    EXPECT_EQ(channel.text().size(), dremlin::Output::kBufferSize);
    // A plain truth check keeps a mismatch from printing both long texts.
    EXPECT_TRUE(good.compare(0, dremlin::Output::kBufferSize, channel.text()) == 0);
    EXPECT_EQ(Result(), "Tcl_Write: no space left on device");
}

} // namespace
