/*
 * report.cpp --
 *
 *	Errors go to stderr, one a line; the count goes to stdout. The
 *	progress line appears only on a terminal, only once a run has lasted
 *	a moment, and is redrawn at most ten times a second.
 */
#include "report.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace dremlin::tool {

namespace {

// Stores each job's outcome under its index and prints only the unbroken run of finished jobs from
// the front, so workers may finish in any order. The public methods that change state take the
// mutex, and the private ones rely on their caller holding it. A progress line is erased before an
// error is printed and redrawn afterwards. The summary reads running counters, so it belongs after
// the last job.
constexpr auto kProgressDelay = std::chrono::milliseconds(300);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

/* "1 file", "2 files". */
std::string Files(size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

} // namespace

Reporter::Reporter(size_t total, bool quiet)
    : quiet_(quiet), progress_(!quiet && isatty(STDERR_FILENO)), total_(total),
      outcomes_(total), start_(std::chrono::steady_clock::now()), lastProgress_(start_)
{
}

void Reporter::print(const Diagnostic &diagnostic)
{
    clearProgress();
    std::fprintf(stderr, "%s\n", FormatDiagnostic(diagnostic).c_str());
}

void Reporter::error(const Diagnostic &diagnostic)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_++;
    print(diagnostic);
}

void Reporter::warning(const std::string &message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!quiet_) {
	clearProgress();
	std::fprintf(stderr, "dremlin: warning: %s\n", message.c_str());
    }
}

void Reporter::pruned(size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pruneRan_ = true;
    pruned_ = count;
}

void Reporter::finished(size_t index, std::optional<Diagnostic> outcome, bool compiled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_++;
    if (outcome) {
	failures_++;
	jobFailures_++;
    } else if (!compiled) {
	copied_++;
    }
    outcomes_[index] = std::move(outcome);
    // An empty outer optional means the job is still running; an empty inner one means it
    // succeeded. If job 2 finishes first, nothing prints; job 0 then releases itself, and job 1
    // releases both 1 and 2.
    for (; nextToPrint_ < total_ && outcomes_[nextToPrint_]; nextToPrint_++) {
	if (*outcomes_[nextToPrint_]) {
	    print(**outcomes_[nextToPrint_]);
	}
	outcomes_[nextToPrint_]->reset();
    }
    showProgress();
}

void Reporter::showProgress()
{
    auto now = std::chrono::steady_clock::now();
    // The last job skips the interval, though not the initial delay, so a line already showing
    // ends at the full count.
    if (!progress_ || now - start_ < kProgressDelay
	    || (progressShown_ && now - lastProgress_ < kProgressInterval && done_ < total_)) {
	return;
    }
    lastProgress_ = now;
    progressShown_ = true;
    std::fprintf(stderr, "\r[%zu/%zu] files", done_, total_);
    std::fflush(stderr);
}

void Reporter::clearProgress()
{
    if (progressShown_) {
	std::fprintf(stderr, "\r\033[K");
	progressShown_ = false;
    }
}

void Reporter::summary(bool check, size_t skipped, bool tree)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearProgress();
    std::fflush(stderr);
    if (quiet_) {
	return;
    }
    size_t succeeded = done_ - jobFailures_ - copied_;
    std::string removed = pruneRan_ ? ", removed " + std::to_string(pruned_) : "";
    if (check) {
	std::printf("dremlin: checked %s, %zu failed\n", Files(done_).c_str(), failures_);
    } else if (tree) {
	std::printf("dremlin: compiled %s, copied %zu, skipped %zu up to date, %zu failed%s\n",
		Files(succeeded).c_str(), copied_, skipped, failures_, removed.c_str());
    } else {
	std::printf("dremlin: compiled %s, skipped %zu up to date, %zu failed%s\n",
		Files(succeeded).c_str(), skipped, failures_, removed.c_str());
    }
}

} // namespace dremlin::tool
