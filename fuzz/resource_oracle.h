/*
 * resource_oracle.h --
 *
 *	The fuzzers' resource oracle: a phase whose cost is out of
 *	proportion to its input is a finding, as a crash is. A phase (the
 *	loader's read, build and verify of a file; the compiler's compile,
 *	write and load of a script) is measured by the most bytes it had
 *	allocated at once beyond what was allocated when it began, and by
 *	the CPU time of the thread. Either must stay within a linear bound of
 *	the input's size (a Bound: so much for each byte, beyond a fixed
 *	allowance for the smallest inputs).
 *
 *	The bytes come from the sanitizers' allocation hooks, so the memory
 *	oracle runs only in the libFuzzer builds (the ordinary build that
 *	replays the regressions has no hooks, and measures nothing). Time
 *	is noisy on a shared machine: a phase over its bound is measured
 *	twice more and reported only if every run is over it, which a cost
 *	that grows faster than its input always is at the sizes the
 *	campaigns reach (max_len 64 KB) and a short stall is not. With
 *	DREMLIN_FUZZ_COSTS set, every measure is printed (to calibrate the
 *	bounds on a corpus).
 */
#ifndef DREMLIN_FUZZ_RESOURCE_ORACLE_H
#define DREMLIN_FUZZ_RESOURCE_ORACLE_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" {
/* From the sanitizer runtime; null without one (weak). */
int __sanitizer_install_malloc_and_free_hooks(
	void (*mallocHook)(const volatile void *, size_t),
	void (*freeHook)(const volatile void *)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));
}

namespace fuzz {

struct Bound {
    double bytesPerInputByte, freeBytes;
    double microsecondsPerInputByte, freeMicroseconds;
};

/* Ten to twenty times what the seeds and corpora of the campaigns reach
 * (under the sanitizers): loading reached 12 bytes and 0.23 us per byte
 * of image text, compiling 33 bytes and 4.2 us per byte of script. A
 * cost that grows with the square of the input passes these within the
 * 64 KB (loader) and 16 KB (compiler) inputs of a campaign. */
constexpr Bound kLoadBound = {256, 4.0 * 1024 * 1024, 2, 50000};
constexpr Bound kCompileBound = {512, 4.0 * 1024 * 1024, 40, 100000};

class ResourceOracle {
public:
    /* Installs the allocation hooks, where there are any. */
    static void Install()
    {
	if (__sanitizer_install_malloc_and_free_hooks != nullptr
		&& __sanitizer_get_allocated_size != nullptr) {
	    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
	    enabled_ = true;
	}
    }

    /* Runs phase (a callable, run again to confirm an excess) on an input
     * of inputBytes; aborts, naming what, when its cost exceeds the
     * bound. Without hooks it only runs the phase once. */
    template <typename Phase>
    static void Check(const char *what, const Bound &bound, size_t inputBytes,
	    Phase phase)
    {
	if (!enabled_) {
	    phase();
	    return;
	}
	double bytes = 0, micros = 0;
	Measure(phase, bytes, micros);
	if (std::getenv("DREMLIN_FUZZ_COSTS") != nullptr) {
	    std::fprintf(stderr, "cost: %s: %zu input bytes, %.0f bytes, %.0f us\n",
		    what, inputBytes, bytes, micros);
	}
	double byteBound = bound.freeBytes + bound.bytesPerInputByte * double(inputBytes);
	double timeBound = bound.freeMicroseconds
		+ bound.microsecondsPerInputByte * double(inputBytes);
	if (bytes > byteBound) {
	    Report(what, "allocated at once", bytes, byteBound, inputBytes);
	}
	for (int run = 0; micros > timeBound && run < 2; run++) {
	    double again = 0;
	    Measure(phase, bytes, again);
	    micros = again < micros ? again : micros;
	}
	if (micros > timeBound) {
	    Report(what, "microseconds of CPU time", micros, timeBound, inputBytes);
	}
    }

private:
    template <typename Phase>
    static void Measure(Phase &phase, double &bytes, double &micros)
    {
	long start = live_.load();
	peak_.store(start);
	double begin = ThreadMicroseconds();
	phase();
	micros = ThreadMicroseconds() - begin;
	bytes = double(peak_.load() - start);
    }

    static double ThreadMicroseconds()
    {
	timespec now;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
    }

    [[noreturn]] static void Report(const char *what, const char *unit, double cost,
	    double bound, size_t inputBytes)
    {
	std::fprintf(stderr, "==resource oracle: %s took %.0f %s for an input of"
		" %zu bytes, more than the linear bound %.0f\n", what, cost, unit,
		inputBytes, bound);
	std::abort();
    }

    static void OnMalloc(const volatile void *, size_t size)
    {
	long now = live_.fetch_add(long(size)) + long(size);
	long peak = peak_.load();
	while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
	}
    }

    static void OnFree(const volatile void *p)
    {
	if (p != nullptr) {
	    live_.fetch_sub(long(__sanitizer_get_allocated_size(p)));
	}
    }

    static inline std::atomic<long> live_{0};
    static inline std::atomic<long> peak_{0};
    static inline bool enabled_ = false;
};

} // namespace fuzz

#endif /* DREMLIN_FUZZ_RESOURCE_ORACLE_H */
