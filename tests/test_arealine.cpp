// Reading the lines of the area directory: which lines make an area, and the
// path and description each gives.
#include "trim/arealine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct AreaLineCase {
    std::string line; // as the reader delivers it: with "\n" unless it ends the file
    AreaLineResult result;
    std::string path;
    std::string description;
};

const AreaLineCase areaLineCases[] = {
    {"1 C:\\GT\\MSGS\\AREA1 General Chat\n", AreaLineTaken, "C:\\GT\\MSGS\\AREA1\\",
     "General Chat"},
    // Markers dropped, no second backslash, the rest after the comma ignored,
    // brackets and ampersand removed with the blanks around them left.
    {"12 $#C:\\GT\\M12\\,X Sysop [Only] & Friends\n", AreaLineTaken, "C:\\GT\\M12\\",
     "Sysop Only  Friends"},
    {"3 ~^<#$D:\\AREA3\\ Desc\n", AreaLineTaken, "D:\\AREA3\\", "Desc"},
    {"4    C:\\A4     Many blanks between\n", AreaLineTaken, "C:\\A4\\", "Many blanks between"},
    {"5 C:\\A5 %Colour% $and$ ~macro~ codes\n", AreaLineTaken, "C:\\A5\\",
     "Colour and macro codes"},
    {"6 C:\\A6 Tab\there\n", AreaLineTaken, "C:\\A6\\", "Tab\there"},
    {"7 C:\\A7\n", AreaLineTaken, "C:\\A7\\", ""},
    {"8 MSGS\\AREA8\\ Relative\n", AreaLineTaken, "MSGS\\AREA8\\", "Relative"},
    // A Linux path keeps its own closing slash.
    {"9 /srv/gt/area9/ Linux\n", AreaLineTaken, "/srv/gt/area9/", "Linux"},
    {"10 /srv/gt/area10 Linux\n", AreaLineTaken, "/srv/gt/area10\\", "Linux"},
    // The first character after the markers is taken whatever it is.
    {"11 $,X Odd\n", AreaLineTaken, ",X\\", "Odd"},
    {"12\tC:\\X C:\\A12 Tab in the first field\n", AreaLineTaken, "C:\\A12\\",
     "Tab in the first field"},
    // Only the first 52 characters of the description stay, counted after
    // the removed characters are gone.
    {"13 C:\\A13 " + std::string(20, 'a') + "&&&&" + std::string(40, 'b') + "\n", AreaLineTaken,
     "C:\\A13\\", std::string(20, 'a') + std::string(32, 'b')},

    {"\n", AreaLineIgnored, "", ""},
    {". comment line\n", AreaLineIgnored, "", ""},
    {" 1 C:\\GT Indented\n", AreaLineIgnored, "", ""},
    {"1\n", AreaLineIgnored, "", ""},
    {"1   \n", AreaLineIgnored, "", ""},
    // The line end ends the path even right after the markers.
    {"1 $#\n", AreaLineIgnored, "", ""},

    // The last line without a line feed: its path must be followed by a
    // blank or a description to count.
    {"1 C:\\GT\\LAST", AreaLineIgnored, "", ""},
    {"1 C:\\GT\\LAST,X", AreaLineIgnored, "", ""},
    {"1 C:\\GT\\LAST ", AreaLineTaken, "C:\\GT\\LAST\\", ""},
    {"1 C:\\GT\\LAST,X ", AreaLineTaken, "C:\\GT\\LAST\\", ""},
    {"1 C:\\GT\\LAST Last Area", AreaLineTaken, "C:\\GT\\LAST\\", "Last Area"},

    // 85 characters with the appended backslash fit; 86 do not.
    {"1 C:\\" + std::string(81, 'P') + " Fits\n", AreaLineTaken,
     "C:\\" + std::string(81, 'P') + "\\", "Fits"},
    {"1 C:\\" + std::string(81, 'P') + "\\ Fits\n", AreaLineTaken,
     "C:\\" + std::string(81, 'P') + "\\", "Fits"},
    {"1 C:\\" + std::string(82, 'P') + " Too long\n", AreaLinePathTooLong, "", ""},
    {"1 C:\\" + std::string(5000, 'P') + " Far too long\n", AreaLinePathTooLong, "", ""},
};

TEST(AreaLine, EachLineGivesItsAreaOrIsPassedOver) {
    for (const AreaLineCase& c : areaLineCases) {
        SCOPED_TRACE(c.line);
        AreaEntry entry{"stale path", "stale description"};
        AreaLineResult result = readAreaLine(c.line, entry);
        EXPECT_EQ(result, c.result);
        if (c.result == AreaLineTaken) {
            EXPECT_EQ(entry.path, c.path);
            EXPECT_EQ(entry.description, c.description);
            EXPECT_LE(entry.path.size(), AreaPathMax);
            EXPECT_LE(entry.description.size(), AreaDescriptionMax);
        }
    }
}

TEST(AreaLine, EntryIsReusedWithoutLeftoversOfTheLineBefore) {
    AreaEntry entry;
    ASSERT_EQ(readAreaLine("1 C:\\LONG\\PATH\\NAME A long description here\n", entry),
              AreaLineTaken);
    ASSERT_EQ(readAreaLine("2 C:\\B\n", entry), AreaLineTaken);
    EXPECT_EQ(entry.path, "C:\\B\\");
    EXPECT_EQ(entry.description, "");
}

} // namespace
