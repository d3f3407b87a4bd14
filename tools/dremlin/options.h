/*
 * options.h --
 *
 *	The command line of dremlin: what to compile and how, or which file to
 *	dump.
 */
#ifndef DREMLIN_TOOL_OPTIONS_H
#define DREMLIN_TOOL_OPTIONS_H

#include <regex>
#include <string>
#include <vector>

namespace dremlin::tool {

struct Options {
    enum class Mode { Compile, Dump, Help, Version };

    Mode mode = Mode::Compile;
    std::vector<std::string> paths;	/* Files and directories, in order. */
    std::string outputDir;		/* -o DIR; empty: beside the input. */
    int jobs = 0;			/* -j N; 0 until defaulted. */
    bool force = false;			/* -f: ignore up-to-date outputs. */
    bool check = false;			/* --check: compile, write nothing. */
    bool quiet = false;			/* -q: print errors only. */
    bool withPkgIndex = false;		/* --pkgindex: compile pkgIndex.tcl. */
    bool zvbNames = false;		/* --zvb-names: X.tcl -> X.zvb under -o. */
    bool withLoader = false;		/* --with-loader: ship the loader too. */
    bool prune = false;			/* --prune: remove what -o DIR has over. */
    bool withLines = false;		/* --lines: format 3, with lines. */
    std::string loaderDir;		/* --loader-dir DIR; empty: found. */
    bool hasPreamble = false;
    std::string preamble;		/* -preamble TEXT. */
    std::vector<std::regex> excludes;	/* -x REGEX: files kept as source. */
    std::vector<std::string> excludePatterns;	/* Their text, for messages. */
};

/*
 * Fills options from argv. Returns true when the command line is usable;
 * otherwise false with a one-line reason in error (a usage error).
 */
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

/* The text of --help. */
const char *UsageText();

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_OPTIONS_H */
