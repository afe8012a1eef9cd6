// Popups: the box painted through the console, its shadow, the console text
// window left on the interior, the centred line, and the box that cannot get
// memory.
#include "twin/popup.h"

#include "platform/programexit.h"
#include "platform/screen.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/support/failing_new.h"

namespace {

std::vector<Cell> wholeScreen() {
    std::vector<Cell> cells;
    for (int row = 1; row <= screenHeight(); ++row) {
        for (int column = 1; column <= screenWidth(); ++column) {
            cells.push_back(screenCell(column, row));
        }
    }
    return cells;
}

Cell& at(std::vector<Cell>& cells, int column, int row) {
    return cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}

std::string chars(int row, int from, int to) {
    std::string out;
    for (int column = from; column <= to; ++column) {
        out += static_cast<char>(screenCell(column, row).ch);
    }
    return out;
}

// A screen of dots, so every cell a popup paints shows.
void paintDots() {
    std::vector<Cell> line(80, Cell{'.', 0x07});
    for (int row = 1; row <= screenHeight(); ++row) {
        screenWriteRect(1, row, 80, row, line.data());
    }
}

class PopupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetPlatformDouble();
        paintDots();
    }
    void TearDown() override { failAllocations = false; }
};

// The notice shown while a run winds down after ESC or Ctrl-Break.
TEST_F(PopupTest, TheProgramsNoticeBoxEveryCell) {
    std::vector<Cell> expected = wholeScreen();
    const std::uint8_t box = 0x4F;
    const Cell shade{0xDB, 0x48}; // dark grey blocks on the popup's red
    at(expected, 28, 6) = Cell{0xC9, box};
    at(expected, 52, 6) = Cell{0xBB, box};
    at(expected, 28, 7) = Cell{0xBA, box};
    at(expected, 52, 7) = Cell{0xBA, box};
    at(expected, 28, 8) = Cell{0xC8, box};
    at(expected, 52, 8) = Cell{0xBC, box};
    for (int column = 29; column <= 51; ++column) {
        at(expected, column, 6) = Cell{0xCD, box};
        at(expected, column, 7) = Cell{' ', box};
        at(expected, column, 8) = Cell{0xCD, box};
    }
    for (int row = 7; row <= 9; ++row) {
        at(expected, 53, row) = shade;
        at(expected, 54, row) = shade;
    }
    for (int column = 31; column <= 54; ++column) {
        at(expected, column, 9) = shade;
    }

    EXPECT_EQ(openPopup(28, 6, 52, 8, 4, 15, 2, 8), 0);
    EXPECT_EQ(wholeScreen(), expected);
    EXPECT_EQ(textWindowLeft(), 29);
    EXPECT_EQ(textWindowTop(), 7);
    EXPECT_EQ(textWindowRight(), 51);
    EXPECT_EQ(textWindowBottom(), 7);
    EXPECT_EQ(cursorColumn(), 29);
    EXPECT_EQ(cursorRow(), 7);
    EXPECT_EQ(textAttribute(), box);

    centreLine("One Moment Please..");
    EXPECT_EQ(chars(7, 29, 51), "  One Moment Please..  ");
    for (int column = 29; column <= 51; ++column) {
        EXPECT_EQ(screenCell(column, 7).attr, box) << column;
    }
    EXPECT_EQ(screenCell(28, 7), (Cell{0xBA, box}));
    EXPECT_EQ(screenCell(52, 7), (Cell{0xBA, box}));
}

TEST_F(PopupTest, WrapAdvanceIsOnAgainAfterThePopup) {
    openPopup(28, 6, 52, 8, 4, 15, 2, 8);
    // With the advance on, the 24th character moves to a new line, which in
    // a one-line window scrolls it blank first.
    consoleWrite(std::string(23, 'a') + "X");
    EXPECT_EQ(chars(7, 29, 51), "X" + std::string(22, ' '));
}

