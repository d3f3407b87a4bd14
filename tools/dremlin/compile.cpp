/*
 * compile.cpp --
 *
 *	A file is compiled into a temporary file beside its output, which is
 *	renamed over the output only once the compiler has written it whole.
 *	So an interrupted or failed run never leaves a partial output that a
 *	later run would take as up to date, and two runs never see each
 *	other's half-written files.
 */
#include "compile.h"

#include "dremlin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace dremlin::tool {

namespace {

/* Tcl expands a leading tilde in file names; a relative path that starts
 * with one is a plain name here. */
std::string TclFileName(const std::string &path)
{
    return !path.empty() && path[0] == '~' ? "./" + path : path;
}

std::string TemporaryName(const std::string &output)
{
    return output + "." + std::to_string(getpid()) + ".tmp";
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (std::string::size_type at = text.find(from); at != std::string::npos;
	    at = text.find(from, at + to.size())) {
	text.replace(at, from.size(), to);
    }
}

bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

ObjRef ReadScript(Tcl_Interp *interp, const std::string &path)
{
    std::string name = TclFileName(path);
    Tcl_Channel channel = Tcl_OpenFileChannel(interp, name.c_str(), "r", 0644);
    ObjRef script;
    if (channel != nullptr) {
	script = ObjRef(Tcl_NewObj());
	bool read = Tcl_ReadChars(channel, script.get(), -1, 0) >= 0;
	int readError = Tcl_GetErrno();
	bool closed = Tcl_Close(nullptr, channel) == TCL_OK;
	if (!read || !closed) {
	    /* Report the read's error when both failed. */
	    Tcl_SetErrno(read ? Tcl_GetErrno() : readError);
	    script = ObjRef();
	}
    }
    if (!script && interp != nullptr) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "couldn't read file \"", path.c_str(), "\": ",
		Tcl_PosixError(interp), (char *) nullptr);
    }
    return script;
}

FileCompiler::FileCompiler(const Options &options)
    : options_(options), interp_(Tcl_CreateInterp())
{
    /* The package's set-up also fills process-wide tables (the stubs
     * pointers, the type registry): one worker at a time. */
    static std::mutex setUp;
    std::lock_guard<std::mutex> lock(setUp);
    if (Dremlin_Init(interp_) != TCL_OK) {
	initError_ = std::string("cannot set up the compiler: ")
		+ Tcl_GetStringResult(interp_);
    }
}

FileCompiler::~FileCompiler()
{
    Tcl_DeleteInterp(interp_);
}

std::optional<Diagnostic> FileCompiler::run(const Job &job)
{
    if (!initError_.empty()) {
	return Diagnostic{job.input, 0, initError_};
    }
    Tcl_ResetResult(interp_);
    return options_.check ? check(job) : compile(job);
}

/* The diagnostic for the error now in the interpreter. script, the
 * file's text, places an error of a procedure body; when it is not at
 * hand it is read again, but only for an error with a line. */
Diagnostic FileCompiler::failure(const Job &job, int fileLine, Tcl_Obj *script)
{
    ObjRef reread;
    if (script == nullptr && fileLine > 0) {
	reread = ReadScript(nullptr, job.input);
	script = reread.get();
    }
    return DiagnoseCompileError(interp_, job.input, fileLine, script);
}

std::optional<Diagnostic> FileCompiler::compile(const Job &job)
{
    temporary_ = TemporaryName(job.output);
    slot_.set(temporary_.c_str());
    std::optional<Diagnostic> diagnostic = writeOutput(job);
    if (diagnostic) {
	unlink(temporary_.c_str());
    }
    slot_.clear();
    return diagnostic;
}

/* Compiles job.input to temporary_ and renames that to the output. */
std::optional<Diagnostic> FileCompiler::writeOutput(const Job &job)
{
    const char *preamble = options_.hasPreamble ? options_.preamble.c_str() : nullptr;
    int code = Compiler_CompileFile(interp_, TclFileName(job.input).c_str(),
	    TclFileName(temporary_).c_str(), preamble);
    if (code != TCL_OK) {
	Diagnostic diagnostic = failure(job, FileLineFromErrorInfo(interp_), nullptr);
	ReplaceAll(diagnostic.message, TclFileName(temporary_), job.output);
	return diagnostic;
    }
    if (!Exists(temporary_)) {
	return Diagnostic{job.input, 0, "the compiler wrote no output"};
    }
    if (std::rename(temporary_.c_str(), job.output.c_str()) != 0) {
	return Diagnostic{job.input, 0,
		"couldn't create output file \"" + job.output + "\": " + SystemErrorText(errno)};
    }
    return std::nullopt;
}

std::optional<Diagnostic> FileCompiler::check(const Job &job)
{
    ObjRef script = ReadScript(interp_, job.input);
    if (!script) {
	return Diagnostic{job.input, 0, OneLine(Tcl_GetStringResult(interp_))};
    }
    if (Compiler_CompileObj(interp_, script.get()) == TCL_ERROR) {
	return failure(job, Tcl_GetErrorLine(interp_), script.get());
    }
    return std::nullopt;
}

} // namespace dremlin::tool
