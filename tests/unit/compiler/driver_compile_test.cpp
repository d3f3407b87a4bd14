/*
 * Compiler_CompileObj and the syntax checks as C callers see them: what
 * becomes of the object and of proc's compile procedure, and syntax
 * errors in procedure bodies reported at the line Tcl itself reports when
 * the body runs.
 */
#include "test_support.h"
#include "common/holders.h"

namespace {

using dremlin::test::InterpTest;

class CompileTest : public InterpTest {
protected:
    static ByteCode *CodeOf(Tcl_Obj *objPtr)
    {
	return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    }

    CompileProc *ProcCompileProc()
    {
	auto cmdPtr = reinterpret_cast<Command *>(
		Tcl_FindCommand(interp, "proc", nullptr, 0));
	return cmdPtr ? cmdPtr->compileProc : nullptr;
    }

    /* Compiles a script object; the object is released on return. */
    int Compile(const char *text)
    {
	dremlin::ObjRef script(Tcl_NewStringObj(text, -1));
	return Compiler_CompileObj(interp, script.get());
    }
};

TEST_F(CompileTest, DeletedInterpreterIsRefused)
{
    Tcl_Preserve(interp);
    Tcl_DeleteInterp(interp);
    dremlin::ObjRef script(Tcl_NewStringObj("set a 1", -1));
    EXPECT_EQ(Compiler_CompileObj(interp, script.get()), TCL_ERROR);
    EXPECT_EQ(Result(), "attempt to call compile in deleted interpreter");
    EXPECT_EQ(script->typePtr, nullptr);
    EXPECT_EQ(ErrorCode(),
	    "COMPILER COMPILE {attempt to call compile in deleted interpreter}");
    script = dremlin::ObjRef();
    Tcl_Release(interp);
    interp = nullptr;
}

TEST_F(CompileTest, PrecompiledImageIsKeptAsItIs)
{
    dremlin::ObjRef script(Tcl_NewStringObj("set a 1", -1));
    ASSERT_EQ(Compiler_CompileObj(interp, script.get()), TCL_OK);
    ByteCode *codePtr = CodeOf(script.get());
    codePtr->flags |= TCL_BYTECODE_PRECOMPILED;
    CompilerGetContext(interp)->numProcs = 77;
    Tcl_SetErrorLine(interp, 55);

    EXPECT_EQ(Compiler_CompileObj(interp, script.get()), TCL_OK);
    EXPECT_EQ(CodeOf(script.get()), codePtr);
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 77);
    EXPECT_EQ(Tcl_GetErrorLine(interp), 55);
    codePtr->flags &= ~TCL_BYTECODE_PRECOMPILED;
}

TEST_F(CompileTest, OrdinaryByteCodeIsCompiledAgain)
{
    dremlin::ObjRef script(Tcl_NewStringObj("proc p {} { return 1 }\np", -1));
    ASSERT_EQ(Tcl_EvalObjEx(interp, script.get(), 0), TCL_OK);
    ASSERT_EQ(script->typePtr, dremlin::byteCodeTypePtr);

    /* The proc command was recorded: the script was compiled afresh,
     * with the hook. */
    ASSERT_EQ(Compiler_CompileObj(interp, script.get()), TCL_OK) << Result();
    EXPECT_EQ(script->typePtr, dremlin::byteCodeTypePtr);
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 1);
    EXPECT_EQ(CompilerGetContext(interp)->ppInfo, nullptr);
}

TEST_F(CompileTest, ProcKeepsItsCompileProcedureOnEveryPath)
{
    CompileProc *before = ProcCompileProc();
    EXPECT_EQ(Compile("proc a {} { return 1 }"), TCL_OK) << Result();
    EXPECT_EQ(ProcCompileProc(), before);
    EXPECT_EQ(Compile("proc b {} { return 1 }\nputs [oops"), TCL_ERROR);
    EXPECT_EQ(ProcCompileProc(), before);
    EXPECT_EQ(CompilerGetContext(interp)->ppInfo, nullptr);

    /* Each compilation records its own proc commands afresh. */
    EXPECT_EQ(Compile("proc c {} {}\nproc d {} {}"), TCL_OK);
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 2);
    EXPECT_EQ(Compile("set x 1"), TCL_OK);
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 0);

    /* A proc inside a body is recorded by the body's compilation, with
     * records of its own whose counts add to the file's; proc has its own
     * procedure back after both. */
    EXPECT_EQ(Compile("proc outer {} { proc inner {} { return 1 } }"), TCL_OK);
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 2);
    EXPECT_EQ(ProcCompileProc(), before);
    EXPECT_EQ(CompilerGetContext(interp)->ppInfo, nullptr);
}

