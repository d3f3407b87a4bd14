/*
 * main.cpp --
 *
 *	dremlin: compiles Tcl files and trees to bytecode files, checks their
 *	syntax, or dumps compiled files. Exit status 0 when everything
 *	succeeded, 1 when any file failed, 2 for a usage error.
 */
#include "compile.h"
#include "dump.h"
#include "interrupt.h"
#include "options.h"
#include "pool.h"
#include "report.h"
#include "tree.h"

#include <tcl.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

using namespace dremlin::tool;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/* Creates the directory that will hold output; false with the reason in
 * diagnostic when it cannot. */
bool MakeOutputDirectory(const Job &job, Diagnostic &diagnostic)
{
    std::filesystem::path parent = std::filesystem::path(job.output).parent_path();
    std::error_code code;
    if (parent.empty() || std::filesystem::is_directory(parent, code)) {
	return true;
    }
    std::filesystem::create_directories(parent, code);
    if (code) {
	diagnostic = {job.input, 0, "couldn't create directory \"" + parent.string()
		+ "\": " + SystemErrorText(code.value())};
	return false;
    }
    return true;
}

int CompileAll(const Options &options)
{
    std::vector<Job> found;
    std::vector<Diagnostic> setupErrors;
    CollectJobs(options, found, setupErrors);

    std::vector<Job> jobs;
    size_t skipped = 0;
    for (const Job &job : found) {
	Diagnostic diagnostic;
	if (!options.check && !options.force && IsUpToDate(job)) {
	    skipped++;
	} else if (!options.check && !MakeOutputDirectory(job, diagnostic)) {
	    setupErrors.push_back(diagnostic);
	} else {
	    jobs.push_back(job);
	}
    }

    Reporter reporter(jobs.size(), options.quiet);
    for (const Diagnostic &diagnostic : setupErrors) {
	reporter.error(diagnostic);
    }
    StopOnInterrupt();
    RunJobs(options, options.jobs, jobs.size(), [&](FileCompiler &compiler, size_t index) {
	reporter.finished(index, compiler.run(jobs[index]));
    });
    EndIfInterrupted();
    reporter.summary(options.check, skipped);
    return reporter.failures() > 0 ? kExitFailed : kExitOk;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
	std::fprintf(stderr, "dremlin: %s\n%s", error.c_str(),
		"Try \"dremlin --help\" for more information.\n");
	return kExitUsage;
    }
    switch (options.mode) {
    case Options::Mode::Help:
	std::fputs(UsageText(), stdout);
	return kExitOk;
    case Options::Mode::Version:
	std::printf("dremlin %s (compiler and mervane %s, Tcl %s)\n", DREMLIN_VERSION,
		DREMLIN_VERSION, TCL_PATCH_LEVEL);
	return kExitOk;
    default:
	break;
    }
    Tcl_FindExecutable(argv[0]);
    int status = options.mode == Options::Mode::Dump ? DumpFiles(options.paths)
						     : CompileAll(options);
    std::fflush(stdout);
    /* Every interpreter is gone by now: give Tcl's memory back, so that a
     * leak checker sees only what really leaked. */
    Tcl_Finalize();
    return status;
}
