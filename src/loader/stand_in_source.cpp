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

StandInSource LayOutStandInSource(int numCommands, const std::vector<int> &lines,
	const std::vector<std::string> &names)
{
    /* The reader has checked the table; records replayed by a test or a
     * fuzzer may still disagree with the image, and get line 1 and no
     * name where they do. */
    static const std::string none;
    auto LineOf = [&](int command) -> long {
	long line = static_cast<size_t>(command) < lines.size() ? lines[command] : 1;
	return std::min(std::max(line, 1L), fmt::kMaxSourceLinesPerFile);
    };
    auto NameOf = [&](int command) -> const std::string & {
	return static_cast<size_t>(command) < names.size() ? names[command] : none;
    };
    std::vector<int> order(numCommands);
    std::iota(order.begin(), order.end(), 0);
    /* By line, commands of one line in their order. std::sort with the
     * index as tie-break rather than std::stable_sort, whose temporary
     * buffer the sanitizer build reports as freed with the wrong function
     * under the reliability tests' allocation hooks. */
    std::sort(order.begin(), order.end(), [&](int a, int b) {
	long la = LineOf(a), lb = LineOf(b);
	return la != lb ? la < lb : a < b;
    });

    StandInSource source;
    std::vector<long> offsets(numCommands), lengths(numCommands);
    long line = 1;
    bool lineHasText = false;
    for (int command : order) {
	for (; line < LineOf(command); line++) {
	    source.text.push_back('\n');
	    lineHasText = false;
	}
	if (lineHasText) {
	    source.text.push_back(' ');
	}
	const std::string &name = NameOf(command);
	offsets[command] = static_cast<long>(source.text.size());
	lengths[command] = static_cast<long>(name.size());
	source.text += name;
	lineHasText = true;
    }

    long previous = 0;
    for (int i = 0; i < numCommands; i++) {
	dremlin::AppendCmdLocEntry(source.deltas, offsets[i] - previous);
	dremlin::AppendCmdLocEntry(source.lengths, lengths[i]);
	previous = offsets[i];
    }
    return source;
}

} // namespace mervane