TEST_F(CompileTest, ScriptCompilesWithoutAProcCommand)
{
    Eval("rename proc realProc");
    EXPECT_EQ(Compile("proc p {} { return 1 }"), TCL_OK) << Result();
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 0);
    Eval("rename realProc proc");
}

TEST_F(CompileTest, TopLevelSyntaxErrorSetsMessageCodeAndLine)
{
    EXPECT_EQ(Compile("set a 1\n\nset b [expr {2 *}]\n"), TCL_ERROR);
    EXPECT_EQ(Result().rfind("missing operand at _@_", 0), 0u) << Result();
    EXPECT_EQ(Tcl_GetErrorLine(interp), 3);

    /* What Tcl only happens to see early stays in the code. */
    EXPECT_EQ(Compile("set a [expr {1 / 0}]\nformat %y 1\n"), TCL_OK) << Result();
}

/*
 * Syntax errors in procedure bodies. Tcl compiles each body when the
 * procedure is first called and raises the error from the code; the
 * check must find it in that ByteCode with the message and the line of
 * the "(procedure ... line N)" that the call reported.
 */
TEST_F(CompileTest, BodySyntaxErrorsAtTheLineTclReports)
{
    const char *bodies[] = {
	"\n    set a 1\n    puts \"x [foo\"\n",			/* top of body */
	"\n    if {1} {\n\tset ok 1\n\tputs \"x [foo\"\n    }\n",	/* inline if */
	"\n    set a 1\n    while {$a <} { incr a }\n",		/* condition */
	"\n    foreach i {1} {\n\tset x [expr {1 +\n\t}]\n    }\n",	/* nested expr */
	"\n    set a {1\n    }x\n",				/* after brace */
    };
    for (const char *body : bodies) {
	Tcl_Obj *definition = Tcl_NewListObj(0, nullptr);
	Tcl_ListObjAppendElement(nullptr, definition, Tcl_NewStringObj("proc", -1));
	Tcl_ListObjAppendElement(nullptr, definition, Tcl_NewStringObj("f", -1));
	Tcl_ListObjAppendElement(nullptr, definition, Tcl_NewObj());
	Tcl_ListObjAppendElement(nullptr, definition, Tcl_NewStringObj(body, -1));
	ASSERT_EQ(Tcl_EvalObjEx(interp, definition, TCL_EVAL_DIRECT), TCL_OK);

	ASSERT_EQ(Tcl_Eval(interp, "f"), TCL_ERROR) << body;
	std::string message = Result();
	std::string info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
	std::string marker = "(procedure \"f\" line ";
	size_t at = info.find(marker);
	ASSERT_NE(at, std::string::npos) << info;
	int line = std::stoi(info.substr(at + marker.size()));

	Proc *procPtr = TclFindProc(reinterpret_cast<Interp *>(interp), "f");
	ASSERT_EQ(procPtr->bodyPtr->typePtr, dremlin::byteCodeTypePtr);
	Tcl_ResetResult(interp);
	EXPECT_EQ(dremlin::CheckByteCodeSyntax(interp, CodeOf(procPtr->bodyPtr)), TCL_ERROR) << body;
	EXPECT_EQ(Result(), message) << body;
	EXPECT_EQ(Tcl_GetErrorLine(interp), line) << body;
    }
}

TEST_F(CompileTest, BodyWithoutParseErrorsPassesTheCheck)
{
    Eval("proc g {} { catch {expr {1 / 0}}; catch {format %y 1}; return 1 }; g");
    Proc *procPtr = TclFindProc(reinterpret_cast<Interp *>(interp), "g");
    EXPECT_EQ(dremlin::CheckByteCodeSyntax(interp, CodeOf(procPtr->bodyPtr)), TCL_OK);
}

} // namespace
