/*
 * match_patterns.h --
 *
 *	The patterns of string matches, as the engine wants them.
 */
#ifndef MERVANE_MATCH_PATTERNS_H
#define MERVANE_MATCH_PATTERNS_H

#include "common/tcl_internal.h"

namespace mervane {

/*
 * Tcl's engine matches a string against a pattern (string match, and a
 * regexp that Tcl compiled to one) character by character when either of
 * the two already holds its characters as Unicode, and by decoding UTF-8
 * byte by byte, several times slower, when neither does. From source,
 * tclsh runs a file's top level command by command, and the values it
 * builds there hold their characters, so its matches take the fast way;
 * a literal pattern loaded from a file holds only bytes. Gives every
 * literal that a verified ByteCode pushes as the pattern of a match its
 * characters, so that the engine converts the other side once and keeps
 * the conversion.
 */
void PrepareMatchPatterns(ByteCode *codePtr);

} // namespace mervane

#endif /* MERVANE_MATCH_PATTERNS_H */
