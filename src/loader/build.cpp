/*
 * build.cpp --
 *
 *	Precompiled ByteCode and Proc construction, straight from the items
 *	that the reader hands out (or that records replay). A ByteCode is one ckalloc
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

#include "loader/compiled_value.h"
#include "loader/decoded_items.h"
#include "loader/literal_table.h"
#include "loader/verify.h"
#include "loader/match_patterns.h"
#include "loader/pending_image.h"
#include "loader/stand_in_source.h"
#include "common/format.h"
#include "common/proc_lifetime.h"
#include "common/holders.h"
#include "common/types.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace fmt = dremlin::format;
using dremlin::ObjRef;

namespace mervane {

namespace {

/* The longest string of a format 2 file that is loaded as a list (see
 * IsPlainWordList): constant lists in code are short, and a long text of
 * plain words (a message) would cost an object per word. */
constexpr size_t kMaxPlainWordListBytes = 1024;

/*
 * Whether a string is a list of plain words: one or more words of
 * characters that a list never quotes, one space between them, the first
 * not starting with "#". Such a string is the canonical string of its
 * elements, and run as a script it is one command of those words.
 * Format 2 has no list records, so Tcl's constant lists ([list a b c])
 * come as strings; loaded as lists, eval, concat and {*} take their fast
 * paths for them as from source.
 */
bool IsPlainWordList(const char *text, size_t length)
{
    if (length == 0 || length > kMaxPlainWordListBytes || text[0] == '#') {
	return false;
    }
    bool afterSpace = true;
    for (size_t i = 0; i < length; i++) {
	switch (text[i]) {
	case ' ':
	    if (afterSpace) {
		return false;	/* Leading or doubled space. */
	    }
	    afterSpace = true;
	    continue;
	case '\t': case '\n': case '\v': case '\f': case '\r':
	case '{': case '}': case '[': case ']': case '$': case '"':
	case '\\': case ';':
	    return false;
	default:
	    afterSpace = false;
	}
    }
    return !afterSpace;
}

/*
 * The sizes of the structures below come from the file: they are allocated
 * with Tcl's attempt-allocator, and a null result (nothing half built is
 * left) becomes a MERVANE MEMORY error.
 */
void *BuildForeachInfo(const ForeachItem &item)
{
    auto infoPtr = static_cast<ForeachInfo *>(attemptckalloc(TclOffset(ForeachInfo,
	    varLists) + item.numLists * sizeof(ForeachVarList *)));
    if (infoPtr == nullptr) {
	return nullptr;
    }
    infoPtr->numLists = item.numLists;
    infoPtr->firstValueTemp = item.firstValueTemp;
    infoPtr->loopCtTemp = item.loopCtTemp;
    const int *index = item.varIndices;
    for (int i = 0; i < item.numLists; i++) {
	int numVars = item.numVars[i];
	auto listPtr = static_cast<ForeachVarList *>(attemptckalloc(
		TclOffset(ForeachVarList, varIndexes) + numVars * sizeof(int)));
	if (listPtr == nullptr) {
	    while (i-- > 0) {
		ckfree(infoPtr->varLists[i]);
	    }
	    ckfree(infoPtr);
	    return nullptr;
	}
	listPtr->numVars = numVars;
	memcpy(listPtr->varIndexes, index, numVars * sizeof(int));
	index += numVars;
	infoPtr->varLists[i] = listPtr;
    }
    return infoPtr;
}

/* Built by hand: Tcl's own duplicate function for this type never ends. */
void *BuildJumptableInfo(int count, const std::string *keys, const int *offsets)
{
    auto jtPtr = static_cast<JumptableInfo *>(ckalloc(sizeof(JumptableInfo)));
    Tcl_InitHashTable(&jtPtr->hashTable, TCL_STRING_KEYS);
    for (int i = 0; i < count; i++) {
	int isNew;
	Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(&jtPtr->hashTable,
		keys[i].c_str(), &isNew);
	/* Widened first: the engine reads the value back as an int. */
	Tcl_SetHashValue(hPtr, INT2PTR(static_cast<intptr_t>(offsets[i])));
    }
    return jtPtr;
}

void *BuildDictUpdateInfo(int length, const int *varIndices)
{
    auto duiPtr = static_cast<DictUpdateInfo *>(attemptckalloc(TclOffset(DictUpdateInfo,
	    varIndices) + length * sizeof(int)));
    if (duiPtr == nullptr) {
	return nullptr;
    }
    duiPtr->length = length;
    memcpy(duiPtr->varIndices, varIndices, length * sizeof(int));
    return duiPtr;
}

/*
 * The integers of an image are mostly plain decimal numbers in the form
 * the writer writes them (CanonicalIntegerDigits), which Tcl's integer
 * parse (TclParseNumber) reads as exactly their value when they are few
 * enough digits to fit a long. Anything else (a sign "+", leading zeros,
 * which Tcl reads as octal or refuses, spaces, other radixes, longer
 * numbers) is left to Tcl's conversion.
 */
