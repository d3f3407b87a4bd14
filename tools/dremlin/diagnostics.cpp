/*
 * diagnostics.cpp --
 *
 *	Reads the compiler's error information. A compile error of the file
 *	carries "(file "NAME" line N)" as its last line, where N is the line
 *	of the file, also for an error inside a procedure body.
 */
#include "diagnostics.h"

#include "common/holders.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace dremlin::tool {

namespace {

constexpr const char *kFileInfo = "\n    (file \"";

/* The error information of the error now in interp. (The variable
 * ::errorInfo could still hold that of an earlier error.) */
std::string ErrorInfo(Tcl_Interp *interp)
{
    ObjRef options(Tcl_GetReturnOptions(interp, TCL_ERROR));
    ObjRef key(Tcl_NewStringObj("-errorinfo", -1));
    Tcl_Obj *info = nullptr;
    Tcl_DictObjGet(nullptr, options.get(), key.get(), &info);
    return info != nullptr ? Tcl_GetString(info) : "";
}

/* The line of error information that starts with marker (the last one),
 * without the marker, or empty. */
std::string InfoLine(const std::string &info, const char *marker)
{
    std::string::size_type at = info.rfind(marker);
    if (at == std::string::npos) {
	return "";
    }
    at += std::char_traits<char>::length(marker);
    return info.substr(at, info.find('\n', at) - at);
}

/* Splits a rest of 'NAME" line N)' or 'NAME", line N)' at its last quote:
 * the name before, the number after the word "line". */
bool SplitNameAndLine(const std::string &rest, std::string &name, int &line)
{
    std::string::size_type quote = rest.rfind('"');
    std::string::size_type word = rest.find("line ", quote == std::string::npos ? 0 : quote);
    if (quote == std::string::npos || word == std::string::npos) {
	return false;
    }
    name = rest.substr(0, quote);
    line = std::atoi(rest.c_str() + word + 5);
    return line > 0;
}

} // namespace

std::string SystemErrorText(int code)
{
    std::string text = std::strerror(code);
    if (!text.empty()) {
	text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::string OneLine(const std::string &message)
{
    std::string line;
    for (char c : message) {
	bool space = c == '\n' || c == '\r' || c == '\t';
	if (!(space && !line.empty() && line.back() == ' ')) {
	    line += space ? ' ' : c;
	}
    }
    while (!line.empty() && line.back() == ' ') {
	line.pop_back();
    }
    return line;
}

std::string FormatDiagnostic(const Diagnostic &diagnostic)
{
    std::string text = diagnostic.file + ":";
    if (diagnostic.line > 0) {
	text += std::to_string(diagnostic.line) + ":";
    }
    return text + " " + diagnostic.message;
}

int FileLineFromErrorInfo(Tcl_Interp *interp)
{
    std::string name;
    int line = 0;
    std::string rest = InfoLine(ErrorInfo(interp), kFileInfo);
    return SplitNameAndLine(rest, name, line) ? line : 0;
}

Diagnostic DiagnoseCompileError(Tcl_Interp *interp, const std::string &file, int fileLine)
{
    return {file, fileLine, OneLine(Tcl_GetStringResult(interp))};
}

} // namespace dremlin::tool
