/*
 * stand_in_source.h --
 *
 *	The text that a loaded ByteCode carries in place of its source. Tcl
 *	reports an error of compiled code only for a command that has source
 *	text: it counts the error's line in that text, quotes the command
 *	after "while executing", and only then refreshes ::errorInfo and
 *	::errorCode. A file carries no source, so the loader lays out a text
 *	from the image's command table: each command's name (a literal of the
 *	image) on the command's own line, the lines in between empty.
 */
#ifndef MERVANE_STAND_IN_SOURCE_H
#define MERVANE_STAND_IN_SOURCE_H

#include <string>
#include <string_view>
#include <vector>

namespace mervane {

/*
 * One layout at a time: the builder keeps one and lays out every image's
 * text with it, straight into the image's ByteCode block, so that it
 * allocates only while the largest image so far grows.
 */
class StandInSource {
public:
    /*
     * Lays out the stand-in text of an image of numCommands commands from
     * its command table: lines[i] and names[i] for command i. Without a
     * table (older files: both empty) every command stands on line 1 with
     * an empty name. The names must stay as they are until written.
     */
    void LayOut(int numCommands, const std::vector<int> &lines,
	    const std::vector<std::string_view> &names);

    /* The sizes of what the Write functions write. */
    size_t textSize() const { return textSize_; }
    size_t deltaSize() const { return deltaSize_; }
    size_t lengthSize() const { return lengthSize_; }

    /* The text (no NUL after it), and the source delta and length arrays
     * in Tcl's command-location encoding. */
    void WriteText(char *p) const;
    void WriteDeltas(unsigned char *p) const;
    void WriteLengths(unsigned char *p) const;

private:
    void LayOutWithoutTable(int numCommands);
    void Measure(int numCommands, const std::vector<int> &lines);
    void Order(int numCommands);

    /* No table: the layout of LayOutWithoutTable, for numCommands_. */
    bool withoutTable_ = false;
    int numCommands_ = 0;

    const std::vector<std::string_view> *names_ = nullptr;
    std::vector<long> lineOf_;		/* Per command: its line, */
    std::vector<size_t> nameSize_;	/* the size of its name, */
    std::vector<long> offsets_;		/* where the text holds it. */
    std::vector<int> order_;		/* The commands by line. */
    size_t textSize_ = 0, deltaSize_ = 0, lengthSize_ = 0;
};

} // namespace mervane

#endif /* MERVANE_STAND_IN_SOURCE_H */
