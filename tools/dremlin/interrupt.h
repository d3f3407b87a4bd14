/*
 * interrupt.h --
 *
 *	What an interrupted run leaves behind: nothing but complete outputs.
 *	The first SIGINT, SIGTERM or SIGHUP stops the workers after the file
 *	each is compiling (they remove their temporary files); a second one
 *	ends the program at once, after removing the temporary files being
 *	written.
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

/* A place for the name of the temporary file one worker is writing. The
 * name must stay valid until clear() is called. */
class TemporarySlot {
public:
    TemporarySlot();
    ~TemporarySlot() { clear(); }
    TemporarySlot(const TemporarySlot &) = delete;
    TemporarySlot &operator=(const TemporarySlot &) = delete;

    void set(const char *path);
    void clear();

private:
    int index_;		/* -1 when all slots are taken. */
};

} // namespace dremlin::tool

#endif /* DREMLIN_TOOL_INTERRUPT_H */
