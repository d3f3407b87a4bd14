/*
 * reliability_support.h --
 *
 *	Shared pieces of the reliability tests: interpreters with both
 *	packages, a channel that fails its Nth write and tells whether it was
 *	closed, compiling a script into bytecode file text, and loading such
 *	text the way a sourced bytecode file does.
 */
#ifndef DREMLIN_RELIABILITY_SUPPORT_H
#define DREMLIN_RELIABILITY_SUPPORT_H

#include "dremlinInt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

extern "C" int Mervane_Init(Tcl_Interp *interp);

namespace dremlin::reliability {

/* Tcl_FindExecutable once per process, before the first interpreter. */
inline void InitTclOnce()
{
    static bool done = (Tcl_FindExecutable(nullptr), true);
    (void) done;
}

/* A new interpreter with Tcl's library and both packages initialised. */
inline Tcl_Interp *NewInterp()
{
    InitTclOnce();
    Tcl_Interp *interp = Tcl_CreateInterp();
    EXPECT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Dremlin_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Mervane_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    return interp;
}

/*
 * A binary, write-only channel that keeps what it is given and fails its
 * Nth write (counting from 1) and every write after it with ENOSPC; with
 * N = 0 it never fails. The channel is not registered anywhere, so
 * whoever writes to it closes it with Tcl_Close; closed() tells whether
 * that happened. The object must outlive the channel.
 */
class FailingChannel {
public:
    explicit FailingChannel(int failOnWrite = 0) : failOn_(failOnWrite)
    {
	channel_ = Tcl_CreateChannel(&kType, NextName().c_str(), this, TCL_WRITABLE);
	Tcl_SetChannelOption(nullptr, channel_, "-translation", "binary");
	Tcl_SetChannelOption(nullptr, channel_, "-buffering", "none");
    }
    FailingChannel(const FailingChannel &) = delete;
    FailingChannel &operator=(const FailingChannel &) = delete;
    ~FailingChannel()
    {
	if (!closed_) {
	    Tcl_Close(nullptr, channel_);
	}
    }

    Tcl_Channel channel() const { return channel_; }
    const std::string &text() const { return text_; }
    int writes() const { return writes_; }
    bool closed() const { return closed_; }

private:
    static std::string NextName()
    {
	static int counter = 0;
	return "failchan" + std::to_string(++counter);
    }
    static int Close(ClientData data, Tcl_Interp *)
    {
	static_cast<FailingChannel *>(data)->closed_ = true;
	return 0;
    }
    static int Input(ClientData, char *, int, int *errorCodePtr)
    {
	*errorCodePtr = EINVAL;
	return -1;
    }
    static int Output(ClientData data, const char *buf, int toWrite, int *errorCodePtr)
    {
	auto self = static_cast<FailingChannel *>(data);
	self->writes_++;
	if (self->failOn_ > 0 && self->writes_ >= self->failOn_) {
	    *errorCodePtr = ENOSPC;
	    return -1;
	}
	self->text_.append(buf, toWrite);
	return toWrite;
    }
    static void Watch(ClientData, int) {}
    static int Handle(ClientData, int, ClientData *) { return TCL_ERROR; }

    static const Tcl_ChannelType kType;

    Tcl_Channel channel_;
    int failOn_;
    int writes_ = 0;
    bool closed_ = false;
    std::string text_;
};

inline const Tcl_ChannelType FailingChannel::kType = {
    "failing", TCL_CHANNEL_VERSION_5, FailingChannel::Close, FailingChannel::Input,
    FailingChannel::Output, nullptr, nullptr, nullptr, FailingChannel::Watch,
    FailingChannel::Handle, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

/* Compiles the script in the interpreter and returns the text of its
 * bytecode file; a compile or write error fails the calling test. */
inline std::string CompileToText(Tcl_Interp *interp, const std::string &script)
{
    Tcl_Obj *obj = Tcl_NewStringObj(script.data(), static_cast<int>(script.size()));
    Tcl_IncrRefCount(obj);
    std::string text;
    if (Compiler_CompileObj(interp, obj) != TCL_OK) {
	ADD_FAILURE() << "compile failed: " << Tcl_GetStringResult(interp);
    } else {
	FailingChannel out;
	EXPECT_EQ(EmitByteCodeFile(interp, obj, out.channel()), 0)
		<< Tcl_GetStringResult(interp);
	text = out.text();
    }
    Tcl_DecrRefCount(obj);
    return text;
}

/* Evaluates bytecode file text as `source` would; returns the code. */
inline int EvalFileText(Tcl_Interp *interp, const std::string &text)
{
    return Tcl_EvalEx(interp, text.data(), static_cast<int>(text.size()), 0);
}

} // namespace dremlin::reliability

#endif /* DREMLIN_RELIABILITY_SUPPORT_H */
