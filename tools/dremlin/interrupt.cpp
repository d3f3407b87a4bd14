/*
 * interrupt.cpp --
 *
 *	The handler does only what is safe in a signal handler: it sets a
 *	lock-free flag, or on a second signal restores the default action and
 *	raises the signal again, so that the program ends as killed by it.
 */
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace dremlin::tool {

namespace {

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

} // namespace dremlin::tool
