// The virtual text screen and its console: writing through the text window
// (line feed, carriage return, backspace, bell, the wrap switch, scrolling),
// clearing, colours, the cursor, rectangles and the screen as text.
#include "platform/screen.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The characters of a screen row from one column to another, CP437 bytes.
std::string rowChars(int row, int left, int right) {
    std::string out;
    for (int c = left; c <= right; ++c) {
        out += static_cast<char>(screenCell(c, row).ch);
    }
    return out;
}

// Fills the whole screen with a marker so that untouched cells show.
void fillScreen(char ch, std::uint8_t attr) {
    std::vector<Cell> cells(static_cast<std::size_t>(ScreenColumns * screenHeight()),
                            Cell{static_cast<std::uint8_t>(ch), attr});
    screenWriteRect(1, 1, ScreenColumns, screenHeight(), cells.data());
}

TEST(Screen, StartsBlankGreyOnBlackWithTheWindowTheWholeScreen) {
    for (int rows : {25, 43, 50}) {
        resetPlatformDouble(rows);
        EXPECT_EQ(screenHeight(), rows);
        EXPECT_EQ(screenWidth(), 80);
        EXPECT_EQ(screenCell(80, rows), (Cell{' ', 0x07}));
        EXPECT_EQ(textWindowBottom(), rows);
        EXPECT_EQ(textWindowRight(), 80);
        EXPECT_EQ(cursorColumn(), 1);
        EXPECT_EQ(cursorRow(), 1);
    }
}

// A change of height keeps the rows both heights have, brings rows gained up
// blank (never what stood there before a shrink), and keeps the text window
// and the cursor on the screen.
TEST(Screen, ChangingTheHeightKeepsTheRowsBothHave) {
    struct Case {
        const char* what;
        int from;
        int to;
        int windowTop, windowBottom; // the text window before
        int cursorRow;               // absolute, before
        int windowTopAfter, windowBottomAfter, cursorRowAfter;
    };
    const std::vector<Case> cases = {
        {"50 -> 25, the window across the new edge", 50, 25, 7, 46, 30, 7, 25, 25},
        {"50 -> 25, the window below the new edge", 50, 25, 30, 40, 35, 1, 25, 25},
        {"50 -> 43, the window above the new edge", 50, 43, 2, 20, 10, 2, 20, 10},
        {"25 -> 50: the window as it was", 25, 50, 1, 25, 25, 1, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlatformDouble(c.from);
        fillScreen('x', 0x1F);
        setTextWindow(1, c.windowTop, 80, c.windowBottom);
        gotoXY(5, c.cursorRow - c.windowTop + 1);
        const std::uint64_t before = screenHeightChanges();
        screenSetRows(c.to);
        EXPECT_EQ(screenHeight(), c.to);
        EXPECT_EQ(screenHeightChanges(), before + 1);
        EXPECT_EQ(textWindowTop(), c.windowTopAfter);
        EXPECT_EQ(textWindowBottom(), c.windowBottomAfter);
        EXPECT_EQ(cursorRow(), c.cursorRowAfter);
        EXPECT_EQ(cursorColumn(), 5);
        const int kept = std::min(c.from, c.to);
        EXPECT_EQ(screenCell(80, kept), (Cell{'x', 0x1F}));
        EXPECT_EQ(screenCell(1, kept + 1), (Cell{}));
        screenSetRows(c.from);
        for (int row = kept + 1; row <= c.from; ++row) {
            EXPECT_EQ(rowChars(row, 1, 80), std::string(80, ' ')) << "row " << row;
        }
        EXPECT_EQ(screenCell(80, kept), (Cell{'x', 0x1F}));
    }
    const std::uint64_t before = screenHeightChanges();
    screenSetRows(screenHeight());
    EXPECT_EQ(screenHeightChanges(), before) << "the same height is no change";

    struct RowsCase {
        int terminalRows;
        int screenRows;
    };
    for (RowsCase c : std::vector<RowsCase>{
             {0, 25}, {24, 25}, {30, 25}, {42, 25}, {43, 43}, {49, 43}, {50, 50}, {200, 50}}) {
        EXPECT_EQ(screenRowsFor(c.terminalRows), c.screenRows) << c.terminalRows;
    }
}

TEST(Screen, ColoursMakeTheAttribute) {
    struct Case {
        int foreground, background;
        std::uint8_t attr;
    };
    const std::vector<Case> cases = {
        {15, 1, 0x1F}, {14, 4, 0x4E}, {143, 4, 0xCF}, // 143: blinking white
        {1, 15, 0x71},                                // a background uses its low three bits
        {7, 0, 0x07},  {0, 7, 0x70},
    };
    resetPlatformDouble();
    for (const Case& c : cases) {
        textColour(c.foreground);
        textBackground(c.background);
        EXPECT_EQ(textAttribute(), c.attr) << c.foreground << "/" << c.background;
        // Setting one part keeps the other.
        textBackground(c.background);
        textColour(c.foreground);
        EXPECT_EQ(textAttribute(), c.attr) << c.foreground << "/" << c.background;
    }
}

TEST(Screen, TextWindowConfinesTheCursor) {
    resetPlatformDouble();
    setTextWindow(29, 7, 51, 7);
    EXPECT_EQ(cursorColumn(), 29);
    EXPECT_EQ(cursorRow(), 7);
    struct Move {
        int column, row;
        int screenColumn, screenRow; // where the cursor stands afterwards
    };
    const std::vector<Move> moves = {
        {3, 1, 31, 7},                 // inside
        {23, 1, 51, 7},                // last column
        {24, 1, 51, 7},                // past the right edge: ignored
        {1, 2, 51, 7},                 // below: ignored
        {0, 1, 51, 7},                 // column 0: ignored
        {1, 1, 29, 7},  {5, 0, 29, 7}, // row 0: ignored
    };
    for (const Move& m : moves) {
        gotoXY(m.column, m.row);
        EXPECT_EQ(cursorColumn(), m.screenColumn) << m.column << "," << m.row;
        EXPECT_EQ(cursorRow(), m.screenRow) << m.column << "," << m.row;
    }
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 1);
}

