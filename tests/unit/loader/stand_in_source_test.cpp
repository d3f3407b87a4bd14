/*
 * stand_in_source_test.cpp --
 *
 *	The stand-in text of an image without a command table is the one
 *	that the general layout makes of every command on line 1 with no
 *	name, byte for byte: text, source deltas and lengths.
 */
#include "loader/stand_in_source.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct Written {
    std::string text;
    std::vector<unsigned char> deltas, lengths;

    bool operator==(const Written &other) const
    {
	return text == other.text && deltas == other.deltas && lengths == other.lengths;
    }
};

Written Write(const mervane::StandInSource &source)
{
    Written out;
    out.text.assign(source.textSize(), '?');
    out.deltas.assign(source.deltaSize(), 0xEE);
    out.lengths.assign(source.lengthSize(), 0xEE);
    source.WriteText(out.text.data());
    source.WriteDeltas(out.deltas.data());
    source.WriteLengths(out.lengths.data());
    return out;
}

TEST(StandInSource, WithoutATableAsEveryCommandOnLineOne)
{
    mervane::StandInSource withoutTable, general;
    const std::vector<int> noLines;
    const std::vector<std::string_view> noNames;
    /* One layout after the other in the same object, as the builder
     * reuses its own. */
    for (int numCommands : {0, 1, 2, 5, 254, 255, 256, 300, 3000, 7}) {
	SCOPED_TRACE(numCommands);
	withoutTable.LayOut(numCommands, noLines, noNames);
	std::vector<int> lineOne(numCommands, 1);
	std::vector<std::string_view> empty(numCommands);
	general.LayOut(numCommands, lineOne, empty);
	EXPECT_TRUE(Write(withoutTable) == Write(general));
	general.LayOut(numCommands, noLines, noNames);
	EXPECT_TRUE(Write(withoutTable) == Write(general));
    }
}

} // namespace
