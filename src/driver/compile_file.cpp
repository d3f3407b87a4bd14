/*
 * compile_file.cpp --
 *
 *	From a script file to a bytecode file: resolve both names, derive the
 *	default output name, read the whole input as `source` would, compile
 *	it, and only then write the caller's preamble and the bytecode file
 *	into a temporary file that replaces the output once complete. Every
 *	message that names a file is made here.
 */
#include "driver/driver.h"
#include "writer/writer.h"
#include "common/format.h"
#include "common/holders.h"
#include "driver/output_file.h"
#include "driver/read_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

/* The longest part of the input name that compile errors quote. */
const int kMaxQuotedNameBytes = 150;

/* What goes into the output: the caller's preamble text (or none), the
 * compiled script, the format version to write it in, and whether the
 * caller has removed the temporary files left beside the output. */
struct FileContent {
    const char *preamble;
    Tcl_Obj *script;
    int formatVersion;
    bool leftoversRemoved;
};

/* Translates a file name (tilde expansion, native form) into ds, which
 * then holds the name as its own text. */
int TranslateName(Tcl_Interp *interp, const char *name, dremlin::DString &ds)
{
    const char *translated = Tcl_TranslateFileName(interp, name, ds.get());
    if (translated == nullptr) {
	return TCL_ERROR;
    }
    if (translated != ds.value()) {
	dremlin::DString copy;
	copy.append(translated);
	ds.setLength(0);
	ds.append(copy.value(), copy.length());
    }
    return TCL_OK;
}

/* Replaces the extension of the name in ds (if it has one, by Tcl's rule,
 * which never takes a dot of a directory for one) by the bytecode file extension. */
void DeriveOutputName(dremlin::DString &ds)
{
    const char *extension = TclGetExtension(ds.value());
    if (extension != nullptr) {
	ds.setLength(ds.length() - static_cast<int>(strlen(extension)));
    }
    ds.append(dremlin::format::kFileExtension);
}

/* Appends the "couldn't read file" message; errno must be set. */
void AppendReadError(Tcl_Interp *interp, const char *inputName)
{
    Tcl_AppendResult(interp, "couldn't read file \"", inputName, "\": ",
	    Tcl_PosixError(interp), (char *) nullptr);
}

/* Adds the file and line of a compile error to the error information. The
 * name is cut to its first 150 bytes, at a character boundary. */
void AddFileErrorInfo(Tcl_Interp *interp, const char *inputName)
{
    int length = static_cast<int>(strlen(inputName));
    if (length > kMaxQuotedNameBytes) {
	length = kMaxQuotedNameBytes;
	while (length > 0
		&& (static_cast<unsigned char>(inputName[length]) & 0xC0) == 0x80) {
	    length--;	/* Inside a UTF-8 sequence: leave it out whole. */
	}
    }
    char buffer[kMaxQuotedNameBytes + 64];
    snprintf(buffer, sizeof(buffer), "\n    (file \"%.*s\" line %d)", length,
	    inputName, Tcl_GetErrorLine(interp));
    Tcl_AddErrorInfo(interp, buffer);
}

/* Sets the "couldn't create output file" message; errno must be set. */
void SetCreateError(Tcl_Interp *interp, const char *outputName)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "couldn't create output file \"", outputName, "\": ",
	    Tcl_PosixError(interp), (char *) nullptr);
}

/* Writes the preamble text and the bytecode file to chan and closes it. */
int WriteAndClose(Tcl_Interp *interp, Tcl_Channel chan, const FileContent &content)
{
    int result = dremlin::EmitByteCodeFile(interp, content.script, chan, content.preamble,
	    content.formatVersion);

    /* Closed without the interpreter: a failing flush inside Tcl_Close
     * would otherwise replace the message of a failed write. */
    if (Tcl_Close(nullptr, chan) != TCL_OK) {
	Tcl_AppendResult(interp, "error closing bytecode stream: ",
		Tcl_PosixError(interp), (char *) nullptr);
	result = TCL_ERROR;
    }
    return result;
}

/* Removes a regular file; anything else (a device such as /dev/full, a
 * pipe) is left alone. */
void RemoveRegularFile(const char *name)
{
    dremlin::ObjRef path(Tcl_NewStringObj(name, -1));
    Tcl_StatBuf *info = Tcl_AllocStatBuf();
    if (Tcl_FSStat(path.get(), info) == 0 && S_ISREG(Tcl_GetModeFromStat(info))) {
	(void) Tcl_FSDeleteFile(path.get());
    }
    ckfree(info);
}

/* Whether Tcl's native filesystem holds the file name (rather than a
 * virtual filesystem of the application, which is written to directly). */
