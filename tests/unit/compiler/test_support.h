/*
 * test_support.h --
 *
 *	Shared fixtures of the compiler's unit tests: a fresh interpreter with
 *	the package loaded, and an in-memory output channel that records what
 *	is written and can be told to fail.
 */
#ifndef DREMLIN_TEST_SUPPORT_H
#define DREMLIN_TEST_SUPPORT_H

#include "dremlinInt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace dremlin::test {

/* Each test gets its own interpreter with Dremlin_Init run on it. */
class InterpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
	static bool found = (Tcl_FindExecutable(nullptr), true);
	(void) found;
	interp = Tcl_CreateInterp();
	ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
	ASSERT_EQ(Dremlin_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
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
    std::string ErrorCode()
    {
	Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
	Tcl_IncrRefCount(options);
	Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
	Tcl_IncrRefCount(key);
	Tcl_Obj *code = nullptr;
	Tcl_DictObjGet(nullptr, options, key, &code);
	std::string text = code ? Tcl_GetString(code) : "";
	Tcl_DecrRefCount(key);
	Tcl_DecrRefCount(options);
	return text;
    }

    Tcl_Interp *interp = nullptr;
};

/*
 * An unbuffered, binary output channel that keeps every byte written and
 * counts the calls that reach it. With failAfterBytes >= 0 it accepts that
 * many bytes in all and then fails every write with ENOSPC.
 */
class MemoryChannel {
public:
    explicit MemoryChannel(Tcl_Interp *interp, long failAfterBytes = -1)
	: interp_(interp), failAfter_(failAfterBytes)
    {
	channel_ = Tcl_CreateChannel(&kType, NextName().c_str(), this, TCL_WRITABLE);
	Tcl_RegisterChannel(interp_, channel_);
	Tcl_SetChannelOption(nullptr, channel_, "-buffering", "none");
	Tcl_SetChannelOption(nullptr, channel_, "-translation", "binary");
    }
    MemoryChannel(const MemoryChannel &) = delete;
    MemoryChannel &operator=(const MemoryChannel &) = delete;
    ~MemoryChannel()
    {
	if (channel_ != nullptr) {
	    Tcl_UnregisterChannel(interp_, channel_);
	}
    }

    Tcl_Channel channel() const { return channel_; }
    const std::string &text() const { return text_; }
    int writes() const { return writes_; }

private:
    static std::string NextName()
    {
	static int counter = 0;
	return "memchan" + std::to_string(++counter);
    }

    static int Close(ClientData data, Tcl_Interp *)
    {
	static_cast<MemoryChannel *>(data)->channel_ = nullptr;
	return 0;
    }
    static int Input(ClientData, char *, int, int *errorCodePtr)
    {
	*errorCodePtr = EINVAL;
	return -1;
    }
    static int Output(ClientData data, const char *buf, int toWrite, int *errorCodePtr)
    {
	auto self = static_cast<MemoryChannel *>(data);
	self->writes_++;
	if (self->failAfter_ >= 0) {
	    long room = self->failAfter_ - static_cast<long>(self->text_.size());
	    if (room < toWrite) {
		*errorCodePtr = ENOSPC;
		return -1;
	    }
	}
	self->text_.append(buf, toWrite);
	return toWrite;
    }
    static void Watch(ClientData, int) {}
    static int Handle(ClientData, int, ClientData *) { return TCL_ERROR; }

    static const Tcl_ChannelType kType;

    Tcl_Interp *interp_;
    Tcl_Channel channel_ = nullptr;
    long failAfter_;
    std::string text_;
    int writes_ = 0;
};

inline const Tcl_ChannelType MemoryChannel::kType = {
    "memory", TCL_CHANNEL_VERSION_5, MemoryChannel::Close, MemoryChannel::Input,
    MemoryChannel::Output, nullptr, nullptr, nullptr, MemoryChannel::Watch,
    MemoryChannel::Handle, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

} // namespace dremlin::test

#endif /* DREMLIN_TEST_SUPPORT_H */
