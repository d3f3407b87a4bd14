/*
 * records.cpp --
 *
 *	Plain records of an image: the record builder, which keeps what the
 *	reader hands out, and the replay, which hands records to a visitor
 *	again in the reader's order, so that an image changed as records (by
 *	a test or a fuzzer) is built as the reader would have built it.
 */
#include "loader/records.h"

#include "loader/decode.h"
#include "common/format.h"

namespace fmt = dremlin::format;

namespace mervane {

namespace {

// The length goes to assign explicitly, so bytes of value zero inside the text are kept and the
// text need not end in one. The record owns its copy and does not depend on the reader's buffer
// afterwards.
ObjectRecord PlainRecord(const PlainObject &object)
{
    ObjectRecord record;
    record.letter = object.letter;
    record.line = object.line;
    record.text.assign(object.text, object.length);
    return record;
}

} // namespace

// Picks the record to fill from the innermost open literal: with none open it is the top level,
// otherwise the empty image that BeginNested has just allocated for a bytecode literal or a
// procedure body. The header's counts of literals, ranges and aux items are not stored, because
// the vectors' sizes stand for them. The image goes on images_, where the calls that follow find
// it at the back.
bool RecordBuilder::BeginImage(const ImageHeader &header)
{
    ImageRecord *image = &top_;
    if (!nested_.empty()) {
	ObjectRecord *owner = nested_.back();
	image = owner->letter == fmt::kByteCodeLetter ? owner->image.get()
		: owner->proc->body.get();
    }
    image->line = header.line;
    image->numCommands = header.numCommands;
    image->numCodeBytes = header.numCodeBytes;
    image->numCmdLocBytes = header.numCmdLocBytes;
    image->maxExceptDepth = header.maxExceptDepth;
    image->maxStackDepth = header.maxStackDepth;
    images_.push_back(image);
    return true;
}

bool RecordBuilder::Code(const ImageCode &code)
{
    ImageRecord &image = *images_.back();
    image.code.assign(reinterpret_cast<const char *>(code.code), code.numCodeBytes);
    image.codeDeltas.assign(reinterpret_cast<const char *>(code.codeDeltas),
	    code.codeDeltaSize);
    image.codeLengths.assign(reinterpret_cast<const char *>(code.codeLengths),
	    code.codeLengthSize);
    // The cursors run over the copies just stored. Each delta is added to the previous command's
    // offset, so deltas 0, 5, 3 with lengths 5, 3, 2 give the commands {0, 5}, {5, 3} and {8, 2}.
    // The number of steps comes from numCommands, which BeginImage must have set before.
    CmdLocCursor deltas(image.codeDeltas), lengths(image.codeLengths);
    int offset = 0;
    for (int i = 0; i < image.numCommands; i++) {
	int delta = 0, length = 0;
	deltas.Next(delta);
	lengths.Next(length);
	offset += delta;
	image.commands.push_back({offset, length});
    }
    return true;
}

bool RecordBuilder::Literal(const PlainObject &object)
{
    images_.back()->literals.push_back(PlainRecord(object));
    return true;
}

// Appends the literal to the enclosing image at once, which keeps the literals in file order, and
// allocates its empty image here because BeginImage only looks it up.
bool RecordBuilder::BeginNested(char letter, int line)
{
    std::vector<ObjectRecord> &literals = images_.back()->literals;
    literals.emplace_back();
    ObjectRecord &record = literals.back();
    record.letter = letter;
    record.line = line;
    if (letter == fmt::kByteCodeLetter) {
	record.image.reset(new ImageRecord);
    } else {
	record.proc.reset(new ProcRecord);
	record.proc->body.reset(new ImageRecord);
    }
    // The pointer into the vector stays valid until EndNested: while this literal is open, further
    // literals go to the nested image, so the enclosing vector does not grow and move its
    // elements.
    nested_.push_back(&record);
    return true;
}

// Comes after the body's EndImage but before EndNested, so the back of nested_ is still the
// procedure that owns the body.
bool RecordBuilder::ProcCounts(int numArgs, int numCompiledLocals)
{
    ProcRecord &proc = *nested_.back()->proc;
    proc.numArgs = numArgs;
    proc.numCompiledLocals = numCompiledLocals;
    proc.locals.reserve(numCompiledLocals);
    return true;
}

bool RecordBuilder::Local(const LocalItem &local)
{
    std::vector<LocalRecord> &locals = nested_.back()->proc->locals;
    locals.emplace_back();
    LocalRecord &record = locals.back();
    record.line = local.line;
    record.name.assign(local.name, local.nameLength);
    record.frameIndex = local.frameIndex;
    record.flags = local.flags;
    if (local.defaultValue != nullptr) {
	record.defaultValue.reset(new ObjectRecord(PlainRecord(*local.defaultValue)));
    }
    return true;
}

bool RecordBuilder::EndNested()
{
    nested_.pop_back();
    return true;
}

bool RecordBuilder::Range(const RangeRecord &range)
{
    images_.back()->ranges.push_back(range);
    return true;
}

bool RecordBuilder::Foreach(const ForeachItem &info)
{
    AuxRecord aux;
    aux.line = info.line;
    aux.letter = info.letter;
    aux.numLists = info.numLists;
    aux.firstValueTemp = info.firstValueTemp;
    aux.loopCtTemp = info.loopCtTemp;
    // The indices of all lists lie end to end, so the pointer moves on by each list's size:
    // numVars {2, 1} with indices {3, 4, 7} gives the lists {3, 4} and {7}. A list of size zero
    // becomes an empty entry.
    const int *index = info.varIndices;
    for (int i = 0; i < info.numLists; i++) {
	aux.varLists.emplace_back(index, index + info.numVars[i]);
	index += info.numVars[i];
    }
    images_.back()->auxData.push_back(std::move(aux));
    return true;
}

bool RecordBuilder::Jumptable(int line, int count, const std::string *keys,
	const int *offsets)
{
    AuxRecord aux;
    aux.line = line;
    aux.letter = fmt::kJumptableLetter;
    for (int i = 0; i < count; i++) {
	aux.entries.emplace_back(keys[i], offsets[i]);
    }
    images_.back()->auxData.push_back(std::move(aux));
    return true;
}

bool RecordBuilder::DictUpdate(int line, int length, const int *varIndices)
{
    AuxRecord aux;
    aux.line = line;
    aux.letter = fmt::kDictUpdateLetter;
    aux.varIndices.assign(varIndices, varIndices + length);
    images_.back()->auxData.push_back(std::move(aux));
    return true;
}

// The table's own line is dropped; ReplayImage passes the line of the image header in its place.
// Both vectors get the same length, which the replay relies on when it takes the count from
// commandLines alone.
bool RecordBuilder::CommandTable(int, int count, const int *lines, const int *names)
{
    ImageRecord &image = *images_.back();
    image.commandLines.assign(lines, lines + count);
    image.commandNames.assign(names, names + count);
    return true;
}

// Makes the enclosing image current again. The literal stays on nested_ until EndNested, since a
// procedure's counts and locals are still to come.
bool RecordBuilder::EndImage()
{
    images_.pop_back();
    return true;
}

namespace {

// Only points into the record, which must stay alive and unchanged while the item is in use.
PlainObject PlainItem(const ObjectRecord &record)
{
    return PlainObject{record.letter, record.line, record.text.data(),
	    record.text.size()};
}

bool ReplayProc(const ProcRecord &proc, ImageVisitor &visitor)
{
    if (!ReplayImage(*proc.body, visitor)
	    || !visitor.ProcCounts(proc.numArgs, proc.numCompiledLocals)) {
	return false;
    }
    for (const LocalRecord &local : proc.locals) {
	// Declared outside the test below because the item points to it: it has to live until the
	// Local call returns.
	PlainObject defaultValue;
	LocalItem item = {local.line, local.name.data(), local.name.size(),
		local.frameIndex, local.flags, nullptr};
	if (local.defaultValue) {
	    defaultValue = PlainItem(*local.defaultValue);
	    item.defaultValue = &defaultValue;
	}
	if (!visitor.Local(item)) {
	    return false;
	}
    }
    return true;
}

// Once a call has refused, EndNested is not sent either, so a visitor can be left with literals
// and images still open.
bool ReplayObject(const ObjectRecord &record, ImageVisitor &visitor)
{
    if (record.letter != fmt::kByteCodeLetter && record.letter != fmt::kProcBodyLetter) {
	return visitor.Literal(PlainItem(record));
    }
    if (!visitor.BeginNested(record.letter, record.line)) {
	return false;
    }
    bool ok = record.letter == fmt::kByteCodeLetter
	    ? ReplayImage(*record.image, visitor) : ReplayProc(*record.proc, visitor);
    return ok && visitor.EndNested();
}

bool ReplayAux(const AuxRecord &aux, ImageVisitor &visitor)
{
    switch (aux.letter) {
    case fmt::kForeachLetter:
    case fmt::kNewForeachLetter: {
	// Joins the lists into the flat form of ForeachItem: {3, 4} and {7} become sizes {2, 1} and
	// indices {3, 4, 7}. The arrays last only for the call. numLists is passed as recorded, so
	// whoever adds or removes a list must change it too.
	std::vector<int> numVars, indices;
	for (const std::vector<int> &list : aux.varLists) {
	    numVars.push_back(static_cast<int>(list.size()));
	    indices.insert(indices.end(), list.begin(), list.end());
	}
	ForeachItem info = {aux.line, aux.letter, aux.numLists, aux.firstValueTemp,
		aux.loopCtTemp, numVars.data(), indices.data()};
	return visitor.Foreach(info);
    }
    case fmt::kJumptableLetter: {
	std::vector<std::string> keys;
	std::vector<int> offsets;
	for (const auto &entry : aux.entries) {
	    keys.push_back(entry.first);
	    offsets.push_back(entry.second);
	}
	return visitor.Jumptable(aux.line, static_cast<int>(keys.size()),
		keys.data(), offsets.data());
    }
    default:
	return visitor.DictUpdate(aux.line, static_cast<int>(aux.varIndices.size()),
		aux.varIndices.data());
    }
}

} // namespace

bool ReplayImage(const ImageRecord &image, ImageVisitor &visitor)
{
    ImageHeader header;
    header.line = image.line;
    header.numCommands = image.numCommands;
    // These counts come from the data itself, so a record with literals added or removed still
    // announces the right number. numCommands is passed as recorded, and the decoded commands are
    // not consulted: a changed command range has to be written into codeDeltas and codeLengths to
    // take effect.
    header.numCodeBytes = static_cast<int>(image.code.size());
    header.numLitObjects = static_cast<int>(image.literals.size());
    header.numExceptRanges = static_cast<int>(image.ranges.size());
    header.numAuxDataItems = static_cast<int>(image.auxData.size());
    header.numCmdLocBytes = image.numCmdLocBytes;
    header.maxExceptDepth = image.maxExceptDepth;
    header.maxStackDepth = image.maxStackDepth;
    ImageCode code = {
	reinterpret_cast<const unsigned char *>(image.code.data()), image.code.size(),
	reinterpret_cast<const unsigned char *>(image.codeDeltas.data()),
	image.codeDeltas.size(),
	reinterpret_cast<const unsigned char *>(image.codeLengths.data()),
	image.codeLengths.size(),
    };
    if (!visitor.BeginImage(header) || !visitor.Code(code)) {
	return false;
    }
    for (const ObjectRecord &literal : image.literals) {
	if (!ReplayObject(literal, visitor)) {
	    return false;
	}
    }
    for (const RangeRecord &range : image.ranges) {
	if (!visitor.Range(range)) {
	    return false;
	}
    }
    for (const AuxRecord &aux : image.auxData) {
	if (!ReplayAux(aux, visitor)) {
	    return false;
	}
    }
    /* Images of older files have no table. */
    if (!image.commandLines.empty()
	    && !visitor.CommandTable(image.line, static_cast<int>(image.commandLines.size()),
		image.commandLines.data(), image.commandNames.data())) {
	return false;
    }
    return visitor.EndImage();
}

} // namespace mervane
