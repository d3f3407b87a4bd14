/*
 * objects.h --
 *
 *	Reading object records ("i", "d", "b", "x", "c", "p"), procedure body
 *	records and compiled local records.
 */
#ifndef MERVANE_OBJECTS_H
#define MERVANE_OBJECTS_H

#include "loader/decode.h"

namespace mervane {

/* Reads one object record. A default value (isDefault) must be a plain
 * value: "i", "d", "b" or "x". */
bool ReadObject(TextReader &in, ObjectRecord &object, bool isDefault);

} // namespace mervane

#endif /* MERVANE_OBJECTS_H */
