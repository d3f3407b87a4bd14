/*
 * decoded_items.cpp --
 *
 *	The recorder of an image's decoded items and their replay
 *	(decoded_items.h). Each visitor call is one tag byte and its
 *	arguments; the two halves below mirror each other item by item, the
 *	recorder's PutX writing what the replay's TakeX reads. The recorder
 *	reserves room for the most an item can take (numbers of ten bytes),
 *	then writes it straight into that room.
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

/* The most bytes a number takes: seven bits a byte. */
constexpr size_t kNumberBytes = 10;

unsigned char *DecodedItemsRecorder::PutNumber(unsigned char *p, unsigned long value)
{
    while (value >= 0x80) {
	*p++ = static_cast<unsigned char>((value & 0x7F) | 0x80);
	value >>= 7;
    }
    *p++ = static_cast<unsigned char>(value);
    return p;
}

unsigned char *DecodedItemsRecorder::PutSigned(unsigned char *p, long value)
{
    unsigned long bits = static_cast<unsigned long>(value);
    return PutNumber(p, value < 0 ? ~(bits << 1) : bits << 1);
}

unsigned char *DecodedItemsRecorder::PutLine(unsigned char *p, int line)
{
    p = PutSigned(p, static_cast<long>(line) - lastLine_);
    lastLine_ = line;
    return p;
}

unsigned char *DecodedItemsRecorder::PutBytes(unsigned char *p, const void *bytes,
	size_t size)
{
    p = PutNumber(p, size);
    if (size > 0) {
	memcpy(p, bytes, size);
    }
    return p + size;
}

unsigned char *DecodedItemsRecorder::PutPlain(unsigned char *p, const PlainObject &object)
{
    *p++ = static_cast<unsigned char>(object.letter);
    p = PutLine(p, object.line);
    return PutBytes(p, object.text, object.length);
}

