/*
 * emit.cpp --
 *
 *	The output primitives through which every item of a bytecode file
 *	reaches the channel, and the one way a failed write is reported.
 */
#include "writer/writer.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

/* Writes bytes with one Tcl_Write; on failure appends the "Tcl_Write: "
 * report to the interpreter result and returns 1. */
int WriteBytes(Tcl_Interp *interp, const char *bytes, int length, Tcl_Channel chan)
{
    if (Tcl_Write(chan, bytes, length) < 0) {
	Tcl_AppendResult(interp, "Tcl_Write: ", Tcl_PosixError(interp),
		(char *) nullptr);
	return 1;
    }
    return 0;
}

} // namespace

int EmitInt(Tcl_Interp *interp, int value, char separator, Tcl_Channel chan)
{
    /* Numbers are most of a file's items: std::to_chars skips the format
     * parsing of snprintf, which was the writer's largest cost. */
    char buffer[16];
    char *end = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value).ptr;
    if (separator != '\0') {
	*end++ = separator;
    }
    return WriteBytes(interp, buffer, static_cast<int>(end - buffer), chan);
}

int EmitString(Tcl_Interp *interp, const char *string, int length,
	char separator, Tcl_Channel chan)
{
    if (length < 0) {
	length = static_cast<int>(strlen(string));
    }
    if (length > 0 && WriteBytes(interp, string, length, chan) != 0) {
	return 1;
    }
    char buffer[2] = {separator, 0};
    int sepLength = static_cast<int>(strlen(buffer));
    if (sepLength > 0 && WriteBytes(interp, buffer, sepLength, chan) != 0) {
	return 1;
    }
    return 0;
}

int EmitChar(Tcl_Interp *interp, char character, char separator, Tcl_Channel chan)
{
    char buffer[2] = {character, separator};
    return WriteBytes(interp, buffer, 2, chan);
}

void PrefixResult(Tcl_Interp *interp, const char *message)
{
    Tcl_Obj *oldResult = Tcl_GetObjResult(interp);
    int oldLength = 0;
    const char *oldText = Tcl_GetStringFromObj(oldResult, &oldLength);

    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, message, -1);
    Tcl_DStringAppend(&ds, oldText, oldLength);
    Tcl_SetObjResult(interp,
	    Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
}
