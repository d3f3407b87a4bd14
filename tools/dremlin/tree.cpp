/*
 * tree.cpp --
 *
 *	Walks the command line's paths. Directories are walked in name order
 *	so that the list, and with it the order of messages, is the same on
 *	every run; symbolic links to directories are not followed, which keeps
 *	a walk finite.
 */
#include "tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace dremlin::tool {

namespace {

constexpr const char *kSourceExtension = ".tcl";
constexpr const char *kBytecodeExtension = ".zvb";
constexpr const char *kPackageIndex = "pkgIndex.tcl";

/* The name with its extension replaced by .zvb, as the compiler derives
 * its default output name: the extension is the last dot of the last
 * component, and a name without one gets .zvb added. */
std::string BytecodeName(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
	return path + kBytecodeExtension;
    }
    return path.substr(0, dot) + kBytecodeExtension;
}

bool HasSourceExtension(const std::string &name)
{
    size_t n = std::strlen(kSourceExtension);
    return name.size() > n && name.compare(name.size() - n, n, kSourceExtension) == 0;
}

/* Gathers jobs, remembering which inputs and outputs are taken. */
class Collector {
public:
    Collector(const Options &options, std::vector<Job> &jobs,
	    std::vector<Diagnostic> &errors)
	: options_(options), jobs_(jobs), errors_(errors) {}

    void addPath(const std::string &path)
    {
	std::error_code code;
	fs::file_status status = fs::status(path, code);
	if (code) {
	    errors_.push_back({path, 0, SystemErrorText(code.value())});
	} else if (fs::is_directory(status)) {
	    walk(path, path);
	} else if (!fs::is_regular_file(status)) {
	    /* A pipe or a device would be read until it ends, if ever. */
	    errors_.push_back({path, 0, "not a regular file"});
	} else {
	    addFile(path, fs::path(path).filename().string());
	}
    }

private:
    void walk(const std::string &root, const std::string &dir)
    {
	std::error_code code;
	std::vector<fs::directory_entry> entries;
	for (fs::directory_iterator it(dir, code), end; !code && it != end;
		it.increment(code)) {
	    entries.push_back(*it);
	}
	if (code) {
	    errors_.push_back({dir, 0, SystemErrorText(code.value())});
	    return;
	}
	std::sort(entries.begin(), entries.end(),
		[](const fs::directory_entry &a, const fs::directory_entry &b) {
		    return a.path().filename() < b.path().filename();
		});
	for (const fs::directory_entry &entry : entries) {
	    std::string name = entry.path().filename().string();
	    std::string path = JoinPath(dir, name);
	    std::error_code statCode;
	    bool directory = !entry.is_symlink(statCode) && entry.is_directory(statCode);
	    if (directory) {
		walk(root, path);
	    } else if (HasSourceExtension(name) && entry.is_regular_file(statCode)
		    && (options_.withPkgIndex || name != kPackageIndex)) {
		addFile(path, path.substr(root.size() + (root.back() == '/' ? 0 : 1)));
	    }
	}
    }

    static std::string JoinPath(const std::string &dir, const std::string &name)
    {
	return dir.back() == '/' ? dir + name : dir + "/" + name;
    }

    /* relative is the input's path below the directory given, or its file
     * name when the file itself was given; it places the output under -o. */
    void addFile(const std::string &input, const std::string &relative)
    {
	std::string output = options_.outputDir.empty()
		? BytecodeName(input)
		: JoinPath(options_.outputDir, BytecodeName(relative));
	std::string inputKey = Key(input);
	if (!inputs_.insert(inputKey).second) {
	    return;
	}
	std::string outputKey = Key(output);
	if (outputKey == inputKey) {
	    errors_.push_back({input, 0, "output \"" + output + "\" would overwrite the input"});
	    return;
	}
	auto taken = outputs_.emplace(outputKey, input);
	if (!taken.second) {
	    errors_.push_back({input, 0, "output \"" + output + "\" is also the output of \""
		    + taken.first->second + "\""});
	    return;
	}
	jobs_.push_back({input, output});
    }

    /* A name for comparing paths: the directory absolute, with links and
     * dot components resolved as far as it exists, and the file name. The
     * file name itself is not resolved: an output is renamed into place,
     * which replaces a link there rather than the file it points to. Each
     * directory is resolved once. */
    std::string Key(const std::string &path)
    {
	fs::path file(path);
	std::string dir = file.parent_path().string();
	auto known = directories_.find(dir);
	if (known == directories_.end()) {
	    std::error_code code;
	    fs::path canonical = fs::weakly_canonical(fs::absolute(dir.empty() ? "." : dir), code);
	    known = directories_.emplace(dir, code ? dir : canonical.string()).first;
	}
	return (fs::path(known->second) / file.filename()).string();
    }

    const Options &options_;
    std::vector<Job> &jobs_;
    std::vector<Diagnostic> &errors_;
    std::set<std::string> inputs_;
    std::map<std::string, std::string> outputs_;
    std::map<std::string, std::string> directories_;
};

bool ModificationTime(const std::string &path, struct timespec &when)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
	return false;
    }
    when = info.st_mtim;
    return true;
}

} // namespace

void CollectJobs(const Options &options, std::vector<Job> &jobs,
	std::vector<Diagnostic> &errors)
{
    Collector collector(options, jobs, errors);
    for (const std::string &path : options.paths) {
	collector.addPath(path);
    }
}

bool IsUpToDate(const Job &job)
{
    struct timespec input, output;
    if (!ModificationTime(job.input, input) || !ModificationTime(job.output, output)) {
	return false;
    }
    return output.tv_sec > input.tv_sec
	    || (output.tv_sec == input.tv_sec && output.tv_nsec > input.tv_nsec);
}

} // namespace dremlin::tool
