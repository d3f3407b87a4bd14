/*
 * interrupt.cpp --
 *
 *	The handler does only what is safe in a signal handler: it sets a
 *	lock-free flag, or on a second signal unlinks the files named in the
 *	slots, restores the default action and raises the signal again, so
 *	that the program ends as killed by it.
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
std::atomic<int> interruptSignal{0};

void Die(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void OnSignal(int signal)
{
    if (interruptSignal.exchange(signal) == 0) {
	return;
    }
    for (int i = 0; i < kSlots; i++) {
	const char *path = slots[i].load();
	if (path != nullptr) {
	    unlink(path);
	}
    }
    Die(signal);
}

} // namespace

void StopOnInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
	sigaction(signal, &action, nullptr);
    }
}

bool Interrupted()
{
    return interruptSignal.load() != 0;
}

void EndIfInterrupted()
{
    int signal = interruptSignal.load();
    if (signal != 0) {
	Die(signal);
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
