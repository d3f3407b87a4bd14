/*
 * output.cpp --
 *
 *	The writer's buffer and its sticky failure status (output.h).
 */
#include "writer/output.h"

namespace dremlin {

Output::Output(Tcl_Interp *interp, Tcl_Channel chan, int formatVersion)
    : interp_(interp), chan_(chan), formatVersion_(formatVersion)
{
    buffer_ = static_cast<char *>(ckalloc(kBufferSize));
    cursor_ = buffer_;
    end_ = buffer_ + kBufferSize;
}

Output::~Output()
{
    ckfree(buffer_);
}

bool Output::Flush()
{
    if (failed_) {
	return false;
    }
    int length = static_cast<int>(cursor_ - buffer_);
    cursor_ = buffer_;
    flushed_ += static_cast<size_t>(length);
    if (length > 0 && Tcl_Write(chan_, buffer_, length) < 0) {
	Fail(std::string("Tcl_Write: ") + Tcl_PosixError(interp_));
	return false;
    }
    return true;
}

void Output::Fail(const std::string &message)
{
    if (failed_) {
	return;
    }
    failed_ = true;
    /* Nothing goes out after this; puts land nowhere. */
    end_ = cursor_;
    Tcl_AppendResult(interp_, message.c_str(), (char *) nullptr);
}

// Flushes only when the buffer is full and bytes remain: with 10 bytes of room, 70000 bytes go in
// as 10, 65536 and 4454, the last part staying buffered.
void Output::PutLarge(const char *bytes, size_t length)
{
    while (length > 0) {
	if (cursor_ == end_ && !Flush()) {
	    return;
	}
	size_t room = static_cast<size_t>(end_ - cursor_);
	size_t part = length < room ? length : room;
	memcpy(cursor_, bytes, part);
	cursor_ += part;
	bytes += part;
	length -= part;
    }
}

} // namespace dremlin
