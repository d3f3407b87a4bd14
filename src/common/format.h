/*
 * format.h --
 *
 *	The constants of the bytecode file format, shared by the writer
 *	(src/writer) and the reader (src/loader) so that the two halves of the
 *	format cannot drift apart.
 */
#ifndef DREMLIN_FORMAT_H
#define DREMLIN_FORMAT_H

#include <cstddef>
#include <limits>

namespace dremlin::format {

/* The script wrapper. */
constexpr const char *kLoaderPackage = "mervane";
constexpr const char *kLoaderVersion = "1.4";
constexpr const char *kEvalCommand = "bceval";
constexpr const char *kProcCommand = "bcproc";
/* Runs one of Tcl's own commands with words compiled ahead of time, and
 * runs one of those compiled scripts for it. */
constexpr const char *kScriptCommand = "bcscript";
constexpr const char *kRunCommand = "bcrun";
/* Runs a compiled script that a command keeps to run later (after's). */
constexpr const char *kStoredCommand = "bcstored";
constexpr const char *kDefaultLoaderError =
    "The Zelvox ByteCode Loader is not available or does not support the "
    "correct version";

/* The extension of bytecode files, which default output names get. */
constexpr const char *kFileExtension = ".zvb";

/* The signature line: "Zelvox ByteCode <format> 0 <package> <tcl>". */
constexpr const char *kSignature = "Zelvox ByteCode";
/*
 * Format version 2 holds the compiled code and no source-location data;
 * the compiler writes it unless asked for lines. Version 3 adds a command
 * table to each image (the line and the naming literal of each command)
 * and list literals ("l" records). The loader reads both.
 */
constexpr int kPlainFormatVersion = 2;
constexpr int kLinesFormatVersion = 3;
constexpr int kOldestFormatVersion = kPlainFormatVersion;
constexpr int kNewestFormatVersion = kLinesFormatVersion;
constexpr bool HasCommandTable(int version) { return version >= kLinesFormatVersion; }
constexpr bool HasListRecords(int version) { return version >= kLinesFormatVersion; }
constexpr const char *kPackageVersion = "1.4";
constexpr const char *kTclVersion = "8.6";

/* Object record letters. */
constexpr char kIntLetter = 'i';
constexpr char kDoubleLetter = 'd';
constexpr char kBooleanLetter = 'b';
constexpr char kByteCodeLetter = 'c';
constexpr char kProcBodyLetter = 'p';
constexpr char kStringLetter = 'x';
constexpr char kListLetter = 'l';

/*
 * The number of digits of an integer written in the form Tcl writes
 * integers (digits after an optional minus, no leading zero but in "0",
 * no "-0"), or 0 for any other text. The writer writes "i" records only
 * in this form; one of at most kDigitsThatFitInLong digits always fits in
 * a long, the integer Tcl's integer type holds.
 */
constexpr int kDigitsThatFitInLong = std::numeric_limits<long>::digits10;

constexpr int CanonicalIntegerDigits(const char *text, size_t length)
{
    size_t first = length > 0 && text[0] == '-' ? 1 : 0;
    size_t digits = length - first;
    if (digits == 0 || (text[first] == '0' && (digits > 1 || first == 1))) {
	return 0;
    }
    for (size_t i = first; i < length; i++) {
	if (text[i] < '0' || text[i] > '9') {
	    return 0;
	}
    }
    return static_cast<int>(digits);
}

/*
 * The command table of an image: per command, the line of the script it
 * starts on and the literal that names it. The loader lays out a stand-in
 * source text from it, so that the engine can report errors with their
 * lines; the names are cut to the length that Tcl quotes of a command.
 */
constexpr int kNoNameLiteral = -1;
constexpr int kMaxCommandNameBytes = 150;
/* The most lines that the stand-in texts of one file may span together:
 * each line is a byte the loader allocates, so the lines are bounded by
 * the size of the file's image text (kSourceLinesPerTextByte for each of
 * its bytes, beyond kFreeSourceLines that any file may span), and by
 * kMaxSourceLinesPerFile in all. A command table costs a few bytes per
 * command, while a source may hold long stretches of comments and empty
 * lines between commands: the allowance leaves room for those. */
constexpr long kMaxSourceLinesPerFile = 1L << 24;
constexpr long kSourceLinesPerTextByte = 16;
constexpr long kFreeSourceLines = 1L << 16;

constexpr long MaxSourceLines(size_t textBytes)
{
    long allowance = textBytes < size_t(kMaxSourceLinesPerFile)
	    ? kFreeSourceLines + kSourceLinesPerTextByte * static_cast<long>(textBytes)
	    : kMaxSourceLinesPerFile;
    return allowance < kMaxSourceLinesPerFile ? allowance : kMaxSourceLinesPerFile;
}

/* Exception range letters. */
constexpr char kLoopRangeLetter = 'L';
constexpr char kCatchRangeLetter = 'C';

/* Aux data record letters. */
constexpr char kForeachLetter = 'F';
constexpr char kNewForeachLetter = 'N';
constexpr char kJumptableLetter = 'J';
constexpr char kDictUpdateLetter = 'D';

/* Base-85 byte sequences: 72 characters a line, "z" for a zero group. */
constexpr int kEncodedLineLength = 72;
constexpr char kZeroGroup = 'z';

/* The character written for each digit value 0..84. */
constexpr char DigitChar(int digit) {
    switch (digit) {
    case 1: return 'v';		/* instead of '"' */
    case 3: return 'w';		/* instead of '$' */
    case 58: return 'x';	/* instead of '[' */
    case 59: return 'y';	/* instead of '\\' */
    case 60: return '|';	/* instead of ']' */
    default: return static_cast<char>(33 + digit);
    }
}

/* The digit value of a character, or -1 when it is no digit. */
constexpr int DigitValue(unsigned char c) {
    switch (c) {
    case 'v': return 1;
    case 'w': return 3;
    case 'x': return 58;
    case 'y': return 59;
    case '|': return 60;
    case '"': case '$': case '[': case '\\': case ']': return -1;
    default: return (c >= 33 && c <= 117) ? c - 33 : -1;
    }
}

/*
 * Compiled local flags are written as a bit set of these interpreter flag
 * masks: bit k of the written number stands for kLocalFlagMap[k].
 */
constexpr int kLocalFlagMap[] = {
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0
};
constexpr int kLocalFlagMapSize = sizeof(kLocalFlagMap) / sizeof(kLocalFlagMap[0]);

} // namespace dremlin::format

#endif /* DREMLIN_FORMAT_H */
