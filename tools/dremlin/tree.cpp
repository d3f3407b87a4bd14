/*
 * tree.cpp --
 *
 *	Walks the command line's paths. Directories are walked in name order
 *	so that the list, and with it the order of messages, is the same on
 *	every run.
 *
 *	Beside the inputs (no -o), each Tcl file gets NAME.zvb next to it and
 *	nothing else is written; symbolic links to files are compiled, those
 *	to directories are not followed.
 *
 *	Under -o DIR the output mirrors each directory given: Tcl files (.tcl,
 *	.tm) compiled under their own names, files matching -x and all other
 *	files copied, every directory made. With --zvb-names only the Tcl
 *	files are written, as NAME.zvb, in the same layout.
 *	A symbolic link that leads to a file or directory inside the same
 *	directory given is made again as a link, so it leads to the compiled
 *	or copied counterpart; one that leads outside is followed (its file
 *	compiled or copied under the link's name, its directory walked), so
 *	that the tree holds all it needs; a dangling link is made as it is.
 *	No directory is walked twice, and the output directory itself is
 *	never walked, when it lies inside an input.
 *
 *	-x patterns are matched against the path below the directory given,
 *	so that they mean the same however the directory is named. In a Tcl
 *	library (a directory whose init.tcl defines `unknown`) the files that
 *	cannot run compiled stay source, with a warning that says so.
 */
#include "tree.h"

#include "loader_ship.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace dremlin::tool {

