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
#include <thread>
#include <vector>

namespace dremlin::tool {

namespace {

void Work(const Options &options, std::atomic<size_t> &next, size_t count,
	const JobRunner &run)
{
    FileCompiler compiler(options);
    for (size_t index = next++; index < count && !Interrupted(); index = next++) {
	run(compiler, index);
    }
}

/* A worker thread also releases what Tcl keeps for the thread. */
void WorkOnThread(const Options &options, std::atomic<size_t> &next, size_t count,
	const JobRunner &run)
{
    Work(options, next, count, run);
    Tcl_FinalizeThread();
}

} // namespace

void RunJobs(const Options &options, int threads, size_t count, const JobRunner &run)
{
    std::atomic<size_t> next{0};
    size_t workers = std::min(static_cast<size_t>(std::max(threads, 1)), count);
    if (workers <= 1) {
	Work(options, next, count, run);
	return;
    }
    std::vector<std::thread> pool;
    for (size_t i = 0; i < workers; i++) {
	pool.emplace_back(WorkOnThread, std::cref(options), std::ref(next), count, std::cref(run));
    }
    for (std::thread &worker : pool) {
	worker.join();
    }
}

} // namespace dremlin::tool
