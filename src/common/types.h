/*
 * types.h --
 *
 *	The registry of the object and aux data types that the compiler and
 *	the loader recognise by pointer identity: Tcl's, which Tcl registers
 *	before any package can load and InitTypes looks up once per process,
 *	whichever thread initialises a package first, and the project's own
 *	compiled-script type.
 */
#ifndef DREMLIN_COMMON_TYPES_H
#define DREMLIN_COMMON_TYPES_H

#include "common/tcl_internal.h"

namespace dremlin {

extern const Tcl_ObjType *procBodyTypePtr;
extern const Tcl_ObjType *byteCodeTypePtr;
extern const Tcl_ObjType *booleanTypePtr;
extern const Tcl_ObjType *doubleTypePtr;
extern const Tcl_ObjType *intTypePtr;
extern const Tcl_ObjType *listTypePtr;
extern const AuxDataType *foreachInfoTypePtr;
extern const AuxDataType *newForeachInfoTypePtr;
extern const AuxDataType *jumptableInfoTypePtr;
extern const AuxDataType *dictUpdateInfoTypePtr;
extern int typesInitialized;

/* Once per process; other threads wait until every pointer is set. */
void InitTypes(void);

/*
 * The literal of a script compiled ahead of time: the script's text as its
 * string, a bytecode object of that text as its internal representation.
 * The writer writes the ByteCode that CompiledScriptCode gives; code that
 * runs the literal in the compiling process runs the text.
 */
extern const Tcl_ObjType compiledScriptType;
ByteCode *CompiledScriptCode(Tcl_Obj *objPtr);

/* A new literal for the compiled bytecode object, reference count 0. */
Tcl_Obj *NewCompiledScriptObj(Tcl_Obj *compiled);

} // namespace dremlin

#endif /* DREMLIN_COMMON_TYPES_H */
