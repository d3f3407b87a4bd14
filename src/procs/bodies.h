/*
 * bodies.h --
 *
 *	What the procedure body compiler shares beyond procs.h: the
 *	process-wide counter behind the names of its temporary commands.
 */
#ifndef DREMLIN_PROCS_BODIES_H
#define DREMLIN_PROCS_BODIES_H

#include <atomic>

namespace dremlin {

/*
 * Next number for a temporary command name "$$compiler$$dummy<N>". Shared
 * by every interpreter of the process and read and advanced in one atomic
 * step, since interpreters of several threads compile at the same time.
 * Starts at 1 and never goes back.
 */
extern std::atomic<int> dummyCmdCounter;

/* Longest procedure name shown whole in a compile error's information. */
constexpr int kErrorInfoNameLimit = 50;

} // namespace dremlin

#endif /* DREMLIN_PROCS_BODIES_H */
