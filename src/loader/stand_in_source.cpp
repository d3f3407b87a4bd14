/*
 * stand_in_source.cpp --
 *
 *	The stand-in source text of a loaded ByteCode (see stand_in_source.h).
 */
#include "loader/stand_in_source.h"

#include "common/cmd_loc.h"
#include "common/format.h"

#include <algorithm>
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

void StandInSource::LayOut(int numCommands, const std::vector<int> &lines,
	const std::vector<std::string_view> &names)
{
    lines_ = &lines;
    text.clear();
    deltas.clear();
    lengths.clear();
    offsets_.resize(numCommands);
    Order(numCommands);

    long line = 1;
    bool lineHasText = false;
    for (int command : order_) {
	long commandLine = LineOf(command);
	if (line < commandLine) {
	    text.append(commandLine - line, '\n');
	    line = commandLine;
	    lineHasText = false;
	}
	if (lineHasText) {
	    text.push_back(' ');
	}
	offsets_[command] = static_cast<long>(text.size());
	if (static_cast<size_t>(command) < names.size()) {
	    text.append(names[command]);
	}
	lineHasText = true;
    }

    long previous = 0;
    for (int i = 0; i < numCommands; i++) {
	size_t length = static_cast<size_t>(i) < names.size() ? names[i].size() : 0;
	dremlin::AppendCmdLocEntry(deltas, offsets_[i] - previous);
	dremlin::AppendCmdLocEntry(lengths, static_cast<long>(length));
	previous = offsets_[i];
    }
}

} // namespace mervane
