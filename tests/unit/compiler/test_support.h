/*
 * test_support.h --
 *
 *	Shared fixture of the compiler's unit tests: a fresh interpreter with
 *	the package loaded. Their output channel is MemoryChannel, behind the
 *	writer's output buffer for tests of single emitters (EmitterOutput).
 */
#ifndef DREMLIN_TEST_SUPPORT_H
#define DREMLIN_TEST_SUPPORT_H

#include "common/types.h"
#include "driver/driver.h"
#include "front/front.h"
#include "mend/mend.h"
#include "procs/procs.h"
#include "writer/writer.h"
#include "memory_channel.h"
#include "test_interp.h"

#include <gtest/gtest.h>

#include <string>

namespace dremlin::test {

/* Each test gets its own interpreter with Dremlin_Init run on it. */
class InterpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
	interp = CreateInterp();
	ASSERT_TRUE(InitPackages(interp, {Dremlin_Init}));
    }
    void TearDown() override
    {
	if (interp != nullptr) {
	    Tcl_DeleteInterp(interp);
	}
    }

    std::string Result() const { return Tcl_GetStringResult(interp); }

    /* Evaluates a script that must succeed and returns its result. */
    std::string Eval(const std::string &script)
    {
	EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Result();
	return Result();
    }

    /* The -errorcode that the last error left in the return options. */
    std::string ErrorCode() const { return ErrorCodeOf(interp); }

    Tcl_Interp *interp = nullptr;
};

/*
 * What single emitters write: the writer's output buffer over a
 * MemoryChannel. text() hands the channel what was put so far and returns
 * all that reached it.
 */
class EmitterOutput {
public:
    explicit EmitterOutput(Tcl_Interp *interp, WriteFailure failure = {},
	    int formatVersion = dremlin::format::kPlainFormatVersion)
	: channel_(interp, failure), out_(interp, channel_.channel(), formatVersion) {}

    Output &out() { return out_; }
    /* What the emitters put: what reached the channel, and after a failure
     * what was gathered before it (which a file never gets). */
    std::string text()
    {
	out_.Flush();
	return channel_.text() + std::string(out_.pending());
    }
    int writes() const { return channel_.writes(); }

private:
    MemoryChannel channel_;
    Output out_;
};

} // namespace dremlin::test

#endif /* DREMLIN_TEST_SUPPORT_H */
