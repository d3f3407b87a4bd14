/*
 * dump.h --
 *
 *	dremlin dump: a compiled file printed for people. The file is read by
 *	the loader's own reader and every image goes through the loader's
 *	verifier first, so a damaged file gets the message the loader gives.
 */
#ifndef DREMLIN_TOOL_DUMP_H
#define DREMLIN_TOOL_DUMP_H

#include <string>
#include <vector>

namespace dremlin::tool {

/* Dumps each file to stdout; errors go to stderr as "FILE: MESSAGE".
 * Returns the exit status: 0 when every file was read, 1 otherwise. */
int DumpFiles(const std::vector<std::string> &files);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_DUMP_H */
