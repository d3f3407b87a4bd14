/*
 * compile.h --
 *
 *	One worker: an interpreter with the compiler package, made and used
 *	on one thread only, that compiles or checks one file at a time, and
 *	copies the files of a tree that are not compiled.
 */
#ifndef DREMLIN_TOOL_COMPILE_H
#define DREMLIN_TOOL_COMPILE_H

#include "diagnostics.h"
#include "options.h"
#include "tree.h"

#include <tcl.h>

#include <optional>

namespace dremlin::tool {

class FileCompiler {
public:
    explicit FileCompiler(const Options &options);
    ~FileCompiler();
    FileCompiler(const FileCompiler &) = delete;
    FileCompiler &operator=(const FileCompiler &) = delete;

    /* Runs the job: compiles (or with --check only checks) job.input, or
     * copies it. Returns the error when it failed. */
    std::optional<Diagnostic> run(const Job &job);

private:
    std::optional<Diagnostic> compile(const Job &job);
    std::optional<Diagnostic> check(const Job &job);

    const Options &options_;
    Tcl_Interp *interp_;
    std::string initError_;	/* Why the package could not be set up. */
};

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_COMPILE_H */
