/*
 * image.h --
 *
 *	Reading a ByteCode image and the object records inside it. The two
 *	halves call each other: a literal may hold an image of its own, and a
 *	procedure body record holds the body's image.
 */
#ifndef MERVANE_IMAGE_H
#define MERVANE_IMAGE_H

#include "loader/decode.h"
#include "common/tcl_internal.h"

namespace mervane {

/* Reads one image (header line to aux data) into image. */
bool ReadImage(TextReader &in, ImageRecord &image);

} // namespace mervane

#endif /* MERVANE_IMAGE_H */
