/*
 * context.cpp --
 *
 *	State at three lifetimes: the process-wide format version and type
 *	registry, the per-interpreter CompilerContext (assoc data "compiler"),
 *	and the per-compilation PostProcessInfo that hangs from it.
 */
#include "dremlinInt.h"
#include "common/format.h"

#include <mutex>

int formatVersion = 0;
const Tcl_ObjType *procBodyTypePtr = nullptr;
const Tcl_ObjType *byteCodeTypePtr = nullptr;
const Tcl_ObjType *booleanTypePtr = nullptr;
const Tcl_ObjType *doubleTypePtr = nullptr;
const Tcl_ObjType *intTypePtr = nullptr;
const Tcl_ObjType *listTypePtr = nullptr;
const AuxDataType *foreachInfoTypePtr = nullptr;
const AuxDataType *newForeachInfoTypePtr = nullptr;
const AuxDataType *jumptableInfoTypePtr = nullptr;
const AuxDataType *dictUpdateInfoTypePtr = nullptr;
int typesInitialized = 0;

namespace {

const char kContextKey[] = "compiler";

const Tcl_ObjType *LookUpObjType(const char *name)
{
    const Tcl_ObjType *typePtr = Tcl_GetObjType(name);
    if (typePtr == nullptr) {
	Tcl_Panic("InitTypes: failed to find the %s type", name);
    }
    return typePtr;
}

const AuxDataType *LookUpAuxDataType(const char *name)
{
    const AuxDataType *typePtr = TclGetAuxDataType(name);
    if (typePtr == nullptr) {
	Tcl_Panic("InitTypes: failed to find the %s AuxData type", name);
    }
    return typePtr;
}

void LookUpTypes()
{
    procBodyTypePtr = LookUpObjType("procbody");
    byteCodeTypePtr = LookUpObjType("bytecode");
    booleanTypePtr = LookUpObjType("boolean");
    doubleTypePtr = LookUpObjType("double");
    intTypePtr = LookUpObjType("int");
    listTypePtr = LookUpObjType("list");
    foreachInfoTypePtr = LookUpAuxDataType("ForeachInfo");
    newForeachInfoTypePtr = LookUpAuxDataType("NewForeachInfo");
    jumptableInfoTypePtr = LookUpAuxDataType("JumptableInfo");
    dictUpdateInfoTypePtr = LookUpAuxDataType("DictUpdateInfo");
    typesInitialized = 1;
}

} // namespace

/* Once per process, whichever thread initialises an interpreter first:
 * others wait until every pointer is set. */
void InitTypes(void)
{
    static std::once_flag once;
    std::call_once(once, LookUpTypes);
}

int FormatVersionFor(int major, int minor)
{
    return (major == 8 && minor <= 3) ? 1 : dremlin::format::kFormatVersion;
}

extern "C" void CompilerInit(Tcl_Interp *interp)
{
    static std::once_flag once;
    std::call_once(once, [] {
	int major = 0, minor = 0;
	Tcl_GetVersion(&major, &minor, nullptr, nullptr);
	formatVersion = FormatVersionFor(major, minor);
    });

    InitTypes();

    auto ctxPtr = reinterpret_cast<CompilerContext *>(Tcl_Alloc(sizeof(CompilerContext)));
    ctxPtr->ppInfo = nullptr;
    ctxPtr->numProcs = 0;
    ctxPtr->numCompiledBodies = 0;
    ctxPtr->numSharedBodies = 0;
    ctxPtr->numUnsharedBodies = 0;

    /*
     * A second initialisation of the same interpreter replaces the context.
     * The earlier one is released here: Tcl_SetAssocData does not call the
     * old delete procedure, and nothing refers to that context any more.
     */
    Tcl_InterpDeleteProc *oldProc = nullptr;
    ClientData old = Tcl_GetAssocData(interp, kContextKey, &oldProc);
    Tcl_SetAssocData(interp, kContextKey, CompilerContextDeleteProc, ctxPtr);
    if (old != nullptr && oldProc == CompilerContextDeleteProc) {
	CompilerContextDeleteProc(old, interp);
    }
}

extern "C" CompilerContext *CompilerGetContext(Tcl_Interp *interp)
{
    auto ctxPtr = static_cast<CompilerContext *>(
	    Tcl_GetAssocData(interp, kContextKey, nullptr));
    if (ctxPtr == nullptr) {
	Tcl_Panic("unregistered compiler context!");
    }
    return ctxPtr;
}

void CompilerContextDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto ctxPtr = static_cast<CompilerContext *>(clientData);
    FreePostProcessInfo(ctxPtr->ppInfo);
    Tcl_Free(reinterpret_cast<char *>(ctxPtr));
}

PostProcessInfo *NewPostProcessInfo(void)
{
    auto infoPtr = reinterpret_cast<PostProcessInfo *>(Tcl_Alloc(sizeof(PostProcessInfo)));
    infoPtr->locList = nullptr;
    infoPtr->locLast = nullptr;
    infoPtr->numProcs = 0;
    Tcl_InitHashTable(&infoPtr->objTable, TCL_ONE_WORD_KEYS);
    infoPtr->procInfoArray = nullptr;
    infoPtr->numCompiledBodies = 0;
    return infoPtr;
}

void FreeProcInfoArray(PostProcessInfo *infoPtr)
{
    if (infoPtr->procInfoArray != nullptr) {
	Tcl_Free(reinterpret_cast<char *>(infoPtr->procInfoArray));
	infoPtr->procInfoArray = nullptr;
    }
}

void FreePostProcessInfo(PostProcessInfo *infoPtr)
{
    if (infoPtr == nullptr) {
	return;
    }
    ProcLocation *locPtr = infoPtr->locList;
    while (locPtr != nullptr) {
	ProcLocation *next = locPtr->next;
	Tcl_Free(reinterpret_cast<char *>(locPtr));
	locPtr = next;
    }
    FreeProcInfoArray(infoPtr);
    ReleaseObjRefs(infoPtr);
    Tcl_DeleteHashTable(&infoPtr->objTable);
    Tcl_Free(reinterpret_cast<char *>(infoPtr));
}

void InitPostProcessInfo(Tcl_Interp *interp)
{
    CompilerContext *ctxPtr = CompilerGetContext(interp);
    FreePostProcessInfo(ctxPtr->ppInfo);
    ctxPtr->ppInfo = NewPostProcessInfo();
    ctxPtr->numProcs = 0;
    ctxPtr->numCompiledBodies = 0;
    ctxPtr->numSharedBodies = 0;
    ctxPtr->numUnsharedBodies = 0;
}

void ClearPostProcessInfo(Tcl_Interp *interp)
{
    CompilerContext *ctxPtr = CompilerGetContext(interp);
    FreePostProcessInfo(ctxPtr->ppInfo);
    ctxPtr->ppInfo = nullptr;
}
