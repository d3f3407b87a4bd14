/*
 * match_patterns.cpp --
 *
 *	The patterns of string matches (see match_patterns.h).
 */
#include "loader/match_patterns.h"
#include "common/types.h"

#include "common/instructions.h"

#include <cstring>

namespace mervane {

namespace {

bool IsLiteralPush(const unsigned char *pc)
{
    return pc != nullptr && dremlin::PushedLiteral(pc) >= 0;
}

/* An instruction that pushes one value and takes none: what lies below
 * it on the stack is what lay on top before it. */
bool PushesOneValue(const unsigned char *pc)
{
    switch (*pc) {
    case INST_PUSH1: case INST_PUSH4:
    case INST_LOAD_SCALAR1: case INST_LOAD_SCALAR4:
	return true;
    default:
	return false;
    }
}

} // namespace

void PrepareMatchPatterns(ByteCode *codePtr)
{
    /* Most code matches nothing: one scan of the bytes for the opcode
     * says so without walking the instructions. */
    if (memchr(codePtr->codeStart, INST_STR_MATCH, codePtr->numCodeBytes) == nullptr) {
	return;
    }
    const unsigned char *beforeLast = nullptr, *last = nullptr;
    dremlin::ForEachInstruction(codePtr->codeStart,
	    codePtr->codeStart + codePtr->numCodeBytes, [&](const unsigned char *pc) {
	if (*pc == INST_STR_MATCH && IsLiteralPush(beforeLast) && PushesOneValue(last)) {
	    int index = dremlin::OperandOf(beforeLast, 0);
	    Tcl_Obj *pattern = codePtr->objArrayPtr[index];
	    /* A plain word of a format 2 file is loaded as a list; as a
	     * pattern it is the string it is from source. */
	    if (pattern->typePtr == nullptr || pattern->typePtr == dremlin::listTypePtr) {
		(void) Tcl_GetUnicode(pattern);
	    }
	}
	beforeLast = last;
	last = pc;
    });
}

} // namespace mervane
