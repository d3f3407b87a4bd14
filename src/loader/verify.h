/*
 * verify.h --
 *
 *	The instruction verifier: proves a loaded ByteCode well formed before
 *	it can run.
 */
#ifndef MERVANE_VERIFY_H
#define MERVANE_VERIFY_H

#include "common/tcl_internal.h"

namespace mervane {

/*
 * Checks every instruction, operand, jump, exception range, aux item and
 * the stack depth of codePtr. numLocals is the number of compiled locals
 * of the procedure the code belongs to (0 for code outside a procedure).
 * where names the image in messages (for example "procedure body 3").
 * Returns TCL_OK, or TCL_ERROR with the message in the interpreter result
 * and an -errorcode that starts with MERVANE.
 */
int VerifyByteCode(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where);

} // namespace mervane

#endif /* MERVANE_VERIFY_H */
