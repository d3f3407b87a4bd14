/*
 * report.h --
 *
 *	What the user sees of a run: errors in the order of the file list,
 *	whatever order the workers finish in, a progress line on a terminal,
 *	and the closing count.
 */
#ifndef DREMLIN_TOOL_REPORT_H
#define DREMLIN_TOOL_REPORT_H

#include "diagnostics.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dremlin::tool {

class Reporter {
public:
    /* total is the number of files the workers will run. */
    Reporter(size_t total, bool quiet);

    /* An error found before any compilation (a path of the command line),
     * or by --prune after them. */
    void error(const Diagnostic &diagnostic);

    /* Something to tell that fails nothing; not printed with -q. */
    void warning(const std::string &message);

    /* --prune removed count entries: the closing count tells it. */
    void pruned(size_t count);

    /* Job index has finished, with an error or without; compiled tells a
     * compilation from a copy. Thread safe. */
    void finished(size_t index, std::optional<Diagnostic> outcome, bool compiled);

    /* Ends the progress line and prints the closing count unless quiet;
     * the count tells the copies made when tree is set. */
    void summary(bool check, size_t skipped, bool tree);

    size_t failures() const { return failures_; }

private:
    void print(const Diagnostic &diagnostic);
    void showProgress();
    void clearProgress();

    bool quiet_;
    bool progress_;		/* Show a progress line: stderr is a terminal. */
    bool progressShown_ = false;
    size_t total_;
    size_t done_ = 0;
    size_t failures_ = 0;		/* Path errors and failed jobs. */
    size_t jobFailures_ = 0;
    size_t copied_ = 0;
    bool pruneRan_ = false;
    size_t pruned_ = 0;
    size_t nextToPrint_ = 0;
    std::vector<std::optional<std::optional<Diagnostic>>> outcomes_;
    std::chrono::steady_clock::time_point start_, lastProgress_;
    std::mutex mutex_;
};

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_REPORT_H */
