/*
 * commands.cpp --
 *
 *	The command table of an image (format 3): for each command, the line
 *	of its script on which it starts, and the literal whose string is the
 *	command's name as written (its first word). The file carries no
 *	source; from the table the loader lays out a stand-in text with the
 *	commands on their lines, which is what Tcl counts error lines in and
 *	quotes after "while executing". A command that Tcl compiled inline
 *	(set, error, if, ...) leaves no literal of its name in the code: its
 *	name is added to the image's literals, so that a trace quotes it as
 *	it quotes every other command. Nothing else of the source is written.
 */
#include "writer/writer.h"
#include "common/types.h"
#include "common/cmd_loc.h"
#include "common/format.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dremlin {

namespace fmt = format;

namespace {

/*
 * The length of a first word that is plain text up to white space or the
 * end of the command: no substitution, no backslash, not braced or
 * quoted, no comment. Such a word is a simple word of that text, known
 * without parsing the command, whose text holds every command nested in
 * it (parsing all of it for every command would read a file once per
 * level of nesting). 0 for any other first word.
 */
int PlainFirstWordLength(const char *command, int length)
{
    if (length <= 0 || command[0] == '{' || command[0] == '"' || command[0] == '#') {
	return 0;
    }
    for (int i = 0; i < length; i++) {
	switch (command[i]) {
	case ' ': case '\t': case '\n': case '\r': case '\f': case '\v': case ';':
	    return i;
	case '$': case '[': case '\\':
	    return 0;
	default:
	    break;
	}
    }
    return length;
}

/* The first word of the command text, when it is a plain word (no
 * substitution), as a view into the text; empty otherwise. */
std::string_view FirstWord(const char *command, int length)
{
    int plain = PlainFirstWordLength(command, length);
    if (plain > 0) {
	return std::string_view(command, plain);
    }
    Tcl_Parse parse;
    if (length <= 0 || Tcl_ParseCommand(nullptr, command, length, 0, &parse) != TCL_OK) {
	return std::string_view();
    }
    std::string_view word;
    if (parse.numWords > 0 && parse.tokenPtr[0].type == TCL_TOKEN_SIMPLE_WORD) {
	const Tcl_Token &text = parse.tokenPtr[1];
	word = std::string_view(text.start, text.size);
    }
    Tcl_FreeParse(&parse);
    return word;
}

/*
 * The line feeds in [from, to), eight bytes at a time: a byte of the
 * word xor eight line feeds is zero exactly where the text has one, and
 * the sum below sets the top bit of every byte that is not zero.
 */
int LineFeeds(const char *from, const char *to)
{
    constexpr uint64_t kFeeds = 0x0a0a0a0a0a0a0a0aULL;
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    int count = 0;
    for (; to - from >= 8; from += 8) {
	uint64_t word;
	std::memcpy(&word, from, 8);
	uint64_t x = word ^ kFeeds;
	uint64_t nonZero = ((x & kLow7) + kLow7) | x;
	/* One bit per line feed at the bottom of its byte; the product
	 * adds the eight bytes up in the top one. */
	count += static_cast<int>((((~nonZero & ~kLow7) >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; from < to; from++) {
	count += *from == '\n';
    }
    return count;
}

/* Whether a text can name a command in the stand-in source: a line feed
 * would break its lines. */
bool CanName(std::string_view text)
{
    return !text.empty() && text.size() <= static_cast<size_t>(fmt::kMaxCommandNameBytes)
	    && text.find('\n') == std::string_view::npos;
}

/*
 * The first string literal of each text that can name a command, found by
 * its text: an open-addressing table of literal indexes, the texts viewed
 * in the literals and the source, which outlive it. Names that no literal
 * holds get the indexes after the code's literals (extra names). A file
 * has an image for every body, so the table keeps its arrays from one
 * image to the next.
 */
class NameLiterals {
public:
    void Fill(ByteCode *codePtr, std::vector<std::string_view> &extraNames)
    {
	extraNames_ = &extraNames;
	size_t capacity = 8;
	while (capacity < 2 * static_cast<size_t>(codePtr->numLitObjects)) {
	    capacity *= 2;
	}
	mask_ = capacity - 1;
	slots_.assign(capacity, fmt::kNoNameLiteral);
	texts_.assign(codePtr->numLitObjects, std::string_view());
	for (int i = 0; i < codePtr->numLitObjects; i++) {
	    Tcl_Obj *objPtr = codePtr->objArrayPtr[i];
	    if (objPtr->typePtr == procBodyTypePtr || objPtr->typePtr == byteCodeTypePtr
		    || objPtr->typePtr == &compiledScriptType) {
		continue;	/* Not written as a string. */
	    }
	    int length;
	    const char *string = Tcl_GetStringFromObj(objPtr, &length);
	    std::string_view text(string, length);
	    if (CanName(text)) {
		texts_[i] = text;
		int &slot = SlotOf(texts_[i]);
		if (slot == fmt::kNoNameLiteral) {
		    slot = i;
		}
	    }
	}
    }

    /* The literal of that name, made an extra name when no literal holds
     * it yet; kNoNameLiteral for a word that cannot name a command. */
    int FindOrAdd(std::string_view word)
    {
	if (!CanName(word)) {
	    return fmt::kNoNameLiteral;
	}
	int &slot = SlotOf(word);
	if (slot == fmt::kNoNameLiteral) {
	    slot = static_cast<int>(texts_.size());
	    texts_.push_back(word);
	    extraNames_->push_back(word);
	    if (2 * texts_.size() > slots_.size()) {
		Grow();
	    }
	}
	return SlotOf(word);
    }

private:
    static size_t Hash(std::string_view text)
    {
	uint64_t hash = 0xcbf29ce484222325ULL;
	for (char c : text) {
	    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
	}
	return static_cast<size_t>(hash ^ (hash >> 32));
    }

    /* The slot that holds the text, or the free one where it would go. */
    int &SlotOf(std::string_view text)
    {
	size_t at = Hash(text) & mask_;
	while (slots_[at] != fmt::kNoNameLiteral && texts_[slots_[at]] != text) {
	    at = (at + 1) & mask_;
	}
	return slots_[at];
    }

    /* Twice the slots, the texts placed again. */
    void Grow()
    {
	slots_.assign(2 * slots_.size(), fmt::kNoNameLiteral);
	mask_ = slots_.size() - 1;
	for (size_t i = 0; i < texts_.size(); i++) {
	    int &slot = SlotOf(texts_[i]);
	    if (!texts_[i].empty() && slot == fmt::kNoNameLiteral) {
		slot = static_cast<int>(i);
	    }
	}
    }

    std::vector<int> slots_;
    std::vector<std::string_view> texts_;
    std::vector<std::string_view> *extraNames_ = nullptr;
    size_t mask_ = 0;
};

} // namespace

void CollectCommandTable(ByteCode *codePtr, CommandTable &table)
{
    std::vector<int> &lines = table.lines, &names = table.names;
    lines.assign(codePtr->numCommands, 1);
    names.assign(codePtr->numCommands, fmt::kNoNameLiteral);
    table.extraNames.clear();
    if (codePtr->source == nullptr || codePtr->srcDeltaStart == nullptr) {
	return;
    }
    static thread_local NameLiterals nameLiterals;
    nameLiterals.Fill(codePtr, table.extraNames);
    int line = 1, counted = 0;
    bool foreign = false;
    dremlin::ForEachCommandLocation(codePtr, [&](const dremlin::CommandLocation &at) {
	int offset = at.srcOffset, numBytes = at.numSrcBytes;
	foreign = foreign || offset < 0 || numBytes < 0
		|| offset + numBytes > codePtr->numSrcBytes;
	if (foreign) {
	    return;	/* Not from this source: no line to give. */
	}
	/* Commands come in source order, nested ones inside their outer
	 * command, so the count mostly moves forward; it moves back over
	 * the text between when a command starts before the one before. */
	if (offset < counted) {
	    line -= LineFeeds(codePtr->source + offset, codePtr->source + counted);
	} else {
	    line += LineFeeds(codePtr->source + counted, codePtr->source + offset);
	}
	counted = offset;
	lines[at.index] = line;
	names[at.index] = nameLiterals.FindOrAdd(FirstWord(codePtr->source + offset, numBytes));
    });
}

} // namespace dremlin
