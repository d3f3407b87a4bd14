/*
 * allocation_failure_test.cpp --
 *
 *	Loading when memory runs out. While a test holds a FailingAllocations,
 *	every allocation of at least a given size fails: through Tcl's
 *	attempt-allocator, which the loader uses for the structures whose
 *	sizes a file declares, or through operator new, which the reader's and
 *	the builder's containers use. This program defines both functions, and
 *	the dynamic linker binds Tcl's stubs table and the loader to them. A
 *	load that meets such a failure must end in a Tcl error with the
 *	-errorcode MERVANE MEMORY, never an abort or an exception through Tcl,
 *	and leave the interpreter as it was: the same text loads once memory
 *	is back, and the sanitizer build checks that nothing built is leaked.
 */
#include "reliability_support.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

/* 0: no allocation fails. */
std::atomic<size_t> attemptFailsFrom{0};
std::atomic<size_t> newFailsFrom{0};

bool Fails(const std::atomic<size_t> &from, size_t size)
{
    size_t limit = from.load();
    return limit != 0 && size >= limit;
}

} // namespace

/* The function itself, not the stubs table entry that tcl.h names so. */
#undef Tcl_AttemptAlloc
extern "C" __attribute__((visibility("default"))) char *Tcl_AttemptAlloc(unsigned int size)
{
    using AttemptAlloc = char *(*)(unsigned int);
    static const AttemptAlloc real = reinterpret_cast<AttemptAlloc>(
	    dlsym(RTLD_NEXT, "Tcl_AttemptAlloc"));
    return Fails(attemptFailsFrom, size) ? nullptr : real(size);
}

/* The replacements pair malloc with free, which GCC cannot see through. */
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size)
{
    if (!Fails(newFailsFrom, size)) {
	if (void *p = std::malloc(size != 0 ? size : 1)) {
	    return p;
	}
    }
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}

/* The standard library's temporary buffers (std::stable_sort) come from the
 * nothrow form and go back through its delete: both must pair with the
 * replacements above, or the sanitizer sees malloc freed as new. */
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    if (Fails(newFailsFrom, size)) {
	return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

namespace {

using dremlin::reliability::CompileToText;
using dremlin::reliability::EvalFileText;
using dremlin::reliability::NewInterp;
using dremlin::test::ErrorCodeOf;

/* Makes allocations of at least `from` bytes fail for its lifetime. */
class FailingAllocations {
public:
    FailingAllocations(std::atomic<size_t> &which, size_t from) : which_(which)
    {
	which_ = from;
    }
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;
    ~FailingAllocations() { which_ = 0; }

private:
    std::atomic<size_t> &which_;
};

/* A script whose top-level code is about 200 KB and whose procedure has a
 * foreach and a dict update (aux data) and a long local name. */
std::string LargeScript()
{
    std::string script = "proc p {" + std::string(300, 'v') + "} {\n"
	    "    set d {k 1}\n"
	    "    foreach {a b} $" + std::string(300, 'v') + " { dict update d k w {} }\n"
	    "    return ok\n}\n";
    for (int i = 0; i < 20000; i++) {
	script += "set x" + std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    return script + "p {1 2}\n";
}

struct FailureCase {
    const char *name;
    std::atomic<size_t> *allocator;
    size_t from;
};

class AllocationFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AllocationFailureTest, IsATclErrorAndTheTextLoadsAfterwards)
{
    const FailureCase &c = GetParam();
    Tcl_Interp *interp = NewInterp();
    std::string text = CompileToText(interp, LargeScript());
    ASSERT_FALSE(text.empty());
    int code;
    {
	FailingAllocations failing(*c.allocator, c.from);
	code = EvalFileText(interp, text);
    }
    EXPECT_EQ(code, TCL_ERROR);
    EXPECT_EQ(ErrorCodeOf(interp).rfind("MERVANE MEMORY", 0), 0u)
	    << ErrorCodeOf(interp) << ": " << Tcl_GetStringResult(interp);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("not enough memory"),
	    std::string::npos) << Tcl_GetStringResult(interp);
    ASSERT_EQ(EvalFileText(interp, text), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "ok");
    Tcl_DeleteInterp(interp);
}

/* The top-level ByteCode block is the only attempt-allocation of 100 KB
 * or more, and the code the first container of that size; at 64 bytes the
 * first to fail is the procedure's local with its 300-byte name, and at
 * 1 byte every container of the reader and the builder fails. */
INSTANTIATE_TEST_SUITE_P(Allocators, AllocationFailureTest, ::testing::Values(
    FailureCase{"ByteCodeBlock", &attemptFailsFrom, 100000},
    FailureCase{"ProcedureParts", &attemptFailsFrom, 64},
    FailureCase{"CodeContainer", &newFailsFrom, 100000},
    FailureCase{"EveryContainer", &newFailsFrom, 1}),
    [](const ::testing::TestParamInfo<FailureCase> &info) {
	return std::string(info.param.name);
    });

} // namespace
