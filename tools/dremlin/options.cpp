/*
 * options.cpp --
 *
 *	Command line parsing. Options and paths may be mixed; "--" ends the
 *	options. The word "dump" before "--", wherever it stands, selects the
 *	dump of compiled files (a file of that name is given as ./dump).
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
    "  -x REGEX        keep as source the files whose path in the tree matches REGEX\n"
    "  --zvb-names     under -o, write only the compiled files, as NAME.zvb\n"
    "  --with-loader   put the loader package into DIR/lib for the outputs to find\n"
    "  --loader-dir D  the loader package directory to ship (mervane1.4)\n"
    "  -j N            compile in N worker threads (default: number of cores)\n"
    "  -f              compile and copy everything, also what is up to date\n"
    "  -preamble TEXT  put TEXT and a line feed at the top of every output\n"
    "  --lines         write format 3: errors report the source's lines\n"
    "  --check         compile without writing anything (a syntax check)\n"
    "  --pkgindex      compile pkgIndex.tcl files found in directories too\n"
    "  --prune         under -o DIR, remove what the run does not write there\n"
    "  -q              print nothing but errors\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "  --              end the options: later words are paths\n"
    "\n"
    "A script whose first line starts with #! keeps that line first in its\n"
    "output, unless -preamble is given.\n"
    "\n"
    "Errors are printed as FILE:LINE: MESSAGE. Exit status: 0 when every file\n"
    "compiled, 1 when any failed, 2 for a usage error.\n";

/* Parses a positive decimal number of worker threads. */
bool ParseJobs(const char *text, int &jobs)
{
    // strtol leaves end at the first character it did not use: end == text means no digits, and a
    // leftover character rejects input such as "4x". An overflowing number comes back as LONG_MAX
    // or LONG_MIN, so the range test catches it too and the cast to int cannot truncate.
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
	options.excludePatterns.emplace_back(pattern);
    } catch (const std::regex_error &) {
	error = std::string("-x: \"") + pattern
		+ "\" is not a regular expression (ECMAScript syntax)";
	return false;
    }
    return true;
}

int DefaultJobs()
{
    // hardware_concurrency may return 0 when the count is unknown, and 0 would read as "not yet
    // defaulted" in Options::jobs.
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

/* Cursor over argv that hands out option values. */
class Words {
public:
    Words(int argc, char **argv) : argc_(argc), argv_(argv) {}
    bool more() const { return index_ < argc_; }
    // Does no bounds check, so call it only after more() has returned true.
    const char *next() { return argv_[index_++]; }
    // Takes the following word whatever it looks like: "-o -f" makes "-f" the directory. Null
    // means the command line ended.
    const char *value() { return more() ? next() : nullptr; }

private:
    int argc_;
    char **argv_;
    // Starts past argv[0], the program name.
    int index_ = 1;
};

} // namespace

const char *UsageText()
{
    return kUsage;
}

namespace {

enum class Parsed { Yes, Unknown, Failed };

/* Takes the value of an option from words; false, with missing as the
 * reason in error, when there is none (or it is empty, unless emptyOk). */
bool TakeValue(Words &words, bool emptyOk, const char *missing, const char *&value,
	std::string &error)
{
    value = words.value();
    if (value != nullptr && (emptyOk || *value != '\0')) {
	return true;
    }
    error = missing;
    return false;
}

/* The options of compiling that take no value: each sets its member. */
struct Flag {
    const char *name;
    bool Options::*member;
};

const Flag kFlags[] = {
    {"-f", &Options::force},
    {"-q", &Options::quiet},
    {"--check", &Options::check},
    {"--lines", &Options::withLines},
    {"--pkgindex", &Options::withPkgIndex},
    {"--zvb-names", &Options::zvbNames},
    {"--with-loader", &Options::withLoader},
    {"--prune", &Options::prune},
};

bool ParseFlag(const std::string &word, Options &options)
{
    for (const Flag &flag : kFlags) {
	if (word == flag.name) {
	    options.*flag.member = true;
	    return true;
	}
    }
    return false;
}

/* One option of compiling: sets it in options, or tells that word is no
 * such option. */
Parsed ParseCompileOption(const std::string &word, Words &words, Options &options,
	std::string &error)
{
    const char *value = nullptr;
    if (ParseFlag(word, options)) {
	return Parsed::Yes;
    } else if (word == "-o") {
	if (!TakeValue(words, false, "-o needs a directory", value, error)) {
	    return Parsed::Failed;
	}
	options.outputDir = value;
    } else if (word == "--loader-dir") {
	if (!TakeValue(words, false, "--loader-dir needs a directory", value, error)) {
	    return Parsed::Failed;
	}
	options.withLoader = true;
	options.loaderDir = value;
    } else if (word == "-x") {
	if (!TakeValue(words, true, "-x needs a regular expression", value, error)
		|| !AddExclude(value, options, error)) {
	    return Parsed::Failed;
	}
    } else if (word == "-j" || word.compare(0, 2, "-j") == 0) {
	const char *count = word == "-j" ? words.value() : word.c_str() + 2;
	if (count == nullptr || !ParseJobs(count, options.jobs)) {
	    error = "-j needs a number of threads from 1 to 1024";
	    return Parsed::Failed;
	}
    } else if (word == "-preamble" || word == "--preamble") {
	if (!TakeValue(words, true, "missing value for the -preamble flag", value, error)) {
	    return Parsed::Failed;
	}
	options.hasPreamble = true;
	options.preamble = value;
    } else {
	return Parsed::Unknown;
    }
    return Parsed::Yes;
}

/* The usage errors of option combinations, once every word is read. */
bool CheckCombinations(const Options &options, const std::string &dumpOption,
	std::string &error)
{
    if (options.mode == Options::Mode::Dump && !dumpOption.empty()) {
	error = "option \"" + dumpOption + "\" does not apply to dump";
    } else if (options.paths.empty()) {
	error = options.mode == Options::Mode::Dump ? "dump needs a file"
						      : "no file or directory given";
    } else if (options.withLoader && options.outputDir.empty()) {
	error = "--with-loader needs -o DIR";
    } else if (options.prune && (options.outputDir.empty() || options.check)) {
	error = options.check ? "--prune removes files, --check writes none: give one of them"
			      : "--prune needs -o DIR";
    }
    return error.empty();
}

} // namespace

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    Words words(argc, argv);
    bool optionsEnded = false;
    std::string compileOption;	/* The first option of compiling given. */
    while (words.more()) {
	std::string word = words.next();
	if (!optionsEnded && word == "dump") {
	    options.mode = Options::Mode::Dump;
	} else if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
	    options.paths.push_back(word);
	} else if (word == "--") {
	    optionsEnded = true;
	} else if (word == "--help" || word == "-h") {
	    options.mode = Options::Mode::Help;
	    return true;
	} else if (word == "--version") {
	    options.mode = Options::Mode::Version;
	    return true;
	} else {
	    Parsed parsed = ParseCompileOption(word, words, options, error);
	    if (parsed != Parsed::Yes) {
		error = parsed == Parsed::Unknown ? "unknown option \"" + word + "\"" : error;
		return false;
	    }
	    compileOption = compileOption.empty() ? word : compileOption;
	}
    }
    if (!CheckCombinations(options, compileOption, error)) {
	return false;
    }
    if (options.jobs == 0) {
	options.jobs = DefaultJobs();
    }
    return true;
}

} // namespace dremlin::tool
