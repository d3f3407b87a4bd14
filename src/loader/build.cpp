/*
 * build.cpp --
 *
 *	Precompiled ByteCode and Proc construction. A ByteCode is one ckalloc
 *	block laid out as Tcl lays out its own (structure, code, literal
 *	array, exception ranges, aux data, command-location arrays) and
 *	followed by its stand-in source text (stand_in_source.h), flagged
 *	precompiled so that Tcl never tries to recompile it from source it
 *	does not have, and freed by Tcl's own clean-up when its object goes.
 *	Everything is built bottom up: the literals and aux items first, so
 *	that a failure part way frees what exists and nothing half made is
 *	ever seen by Tcl.
 */
#include "loader/build.h"

#include "loader/verify.h"
#include "loader/stand_in_source.h"
#include "common/format.h"
#include "common/proc_lifetime.h"
#include "common/holders.h"

#include <cstring>
#include <vector>

namespace fmt = dremlin::format;
using dremlin::ObjRef;

namespace mervane {

namespace {


const Tcl_ObjType *FindObjType(const char *name)
{
    const Tcl_ObjType *typePtr = Tcl_GetObjType(name);
    if (typePtr == nullptr) {
	Tcl_Panic("InitLoaderTypes: failed to find the %s type", name);
    }
    return typePtr;
}

const AuxDataType *FindAuxDataType(const char *name)
{
    const AuxDataType *typePtr = TclGetAuxDataType(name);
    if (typePtr == nullptr) {
	Tcl_Panic("InitLoaderTypes: failed to find the %s AuxData type", name);
    }
    return typePtr;
}

/* The aux data items of one image while it is being built; frees them
 * with their own types' freeProc unless they were handed over. */
class AuxItems {
public:
    AuxItems() = default;
    AuxItems(const AuxItems &) = delete;
    AuxItems &operator=(const AuxItems &) = delete;
    ~AuxItems()
    {
	for (AuxData &item : items_) {
	    item.type->freeProc(item.clientData);
	}
    }
    void add(const AuxDataType *type, void *clientData)
    {
	items_.push_back(AuxData{type, clientData});
    }
    const std::vector<AuxData> &items() const { return items_; }
    void release() { items_.clear(); }

private:
    std::vector<AuxData> items_;
};

void *BuildForeachInfo(const AuxRecord &aux)
{
    auto infoPtr = static_cast<ForeachInfo *>(ckalloc(TclOffset(ForeachInfo, varLists)
	    + aux.numLists * sizeof(ForeachVarList *)));
    infoPtr->numLists = aux.numLists;
    infoPtr->firstValueTemp = aux.firstValueTemp;
    infoPtr->loopCtTemp = aux.loopCtTemp;
    for (int i = 0; i < aux.numLists; i++) {
	const std::vector<int> &vars = aux.varLists[i];
	auto listPtr = static_cast<ForeachVarList *>(ckalloc(
		TclOffset(ForeachVarList, varIndexes) + vars.size() * sizeof(int)));
	listPtr->numVars = static_cast<int>(vars.size());
	memcpy(listPtr->varIndexes, vars.data(), vars.size() * sizeof(int));
	infoPtr->varLists[i] = listPtr;
    }
    return infoPtr;
}

/* Built by hand: Tcl's own duplicate function for this type never ends. */
void *BuildJumptableInfo(const AuxRecord &aux)
{
    auto jtPtr = static_cast<JumptableInfo *>(ckalloc(sizeof(JumptableInfo)));
    Tcl_InitHashTable(&jtPtr->hashTable, TCL_STRING_KEYS);
    for (const auto &entry : aux.entries) {
	int isNew;
	Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(&jtPtr->hashTable,
		entry.first.c_str(), &isNew);
	/* Widened first: the engine reads the value back as an int. */
	Tcl_SetHashValue(hPtr, INT2PTR(static_cast<intptr_t>(entry.second)));
    }
    return jtPtr;
}

void *BuildDictUpdateInfo(const AuxRecord &aux)
{
    auto duiPtr = static_cast<DictUpdateInfo *>(ckalloc(TclOffset(DictUpdateInfo,
	    varIndices) + aux.varIndices.size() * sizeof(int)));
    duiPtr->length = static_cast<int>(aux.varIndices.size());
    memcpy(duiPtr->varIndices, aux.varIndices.data(),
	    aux.varIndices.size() * sizeof(int));
    return duiPtr;
}

void BuildAuxItems(const ImageRecord &image, AuxItems &items)
{
    for (const AuxRecord &aux : image.auxData) {
	switch (aux.letter) {
	case fmt::kForeachLetter:
	    items.add(Types().foreachInfo, BuildForeachInfo(aux));
	    break;
	case fmt::kNewForeachLetter:
	    items.add(Types().newForeachInfo, BuildForeachInfo(aux));
	    break;
	case fmt::kJumptableLetter:
	    items.add(Types().jumptableInfo, BuildJumptableInfo(aux));
	    break;
	default:
	    items.add(Types().dictUpdateInfo, BuildDictUpdateInfo(aux));
	    break;
	}
    }
}

int BuildObject(Tcl_Interp *interp, const ObjectRecord &object, ObjRef &out);

/*
 * The ByteCode block with the literals and aux items handed over to it,
 * wrapped in a new bytecode object (empty string, reference count 1 held
 * by out). Cannot fail.
 */
void AssembleByteCode(Tcl_Interp *interp, const ImageRecord &image, Proc *procPtr,
	std::vector<ObjRef> &literals, AuxItems &auxItems, ObjRef &out)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    StandInSource source = LayOutStandInSource(image);
    size_t codeBytes = image.code.size();
    size_t objArrayBytes = literals.size() * sizeof(Tcl_Obj *);
    size_t exceptArrayBytes = image.ranges.size() * sizeof(ExceptionRange);
    size_t auxDataArrayBytes = auxItems.items().size() * sizeof(AuxData);
    size_t cmdLocBytes = image.codeDeltas.size() + image.codeLengths.size()
	    + source.deltas.size() + source.lengths.size();
    /* The stand-in text goes last, with a NUL after it: the engine reads
     * it even when it is empty. */
    size_t structureSize = sizeof(ByteCode) + TCL_ALIGN(codeBytes)
	    + TCL_ALIGN(objArrayBytes) + TCL_ALIGN(exceptArrayBytes)
	    + auxDataArrayBytes + cmdLocBytes + source.text.size() + 1;

