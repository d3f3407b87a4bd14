/*
 * The output primitives and the base-85 byte sequences, byte for byte, and
 * their reports when a write fails.
 */
#include "test_support.h"

#include <climits>
#include <vector>

namespace {

using dremlin::test::FailAfterBytes;
using dremlin::test::InterpTest;
using dremlin::test::MemoryChannel;

TEST_F(InterpTest, EmitIntWritesDecimalAndSeparator)
{
    // INT_MIN is the edge case here: its magnitude, 2147483648, does not fit an int, so code that
    // negated the value before taking digits would overflow. A separator of 0 means none is
    // written, hence "42" alone.
    struct Case { int value; char sep; const char *text; } cases[] = {
	{-1, ' ', "-1 "},
	{0, '\n', "0\n"},
	{INT_MIN, ' ', "-2147483648 "},
	{INT_MAX, '\n', "2147483647\n"},
	{42, 0, "42"},
    };
    for (const Case &c : cases) {
	MemoryChannel out(interp);
	EXPECT_EQ(EmitInt(interp, c.value, c.sep, out.channel()), 0);
	EXPECT_EQ(out.text(), c.text) << c.value;
	// The number and its separator must share one write; EmitString, by contrast, sends them
	// separately.
	EXPECT_EQ(out.writes(), 1);
    }
}

TEST_F(InterpTest, EmitStringAndCharWriteTheirBytes)
{
    // A length of -1 means up to the terminating NUL, while any other length is taken literally: 0
    // writes just the separator, 2 cuts "hello" to "he", and 3 carries the NUL inside "a\0b".
    MemoryChannel out(interp);
    EXPECT_EQ(EmitString(interp, "", -1, '\n', out.channel()), 0);
    EXPECT_EQ(EmitString(interp, "anything", 0, ' ', out.channel()), 0);
    EXPECT_EQ(EmitString(interp, "hello", 2, '\n', out.channel()), 0);
    EXPECT_EQ(EmitString(interp, "a\0b", 3, '\n', out.channel()), 0);
    EXPECT_EQ(EmitString(interp, "tail", -1, 0, out.channel()), 0);
    EXPECT_EQ(EmitChar(interp, 'x', '\n', out.channel()), 0);
    // The explicit 15 is needed because the expected text holds a NUL, at which a std::string
    // built from the bare literal would end.
    EXPECT_EQ(out.text(), std::string("\n he\na\0b\ntailx\n", 15));
}

TEST_F(InterpTest, PrefixResultPutsMessageFirst)
{
    PrefixResult(interp, "first: ");
    EXPECT_EQ(Result(), "first: ");
    // Tcl_SetResult replaces "first: ", so the next check starts from "old" alone.
    Tcl_SetResult(interp, const_cast<char *>("old"), TCL_STATIC);
    PrefixResult(interp, "new ");
    EXPECT_EQ(Result(), "new old");
}

TEST_F(InterpTest, FailedWriteIsReportedAndStopsTheItem)
{
    /* /dev/full fails every unbuffered write with ENOSPC. */
    Tcl_Channel full = Tcl_OpenFileChannel(interp, "/dev/full", "w", 0644);
    ASSERT_NE(full, nullptr) << Result();
    // With buffering on, the error would surface at a later flush instead of in the Emit call
    // under test.
    Tcl_SetChannelOption(interp, full, "-buffering", "none");

    EXPECT_EQ(EmitInt(interp, 12, ' ', full), 1);
    EXPECT_EQ(Result(), "Tcl_Write: no space left on device");
    EXPECT_EQ(ErrorCode(), "POSIX ENOSPC {no space left on device}");
    PrefixResult(interp, "error writing signature: ");
    EXPECT_EQ(Result(), "error writing signature: Tcl_Write: no space left on device");

    Tcl_ResetResult(interp);
    EXPECT_EQ(EmitChar(interp, 'x', '\n', full), 1);
    EXPECT_EQ(Result(), "Tcl_Write: no space left on device");
    // The channel was never registered in an interpreter, so Tcl_Close is the right way to release
    // it.
    Tcl_Close(nullptr, full);
}

TEST_F(InterpTest, FailedFirstWriteLeavesSeparatorUnwritten)
{
    MemoryChannel out(interp, FailAfterBytes(0));
    EXPECT_EQ(EmitString(interp, "abc", -1, '\n', out.channel()), 1);
    // Failed attempts count too, so 1 shows that the separator was not even tried.
    EXPECT_EQ(out.writes(), 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(Result(), "Tcl_Write: no space left on device");

    /* The text fits, the separator does not. */
    Tcl_ResetResult(interp);
    // "abc" uses up all 3 bytes, leaving 0 for the one-byte separator.
    MemoryChannel tight(interp, FailAfterBytes(3));
    EXPECT_EQ(EmitString(interp, "abc", -1, '\n', tight.channel()), 1);
    EXPECT_EQ(tight.text(), "abc");
    EXPECT_EQ(Result(), "Tcl_Write: no space left on device");
}

std::vector<unsigned char> Bytes(std::initializer_list<int> values)
{
    return std::vector<unsigned char>(values.begin(), values.end());
}

// Both ends are included: Range(1, 0x39) gives 57 bytes.
std::vector<unsigned char> Range(int from, int to)
{
    std::vector<unsigned char> bytes;
    for (int b = from; b <= to; b++) {
	bytes.push_back(static_cast<unsigned char>(b));
    }
    return bytes;
}

TEST_F(InterpTest, ByteSequencesMatchTheWorkedExamples)
{
    // The byte count comes first, then groups of four bytes as five base-85 digits, lowest digit
    // first; a tail of n bytes takes n + 1 digits. For 0x61, 97 = 12 + 1 * 85, giving "-v". A
    // group of zeros shrinks to "z", even a short one.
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
	MemoryChannel out(interp);
	EXPECT_EQ(EmitByteSequence(interp, c.bytes.data(),
		static_cast<int>(c.bytes.size()), out.channel()), 0);
	EXPECT_EQ(out.text(), c.text);
    }
}

TEST_F(InterpTest, EncodedTextAvoidsTclsSpecialCharacters)
{
    std::vector<unsigned char> all;
    for (int i = 0; i < 4096; i++) {
	// Unsigned arithmetic wraps, so the bytes are varied yet the same on each run.
	all.push_back(static_cast<unsigned char>((i * 2654435761u) >> 13));
    }
    MemoryChannel out(interp);
    ASSERT_EQ(EmitByteSequence(interp, all.data(), static_cast<int>(all.size()),
	    out.channel()), 0);
    // The count line is dropped so that just encoded text is checked.
    std::string text = out.text().substr(out.text().find('\n') + 1);
    EXPECT_EQ(text.find_first_of("\"$[\\]{} "), std::string::npos);
    size_t start = 0;
    while (start < text.size()) {
	// The loop relies on the text ending in a line feed; without one, find would return npos and
	// end + 1 would wrap to 0.
	size_t end = text.find('\n', start);
	EXPECT_LE(end - start, 72u);
	start = end + 1;
    }
}

TEST_F(InterpTest, FullLinesGoOutWithOneWriteEach)
{
    /* 576 bytes of non-zero groups: 720 characters, ten full lines. */
    std::vector<unsigned char> bytes(576, 0x5A);
    MemoryChannel out(interp);
    ASSERT_EQ(EmitByteSequence(interp, bytes.data(), 576, out.channel()), 0);
    /* the count line, ten lines and their line feeds, the final line feed */
    EXPECT_EQ(out.writes(), 1 + 10 * 2 + 1);
}

TEST_F(InterpTest, FailureInFirstLineStopsTheSequence)
{
    // 200 non-zero bytes encode to 250 characters, so the first line is a full 72.
    std::vector<unsigned char> bytes(200, 0x11);
    MemoryChannel out(interp, FailAfterBytes(4));	/* "200\n" fits, the first line does not */
    EXPECT_EQ(EmitByteSequence(interp, bytes.data(), 200, out.channel()), 1);
    EXPECT_EQ(out.text(), "200\n");
    // The count and the refused line make two; no line feed or later line is attempted.
    EXPECT_EQ(out.writes(), 2);
    EXPECT_EQ(Result(), "Tcl_Write: no space left on device");

    Tcl_ResetResult(interp);
    MemoryChannel none(interp, FailAfterBytes(0));
    EXPECT_EQ(EmitByteSequence(interp, bytes.data(), 200, none.channel()), 1);
    EXPECT_EQ(none.writes(), 1);
}

} // namespace
