/*
 * diagnostics.h --
 *
 *	Turns a failed compilation into the FILE:LINE: MESSAGE form that
 *	editors and CI logs parse. The line is the compiler's: the line of
 *	the file, also for an error inside a procedure body.
 */
#ifndef DREMLIN_TOOL_DIAGNOSTICS_H
#define DREMLIN_TOOL_DIAGNOSTICS_H

#include <tcl.h>

#include <string>

namespace dremlin::tool {

struct Diagnostic {
    std::string file;
    int line = 0;		/* 0 when the error has no line (I/O errors). */
    std::string message;	/* One line. */
};

/* "FILE:LINE: MESSAGE", or "FILE: MESSAGE" without a line. */
std::string FormatDiagnostic(const Diagnostic &diagnostic);

/*
 * The diagnostic of a failed compilation of file: the message in
 * interp's result, at fileLine, the line the compiler reported for the
 * file (0 when none).
 */
Diagnostic DiagnoseCompileError(Tcl_Interp *interp, const std::string &file, int fileLine);

/* The N of the last "(file ... line N)" in interp's error information,
 * or 0 when there is none. */
int FileLineFromErrorInfo(Tcl_Interp *interp);

/* The system's text for an errno value, in the lower case Tcl uses
 * ("no such file or directory"). */
std::string SystemErrorText(int code);

/* message with line breaks and tabs turned into single spaces. */
std::string OneLine(const std::string &message);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_DIAGNOSTICS_H */
