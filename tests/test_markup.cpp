// Colour-coded text: the colour codes, the cell counting, alignment and
// clipping in window rows, the attribute rules, the row limits, the 99-
// character formatting bound and the screen-direct printers.
#include "twin/markup.h"

#include "platform/screen.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/support/failing_new.h"

namespace {

using namespace std::string_literals;

// Columns and rows count from 1 up to and including the screen's width and height, so the loops
// here and in wholeScreen run to the last value, not one short of it.
std::vector<Cell> screenRow(int row) {
    std::vector<Cell> cells;
    for (int column = 1; column <= screenWidth(); ++column) {
        cells.push_back(screenCell(column, row));
    }
    return cells;
}

// Joins the rows top to bottom into one flat list, so on the 80-column screen the cell at (column,
// row) has index (row - 1) * 80 + column - 1. The tests rely on that layout when they patch or
// pick single cells, and comparing two such lists catches a stray write anywhere, in character or
// colour.
std::vector<Cell> wholeScreen() {
    std::vector<Cell> cells;
    for (int row = 1; row <= screenHeight(); ++row) {
        std::vector<Cell> line = screenRow(row);
        cells.insert(cells.end(), line.begin(), line.end());
    }
    return cells;
}

// Gives the characters only, without attributes, with both end columns included. The row comes
// first here, while screenCell takes the column first.
std::string chars(int row, int from, int to) {
    std::string out;
    for (int column = from; column <= to; ++column) {
        out += static_cast<char>(screenCell(column, row).ch);
    }
    return out;
}

// The processing screen's large window: frame (2,2)-(77,20) with a shadow,
// so innerWidth is 74 and the interior runs from column 3 to 76.
class MarkupTest : public ::testing::Test {
  protected:
    // The double is reset before the window is made, so each test starts from the same screen.
    // Background 1 and foreground 15 give the window the attribute 0x1F that the tests expect
    // wherever no other colour was asked for.
    void SetUp() override {
        resetPlatformDouble();
        createWindow(w, 2, 2, 77, 20, 1, 15, FrameDouble, ShadowGrey);
        showWindow(w);
    }
    // Allocation is switched back on before the window is closed, so a test that ends with the
    // switch still set cannot disturb the close or the tests after it.
    void TearDown() override {
        failAllocations = false;
        closeWindow(w);
    }
    TextWindow w;
};

// The place of a letter in the string is its colour number: k is 0, n is 6, Y is 14 and W is 15.
// The string is not symmetrical, since n appears only in small and Y only as a capital, which is
// why y and N are among the refused letters.
TEST(MarkupCodes, SixteenLettersSelectTheColoursAndNoOthers) {
    const std::string letters = "kbgcrmnwKBGCRMYW";
    for (int colour = 0; colour < 16; ++colour) {
        EXPECT_EQ(markupColour(static_cast<unsigned char>(letters[colour])), colour)
            << letters[colour];
    }
    for (unsigned char letter : {'y', 'N', 'x', '/', ' ', '0', '\0', '\xDB'}) {
        EXPECT_EQ(markupColour(letter), -1) << static_cast<int>(letter);
    }
}

// The markup width counts the cells left once codes are removed, and the plain width counts the
// codes too. In the first text three codes of three characters make the difference between 41 and
// 32. Control characters take no cell in either count, so the text with four of them and five
// letters gives 5 both times.
TEST(MarkupCodes, CellCountsLeaveOutCodesAndSkippedControls) {
    struct Case {
        std::string text;
        int markup, plain;
    };
    // The s suffix on the text with a NUL keeps the bytes after it in the string. A bare literal
    // would end at the NUL, and the case would no longer show that counting stops there.
    const std::vector<Case> cases = {
        {"ESC //YEXIT   //WF1 //Y Skip Current Area", 32, 41},
        {"//Y", 0, 3},
        {"//x", 3, 3},  // no colour letter: all three show
        {"//y", 3, 3},  // small y is no code
        {"///Y", 1, 4}, // the first "/" shows, the second starts the code
        {"a/", 2, 2},
        {"//", 2, 2},
        {"a\nb\rc\ad\be", 5, 5},
        {"ab\0cd"s, 2, 2}, // a NUL ends the text
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(markupWidth(c.text), c.markup) << c.text;
        EXPECT_EQ(plainWidth(c.text), c.plain) << c.text;
    }
}

// The interior is 74 cells wide and begins at screen column 3. Centring halves the free space
// rounding down, so 20 characters get (74 - 20) / 2 = 27 and start at column 30, and one character
// gets 36 and starts at 39. Right alignment gives "abc" offset 71, column 74. A column number n
// from 1 up starts at 3 + n, but 0 means the frame cell at column 2.
TEST_F(MarkupTest, ColumnsPlaceAndClipTheText) {
    const std::string long74(74, 'L');
    const std::string long80(80, 'M');
    struct Case {
        int column;
        std::string text;
        int startColumn; // screen column of the first cell written
        int written;     // cells written
    };
    // Where the written count is 0 the start column has no effect on the result, because no cell
    // of the expected screen is patched.
    const std::vector<Case> cases = {
        {ColumnCentre, "Execution Statistics", 30, 20}, // offset 27
        {ColumnCentre, "x", 39, 1},                     // offset 36
        {ColumnCentre, "", 39, 0},
        {ColumnCentre, long80, 3, 74},
        {ColumnLeft, "abc", 3, 3},
        {ColumnRight, "abc", 74, 3},
        {ColumnRight, long74, 3, 74}, // exactly the interior: offset 0
        {ColumnRight, long74 + "N", 3, 74},
        {ColumnRight, "//Yabc//W", 74, 3},
        {0, "abc", 2, 3},   // onto the left frame cell
        {0, long80, 2, 74}, // at most innerWidth cells from the frame cell
        {1, "abc", 4, 3},   // column 1 leaves the first interior cell alone
        {72, "abc", 75, 2}, // cut at the interior's right edge
        {73, "abc", 76, 1}, // the last interior cell
        {74, "abc", 77, 0}, // no cell: the frame edge is never written
        {78, "abc", 81, 0}, // right - 1: accepted, nothing in the interior
        {79, "abc", 82, 0}, // right: refused
        {-3, "abc", 0, 0},  // below every column: nothing
        {204, "abc", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " " + c.text);
        resetPlatformDouble();
        // Every case gets its own window on a reset screen, so text from an earlier case cannot
        // pass for output of this one.
        TextWindow win;
        createWindow(win, 2, 2, 77, 20, 1, 15, FrameDouble, ShadowGrey);
        showWindow(win);
        std::vector<Cell> before = wholeScreen();
        printMarkup(win, c.column, 3, 1, 14, c.text);
        std::vector<Cell> expected = before;
        std::string shown;
        // Works out the visible characters apart from the printer: at walks the bytes of the text,
        // while i counts only those that take a cell, so codes do not use up the written count.
        for (int i = 0, at = 0; at < static_cast<int>(c.text.size()); ++at) {
            // Two slashes are a code only when a colour letter follows; otherwise they are kept as
            // text. The length test comes before the letter is read, so a text ending in "//" is
            // not read past its end.
            if (c.text.compare(static_cast<std::size_t>(at), 2, "//") == 0 &&
                at + 2 < static_cast<int>(c.text.size()) &&
                markupColour(
                    static_cast<unsigned char>(c.text[static_cast<std::size_t>(at) + 2])) >= 0) {
                // Two steps here and one from the loop pass the three characters of the code, so
                // "//Yabc//W" leaves "abc".
                at += 2;
                continue;
            }
            if (i++ < c.written) {
                shown += c.text[static_cast<std::size_t>(at)];
            }
        }
        for (int i = 0; i < c.written; ++i) {
            // Window row 3 is screen row 5, which begins at index 4 * 80. A start column of 30
            // therefore patches index 349 first. The attribute 0x1E is background 1 with
            // foreground 14, as passed to the print.
            expected[static_cast<std::size_t>(4 * 80 + c.startColumn - 1 + i)] =
                Cell{static_cast<std::uint8_t>(shown[static_cast<std::size_t>(i)]), 0x1E};
        }
        EXPECT_EQ(wholeScreen(), expected);
    }
}

TEST_F(MarkupTest, CentredTitleLeavesEqualSpaceOnBothSides) {
    printMarkup(w, ColumnCentre, 1, 1, 15, "Execution Statistics");
    EXPECT_EQ(chars(3, 3, 76),
              std::string(27, ' ') + "Execution Statistics" + std::string(27, ' '));
}

TEST_F(MarkupTest, ColourCodesSwitchTheForegroundInMidText) {
    printMarkup(w, ColumnLeft, 1, 1, 15, "ESC //YEXIT   //WF1 //Y Skip Current Area");
    const std::string text = "ESC EXIT   F1  Skip Current Area";
    EXPECT_EQ(chars(3, 3, 34), text);
    std::string colours;
    for (int column = 3; column <= 34; ++column) {
        // Any attribute other than the two expected becomes a question mark, so a failure shows at
        // which cell the colour went wrong. The runs are 4, 7, 3 and 18 cells long, 32 in all, and
        // the spaces take the colour in force where they stand.
        colours += screenCell(column, 3).attr == 0x1F   ? 'W'
                   : screenCell(column, 3).attr == 0x1E ? 'Y'
                                                        : '?';
    }
    EXPECT_EQ(colours, "WWWWYYYYYYYWWWYYYYYYYYYYYYYYYYYY");
}

TEST_F(MarkupTest, TextRowTablesPrintEachRowAtItsColumnAndRowInItsColours) {
    const std::vector<Cell> before = wholeScreen();
    // An empty table leaves the screen alone, although a background colour is passed with it.
    printTextRows(w, {}, ColourBlue);
    EXPECT_EQ(wholeScreen(), before);

    // Window row r is screen row 2 + r; cell offset c is screen column 3 + c.
    const TextRow rows[] = {
        {ColumnCentre, 1, ColourYellow, "Execution Statistics"},
        {2, 3, ColourWhite, "A //Yb"},
        {ColumnLeft, 4, ColourLightCyan, "c"},
    };
    // The background comes from the call and the foreground from each row, so red (4) with yellow
    // (14) gives 0x4E. A code inside a row still overrides that row's foreground: "A" is 0x4F and
    // "b" after the code is 0x4E.
    printTextRows(w, rows, ColourRed);
    EXPECT_EQ(chars(3, 30, 49), "Execution Statistics");
    EXPECT_EQ(screenCell(30, 3).attr, 0x4E);
    EXPECT_EQ(chars(5, 3, 8), "  A b ");
    EXPECT_EQ(screenCell(5, 5).attr, 0x4F);
    EXPECT_EQ(screenCell(7, 5).attr, 0x4E);
    EXPECT_EQ(chars(6, 3, 4), "c ");
    EXPECT_EQ(screenCell(3, 6).attr, 0x4B);
    // Rows the table does not name keep the window's own colours.
    EXPECT_EQ(screenCell(3, 4).attr, 0x1F);
}

TEST_F(MarkupTest, PlainPrintingShowsCodesLiterally) {
    printPlain(w, ColumnLeft, 1, 1, 15, "//Yes a/b");
    EXPECT_EQ(chars(3, 3, 11), "//Yes a/b");
    EXPECT_EQ(screenCell(3, 3).attr, 0x1F);
    EXPECT_EQ(screenCell(11, 3).attr, 0x1F);
}

// In "///Yc" the first slash is text and keeps the colour before the code; the other two start the
// code, so "c" follows directly in the next cell.
TEST_F(MarkupTest, UnmatchedSlashesShowAsTyped) {
    printMarkup(w, ColumnLeft, 1, 1, 15, "a//xb ///Yc d/");
    EXPECT_EQ(chars(3, 3, 14), "a//xb /c d/ ");
    EXPECT_EQ(screenCell(9, 3).attr, 0x1F); // the "/" before the code
    EXPECT_EQ(screenCell(10, 3).attr, 0x1E);
}

// In an attribute the low four bits are the foreground, the next three the background and the top
// bit blinking. Keeping the background keeps the blink bit as well (0xC3 with 14 gives 0xCE),
// while a given background drops it (2 gives 0x23). Foreground 143 is 0x8F and brings its own
// blink bit, so with background 4 it gives 0xCF. Background 9 is cut to three bits and becomes 1.
TEST_F(MarkupTest, AttributeRulesForKeptAndGivenColours) {
    struct Case {
        int background, foreground;
        const char* text;
        std::uint8_t attr;
    };
    // Each print lands on a cell of blinking cyan on red (0xC3).
    const Case cases[] = {
        {ColourKeep, ColourKeep, "x", 0xC3},
        {ColourKeep, 14, "x", 0xCE},
        {2, ColourKeep, "x", 0x23},
        {2, 14, "x", 0x2E},
        {4, 143, "x", 0xCF},
        {9, 14, "x", 0x1E},
        {ColourKeep, ColourKeep, "//Yx", 0xCE}, // after a code the foreground rules apply
        {1, ColourKeep, "//Yx", 0x1E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::to_string(c.background) + "/" + std::to_string(c.foreground));
        // The old cell is planted in the window's image and not on the screen, because kept
        // colours are read from the image. An image row is 78 cells, 76 of frame and 2 of shadow,
        // so this index is row 2, column 1, seen at screen (3, 4). It is planted anew for each
        // case since the print overwrites it.
        w.image[2 * 78 + 1] = Cell{'o', 0xC3};
        printMarkup(w, ColumnLeft, 2, c.background, c.foreground, c.text);
        EXPECT_EQ(screenCell(3, 4), (Cell{'x', c.attr}));
    }
}

// Window row r is screen row 2 + r. Printing accepts rows 0 to 18, both frame rows included, but
// clearing stops at 17 and so leaves the bottom frame row whole.
TEST_F(MarkupTest, RowLimitsOfPrintAndClearRow) {
    // The bottom frame row is row 18; the shadow row beneath it is row 19.
    struct Case {
        int row;
        bool printed, cleared;
    };
    const Case cases[] = {
        {0, true, true},   {1, true, true},    {17, true, true},
        {18, true, false}, {19, false, false}, {-1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        resetPlatformDouble();
        TextWindow win;
        createWindow(win, 2, 2, 77, 20, 1, 15, FrameDouble, ShadowGrey);
        showWindow(win);
        std::vector<Cell> before = wholeScreen();
        printPlain(win, ColumnLeft, c.row, 1, 15, "xy");
        if (c.printed) {
            EXPECT_EQ(chars(2 + c.row, 3, 4), "xy");
        } else {
            EXPECT_EQ(wholeScreen(), before);
        }
        // Taken again after the print so that the clear is judged by itself.
        before = wholeScreen();
        clearRow(win, c.row, 4);
        if (c.cleared) {
            // Clearing fills the interior from column 3 to 76 with spaces on the given background
            // and foreground 0, so background 4 gives 0x40. The frame cells at columns 2 and 77
            // must keep what they held.
            EXPECT_EQ(screenCell(3, 2 + c.row), (Cell{' ', 0x40}));
            EXPECT_EQ(screenCell(76, 2 + c.row), (Cell{' ', 0x40}));
            EXPECT_EQ(screenCell(2, 2 + c.row),
                      before[static_cast<std::size_t>((1 + c.row) * 80 + 1)]);
            EXPECT_EQ(screenCell(77, 2 + c.row),
                      before[static_cast<std::size_t>((1 + c.row) * 80 + 76)]);
        } else {
            EXPECT_EQ(wholeScreen(), before);
        }
    }
}

TEST_F(MarkupTest, LeftPadBlanksTheRestOfTheRowInTheLastColour) {
    struct Case {
        std::string text;
        std::string shown;
        std::uint8_t padAttr;
    };
    const std::vector<Case> cases = {
        {"", "", 0x1F},
        {"abc", "abc", 0x1F},
        {"ab//Yc", "abc", 0x1E},
        {std::string(80, 'z'), std::string(74, 'z'), 0x1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The row is first filled with marks in other colours, so any cell the padding misses
        // shows up as a mark.
        printPlain(w, ColumnLeft, 5, 4, 12, std::string(74, '#'));
        printMarkup(w, ColumnLeftPad, 5, 1, 15, c.text);
        std::string row = chars(7, 3, 76);
        EXPECT_EQ(row, c.shown + std::string(74 - c.shown.size(), ' '));
        // The padding takes the colour in force at the end of the text: after "ab//Yc" it is 0x1E,
        // not the 0x1F the print began with. A text that fills all 74 cells leaves no padding, and
        // the last cell is then text.
        EXPECT_EQ(screenCell(76, 7).attr, c.shown.size() == 74 ? 0x1F : c.padAttr);
        EXPECT_EQ(screenCell(77, 7), (Cell{0xBA, 0x1F}));
    }
}

// Window row 4 is screen row 6, and "hello" covers columns 3 to 7, so a change in any other cell
// fails.
TEST_F(MarkupTest, PrintingTouchesOnlyItsRowAndNeverTheSecondShadowColumn) {
    std::vector<Cell> before = wholeScreen();
    printMarkup(w, ColumnLeft, 4, 1, 15, "hello");
    std::vector<Cell> after = wholeScreen();
    for (std::size_t i = 0; i < after.size(); ++i) {
        int row = static_cast<int>(i / 80) + 1;
        int column = static_cast<int>(i % 80) + 1;
        if (row != 6 || column < 3 || column > 7) {
            EXPECT_EQ(after[i], before[i]) << column << "," << row;
        }
    }
    // Drawn over by something else, the cells outside the row's reach stay.
    Cell stray{'#', 0x4E};
    // These cells are drawn on the screen behind the window's back: column 2 is the left frame
    // cell and column 79 the second shadow column. If a print copied its full image row to the
    // screen, it would wipe them out.
    screenWriteRect(2, 6, 2, 6, &stray);
    screenWriteRect(79, 6, 79, 6, &stray);
    printMarkup(w, ColumnLeft, 4, 1, 15, "again");
    EXPECT_EQ(screenCell(2, 6), stray);
    EXPECT_EQ(screenCell(79, 6), stray);
}

// Printing into a hidden window changes its image alone, and showing the window brings the text to
// the screen. The screen is recorded after hiding, so the hiding itself does not count as a
// change.
TEST_F(MarkupTest, HiddenWindowsComposeWithoutTouchingTheScreen) {
    hideWindow(w);
    std::vector<Cell> before = wholeScreen();
    printMarkup(w, ColumnCentre, 1, 1, 15, "Execution Statistics");
    printPlain(w, ColumnLeft, 2, 1, 15, "path");
    clearRow(w, 3, 1);
    EXPECT_EQ(wholeScreen(), before);
    showWindow(w);
    EXPECT_EQ(chars(3, 30, 49), "Execution Statistics");
    EXPECT_EQ(chars(4, 3, 6), "path");
}

// The limit applies to the formatted text with its codes, before they are taken out. 31 codes use
// 93 characters and leave room for all six letters, 32 use 96 and leave three, and 33 use all 99
// and leave none.
TEST_F(MarkupTest, FormattedTextsAreCutTo99Characters) {
    struct Case {
        int codes; // "//Y" codes before the text, three characters each
        std::string shown;
    };
    const Case cases[] = {{31, "abcdef"}, {32, "abc"}, {33, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        std::string codes;
        for (int i = 0; i < c.codes; ++i) {
            codes += "//Y";
        }
        // The padding column blanks what the case before it left on the row, so the shorter
        // results can be checked against spaces.
        printMarkupFormatted(w, ColumnLeftPad, 1, 1, 15, "%s%s", codes.c_str(), "abcdef");
        EXPECT_EQ(chars(3, 3, 9), c.shown + std::string(7 - c.shown.size(), ' '));
    }
    std::string longText(150, 'p');
    printPlainFormatted(w, ColumnLeftPad, 2, 1, 15, "%s", longText.c_str());
    EXPECT_EQ(chars(4, 3, 76), std::string(74, 'p'));
}

// Codes may stand in the format string or arrive through an argument. The markup printer acts on
// them after formatting, and the plain one shows them as characters.
TEST_F(MarkupTest, FormatCodesPassThroughFormatting) {
    printMarkupFormatted(w, ColumnLeft, 1, 1, 15, "//Y%d //W%s", 42, "x");
    EXPECT_EQ(chars(3, 3, 6), "42 x");
    EXPECT_EQ(screenCell(3, 3).attr, 0x1E);
    EXPECT_EQ(screenCell(6, 3).attr, 0x1F);
    printPlainFormatted(w, ColumnLeft, 2, 1, 15, "%s-%03d", "//Y", 7);
    EXPECT_EQ(chars(4, 3, 9), "//Y-007");
}

// Records without buffers and frames too small for an interior: no print may
// write outside the image.
TEST(MarkupWindows, InertAndTinyWindowsTakeNoWrites) {
    resetPlatformDouble();
    std::vector<Cell> before = wholeScreen();
    TextWindow fresh;
    TextWindow closed;
    createWindow(closed, 5, 5, 20, 10, 1, 15, FrameDouble, ShadowNone);
    closeWindow(closed);
    // Marked visible by hand after closing, so that the missing buffers, and not the visible flag,
    // have to stop the writes.
    closed.visible = 1;
    for (TextWindow* win : {&fresh, &closed}) {
        for (int column : {0, 1, int{ColumnLeftPad}, int{ColumnCentre}, int{ColumnRight}}) {
            printMarkup(*win, column, 1, 1, 15, "text");
            printPlain(*win, column, 1, 1, 15, "text");
        }
        clearRow(*win, 1, 1);
    }
    EXPECT_EQ(wholeScreen(), before);

    struct Case {
        int left, top, right, bottom;
    };
    // The frames are one column wide, two columns wide and one row high. Interior width is right -
    // left - 1, which gives -1, 0 and 9, and the last has width but no interior row. Negative and
    // zero widths must not turn into writes beside the frame.
    for (const Case& c : {Case{10, 5, 10, 9}, Case{10, 5, 11, 9}, Case{10, 5, 20, 5}}) {
        TextWindow tiny;
        ASSERT_EQ(
            createWindow(tiny, c.left, c.top, c.right, c.bottom, 1, 15, FrameSingle, ShadowNone),
            0);
        showWindow(tiny);
        std::vector<Cell> shown = wholeScreen();
        for (int column : {0, 1, int{ColumnLeftPad}, int{ColumnCentre}, int{ColumnRight}}) {
            for (int row : {0, 1, 2}) {
                printMarkup(tiny, column, row, 1, 15, "text");
                clearRow(tiny, row, 2);
            }
        }
        std::vector<Cell> after = wholeScreen();
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 80; ++column) {
                bool inside =
                    column >= c.left && column <= c.right && row >= c.top && row <= c.bottom;
                auto at = static_cast<std::size_t>((row - 1) * 80 + column - 1);
                if (!inside) {
                    EXPECT_EQ(after[at], shown[at]) << column << "," << row;
                }
            }
        }
        // Nothing lands on the frame edges either, except in a one-row frame
        // whose only row is the frame row a title is set into.
        if (c.bottom > c.top) {
            EXPECT_EQ(after, shown);
        }
        closeWindow(tiny);
    }
    // Closing each window has to put back what lay under it, so the screen ends as it was before
    // the first one.
    EXPECT_EQ(wholeScreen(), before);
}

// A row above the screen is moved to row 1, but a row below it, or a column outside 1 to 80,
// writes nothing. Text that runs past column 80 is cut: from column 78 only three characters fit.
TEST(PutAt, WritesStraightOntoTheScreenWithoutFill) {
    struct Case {
        int column, row;
        std::string text;
        int startColumn, startRow; // 0: nothing written
        std::string shown;
        // Background 1 with foreground 12. The code //R also selects 12, so one attribute serves
        // the whole of "a//Rbc".
        std::uint8_t attr = 0x1C;
    };
    const std::vector<Case> cases = {
        {10, 5, "a//Rbc", 10, 5, "abc"},
        {10, 0, "abc", 10, 1, "abc"}, // above the screen: row 1
        {10, -7, "abc", 10, 1, "abc"},
        {10, 26, "abc", 0, 0, ""}, // below the screen: nothing
        {0, 5, "abc", 0, 0, ""},
        {81, 5, "abc", 0, 0, ""},
        {78, 5, "abcdef", 78, 5, "abc"}, // clipped at the right edge
        {80, 25, "//Wz", 80, 25, "z", 0x1F},
        {10, 5, "ab\ncd", 10, 5, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.column) + "," + std::to_string(c.row));
        resetPlatformDouble();
        std::vector<Cell> expected = wholeScreen();
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            // Start row and column 0 are not turned into an index, since those cases have an empty
            // shown text and the loop body does not run.
            auto at = static_cast<std::size_t>((c.startRow - 1) * 80 + c.startColumn - 1) + i;
            expected[at] = Cell{static_cast<std::uint8_t>(c.shown[i]), c.attr};
        }
        putMarkupAt(c.column, c.row, 1, 12, c.text);
        EXPECT_EQ(wholeScreen(), expected);
    }
}

