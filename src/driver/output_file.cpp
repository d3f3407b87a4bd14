/*
 * output_file.cpp --
 *
 *	The temporary files of outputs. A temporary file is created with
 *	O_EXCL, so two writers never share one; its name carries the writing
 *	process's id, which tells later runs whether its writer is gone.
 */
#include "driver/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace dremlin {

namespace {

/* Longer chains of links than this are taken as loops. */
constexpr int kMaxLinks = 40;
/* Numbered names tried after OUTPUT.PID.tmp when that is taken. */
constexpr int kMaxAttempts = 1000;

const char kTemporarySuffix[] = ".tmp";

std::string DirectoryOf(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
	return ".";
    }
    // A file directly under the root, such as "/out", has its slash at 0, where substr would give
    // an empty directory name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool AllDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
	    [](char c) { return c >= '0' && c <= '9'; });
}

/*
 * The process id in a temporary file name of output name ("NAME.PID.tmp"
 * or "NAME.PID.N.tmp"), or 0 when file is no such name.
 */
long TemporaryOwner(const std::string &file, const std::string &name)
{
    const std::string suffix = kTemporarySuffix;
    // The length test comes first: it keeps the index name.size() in range and leaves at least one
    // character between the dot and the suffix. For "a.tbc", the file "a.tbc.tmp" has 9
    // characters, not more than 10, and is rejected.
    if (file.size() <= name.size() + 1 + suffix.size() || file.compare(0, name.size(), name) != 0
	    || file[name.size()] != '.'
	    || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
	return 0;
    }
    std::string middle = file.substr(name.size() + 1,
	    file.size() - name.size() - 1 - suffix.size());
    // For "a.tbc.123.2.tmp" the middle is "123.2", giving pid "123" and attempt "2". Without a
    // dot, substr takes the whole middle as the pid.
    std::string::size_type dot = middle.find('.');
    std::string pid = middle.substr(0, dot);
    // At most nine digits, so the number fits both long and a 32-bit pid_t.
    if (!AllDigits(pid) || (dot != std::string::npos && !AllDigits(middle.substr(dot + 1)))
	    || pid.size() > 9) {
	return 0;
    }
    return std::atol(pid.c_str());
}

bool ProcessGone(long pid)
{
    // Signal 0 delivers nothing and only tests for the process. A failure with EPERM means that it
    // exists under another user, so only ESRCH counts as gone. Pid 0, the answer for foreign
    // names, would address our own process group.
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// TemporaryOwner parses these names, so the two must change together.
std::string TemporaryName(const std::string &target, int attempt)
{
    std::string name = target + "." + std::to_string(getpid());
    if (attempt > 0) {
	name += "." + std::to_string(attempt);
    }
    return name + kTemporarySuffix;
}

} // namespace

std::string ResolveOutputPath(const std::string &path)
{
    std::string current = path;
    for (int i = 0; i < kMaxLinks; i++) {
	struct stat info;
	// A path that does not exist ends the chain too, so a dangling link yields the file it names.
	if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
	    return current;
	}
	// The spare bytes allow for a link whose reported size is too small; a completely filled
	// buffer is treated as possibly cut short.
	std::vector<char> buffer(static_cast<size_t>(info.st_size) + 256);
	ssize_t length = readlink(current.c_str(), buffer.data(), buffer.size());
	if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
	    return current;
	}
	std::string target(buffer.data(), static_cast<size_t>(length));
	// A relative link text counts from the link's own directory: "out/a" holding "b/c" leads to
	// "out/b/c".
	current = target[0] == '/' ? target : DirectoryOf(current) + "/" + target;
    }
    return current;
}

bool IsReplacedWhole(const std::string &target)
{
    struct stat info;
    return stat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

void RemoveStaleTemporaries(const std::string &dir, const std::vector<std::string> &names)
{
    DIR *handle = opendir(dir.c_str());
    if (handle == nullptr) {
	return;
    }
    while (struct dirent *entry = readdir(handle)) {
	std::string file = entry->d_name;
	for (const std::string &name : names) {
	    // An owner of 0 is never gone, so files with other names stay.
	    if (ProcessGone(TemporaryOwner(file, name))) {
		unlink((dir + "/" + file).c_str());
		break;
	    }
	}
    }
    closedir(handle);
}

int CreateTemporaryFile(const std::string &target, int mode, std::string &temporary,
	bool leftoversRemoved)
{
    std::string::size_type slash = target.rfind('/');
    if (!leftoversRemoved) {
	RemoveStaleTemporaries(DirectoryOf(target),
		{slash == std::string::npos ? target : target.substr(slash + 1)});
    }
    for (int attempt = 0; attempt < kMaxAttempts; attempt++) {
	temporary = TemporaryName(target, attempt);
	int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
	// Only a taken name is worth another attempt; any other error goes to the caller with errno
	// intact.
	if (fd >= 0 || errno != EEXIST) {
	    return fd;
	}
    }
    return -1;
}

bool CreateTemporaryLink(const std::string &target, const std::string &text,
	std::string &temporary)
{
    for (int attempt = 0; attempt < kMaxAttempts; attempt++) {
	temporary = TemporaryName(target, attempt);
	// Like O_EXCL, symlink fails with EEXIST instead of replacing an existing file.
	if (symlink(text.c_str(), temporary.c_str()) == 0) {
	    return true;
	}
	if (errno != EEXIST) {
	    return false;
	}
    }
    return false;
}

Tcl_Channel CreateTemporary(const std::string &target, int mode, std::string &temporary,
	bool leftoversRemoved)
{
    int fd = CreateTemporaryFile(target, mode, temporary, leftoversRemoved);
    if (fd < 0) {
	Tcl_SetErrno(errno);
	return nullptr;
    }
    // The channel takes over the descriptor, and closing it closes the file.
    return Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)),
	    TCL_WRITABLE);
}

bool ReplaceWithTemporary(const std::string &temporary, const std::string &target)
{
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
	// The unlink may change errno, and the caller needs the reason the rename failed.
	int savedErrno = errno;
	unlink(temporary.c_str());
	errno = savedErrno;
	return false;
    }
    return true;
}

} // namespace dremlin