bool DecodedItemsRecorder::BeginImage(const ImageHeader &h)
{
    unsigned char *p = out_.Room(1 + 9 * kNumberBytes);
    *p++ = kBeginImageTag;
    p = PutLine(p, h.line);
    p = PutNumber(p, h.numCommands);
    p = PutNumber(p, h.numCodeBytes);
    p = PutNumber(p, h.numLitObjects);
    p = PutNumber(p, h.numExceptRanges);
    p = PutNumber(p, h.numAuxDataItems);
    p = PutNumber(p, h.numCmdLocBytes);
    p = PutSigned(p, h.maxExceptDepth);
    p = PutNumber(p, h.maxStackDepth);
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::Code(const ImageCode &code)
{
    unsigned char *p = out_.Room(1 + 3 * kNumberBytes + code.numCodeBytes
	    + code.codeDeltaSize + code.codeLengthSize);
    *p++ = kCodeTag;
    p = PutBytes(p, code.code, code.numCodeBytes);
    p = PutBytes(p, code.codeDeltas, code.codeDeltaSize);
    p = PutBytes(p, code.codeLengths, code.codeLengthSize);
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::Literal(const PlainObject &object)
{
    unsigned char *p = out_.Room(2 + 2 * kNumberBytes + object.length);
    *p++ = kLiteralTag;
    out_.Commit(PutPlain(p, object));
    return true;
}

bool DecodedItemsRecorder::BeginNested(char letter, int line)
{
    unsigned char *p = out_.Room(2 + kNumberBytes);
    *p++ = kBeginNestedTag;
    *p++ = static_cast<unsigned char>(letter);
    out_.Commit(PutLine(p, line));
    return true;
}

bool DecodedItemsRecorder::ProcCounts(int numArgs, int numCompiledLocals)
{
    unsigned char *p = out_.Room(1 + 2 * kNumberBytes);
    *p++ = kProcCountsTag;
    p = PutNumber(p, numArgs);
    out_.Commit(PutNumber(p, numCompiledLocals));
    return true;
}

bool DecodedItemsRecorder::Local(const LocalItem &local)
{
    const PlainObject *value = local.defaultValue;
    unsigned char *p = out_.Room(2 + 4 * kNumberBytes + local.nameLength
	    + (value != nullptr ? 1 + 2 * kNumberBytes + value->length : 0));
    *p++ = kLocalTag;
    p = PutLine(p, local.line);
    p = PutBytes(p, local.name, local.nameLength);
    p = PutNumber(p, local.frameIndex);
    p = PutNumber(p, static_cast<unsigned>(local.flags));
    *p++ = value != nullptr;
    if (value != nullptr) {
	p = PutPlain(p, *value);
    }
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::EndNested()
{
    unsigned char *p = out_.Room(1);
    *p++ = kEndNestedTag;
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::Range(const RangeRecord &r)
{
    unsigned char *p = out_.Room(1 + 8 * kNumberBytes);
    *p++ = kRangeTag;
    p = PutLine(p, r.line);
    p = PutNumber(p, r.type);
    p = PutNumber(p, r.nestingLevel);
    p = PutSigned(p, r.codeOffset);
    p = PutSigned(p, r.numCodeBytes);
    p = PutSigned(p, r.breakOffset);
    p = PutSigned(p, r.continueOffset);
    out_.Commit(PutSigned(p, r.catchOffset));
    return true;
}

bool DecodedItemsRecorder::Foreach(const ForeachItem &info)
{
    size_t numIndices = 0;
    for (int i = 0; i < info.numLists; i++) {
	numIndices += info.numVars[i];
    }
    unsigned char *p = out_.Room(2 + (4 + info.numLists + numIndices) * kNumberBytes);
    *p++ = kForeachTag;
    p = PutLine(p, info.line);
    *p++ = static_cast<unsigned char>(info.letter);
    p = PutNumber(p, info.numLists);
    p = PutNumber(p, info.firstValueTemp);
    p = PutSigned(p, info.loopCtTemp);
    const int *index = info.varIndices;
    for (int i = 0; i < info.numLists; i++) {
	p = PutNumber(p, info.numVars[i]);
	for (int v = 0; v < info.numVars[i]; v++) {
	    p = PutNumber(p, *index++);
	}
    }
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::Jumptable(int line, int count, const std::string *keys,
	const int *offsets)
{
    size_t keyBytes = 0;
    for (int i = 0; i < count; i++) {
	keyBytes += keys[i].size();
    }
    unsigned char *p = out_.Room(1 + (2 + 2 * static_cast<size_t>(count)) * kNumberBytes
	    + keyBytes);
    *p++ = kJumptableTag;
    p = PutLine(p, line);
    p = PutNumber(p, count);
    for (int i = 0; i < count; i++) {
	p = PutBytes(p, keys[i].data(), keys[i].size());
	p = PutSigned(p, offsets[i]);
    }
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::DictUpdate(int line, int length, const int *varIndices)
{
    unsigned char *p = out_.Room(1 + (2 + static_cast<size_t>(length)) * kNumberBytes);
    *p++ = kDictUpdateTag;
    p = PutLine(p, line);
    p = PutNumber(p, length);
    for (int i = 0; i < length; i++) {
	p = PutNumber(p, varIndices[i]);
    }
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::CommandTable(int line, int count, const int *lines,
	const int *names)
{
    unsigned char *p = out_.Room(1 + (2 + 2 * static_cast<size_t>(count)) * kNumberBytes);
    *p++ = kCommandTableTag;
    p = PutLine(p, line);
    p = PutNumber(p, count);
    for (int i = 0; i < count; i++) {
	p = PutNumber(p, lines[i]);
	p = PutSigned(p, names[i]);
    }
    out_.Commit(p);
    return true;
}

bool DecodedItemsRecorder::EndImage()
{
    unsigned char *p = out_.Room(1);
    *p++ = kEndImageTag;
    out_.Commit(p);
    return true;
}

void DecodedItemsRecorder::ImageStarts(const char *at, int line)
{
    unsigned char *p = out_.Room(1 + 2 * kNumberBytes);
    *p++ = kImageStartsTag;
    p = PutNumber(p, static_cast<unsigned long>(at - textBase_));
    out_.Commit(PutLine(p, line));
}

void DecodedItemsRecorder::ImageEnds(const char *at)
{
    unsigned char *p = out_.Room(1 + kNumberBytes);
    *p++ = kImageEndsTag;
    out_.Commit(PutNumber(p, static_cast<unsigned long>(at - textBase_)));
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
	size_t offset = in.TakeNumber();
	int line = in.TakeLine();
	if (textBase != nullptr) {
	    visitor.ImageStarts(textBase + offset, line);
	}
	return true;
    }
    default: {			/* kImageEndsTag */
	size_t offset = in.TakeNumber();
	if (textBase != nullptr) {
	    visitor.ImageEnds(textBase + offset);
	}
	return true;
    }
    }
}

} // namespace

bool ReplayDecodedItems(const unsigned char *bytes, size_t size, const char *textBase,
	ImageVisitor &visitor, ReplayScratch &scratch)
{
    ItemCursor in(bytes, size);
    while (!in.AtEnd()) {
	if (!ReplayItem(in, textBase, visitor, scratch)) {
	    return false;
	}
    }
    return true;
}

} // namespace mervane