TEST(Screen, InvalidTextWindowsAreIgnored) {
    struct Window {
        int left, top, right, bottom;
    };
    const std::vector<Window> invalid = {
        {0, 1, 80, 25}, {1, 0, 80, 25},  {1, 1, 81, 25},
        {1, 1, 80, 26}, {50, 1, 49, 25}, {1, 10, 80, 9},
    };
    resetPlatformDouble();
    setTextWindow(10, 5, 20, 8);
    gotoXY(2, 2);
    for (const Window& w : invalid) {
        setTextWindow(w.left, w.top, w.right, w.bottom);
        EXPECT_EQ(textWindowLeft(), 10);
        EXPECT_EQ(textWindowTop(), 5);
        EXPECT_EQ(textWindowRight(), 20);
        EXPECT_EQ(textWindowBottom(), 8);
        EXPECT_EQ(cursorColumn(), 11);
        EXPECT_EQ(cursorRow(), 6);
    }
    // A 43-row screen takes a window down to row 43.
    resetPlatformDouble(43);
    setTextWindow(1, 1, 80, 43);
    EXPECT_EQ(textWindowBottom(), 43);
}

TEST(Screen, ControlCharactersActOnTheCursor) {
    struct Case {
        const char* what;
        std::string text;
        std::string row3; // columns 10 to 19 of screen row 3 afterwards
        std::string row4;
        int column, row; // cursor, screen coordinates
    };
    // Window columns 10 to 19, rows 3 to 6; the screen is filled with '.'.
    const std::vector<Case> cases = {
        {"plain text", "abc", "abc.......", "..........", 13, 3},
        {"line feed keeps the column", "ab\ncd", "ab........", "..cd......", 14, 4},
        {"carriage return to the left edge", "abc\rX", "Xbc.......", "..........", 11, 3},
        {"CR LF", "ab\r\ncd", "ab........", "cd........", 12, 4},
        {"backspace moves back without erasing", "abc\b\bX", "aXc.......", "..........", 12, 3},
        {"backspace stops at the left edge", "\b\bab", "ab........", "..........", 12, 3},
        {"bell takes no cell", "a\ab", "ab........", "..........", 12, 3},
        {"writing past the right edge goes on below", "0123456789AB", "0123456789", "AB........",
         12, 4},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        fillScreen('.', 0x07);
        setTextWindow(10, 3, 19, 6);
        textColour(14);
        textBackground(1);
        consoleWrite(c.text);
        EXPECT_EQ(rowChars(3, 10, 19), c.row3) << c.what;
        EXPECT_EQ(rowChars(4, 10, 19), c.row4) << c.what;
        EXPECT_EQ(rowChars(3, 9, 9) + rowChars(3, 20, 20), "..") << c.what;
        EXPECT_EQ(cursorColumn(), c.column) << c.what;
        EXPECT_EQ(cursorRow(), c.row) << c.what;
    }
    resetPlatformDouble();
    consoleWrite("\a\a");
    EXPECT_EQ(platformDouble.bells, 2);
    EXPECT_EQ(screenCell(1, 1), (Cell{' ', 0x07}));
}

