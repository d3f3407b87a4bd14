/*
 * test_interp.h --
 *
 *	Interpreters for the GoogleTest programs, which link Tcl directly:
 *	Tcl_FindExecutable once per process, Tcl's library and the packages a
 *	test needs initialised on a new interpreter, and the -errorcode of
 *	the error an interpreter holds.
 */
#ifndef DREMLIN_TEST_INTERP_H
#define DREMLIN_TEST_INTERP_H

#include <tcl.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

extern "C" int Mervane_Init(Tcl_Interp *interp);
extern "C" int Dremlin_Init(Tcl_Interp *interp);

namespace dremlin::test {

/* Tcl_FindExecutable once per process, before the first interpreter. */
inline void InitTclOnce()
{
    static bool done = (Tcl_FindExecutable(nullptr), true);
    (void) done;
}

/* A new interpreter, nothing initialised in it yet. */
inline Tcl_Interp *CreateInterp()
{
    InitTclOnce();
    return Tcl_CreateInterp();
}

using PackageInit = int (*)(Tcl_Interp *);

/* Runs Tcl_Init and then each package's init function, in order, on the
 * interpreter; the first that fails ends it with the interpreter's
 * result as the message. */
inline ::testing::AssertionResult InitPackages(Tcl_Interp *interp,
	std::initializer_list<PackageInit> inits)
{
    if (Tcl_Init(interp) != TCL_OK) {
	return ::testing::AssertionFailure() << "Tcl_Init: " << Tcl_GetStringResult(interp);
    }
    int position = 0;
    for (PackageInit init : inits) {
	position++;
	if (init(interp) != TCL_OK) {
	    return ::testing::AssertionFailure() << "package init " << position << ": "
		    << Tcl_GetStringResult(interp);
	}
    }
    return ::testing::AssertionSuccess();
}

/* The -errorcode that the last error left in the interpreter's return
 * options ("" when there is none). */
inline std::string ErrorCodeOf(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    std::string text = code ? Tcl_GetString(code) : "";
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return text;
}

/*
 * A fresh interpreter with Tcl, the loader and the compiler initialised
 * (the loader first: the compiler's mends need the aux data types it looks
 * up), for tests that compile files and load them.
 */
class LoaderAndCompilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
	interp = CreateInterp();
	ASSERT_TRUE(InitPackages(interp, {Mervane_Init, Dremlin_Init}));
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    std::string Result() const { return Tcl_GetStringResult(interp); }
    std::string ErrorCode() const { return ErrorCodeOf(interp); }

    Tcl_Interp *interp = nullptr;
};

} // namespace dremlin::test

#endif /* DREMLIN_TEST_INTERP_H */
