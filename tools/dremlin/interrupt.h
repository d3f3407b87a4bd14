/*
 * interrupt.h --
 *
 *	What an interrupted run leaves behind: nothing but complete outputs.
 *	The first SIGINT, SIGTERM or SIGHUP stops the workers after the file
 *	each is compiling; a second one ends the program at once. Outputs are
 *	renamed into place only when complete, and the temporary files that
 *	an ended run leaves are removed by the next run that writes them.
 */
#ifndef DREMLIN_TOOL_INTERRUPT_H
#define DREMLIN_TOOL_INTERRUPT_H

namespace dremlin::tool {

/* Installs the handlers. */
void StopOnInterrupt();

/* True once a signal asked the run to stop. */
bool Interrupted();

/* Ends the program by the signal that interrupted it, if one did. */
void EndIfInterrupted();

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_INTERRUPT_H */
