/*
 * The per-interpreter context, the type registry and the per-compilation
 * record, as C callers see them.
 */
#include "test_support.h"

namespace {

using dremlin::test::InterpTest;

TEST_F(InterpTest, FreshContextIsZeroed)
{
    // The fixture's interpreter has compiled nothing yet, so there is no compilation record and
    // each counter is still zero.
    CompilerContext *ctx = CompilerGetContext(interp);
    EXPECT_EQ(ctx->ppInfo, nullptr);
    EXPECT_EQ(ctx->numProcs, 0);
    EXPECT_EQ(ctx->numCompiledBodies, 0);
    EXPECT_EQ(ctx->numSharedBodies, 0);
    EXPECT_EQ(ctx->numUnsharedBodies, 0);
    EXPECT_STREQ(CompilerGetPackageName(), "compiler");
}

TEST_F(InterpTest, RegistryHoldsTclsOwnTypes)
{
    EXPECT_EQ(dremlin::intTypePtr, Tcl_GetObjType("int"));
    EXPECT_EQ(dremlin::doubleTypePtr, Tcl_GetObjType("double"));
    EXPECT_EQ(dremlin::byteCodeTypePtr, Tcl_GetObjType("bytecode"));
    EXPECT_EQ(dremlin::procBodyTypePtr, Tcl_GetObjType("procbody"));
    EXPECT_EQ(dremlin::booleanTypePtr, Tcl_GetObjType("boolean"));
    // These four are aux data types, which Tcl_GetObjType does not look up, so they are checked by
    // name instead of by address.
    EXPECT_STREQ(dremlin::foreachInfoTypePtr->name, "ForeachInfo");
    EXPECT_STREQ(dremlin::newForeachInfoTypePtr->name, "NewForeachInfo");
    EXPECT_STREQ(dremlin::jumptableInfoTypePtr->name, "JumptableInfo");
    EXPECT_STREQ(dremlin::dictUpdateInfoTypePtr->name, "DictUpdateInfo");
    EXPECT_EQ(dremlin::typesInitialized, 1);
}

TEST_F(InterpTest, TypeLookupsRunOncePerProcess)
{
    /* A later initialisation must not look the types up again: a sentinel
     * put in the registry survives it. */
    const Tcl_ObjType *saved = dremlin::intTypePtr;
    static const Tcl_ObjType sentinel = {"sentinel", nullptr, nullptr, nullptr, nullptr};
    // The registry is shared by the whole process, so the real pointer is kept in saved and put
    // back below; otherwise later tests would compare against the sentinel.
    dremlin::intTypePtr = &sentinel;
    Tcl_Interp *other = Tcl_CreateInterp();
    ASSERT_EQ(Dremlin_Init(other), TCL_OK);
    EXPECT_EQ(dremlin::intTypePtr, &sentinel);
    dremlin::intTypePtr = saved;
    Tcl_DeleteInterp(other);
}

TEST_F(InterpTest, EachInterpreterHasItsOwnContext)
{
    Tcl_Interp *other = Tcl_CreateInterp();
    ASSERT_EQ(Dremlin_Init(other), TCL_OK);
    CompilerContext *mine = CompilerGetContext(interp);
    CompilerContext *theirs = CompilerGetContext(other);
    EXPECT_NE(mine, theirs);
    // The 7 must still be there after the other interpreter is deleted: deleting one interpreter
    // may not release or reset another's context.
    mine->numProcs = 7;
    Tcl_DeleteInterp(other);
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 7);
}

TEST_F(InterpTest, SecondInitRegistersAFreshContext)
{
    CompilerGetContext(interp)->numProcs = 5;
    CompilerInit(interp);
    // The context is fetched again after this call instead of being held across it, since a second
    // initialisation may put another one in its place.
    EXPECT_EQ(CompilerGetContext(interp)->numProcs, 0);
    EXPECT_EQ(CompilerGetContext(interp)->ppInfo, nullptr);
}

TEST_F(InterpTest, CompilationRecordStartsEmptyAndIsReleased)
{
    CompilerContext *ctx = CompilerGetContext(interp);
    // Nonzero values make the reset visible: InitPostProcessInfo has to create the record and also
    // bring these four back to zero.
    ctx->numProcs = 3;
    ctx->numCompiledBodies = 3;
    ctx->numSharedBodies = 1;
    ctx->numUnsharedBodies = 2;

    dremlin::InitPostProcessInfo(interp);
    ASSERT_NE(ctx->ppInfo, nullptr);
    EXPECT_EQ(ctx->ppInfo->locList, nullptr);
    EXPECT_EQ(ctx->ppInfo->numProcs, 0);
    EXPECT_EQ(ctx->ppInfo->procInfoArray, nullptr);
    EXPECT_EQ(ctx->ppInfo->numCompiledBodies, 0);
    EXPECT_EQ(ctx->numProcs + ctx->numCompiledBodies + ctx->numSharedBodies
	    + ctx->numUnsharedBodies, 0);

    /* Fill the record as a compilation would; releasing it frees it all. */
    PostProcessInfo *info = ctx->ppInfo;
    // Each round pushes a location on the front of the list, leaving offsets 2, 1, 0, and adds a
    // table entry under the key 0, 1 or 2. The integers are cast to pointers, which works only
    // because the table has one-word keys; a string table would dereference them. The blocks come
    // from Tcl_Alloc and belong to the record from here on.
    for (int i = 0; i < 3; i++) {
	auto loc = reinterpret_cast<dremlin::ProcLocation *>(Tcl_Alloc(sizeof(dremlin::ProcLocation)));
	loc->next = info->locList;
	loc->codeOffset = i;
	loc->cmdIndex = i;
	info->locList = loc;
	info->numProcs++;
	int isNew = 0;
	Tcl_HashEntry *entry = Tcl_CreateHashEntry(&info->objTable,
		reinterpret_cast<char *>(static_cast<intptr_t>(i)), &isNew);
	Tcl_SetHashValue(entry, Tcl_Alloc(sizeof(dremlin::ObjRefInfo)));
    }
    // The one slot is left unset, so the release has to free the array without following its
    // entry.
    info->procInfoArray = reinterpret_cast<dremlin::ProcInfo **>(Tcl_Alloc(sizeof(dremlin::ProcInfo *)));
    // Set again after the reset, to show that clearing the record leaves the context's counters
    // alone.
    ctx->numProcs = 3;

    dremlin::ClearPostProcessInfo(interp);
    EXPECT_EQ(ctx->ppInfo, nullptr);
    EXPECT_EQ(ctx->numProcs, 3);	/* counters outlive the record */
}

TEST_F(InterpTest, FreeingNothingIsHarmless)
{
    dremlin::FreePostProcessInfo(nullptr);
    // No compilation has run, so ppInfo is already null and clearing must accept that too.
    dremlin::ClearPostProcessInfo(interp);
    EXPECT_EQ(CompilerGetContext(interp)->ppInfo, nullptr);
}

} // namespace
