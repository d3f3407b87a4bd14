/*
 * main.cpp --
 *
 *	dremlin: compiles Tcl files and trees to bytecode files, checks their
 *	syntax, or dumps compiled files. Exit status 0 when everything
 *	succeeded, 1 when any file failed, 2 for a usage error.
 */
#include "compile.h"
#include "copy.h"
#include "dump.h"
#include "interrupt.h"
#include "loader_ship.h"
#include "options.h"
#include "pool.h"
#include "prune.h"
#include "record.h"
#include "report.h"
#include "tree.h"

#include "driver/output_file.h"

#include <sys/stat.h>
#include <tcl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

using namespace dremlin::tool;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/* Creates a directory of the output and its parents; false with the
 * reason in diagnostic when it cannot. */
bool MakeDirectory(const std::string &path, const std::string &input, Diagnostic &diagnostic)
{
    std::error_code code;
    if (path.empty() || std::filesystem::is_directory(path, code)) {
	return true;
    }
    std::filesystem::create_directories(path, code);
    if (code) {
	diagnostic = {input, 0, "couldn't create directory \"" + path + "\": "
		+ SystemErrorText(code.value())};
	return false;
    }
    return true;
}

/* Lets the owner write into a directory of the tree that a run before
 * gave a read-only mode of its input's; the mode is given back at the
 * end. A directory that stays read-only fails on its files. */
void MakeWritable(const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
	chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR | S_IXUSR);
    }
}

std::string ParentOf(const std::string &path)
{
    return std::filesystem::path(path).parent_path().string();
}

/* The first line of a script when it is a "#!" line, without its line
 * end; otherwise empty. */
std::string ShebangLine(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 2, "#!") != 0) {
	return "";
    }
    if (!line.empty() && line.back() == '\r') {
	line.pop_back();
    }
    return line;
}

bool IsPackageIndex(const std::string &path)
{
    return std::filesystem::path(path).filename() == "pkgIndex.tcl";
}

/* The text put before the loader call of job's output: the user's
 * preamble, or else the input's own "#!" line, which must stay first for
 * the system to run the output as it runs the input; the line that finds
 * a shipped loader; in a package index, the guard of its loader request;
 * the record line. */
std::string PreambleFor(const Options &options, const Job &job)
{
    std::string head;
    std::string first = options.hasPreamble ? options.preamble : ShebangLine(job.input);
    if (options.hasPreamble || !first.empty()) {
	head += first + "\n";
    }
    if (options.withLoader && job.depth >= 0) {
	head += LoaderPathLine(job.depth) + "\n";
    }
    if (IsPackageIndex(job.input)) {
	head += IndexLoaderGuardLine() + "\n";
    }
    return PreambleWithRecord(job.input, head, ToolLoaderError(), options.withLines);
}

bool IsUpToDate(const Options &options, Job &job)
{
    if (job.kind != Job::Kind::Compile) {
	return !options.force && CopyIsUpToDate(job);
    }
    job.preamble = PreambleFor(options, job);
    return !options.force && !job.preamble.empty()
	    && OutputHasPreamble(job.output, job.preamble);
}

/* Removes the temporary files that killed runs left for the outputs,
 * reading each directory once. */
void RemoveLeftovers(const std::vector<Job> &jobs)
{
    std::map<std::string, std::vector<std::string>> byDirectory;
    for (const Job &job : jobs) {
	std::filesystem::path output(job.output);
	std::string dir = output.parent_path().string();
	byDirectory[dir.empty() ? "." : dir].push_back(output.filename().string());
    }
    for (const auto &[dir, names] : byDirectory) {
	dremlin::RemoveStaleTemporaries(dir, names);
    }
}

/* Gives the directories of the tree the permission bits of those they
 * mirror, deepest first, once everything is written into them. */
void CopyDirectoryModes(const std::vector<TreeDirectory> &directories)
{
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
	struct stat info;
	if (stat(it->input.c_str(), &info) == 0) {
	    chmod(it->output.c_str(), info.st_mode & 07777);
	}
    }
}

/* Makes the directories of the tree; those that could not be made are
 * returned, reported once for all the files that would go into them. */
std::set<std::string> MakeTreeDirectories(const JobList &found, std::vector<Diagnostic> &errors)
{
    std::set<std::string> failed;
    Diagnostic diagnostic;
    for (const TreeDirectory &dir : found.directories) {
	if (MakeDirectory(dir.output, dir.input, diagnostic)) {
	    MakeWritable(dir.output);
	} else {
	    errors.push_back(diagnostic);
	    failed.insert(dir.output);
	}
    }
    return failed;
}

/* The jobs that are to run: all of them for --check, otherwise those not
 * up to date (counted in skipped) whose directory could be made. */
std::vector<Job> JobsToRun(const Options &options, JobList &found,
	std::vector<Diagnostic> &errors, size_t &skipped)
{
    if (options.check) {
	return found.jobs;
    }
    RemoveLeftovers(found.jobs);
    std::set<std::string> failedDirectories = MakeTreeDirectories(found, errors);
    std::vector<Job> jobs;
    Diagnostic diagnostic;
    for (Job &job : found.jobs) {
	if (failedDirectories.count(ParentOf(job.output)) > 0) {
	    continue;
	} else if (IsUpToDate(options, job)) {
	    skipped++;
	} else if (!MakeDirectory(ParentOf(job.output), job.input, diagnostic)) {
	    errors.push_back(diagnostic);
	} else {
	    jobs.push_back(job);
	}
    }
    return jobs;
}

/* The loader package to ship, when --with-loader asks for one; false when
 * it cannot be found, reported, before anything is written. */
bool FindLoaderToShip(const Options &options, std::string &dir)
{
    if (!options.withLoader || options.check) {
	return true;
    }
    std::string error;
    dir = FindLoaderPackage(options, error);
    if (dir.empty()) {
	std::fprintf(stderr, "--with-loader: %s; nothing written\n", error.c_str());
	return false;
    }
    return true;
}

int CompileAll(const Options &options)
{
    std::string loaderDir;
    if (!FindLoaderToShip(options, loaderDir)) {
	return kExitFailed;
    }
    JobList found;
    std::vector<Diagnostic> setupErrors;
    CollectJobs(options, loaderDir, found, setupErrors);
    size_t skipped = 0;
    std::vector<Job> jobs = JobsToRun(options, found, setupErrors, skipped);

    Reporter reporter(jobs.size(), options.quiet);
    for (const std::string &warning : found.warnings) {
	reporter.warning(warning);
    }
    for (const Diagnostic &error : setupErrors) {
	reporter.error(error);
    }
    StopOnInterrupt();
    RunJobs(options, options.jobs, jobs.size(), [&](FileCompiler &compiler, size_t index) {
	reporter.finished(index, compiler.run(jobs[index]),
		jobs[index].kind == Job::Kind::Compile);
    });
    EndIfInterrupted();
    if (!options.check) {
	CopyDirectoryModes(found.directories);
    }
    if (options.prune && !found.tree && !options.zvbNames) {
	reporter.error({options.outputDir, 0, "--prune removed nothing: -o names an output"
		" file here, not a tree"});
    } else if (options.prune) {
	std::vector<Diagnostic> pruneErrors;
	reporter.pruned(PruneTree(options.outputDir, options.zvbNames, found,
		!setupErrors.empty(), pruneErrors));
	for (const Diagnostic &error : pruneErrors) {
	    reporter.error(error);
	}
    }
    reporter.summary(options.check, skipped, found.tree);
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