    Namespace *nsPtr = iPtr->varFramePtr != nullptr ? iPtr->varFramePtr->nsPtr
	    : iPtr->globalNsPtr;
    auto p = static_cast<unsigned char *>(ckalloc(structureSize));
    auto codePtr = reinterpret_cast<ByteCode *>(p);
    memset(codePtr, 0, sizeof(ByteCode));
    codePtr->interpHandle = TclHandlePreserve(iPtr->handle);
    codePtr->compileEpoch = iPtr->compileEpoch;
    codePtr->nsPtr = nsPtr;
    codePtr->nsEpoch = nsPtr->resolverEpoch;
    codePtr->refCount = 1;
    codePtr->flags = TCL_BYTECODE_PRECOMPILED;
    codePtr->procPtr = procPtr;
    codePtr->structureSize = structureSize;
    codePtr->numCommands = static_cast<int>(image.commands.size());
    codePtr->numSrcBytes = static_cast<int>(source.text.size());
    codePtr->numCodeBytes = static_cast<int>(codeBytes);
    codePtr->numLitObjects = static_cast<int>(literals.size());
    codePtr->numExceptRanges = static_cast<int>(image.ranges.size());
    codePtr->numAuxDataItems = static_cast<int>(auxItems.items().size());
    codePtr->numCmdLocBytes = static_cast<int>(cmdLocBytes);
    codePtr->maxExceptDepth = image.maxExceptDepth;
    codePtr->maxStackDepth = image.maxStackDepth;
    codePtr->localCachePtr = nullptr;

    p += sizeof(ByteCode);
    codePtr->codeStart = p;
    memcpy(p, image.code.data(), codeBytes);

    p += TCL_ALIGN(codeBytes);
    codePtr->objArrayPtr = reinterpret_cast<Tcl_Obj **>(p);
    for (size_t i = 0; i < literals.size(); i++) {
	codePtr->objArrayPtr[i] = literals[i].release();	/* Keeps its reference. */
    }

