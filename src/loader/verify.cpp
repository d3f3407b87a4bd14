/* Placeholder until the verifier lands: accepts every image. */
#include "loader/verify.h"

namespace mervane {

int VerifyByteCode(Tcl_Interp *, const ByteCode *, int, const char *)
{
    return TCL_OK;
}

} // namespace mervane