bool ReadDecimalLong(const char *text, size_t length, long &value)
{
    int digits = fmt::CanonicalIntegerDigits(text, length);
    if (digits == 0 || digits > fmt::kDigitsThatFitInLong) {
	return false;
    }
    long magnitude = 0;
    for (size_t i = length - static_cast<size_t>(digits); i < length; i++) {
	magnitude = magnitude * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -magnitude : magnitude;
    return true;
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

CompiledLocal *NewCompiledLocal(const LocalItem &local, Tcl_Obj *defValuePtr)
{
    auto localPtr = static_cast<CompiledLocal *>(attemptckalloc(
	    TclOffset(CompiledLocal, name) + local.nameLength + 1));
    if (localPtr == nullptr) {
	return nullptr;
    }
    localPtr->nextPtr = nullptr;
    localPtr->nameLength = static_cast<int>(local.nameLength);
    localPtr->frameIndex = local.frameIndex;
    localPtr->flags = local.flags;
    localPtr->defValuePtr = defValuePtr;
    if (defValuePtr != nullptr) {
	Tcl_IncrRefCount(defValuePtr);
    }
    localPtr->resolveInfo = nullptr;
    memcpy(localPtr->name, local.name, local.nameLength);
    localPtr->name[local.nameLength] = '\0';
    return localPtr;
}

/* A new Proc for a precompiled body, owned by the caller until a procbody
 * object takes it. */
Proc *NewProc(Tcl_Interp *interp, int numArgs, int numCompiledLocals)
{
    auto procPtr = static_cast<Proc *>(ckalloc(sizeof(Proc)));
    procPtr->iPtr = reinterpret_cast<Interp *>(interp);
    procPtr->refCount = 1;
    procPtr->cmdPtr = nullptr;
    procPtr->bodyPtr = nullptr;
    procPtr->numArgs = numArgs;
    procPtr->numCompiledLocals = numCompiledLocals;
    procPtr->firstLocalPtr = nullptr;
    procPtr->lastLocalPtr = nullptr;
    return procPtr;
}

/* What an image is inside the file, which names it in the verifier's
 * messages. */
enum class ImageKind { kScript, kLiteral, kProcBody };

const char *KindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::kScript: return "script";
    case ImageKind::kLiteral: return "literal image";
    default: return "procedure body";
    }
}

/* "KIND at line N" in buffer, as the verifier's messages name an image.
 * Built for every image, so by hand: snprintf costs more than a small
 * image's reading. */
void DescribeImage(ImageKind kind, int line, char *buffer, size_t size)
{
    const char *name = KindName(kind);
    const char *const at = " at line ";
    size_t nameLength = strlen(name), atLength = strlen(at);
    char *p = buffer;
    memcpy(p, name, nameLength);
    p += nameLength;
    memcpy(p, at, atLength);
    p += atLength;
    char *end = buffer + size - 1;
    p = std::to_chars(p, end, line).ptr;
    *p = '\0';
}

/*
 * One image while it is read: its parts collected until the image ends
 * and its ByteCode is laid out in one block. A frame is reused by every
 * image at its depth, so that its arrays allocate only while they grow.
 * A frame also holds the procedure body literal being read inside its
 * image, if any: the body's bytecode object and its Proc.
 */
struct ImageFrame {
    ImageKind kind = ImageKind::kScript;
    ImageHeader header;
    std::string code, codeDeltas, codeLengths;
    std::vector<Tcl_Obj *> literals;	/* One reference each. */
    std::vector<ExceptionRange> ranges;
    std::vector<AuxData> auxItems;	/* Freed with their types' freeProc. */
    std::vector<int> commandLines;	/* The command table, if the file */
    std::vector<std::string_view> commandNames;	/* has one; the names are
					 * the strings of literals. */
    char nestedLetter = 0;
    ObjRef body;
    Proc *procPtr = nullptr;

    ImageFrame() = default;
    ImageFrame(const ImageFrame &) = delete;
    ImageFrame &operator=(const ImageFrame &) = delete;
    ~ImageFrame() { Clear(); DropNested(); }

    void Clear()
    {
	for (Tcl_Obj *objPtr : literals) {
	    Tcl_DecrRefCount(objPtr);
	}
	literals.clear();
	for (AuxData &item : auxItems) {
	    item.type->freeProc(item.clientData);
	}
	auxItems.clear();
	ranges.clear();
	commandLines.clear();
	commandNames.clear();
    }

    /* Frees the body literal being read: its ByteCode first, which the
     * Proc does not own yet. */
    void DropNested()
    {
	body = ObjRef();
	if (procPtr != nullptr) {
	    TclProcCleanupProc(procPtr);
	    procPtr = nullptr;
	}
	nestedLetter = 0;
    }
};

} // namespace

/*
 * What a builder allocates for its work and hands on to the next builder
 * of the same text (LoadedText::spareSpace), so that building the
 * pending images of a file one after the other allocates only while the
 * largest image so far grows: the frames, the stand-in layout, the
 * buffer of decoded items and the arrays of their replay. It holds no Tcl
 * reference between builders.
 */
struct BuildSpace {
    std::vector<std::unique_ptr<ImageFrame>> frames;
    ImageFrame standInFrame;
    StandInSource standIn;
    ByteBuffer items;
    ReplayScratch replay;

    /* Lets go of every Tcl reference the frames hold. */
    void Clear()
    {
	for (std::unique_ptr<ImageFrame> &frame : frames) {
	    frame->Clear();
	    frame->DropNested();
	}
	standInFrame.Clear();
    }
};

void FreeBuildSpace(BuildSpace *space)
{
    delete space;
}

