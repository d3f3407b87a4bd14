/*
 * loader.h --
 *
 *	The loader's interface for programs that look at bytecode files
 *	without the package (the command line tool): the records of a file
 *	as the reader reads them (reader.h, whose records and reading
 *	functions are part of this interface), and the loader's own verdict
 *	on a file, reached exactly as mervane::bceval reaches it. The other
 *	headers of this folder are the package's own.
 */
#ifndef MERVANE_LOADER_H
#define MERVANE_LOADER_H

#include "common/tcl_internal.h"
#include "loader/reader.h"

#include <cstddef>

namespace mervane {

/*
 * Reads the text that mervane::bceval receives and builds its top-level
 * script as a precompiled bytecode object with an empty string, in one
 * pass: each object, ByteCode and Proc is made as its items are read, and
 * each ByteCode verified as soon as its image (and, for a procedure body,
 * its locals) is read. *objPtrPtr receives the script with a reference
 * count of 1, which the caller owns. TCL_ERROR leaves a message and an
 * -errorcode starting with MERVANE; everything built so far is freed.
 */
int LoadImageText(Tcl_Interp *interp, const char *text, size_t length,
	Tcl_Obj **objPtrPtr);

/* Sets the interpreter result and -errorcode from a reader error. */
void SetReadError(Tcl_Interp *interp, const ReadError &error);

} // namespace mervane

#endif /* MERVANE_LOADER_H */
