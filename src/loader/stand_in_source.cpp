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

namespace {

const std::string &NameOf(const ImageRecord &image, int command)
{
    static const std::string none;
    if (image.commandNames.empty()) {
	return none;
    }
    int index = image.commandNames[command];
    return index == fmt::kNoNameLiteral ? none : image.literals[index].text;
}

int LineOf(const ImageRecord &image, int command)
{
    return image.commandLines.empty() ? 1 : image.commandLines[command];
}

} // namespace

StandInSource LayOutStandInSource(const ImageRecord &image)
{
    int numCommands = static_cast<int>(image.commands.size());
    std::vector<int> order(numCommands);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
	return LineOf(image, a) < LineOf(image, b);
    });

    StandInSource source;
    std::vector<long> offsets(numCommands), lengths(numCommands);
    int line = 1;
    bool lineHasText = false;
    for (int command : order) {
	for (; line < LineOf(image, command); line++) {
	    source.text.push_back('\n');
	    lineHasText = false;
	}
	if (lineHasText) {
	    source.text.push_back(' ');
	}
	const std::string &name = NameOf(image, command);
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
