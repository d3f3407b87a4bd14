/*
 * types.cpp --
 *
 *	The process-wide registry of Tcl's types (see types.h).
 */
#include "common/types.h"

#include <mutex>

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