TEST(PutAt, ColourCodesAndAttributeRules) {
    resetPlatformDouble();
    Cell old{'o', 0xC3};
    // With no window behind these printers, kept colours come from the cells already on the
    // screen, so the row is prepared there. The third cell staying as it was shows that nothing is
    // filled in after the text.
    std::vector<Cell> line(10, old);
    screenWriteRect(1, 3, 10, 3, line.data());
    putMarkupAt(1, 3, ColourKeep, ColourKeep, "a//Yb");
    EXPECT_EQ(screenCell(1, 3), (Cell{'a', 0xC3}));
    EXPECT_EQ(screenCell(2, 3), (Cell{'b', 0xCE}));
    EXPECT_EQ(screenCell(3, 3), old);
    putPlainAt(4, 3, 2, ColourKeep, "//Y");
    EXPECT_EQ(screenCell(4, 3), (Cell{'/', 0x23}));
    EXPECT_EQ(screenCell(6, 3), (Cell{'Y', 0x23}));
    putMarkupAtFormatted(1, 4, 4, 143, "%s%d", "ERROR ", 5);
    EXPECT_EQ(chars(4, 1, 7), "ERROR 5");
    EXPECT_EQ(screenCell(1, 4).attr, 0xCF);
    // The code is put together here from the format and an argument, and the plain printer still
    // shows its three characters.
    putPlainAtFormatted(1, 5, 1, 15, "%c//%c", 'x', 'Y');
    EXPECT_EQ(chars(5, 1, 4), "x//Y");
}

// The printer needs memory for the row it builds; when it cannot get it, it must give up without
// touching the screen. Allocation fails only around the call, because wholeScreen itself
// allocates.
TEST(PutAt, NoRowBufferMeansNoWrite) {
    resetPlatformDouble();
    std::vector<Cell> before = wholeScreen();
    failAllocations = true;
    putPlainAt(1, 1, 1, 15, "text");
    failAllocations = false;
    EXPECT_EQ(wholeScreen(), before);
}

} // namespace
