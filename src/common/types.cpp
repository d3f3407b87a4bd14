/*
 * types.cpp --
 *
 *	The process-wide registry of Tcl's types, and the project's own
 *	compiled-script type (see types.h).
 */
#include "common/types.h"

#include <cstring>
#include <mutex>

namespace dremlin {

// Holds process-wide pointers to Tcl's registered types, null until InitTypes has run. InitTypes
// goes through std::call_once to LookUpTypes, which fetches each type by its registered name and
// raises typesInitialized last. A name that Tcl does not know ends the process with a panic, so
// code that runs after InitTypes need not test the pointers for null.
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

const Tcl_ObjType *LookUpObjType(const char *name)
{
    const Tcl_ObjType *typePtr = Tcl_GetObjType(name);
    if (typePtr == nullptr) {
	Tcl_Panic("InitTypes: failed to find the %s type", name);
    }
    return typePtr;
}

// Aux data types sit in a registry separate from the object types, hence the second helper with
// Tcl's internal lookup.
const AuxDataType *LookUpAuxDataType(const char *name)
{
    const AuxDataType *typePtr = TclGetAuxDataType(name);
    if (typePtr == nullptr) {
	Tcl_Panic("InitTypes: failed to find the %s AuxData type", name);
    }
    return typePtr;
}

/* The compiled script: ptr1 holds a reference to the bytecode object of
 * the script, whose string is the script's text. */
Tcl_Obj *HeldScript(Tcl_Obj *objPtr)
{
    return static_cast<Tcl_Obj *>(objPtr->internalRep.twoPtrValue.ptr1);
}

void FreeCompiledScript(Tcl_Obj *objPtr)
{
    Tcl_DecrRefCount(HeldScript(objPtr));
}

void DupCompiledScript(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    Tcl_Obj *held = HeldScript(srcPtr);
    Tcl_IncrRefCount(held);
    dupPtr->internalRep.twoPtrValue.ptr1 = held;
    dupPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    dupPtr->typePtr = srcPtr->typePtr;
}

/* The held bytecode object keeps the text as its own string. */
void UpdateCompiledScriptString(Tcl_Obj *objPtr)
{
    int length;
    const char *text = Tcl_GetStringFromObj(HeldScript(objPtr), &length);
    objPtr->bytes = Tcl_Alloc(length + 1);
    std::memcpy(objPtr->bytes, text, length + 1);
    objPtr->length = length;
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

void InitTypes(void)
{
    // Shared by all callers, so later calls return without another lookup.
    static std::once_flag once;
    std::call_once(once, LookUpTypes);
}

const Tcl_ObjType compiledScriptType = {
    "dremlin compiled script",
    FreeCompiledScript,
    DupCompiledScript,
    UpdateCompiledScriptString,
    nullptr
};

ByteCode *CompiledScriptCode(Tcl_Obj *objPtr)
{
    return static_cast<ByteCode *>(HeldScript(objPtr)->internalRep.twoPtrValue.ptr1);
}

Tcl_Obj *NewCompiledScriptObj(Tcl_Obj *compiled)
{
    Tcl_Obj *objPtr = Tcl_NewObj();
    Tcl_InvalidateStringRep(objPtr);
    Tcl_IncrRefCount(compiled);
    objPtr->internalRep.twoPtrValue.ptr1 = compiled;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = &compiledScriptType;
    return objPtr;
}

} // namespace dremlin