TEST_F(PopupTest, FrameStylesShadowAndTheTextWindowLeftBehind) {
    struct Case {
        int frame, shadowColour;
        std::uint8_t topLeft, horizontal, vertical, bottomRight;
        int windowLeft, windowTop, windowRight, windowBottom;
        std::uint8_t attrAfter;
    };
    const Case cases[] = {
        {1, 8, 0xDA, 0xC4, 0xB3, 0xD9, 11, 6, 29, 9, 0x1E},
        {2, 0, 0xC9, 0xCD, 0xBA, 0xBC, 11, 6, 29, 9, 0x1E},
        {-1, 8, ' ', ' ', ' ', ' ', 10, 5, 30, 10, 0x1E}, // the whole box, frame cells included
        {0, 8, ' ', ' ', ' ', ' ', 11, 6, 29, 9, 0x1E},
        {3, -1, ' ', ' ', ' ', ' ', 11, 6, 29, 9, 0x1E},
        {2, -1, 0xC9, 0xCD, 0xBA, 0xBC, 11, 6, 29, 9, 0x1E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frame) + " shadow " + std::to_string(c.shadowColour));
        resetPlatformDouble();
        paintDots();
        openPopup(10, 5, 30, 10, 1, 14, c.frame, c.shadowColour);
        EXPECT_EQ(screenCell(10, 5), (Cell{c.topLeft, 0x1E}));
        EXPECT_EQ(screenCell(20, 5), (Cell{c.horizontal, 0x1E}));
        EXPECT_EQ(screenCell(10, 7), (Cell{c.vertical, 0x1E}));
        EXPECT_EQ(screenCell(30, 10), (Cell{c.bottomRight, 0x1E}));
        EXPECT_EQ(screenCell(20, 7), (Cell{' ', 0x1E}));
        Cell besideBox = c.shadowColour == -1
                             ? Cell{'.', 0x07}
                             : Cell{0xDB, static_cast<std::uint8_t>(0x10 + c.shadowColour)};
        EXPECT_EQ(screenCell(31, 10), besideBox);
        EXPECT_EQ(screenCell(32, 11), besideBox);
        EXPECT_EQ(textWindowLeft(), c.windowLeft);
        EXPECT_EQ(textWindowTop(), c.windowTop);
        EXPECT_EQ(textWindowRight(), c.windowRight);
        EXPECT_EQ(textWindowBottom(), c.windowBottom);
        EXPECT_EQ(cursorColumn(), c.windowLeft);
        EXPECT_EQ(cursorRow(), c.windowTop);
        EXPECT_EQ(textAttribute(), c.attrAfter);
    }
}

TEST_F(PopupTest, ShadowExtents) {
    struct Case {
        int left, top, right, bottom;
        int rightShadowRow;     // first row of the right shadow (rs = |B - T| div 5, at least 1)
        int bottomShadowColumn; // first column of the bottom shadow (bs as a window's, at least 2)
    };
    const Case cases[] = {
        {28, 6, 52, 8, 7, 31},    // rs 1, bs 3
        {10, 2, 30, 12, 4, 12},   // rs 2, bs 2: 20 columns truncate to 2
        {5, 3, 49, 20, 6, 11},    // rs 3, bs 6
        {1, 1, 76, 11, 3, 12},    // rs 2, bs 11
        {40, 10, 41, 11, 11, 42}, // the smallest box: rs 1, bs 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                     std::to_string(c.right) + "," + std::to_string(c.bottom));
        resetPlatformDouble();
        paintDots();
        openPopup(c.left, c.top, c.right, c.bottom, 4, 15, 2, 8);
        const Cell shade{0xDB, 0x48};
        const Cell dot{'.', 0x07};
        for (int column : {c.right + 1, c.right + 2}) {
            EXPECT_EQ(screenCell(column, c.rightShadowRow - 1), dot) << column;
            EXPECT_EQ(screenCell(column, c.rightShadowRow), shade) << column;
            EXPECT_EQ(screenCell(column, c.bottom + 1), shade) << column;
            EXPECT_EQ(screenCell(column, c.bottom + 2), dot) << column;
        }
        EXPECT_EQ(screenCell(c.bottomShadowColumn - 1, c.bottom + 1), dot);
        EXPECT_EQ(screenCell(c.bottomShadowColumn, c.bottom + 1), shade);
        EXPECT_EQ(screenCell(c.right + 3, c.bottom + 1), dot);
        EXPECT_EQ(screenCell(c.bottomShadowColumn, c.bottom + 2), dot);
    }
}

