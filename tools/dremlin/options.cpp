/*
 * options.cpp --
 *
 *	Command line parsing. Options and paths may be mixed; "--" ends the
 *	options. A first word "dump" selects the dump of compiled files.
 */
#include "options.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace dremlin::tool {

namespace {

const char kUsage[] =
    "usage: dremlin [options] PATH...\n"
    "       dremlin dump FILE.zvb...\n"
    "\n"
    "Compiles each Tcl file given, and every .tcl and .tm file below each\n"
    "directory given, to a bytecode file. Without -o each goes beside its\n"
    "input as NAME.zvb; with -o DIR, DIR becomes a copy of the tree that runs\n"
    "in its place: Tcl files compiled under their own names, other files\n"
    "copied.\n"
    "\n"
    "options:\n"
    "  -o DIR          write the tree under DIR (a single file: -o OUTPUT)\n"
    "  -x REGEX        copy files whose path matches REGEX as source\n"
    "  --zvb-names     under -o, write only the compiled files, as NAME.zvb\n"
    "  --with-loader   put the loader package into DIR/lib for the outputs to find\n"
    "  --loader-dir D  the loader package directory to ship (mervane1.4)\n"
    "  -j N            compile in N worker threads (default: number of cores)\n"
    "  -f              compile and copy everything, also what is up to date\n"
    "  -preamble TEXT  put TEXT and a line feed at the top of every output\n"
    "  --lines         write format 3: errors report the source's lines\n"
    "  --check         compile without writing anything (a syntax check)\n"
    "  --pkgindex      compile pkgIndex.tcl files found in directories too\n"
    "  -q              print nothing but errors\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "Errors are printed as FILE:LINE: MESSAGE. Exit status: 0 when every file\n"
    "compiled, 1 when any failed, 2 for a usage error.\n";

/* Parses a positive decimal number of worker threads. */
bool ParseJobs(const char *text, int &jobs)
{
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1024) {
	return false;
    }
    jobs = static_cast<int>(value);
    return true;
}

/* Adds a -x pattern, an ECMAScript regular expression searched for in
 * each path; false with the reason in error when it does not parse. */
bool AddExclude(const char *pattern, Options &options, std::string &error)
{
    try {
	options.excludes.emplace_back(pattern, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error &) {
	error = std::string("-x: \"") + pattern
		+ "\" is not a regular expression (ECMAScript syntax)";
	return false;
    }
    return true;
}

int DefaultJobs()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

/* Cursor over argv that hands out option values. */
class Words {
public:
    Words(int argc, char **argv) : argc_(argc), argv_(argv) {}
    bool more() const { return index_ < argc_; }
    const char *next() { return argv_[index_++]; }
    const char *value() { return more() ? next() : nullptr; }

private:
    int argc_;
    char **argv_;
    int index_ = 1;
};

} // namespace

const char *UsageText()
{
    return kUsage;
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    Words words(argc, argv);
    if (words.more() && std::strcmp(argv[1], "dump") == 0) {
	options.mode = Options::Mode::Dump;
	words.next();
    }
    bool optionsEnded = false;
    while (words.more()) {
	std::string word = words.next();
	if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
	    options.paths.push_back(word);
	} else if (word == "--") {
	    optionsEnded = true;
	} else if (word == "--help" || word == "-h") {
	    options.mode = Options::Mode::Help;
	    return true;
	} else if (word == "--version") {
	    options.mode = Options::Mode::Version;
	    return true;
	} else if (options.mode == Options::Mode::Dump) {
	    error = "unknown option \"" + word + "\" for dump";
	    return false;
	} else if (word == "-f") {
	    options.force = true;
	} else if (word == "-q") {
	    options.quiet = true;
	} else if (word == "--check") {
	    options.check = true;
	} else if (word == "--lines") {
	    options.withLines = true;
	} else if (word == "--pkgindex") {
	    options.withPkgIndex = true;
	} else if (word == "-o") {
	    const char *dir = words.value();
	    if (dir == nullptr || *dir == '\0') {
		error = "-o needs a directory";
		return false;
	    }
	    options.outputDir = dir;
	} else if (word == "--zvb-names") {
	    options.zvbNames = true;
	} else if (word == "--with-loader") {
	    options.withLoader = true;
	} else if (word == "--loader-dir") {
	    const char *dir = words.value();
	    if (dir == nullptr || *dir == '\0') {
		error = "--loader-dir needs a directory";
		return false;
	    }
	    options.withLoader = true;
	    options.loaderDir = dir;
	} else if (word == "-x") {
	    const char *pattern = words.value();
	    if (pattern == nullptr || !AddExclude(pattern, options, error)) {
		error = pattern == nullptr ? "-x needs a regular expression" : error;
		return false;
	    }
	} else if (word == "-j" || word.compare(0, 2, "-j") == 0) {
	    const char *count = word == "-j" ? words.value() : word.c_str() + 2;
	    if (count == nullptr || !ParseJobs(count, options.jobs)) {
		error = "-j needs a number of threads from 1 to 1024";
		return false;
	    }
	} else if (word == "-preamble" || word == "--preamble") {
	    const char *text = words.value();
	    if (text == nullptr) {
		error = "missing value for the -preamble flag";
		return false;
	    }
	    options.hasPreamble = true;
	    options.preamble = text;
	} else {
	    error = "unknown option \"" + word + "\"";
	    return false;
	}
    }
    if (options.paths.empty()) {
	error = options.mode == Options::Mode::Dump ? "dump needs a file"
						      : "no file or directory given";
	return false;
    }
    if (options.withLoader && options.outputDir.empty()) {
	error = "--with-loader needs -o DIR";
	return false;
    }
    if (options.jobs == 0) {
	options.jobs = DefaultJobs();
    }
    return true;
}

} // namespace dremlin::tool