TEST(Screen, WrittenCellsTakeTheCurrentAttribute) {
    resetPlatformDouble();
    textColour(143);
    textBackground(4);
    consoleWrite("\xdb");
    EXPECT_EQ(screenCell(1, 1), (Cell{0xDB, 0xCF}));
}

TEST(Screen, LineFeedOnTheLastLineScrollsOnlyTheWindow) {
    resetPlatformDouble();
    fillScreen('.', 0x07);
    setTextWindow(10, 3, 14, 5);
    textBackground(1);
    consoleWrite("1111\n\r2222\n\r3333");
    EXPECT_EQ(cursorRow(), 5);
    consoleWrite("\n\rX");
    EXPECT_EQ(rowChars(3, 10, 14), "2222.");
    EXPECT_EQ(rowChars(4, 10, 14), "3333.");
    EXPECT_EQ(rowChars(5, 10, 14), "X    ");
    EXPECT_EQ(screenCell(12, 5).attr, 0x17); // the new line is blank in the current colours
    EXPECT_EQ(rowChars(2, 9, 15) + rowChars(6, 9, 15), std::string(14, '.'));
    EXPECT_EQ(rowChars(3, 9, 9) + rowChars(3, 15, 15), "..");
    EXPECT_EQ(cursorRow(), 5);

    // With wrap on, writing the window's last cell moves to the next line at
    // once, so a full line at the bottom scrolls.
    resetPlatformDouble();
    setTextWindow(10, 3, 14, 4);
    consoleWrite("aaaaa");
    EXPECT_EQ(cursorRow(), 4);
    consoleWrite("bbbbb");
    EXPECT_EQ(rowChars(3, 10, 14), "bbbbb");
    EXPECT_EQ(rowChars(4, 10, 14), "     ");
    EXPECT_EQ(cursorColumn(), 10);
}

TEST(Screen, WithWrapOffABoxFillsItsWindowWithoutScrolling) {
    // The popup's way: each line fills the window exactly, lines joined by
    // line feed and carriage return, the last cell included.
    resetPlatformDouble();
    fillScreen('.', 0x07);
    setTextWindow(28, 6, 52, 8);
    textBackground(4);
    textColour(15);
    setWrapAdvance(false);
    std::string top = "\xc9" + std::string(23, '\xcd') + "\xbb";
    std::string middle = "\xba" + std::string(23, ' ') + "\xba";
    std::string bottom = "\xc8" + std::string(23, '\xcd') + "\xbc";
    consoleWrite(top + "\n\r" + middle + "\n\r" + bottom);
    EXPECT_EQ(rowChars(6, 28, 52), top);
    EXPECT_EQ(rowChars(7, 28, 52), middle);
    EXPECT_EQ(rowChars(8, 28, 52), bottom);
    EXPECT_EQ(rowChars(5, 28, 52), std::string(25, '.'));
    EXPECT_EQ(rowChars(9, 28, 52), std::string(25, '.'));
    // Past the right edge the text goes on at the left edge of the same line.
    consoleWrite("AB");
    EXPECT_EQ(rowChars(8, 28, 29), "AB");
    EXPECT_EQ(cursorRow(), 8);
    setWrapAdvance(true);
}

