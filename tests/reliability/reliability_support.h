/*
 * reliability_support.h --
 *
 *	Shared pieces of the reliability tests: interpreters with both
 *	packages, compiling a script into bytecode file text, and loading such
 *	text the way a sourced bytecode file does. Their output channel is
 *	MemoryChannel, told to fail its Nth write.
 */
#ifndef DREMLIN_RELIABILITY_SUPPORT_H
#define DREMLIN_RELIABILITY_SUPPORT_H

#include "common/types.h"
#include "driver/driver.h"
#include "front/front.h"
#include "mend/mend.h"
#include "procs/procs.h"
#include "writer/writer.h"
#include "memory_channel.h"
#include "test_interp.h"

#include <gtest/gtest.h>

#include <string>

extern "C" int Mervane_Init(Tcl_Interp *interp);

namespace dremlin::reliability {

/* A new interpreter with Tcl's library and both packages initialised. */
inline Tcl_Interp *NewInterp()
{
    Tcl_Interp *interp = test::CreateInterp();
    EXPECT_TRUE(test::InitPackages(interp, {Dremlin_Init, Mervane_Init}));
    return interp;
}

/* Compiles the script in the interpreter and returns the text of its
 * bytecode file; a compile or write error fails the calling test. */
inline std::string CompileToText(Tcl_Interp *interp, const std::string &script)
{
    Tcl_Obj *obj = Tcl_NewStringObj(script.data(), static_cast<int>(script.size()));
    Tcl_IncrRefCount(obj);
    std::string text;
    if (Compiler_CompileObj(interp, obj) != TCL_OK) {
	ADD_FAILURE() << "compile failed: " << Tcl_GetStringResult(interp);
    } else {
	test::MemoryChannel out;
	EXPECT_EQ(EmitByteCodeFile(interp, obj, out.channel()), 0)
		<< Tcl_GetStringResult(interp);
	text = out.text();
    }
    Tcl_DecrRefCount(obj);
    return text;
}

/* Evaluates bytecode file text as `source` would; returns the code. */
inline int EvalFileText(Tcl_Interp *interp, const std::string &text)
{
    return Tcl_EvalEx(interp, text.data(), static_cast<int>(text.size()), 0);
}

} // namespace dremlin::reliability

#endif /* DREMLIN_RELIABILITY_SUPPORT_H */
