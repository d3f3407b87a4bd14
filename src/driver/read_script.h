/*
 * read_script.h --
 *
 *	Reading a script file exactly as Tcl's `source` reads it, for the
 *	compiler and for every program that reads scripts the way it does.
 */
#ifndef DREMLIN_DRIVER_READ_SCRIPT_H
#define DREMLIN_DRIVER_READ_SCRIPT_H

#include "common/holders.h"

#include <tcl.h>

namespace dremlin {

/*
 * Reads the script file nativeName into a new object held by script, as
 * Tcl 8.6's `source` does: in the system encoding, up to the first Ctrl-Z
 * (the -eofchar of `source`), without a leading byte-order mark. Returns
 * TCL_OK, or TCL_ERROR with "couldn't read file "displayName": REASON" in
 * interp's result.
 */
int ReadScriptFile(Tcl_Interp *interp, const char *displayName, const char *nativeName,
	ObjRef &script);

} // namespace dremlin

#endif /* DREMLIN_DRIVER_READ_SCRIPT_H */