namespace {

/* A MERVANE MEMORY error for an allocation of the given size. */
bool MemoryError(Tcl_Interp *interp, int line, const char *what, size_t size)
{
    SetLoaderError(interp, "MEMORY", line, std::string("not enough memory for ")
	    + what + " of " + std::to_string(size) + " bytes");
    return false;
}

/*
 * The ByteCode block of a finished frame with its literals and aux items
 * handed over to it, wrapped in a new bytecode object (empty string,
 * reference count 1 held by out). False, with a MERVANE MEMORY error and
 * the frame untouched, when the block cannot be allocated.
 */
bool AssembleByteCode(Tcl_Interp *interp, ImageFrame &frame, StandInSource &source,
	ObjRef &out)
{
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    size_t codeBytes = frame.code.size();
    size_t objArrayBytes = frame.literals.size() * sizeof(Tcl_Obj *);
    size_t exceptArrayBytes = frame.ranges.size() * sizeof(ExceptionRange);
    size_t auxDataArrayBytes = frame.auxItems.size() * sizeof(AuxData);
    size_t numCommands = static_cast<size_t>(frame.header.numCommands);
    source.LayOut(frame.header.numCommands, frame.commandLines, frame.commandNames);
    size_t cmdLocBytes = frame.codeDeltas.size() + frame.codeLengths.size()
	    + source.deltaSize() + source.lengthSize();
    /* The stand-in text goes last, with a NUL after it: the engine reads
     * it even when it is empty. */
    size_t structureSize = sizeof(ByteCode) + TCL_ALIGN(codeBytes)
	    + TCL_ALIGN(objArrayBytes) + TCL_ALIGN(exceptArrayBytes)
	    + auxDataArrayBytes + cmdLocBytes + source.textSize() + 1;

    Namespace *nsPtr = iPtr->varFramePtr != nullptr ? iPtr->varFramePtr->nsPtr
	    : iPtr->globalNsPtr;
    auto p = static_cast<unsigned char *>(attemptckalloc(structureSize));
    if (p == nullptr) {
	return MemoryError(interp, frame.header.line, "a ByteCode", structureSize);
    }
    auto codePtr = reinterpret_cast<ByteCode *>(p);
    memset(codePtr, 0, sizeof(ByteCode));
    codePtr->interpHandle = TclHandlePreserve(iPtr->handle);
    codePtr->compileEpoch = iPtr->compileEpoch;
    codePtr->nsPtr = nsPtr;
    codePtr->nsEpoch = nsPtr->resolverEpoch;
    codePtr->refCount = 1;
    codePtr->flags = TCL_BYTECODE_PRECOMPILED;
    codePtr->procPtr = nullptr;
    codePtr->structureSize = structureSize;
    codePtr->numCommands = static_cast<int>(numCommands);
    codePtr->numSrcBytes = static_cast<int>(source.textSize());
    codePtr->numCodeBytes = static_cast<int>(codeBytes);
    codePtr->numLitObjects = static_cast<int>(frame.literals.size());
    codePtr->numExceptRanges = static_cast<int>(frame.ranges.size());
    codePtr->numAuxDataItems = static_cast<int>(frame.auxItems.size());
    codePtr->numCmdLocBytes = static_cast<int>(cmdLocBytes);
    codePtr->maxExceptDepth = frame.header.maxExceptDepth;
    codePtr->maxStackDepth = frame.header.maxStackDepth;
    codePtr->localCachePtr = nullptr;

    p += sizeof(ByteCode);
    codePtr->codeStart = p;
    memcpy(p, frame.code.data(), codeBytes);

    p += TCL_ALIGN(codeBytes);
    codePtr->objArrayPtr = reinterpret_cast<Tcl_Obj **>(p);
    if (objArrayBytes > 0) {
	memcpy(p, frame.literals.data(), objArrayBytes);	/* With their references. */
    }
    frame.literals.clear();

    p += TCL_ALIGN(objArrayBytes);
    codePtr->exceptArrayPtr = exceptArrayBytes > 0
	    ? reinterpret_cast<ExceptionRange *>(p) : nullptr;
    if (exceptArrayBytes > 0) {
	memcpy(p, frame.ranges.data(), exceptArrayBytes);
    }

    p += TCL_ALIGN(exceptArrayBytes);
    codePtr->auxDataArrayPtr = auxDataArrayBytes > 0
	    ? reinterpret_cast<AuxData *>(p) : nullptr;
    if (auxDataArrayBytes > 0) {
	memcpy(p, frame.auxItems.data(), auxDataArrayBytes);
    }
    frame.auxItems.clear();

    p += auxDataArrayBytes;
    codePtr->codeDeltaStart = p;
    memcpy(p, frame.codeDeltas.data(), frame.codeDeltas.size());
    p += frame.codeDeltas.size();
    codePtr->codeLengthStart = p;
    memcpy(p, frame.codeLengths.data(), frame.codeLengths.size());
    p += frame.codeLengths.size();
    codePtr->srcDeltaStart = p;
    source.WriteDeltas(p);
    p += source.deltaSize();
    codePtr->srcLengthStart = p;
    source.WriteLengths(p);
    p += source.lengthSize();
    codePtr->source = reinterpret_cast<char *>(p);
    source.WriteText(reinterpret_cast<char *>(p));
    p[source.textSize()] = '\0';

    /* A new object already has the empty string, which keeps Tcl from
     * asking the bytecode type (which has no string function) for one. */
    Tcl_Obj *objPtr = Tcl_NewObj();
    objPtr->internalRep.twoPtrValue.ptr1 = codePtr;
    objPtr->internalRep.twoPtrValue.ptr2 = nullptr;
    objPtr->typePtr = dremlin::byteCodeTypePtr;
    out = ObjRef(objPtr);
    return true;
}

ByteCode *CodeOf(Tcl_Obj *objPtr)
{
    return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
}

/*
 * The visitor that builds: every item becomes its Tcl structure as it is
 * read, every image a verified ByteCode as soon as it ends. On a refusal
 * the interpreter holds the reason; whatever was built so far is freed
 * with the builder.
 *
 * Reading a text (not records), the builder defers every image inside
 * the one it builds (pending_image.h): the reader still reads and checks
 * it whole, the builder checks what only building would find wrong (the
 * typed literals), keeps the image's items as the reader decoded them
 * (decoded_items.h) and puts a stand-in where its ByteCode would go. The
 * deferred image is built later from those items, replayed to a builder
 * as the reader handed them out.
 */
class Builder : public ImageVisitor {
public:
    /* Programs other than the package (the command line tool, tests)
     * build without its initialisation, which looks the types up. */
    explicit Builder(Tcl_Interp *interp) : interp_(interp), space_(new BuildSpace)
    {
	dremlin::InitTypes();
    }