TEST(Screen, ClearingUsesTheCurrentBackground) {
    resetPlatformDouble();
    fillScreen('.', 0x07);
    setTextWindow(5, 5, 9, 6);
    textBackground(4);
    textColour(15);
    gotoXY(3, 2);
    clearTextWindow();
    EXPECT_EQ(rowChars(5, 4, 10), ".     .");
    EXPECT_EQ(rowChars(6, 4, 10), ".     .");
    EXPECT_EQ(rowChars(7, 5, 9), ".....");
    EXPECT_EQ(screenCell(7, 6).attr, 0x4F);
    EXPECT_EQ(cursorColumn(), 5);
    EXPECT_EQ(cursorRow(), 5);

    consoleWrite("abcde");
    gotoXY(2, 1);
    textBackground(1);
    clearToEndOfLine();
    EXPECT_EQ(rowChars(5, 4, 10), ".a    .");
    EXPECT_EQ(screenCell(9, 5).attr, 0x1F);
    EXPECT_EQ(screenCell(5, 5).attr, 0x4F);
    EXPECT_EQ(cursorColumn(), 6); // the cursor stays
}

TEST(Screen, RectanglesAreClippedToTheScreen) {
    resetPlatformDouble();
    std::vector<Cell> block(9, Cell{'#', 0x1F});
    screenWriteRect(79, 24, 81, 26, block.data()); // 3x3, only 2x2 on the screen
    EXPECT_EQ(rowChars(24, 78, 80), " ##");
    EXPECT_EQ(rowChars(25, 78, 80), " ##");
    std::vector<Cell> read(9, Cell{'?', 0x00});
    screenReadRect(79, 24, 81, 26, read.data());
    EXPECT_EQ(read[0], (Cell{'#', 0x1F}));
    EXPECT_EQ(read[4], (Cell{'#', 0x1F}));
    EXPECT_EQ(read[2], (Cell{'?', 0x00})); // column 81: left as it was
    EXPECT_EQ(read[6], (Cell{'?', 0x00})); // row 26
    EXPECT_EQ(screenCell(81, 1), Cell{});
    EXPECT_EQ(screenCell(1, 26), Cell{});
}

TEST(Screen, ChangeCountSeesCellsCursorAndShape) {
    resetPlatformDouble();
    struct Step {
        const char* what;
        void (*change)();
        bool counts;
    };
    const std::vector<Step> steps = {
        {"a new cell", [] { consoleWrite("x"); }, true},
        {"the same cell again",
         [] {
             Cell c = screenCell(1, 1);
             screenWriteRect(1, 1, 1, 1, &c);
         },
         false},
        {"a cursor move", [] { gotoXY(10, 10); }, true},
        {"a move to where it is", [] { gotoXY(10, 10); }, false},
        {"a shape change", [] { setCursorShape(CursorSolid); }, true},
        {"the same shape", [] { setCursorShape(CursorSolid); }, false},
        {"a restarted screen", [] { screenInit(25); }, true},
    };
    for (const Step& s : steps) {
        std::uint64_t before = screenChangeCount();
        s.change();
        EXPECT_EQ(screenChangeCount() != before, s.counts) << s.what;
    }
}

TEST(Screen, ScreenTextDropsTrailingBlanksAndBlankRows) {
    resetPlatformDouble();
    gotoXY(1, 2);
    consoleWrite("  Areas \x01 \xcd\xcd   ");
    gotoXY(1, 4);
    consoleWrite(std::string("x\0\0", 3));
    gotoXY(1, 6);
    consoleWrite("\xff"); // a no-break space is shown, not dropped
    EXPECT_EQ(screenRowText(2), "  Areas ☺ ══");
    EXPECT_EQ(screenRowText(4), "x");
    EXPECT_EQ(screenRowText(26), "");
    EXPECT_EQ(screenText(), "\n  Areas ☺ ══\n\nx\n\n\u00a0\n");
    resetPlatformDouble();
    EXPECT_EQ(screenText(), "");
}

} // namespace
