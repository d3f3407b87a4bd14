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

/* The reader has checked the table; records replayed by a test or a
 * fuzzer may still disagree with the image, and get line 1 (and no name)
 * where they do. */
long StandInSource::LineOf(int command) const
{
    long line = static_cast<size_t>(command) < lines_->size() ? (*lines_)[command] : 1;
    return std::min(std::max(line, 1L), fmt::kMaxSourceLinesPerFile);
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
    auto before = [&](int a, int b) {
	long la = LineOf(a), lb = LineOf(b);
	return la != lb ? la < lb : a < b;
    };
    if (!std::is_sorted(order_.begin(), order_.end(), before)) {
	std::sort(order_.begin(), order_.end(), before);
    }
}

size_t StandInSource::NameSize(int command) const
{
    return static_cast<size_t>(command) < names_->size() ? (*names_)[command].size() : 0;
}

/*
 * Each command's name where the text holds it: the names in line order,
 * a line feed before each new line, a space between the names of one
 * line.
 */
void StandInSource::LayOut(int numCommands, const std::vector<int> &lines,
	const std::vector<std::string_view> &names)
{
    lines_ = &lines;
    names_ = &names;
    offsets_.resize(numCommands);
    Order(numCommands);
    long line = 1, offset = 0;
    bool lineHasText = false;
    for (int command : order_) {
	long commandLine = LineOf(command);
	if (line < commandLine) {
	    offset += commandLine - line;
	    line = commandLine;
	    lineHasText = false;
	}
	offset += lineHasText;
	offsets_[command] = offset;
	offset += static_cast<long>(NameSize(command));
	lineHasText = true;
    }
    textSize_ = static_cast<size_t>(offset);
    deltaSize_ = lengthSize_ = 0;
    long previous = 0;
    for (int i = 0; i < numCommands; i++) {
	deltaSize_ += dremlin::CmdLocValueSize(offsets_[i] - previous);
	lengthSize_ += dremlin::CmdLocValueSize(static_cast<long>(NameSize(i)));
	previous = offsets_[i];
    }
}

void StandInSource::WriteText(char *p) const
{
    /* Line feeds and spaces everywhere, then the names in their places. */
    memset(p, ' ', textSize_);
    long line = 1;
    for (int command : order_) {
	for (long commandLine = LineOf(command); line < commandLine; line++) {
	    p[offsets_[command] - (commandLine - line)] = '\n';
	}
	if (NameSize(command) > 0) {
	    memcpy(p + offsets_[command], (*names_)[command].data(), NameSize(command));
	}
    }
}

void StandInSource::WriteDeltas(unsigned char *p) const
{
    long previous = 0;
    for (long offset : offsets_) {
	p = dremlin::WriteCmdLocEntry(p, offset - previous);
	previous = offset;
    }
}

void StandInSource::WriteLengths(unsigned char *p) const
{
    for (size_t i = 0; i < offsets_.size(); i++) {
	p = dremlin::WriteCmdLocEntry(p, static_cast<long>(NameSize(static_cast<int>(i))));
    }
}

} // namespace mervane