    /* A builder of one deferred image, the body of procPtr or a script. */
    Builder(Tcl_Interp *interp, const PendingImage &pending, Proc *procPtr)
	: interp_(interp),
	  rootKind_(pending.isProcBody ? ImageKind::kProcBody : ImageKind::kLiteral),
	  rootLocals_(pending.numLocals), rootProc_(procPtr),
	  space_(pending.loaded->spareSpace ? pending.loaded->spareSpace.release()
		  : new BuildSpace),
	  spaceOfText_(true)
    {
    }

    /* A pending image's builder gives the space back to the text for its
     * next one (the load's, sized for the top level, is freed). */
    ~Builder()
    {
	if (spaceOfText_ && loaded_) {
	    space_->Clear();
	    if (!loaded_->spareSpace) {
		loaded_->spareSpace.reset(space_.release());
	    }
	}
    }

    /* Defers the nested images of the text that starts at base, held by
     * loaded, whose literal table the builder shares from here on. */
    void DeferNestedImages(LoadedText *loaded, const char *base)
    {
	HoldLoadedText(loaded);
	loaded_.reset(loaded);
	shared_ = &loaded->literals;
	textBase_ = base;
	recorder_.emplace(space_->items, base);
    }

    /* Replays the decoded items of pending, whose text starts at text. */
    bool Replay(const PendingImage &pending, const char *text)
    {
	return ReplayDecodedItems(pending.items(), pending.numItemBytes, text, *this,
		space_->replay);
    }

    /* The script, with the reference the caller now owns. */
    Tcl_Obj *TakeScript() { return script_.release(); }

    /* Given by the signature before any record is read. */
    void SetFormatVersion(int version) { formatVersion_ = version; }

    void ImageStarts(const char *at, int line) override
    {
	if (deferring_ > 0) {
	    recorder_->ImageStarts(at, line);
	}
	imageStart_ = at;
	imageLine_ = line;
    }

    void ImageEnds(const char *at) override
    {
	if (deferring_ > 0) {
	    recorder_->ImageEnds(at);
	}
	imageEnd_ = at;
    }

    bool BeginImage(const ImageHeader &header) override
    {
	const char *start = imageStart_;
	imageStart_ = nullptr;
	if (deferring_ > 0) {
	    deferring_++;
	    return recorder_->BeginImage(header);
	}
	ImageKind kind = rootKind_;
	if (depth_ > 0) {
	    kind = Top().nestedLetter == fmt::kByteCodeLetter ? ImageKind::kLiteral
		    : ImageKind::kProcBody;
	    if (loaded_) {
		deferring_ = 1;
		deferredKind_ = kind;
		deferredStart_ = start;
		deferredLine_ = imageLine_;
		recorder_->Restart();
		return recorder_->BeginImage(header);
	    }
	}
	std::vector<std::unique_ptr<ImageFrame>> &frames = space_->frames;
	if (static_cast<size_t>(depth_) == frames.size()) {
	    frames.emplace_back(new ImageFrame);
	}
	ImageFrame &frame = *frames[depth_++];
	frame.Clear();
	frame.kind = kind;
	frame.header = header;
	return true;
    }

    bool Code(const ImageCode &code) override
    {
	if (deferring_ > 0) {
	    return recorder_->Code(code);
	}
	ImageFrame &frame = Top();
	frame.code.assign(reinterpret_cast<const char *>(code.code), code.numCodeBytes);
	frame.codeDeltas.assign(reinterpret_cast<const char *>(code.codeDeltas),
		code.codeDeltaSize);
	frame.codeLengths.assign(reinterpret_cast<const char *>(code.codeLengths),
		code.codeLengthSize);
	return true;
    }

    bool Literal(const PlainObject &object) override
    {
	if (deferring_ > 0) {
	    return CheckPlainValue(object) && recorder_->Literal(object);
	}
	Tcl_Obj *objPtr = SharedLiteral(object);
	if (objPtr == nullptr) {
	    return false;
	}
	AddLiteral(objPtr);
	return true;
    }

    bool BeginNested(char letter, int line) override
    {
	if (deferring_ > 0) {
	    return recorder_->BeginNested(letter, line);
	}
	Top().nestedLetter = letter;
	return true;
    }

    bool ProcCounts(int numArgs, int numCompiledLocals) override
    {
	if (deferring_ > 0) {
	    return recorder_->ProcCounts(numArgs, numCompiledLocals);
	}
	ImageFrame &frame = Top();
	frame.procPtr = NewProc(interp_, numArgs, numCompiledLocals);
	CodeOf(frame.body.get())->procPtr = frame.procPtr;
	return true;
    }

    bool Local(const LocalItem &local) override
    {
	if (deferring_ > 0) {
	    return (local.defaultValue == nullptr || CheckPlainValue(*local.defaultValue))
		&& recorder_->Local(local);
	}
	ObjRef defValue;
	if (local.defaultValue != nullptr) {
	    defValue = ObjRef(PlainValue(*local.defaultValue));
	    if (!defValue) {
		return false;
	    }
	}
	CompiledLocal *localPtr = NewCompiledLocal(local, defValue.get());
	if (localPtr == nullptr) {
	    return MemoryError(interp_, local.line, "a compiled local",
		    local.nameLength);
	}
	AppendLocal(Top().procPtr, localPtr);
	return true;
    }

