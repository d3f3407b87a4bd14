/*
 * copy.h --
 *
 *	The files of a tree that are not compiled: copied with their
 *	permission bits and modification time, or made again as symbolic
 *	links. Both replace their output whole, through a temporary file.
 */
#ifndef DREMLIN_TOOL_COPY_H
#define DREMLIN_TOOL_COPY_H

#include "diagnostics.h"
#include "tree.h"

#include <optional>

namespace dremlin::tool {

/* True when the copy or link of job is already in place: a copy of the
 * same size, modification time and permission bits, or a link with the
 * same text. */
bool CopyIsUpToDate(const Job &job);

/* Copies job.input to job.output, or makes the link. Returns the error
 * when it failed. */
std::optional<Diagnostic> CopyOrLink(const Job &job);

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_COPY_H */
