// The list of /AREA:<list>: which lists are read into which ranges, what the
// operator is told about a wrong one, and which area lines a list chooses by
// their first field.
#include "trim/areaselection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A single number becomes a range whose two ends are equal, so "1" gives {1, 1}. Both ends belong
// to the range.
TEST(AreaList, ListsAreReadIntoRanges) {
    struct Case {
        std::string list;
        std::vector<AreaRange> ranges;
    };
    // Ranges stay in the order they were typed and are neither sorted nor merged: "9,3,3" gives
    // three of them, with 3 twice. Leading zeros don't switch to octal, so "010-12" starts at 10,
    // not 8.
    const Case cases[] = {
        {"1", {{1, 1}}},           {"1,5-9", {{1, 1}, {5, 9}}},         {"7-7", {{7, 7}}},
        {"0", {{0, 0}}},           {"007,010-12", {{7, 7}, {10, 12}}},  {"65535", {{65535, 65535}}},
        {"0-65535", {{0, 65535}}}, {"9,3,3", {{9, 9}, {3, 3}, {3, 3}}},
    };
    for (const Case& c : cases) {
        std::vector<AreaRange> ranges;
        // An empty optional means the list was accepted; otherwise it holds the message for the
        // operator.
        EXPECT_EQ(readAreaList(c.list, ranges), std::nullopt) << c.list;
        EXPECT_EQ(ranges, c.ranges) << c.list;
    }
}

TEST(AreaList, WrongListsSayWhatIsWrongAndChangeNothing) {
    struct Case {
        std::string list;
        std::string told;
    };
    // The message quotes just the piece at fault, so "1,12-3" names "12-3". An empty list has its
    // own message, while an empty piece, as in "1,", is quoted as "". Digits too many for an
    // integer type must still be reported as too high, not as malformed.
    const Case cases[] = {
        {"", "the list of areas is empty (give numbers and ranges, as in /AREA:1,5-9)"},
        {"x", "\"x\" is neither an area number nor a range of them"},
        {"1,abc", "\"abc\" is neither an area number nor a range of them"},
        {"1a", "\"1a\" is neither an area number nor a range of them"},
        {"1,", "\"\" is neither an area number nor a range of them"},
        {",1", "\"\" is neither an area number nor a range of them"},
        {"1,,2", "\"\" is neither an area number nor a range of them"},
        {"5-", "\"5-\" is neither an area number nor a range of them"},
        {"-5", "\"-5\" is neither an area number nor a range of them"},
        {"1-2-3", "\"1-2-3\" is neither an area number nor a range of them"},
        {" 1", "\" 1\" is neither an area number nor a range of them"},
        {"+1", "\"+1\" is neither an area number nor a range of them"},
        {"9-5", "the range \"9-5\" runs backwards"},
        {"1,12-3", "the range \"12-3\" runs backwards"},
        {"65536", "\"65536\" goes past the highest area number, 65535"},
        {"1-70000", "\"1-70000\" goes past the highest area number, 65535"},
        {"99999999999999999999999", "\"99999999999999999999999\" goes past the highest area "
                                    "number, 65535"},
    };
    for (const Case& c : cases) {
        // Starting with a range shows up both a cleared vector and one partly filled, as by the
        // good 1 in "1,12-3".
        std::vector<AreaRange> ranges = {{2, 3}};
        EXPECT_EQ(readAreaList(c.list, ranges), c.told) << c.list;
        // The outer parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(ranges, (std::vector<AreaRange>{{2, 3}})) << c.list;
    }
}

TEST(AreaList, AreaLinesAreChosenByTheirFirstField) {
    std::vector<AreaRange> chosen;
    // The cases below depend on these ranges, so a failure here ends the test.
    ASSERT_EQ(readAreaList("1,5-9,65535", chosen), std::nullopt);
    struct Case {
        std::string line;
        bool chosen;
    };
    // Numbers are compared by value, so "01" matches 1. With 65535 in the list, a larger number
    // cut down to the maximum would be chosen wrongly.
    const Case cases[] = {
        {"1 C:\\GT\\MSGS\\ONE General\n", true},
        {"01 C:\\ONE Leading zero\n", true},
        {"2 C:\\TWO Not listed\n", false},
        {"5 C:\\FIVE Range start\n", true},
        {"9 C:\\NINE Range end\n", true},
        {"10 C:\\TEN Past the range\n", false},
        {"65535 C:\\TOP Highest\n", true},
        {"65536 C:\\PAST Past the highest\n", false},
        {"99999999999999999999 C:\\HUGE Huge\n", false},
        {"1a C:\\ONE Not a number\n", false},
        {"5\tC:\\FIVE A tab is no blank\n", false},
        {"C:\\ONE No number at all\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAreaChosen(chosen, c.line), c.chosen) << c.line;
        // Without ranges the first field doesn't matter, so even a line with no number passes.
        EXPECT_TRUE(isAreaChosen({}, c.line)) << "no list chooses every area: " << c.line;
    }
}

} // namespace