    bool EndNested() override
    {
	if (deferring_ > 0) {
	    return recorder_->EndNested();
	}
	ImageFrame &frame = Top();
	if (frame.nestedLetter == fmt::kProcBodyLetter && !FinishProcBody(frame)) {
	    return false;
	}
	frame.nestedLetter = 0;
	return true;
    }

    bool Range(const RangeRecord &r) override
    {
	if (deferring_ > 0) {
	    return recorder_->Range(r);
	}
	ExceptionRange range;
	range.type = static_cast<ExceptionRangeType>(r.type);
	range.nestingLevel = r.nestingLevel;
	range.codeOffset = r.codeOffset;
	range.numCodeBytes = r.numCodeBytes;
	range.breakOffset = r.breakOffset;
	range.continueOffset = r.continueOffset;
	range.catchOffset = r.catchOffset;
	Top().ranges.push_back(range);
	return true;
    }

    bool Foreach(const ForeachItem &info) override
    {
	if (deferring_ > 0) {
	    return recorder_->Foreach(info);
	}
	void *infoPtr = BuildForeachInfo(info);
	if (infoPtr == nullptr) {
	    return MemoryError(interp_, info.line, "foreach data", info.numLists);
	}
	AddAux(info.letter == fmt::kForeachLetter ? dremlin::foreachInfoTypePtr
		: dremlin::newForeachInfoTypePtr, infoPtr);
	return true;
    }

    bool Jumptable(int line, int count, const std::string *keys,
	    const int *offsets) override
    {
	if (deferring_ > 0) {
	    return recorder_->Jumptable(line, count, keys, offsets);
	}
	AddAux(dremlin::jumptableInfoTypePtr, BuildJumptableInfo(count, keys, offsets));
	return true;
    }

    bool DictUpdate(int line, int length, const int *varIndices) override
    {
	if (deferring_ > 0) {
	    return recorder_->DictUpdate(line, length, varIndices);
	}
	void *infoPtr = BuildDictUpdateInfo(length, varIndices);
	if (infoPtr == nullptr) {
	    return MemoryError(interp_, line, "dict update data", length);
	}
	AddAux(dremlin::dictUpdateInfoTypePtr, infoPtr);
	return true;
    }

    bool CommandTable(int line, int count, const int *lines, const int *names) override
    {
	if (deferring_ > 0) {
	    return recorder_->CommandTable(line, count, lines, names);
	}
	ImageFrame &frame = Top();
	frame.commandLines.assign(lines, lines + count);
	frame.commandNames.reserve(count);
	for (int i = 0; i < count; i++) {
	    frame.commandNames.push_back(NameText(frame, names[i]));
	}
	return true;
    }

    bool EndImage() override
    {
	if (deferring_ > 0) {
	    recorder_->EndImage();
	    return --deferring_ > 0 || FinishDeferredImage();
	}
	ImageFrame &frame = Top();
	ObjRef objPtr;
	if (!AssembleByteCode(interp_, frame, space_->standIn, objPtr)) {
	    return false;
	}
	depth_--;
	if (depth_ == 0) {
	    /* The verifier reads a body's arguments from its Proc. */
	    if (frame.kind == ImageKind::kProcBody) {
		CodeOf(objPtr.get())->procPtr = rootProc_;
	    }
	    if (!Verify(frame, objPtr.get(), rootLocals_)) {
		return false;
	    }
	    script_ = objPtr;
	    return true;
	}
	switch (frame.kind) {
	case ImageKind::kLiteral:
	    if (!Verify(frame, objPtr.get(), 0)) {
		return false;
	    }
	    PushCompiledValue(CompiledKind::kScript, objPtr.get());
	    return true;
	default:
	    /* Verified once its locals are known. */
	    Top().body = objPtr;
	    return true;
	}
    }

private:
    ImageFrame &Top() { return *space_->frames[depth_ - 1]; }

    /* A literal of a deferred image: made now when its type has to
     * accept its text, so that a bad one is refused at load as before
     * (and kept for the image's building). A plain decimal integer is
     * one that the type accepts (ReadDecimalLong), made when the image is
     * built. */
    bool CheckPlainValue(const PlainObject &object)
    {
	long value;
	return object.letter == fmt::kStringLetter
		|| (object.letter == fmt::kIntLetter
		    && ReadDecimalLong(object.text, object.length, value))
		|| SharedLiteral(object) != nullptr;
    }

    /* The deferred image just read goes where its ByteCode would. */
    bool FinishDeferredImage()
    {
	ObjRef standIn;
	if (!AssembleStandIn(standIn)) {
	    return false;
	}
	if (deferredKind_ == ImageKind::kLiteral) {
	    PushCompiledValue(CompiledKind::kScript, standIn.get());
	} else {
	    Top().body = standIn;
	}
	return true;
    }

