/*
 * image.h --
 *
 *	Reading a ByteCode image and the object records inside it, handing
 *	each item to the visitor as soon as it is read and checked. The two
 *	halves call each other: a literal may hold an image of its own, and a
 *	procedure body record holds the body's image.
 */
#ifndef MERVANE_IMAGE_H
#define MERVANE_IMAGE_H

#include "loader/decode.h"

#include <string>
#include <vector>

namespace mervane {

class ImageReader {
public:
    ImageReader(TextReader &in, ImageVisitor &visitor) : in_(in), visitor_(visitor) {}

    /* Reads one image (header line to aux data). */
    bool ReadImage();

private:
    /* image.cpp */
    bool ReadCode(const ImageHeader &h, int codeDeltaSize, int codeLengthSize);
    bool ReadLiterals(int count, std::vector<bool> &canName);
    bool ReadRanges(int count, int numCodeBytes);
    bool ReadRange(RangeRecord &r, int numCodeBytes);
    bool ReadAuxData(int count);
    bool ReadAuxItem();
    bool ReadForeachInfo(int line, char letter);
    bool ReadJumptableInfo(int line);
    bool ReadDictUpdateInfo(int line);
    bool ReadIndexLine(int count, const char *what);
    bool ReadNumberLine(int count, int low, int high, std::vector<int> &values,
	    const char *what);
    bool ReadCommandTable(const ImageHeader &h, const std::vector<bool> &canName);

    /* objects.cpp */
    bool ReadObject(bool &canName);
    bool ReadPlainObject(char letter, int line, ByteBuffer &buffer,
	    PlainObject &object);
    bool ReadDefaultValue(PlainObject &object);
    bool ReadProcBody();
    bool ReadCompiledLocal(int index, int numArgs);

    TextReader &in_;
    ImageVisitor &visitor_;

    /*
     * Scratch space, reused from item to item so that reading allocates
     * only while the largest item so far grows. Each holds one item at a
     * time: the visitor copies what it keeps before the next read.
     */
    ByteBuffer code_, codeDeltas_, codeLengths_;
    ByteBuffer text_, localName_, defaultText_;
    std::string word_;
    std::vector<int> indices_, counts_, lines_, names_;
    std::vector<std::string> keys_;
    std::vector<int> offsets_;
};

} // namespace mervane

#endif /* MERVANE_IMAGE_H */