    p += TCL_ALIGN(objArrayBytes);
    codePtr->exceptArrayPtr = exceptArrayBytes > 0
	    ? reinterpret_cast<ExceptionRange *>(p) : nullptr;
    for (size_t i = 0; i < image.ranges.size(); i++) {
	const RangeRecord &r = image.ranges[i];
	ExceptionRange &range = codePtr->exceptArrayPtr[i];
	range.type = static_cast<ExceptionRangeType>(r.type);
	range.nestingLevel = r.nestingLevel;
	range.codeOffset = r.codeOffset;
	range.numCodeBytes = r.numCodeBytes;
	range.breakOffset = r.breakOffset;
	range.continueOffset = r.continueOffset;
	range.catchOffset = r.catchOffset;
    }

    p += TCL_ALIGN(exceptArrayBytes);
    codePtr->auxDataArrayPtr = auxDataArrayBytes > 0
	    ? reinterpret_cast<AuxData *>(p) : nullptr;
    if (auxDataArrayBytes > 0) {
	memcpy(p, auxItems.items().data(), auxDataArrayBytes);
    }
    auxItems.release();

    p += auxDataArrayBytes;
    codePtr->codeDeltaStart = p;
    memcpy(p, image.codeDeltas.data(), image.codeDeltas.size());
    p += image.codeDeltas.size();
    codePtr->codeLengthStart = p;
    memcpy(p, image.codeLengths.data(), image.codeLengths.size());
    p += image.codeLengths.size();
    codePtr->srcDeltaStart = p;
    memcpy(p, source.deltas.data(), source.deltas.size());
    p += source.deltas.size();
    codePtr->srcLengthStart = p;
    memcpy(p, source.lengths.data(), source.lengths.size());
    p += source.lengths.size();
    codePtr->source = reinterpret_cast<char *>(p);
    memcpy(p, source.text.data(), source.text.size());
    p[source.text.size()] = '\0';