namespace {

constexpr const char *kTclExtensions[] = {".tcl", ".tm"};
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

bool HasTclExtension(const std::string &name)
{
    for (const char *extension : kTclExtensions) {
	size_t n = std::strlen(extension);
	if (name.size() > n && name.compare(name.size() - n, n, extension) == 0) {
	    return true;
	}
    }
    return false;
}

std::string JoinPath(const std::string &dir, const std::string &name)
{
    if (dir.empty() || name.empty()) {
	return dir.empty() ? name : dir;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int Depth(const std::string &relative)
{
    return static_cast<int>(std::count(relative.begin(), relative.end(), '/'));
}

/* The files of Tcl's library that stay source. Some run before package
 * loading works, or are package loading: Tcl_Init sources init.tcl, which
 * sets up `unknown`, `auto_load` and `package unknown`, and the first
 * package search loads package.tcl and tm.tcl (auto.tcl with them, by
 * tclIndex); compiled, each would need the loader before the loader can
 * be found. parray.tcl is copied by its text: tcltest defines its own
 * copy of `parray` from [info body parray]. */
constexpr const char *kBootstrapFiles[] = {"init.tcl", "package.tcl", "tm.tcl", "auto.tcl",
    "parray.tcl"};

bool IsBootstrapName(const std::string &name)
{
    for (const char *bootstrap : kBootstrapFiles) {
	if (name == bootstrap) {
	    return true;
	}
    }
    return false;
}

/* A Tcl library: its init.tcl defines Tcl's `unknown` procedure. */
bool HoldsTclInit(const std::string &dir)
{
    std::ifstream in(JoinPath(dir, "init.tcl"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex definesUnknown("(^|\n)proc unknown ");
    return std::regex_search(text, definesUnknown);
}

/* How a walk treats what it finds. */
struct WalkRoot {
    std::string canonical;	/* The directory given, resolved. */
    bool copyAll = false;	/* Copy even Tcl files (the loader package). */
    size_t compiled = 0;	/* Tcl files found in it, to compile. */
    size_t copied = 0;		/* Other files and links found in it. */
};

/* Gathers jobs, remembering which inputs and outputs are taken. */
class Collector {
public:
    Collector(const Options &options, JobList &list, std::vector<Diagnostic> &errors)
	: options_(options), list_(list), errors_(errors), warnings_(list.warnings),
	  excludeHits_(options.excludes.size(), 0)
    {
	tree_ = !options.outputDir.empty() && !SingleOutput();
	copies_ = tree_ && !options.zvbNames && !options.check;
	list_.tree = copies_;
	if (tree_) {
	    outputCanonical_ = CanonicalPath(options.outputDir);
	}
	for (const std::string &path : options.paths) {
	    std::error_code code;
	    if (fs::is_regular_file(path, code)) {
		named_.insert(Key(path));
	    }
	}
    }

    void addPath(const std::string &path)
    {
	std::error_code code;
	fs::file_status status = fs::status(path, code);
	if (code) {
	    errors_.push_back({path, 0, SystemErrorText(code.value())});
	} else if (fs::is_directory(status)) {
	    addRoot(path, "", false);
	} else if (!fs::is_regular_file(status)) {
	    /* A pipe or a device would be read until it ends, if ever. */
	    errors_.push_back({path, 0, "not a regular file"});
	} else if (SingleOutput()) {
	    addJob(Job::Kind::Compile, path, options_.outputDir, -1);
	} else {
	    std::string name = fs::path(path).filename().string();
	    addFile(path, name, nullptr);
	}
    }

    /* The loader package, copied whole into lib/ of the tree. */
    void addLoader(const std::string &dir)
    {
	addRoot(dir, LoaderPackagePath(), true);
    }

    /* Tells which directories are Tcl libraries whose bootstrap files
     * stay source. */
    void noteBootstrapFiles() const
    {
	for (const auto &[dir, names] : bootstrapKept_) {
	    std::string list;
	    for (const std::string &name : names) {
		list += (list.empty() ? "" : ", ") + name;
	    }
	    warnings_.push_back("\"" + dir + "\" is a Tcl library: " + list + " stay source,"
		    " since they run before a compiled file can find its loader (parray.tcl:"
		    " tcltest copies its text); the loader must be on auto_path"
		    " (TCLLIBPATH), or in the tree with --with-loader");
	}
    }

    /* Warns of each -x pattern that kept no Tcl file as source: most
     * likely a pattern that does not say what was meant. */
    void warnUnusedExcludes() const
    {
	for (size_t i = 0; i < options_.excludes.size(); i++) {
	    if (excludeHits_[i] == 0) {
		warnings_.push_back("-x \"" + options_.excludePatterns[i]
			+ "\" matched no Tcl file (it is searched for in the path below the"
			" directory given, such as plugins/rules.tcl)");
	    }
	}
    }

private:
    /* -o names the output file itself: one file given, and -o is neither
     * a directory nor a name ending in a slash. */
    bool SingleOutput() const
    {
	const std::string &out = options_.outputDir;
	std::error_code code;
	return !out.empty() && options_.paths.size() == 1 && out.back() != '/'
		&& !fs::is_directory(out, code) && fs::is_regular_file(options_.paths[0], code)
		&& !options_.withLoader;
    }

    void addRoot(const std::string &path, const std::string &outputPrefix, bool copyAll)
    {
	WalkRoot root{CanonicalPath(path), copyAll};
	if (tree_ && root.canonical == outputCanonical_) {
	    errors_.push_back({path, 0, "the output directory \"" + options_.outputDir
		    + "\" is this input directory itself: name another with -o"});
	    return;
	}
	/* Only links followed in this walk can bring it back to a directory;
	 * a directory inside another one given is walked for each. */
	walked_.clear();
	if (copies_ || copyAll) {
	    addDirectory(path, outputPrefix);
	}
	walk(root, path, outputPrefix, root.canonical);
	if (root.compiled == 0 && (root.copied == 0 || options_.check) && !copyAll) {
	    errors_.push_back({path, 0, "no Tcl files found"});
	}
    }

    void addDirectory(const std::string &input, const std::string &relative)
    {
	list_.directories.push_back({input, JoinPath(options_.outputDir, relative)});
    }

    /* canonical is dir resolved: the walk resolves only the directories
     * it reaches through a link, and extends its own path for the others
     * (resolving each one costs a readlink per component of its path). */
    void walk(WalkRoot &root, const std::string &dir, const std::string &relative,
	    const std::string &canonical)
    {
	if (tree_ && canonical == outputCanonical_) {
	    return;
	}
	if (!walked_.insert(canonical).second) {
	    errors_.push_back({dir, 0, "directory reached again through a symbolic link, "
		    "not walked twice"});
	    return;
	}
	/* The names of its files (Key) need it resolved no further. */
	directories_.emplace(dir, canonical);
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
	    addEntry(root, entry, JoinPath(dir, name), JoinPath(relative, name),
		    JoinPath(canonical, name));
	}
    }

    void addEntry(WalkRoot &root, const fs::directory_entry &entry, const std::string &path,
	    const std::string &relative, const std::string &canonical)
    {
	std::error_code code;
	bool link = entry.is_symlink(code);
	if (link && copies_ && addLink(root, path, relative)) {
	    return;
	}
	if (entry.is_directory(code)) {
	    if (link && !copies_) {
		return;		/* Only a copied tree follows links to directories. */
	    }
	    if (copies_) {
		addDirectory(path, relative);
	    }
	    walk(root, path, relative, link ? CanonicalPath(path) : canonical);
	} else if (entry.is_regular_file(code)) {
	    addFile(path, relative, &root);
	} else if (copies_) {
	    errors_.push_back({path, 0, "not a regular file, not copied"});
	}
    }

    /* Makes the link again when it leads inside the walked directory or
     * nowhere; false when it must be followed instead. */
    bool addLink(WalkRoot &root, const std::string &path, const std::string &relative)
    {
	std::error_code code;
	fs::path text = fs::read_symlink(path, code);
	if (code) {
	    return false;
	}
	bool dangling = !fs::exists(path, code);
	std::string target = CanonicalPath(path);
	if (!dangling && !PathIsInside(target, root.canonical)) {
	    return false;
	}
	if (!dangling && text.is_absolute()) {
	    text = fs::relative(target, CanonicalPath(fs::path(path).parent_path().string()), code);
	}
	addJob(Job::Kind::Link, path, JoinPath(options_.outputDir, relative),
		Depth(relative), text.string());
	root.copied++;
	return true;
    }

    /* Whether a file is compiled rather than copied. The -x patterns are
     * searched for in relative, the path below the directory given (the
     * path as given for a file named on the command line), and in it with
     * a slash before it, so that "/plugins/" finds that directory at the
     * top of the tree as below it. */
    bool IsCompiled(const std::string &relative, const std::string &name, bool named)
    {
	bool tclFile = named || (HasTclExtension(name)
		&& (options_.withPkgIndex || name != kPackageIndex));
	if (!tclFile) {
	    return false;
	}
	std::string rooted = "/" + relative;
	for (size_t i = 0; i < options_.excludes.size(); i++) {
	    if (std::regex_search(relative, options_.excludes[i])
		    || std::regex_search(rooted, options_.excludes[i])) {
		excludeHits_[i]++;
		return false;
	    }
	}
	return true;
    }

    /* Whether the file is one of Tcl's bootstrap files in a Tcl library,
     * which stays source; noted once per directory. */
    bool IsBootstrapFile(const std::string &input, const std::string &name)
    {
	if (!IsBootstrapName(name)) {
	    return false;
	}
	std::string dir = fs::path(input).parent_path().string();
	auto known = libraries_.find(dir);
	if (known == libraries_.end()) {
	    known = libraries_.emplace(dir, HoldsTclInit(dir.empty() ? "." : dir)).first;
	}
	if (known->second) {
	    bootstrapKept_[dir.empty() ? "." : dir].push_back(name);
	}
	return known->second;
    }

    /* relative is the input's path below the directory given, or its file
     * name when the file itself was given (root null). */
    void addFile(const std::string &input, const std::string &relative, WalkRoot *root)
    {
	std::string name = fs::path(input).filename().string();
	/* A file named on the command line is compiled also when a
	 * directory given before it holds it. */
	bool named = root == nullptr || named_.count(Key(input)) > 0;
	bool compiled = (root == nullptr || !root->copyAll) && !IsBootstrapFile(input, name)
		&& IsCompiled(root == nullptr ? input : relative, name, named);
	if (compiled) {
	    std::string output = !tree_ ? BytecodeName(input)
		    : JoinPath(options_.outputDir,
			    options_.zvbNames ? BytecodeName(relative) : relative);
	    addJob(Job::Kind::Compile, input, output, tree_ ? Depth(relative) : -1);
	    if (root != nullptr) {
		root->compiled++;
	    }
	} else if (copies_ || (root != nullptr && root->copyAll)) {
	    addJob(Job::Kind::Copy, input, JoinPath(options_.outputDir, relative),
		    Depth(relative));
	    if (root != nullptr) {
		root->copied++;
	    }
	}
    }

    /* Adds the job unless its input is taken (silently) or its output
     * (an error); false when it was not added. */
    bool addJob(Job::Kind kind, const std::string &input, const std::string &output,
	    int depth, const std::string &linkTarget = "")
    {
	std::string inputKey = Key(input);
	if (!inputs_.insert(inputKey).second) {
	    return false;
	}
	std::string outputKey = Key(output);
	if (outputKey == inputKey) {
	    errors_.push_back({input, 0, "output \"" + output + "\" would overwrite the input"});
	    return false;
	}
	auto taken = outputs_.emplace(outputKey, input);
	if (!taken.second) {
	    errors_.push_back({input, 0, "output \"" + output + "\" is also the output of \""
		    + taken.first->second + "\""});
	    return false;
	}
	Job job;
	job.kind = kind;
	job.input = input;
	job.output = output;
	job.linkTarget = linkTarget;
	job.depth = depth;
	list_.jobs.push_back(job);
	return true;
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
	    known = directories_.emplace(dir, CanonicalPath(dir)).first;
	}
	return (fs::path(known->second) / file.filename()).string();
    }

    const Options &options_;
    JobList &list_;
    std::vector<Diagnostic> &errors_;
    std::vector<std::string> &warnings_;
    std::vector<size_t> excludeHits_;	/* Tcl files each -x kept as source. */
    std::map<std::string, bool> libraries_;	/* Directories: a Tcl library? */
    std::map<std::string, std::vector<std::string>> bootstrapKept_;
    bool tree_ = false;		/* Outputs go below -o DIR. */
    bool copies_ = false;	/* Files not compiled are copied. */
    std::string outputCanonical_;
    std::set<std::string> walked_;	/* Directories of the current walk. */
    std::set<std::string> named_;	/* Files given on the command line. */
    std::set<std::string> inputs_;
    std::map<std::string, std::string> outputs_;
    std::map<std::string, std::string> directories_;
};

} // namespace

std::string CanonicalPath(const std::string &path)
{
    std::error_code code;
    fs::path canonical = fs::weakly_canonical(fs::absolute(path.empty() ? "." : path), code);
    return code ? path : canonical.string();
}

bool PathIsInside(const std::string &path, const std::string &dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0
	    && (dir.back() == '/' || path[dir.size()] == '/'));
}

void CollectJobs(const Options &options, const std::string &loaderDir, JobList &list,
	std::vector<Diagnostic> &errors)
{
    Collector collector(options, list, errors);
    for (const std::string &path : options.paths) {
	collector.addPath(path);
    }
    if (!loaderDir.empty()) {
	collector.addLoader(loaderDir);
    }
    collector.noteBootstrapFiles();
    collector.warnUnusedExcludes();
}

} // namespace dremlin::tool
