/*
 * own_commands_test.cpp --
 *
 *	A command is taken for one of Tcl's own script commands only while
 *	its function lies inside the Tcl library: a command of the same name,
 *	epoch and delete function whose function lies elsewhere (a C
 *	extension's, here this program's) is not.
 */
#include "common/script_commands.h"
#include "common/tcl_internal.h"
#include "test_interp.h"

#include <gtest/gtest.h>

namespace {

int OutsideTcl(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

/* The fixture's interpreter has the packages loaded, and with them the
 * stubs that the shared code calls Tcl through. */
class OwnCommandsTest : public dremlin::test::LoaderAndCompilerTest {
protected:
    /* Whether the command of that name is taken for Tcl's own, and as
     * which kind. */
    bool Identified(const char *name, dremlin::ScriptCommand *kind)
    {
	return dremlin::IdentifyScriptCommand(Tcl_FindCommand(interp, name, nullptr, 0), kind);
    }
};

TEST_F(OwnCommandsTest, TclsOwnIsIdentified)
{
    dremlin::ScriptCommand kind;
    ASSERT_TRUE(Identified("::foreach", &kind));
    EXPECT_EQ(kind, dremlin::ScriptCommand::Foreach);
    ASSERT_TRUE(Identified("::tcl::namespace::eval", &kind));
    EXPECT_EQ(kind, dremlin::ScriptCommand::NamespaceEval);
}

TEST_F(OwnCommandsTest, OnlyAFunctionInsideTclCounts)
{
    /* Both commands are new, of epoch 0 and without a delete function:
     * only where their functions lie tells them apart. */
    auto fresh = [this](const char *name) {
	auto cmdPtr = reinterpret_cast<const Command *>(Tcl_FindCommand(interp, name,
		nullptr, 0));
	return cmdPtr != nullptr && cmdPtr->cmdEpoch == 0 && cmdPtr->deleteProc == nullptr;
    };
    dremlin::ScriptCommand kind;
    Tcl_CreateObjCommand(interp, "::foreach", OutsideTcl, nullptr, nullptr);
    ASSERT_TRUE(fresh("::foreach"));
    EXPECT_FALSE(Identified("::foreach", &kind));
    Tcl_CreateObjCommand(interp, "::while", Tcl_ProcObjCmd, nullptr, nullptr);
    ASSERT_TRUE(fresh("::while"));
    EXPECT_TRUE(Identified("::while", &kind));
}

} // namespace
