/*
 * verify_forms.h --
 *
 *	The verifier's checks that an instruction has a form Tcl 8.6.13's
 *	compiler emits, read from the rows of the instruction model
 *	(InstructionRow::accepts, InstructionRow::onList): operand values the
 *	engine uses without a bound of its own, and what such an instruction
 *	needs below it on the stack.
 */
#ifndef MERVANE_VERIFY_FORMS_H
#define MERVANE_VERIFY_FORMS_H

#include <cstddef>

namespace mervane {

/* No list made by "list" is on top of the stack untouched. */
constexpr int kNoTopList = -1;

/*
 * Whether the operand of the instruction at pc that its row bounds for the
 * engine's sake (InstructionRow::engineBound) is within the bound; if not,
 * writes the row's fault into message (size bytes).
 */
bool OperandsInEngineBounds(const unsigned char *pc, char *message, size_t size);

/*
 * Whether every operand of the instruction at pc holds a value its row
 * accepts; if not, writes what is wrong into message (size bytes).
 */
bool OperandsInForm(const unsigned char *pc, char *message, size_t size);

/*
 * Why the stack before the instruction at pc is not what its row needs,
 * or nullptr. topListCount: the count of the "list" whose result is on
 * top of the stack, untouched and at a depth known exactly, or
 * kNoTopList.
 */
const char *StackFormProblem(const unsigned char *pc, int topListCount);

} // namespace mervane

#endif /* MERVANE_VERIFY_FORMS_H */
