/*
 * output.h --
 *
 *	The one buffer through which a bytecode file reaches its channel. The
 *	writer puts every item into the buffer, which hands Tcl the bytes in
 *	large writes. The first failure, a failed write or an item that no
 *	file can hold, makes the output fail for good (a sticky status):
 *	nothing is written after it, every later put does nothing, and the
 *	interpreter result keeps the report of that failure alone, to which
 *	the stage that was writing adds its prefix. The emitters therefore
 *	return nothing; each stage of the file asks once, at its end,
 *	whether it failed (Flush). It also carries
 *	the format version of the file it writes, which decides what the
 *	records hold beyond the compiled code.
 */
#ifndef DREMLIN_WRITER_OUTPUT_H
#define DREMLIN_WRITER_OUTPUT_H

#include <tcl.h>

#include "common/format.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace dremlin {

class Output {
public:
    /* Bytes gathered before they are handed to Tcl. */
    static constexpr size_t kBufferSize = 64 * 1024;

    Output(Tcl_Interp *interp, Tcl_Channel chan,
	    int formatVersion = format::kPlainFormatVersion);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output();			/* Drops what was not flushed. */

    Tcl_Interp *interp() const { return interp_; }
    bool failed() const { return failed_; }
    int formatVersion() const { return formatVersion_; }

    void Put(const char *bytes, size_t length)
    {
	if (length <= static_cast<size_t>(end_ - cursor_)) {
	    memcpy(cursor_, bytes, length);
	    cursor_ += length;
	} else {
	    PutLarge(bytes, length);
	}
    }

    void Put(char c)
    {
	if (cursor_ == end_ && !Flush()) {
	    return;
	}
	*cursor_++ = c;
    }

    /*
     * Hands what is gathered to the channel. Returns false when this write
     * or anything earlier failed (the stage's one check); when this write
     * fails, the interpreter result ends with "Tcl_Write: " and the
     * system's message, and -errorcode is set.
     */
    bool Flush();

    /*
     * Makes the output fail for good with the message, appended to the
     * interpreter result, unless it failed before: the first failure's
     * report is the one kept. What was gathered stays unwritten.
     */
    void Fail(const std::string &message);

    /* Bytes gathered and not yet handed to the channel: after a failure,
     * those put before it, which never go out. */
    std::string_view pending() const
    {
	return std::string_view(buffer_, static_cast<size_t>(cursor_ - buffer_));
    }

    /* Bytes put so far, flushed or not. */
    size_t size() const { return flushed_ + static_cast<size_t>(cursor_ - buffer_); }

    /* The lines of stand-in source that the images written so far make a
     * loader lay out (the most line of each image's command table). */
    void ClaimSourceLines(long lines) { sourceLines_ += lines; }
    long sourceLines() const { return sourceLines_; }

private:
    void PutLarge(const char *bytes, size_t length);

    Tcl_Interp *interp_;
    Tcl_Channel chan_;
    char *buffer_;
    char *cursor_;
    char *end_;
    bool failed_ = false;
    size_t flushed_ = 0;
    long sourceLines_ = 0;
    int formatVersion_;
};

} // namespace dremlin

#endif /* DREMLIN_WRITER_OUTPUT_H */
