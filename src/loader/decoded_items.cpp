/*
 * decoded_items.cpp --
 *
 *	The recorder of an image's decoded items and their replay
 *	(decoded_items.h). Each visitor call is one tag byte and its
 *	arguments; the two halves below mirror each other item by item, the
 *	recorder's PutX writing what the replay's TakeX reads.
 */
#include "loader/decoded_items.h"

#include <cstring>

namespace mervane {

namespace {

/* One tag per visitor call. */
enum Tag : char {
    kBeginImageTag = 'B', kCodeTag = 'K', kLiteralTag = 'O', kBeginNestedTag = 'N',
    kProcCountsTag = 'P', kLocalTag = 'V', kEndNestedTag = 'n', kRangeTag = 'R',
    kForeachTag = 'F', kJumptableTag = 'J', kDictUpdateTag = 'D',
    kCommandTableTag = 'T', kEndImageTag = 'E', kImageStartsTag = 'S',
    kImageEndsTag = 's'
};

} // namespace

void DecodedItemsRecorder::PutNumber(unsigned long value)
{
    while (value >= 0x80) {
	out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
	value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
}

void DecodedItemsRecorder::PutSigned(long value)
{
    unsigned long bits = static_cast<unsigned long>(value);
    PutNumber(value < 0 ? ~(bits << 1) : bits << 1);
}

void DecodedItemsRecorder::PutLine(int line)
{
    PutSigned(static_cast<long>(line) - lastLine_);
    lastLine_ = line;
}

void DecodedItemsRecorder::PutBytes(const void *bytes, size_t size)
{
    PutNumber(size);
    out_.append(static_cast<const char *>(bytes), size);
}

void DecodedItemsRecorder::PutPlain(const PlainObject &object)
{
    out_.push_back(object.letter);
    PutLine(object.line);
    PutBytes(object.text, object.length);
}

bool DecodedItemsRecorder::BeginImage(const ImageHeader &h)
{
    PutTag(kBeginImageTag);
    PutLine(h.line);
    PutNumber(h.numCommands);
    PutNumber(h.numCodeBytes);
    PutNumber(h.numLitObjects);
    PutNumber(h.numExceptRanges);
    PutNumber(h.numAuxDataItems);
    PutNumber(h.numCmdLocBytes);
    PutSigned(h.maxExceptDepth);
    PutNumber(h.maxStackDepth);
    return true;
}

bool DecodedItemsRecorder::Code(const ImageCode &code)
{
    PutTag(kCodeTag);
    PutBytes(code.code, code.numCodeBytes);
    PutBytes(code.codeDeltas, code.codeDeltaSize);
    PutBytes(code.codeLengths, code.codeLengthSize);
    return true;
}

bool DecodedItemsRecorder::Literal(const PlainObject &object)
{
    PutTag(kLiteralTag);
    PutPlain(object);
    return true;
}

bool DecodedItemsRecorder::BeginNested(char letter, int line)
{
    PutTag(kBeginNestedTag);
    out_.push_back(letter);
    PutLine(line);
    return true;
}

bool DecodedItemsRecorder::ProcCounts(int numArgs, int numCompiledLocals)
{
    PutTag(kProcCountsTag);
    PutNumber(numArgs);
    PutNumber(numCompiledLocals);
    return true;
}

bool DecodedItemsRecorder::Local(const LocalItem &local)
{
    PutTag(kLocalTag);
    PutLine(local.line);
    PutBytes(local.name, local.nameLength);
    PutNumber(local.frameIndex);
    PutNumber(static_cast<unsigned>(local.flags));
    out_.push_back(local.defaultValue != nullptr);
    if (local.defaultValue != nullptr) {
	PutPlain(*local.defaultValue);
    }
    return true;
}

bool DecodedItemsRecorder::EndNested()
{
    PutTag(kEndNestedTag);
    return true;
}

bool DecodedItemsRecorder::Range(const RangeRecord &r)
{
    PutTag(kRangeTag);
    PutLine(r.line);
    PutNumber(r.type);
    PutNumber(r.nestingLevel);
    PutSigned(r.codeOffset);
    PutSigned(r.numCodeBytes);
    PutSigned(r.breakOffset);
    PutSigned(r.continueOffset);
    PutSigned(r.catchOffset);
    return true;
}

bool DecodedItemsRecorder::Foreach(const ForeachItem &info)
{
    PutTag(kForeachTag);
    PutLine(info.line);
    out_.push_back(info.letter);
    PutNumber(info.numLists);
    PutNumber(info.firstValueTemp);
    PutSigned(info.loopCtTemp);
    const int *index = info.varIndices;
    for (int i = 0; i < info.numLists; i++) {
	PutNumber(info.numVars[i]);
	for (int v = 0; v < info.numVars[i]; v++) {
	    PutNumber(*index++);
	}
    }
    return true;
}

bool DecodedItemsRecorder::Jumptable(int line, int count, const std::string *keys,
	const int *offsets)
{
    PutTag(kJumptableTag);
    PutLine(line);
    PutNumber(count);
    for (int i = 0; i < count; i++) {
	PutBytes(keys[i].data(), keys[i].size());
	PutSigned(offsets[i]);
    }
    return true;
}

bool DecodedItemsRecorder::DictUpdate(int line, int length, const int *varIndices)
{
    PutTag(kDictUpdateTag);
    PutLine(line);
    PutNumber(length);
    for (int i = 0; i < length; i++) {
	PutNumber(varIndices[i]);
    }
    return true;
}

bool DecodedItemsRecorder::CommandTable(int line, int count, const int *lines,
	const int *names)
{
    PutTag(kCommandTableTag);
    PutLine(line);
    PutNumber(count);
    for (int i = 0; i < count; i++) {
	PutNumber(lines[i]);
	PutSigned(names[i]);
    }
    return true;
}

bool DecodedItemsRecorder::EndImage()
{
    PutTag(kEndImageTag);
    return true;
}

void DecodedItemsRecorder::ImageStarts(const char *at, int line)
{
    PutTag(kImageStartsTag);
    PutNumber(static_cast<unsigned long>(at - textBase_));
    PutLine(line);
}

void DecodedItemsRecorder::ImageEnds(const char *at)
{
    PutTag(kImageEndsTag);
    PutNumber(static_cast<unsigned long>(at - textBase_));
}

namespace {

/* The replay's cursor: each TakeX reads what the recorder's PutX wrote. */
class ItemCursor {
public:
    ItemCursor(const unsigned char *bytes, size_t size) : p_(bytes), end_(bytes + size) {}

    bool AtEnd() const { return p_ == end_; }
    char TakeTag() { return static_cast<char>(*p_++); }
    char TakeChar() { return static_cast<char>(*p_++); }

    unsigned long TakeNumber()
    {
	unsigned long value = 0;
	for (int shift = 0;; shift += 7) {
	    unsigned char byte = *p_++;
	    value |= static_cast<unsigned long>(byte & 0x7F) << shift;
	    if (byte < 0x80) {
		return value;
	    }
	}
    }

    int TakeInt() { return static_cast<int>(TakeNumber()); }

    long TakeSigned()
    {
	unsigned long bits = TakeNumber();
	return (bits & 1) != 0 ? static_cast<long>(~(bits >> 1)) : static_cast<long>(bits >> 1);
    }

    int TakeSignedInt() { return static_cast<int>(TakeSigned()); }

    int TakeLine()
    {
	lastLine_ = static_cast<int>(lastLine_ + TakeSigned());
	return lastLine_;
    }

    const unsigned char *TakeBytes(size_t &size)
    {
	size = TakeNumber();
	const unsigned char *bytes = p_;
	p_ += size;
	return bytes;
    }

    PlainObject TakePlain()
    {
	PlainObject object;
	object.letter = TakeChar();
	object.line = TakeLine();
	object.text = reinterpret_cast<const char *>(TakeBytes(object.length));
	return object;
    }

private:
    const unsigned char *p_;
    const unsigned char *end_;
    int lastLine_ = 0;
};

/* The arrays that the visitor's calls take, filled for one call at a
 * time. */
struct ReplayScratch {
    std::vector<int> numbers, more;
    std::vector<std::string> keys;
};

bool ReplayBeginImage(ItemCursor &in, ImageVisitor &visitor)
{
    ImageHeader h;
    h.line = in.TakeLine();
    h.numCommands = in.TakeInt();
    h.numCodeBytes = in.TakeInt();
    h.numLitObjects = in.TakeInt();
    h.numExceptRanges = in.TakeInt();
    h.numAuxDataItems = in.TakeInt();
    h.numCmdLocBytes = in.TakeInt();
    h.maxExceptDepth = in.TakeSignedInt();
    h.maxStackDepth = in.TakeInt();
    return visitor.BeginImage(h);
}

bool ReplayCode(ItemCursor &in, ImageVisitor &visitor)
{
    ImageCode code;
    code.code = in.TakeBytes(code.numCodeBytes);
    code.codeDeltas = in.TakeBytes(code.codeDeltaSize);
    code.codeLengths = in.TakeBytes(code.codeLengthSize);
    return visitor.Code(code);
}

bool ReplayLocal(ItemCursor &in, ImageVisitor &visitor)
{
    LocalItem local;
    local.line = in.TakeLine();
    local.name = reinterpret_cast<const char *>(in.TakeBytes(local.nameLength));
    local.frameIndex = in.TakeInt();
    local.flags = in.TakeInt();
    PlainObject defaultValue;
    local.defaultValue = nullptr;
    if (in.TakeChar()) {
	defaultValue = in.TakePlain();
	local.defaultValue = &defaultValue;
    }
    return visitor.Local(local);
}

bool ReplayRange(ItemCursor &in, ImageVisitor &visitor)
{
    RangeRecord r;
    r.line = in.TakeLine();
    r.type = in.TakeInt();
    r.nestingLevel = in.TakeInt();
    r.codeOffset = in.TakeSignedInt();
    r.numCodeBytes = in.TakeSignedInt();
    r.breakOffset = in.TakeSignedInt();
    r.continueOffset = in.TakeSignedInt();
    r.catchOffset = in.TakeSignedInt();
    return visitor.Range(r);
}

bool ReplayForeach(ItemCursor &in, ImageVisitor &visitor, ReplayScratch &scratch)
{
    ForeachItem info;
    info.line = in.TakeLine();
    info.letter = in.TakeChar();
    info.numLists = in.TakeInt();
    info.firstValueTemp = in.TakeInt();
    info.loopCtTemp = in.TakeSignedInt();
    scratch.numbers.clear();
    scratch.more.clear();
    for (int i = 0; i < info.numLists; i++) {
	int numVars = in.TakeInt();
	scratch.numbers.push_back(numVars);
	for (int v = 0; v < numVars; v++) {
	    scratch.more.push_back(in.TakeInt());
	}
    }
    info.numVars = scratch.numbers.data();
    info.varIndices = scratch.more.data();
    return visitor.Foreach(info);
}

bool ReplayJumptable(ItemCursor &in, ImageVisitor &visitor, ReplayScratch &scratch)
{
    int line = in.TakeLine();
    int count = in.TakeInt();
    scratch.keys.resize(count);
    scratch.numbers.clear();
    for (int i = 0; i < count; i++) {
	size_t size;
	const unsigned char *key = in.TakeBytes(size);
	scratch.keys[i].assign(reinterpret_cast<const char *>(key), size);
	scratch.numbers.push_back(in.TakeSignedInt());
    }
    return visitor.Jumptable(line, count, scratch.keys.data(), scratch.numbers.data());
}

bool ReplayDictUpdate(ItemCursor &in, ImageVisitor &visitor, ReplayScratch &scratch)
{
    int line = in.TakeLine();
    int length = in.TakeInt();
    scratch.numbers.clear();
    for (int i = 0; i < length; i++) {
	scratch.numbers.push_back(in.TakeInt());
    }
    return visitor.DictUpdate(line, length, scratch.numbers.data());
}

bool ReplayCommandTable(ItemCursor &in, ImageVisitor &visitor, ReplayScratch &scratch)
{
    int line = in.TakeLine();
    int count = in.TakeInt();
    scratch.numbers.clear();
    scratch.more.clear();
    for (int i = 0; i < count; i++) {
	scratch.numbers.push_back(in.TakeInt());
	scratch.more.push_back(in.TakeSignedInt());
    }
    return visitor.CommandTable(line, count, scratch.numbers.data(), scratch.more.data());
}

bool ReplayItem(ItemCursor &in, const char *textBase, ImageVisitor &visitor,
	ReplayScratch &scratch)
{
    switch (in.TakeTag()) {
    case kBeginImageTag:
	return ReplayBeginImage(in, visitor);
    case kCodeTag:
	return ReplayCode(in, visitor);
    case kLiteralTag:
	return visitor.Literal(in.TakePlain());
    case kBeginNestedTag: {
	char letter = in.TakeChar();
	return visitor.BeginNested(letter, in.TakeLine());
    }
    case kProcCountsTag: {
	int numArgs = in.TakeInt();
	return visitor.ProcCounts(numArgs, in.TakeInt());
    }
    case kLocalTag:
	return ReplayLocal(in, visitor);
    case kEndNestedTag:
	return visitor.EndNested();
    case kRangeTag:
	return ReplayRange(in, visitor);
    case kForeachTag:
	return ReplayForeach(in, visitor, scratch);
    case kJumptableTag:
	return ReplayJumptable(in, visitor, scratch);
    case kDictUpdateTag:
	return ReplayDictUpdate(in, visitor, scratch);
    case kCommandTableTag:
	return ReplayCommandTable(in, visitor, scratch);
    case kEndImageTag:
	return visitor.EndImage();
    case kImageStartsTag: {
	const char *at = textBase + in.TakeNumber();
	visitor.ImageStarts(at, in.TakeLine());
	return true;
    }
    default:			/* kImageEndsTag */
	visitor.ImageEnds(textBase + in.TakeNumber());
	return true;
    }
}

} // namespace

bool ReplayDecodedItems(const unsigned char *bytes, size_t size, const char *textBase,
	ImageVisitor &visitor)
{
    ItemCursor in(bytes, size);
    ReplayScratch scratch;
    while (!in.AtEnd()) {
	if (!ReplayItem(in, textBase, visitor, scratch)) {
	    return false;
	}
    }
    return true;
}

} // namespace mervane
