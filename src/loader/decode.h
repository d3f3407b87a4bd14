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
#include <memory>
#include <string>

namespace mervane {

/*
 * A growable array of decoded bytes that keeps its storage from item to
 * item: reading the next item into it allocates only while the largest
 * item so far grows, and nothing is filled before it is overwritten.
 * Items may also be appended to what it holds (Room and Commit).
 */
class ByteBuffer {
public:
    /* Room for size bytes, which become the contents (their values
     * undefined until written); never null, even for none. */
    unsigned char *Resize(size_t size)
    {
	if (size > capacity_ || bytes_ == nullptr) {
	    Grow(size, 0);
	}
	size_ = size;
	return bytes_.get();
    }

    /* Room for at least more bytes after the contents, which are kept;
     * Commit then says where the contents end, inside that room. */
    unsigned char *Room(size_t more)
    {
	if (more > capacity_ - size_ || bytes_ == nullptr) {
	    Grow(size_ + more, size_);
	}
	return bytes_.get() + size_;
    }
    void Commit(unsigned char *end) { size_ = static_cast<size_t>(end - bytes_.get()); }
    void Clear() { size_ = 0; }

    const unsigned char *data() const { return bytes_.get(); }
    const char *chars() const { return reinterpret_cast<const char *>(bytes_.get()); }
    size_t size() const { return size_; }

private:
    /* Storage for size bytes, the first keep of them copied over. */
    void Grow(size_t size, size_t keep);

    std::unique_ptr<unsigned char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class TextReader {
public:
    TextReader(const char *text, size_t length, ReadError &error)
	: cursor_(text), end_(text + length), error_(error),
	  textSize_(length), sourceLineAllowance_(dremlin::format::MaxSourceLines(length)) {}

    int line() const { return line_; }

    /* Where the next item starts in the text. */
    const char *position() const { return cursor_; }

    /* For a read that starts inside a text read before: the line that
     * the text given starts on. */
    void StartAtLine(int line) { line_ = line; }

    /* The format version of the signature, which says which items the
     * images hold. */
    int formatVersion() const { return formatVersion_; }
    void setFormatVersion(int version) { formatVersion_ = version; }

    /*
     * Claims lines of stand-in source text for one image; false once the
     * images of the text claim more than MaxSourceLines of its size
     * together.
     */
    bool ClaimSourceLines(long lines)
    {
	sourceLines_ += lines;
	return sourceLines_ <= sourceLineAllowance_;
    }
    long sourceLineAllowance() const { return sourceLineAllowance_; }

    /* For a read of one image of a larger text: the allowance is that of
     * the whole text, as when the text was read. */
    void CountSourceLinesAgainst(size_t wholeLength)
    {
	textSize_ = wholeLength;
	sourceLineAllowance_ = dremlin::format::MaxSourceLines(wholeLength);
    }
    size_t textSize() const { return textSize_; }
    size_t remaining() const { return static_cast<size_t>(end_ - cursor_); }
    bool atEnd() const { return cursor_ == end_; }

    /* Skips one line feed if the text starts with it. */
    void SkipLineFeed();

    /*
     * A decimal integer (optional '-') in int range, then separator.
     * Inline: numbers are most of the items of an image. The common case
     * (a sign or none, one to nine digits, the separator after them) is
     * taken here; everything else, faults included, by ReadIntCarefully,
     * which reads any number the same way.
     */
    bool ReadInt(int &value, char separator, const char *what)
    {
	const char *p = cursor_;
	/* A single digit, as most numbers of an image are. */
	if (end_ - p >= 2 && static_cast<unsigned>(static_cast<unsigned char>(p[0])) - '0' <= 9u
		&& p[1] == separator) {
	    value = p[0] - '0';
	    cursor_ = p + 2;
	    if (separator == '\n') {
		line_++;
	    }
	    return true;
	}
	bool negative = p < end_ && *p == '-';
	const char *digits = p + negative;
	const char *last = end_ - digits > 9 ? digits + 9 : end_;
	int magnitude = 0;
	for (p = digits; p < last; p++) {
	    unsigned digit = static_cast<unsigned char>(*p) - '0';
	    if (digit > 9) {
		break;
	    }
	    magnitude = magnitude * 10 + static_cast<int>(digit);
	}
	if (p == digits || p == end_ || *p != separator) {
	    return ReadIntCarefully(value, separator, what);
	}
	value = negative ? -magnitude : magnitude;
	cursor_ = p + 1;
	if (separator == '\n') {
	    line_++;
	}
	return true;
    }

    /* Like ReadInt, and the value must lie in [low, high]. */
    bool ReadIntIn(int &value, int low, int high, char separator,
	    const char *what)
    {
	if (!ReadInt(value, separator, what)) {
	    return false;
	}
	if (value < low || value > high) {
	    return OutOfRange(value, low, high, separator, what);
	}
	return true;
    }

    /* A single character standing alone on its line. */
    bool ReadLetterLine(char &letter, const char *what)
    {
	if (end_ - cursor_ >= 2 && cursor_[0] != '\n' && cursor_[1] == '\n') {
	    letter = cursor_[0];
	    cursor_ += 2;
	    line_++;
	    return true;
	}
	return ReadLetterLineCarefully(letter, what);
    }

    /* Exactly the given text, then separator. */
    bool ReadExact(const char *expected, char separator, const char *what);

    /* Everything up to the next line feed (which is consumed), left in
     * the text: start and length describe it there. */
    bool ReadRawLine(const char *&start, size_t &length, const char *what);

    /* Text up to the next separator (space or line feed), then that
     * separator, which must be the given one. */
    bool ReadWord(std::string &out, char separator, const char *what);

    /* A byte sequence: count line, base-85 lines of 72 characters. */
    bool ReadByteSequence(ByteBuffer &out, const char *what);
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
    bool ReadIntCarefully(int &value, char separator, const char *what);
    bool OutOfRange(int value, int low, int high, char separator, const char *what);
    bool ReadLetterLineCarefully(char &letter, const char *what);
    bool MissingSeparator(char separator, const char *what);
    bool TextEndsEarly(const char *what);
    int DecodeFullGroups(int &lineChars, unsigned char *bytes, int wanted);
    bool DecodeGroupQuickly(int &lineChars, unsigned char *bytes, int groupBytes);
    bool DecodeGroupCarefully(int &lineChars, unsigned char *bytes, int groupBytes,
	    const char *what);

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
    int formatVersion_ = dremlin::format::kNewestFormatVersion;
    long sourceLines_ = 0;
    ReadError &error_;
    size_t textSize_;
    long sourceLineAllowance_;	/* MaxSourceLines(textSize_) */
    ByteBuffer scratch_;	/* For byte sequences read into strings. */
};

/*
 * Walks an array of Tcl's command-location encoding, reading each entry
 * as the engine does (see common/cmd_loc.h).
 */
class CmdLocCursor {
public:
    enum Status { kEntry, kEnd, kCut };

    explicit CmdLocCursor(const std::string &bytes)
	: CmdLocCursor(reinterpret_cast<const unsigned char *>(bytes.data()),
		bytes.size()) {}
    CmdLocCursor(const unsigned char *bytes, size_t size)
	: p_(bytes), end_(bytes + size) {}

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
