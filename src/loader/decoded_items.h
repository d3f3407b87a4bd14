/*
 * decoded_items.h --
 *
 *	The items of an image kept as the reader handed them out, decoded,
 *	in a compact byte string: what the loader keeps of an image that it
 *	reads and checks at load but builds only when the image first runs
 *	(pending_image.h), so that building it does not decode the text
 *	again. The recorder is an ImageVisitor that appends each call it
 *	receives; the replay hands the calls to another visitor in the same
 *	order with the same arguments, which is all that the builder sees of
 *	a text, so that an image built from its items is the image built
 *	from its text.
 *
 *	The string is the loader's own memory, made by the recorder from
 *	items the reader has checked; the replay reads nothing else. Numbers
 *	are stored in seven-bit groups (signed ones zigzagged), lines as the
 *	distance from the line of the item before, which keeps most of them
 *	to one byte.
 */
#ifndef MERVANE_DECODED_ITEMS_H
#define MERVANE_DECODED_ITEMS_H

#include "loader/decode.h"
#include "loader/reader.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mervane {

class DecodedItemsRecorder : public ImageVisitor {
public:
    /* Appends to out; textBase is the start of the text whose positions
     * ImageStarts and ImageEnds give, kept as offsets from it. */
    DecodedItemsRecorder(ByteBuffer &out, const char *textBase)
	: out_(out), textBase_(textBase) {}

    /* Empties out for the items of the next image. */
    void Restart()
    {
	out_.Clear();
	lastLine_ = 0;
    }

    bool BeginImage(const ImageHeader &header) override;
    bool Code(const ImageCode &code) override;
    bool Literal(const PlainObject &object) override;
    bool BeginNested(char letter, int line) override;
    bool ProcCounts(int numArgs, int numCompiledLocals) override;
    bool Local(const LocalItem &local) override;
    bool EndNested() override;
    bool Range(const RangeRecord &range) override;
    bool Foreach(const ForeachItem &info) override;
    bool Jumptable(int line, int count, const std::string *keys,
	    const int *offsets) override;
    bool DictUpdate(int line, int length, const int *varIndices) override;
    bool CommandTable(int line, int count, const int *lines,
	    const int *names) override;
    bool EndImage() override;
    void ImageStarts(const char *at, int line) override;
    void ImageEnds(const char *at) override;

private:
    /* Each writes at p and returns where it ended. */
    static unsigned char *PutNumber(unsigned char *p, unsigned long value);
    static unsigned char *PutSigned(unsigned char *p, long value);
    unsigned char *PutLine(unsigned char *p, int line);
    static unsigned char *PutBytes(unsigned char *p, const void *bytes, size_t size);
    unsigned char *PutPlain(unsigned char *p, const PlainObject &object);

    ByteBuffer &out_;
    const char *textBase_;
    int lastLine_ = 0;
};

/* The arrays that the visitor's calls take, filled for one call at a
 * time; kept by the caller from one replay to the next. */
struct ReplayScratch {
    std::vector<int> numbers, more;
    std::vector<std::string> keys;
};

/*
 * Hands the items that a DecodedItemsRecorder appended (bytes, size) to
 * visitor as the reader handed them to the recorder, text positions
 * given against textBase; with no text (null), ImageStarts and ImageEnds
 * are left out. False as soon as a call returns false.
 */
bool ReplayDecodedItems(const unsigned char *bytes, size_t size, const char *textBase,
	ImageVisitor &visitor, ReplayScratch &scratch);

} // namespace mervane

#endif /* MERVANE_DECODED_ITEMS_H */
