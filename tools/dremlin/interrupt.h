/*
 * interrupt.h --
 *
 *	Temporary outputs are removed when the program is interrupted, so that
 *	an interrupted run leaves behind nothing but complete outputs.
 */
#ifndef DREMLIN_TOOL_INTERRUPT_H
#define DREMLIN_TOOL_INTERRUPT_H

namespace dremlin::tool {

/* Installs the handlers for SIGINT, SIGTERM and SIGHUP. */
void RemoveTemporariesOnInterrupt();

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
