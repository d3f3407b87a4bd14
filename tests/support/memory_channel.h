/*
 * memory_channel.h --
 *
 *	An in-memory, write-only Tcl channel for tests of code that writes:
 *	it keeps every byte it accepts, counts the writes that reach it, tells
 *	whether it was closed, and can be told to fail with ENOSPC from its
 *	Nth write on or once the bytes written would pass a limit.
 */
#ifndef DREMLIN_TEST_MEMORY_CHANNEL_H
#define DREMLIN_TEST_MEMORY_CHANNEL_H

#include <tcl.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace dremlin::test {

/* When a MemoryChannel starts to fail: never (the default), at its Nth
 * write (counting from 1) and every write after it, or at the first write
 * that would take the bytes accepted past a limit. */
struct WriteFailure {
    int onWrite = 0;		/* > 0: fail from this write on */
    long afterBytes = -1;	/* >= 0: accept this many bytes in all */
};

inline WriteFailure FailOnWrite(int n)
{
    WriteFailure failure;
    failure.onWrite = n;
    return failure;
}

inline WriteFailure FailAfterBytes(long n)
{
    WriteFailure failure;
    failure.afterBytes = n;
    return failure;
}

/*
 * The channel is unbuffered and binary. Given an interpreter it is
 * registered there, and the destructor unregisters it; without one it is
 * registered nowhere, so that code which takes it over may close it with
 * Tcl_Close, and the destructor closes it if nobody did. The object must
 * outlive the channel.
 */
class MemoryChannel {
public:
    explicit MemoryChannel(Tcl_Interp *interp = nullptr, WriteFailure failure = {})
	: interp_(interp), failure_(failure)
    {
	channel_ = Tcl_CreateChannel(&kType, NextName().c_str(), this, TCL_WRITABLE);
	if (interp_ != nullptr) {
	    Tcl_RegisterChannel(interp_, channel_);
	}
	Tcl_SetChannelOption(nullptr, channel_, "-buffering", "none");
	Tcl_SetChannelOption(nullptr, channel_, "-translation", "binary");
    }
    MemoryChannel(const MemoryChannel &) = delete;
    MemoryChannel &operator=(const MemoryChannel &) = delete;
    ~MemoryChannel()
    {
	if (closed_) {
	    return;
	}
	if (interp_ != nullptr) {
	    Tcl_UnregisterChannel(interp_, channel_);
	} else {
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
	static std::atomic<int> counter{0};	/* threads write at once */
	return "memchan" + std::to_string(++counter);
    }

    bool Fails(int toWrite) const
    {
	if (failure_.onWrite > 0 && writes_ >= failure_.onWrite) {
	    return true;
	}
	return failure_.afterBytes >= 0
		&& failure_.afterBytes - static_cast<long>(text_.size()) < toWrite;
    }

    static int Close(ClientData data, Tcl_Interp *)
    {
	static_cast<MemoryChannel *>(data)->closed_ = true;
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
	if (self->Fails(toWrite)) {
	    *errorCodePtr = ENOSPC;
	    return -1;
	}
	self->text_.append(buf, toWrite);
	return toWrite;
    }
    static void Watch(ClientData, int) {}
    static int Handle(ClientData, int, ClientData *) { return TCL_ERROR; }

    static const Tcl_ChannelType kType;

    Tcl_Interp *interp_;
    WriteFailure failure_;
    Tcl_Channel channel_ = nullptr;
    std::string text_;
    int writes_ = 0;
    bool closed_ = false;
};

inline const Tcl_ChannelType MemoryChannel::kType = {
    "memory", TCL_CHANNEL_VERSION_5, MemoryChannel::Close, MemoryChannel::Input,
    MemoryChannel::Output, nullptr, nullptr, nullptr, MemoryChannel::Watch,
    MemoryChannel::Handle, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

} // namespace dremlin::test

#endif /* DREMLIN_TEST_MEMORY_CHANNEL_H */