    /*
     * The stand-in of the deferred image: "::mervane::bcfirst" as one
     * command, and the pending image as its one aux item.
     */
    bool AssembleStandIn(ObjRef &out)
    {
	static const unsigned char kCode[] = {INST_PUSH1, 0, INST_INVOKE_STK1, 1, INST_DONE};
	static const std::string name = std::string("::") + fmt::kLoaderPackage + "::"
		+ kFirstRunCommand;
	ImageFrame &frame = space_->standInFrame;
	frame.Clear();
	/* Where it lies, for reading it again, while the text is kept. */
	size_t offset = 0, length = 0;
	if (textBase_ != nullptr && loaded_->text != nullptr) {
	    offset = static_cast<size_t>(deferredStart_ - textBase_);
	    length = static_cast<size_t>(imageEnd_ - deferredStart_);
	}
	AddAuxTo(frame, PendingImageType(), NewPendingImage(loaded_.get(), offset, length,
		deferredLine_, formatVersion_, deferredKind_ == ImageKind::kProcBody,
		space_->items));
	frame.kind = deferredKind_;
	frame.header = ImageHeader();
	frame.header.line = deferredLine_;
	frame.header.numCommands = 1;
	frame.header.numLitObjects = 1;
	frame.header.maxStackDepth = 1;
	frame.code.assign(reinterpret_cast<const char *>(kCode), sizeof(kCode));
	frame.codeDeltas.assign(1, '\0');
	frame.codeLengths.assign(1, static_cast<char>(sizeof(kCode) - 1));
	if (firstRunName_ == nullptr) {
	    firstRunName_ = SharedLiteral(PlainObject{fmt::kStringLetter, deferredLine_,
		    name.data(), name.size()});
	}
	Tcl_IncrRefCount(firstRunName_);
	frame.literals.push_back(firstRunName_);
	return AssembleByteCode(interp_, frame, space_->standIn, out);
    }

    /* Both add with the frame's reference; if growing the array fails,
     * the item is freed before the exception goes on. */
    void AddLiteral(Tcl_Obj *objPtr)
    {
	ObjRef ref(objPtr);
	ImageFrame &frame = Top();
	if (frame.literals.empty()) {
	    /* The reader has checked the count against the text left (after
	     * BeginImage, so not before the first literal). */
	    frame.literals.reserve(frame.header.numLitObjects);
	}
	frame.literals.push_back(objPtr);
	ref.release();
    }

    void AddAux(const AuxDataType *type, void *clientData)
    {
	AddAuxTo(Top(), type, clientData);
    }

    static void AddAuxTo(ImageFrame &frame, const AuxDataType *type, void *clientData)
    {
	try {
	    frame.auxItems.push_back(AuxData{type, clientData});
	} catch (...) {
	    type->freeProc(clientData);
	    throw;
	}
    }

    /* The verifier's messages name the image by its kind and the line of
     * its header. */
    bool Verify(const ImageFrame &frame, Tcl_Obj *objPtr, int numLocals)
    {
	char where[64];
	DescribeImage(frame.kind, frame.header.line, where, sizeof(where));
	if (VerifyByteCode(interp_, CodeOf(objPtr), numLocals, where) != TCL_OK) {
	    return false;
	}
	PrepareMatchPatterns(CodeOf(objPtr));
	return true;
    }

    /*
     * A procbody object: the Proc with its compiled locals and its body as
     * a precompiled bytecode object that points back at the Proc. The
     * Proc is owned by the procbody object alone.
     */
    bool FinishProcBody(ImageFrame &frame)
    {
	Proc *procPtr = frame.procPtr;
	PendingImage *pending = PendingImageOf(frame.body.get());
	if (pending != nullptr) {
	    pending->numLocals = procPtr->numCompiledLocals;
	} else if (!Verify(*space_->frames[depth_], frame.body.get(),
		procPtr->numCompiledLocals)) {
	    return false;		/* The frame frees body and Proc. */
	}
	procPtr->bodyPtr = frame.body.release();	/* The Proc keeps the reference. */
	frame.procPtr = nullptr;
	dremlin::TieProcToInterp(interp_, procPtr);
	ObjRef procBody(TclNewProcBodyObj(procPtr));
	procPtr->refCount--;		/* Now held by the object only. */
	PushCompiledValue(CompiledKind::kProcBody, procBody.get());
	return true;
    }

    /*
     * A "c" or "p" literal: its bytecode or procbody object, held out of
     * the file's reach inside a compiled value that only the loader's
     * commands open (compiled_value.h).
     */
    void PushCompiledValue(CompiledKind kind, Tcl_Obj *payload)
    {
	AddLiteral(NewCompiledValue(interp_, kind, payload));
    }

    /* The file's one object of this kind and text (literal_table.h). */
    Tcl_Obj *SharedLiteral(const PlainObject &object)
    {
	std::string_view text(object.text, object.length);
	uint64_t hash;
	Tcl_Obj *objPtr = shared_->Find(object.letter, text, hash);
	if (objPtr != nullptr) {
	    return objPtr;
	}
	ObjRef made(PlainValue(object));
	if (!made) {
	    return nullptr;
	}
	/* Every value's string is its record's text: typed values keep it,
	 * lists are checked to make it again. */
	shared_->Add(object.letter, made.get(), text, hash);
	return made.get();		/* Held by the table. */
    }

    /* A plain value, or null with the reason in the interpreter. */
    Tcl_Obj *PlainValue(const PlainObject &object)
    {
	switch (object.letter) {
	case fmt::kIntLetter:
	    return TypedValue(object, dremlin::intTypePtr, "integer");
	case fmt::kDoubleLetter:
	    return TypedValue(object, dremlin::doubleTypePtr, "double");
	case fmt::kBooleanLetter:
	    return TypedValue(object, dremlin::booleanTypePtr, "boolean");
	case fmt::kListLetter:
	    return ListValue(object);
	default:
	    if (!fmt::HasListRecords(formatVersion_)
		    && IsPlainWordList(object.text, object.length)) {
		return PlainWordList(object.text, object.length);
	    }
	    return Tcl_NewStringObj(object.text, static_cast<int>(object.length));
	}
    }

