/*
 * stand_in_source.cpp --
 *
 *	The stand-in source text of a loaded ByteCode (see stand_in_source.h).
 */
#include "loader/stand_in_source.h"

#include "common/cmd_loc.h"
#include "common/format.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace fmt = dremlin::format;

namespace mervane {

/*
 * Each command's line and name size, once. The reader has checked the
 * table; records replayed by a test or a fuzzer may still disagree with
 * the image, and get line 1 (and no name) where they do.
 */
void StandInSource::Measure(int numCommands, const std::vector<int> &lines)
{
    lineOf_.resize(numCommands);
    nameSize_.resize(numCommands);
    for (int i = 0; i < numCommands; i++) {
	long line = static_cast<size_t>(i) < lines.size() ? lines[i] : 1;
	lineOf_[i] = std::min(std::max(line, 1L), fmt::kMaxSourceLinesPerFile);
	nameSize_[i] = static_cast<size_t>(i) < names_->size() ? (*names_)[i].size() : 0;
    }
}

/*
 * The commands by line, commands of one line in their order. Commands
 * mostly come in the order of their lines already, which costs one pass.
 * std::sort with the index as tie-break rather than std::stable_sort,
 * whose temporary buffer the sanitizer build reports as freed with the
 * wrong function under the reliability tests' allocation hooks.
 */
void StandInSource::Order(int numCommands)
{
    order_.resize(numCommands);
    std::iota(order_.begin(), order_.end(), 0);
    if (!std::is_sorted(lineOf_.begin(), lineOf_.end())) {
	std::sort(order_.begin(), order_.end(), [&](int a, int b) {
	    return lineOf_[a] != lineOf_[b] ? lineOf_[a] < lineOf_[b] : a < b;
	});
    }
}

/*
 * Each command's name where the text holds it: the names in line order,
 * a line feed before each new line, a space between the names of one
 * line.
 */
/*
 * Without a table, what the layout below makes of every command on line
 * 1 with no name: command i at offset i, so a text of spaces one shorter
 * than the commands, the deltas 0 then 1, the lengths 0, one byte each.
 */
void StandInSource::LayOutWithoutTable(int numCommands)
{
    numCommands_ = numCommands;
    textSize_ = numCommands > 0 ? static_cast<size_t>(numCommands - 1) : 0;
    deltaSize_ = lengthSize_ = static_cast<size_t>(numCommands);
}

void StandInSource::LayOut(int numCommands, const std::vector<int> &lines,
	const std::vector<std::string_view> &names)
{
    withoutTable_ = lines.empty() && names.empty();
    if (withoutTable_) {
	LayOutWithoutTable(numCommands);
	return;
    }
    names_ = &names;
    Measure(numCommands, lines);
    Order(numCommands);
    offsets_.resize(numCommands);
    long line = 1, offset = 0;
    bool lineHasText = false;
    for (int command : order_) {
	long commandLine = lineOf_[command];
	if (line < commandLine) {
	    offset += commandLine - line;
	    line = commandLine;
	    lineHasText = false;
	}
	offset += lineHasText;
	offsets_[command] = offset;
	offset += static_cast<long>(nameSize_[command]);
	lineHasText = true;
    }
    textSize_ = static_cast<size_t>(offset);
    deltaSize_ = lengthSize_ = 0;
    long previous = 0;
    for (int i = 0; i < numCommands; i++) {
	deltaSize_ += dremlin::CmdLocValueSize(offsets_[i] - previous);
	lengthSize_ += dremlin::CmdLocValueSize(static_cast<long>(nameSize_[i]));
	previous = offsets_[i];
    }
}

void StandInSource::WriteText(char *p) const
{
    /* Line feeds and spaces everywhere, then the names in their places. */
    memset(p, ' ', textSize_);
    if (withoutTable_) {
	return;
    }
    long line = 1;
    for (int command : order_) {
	for (long commandLine = lineOf_[command]; line < commandLine; line++) {
	    p[offsets_[command] - (commandLine - line)] = '\n';
	}
	if (nameSize_[command] > 0) {
	    memcpy(p + offsets_[command], (*names_)[command].data(), nameSize_[command]);
	}
    }
}

void StandInSource::WriteDeltas(unsigned char *p) const
{
    if (withoutTable_) {
	if (numCommands_ > 0) {
	    p[0] = 0;
	    memset(p + 1, 1, static_cast<size_t>(numCommands_ - 1));
	}
	return;
    }
    long previous = 0;
    for (long offset : offsets_) {
	p = dremlin::WriteCmdLocEntry(p, offset - previous);
	previous = offset;
    }
}

void StandInSource::WriteLengths(unsigned char *p) const
{
    if (withoutTable_) {
	if (numCommands_ > 0) {
	    memset(p, 0, static_cast<size_t>(numCommands_));
	}
	return;
    }
    for (size_t size : nameSize_) {
	p = dremlin::WriteCmdLocEntry(p, static_cast<long>(size));
    }
}

} // namespace mervane
