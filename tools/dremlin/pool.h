/*
 * pool.h --
 *
 *	The worker pool: N threads, each with its own FileCompiler (and so its
 *	own interpreter, created, used and deleted on that thread, as Tcl
 *	requires), taking jobs in list order.
 */
#ifndef DREMLIN_TOOL_POOL_H
#define DREMLIN_TOOL_POOL_H

#include "compile.h"

#include <functional>

namespace dremlin::tool {

/* Called on a worker thread with that worker's compiler and the index of
 * the job to run; must be safe to call from several threads at once. */
using JobRunner = std::function<void(FileCompiler &compiler, size_t index)>;

/* Runs jobs 0 .. count-1 on min(threads, count) workers and returns when
 * all are done. */
void RunJobs(const Options &options, int threads, size_t count, const JobRunner &run);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_POOL_H */
