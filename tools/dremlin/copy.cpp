/*
 * copy.cpp --
 *
 *	A copy keeps the input's modification time, so that the next run can
 *	tell it up to date without reading it: an input restored from an
 *	older copy has another time and is copied again.
 */
#include "copy.h"

#include "driver/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace dremlin::tool {

namespace {

/* Closes a descriptor on every path out of a function. */
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    /* Closes now; false with errno set when closing failed. */
    bool close()
    {
	int fd = fd_;
	fd_ = -1;
	return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

Diagnostic Failure(const Job &job, const std::string &what, int code)
{
    return {job.input, 0, what + " \"" + job.output + "\": " + SystemErrorText(code)};
}

bool WriteAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
	ssize_t written = write(fd, data, length);
	if (written < 0 && errno == EINTR) {
	    continue;
	}
	if (written <= 0) {
	    return false;
	}
	data += written;
	length -= static_cast<size_t>(written);
    }
    return true;
}

/* Copies the bytes of in to out; false with errno set on failure. */
bool CopyBytes(int in, int out)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
	ssize_t got = read(in, buffer.data(), buffer.size());
	if (got < 0 && errno == EINTR) {
	    continue;
	}
	if (got <= 0) {
	    return got == 0;
	}
	if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
	    return false;
	}
    }
}

std::optional<Diagnostic> Copy(const Job &job)
{
    Descriptor in(open(job.input.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (in.get() < 0 || fstat(in.get(), &info) != 0) {
	return Diagnostic{job.input, 0, "couldn't read file: " + SystemErrorText(errno)};
    }
    std::string temporary;
    /* The run removed the leftovers of every output before its jobs. */
    Descriptor out(dremlin::CreateTemporaryFile(job.output, 0600, temporary, true));
    if (out.get() < 0) {
	return Failure(job, "couldn't create", errno);
    }
    /* The mode is set after the copy: an input without write permission
     * for its owner still gets a complete copy. */
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    bool copied = CopyBytes(in.get(), out.get())
	    && fchmod(out.get(), info.st_mode & 07777) == 0
	    && futimens(out.get(), times) == 0;
    int code = errno;
    copied = out.close() && copied;
    if (!copied) {
	unlink(temporary.c_str());
	return Failure(job, "couldn't write", code != 0 ? code : errno);
    }
    if (!dremlin::ReplaceWithTemporary(temporary, job.output)) {
	return Failure(job, "couldn't create", errno);
    }
    return std::nullopt;
}

std::optional<Diagnostic> Link(const Job &job)
{
    std::string temporary;
    if (!dremlin::CreateTemporaryLink(job.output, job.linkTarget, temporary)
	    || !dremlin::ReplaceWithTemporary(temporary, job.output)) {
	return Failure(job, "couldn't create link", errno);
    }
    return std::nullopt;
}

} // namespace

bool CopyIsUpToDate(const Job &job)
{
    struct stat output;
    if (lstat(job.output.c_str(), &output) != 0) {
	return false;
    }
    if (job.kind == Job::Kind::Link) {
	std::error_code code;
	return S_ISLNK(output.st_mode)
		&& std::filesystem::read_symlink(job.output, code).string() == job.linkTarget
		&& !code;
    }
    struct stat input;
    return stat(job.input.c_str(), &input) == 0 && S_ISREG(output.st_mode)
	    && output.st_size == input.st_size
	    && (output.st_mode & 07777) == (input.st_mode & 07777)
	    && output.st_mtim.tv_sec == input.st_mtim.tv_sec
	    && output.st_mtim.tv_nsec == input.st_mtim.tv_nsec;
}

std::optional<Diagnostic> CopyOrLink(const Job &job)
{
    return job.kind == Job::Kind::Link ? Link(job) : Copy(job);
}

} // namespace dremlin::tool
