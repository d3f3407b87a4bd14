/*
 * record.h --
 *
 *	Whether an output is up to date. dremlin writes a comment line into
 *	each compiled file, after the preamble and before the script that
 *	loads the loader, with a digest of everything the file was made
 *	from: the compiler build, the text put before that line, the loader
 *	message, the format, the input's permission bits and its bytes. An output is up
 *	to date when its head is exactly what compiling again would write
 *	there and the file is complete; anything else compiles it again.
 */
#ifndef DREMLIN_TOOL_RECORD_H
#define DREMLIN_TOOL_RECORD_H

#include <string>

namespace dremlin::tool {

/* What sets this compiler build apart from any other: the version and
 * the program's build id (or, without one, a digest of the program). */
const std::string &CompilerIdentity();

/*
 * The preamble to compile input with: head (the user's preamble and
 * any other lines, each ending in a line feed, or empty) followed by the
 * record line. loaderError is the message the output raises without the
 * loader, withLines whether it is written with lines (--lines). Empty
 * when the input cannot be read (its compilation then reports why).
 */
std::string PreambleWithRecord(const std::string &input, const std::string &head,
	const std::string &loaderError, bool withLines);

/* True when output begins with preamble and a line feed and is complete. */
bool OutputHasPreamble(const std::string &output, const std::string &preamble);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_RECORD_H */