    /* The string of the literal that names a command (the reader checked
     * that it is a plain value of one line), or nothing. It stays valid
     * while the literal lives: literals are never changed in place. */
    static std::string_view NameText(const ImageFrame &frame, int index)
    {
	if (index < 0 || static_cast<size_t>(index) >= frame.literals.size()) {
	    return std::string_view();
	}
	int length;
	const char *text = Tcl_GetStringFromObj(frame.literals[index], &length);
	std::string_view name(text, static_cast<size_t>(length));
	return name.find('\n') == std::string_view::npos ? name : std::string_view();
    }

    /*
     * A list literal as the compiler built it: a list without a string,
     * which Tcl makes again from the elements (the file holds that
     * string). Commands such as eval and concat take their fast paths only
     * for such lists. The empty list is the empty string, which Tcl takes
     * as a list without converting it: it keeps its string.
     */
    Tcl_Obj *ListValue(const PlainObject &object)
    {
	if (object.length == 0) {
	    return Tcl_NewObj();
	}
	std::string text(object.text, object.length);
	Tcl_Obj *objPtr = Tcl_NewStringObj(object.text, static_cast<int>(object.length));
	int length;
	bool isList = Tcl_ListObjLength(nullptr, objPtr, &length) == TCL_OK;
	if (isList) {
	    /* The string must be the one the elements give, or the value
	     * would change when Tcl makes it again. */
	    Tcl_InvalidateStringRep(objPtr);
	    isList = Tcl_GetString(objPtr) == text;
	    Tcl_InvalidateStringRep(objPtr);
	}
	if (!isList) {
	    Tcl_DecrRefCount(objPtr);	/* From 0: freed. */
	    SetLoaderError(interp_, "FORMAT", object.line + 1,
		    "bad list literal \"" + text + "\"");
	    return nullptr;
	}
	return objPtr;
    }

    /* A list of the plain words of the text (IsPlainWordList), without a
     * string: Tcl makes the same text again from the words. */
    static Tcl_Obj *PlainWordList(const char *text, size_t length)
    {
	Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
	const char *end = text + length;
	for (const char *word = text; word < end;) {
	    const char *space = static_cast<const char *>(memchr(word, ' ', end - word));
	    const char *wordEnd = space != nullptr ? space : end;
	    Tcl_ListObjAppendElement(nullptr, listPtr,
		    Tcl_NewStringObj(word, static_cast<int>(wordEnd - word)));
	    word = wordEnd + 1;
	}
	return listPtr;
    }

    /* A string object converted to the given type, which must accept it. */
    Tcl_Obj *TypedValue(const PlainObject &object, const Tcl_ObjType *typePtr,
	    const char *what)
    {
	Tcl_Obj *objPtr = Tcl_NewStringObj(object.text, static_cast<int>(object.length));
	long value;
	if (typePtr == dremlin::intTypePtr
		&& ReadDecimalLong(object.text, object.length, value)) {
	    /* What Tcl's conversion makes of it: the text kept, the value. */
	    objPtr->internalRep.longValue = value;
	    objPtr->typePtr = typePtr;
	    return objPtr;
	}
	if (Tcl_ConvertToType(nullptr, objPtr, typePtr) != TCL_OK) {
	    Tcl_DecrRefCount(objPtr);	/* From 0: freed. */
	    SetLoaderError(interp_, "FORMAT", object.line + 1, std::string("bad ")
		    + what + " literal \"" + std::string(object.text, object.length)
		    + "\"");
	    return nullptr;
	}
	return objPtr;
    }

    Tcl_Interp *interp_;
    int formatVersion_ = fmt::kNewestFormatVersion;
    /* The kind of the image at depth 0, the locals it is verified for
     * and, for a procedure body, its procedure. */
    ImageKind rootKind_ = ImageKind::kScript;
    int rootLocals_ = 0;
    Proc *rootProc_ = nullptr;
    /* Destroyed last: the frames' literals may be objects of the table,
     * the builder's own or that of the loaded text. */
    struct LoadedTextRelease {
	void operator()(LoadedText *loaded) const { ReleaseLoadedText(loaded); }
    };
    std::unique_ptr<LoadedText, LoadedTextRelease> loaded_;
    LiteralTable ownLiterals_;
    LiteralTable *shared_ = &ownLiterals_;
    /* Its own, or borrowed from the text it builds an image of. */
    std::unique_ptr<BuildSpace> space_;
    bool spaceOfText_ = false;
    int depth_ = 0;
    ObjRef script_;

    /* The start of the text that nested images are deferred into (when
     * loaded_ is set). */
    const char *textBase_ = nullptr;
    /* Where the reader stands: the last image started, the last ended. */
    const char *imageStart_ = nullptr;
    int imageLine_ = 0;
    const char *imageEnd_ = nullptr;
    /* The image being deferred: the depth of images inside it being read
     * (0: none), its kind, start and line, and its items so far. */
    int deferring_ = 0;
    ImageKind deferredKind_ = ImageKind::kLiteral;
    const char *deferredStart_ = nullptr;
    int deferredLine_ = 0;
    std::optional<DecodedItemsRecorder> recorder_;
    /* The stand-ins' literal, the command they call: an object of the
     * shared table, looked up once. */
    Tcl_Obj *firstRunName_ = nullptr;
};

} // namespace

namespace {

/* The running Tcl's "major.minor", made once per process (every file's
 * signature is compared with it). */
const std::string &RunningTclVersion()
{
    static const std::string running = [] {
	int major = 0, minor = 0;
	Tcl_GetVersion(&major, &minor, nullptr, nullptr);
	return std::to_string(major) + "." + std::to_string(minor);
    }();
    return running;
}

} // namespace