TEST_F(PopupTest, CentredLinesInATextWindow) {
    struct Case {
        std::string text;
        int line;        // window line the text shows on
        int firstColumn; // its first screen column
        std::string shown;
        int bells;
    };
    // The interior of a popup (10,5)-(40,12): columns 11 to 39 (w = 29), rows 6 to 11.
    // A named line, not a temporary: "\r" + std::string(29, 'v') trips a false
    // -Wrestrict in GCC 12 at -O3.
    const std::string vs(29, 'v');
    const std::vector<Case> cases = {
        {"abc", 1, 24, "abc", 0},
        {"x", 1, 25, "x", 0},
        {"", 1, 25, "", 0},
        {"abcd", 1, 24, "abcd", 0},
        {"\nab", 2, 25, "ab", 0}, // carried onto the cleared line below
        {"\aab", 1, 25, "ab", 1}, // the bell sounds and takes no place
        {std::string(35, 'w'), 1, 11, std::string(29, 'w'), 0},        // cut to the width
        {std::string(29, 'w') + "\a", 1, 11, std::string(29, 'w'), 0}, // nothing after the w-th
        {"ab\bc", 1, 24, "ac", 0},                                     // a backspace counts
        {"\r" + vs, 1, 11, vs, 0},                                     // a carriage return does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        resetPlatformDouble();
        paintDots();
        openPopup(10, 5, 40, 12, 1, 15, 1, -1);
        for (int line = 1; line <= 3; ++line) {
            gotoXY(1, line);
            consoleWrite(std::string(29, static_cast<char>('0' + line)));
        }
        gotoXY(5, 1);
        centreLine(c.text);
        int screenRow = 5 + c.line;
        std::string expectedLine(29, ' ');
        expectedLine.replace(static_cast<std::size_t>(c.firstColumn - 11), c.shown.size(), c.shown);
        EXPECT_EQ(chars(screenRow, 11, 39), expectedLine);
        if (c.line == 2) {
            EXPECT_EQ(chars(6, 11, 39), std::string(29, '1'));
        } else {
            EXPECT_EQ(chars(7, 11, 39), std::string(29, '2'));
        }
        EXPECT_EQ(chars(8, 11, 39), std::string(29, '3'));
        EXPECT_EQ(platformDouble.bells, c.bells);
        EXPECT_EQ(screenCell(10, screenRow), (Cell{0xB3, 0x1F}));
        EXPECT_EQ(screenCell(40, screenRow), (Cell{0xB3, 0x1F}));
    }
}

TEST_F(PopupTest, TheFarEntryPointCentresAlike) {
    openPopup(28, 6, 52, 8, 4, 15, 2, 8);
    centreLine("One Moment Please..");
    std::vector<Cell> near = wholeScreen();
    resetPlatformDouble();
    paintDots();
    openPopup(28, 6, 52, 8, 4, 15, 2, 8);
    centreLineFar("One Moment Please..");
    EXPECT_EQ(wholeScreen(), near);
}

TEST_F(PopupTest, NoMemoryForTheBoxEndsTheProgramWithCodeZero) {
    int code = -1;
    failAllocations = true;
    try {
        openPopup(28, 6, 52, 8, 4, 15, 2, 8);
    } catch (const ProgramExit& exit) {
        code = exit.code;
    }
    failAllocations = false;
    EXPECT_EQ(code, ExitNormal);
    EXPECT_EQ(chars(6, 28, 42), "Error Mallocing");
    EXPECT_EQ(screenCell(28, 6).attr, 0x4F);
    EXPECT_EQ(chars(6, 43, 52), "..........");
    EXPECT_EQ(screenCell(53, 7), (Cell{'.', 0x07}));
}

// Boxes reaching past the screen, or too small for an interior, are drawn on
// the part that fits and leave a text window inside that part.
TEST_F(PopupTest, BoxesPastTheScreenOrTooSmall) {
    struct Case {
        int left, top, right, bottom;
        int windowLeft, windowTop, windowRight, windowBottom;
        std::uint8_t topLeft;
    };
    const Case cases[] = {
        {70, 20, 90, 30, 71, 21, 79, 24, 0xC9}, // clipped to (70,20)-(80,25)
        {-5, -2, 10, 4, 2, 2, 9, 3, 0xC9},      // clipped to (1,1)-(10,4)
        {78, 23, 80, 25, 79, 24, 79, 24, 0xC9}, // the shadow has no room at all
        {40, 10, 40, 10, 40, 10, 40, 10, 0xC9}, // one cell
        {40, 10, 40, 14, 40, 10, 40, 14, 0xC9}, // one column
        {40, 10, 45, 10, 40, 10, 45, 10, 0xC9}, // one row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                     std::to_string(c.right) + "," + std::to_string(c.bottom));
        resetPlatformDouble();
        paintDots();
        EXPECT_EQ(openPopup(c.left, c.top, c.right, c.bottom, 4, 15, 2, 8), 0);
        EXPECT_EQ(textWindowLeft(), c.windowLeft);
        EXPECT_EQ(textWindowTop(), c.windowTop);
        EXPECT_EQ(textWindowRight(), c.windowRight);
        EXPECT_EQ(textWindowBottom(), c.windowBottom);
        EXPECT_EQ(screenCell(std::max(c.left, 1), std::max(c.top, 1)), (Cell{c.topLeft, 0x4F}));
        centreLine("Notice");
    }
    // Nothing of a box that lies wholly off the screen is drawn.
    resetPlatformDouble();
    paintDots();
    std::vector<Cell> before = wholeScreen();
    EXPECT_EQ(openPopup(85, 5, 95, 8, 4, 15, 2, 8), 0);
    EXPECT_EQ(wholeScreen(), before);
}

} // namespace
