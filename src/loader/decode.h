/*
 * decode.h --
 *
 *	The reading half of the output primitives and the base-85 encoder: a
 *	cursor over the image text that reads numbers, letters, raw lines and
 *	byte sequences, each with the separator the writer put after it, and
 *	that keeps the line number for messages.
 */
#ifndef MERVANE_DECODE_H
#define MERVANE_DECODE_H

#include "loader/reader.h"
#include "common/cmd_loc.h"
#include "common/format.h"

#include <cstddef>
#include <string>

namespace mervane {

class TextReader {
public:
    TextReader(const char *text, size_t length, ReadError &error)
	: cursor_(text), end_(text + length), error_(error) {}

    int line() const { return line_; }

    /* The format version of the signature, which says which items the
     * images hold. */
    int formatVersion() const { return formatVersion_; }
    void setFormatVersion(int version) { formatVersion_ = version; }

    /*
     * Claims lines of stand-in source text for one image; false once the
     * images of the text claim more than kMaxSourceLinesPerFile together.
     */
    bool ClaimSourceLines(long lines)
    {
	sourceLines_ += lines;
	return sourceLines_ <= dremlin::format::kMaxSourceLinesPerFile;
    }
    size_t remaining() const { return static_cast<size_t>(end_ - cursor_); }
    bool atEnd() const { return cursor_ == end_; }

    /* Skips one line feed if the text starts with it. */
    void SkipLineFeed();

    /* A decimal integer (optional '-') in int range, then separator. */
    bool ReadInt(int &value, char separator, const char *what);

    /* Like ReadInt, and the value must lie in [low, high]. */
    bool ReadIntIn(int &value, int low, int high, char separator,
	    const char *what);

    /* A single character standing alone on its line. */
    bool ReadLetterLine(char &letter, const char *what);

    /* Exactly the given text, then separator. */
    bool ReadExact(const char *expected, char separator, const char *what);

    /* Everything up to the next line feed (which is consumed). */
    bool ReadRawLine(std::string &out, const char *what);

    /* Text up to the next separator (space or line feed), then that
     * separator, which must be the given one. */
    bool ReadWord(std::string &out, char separator, const char *what);

    /* A byte sequence: count line, base-85 lines of 72 characters. */
    bool ReadByteSequence(std::string &out, const char *what);

    /* Records the error (the first one wins) and returns false. */
    bool Fail(const std::string &message, const char *kind = "FORMAT");
    bool FailAt(int line, const std::string &message, const char *kind = "FORMAT");

    /* Nesting of images, bounded by kMaxImageNesting. */
    bool EnterNested();
    void LeaveNested() { depth_--; }

private:
    /* The separator that must follow an item. Inline: it runs once per
     * item. */
    bool ExpectSeparator(char separator, const char *what)
    {
	if (cursor_ == end_ || *cursor_ != separator) {
	    return MissingSeparator(separator, what);
	}
	cursor_++;
	if (separator == '\n') {
	    line_++;
	}
	return true;
    }
    bool MissingSeparator(char separator, const char *what);
    bool TextEndsEarly(const char *what);
    bool DecodeFullGroup(int &lineChars, unsigned char *bytes);

    /* The next character of encoded text. Lines hold 72 characters; the
     * line feed after a full line is consumed here so that the caller
     * sees one stream. Inline: it runs once per character. */
    bool NextEncodedChar(int &lineChars, char &c, const char *what)
    {
	if (cursor_ == end_ || *cursor_ == '\n') {
	    return TextEndsEarly(what);
	}
	c = *cursor_++;
	if (++lineChars == dremlin::format::kEncodedLineLength) {
	    lineChars = 0;
	    return ExpectSeparator('\n', "72 characters of encoded text");
	}
	return true;
    }

    const char *cursor_;
    const char *end_;
    int line_ = 1;
    int depth_ = 0;
    int formatVersion_ = dremlin::format::kFormatVersion;
    long sourceLines_ = 0;
    ReadError &error_;
};

/*
 * Walks an array of Tcl's command-location encoding, reading each entry
 * as the engine does (see common/cmd_loc.h).
 */
class CmdLocCursor {
public:
    enum Status { kEntry, kEnd, kCut };

    explicit CmdLocCursor(const std::string &bytes)
	: p_(reinterpret_cast<const unsigned char *>(bytes.data())),
	  end_(p_ + bytes.size()) {}

    /* The next entry; kEnd when there is none, kCut when the array ends
     * inside it. */
    Status Next(int &value)
    {
	switch (dremlin::ReadCmdLocEntry(p_, end_, value)) {
	case dremlin::CmdLocRead::kEnd:
	    return kEnd;
	case dremlin::CmdLocRead::kCut:
	    return kCut;
	default:
	    return kEntry;
	}
    }

    bool AtEnd() const { return p_ == end_; }

private:
    const unsigned char *p_;
    const unsigned char *end_;
};

/* "a space", "a line feed" or the character itself, for messages. */
std::string DescribeChar(int c);

} // namespace mervane

#endif /* MERVANE_DECODE_H */