    /* A new object already has the empty string, which keeps Tcl from
     * asking the bytecode type (which has no string function) for one. */
    Tcl_Obj *objPtr = Tcl_NewObj();
    objPtr->internalRep.twoPtrValue.ptr1 = codePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = Types().byteCode;
    out = ObjRef(objPtr);
}

/*
 * Builds one image as a bytecode object and verifies it. procPtr is the
 * procedure whose body it is (null outside a procedure), numLocals its
 * compiled local count.
 */
int BuildByteCodeObj(Tcl_Interp *interp, const ImageRecord &image, Proc *procPtr,
	int numLocals, const char *where, ObjRef &out)
{
    std::vector<ObjRef> literals;
    literals.reserve(image.literals.size());
    for (const ObjectRecord &record : image.literals) {
	literals.emplace_back();
	if (BuildObject(interp, record, literals.back()) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    AuxItems auxItems;
    BuildAuxItems(image, auxItems);

    ObjRef objPtr;
    AssembleByteCode(interp, image, procPtr, literals, auxItems, objPtr);
    auto codePtr = static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
    /* The verifier's messages name the image by the line of its header. */
    std::string place = std::string(where) + " at line " + std::to_string(image.line);
    if (VerifyByteCode(interp, codePtr, numLocals, place.c_str()) != TCL_OK) {
	return TCL_ERROR;	/* objPtr frees the ByteCode. */
    }
    out = objPtr;
    return TCL_OK;
}

/* Puts a compiled local at the end of a procedure's list. */
void AppendLocal(Proc *procPtr, CompiledLocal *localPtr)
{
    if (procPtr->firstLocalPtr == nullptr) {
	procPtr->firstLocalPtr = localPtr;
    } else {
	procPtr->lastLocalPtr->nextPtr = localPtr;
    }
    procPtr->lastLocalPtr = localPtr;
}

CompiledLocal *NewCompiledLocal(const LocalRecord &local, Tcl_Obj *defValuePtr)
{
    auto localPtr = static_cast<CompiledLocal *>(ckalloc(
	    TclOffset(CompiledLocal, name) + local.name.size() + 1));
    localPtr->nextPtr = nullptr;
    localPtr->nameLength = static_cast<int>(local.name.size());
    localPtr->frameIndex = local.frameIndex;
    localPtr->flags = local.flags;
    localPtr->defValuePtr = defValuePtr;
    if (defValuePtr != nullptr) {
	Tcl_IncrRefCount(defValuePtr);
    }
    localPtr->resolveInfo = nullptr;
    memcpy(localPtr->name, local.name.data(), local.name.size());
    localPtr->name[local.name.size()] = '\0';
    return localPtr;
}

/*
 * A procbody object: a Proc with its compiled locals and its body as a
 * precompiled bytecode object that points back at the Proc. The Proc is
 * owned by the procbody object alone.
 */
int BuildProcBodyObj(Tcl_Interp *interp, const ProcRecord &proc, ObjRef &out)
{
    auto procPtr = static_cast<Proc *>(ckalloc(sizeof(Proc)));
    procPtr->iPtr = reinterpret_cast<Interp *>(interp);
    procPtr->refCount = 1;
    procPtr->cmdPtr = nullptr;
    procPtr->bodyPtr = nullptr;
    procPtr->numArgs = proc.numArgs;
    procPtr->numCompiledLocals = proc.numCompiledLocals;
    procPtr->firstLocalPtr = nullptr;
    procPtr->lastLocalPtr = nullptr;

    for (const LocalRecord &local : proc.locals) {
	ObjRef defValue;
	if (local.defaultValue
		&& BuildObject(interp, *local.defaultValue, defValue) != TCL_OK) {
	    TclProcCleanupProc(procPtr);
	    return TCL_ERROR;
	}
	AppendLocal(procPtr, NewCompiledLocal(local, defValue.get()));
    }

    ObjRef body;
    if (BuildByteCodeObj(interp, *proc.body, procPtr, proc.numCompiledLocals,
	    "procedure body", body) != TCL_OK) {
	TclProcCleanupProc(procPtr);
	return TCL_ERROR;
    }
    procPtr->bodyPtr = body.release();	/* The Proc keeps the reference. */

    TieProcToInterp(interp, procPtr);
    out = ObjRef(TclNewProcBodyObj(procPtr));
    procPtr->refCount--;		/* Now held by the object only. */
    return TCL_OK;
}

/* A string object converted to the given type, which must accept it. */
int BuildTypedObject(Tcl_Interp *interp, const ObjectRecord &object,
	const Tcl_ObjType *typePtr, const char *what, ObjRef &out)
{
    ObjRef objPtr(Tcl_NewStringObj(object.text.data(),
	    static_cast<int>(object.text.size())));
    if (Tcl_ConvertToType(nullptr, objPtr.get(), typePtr) != TCL_OK) {
	SetLoaderError(interp, "FORMAT", object.line + 1, std::string("bad ")
		+ what + " literal \"" + object.text + "\"");
	return TCL_ERROR;
    }
    out = objPtr;
    return TCL_OK;
}

/*
 * A list literal as the compiler built it: a list without a string, which
 * Tcl makes again from the elements (the file holds that string). Commands
 * such as eval and concat take their fast paths only for such lists.
 */
int BuildListObject(Tcl_Interp *interp, const ObjectRecord &object, ObjRef &out)
{
    ObjRef objPtr(Tcl_NewStringObj(object.text.data(),
	    static_cast<int>(object.text.size())));
    int length;
    bool isList = Tcl_ListObjLength(nullptr, objPtr.get(), &length) == TCL_OK;
    if (isList) {
	/* The string must be the one the elements give, or the value would
	 * change when Tcl makes it again. */
	Tcl_InvalidateStringRep(objPtr.get());
	isList = Tcl_GetString(objPtr.get()) == object.text;
	Tcl_InvalidateStringRep(objPtr.get());
    }
    if (!isList) {
	SetLoaderError(interp, "FORMAT", object.line + 1, "bad list literal \""
		+ object.text + "\"");
	return TCL_ERROR;
    }
    out = objPtr;
    return TCL_OK;
}

int BuildObject(Tcl_Interp *interp, const ObjectRecord &object, ObjRef &out)
{
    switch (object.letter) {
    case fmt::kIntLetter:
	return BuildTypedObject(interp, object, Types().intType, "integer", out);
    case fmt::kDoubleLetter:
	return BuildTypedObject(interp, object, Types().doubleType, "double", out);
    case fmt::kBooleanLetter:
	return BuildTypedObject(interp, object, Types().booleanType, "boolean", out);
    case fmt::kListLetter:
	return BuildListObject(interp, object, out);
    case fmt::kByteCodeLetter:
	return BuildByteCodeObj(interp, *object.image, nullptr, 0,
		"literal image", out);
    case fmt::kProcBodyLetter:
	return BuildProcBodyObj(interp, *object.proc, out);
    default:
	out = ObjRef(Tcl_NewStringObj(object.text.data(),
		static_cast<int>(object.text.size())));
	return TCL_OK;
    }
}

} // namespace

/*
 * Interpreters on several threads may load the package at once; the
 * first call fills the table, once, before any of them reads it.
 */
const LoaderTypes &Types(void)
{
    static const LoaderTypes types = {
	FindObjType("bytecode"),
	FindObjType("procbody"),
	FindObjType("int"),
	FindObjType("double"),
	FindObjType("boolean"),
	FindAuxDataType("ForeachInfo"),
	FindAuxDataType("NewForeachInfo"),
	FindAuxDataType("JumptableInfo"),
	FindAuxDataType("DictUpdateInfo"),
    };
    return types;
}

void InitLoaderTypes(void)
{
    (void) Types();
}

int CheckTclVersion(Tcl_Interp *interp, const FileRecord &file)
{
    int major = 0, minor = 0;
    Tcl_GetVersion(&major, &minor, nullptr, nullptr);
    std::string running = std::to_string(major) + "." + std::to_string(minor);
    if (file.tclVersion != running) {
	SetLoaderError(interp, "VERSION", 1, "the file was compiled for Tcl "
		+ file.tclVersion + ", this is Tcl " + running);
	return TCL_ERROR;
    }
    return TCL_OK;
}

int BuildScriptObj(Tcl_Interp *interp, const ImageRecord &image,
	Tcl_Obj **objPtrPtr)
{
    ObjRef objPtr;
    if (BuildByteCodeObj(interp, image, nullptr, 0, "script", objPtr) != TCL_OK) {
	return TCL_ERROR;
    }
    *objPtrPtr = objPtr.release();
    return TCL_OK;
}

namespace {

void SetErrorResult(Tcl_Interp *interp, const char *kind, int line,
	const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(),
	    static_cast<int>(message.size())));
    Tcl_SetErrorCode(interp, "MERVANE", kind, std::to_string(line).c_str(),
	    (char *) nullptr);
}

} // namespace

