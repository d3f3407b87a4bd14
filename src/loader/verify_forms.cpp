/*
 * verify_forms.cpp --
 *
 *	The instruction forms Tcl's compiler emits, checked from the rows
 *	(see verify_forms.h and docs/format.md, "Instruction forms").
 */
#include "loader/verify_forms.h"

#include "common/instructions.h"

#include <cinttypes>
#include <cstdio>

namespace mervane {

bool OperandsInEngineBounds(const unsigned char *pc, char *message, size_t size)
{
    const dremlin::EngineBound &bound = dremlin::RowOf(*pc).engineBound;
    if (bound.operand < 0) {
	return true;
    }
    int64_t value = dremlin::OperandValue(pc, bound.operand);
    if (bound.values.Holds(value)) {
	return true;
    }
    std::snprintf(message, size, bound.fault, value);
    return false;
}

bool OperandsInForm(const unsigned char *pc, char *message, size_t size)
{
    const dremlin::InstructionRow &row = dremlin::RowOf(*pc);
    for (int i = 0; i < row.numOperands; i++) {
	int64_t value = dremlin::OperandValue(pc, i);
	const dremlin::OperandRange &accepts = row.accepts[i];
	if (accepts.Holds(value)) {
	    continue;
	}
	if (accepts.lo == accepts.hi) {
	    std::snprintf(message, size, "operand %d is %" PRId64 ", Tcl's compiler"
		    " emits only %" PRId64, i + 1, value, accepts.lo);
	} else {
	    std::snprintf(message, size, "operand %d is %" PRId64 ", outside the %"
		    PRId64 " to %" PRId64 " that Tcl's compiler emits", i + 1, value,
		    accepts.lo, accepts.hi);
	}
	return false;
    }
    return true;
}

const char *StackFormProblem(const unsigned char *pc, int topListCount)
{
    const dremlin::InstructionRow &row = dremlin::RowOf(*pc);
    if (row.onList == 0 || topListCount >= row.onList) {
	return nullptr;
    }
    /* yieldto: the engine takes the list's first item for the namespace
     * of the call and the rest for the command; without a command it
     * leaves the namespace set for the caller's next command, and an
     * empty list it reads past */
    return topListCount == kNoTopList
	    ? "a list made by \"list\" expected on top of the stack"
	    : "a list of too few items on top of the stack";
}

} // namespace mervane
