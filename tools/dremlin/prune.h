/*
 * prune.h --
 *
 *	--prune: removes from the tree under -o DIR what the run did not
 *	write there, such as the outputs of inputs deleted since the last run.
 */
#ifndef DREMLIN_TOOL_PRUNE_H
#define DREMLIN_TOOL_PRUNE_H

#include "diagnostics.h"
#include "tree.h"

#include <string>
#include <vector>

namespace dremlin::tool {

/*
 * Removes every entry below outputDir that is neither an output of a job
 * of found nor a directory on the way to one; with zvbNames, only the
 * .zvb files among them. Nothing is removed when an input lies inside
 * outputDir (it would go too) or when setup errors tell that an input
 * could not be read (its outputs would go). Returns the number of entries
 * removed; what could not be removed, or why nothing was, goes to errors.
 */
size_t PruneTree(const std::string &outputDir, bool zvbNames, const JobList &found,
	bool setupFailed, std::vector<Diagnostic> &errors);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_PRUNE_H */