Tcl_Obj *CopyProcBodyObj(Proc *procPtr)
{
    auto copyPtr = static_cast<Proc *>(ckalloc(sizeof(Proc)));
    copyPtr->iPtr = nullptr;		/* Set by proc, as for the original. */
    copyPtr->refCount = 0;		/* The new object takes the first. */
    copyPtr->cmdPtr = nullptr;
    copyPtr->bodyPtr = procPtr->bodyPtr;
    Tcl_IncrRefCount(copyPtr->bodyPtr);
    copyPtr->numArgs = procPtr->numArgs;
    copyPtr->numCompiledLocals = procPtr->numCompiledLocals;
    copyPtr->firstLocalPtr = nullptr;
    copyPtr->lastLocalPtr = nullptr;
    for (CompiledLocal *localPtr = procPtr->firstLocalPtr; localPtr != nullptr;
	    localPtr = localPtr->nextPtr) {
	size_t size = TclOffset(CompiledLocal, name) + localPtr->nameLength + 1;
	auto newPtr = static_cast<CompiledLocal *>(ckalloc(size));
	memcpy(newPtr, localPtr, size);
	newPtr->nextPtr = nullptr;
	newPtr->resolveInfo = nullptr;
	if (newPtr->defValuePtr != nullptr) {
	    Tcl_IncrRefCount(newPtr->defValuePtr);
	}
	AppendLocal(copyPtr, newPtr);
    }
    return TclNewProcBodyObj(copyPtr);
}

void SetLoaderError(Tcl_Interp *interp, const char *kind, int line,
	const std::string &message)
{
    SetErrorResult(interp, kind, line, "bytecode image, line "
	    + std::to_string(line) + ": " + message);
}

void SetReadError(Tcl_Interp *interp, const ReadError &error)
{
    SetErrorResult(interp, error.kind.c_str(), error.line, error.message);
}

} // namespace mervane
