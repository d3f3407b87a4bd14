/*
 * pool.cpp --
 *
 *	Workers take the next job index from a shared counter, so a slow file
 *	holds up only its own worker.
 */
#include "pool.h"

#include "interrupt.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace dremlin::tool {

namespace {

/* Holds every worker until all have set up their compilers: the package's
 * set-up writes process-wide values (the stubs pointers, the format
 * version) that compiling reads, so no worker compiles while another is
 * still setting up. */
class StartLine {
public:
    explicit StartLine(size_t workers) : waiting_(workers) {}

    void arriveAndWait()
    {
	std::unique_lock<std::mutex> lock(mutex_);
	if (--waiting_ == 0) {
	    allThere_.notify_all();
	}
	allThere_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    size_t waiting_;
    std::mutex mutex_;
    std::condition_variable allThere_;
};

void Work(const Options &options, StartLine &start, std::atomic<size_t> &next,
	size_t count, const JobRunner &run)
{
    FileCompiler compiler(options);
    start.arriveAndWait();
    for (size_t index = next++; index < count && !Interrupted(); index = next++) {
	run(compiler, index);
    }
}

/* A worker thread also releases what Tcl keeps for the thread. */
void WorkOnThread(const Options &options, StartLine &start, std::atomic<size_t> &next,
	size_t count, const JobRunner &run)
{
    Work(options, start, next, count, run);
    Tcl_FinalizeThread();
}

} // namespace

void RunJobs(const Options &options, int threads, size_t count, const JobRunner &run)
{
    std::atomic<size_t> next{0};
    size_t workers = std::min(static_cast<size_t>(std::max(threads, 1)), count);
    StartLine start(std::max<size_t>(workers, 1));
    if (workers <= 1) {
	Work(options, start, next, count, run);
	return;
    }
    std::vector<std::thread> pool;
    for (size_t i = 0; i < workers; i++) {
	pool.emplace_back(WorkOnThread, std::cref(options), std::ref(start), std::ref(next),
		count, std::cref(run));
    }
    for (std::thread &worker : pool) {
	worker.join();
    }
}

} // namespace dremlin::tool
