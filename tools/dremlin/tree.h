/*
 * tree.h --
 *
 *	From the paths of the command line to the list of jobs: directory
 *	walks, output names, which files are compiled and which copied,
 *	symbolic links, duplicate and collision checks.
 */
#ifndef DREMLIN_TOOL_TREE_H
#define DREMLIN_TOOL_TREE_H

#include "diagnostics.h"
#include "options.h"

#include <string>
#include <vector>

namespace dremlin::tool {

/* One file to compile, copy or link, and where it goes. */
struct Job {
    enum class Kind { Compile, Copy, Link };

    Kind kind = Kind::Compile;
    std::string input;		/* Path of the file, as found. */
    std::string output;		/* Path of the file to write. */
    std::string linkTarget;	/* Link: the text of the link to make. */
    int depth = -1;		/* Directories between -o DIR and the output,
				 * -1 when the output is not in such a tree. */
    std::string preamble;	/* Compile: the text to put first, filled in
				 * before the job runs. */
};

/* A directory of the output tree and the one of the input it mirrors. */
struct TreeDirectory {
    std::string input;
    std::string output;
};

struct JobList {
    std::vector<Job> jobs;
    std::vector<TreeDirectory> directories;	/* In walk order. */
    bool tree = false;		/* -o DIR writes a tree that mirrors the inputs. */
    std::vector<std::string> warnings;	/* Printed, but nothing failed. */
};

/* A path made absolute, with links and dot components resolved as far as
 * it exists. */
std::string CanonicalPath(const std::string &path);

/* Whether path is dir or below it; both canonical. */
bool PathIsInside(const std::string &path, const std::string &dir);

/*
 * Collects the jobs for options.paths in command line order, files of a
 * directory sorted by name, and for loaderDir, when not empty, the copy of
 * the loader package into the tree. An input named twice is handled once.
 * Paths that do not exist or cannot be read, directories without a Tcl
 * file, and inputs whose output would be the input itself or the output of
 * another input, go to errors instead; -x patterns that matched no file
 * give warnings.
 */
void CollectJobs(const Options &options, const std::string &loaderDir, JobList &list,
	std::vector<Diagnostic> &errors);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_TREE_H */
