/*
 * records.h --
 *
 *	The visitor that keeps what the reader hands out as plain records
 *	(reader.h), for programs that look at an image rather than run it.
 */
#ifndef MERVANE_RECORDS_H
#define MERVANE_RECORDS_H

#include "loader/reader.h"

#include <vector>

namespace mervane {

class RecordBuilder : public ImageVisitor {
public:
    /* Fills image, the top level of the text read. */
    explicit RecordBuilder(ImageRecord &image) : top_(image) {}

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

private:
    ImageRecord &top_;
    std::vector<ImageRecord *> images_;		/* Being read, innermost last. */
    std::vector<ObjectRecord *> nested_;	/* Their 'c' and 'p' literals. */
};

} // namespace mervane

#endif /* MERVANE_RECORDS_H */
