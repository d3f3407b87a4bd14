/*
 * types.h --
 *
 *	The registry of Tcl's object and aux data types that the compiler and
 *	the loader recognise by pointer identity. Tcl registers every one of
 *	them before any package can load; InitTypes looks them up once per
 *	process, whichever thread initialises a package first.
 */
#ifndef DREMLIN_COMMON_TYPES_H
#define DREMLIN_COMMON_TYPES_H

#include "common/tcl_internal.h"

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

#endif /* DREMLIN_COMMON_TYPES_H */
