/*
 * read_script.cpp --
 *
 *	A script is read the way Tcl_FSEvalFileEx reads it for `source`, so
 *	that a compiled file holds exactly the script that sourcing its input
 *	would run: the channel stops at Ctrl-Z, and a first character that is
 *	a byte-order mark is dropped.
 */
#include "driver/read_script.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace dremlin {

namespace {

/* The byte-order mark U+FEFF in UTF-8, as Tcl compares the first
 * character read. */
const char kByteOrderMark[] = "\xEF\xBB\xBF";

/* Sets "couldn't read file" with the reason of errno in interp's result. */
void SetReadError(Tcl_Interp *interp, const char *displayName)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "couldn't read file \"", displayName, "\": ",
	    Tcl_PosixError(interp), (char *) nullptr);
}

/* Reads the whole channel into text, leaving out a leading byte-order
 * mark. Returns false with Tcl's errno set when a read fails. */
bool ReadAsSourceDoes(Tcl_Channel chan, Tcl_Obj *text)
{
    if (Tcl_ReadChars(chan, text, 1, 0) < 0) {
	return false;
    }
    int length;
    const char *first = Tcl_GetStringFromObj(text, &length);
    bool mark = length == 3 && std::memcmp(first, kByteOrderMark, 3) == 0;
    /* Appending keeps the first character; not appending replaces the mark. */
    return Tcl_ReadChars(chan, text, -1, mark ? 0 : 1) >= 0;
}

} // namespace

int ReadScriptFile(Tcl_Interp *interp, const char *displayName, const char *nativeName,
	ObjRef &script)
{
    /* Opened by its native name: Tcl_OpenFileChannel would first resolve
     * the path, a readlink for each of its components, for every file. */
    int fd = open(nativeName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
	Tcl_SetErrno(errno);
	SetReadError(interp, displayName);
	return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)),
	    TCL_READABLE);
    Tcl_SetChannelOption(nullptr, chan, "-eofchar", "\32 {}");

    ObjRef text(Tcl_NewObj());
    if (!ReadAsSourceDoes(chan, text.get())) {
	int savedErrno = Tcl_GetErrno();
	Tcl_Close(nullptr, chan);
	Tcl_SetErrno(savedErrno);
	SetReadError(interp, displayName);
	return TCL_ERROR;
    }
    /* Closed without the interpreter, so that the message names the file. */
    if (Tcl_Close(nullptr, chan) != TCL_OK) {
	SetReadError(interp, displayName);
	return TCL_ERROR;
    }
    script = text;
    return TCL_OK;
}

} // namespace dremlin
