/*
 * record.cpp --
 *
 *	The record line reads "# dremlin VERSION record DIGEST". It is a
 *	comment of the compiled file's script, so the loader never sees it.
 */
#include "record.h"

#include "digest.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace dremlin::tool {

namespace {

/* The end of every complete compiled file: the brace that closes the
 * loader's argument, and a line feed. */
const char kCompleteEnd[] = "}\n";

/* Finds the GNU build id note of the program itself (the first object
 * that dl_iterate_phdr reports). */
int FindBuildId(struct dl_phdr_info *info, size_t, void *data)
{
    std::string &id = *static_cast<std::string *>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
	const ElfW(Phdr) &header = info->dlpi_phdr[i];
	if (header.p_type != PT_NOTE) {
	    continue;
	}
	const char *at = reinterpret_cast<const char *>(info->dlpi_addr + header.p_vaddr);
	const char *end = at + header.p_memsz;
	while (at + sizeof(ElfW(Nhdr)) <= end) {
	    const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
	    const char *name = at + sizeof(ElfW(Nhdr));
	    const char *desc = name + ((note->n_namesz + 3) & ~3u);
	    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4
		    && std::memcmp(name, "GNU", 4) == 0 && desc + note->n_descsz <= end) {
		id.assign(desc, note->n_descsz);
		return 1;
	    }
	    at = desc + ((note->n_descsz + 3) & ~3u);
	}
    }
    return 1;
}

std::string ReadWhole(const std::string &path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = in.good() || in.eof();
    ok = ok && static_cast<bool>(in.is_open());
    return data;
}

} // namespace

const std::string &CompilerIdentity()
{
    static const std::string identity = [] {
	std::string id;
	dl_iterate_phdr(FindBuildId, &id);
	Sha256 digest;
	if (id.empty()) {
	    bool ok;
	    id = ReadWhole("/proc/self/exe", ok);
	}
	digest.add(id);
	return std::string(DREMLIN_VERSION) + " " + digest.hex();
    }();
    return identity;
}

std::string PreambleWithRecord(const std::string &input, const std::string &head,
	const std::string &loaderError, bool withLines)
{
    struct stat info;
    bool ok = false;
    std::string bytes = ReadWhole(input, ok);
    if (!ok || stat(input.c_str(), &info) != 0) {
	return "";
    }
    Sha256 digest;
    for (const std::string &part : {CompilerIdentity(), head, loaderError,
	    std::string(withLines ? "lines" : "plain"),
	    std::to_string(info.st_mode & 07777), bytes}) {
	digest.add(std::to_string(part.size()) + ":");
	digest.add(part);
    }
    return head + "# dremlin " DREMLIN_VERSION " record " + digest.hex();
}

bool OutputHasPreamble(const std::string &output, const std::string &preamble)
{
    std::ifstream in(output, std::ios::binary);
    if (!in) {
	return false;
    }
    std::string start(preamble.size() + 1, '\0');
    in.read(&start[0], static_cast<std::streamsize>(start.size()));
    if (!in || start != preamble + "\n") {
	return false;
    }
    const size_t endLength = std::strlen(kCompleteEnd);
    std::string end(endLength, '\0');
    in.seekg(-static_cast<std::streamoff>(endLength), std::ios::end);
    in.read(&end[0], static_cast<std::streamsize>(endLength));
    return in && end == kCompleteEnd;
}

} // namespace dremlin::tool
