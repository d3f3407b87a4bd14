/*
 * prune.cpp --
 *
 *	The outputs that are kept are those of the run's jobs, which exist for
 *	every input found, up to date, written or failed; the directories kept
 *	are those on the way to them and those the tree mirrors. Paths are
 *	compared as the jobs name them, made lexically normal: they all start
 *	with -o DIR as given.
 */
#include "prune.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace dremlin::tool {

namespace {

std::string Normal(const std::string &path)
{
    std::string normal = fs::path(path).lexically_normal().string();
    return normal.size() > 1 && normal.back() == '/' ? normal.substr(0, normal.size() - 1)
						      : normal;
}

/* The outputs of the jobs and every directory from them up to root. */
std::set<std::string> KeptPaths(const std::string &root, const JobList &found)
{
    std::set<std::string> kept;
    for (const TreeDirectory &dir : found.directories) {
	kept.insert(Normal(dir.output));
    }
    for (const Job &job : found.jobs) {
	for (fs::path path = Normal(job.output); !path.empty() && path.string() != root;
		path = path.parent_path()) {
	    if (!kept.insert(path.string()).second) {
		break;
	    }
	}
    }
    return kept;
}

/* Why nothing may be removed, or empty. */
std::string PruneRefusal(const std::string &outputDir, const JobList &found, bool setupFailed)
{
    if (setupFailed) {
	return "--prune removed nothing, since not every input could be read";
    }
    std::string outputCanonical = CanonicalPath(outputDir);
    for (const Job &job : found.jobs) {
	if (PathIsInside(CanonicalPath(job.input), outputCanonical)) {
	    return "--prune removed nothing: the input \"" + job.input
		    + "\" lies inside the output directory";
	}
    }
    return "";
}

class Pruner {
public:
    Pruner(bool zvbNames, std::set<std::string> kept, std::vector<Diagnostic> &errors)
	: zvbNames_(zvbNames), kept_(std::move(kept)), errors_(errors) {}

    /* Removes what dir holds that is not kept, directories not kept
     * whole; symbolic links are removed, never followed. */
    void walk(const std::string &dir)
    {
	std::error_code code;
	std::vector<fs::directory_entry> entries;
	for (fs::directory_iterator it(dir, code), end; !code && it != end; it.increment(code)) {
	    entries.push_back(*it);
	}
	for (const fs::directory_entry &entry : entries) {
	    std::string path = Normal(entry.path().string());
	    bool directory = entry.is_directory(code) && !entry.is_symlink(code);
	    if (kept_.count(path) > 0) {
		if (directory) {
		    walk(path);
		}
	    } else if (!zvbNames_ || (!directory && entry.path().extension() == ".zvb")) {
		remove(path);
	    }
	}
    }

    size_t removed() const { return removed_; }

private:
    void remove(const std::string &path)
    {
	std::error_code code;
	std::uintmax_t count = fs::remove_all(path, code);
	if (code) {
	    errors_.push_back({path, 0, "couldn't remove: " + SystemErrorText(code.value())});
	} else {
	    removed_ += static_cast<size_t>(count);
	}
    }

    bool zvbNames_;
    std::set<std::string> kept_;
    std::vector<Diagnostic> &errors_;
    size_t removed_ = 0;
};

} // namespace

size_t PruneTree(const std::string &outputDir, bool zvbNames, const JobList &found,
	bool setupFailed, std::vector<Diagnostic> &errors)
{
    std::string refusal = PruneRefusal(outputDir, found, setupFailed);
    if (!refusal.empty()) {
	errors.push_back({outputDir, 0, refusal});
	return 0;
    }
    std::string root = Normal(outputDir);
    Pruner pruner(zvbNames, KeptPaths(root, found), errors);
    pruner.walk(root);
    return pruner.removed();
}

} // namespace dremlin::tool
