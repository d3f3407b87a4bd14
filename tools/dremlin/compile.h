/*
 * compile.h --
 *
 *	One worker's compiler: an interpreter with the compiler package, made
 *	and used on one thread only, that compiles or checks one file at a
 *	time.
 */
#ifndef DREMLIN_TOOL_COMPILE_H
#define DREMLIN_TOOL_COMPILE_H

#include "diagnostics.h"
#include "interrupt.h"
#include "options.h"
#include "tree.h"

#include "common/holders.h"

#include <tcl.h>

#include <optional>

namespace dremlin::tool {

class FileCompiler {
public:
    explicit FileCompiler(const Options &options);
    ~FileCompiler();
    FileCompiler(const FileCompiler &) = delete;
    FileCompiler &operator=(const FileCompiler &) = delete;

    /* Compiles (or with --check only checks) job.input. Returns the
     * error when it failed. */
    std::optional<Diagnostic> run(const Job &job);

private:
    std::optional<Diagnostic> compile(const Job &job);
    std::optional<Diagnostic> writeOutput(const Job &job);
    std::optional<Diagnostic> check(const Job &job);
    Diagnostic failure(const Job &job, int fileLine, Tcl_Obj *script);

    const Options &options_;
    Tcl_Interp *interp_;
    std::string initError_;	/* Why the package could not be set up. */
    std::string temporary_;	/* The output being written, or empty. */
    TemporarySlot slot_;	/* Shows temporary_ to the interrupt handler. */
};

/* Reads a script file as the compiler does (the channel's defaults) into
 * a new object, or returns an empty holder, with a message in interp's
 * result when interp is not null. */
ObjRef ReadScript(Tcl_Interp *interp, const std::string &path);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_COMPILE_H */