bool IsNativeFile(const char *name)
{
    dremlin::ObjRef path(Tcl_NewStringObj(name, -1));
    return Tcl_FSGetNativePath(path.get()) != nullptr;
}

/* Writes the output in place, as a device or a virtual file must be. A
 * virtual file that could not be written whole is removed: a file cut
 * short would be read as a damaged bytecode file. */
int WriteDirectly(Tcl_Interp *interp, const char *outputName, int permissions,
	const FileContent &content)
{
    Tcl_Channel chan = Tcl_OpenFileChannel(nullptr, outputName, "w", permissions);
    if (chan == nullptr) {
	SetCreateError(interp, outputName);
	return TCL_ERROR;
    }
    int result = WriteAndClose(interp, chan, content);
    if (result != TCL_OK) {
	RemoveRegularFile(outputName);
    }
    return result;
}

/* Whether creating a file beside target failed for want of permission
 * while target itself exists and may be written. */
bool IsWritableInLockedDirectory(const std::string &target)
{
    int reason = Tcl_GetErrno();
    bool writable = (reason == EACCES || reason == EPERM) && access(target.c_str(), W_OK) == 0;
    Tcl_SetErrno(reason);	/* The reason to report, if it is not. */
    return writable;
}

/*
 * Writes the preamble text and the bytecode file into a temporary file
 * beside the output, and renames it over the output once it is complete.
 * So a failed write (a full disk, a refused LoaderError message) leaves
 * an existing output, and an input compiled over itself, as they were.
 * An output that may not be written is refused as opening it would be.
 */
int WriteOutput(Tcl_Interp *interp, const char *outputName, int permissions,
	const FileContent &content)
{
    std::string target = dremlin::ResolveOutputPath(outputName);
    if (!IsNativeFile(outputName) || !dremlin::IsReplacedWhole(target)) {
	return WriteDirectly(interp, outputName, permissions, content);
    }
    if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
	Tcl_SetErrno(errno);
	SetCreateError(interp, outputName);
	return TCL_ERROR;
    }
    std::string temporary;
    Tcl_Channel chan = dremlin::CreateTemporary(target, permissions, temporary,
	    content.leftoversRemoved);
    if (chan == nullptr && IsWritableInLockedDirectory(target)) {
	/* No new file may be made beside the output, but the output itself
	 * may be written: write it in place, as the only way left. */
	return WriteDirectly(interp, outputName, permissions, content);
    }
    if (chan == nullptr) {
	SetCreateError(interp, outputName);
	return TCL_ERROR;
    }
    if (WriteAndClose(interp, chan, content) != TCL_OK) {
	unlink(temporary.c_str());
	return TCL_ERROR;
    }
    if (!dremlin::ReplaceWithTemporary(temporary, target)) {
	Tcl_SetErrno(errno);
	SetCreateError(interp, outputName);
	return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

extern "C" int Compiler_CompileFile(Tcl_Interp *interp, const char *inputName,
	const char *outputName, const char *preamble)
{
    return Compiler_CompileFileEx(interp, inputName, outputName, preamble, 0);
}

extern "C" int Compiler_CompileFileEx(Tcl_Interp *interp, const char *inputName,
	const char *outputName, const char *preamble, int flags)
{
    Tcl_ResetResult(interp);
    dremlin::DString nativeInput, nativeOutput;

    if (TranslateName(interp, inputName, nativeInput) != TCL_OK) {
	return TCL_ERROR;
    }
    if (outputName != nullptr) {
	if (TranslateName(interp, outputName, nativeOutput) != TCL_OK) {
	    return TCL_ERROR;
	}
    } else {
	nativeOutput.append(nativeInput.value(), nativeInput.length());
	DeriveOutputName(nativeOutput);
    }

    struct stat info;
    if (stat(nativeInput.value(), &info) != 0) {
	Tcl_SetErrno(errno);
	AppendReadError(interp, inputName);
	return TCL_ERROR;
    }
    int permissions = static_cast<int>(info.st_mode & 0777);

    dremlin::ObjRef script;
    if (dremlin::ReadScriptFile(interp, inputName, nativeInput.value(), script) != TCL_OK) {
	return TCL_ERROR;
    }

    int result = Compiler_CompileObj(interp, script.get());
    if (result == TCL_RETURN) {
	return TclUpdateReturnInfo(reinterpret_cast<Interp *>(interp));
    }
    if (result == TCL_ERROR) {
	AddFileErrorInfo(interp, inputName);
	return TCL_ERROR;
    }
    FileContent content = {preamble, script.get(), (flags & COMPILER_WITH_LINES)
	    ? dremlin::format::kLinesFormatVersion : dremlin::format::kPlainFormatVersion,
	(flags & COMPILER_LEFTOVERS_REMOVED) != 0};
    return WriteOutput(interp, nativeOutput.value(), permissions, content);
}
