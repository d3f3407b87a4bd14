/*
 * compile.cpp --
 *
 *	Files are compiled through Compiler_CompileFileEx, which writes each
 *	output to a temporary file beside it and renames it into place once
 *	complete: an interrupted or failed run never leaves a partial output,
 *	and two runs never see each other's half-written files. --check reads
 *	files with the compiler's own reader, so it sees the script that
 *	`source` and the compiler see.
 */
#include "compile.h"

#include "copy.h"
#include "loader_ship.h"

#include "dremlin.h"
#include "common/holders.h"
#include "driver/read_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace dremlin::tool {

namespace {

/* Tcl expands a leading tilde in file names; a relative path that starts
 * with one is a plain name here. */
std::string TclFileName(const std::string &path)
{
    return !path.empty() && path[0] == '~' ? "./" + path : path;
}

/* An output that is a symbolic link (left where a link was shipped
 * before) is removed first: the compiler would write through it. */
void RemoveLinkAt(const std::string &path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
	unlink(path.c_str());
    }
}

} // namespace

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
    /* Compiled at the global level, the files read ::LoaderError. */
    Tcl_SetVar(interp_, "LoaderError", ToolLoaderError().c_str(), TCL_GLOBAL_ONLY);
}

FileCompiler::~FileCompiler()
{
    Tcl_DeleteInterp(interp_);
}

std::optional<Diagnostic> FileCompiler::run(const Job &job)
{
    if (job.kind != Job::Kind::Compile) {
	return CopyOrLink(job);
    }
    if (!initError_.empty()) {
	return Diagnostic{job.input, 0, initError_};
    }
    Tcl_ResetResult(interp_);
    return options_.check ? check(job) : compile(job);
}

std::optional<Diagnostic> FileCompiler::compile(const Job &job)
{
    RemoveLinkAt(job.output);
    const char *preamble = job.preamble.empty() ? nullptr : job.preamble.c_str();
    if (Compiler_CompileFileEx(interp_, TclFileName(job.input).c_str(),
	    TclFileName(job.output).c_str(), preamble,
	    (options_.withLines ? COMPILER_WITH_LINES : 0) | COMPILER_LEFTOVERS_REMOVED)
	    != TCL_OK) {
	return DiagnoseCompileError(interp_, job.input, FileLineFromErrorInfo(interp_));
    }
    return std::nullopt;
}

std::optional<Diagnostic> FileCompiler::check(const Job &job)
{
    dremlin::ObjRef script;
    std::string name = TclFileName(job.input);
    if (dremlin::ReadScriptFile(interp_, job.input.c_str(), name.c_str(), script) != TCL_OK) {
	return Diagnostic{job.input, 0, OneLine(Tcl_GetStringResult(interp_))};
    }
    if (Compiler_CompileObj(interp_, script.get()) == TCL_ERROR) {
	return DiagnoseCompileError(interp_, job.input, Tcl_GetErrorLine(interp_));
    }
    return std::nullopt;
}

} // namespace dremlin::tool
