/*
 * output_file.h --
 *
 *	Outputs are replaced whole or not at all: each is written to a
 *	temporary file beside it, named OUTPUT.PID.tmp (OUTPUT.PID.N.tmp when
 *	that is taken), and renamed over it once complete. Temporary files
 *	that a killed process left are removed by the next one that writes
 *	the same output.
 */
#ifndef DREMLIN_DRIVER_OUTPUT_FILE_H
#define DREMLIN_DRIVER_OUTPUT_FILE_H

#include <tcl.h>

#include <string>
#include <vector>

namespace dremlin {

/*
 * The file that writing to path replaces: path itself, or, when path is a
 * symbolic link, the file its chain of links leads to (which need not
 * exist yet). Writing through a link thus changes the file it points to,
 * as opening the link for writing would.
 */
std::string ResolveOutputPath(const std::string &path);

/*
 * Whether the output target (a path that ResolveOutputPath gave) is
 * written through a temporary file: when it is a regular file or does not
 * exist yet. A device or a pipe (/dev/stdout, /dev/null) is written to
 * directly, as it cannot be replaced.
 */
bool IsReplacedWhole(const std::string &target);

/*
 * Removes the temporary files of the outputs names (file names without a
 * directory) in directory dir that a process no longer running left.
 * Other files are never touched, whatever their name.
 */
void RemoveStaleTemporaries(const std::string &dir, const std::vector<std::string> &names);

/*
 * Creates a new temporary file for target (a path that ResolveOutputPath
 * gave) with the permission bits mode, after removing the stale ones of
 * target unless the caller has (leftoversRemoved). Returns its
 * descriptor, open for writing, with the file's name in temporary, or -1
 * with errno set.
 */
int CreateTemporaryFile(const std::string &target, int mode, std::string &temporary,
	bool leftoversRemoved = false);

/* Makes a new symbolic link with text beside target, named as a
 * temporary file. Returns false with errno set. */
bool CreateTemporaryLink(const std::string &target, const std::string &text,
	std::string &temporary);

/* The same as a Tcl channel, or null with Tcl's errno set. */
Tcl_Channel CreateTemporary(const std::string &target, int mode, std::string &temporary,
	bool leftoversRemoved);

/*
 * Moves the complete temporary file over target. Returns false with errno
 * set, the temporary file then removed.
 */
bool ReplaceWithTemporary(const std::string &temporary, const std::string &target);

} // namespace dremlin

#endif /* DREMLIN_DRIVER_OUTPUT_FILE_H */
