/*
 * interrupt.cpp --
 *
 *	The handler may only do what is safe in a signal handler: it reads the
 *	slots (lock-free atomics), unlinks, restores the default action and
 *	raises the signal again, so that the program still ends as killed by
 *	it.
 */
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace dremlin::tool {

namespace {

/* One slot per worker; -j allows at most 1024 workers. */
constexpr int kSlots = 1024;
std::atomic<const char *> slots[kSlots];
std::atomic<int> slotsTaken{0};

void OnSignal(int signal)
{
    for (int i = 0; i < kSlots; i++) {
	const char *path = slots[i].load();
	if (path != nullptr) {
	    unlink(path);
	}
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

} // namespace

void RemoveTemporariesOnInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
	sigaction(signal, &action, nullptr);
    }
}

TemporarySlot::TemporarySlot()
{
    int index = slotsTaken++;
    index_ = index < kSlots ? index : -1;
}

void TemporarySlot::set(const char *path)
{
    if (index_ >= 0) {
	slots[index_].store(path);
    }
}

void TemporarySlot::clear()
{
    if (index_ >= 0) {
	slots[index_].store(nullptr);
    }
}

} // namespace dremlin::tool
