/*
 * tree.h --
 *
 *	From the paths of the command line to the list of files to compile:
 *	directory walks, output names, duplicate and collision checks, and
 *	the up-to-date test.
 */
#ifndef DREMLIN_TOOL_TREE_H
#define DREMLIN_TOOL_TREE_H

#include "diagnostics.h"
#include "options.h"

#include <string>
#include <vector>

namespace dremlin::tool {

/* One input file and where its bytecode goes. */
struct Job {
    std::string input;		/* Path of the Tcl file, as found. */
    std::string output;		/* Path of the bytecode file. */
};

/*
 * Collects the jobs for options.paths in command line order, files of a
 * directory sorted by name. An input named twice is compiled once. Paths
 * that do not exist or cannot be read, and inputs whose output would be
 * the input itself or the output of another input, go to errors instead.
 */
void CollectJobs(const Options &options, std::vector<Job> &jobs,
	std::vector<Diagnostic> &errors);

/* True when the job's output exists and is newer than its input. */
bool IsUpToDate(const Job &job);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_TREE_H */
