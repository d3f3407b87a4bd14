/*
 * proc_lines.h --
 *
 *	Finds where a procedure's body starts in a script's text, so that a
 *	line within the body can be told as a line of the file.
 */
#ifndef DREMLIN_TOOL_PROC_LINES_H
#define DREMLIN_TOOL_PROC_LINES_H

#include <tcl.h>

#include <string>

namespace dremlin::tool {

/*
 * The file line of line bodyLine of the body of procedure name in script,
 * or 0 when no such definition is found. name may be cut short and end
 * in "..." as the compiler's error information shows long names. When
 * several definitions carry the name, each is compiled alone in interp,
 * in the order of the text, and the first that fails is taken: that is
 * the one the compilation stopped at. Leaves interp's result empty.
 */
int ProcBodyLineInFile(Tcl_Interp *interp, Tcl_Obj *script, const std::string &name,
	int bodyLine);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_PROC_LINES_H */
