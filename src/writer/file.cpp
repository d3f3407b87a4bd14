/*
 * file.cpp --
 *
 *	The bytecode file as a whole: a script that requires the loader
 *	package, raises the LoaderError message when it cannot, and otherwise
 *	hands the loader's eval command one braced word holding the signature
 *	line and the image of the compiled script.
 */
#include "writer/writer.h"
#include "common/types.h"
#include "common/format.h"
#include "common/holders.h"

#include <string>
#include <vector>

namespace dremlin {

namespace fmt = format;

namespace {

const char kLoaderErrorVariable[] = "LoaderError";

/*
 * The message bytecode files raise when the loader cannot be loaded: the
 * variable LoaderError of the namespace and frame current now, or the
 * built-in text when there is none there.
 */
void LoaderErrorMessage(Tcl_Interp *interp, dremlin::DString &message)
{
    dremlin::DString script;
    script.append("variable ");
    script.append(kLoaderErrorVariable);
    script.append(" ; set ");
    script.append(kLoaderErrorVariable);
    if (Tcl_Eval(interp, script.value()) == TCL_OK) {
	message.append(Tcl_GetStringResult(interp));
    } else {
	message.append(fmt::kDefaultLoaderError);
    }
    Tcl_ResetResult(interp);
}

/* Counts the commands of a script and the words of each; false when it
 * does not parse. */
bool CommandWordCounts(const char *script, int length, std::vector<int> &counts)
{
    const char *p = script, *end = script + length;
    while (p < end) {
	Tcl_Parse parse;
	if (Tcl_ParseCommand(nullptr, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) {
	    return false;
	}
	if (parse.numWords > 0) {
	    counts.push_back(parse.numWords);
	}
	p = parse.commandStart + parse.commandSize;
	Tcl_FreeParse(&parse);
    }
    return true;
}

/*
 * The message stands between double quotes unchanged, so that the loading
 * interpreter substitutes it (err holds the failed request's message). A
 * quote, brace or trailing backslash in it could end the word or the if
 * body early and leave a file that breaks whether or not the loader is
 * there; such a message is refused instead of written.
 */
bool PreambleKeepsItsShape(const dremlin::DString &preamble, const dremlin::DString &message)
{
    std::string whole(preamble.value(), preamble.length());
    whole += "\n}\n";		/* The closing line of the file. */
    std::vector<int> commands, body;
    std::string errorCommand = std::string("error \"") + message.value() + "\"";
    return CommandWordCounts(whole.data(), static_cast<int>(whole.size()), commands)
	    && commands == std::vector<int>{3, 2}
	    && CommandWordCounts(errorCommand.data(),
		    static_cast<int>(errorCommand.size()), body)
	    && body == std::vector<int>{2}
	    && Tcl_CommandComplete(errorCommand.c_str());
}

} // namespace

void EmitScriptPreamble(Output &out)
{
    dremlin::DString message;
    LoaderErrorMessage(out.interp(), message);

    /* Formed without a fixed bound, so that a message of any length is
     * written whole. */
    dremlin::DString preamble;
    for (const char *piece : {"if {[catch {package require ", fmt::kLoaderPackage,
	    " ", fmt::kLoaderVersion, "} err] == 1} {\n    error \""}) {
	preamble.append(piece);
    }
    preamble.append(message.value(), message.length());
    for (const char *piece : {"\"\n}\n", fmt::kLoaderPackage, "::",
	    fmt::kEvalCommand, " {"}) {
	preamble.append(piece);
    }

    if (!PreambleKeepsItsShape(preamble, message)) {
	out.Fail(std::string("the LoaderError message would not stand as one"
		" quoted word: ") + message.value());
	return;
    }
    EmitString(preamble.value(), preamble.length(), '\n', out);
}

void EmitSignature(Output &out)
{
    EmitString(fmt::kSignature, -1, ' ', out);
    EmitInt(out.formatVersion(), ' ', out);
    EmitInt(0, ' ', out);
    EmitString(fmt::kPackageVersion, -1, ' ', out);
    EmitString(fmt::kTclVersion, -1, '\n', out);
}

void EmitScriptPostamble(Output &out)
{
    EmitString("}", -1, '\n', out);
}

/*
 * A loader lays out a byte of stand-in source per line of the command
 * tables, and refuses a file whose lines span more than its image text's
 * size allows (format::MaxSourceLines). The text it measures holds what
 * was written from the signature on, and a line feed more; a source of
 * long runs of empty lines or comments around few commands can exceed
 * that, and is refused here rather than written as a file that no
 * loader takes.
 */
static bool WithinSourceLineAllowance(Tcl_Interp *interp, const Output &out,
	size_t imageBytes)
{
    long allowance = fmt::MaxSourceLines(imageBytes);
    if (out.sourceLines() <= allowance) {
	return true;
    }
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("error writing bytecode stream: the"
	    " commands of the script and its procedures stand on lines that span %ld"
	    " lines, more than the %ld that a loader lays out for a file of %ld bytes",
	    out.sourceLines(), allowance, static_cast<long>(imageBytes)));
    return false;
}

/*
 * The end of a stage: what it put goes out, and whether anything of it
 * failed is asked once, here. A failure is reported with the stage's
 * prefix (none for the user's preamble line, whose report is the
 * write's alone).
 */
static bool StageWritten(Output &out, const char *prefix)
{
    if (out.Flush()) {
	return true;
    }
    if (prefix != nullptr) {
	PrefixResult(out.interp(), prefix);
    }
    return false;
}

/*
 * Each stage flushes the buffer at its end, so that a failed write holds
 * bytes of one stage only and is reported with that stage's prefix; the
 * bytecode stream also goes out whenever the buffer is full.
 */
int EmitByteCodeFile(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Channel chan,
	const char *preamble, int formatVersion)
{
    Output out(interp, chan, formatVersion);
    if (preamble != nullptr) {
	EmitString(preamble, -1, '\n', out);
	if (!StageWritten(out, nullptr)) {
	    return TCL_ERROR;
	}
    }
    EmitScriptPreamble(out);
    if (!StageWritten(out, "error writing script preamble: ")) {
	return TCL_ERROR;
    }
    size_t imageStart = out.size();
    EmitSignature(out);
    if (!StageWritten(out, "error writing signature: ")) {
	return TCL_ERROR;
    }
    if (objPtr->typePtr != byteCodeTypePtr) {
	Tcl_AppendResult(interp, "error writing bytecode stream: "
		"the script is not compiled", (char *) nullptr);
	return TCL_ERROR;
    }
    EmitImage(static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1), out);
    if (!StageWritten(out, "error writing bytecode stream: ")
	    || !WithinSourceLineAllowance(interp, out, out.size() - imageStart)) {
	return TCL_ERROR;
    }
    EmitScriptPostamble(out);
    if (!StageWritten(out, "error writing script postamble: ")) {
	return TCL_ERROR;
    }
    if (Tcl_Flush(chan) != TCL_OK) {
	Tcl_AppendResult(interp, "error flushing bytecode stream: Tcl_Flush: ",
		Tcl_PosixError(interp), (char *) nullptr);
	return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace dremlin