int CheckTclVersion(Tcl_Interp *interp, const Signature &signature)
{
    const std::string &running = RunningTclVersion();
    if (signature.tclVersion != running) {
	SetLoaderError(interp, "VERSION", 1, "the file was compiled for Tcl "
		+ signature.tclVersion + ", this is Tcl " + running);
	return TCL_ERROR;
    }
    return TCL_OK;
}

namespace {

struct Loading {
    Tcl_Interp *interp;
    Builder *builder;
};

bool AcceptTclVersion(const Signature &signature, void *clientData)
{
    auto loading = static_cast<Loading *>(clientData);
    loading->builder->SetFormatVersion(signature.formatVersion);
    return CheckTclVersion(loading->interp, signature) == TCL_OK;
}

/* Reads and builds the text; with textObj, which holds the text, the
 * images inside the top level are deferred. */
int LoadText(Tcl_Interp *interp, const char *text, size_t length, Tcl_Obj *textObj,
	Tcl_Obj **objPtrPtr)
{
    return WithoutExceptions(interp, [&] {
	Builder builder(interp);
	if (textObj != nullptr) {
	    auto loaded = new LoadedText(keepLoadedTexts ? textObj : nullptr);
	    builder.DeferNestedImages(loaded, text);
	    ReleaseLoadedText(loaded);	/* Now the builder's. */
	}
	Loading loading = {interp, &builder};
	Signature signature;
	ReadError error;
	if (!ReadImageText(text, length, signature, builder, error, AcceptTclVersion,
		&loading)) {
	    if (!error.message.empty()) {
		SetReadError(interp, error);
	    }
	    return TCL_ERROR;
	}
	*objPtrPtr = builder.TakeScript();
	return TCL_OK;
    });
}

} // namespace

int LoadImageText(Tcl_Interp *interp, const char *text, size_t length,
	Tcl_Obj **objPtrPtr)
{
    return LoadText(interp, text, length, nullptr, objPtrPtr);
}

int LoadImageObj(Tcl_Interp *interp, Tcl_Obj *textObj, Tcl_Obj **objPtrPtr)
{
    int length;
    const char *text = Tcl_GetStringFromObj(textObj, &length);
    return LoadText(interp, text, static_cast<size_t>(length), textObj, objPtrPtr);
}

namespace {

/*
 * A pending image built by a builder of its own from what read hands it:
 * read gets the text the image lies in and the builder, and returns false
 * with error filled in when the text is at fault, as the reader does.
 */
template <typename Read>
int BuildPendingWith(Tcl_Interp *interp, const PendingImage &pending, Proc *procPtr,
	ObjRef &out, Read &&read)
{
    return WithoutExceptions(interp, [&] {
	int length = 0;
	const char *text = nullptr;
	if (pending.loaded->text != nullptr) {
	    text = Tcl_GetStringFromObj(pending.loaded->text, &length);
	}
	if (pending.offset + pending.length > static_cast<size_t>(length)) {
	    SetExceptionError(interp, false);
	    return TCL_ERROR;
	}
	Builder builder(interp, pending, procPtr);
	builder.DeferNestedImages(pending.loaded, text);
	builder.SetFormatVersion(pending.formatVersion);
	ReadError error;
	if (!read(text, static_cast<size_t>(length), builder, error)) {
	    if (!error.message.empty()) {
		SetReadError(interp, error);
	    }
	    return TCL_ERROR;
	}
	Tcl_Obj *built = builder.TakeScript();
	out = ObjRef(built);
	Tcl_DecrRefCount(built);	/* TakeScript's reference, now out's. */
	return TCL_OK;
    });
}

} // namespace

PendingBuild buildPendingInstead = nullptr;
bool keepLoadedTexts = false;

int BuildPendingImageFromItems(Tcl_Interp *interp, const PendingImage &pending,
	Proc *procPtr, ObjRef &out)
{
    return BuildPendingWith(interp, pending, procPtr, out,
	    [&](const char *text, size_t, Builder &builder, ReadError &) {
		return builder.Replay(pending, text);
	    });
}

int BuildPendingImageFromText(Tcl_Interp *interp, const PendingImage &pending,
	Proc *procPtr, ObjRef &out)
{
    if (pending.loaded->text == nullptr) {
	SetExceptionError(interp, false);
	return TCL_ERROR;
    }
    return BuildPendingWith(interp, pending, procPtr, out,
	    [&](const char *text, size_t length, Builder &builder, ReadError &error) {
		return ReadImageAgain(text + pending.offset, pending.length, pending.line,
			pending.formatVersion, length, builder, error);
	    });
}

int BuildPendingImage(Tcl_Interp *interp, const PendingImage &pending, Proc *procPtr,
	ObjRef &out)
{
    if (buildPendingInstead != nullptr) {
	return buildPendingInstead(interp, pending, procPtr, out);
    }
    return BuildPendingImageFromItems(interp, pending, procPtr, out);
}

int BuildScriptObj(Tcl_Interp *interp, const ImageRecord &image,
	Tcl_Obj **objPtrPtr)
{
    return WithoutExceptions(interp, [&] {
	Builder builder(interp);
	if (!ReplayImage(image, builder)) {
	    return TCL_ERROR;
	}
	*objPtrPtr = builder.TakeScript();
	return TCL_OK;
    });
}

void SetExceptionError(Tcl_Interp *interp, bool outOfMemory) noexcept
{
    /* Short fixed texts: nothing here allocates beyond Tcl's own. */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(outOfMemory
	    ? "not enough memory to load the bytecode image"
	    : "internal error of the loader", -1));
    Tcl_SetErrorCode(interp, "MERVANE", outOfMemory ? "MEMORY" : "INTERNAL",
	    (char *) nullptr);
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
