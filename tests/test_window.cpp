// Text windows: creation with frame and shadow, show and hide restoring the
// screen beneath, moving, the whole-image operations, the screen snapshot,
// and records that were refused, closed or are too small to frame.
#include "twin/window.h"

#include "platform/screen.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tests/support/failing_new.h"

namespace {

using Screen = std::vector<Cell>;

// Cells come row by row from the top left, so on the 80-column screen the cell at (column, row)
// has index (row - 1) * 80 + column - 1. The fill and corner tests index the result that way, and
// the snapshot slot is compared with it cell for cell.
Screen wholeScreen() {
    Screen cells;
    for (int row = 1; row <= screenHeight(); ++row) {
        for (int column = 1; column <= screenWidth(); ++column) {
            cells.push_back(screenCell(column, row));
        }
    }
    return cells;
}

// A screen where every cell differs from its neighbours, so a cell left as
// read can be told from one that was painted or restored wrongly.
void paintPattern() {
    // Each row goes out in one write, from a buffer exactly as wide as the screen.
    for (int row = 1; row <= screenHeight(); ++row) {
        std::vector<Cell> line;
        for (int column = 1; column <= screenWidth(); ++column) {
            // The cell at (1, 1) becomes 'C' with 0x18. Characters stay within 'A' to 'Z' and
            // attributes within 0x10 to 0x6F, so the pattern holds no space, frame character or
            // block, and none of the shadow attributes 0x07, 0x00 and 0x08.
            line.push_back(Cell{static_cast<std::uint8_t>('A' + (column + row) % 26),
                                static_cast<std::uint8_t>(0x10 + (column * 7 + row) % 0x60)});
        }
        screenWriteRect(1, row, screenWidth(), row, line.data());
    }
}

// Repeats the formula of paintPattern, so a test can name the cell expected at a place without
// having saved the screen first. The two must change together.
Cell patternCell(int column, int row) {
    return Cell{static_cast<std::uint8_t>('A' + (column + row) % 26),
                static_cast<std::uint8_t>(0x10 + (column * 7 + row) % 0x60)};
}

// Bounds are inclusive, and right must not be less than left, since the width is cast to an
// unsigned size. The character '#' occurs neither in the pattern nor in any window here, so
// scribbled cells differ from both.
void scribble(int left, int top, int right, int bottom) {
    for (int row = top; row <= bottom; ++row) {
        std::vector<Cell> line(static_cast<std::size_t>(right - left + 1), Cell{'#', 0x4E});
        screenWriteRect(left, row, right, row, line.data());
    }
}

// Gives each test a reset platform and a patterned screen. SetUp runs once per test, not once per
// table row, so the loops that need a fresh screen for each case repeat both calls themselves.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset comes first, so that nothing it does to the screen can disturb the pattern.
        resetPlatformDouble();
        paintPattern();
    }
    // An exception leaving a test body would skip that test's own clearing of the flag. TearDown
    // still runs then, and the next test does not start with failing allocations.
    void TearDown() override { failAllocations = false; }
};

// The background counts modulo 8 and lands in bits 4 to 6: 9 becomes 1, so 9/14 gives 0x1E. The
// foreground is not cut to four bits: 143 is 0x8F, so with background 4 (0x40) the result is 0xCF,
// blink bit set.
TEST(CellAttribute, OnlyLowBackgroundBitsCountAndForegroundCarriesIntoBlink) {
    struct Case {
        int background, foreground;
        std::uint8_t attr;
    };
    const Case cases[] = {
        {0, 7, 0x07}, {1, 15, 0x1F}, {9, 14, 0x1E}, {4, 143, 0xCF}, {7, 0, 0x70}, {15, 15, 0x7F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cellAttribute(c.background, c.foreground), c.attr)
            << c.background << "/" << c.foreground;
    }
}

// The shadow's reach: the right shadow starts sr - 1 rows below the top
// frame row, the bottom shadow sc - 1 columns right of the left frame edge.
TEST_F(WindowTest, ShadowExtentsFollowTheTruncatedProducts) {
    struct Case {
        int left, top, right, bottom;
        int rightShadowRow;     // first screen row of the right shadow
        int bottomShadowColumn; // first screen column of the bottom shadow
    };
    // Sizes are counted as right - left and bottom - top: columns 2 to 77 count as 75. For that
    // first case sr 3 puts the right shadow's first row at 2 + 3 - 1 = 4, and sc 11 puts the
    // bottom shadow's first column at 2 + 11 - 1 = 12.
    const Case cases[] = {
        {2, 2, 77, 20, 4, 12}, // sr 3, sc 11
        {30, 1, 50, 3, 2, 31}, // 20 columns: sc 2, not 3
        {1, 1, 25, 10, 2, 3},  // 24: sc 3
        {1, 1, 41, 10, 2, 5},  // 40: sc 5
        {1, 1, 45, 10, 2, 6},  // 44: sc 6
        {1, 1, 76, 22, 4, 11}, // 75: sc 11; 21 rows: sr 4
        {5, 5, 6, 6, 6, 6},    // the smallest: both at least 2
        {10, 3, 30, 18, 5, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                     std::to_string(c.right) + "," + std::to_string(c.bottom));
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        // An assertion rather than an expectation, because the checks below would mean nothing for
        // a window that was refused.
        ASSERT_EQ(createWindow(w, c.left, c.top, c.right, c.bottom, 1, 15, FrameDouble, ShadowGrey),
                  0);
        // The record's right and bottom edges include the shadow, two columns and one row beyond
        // the frame that was asked for.
        EXPECT_EQ(w.right, c.right + 2);
        EXPECT_EQ(w.bottom, c.bottom + 1);
        EXPECT_EQ(w.shadow, ShadowGrey);
        showWindow(w);
        const Cell shade{0xDB, 0x08};
        // Rows above the shadow's start lie inside the window's rectangle but must still show the
        // pattern: the area is reserved there without being painted. The row under the frame is
        // covered too, so this loop and the next both check the lower right corner.
        for (int row = c.top; row <= c.bottom + 1; ++row) {
            for (int column = c.right + 1; column <= c.right + 2; ++column) {
                bool inShadow = row >= c.rightShadowRow;
                EXPECT_EQ(screenCell(column, row), inShadow ? shade : patternCell(column, row))
                    << "right shadow at column " << column << " row " << row;
            }
        }
        for (int column = c.left; column <= c.right + 2; ++column) {
            bool inShadow = column >= c.bottomShadowColumn;
            EXPECT_EQ(screenCell(column, c.bottom + 1),
                      inShadow ? shade : patternCell(column, c.bottom + 1))
                << "bottom shadow at column " << column;
        }
    }
}

TEST_F(WindowTest, ShadowKindsPaintTheirOwnCells) {
    struct Case {
        int kind;
        bool keepsChar;
        bool keepsAttr;
        std::uint8_t ch, attr;
    };
    // Where a cell's part is kept, the ch or attr given in the row is only a filler and is not
    // compared.
    const Case cases[] = {
        {ShadowDim, true, false, 0, 0x07},
        {ShadowBlack, false, false, 0xDB, 0x00},
        {ShadowGrey, false, false, 0xDB, 0x08},
        {5, true, true, 0, 0},  // reserves the area, keeps the screen's cells
        {-4, true, true, 0, 0}, // any non-zero kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        ASSERT_EQ(createWindow(w, 10, 5, 30, 15, 1, 15, FrameSingle, c.kind), 0);
        EXPECT_EQ(w.shadow, c.kind);
        EXPECT_EQ(w.right, 32);
        EXPECT_EQ(w.bottom, 16);
        showWindow(w);
        // The frame covers columns 10 to 30 and rows 5 to 15. The four places are the inner and
        // outer column of the right shadow, the middle of the bottom shadow, and the outermost
        // corner.
        for (auto [column, row] : {std::pair{31, 15}, {32, 10}, {20, 16}, {32, 16}}) {
            Cell under = patternCell(column, row);
            // At (31, 15) the pattern is 'U' with 0x38, so the dim shadow must give 'U' with 0x07,
            // while the black one replaces both parts with 0xDB and 0x00.
            Cell expected{c.keepsChar ? under.ch : c.ch, c.keepsAttr ? under.attr : c.attr};
            EXPECT_EQ(screenCell(column, row), expected) << column << "," << row;
        }
    }
}

TEST_F(WindowTest, ShadowIsDroppedWithoutARowAndColumnToSpare) {
    struct Case {
        int right, bottom;
        bool shadowed;
    };
    // A shadow that would just fit is still dropped: right edge 78 would need column 80, and
    // bottom edge 24 would need row 25. The last accepted case, 77 and 23, reaches column 79 and
    // row 24 and leaves one of each free.
    const Case cases[] = {
        {77, 23, true}, {78, 23, false}, {80, 10, false}, {77, 24, false}, {60, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.right) + "," + std::to_string(c.bottom));
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        ASSERT_EQ(createWindow(w, 10, 5, c.right, c.bottom, 1, 15, FrameDouble, ShadowGrey), 0);
        EXPECT_EQ(w.shadow, c.shadowed ? ShadowGrey : ShadowNone);
        EXPECT_EQ(w.right, c.shadowed ? c.right + 2 : c.right);
        EXPECT_EQ(w.bottom, c.shadowed ? c.bottom + 1 : c.bottom);
        // The frame accessors must give the requested edges either way, so they have to take the
        // shadow off only when the window really has one.
        EXPECT_EQ(frameRight(w), c.right);
        EXPECT_EQ(frameBottom(w), c.bottom);
        EXPECT_EQ(innerWidth(w), c.right - 10 - 1);
        showWindow(w);
        // With the frame ending at column 80 there is no column to its right to read.
        if (c.right < 80) {
            EXPECT_EQ(screenCell(c.right + 1, c.bottom),
                      (c.shadowed ? Cell{0xDB, 0x08} : patternCell(c.right + 1, c.bottom)));
        }
    }
}

TEST_F(WindowTest, RefusedRectangleLeavesRecordAndScreenUntouched) {
    struct Case {
        int left, top, right, bottom;
    };
    // Each case breaks one condition: left or top below 1, right beyond 80, bottom beyond 25, then
    // left beyond right and top beyond bottom.
    const Case cases[] = {
        {0, 5, 20, 10}, {5, 0, 20, 10},  {5, 5, 81, 10},
        {5, 5, 20, 26}, {20, 5, 10, 10}, {5, 9, 20, 8},
    };
    Screen before = wholeScreen();
    for (const Case& c : cases) {
        TextWindow w;
        // Values that differ from every case's coordinates, so a refused call that had stored even
        // one of them would be noticed.
        w.left = 3;
        w.top = 4;
        w.right = 9;
        w.bottom = 11;
        w.frame = FrameSingle;
        EXPECT_EQ(createWindow(w, c.left, c.top, c.right, c.bottom, 1, 15, FrameDouble, ShadowGrey),
                  1);
        EXPECT_EQ(w.left, 3);
        EXPECT_EQ(w.top, 4);
        EXPECT_EQ(w.right, 9);
        EXPECT_EQ(w.bottom, 11);
        EXPECT_EQ(w.frame, FrameSingle);
        EXPECT_TRUE(w.image.empty());
        // The record still holds plausible coordinates, so these calls can only be stopped by its
        // empty buffers. The comparison after the loop catches a write made by any of the cases.
        showWindow(w);
        hideWindow(w);
    }
    EXPECT_EQ(wholeScreen(), before);
}

TEST_F(WindowTest, FrameStylesAndTheirCharacters) {
    struct Case {
        int style;
        int frame;
        std::uint8_t topLeft, horizontal, topRight, vertical, bottomLeft, bottomRight;
    };
    // Styles 0 and 3 are stored as FrameNone. Such a window still paints its edge cells, as spaces
    // in the window's colours.
    const Case cases[] = {
        {FrameSingle, FrameSingle, 0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9},
        {FrameDouble, FrameDouble, 0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC},
        {0, FrameNone, ' ', ' ', ' ', ' ', ' ', ' '},
        {3, FrameNone, ' ', ' ', ' ', ' ', ' ', ' '},
        {FrameNone, FrameNone, ' ', ' ', ' ', ' ', ' ', ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        ASSERT_EQ(createWindow(w, 10, 5, 20, 9, 4, 14, c.style, ShadowNone), 0);
        EXPECT_EQ(w.frame, c.frame);
        showWindow(w);
        // Background 4 and foreground 14: 4 * 16 + 14 is 0x4E.
        const std::uint8_t a = 0x4E;
        EXPECT_EQ(screenCell(10, 5), (Cell{c.topLeft, a}));
        EXPECT_EQ(screenCell(15, 5), (Cell{c.horizontal, a}));
        EXPECT_EQ(screenCell(20, 5), (Cell{c.topRight, a}));
        EXPECT_EQ(screenCell(10, 7), (Cell{c.vertical, a}));
        EXPECT_EQ(screenCell(20, 7), (Cell{c.vertical, a}));
        EXPECT_EQ(screenCell(15, 7), (Cell{' ', a}));
        EXPECT_EQ(screenCell(10, 9), (Cell{c.bottomLeft, a}));
        EXPECT_EQ(screenCell(15, 9), (Cell{c.horizontal, a}));
        EXPECT_EQ(screenCell(20, 9), (Cell{c.bottomRight, a}));
        // With no shadow, the cells just outside the frame belong to the screen and must keep the
        // pattern.
        EXPECT_EQ(screenCell(21, 7), patternCell(21, 7));
        EXPECT_EQ(screenCell(15, 10), patternCell(15, 10));
    }
}

TEST_F(WindowTest, CreatingTouchesNoScreenCellAndSavesWhatLiesBeneath) {
    Screen before = wholeScreen();
    TextWindow w;
    ASSERT_EQ(createWindow(w, 2, 2, 77, 20, 1, 15, FrameDouble, ShadowGrey), 0);
    EXPECT_EQ(wholeScreen(), before);
    EXPECT_EQ(w.visible, 0);
    // Columns 2 to 79 and rows 2 to 21, shadow included, are 78 by 20 cells. Both buffers have
    // this size and are stored row by row.
    ASSERT_EQ(w.image.size(), static_cast<std::size_t>(78 * 20));
    ASSERT_EQ(w.saved.size(), w.image.size());
    EXPECT_EQ(w.saved.front(), patternCell(2, 2));
    EXPECT_EQ(w.saved.back(), patternCell(79, 21));
    // The top row's shadow cells are left as read.
    EXPECT_EQ(w.image[76], patternCell(78, 2));
}

TEST_F(WindowTest, ShowAndHideRestoreEveryCell) {
    Screen before = wholeScreen();
    TextWindow w;
    createWindow(w, 2, 2, 77, 20, 1, 15, FrameDouble, ShadowGrey);
    showWindow(w);
    EXPECT_EQ(w.visible, 1);
    EXPECT_EQ(screenCell(2, 2), (Cell{0xC9, 0x1F}));
    EXPECT_EQ(screenCell(77, 20), (Cell{0xBC, 0x1F}));
    hideWindow(w);
    EXPECT_EQ(w.visible, 0);
    EXPECT_EQ(wholeScreen(), before);
    showWindow(w);
    // Closed while shown, so closing has to restore the screen before it gives up the buffers.
    // Only the buffers go: the coordinates stay in the record.
    closeWindow(w);
    EXPECT_EQ(wholeScreen(), before);
    EXPECT_TRUE(w.image.empty());
    EXPECT_TRUE(w.saved.empty());
    EXPECT_EQ(w.left, 2);
    EXPECT_EQ(w.right, 79);
}

TEST_F(WindowTest, ShowingAShownWindowKeepsTheFirstSavedCopy) {
    Screen before = wholeScreen();
    TextWindow w;
    createWindow(w, 10, 5, 30, 15, 1, 15, FrameSingle, ShadowGrey);
    showWindow(w);
    // The scribble lies wholly inside the frame. Had the second show saved the screen again, the
    // saved copy would hold the window and these marks, and hiding would put them back instead of
    // the pattern.
    scribble(12, 7, 20, 9); // drawn over the shown window
    showWindow(w);
    // Showing again paints the image over the scribble, even though the window already counts as
    // shown.
    EXPECT_EQ(screenCell(15, 8), (Cell{' ', 0x1F}));
    hideWindow(w);
    EXPECT_EQ(wholeScreen(), before);
}

TEST_F(WindowTest, HidingAHiddenWindowWritesTheSavedCopyAgain) {
    Screen before = wholeScreen();
    TextWindow w;
    createWindow(w, 10, 5, 30, 15, 1, 15, FrameSingle, ShadowNone);
    showWindow(w);
    hideWindow(w);
    scribble(10, 5, 30, 15);
    // Hiding does not look at whether the window is shown: whatever was drawn in its rectangle
    // since the first hide is overwritten. The scribble covers exactly that rectangle, so the
    // whole pattern returns.
    hideWindow(w);
    EXPECT_EQ(wholeScreen(), before);
}

TEST_F(WindowTest, StackedWindowsClosedInReverseOrderRestoreTheScreen) {
    Screen before = wholeScreen();
    TextWindow back;
    TextWindow front;
    createWindow(back, 5, 3, 60, 18, 1, 15, FrameDouble, ShadowGrey);
    showWindow(back);
    Screen withBack = wholeScreen();
    // The front window is created and shown over the back one, so what it saves includes the back
    // window's cells. Closed in the other order, the front would put pieces of the back window on
    // the screen after that had gone.
    createWindow(front, 20, 8, 70, 22, 4, 15, FrameSingle, ShadowBlack);
    showWindow(front);
    closeWindow(front);
    EXPECT_EQ(wholeScreen(), withBack);
    closeWindow(back);
    EXPECT_EQ(wholeScreen(), before);
}

TEST_F(WindowTest, ClosingTwiceDoesNothingTheSecondTime) {
    TextWindow w;
    createWindow(w, 10, 5, 30, 15, 1, 15, FrameSingle, ShadowGrey);
    showWindow(w);
    closeWindow(w);
    Screen afterClose = wholeScreen();
    // Covers the frame and its shadow, so a second restore at any place in the old rectangle would
    // show.
    scribble(10, 5, 32, 16);
    Screen scribbled = wholeScreen();
    closeWindow(w);
    EXPECT_EQ(wholeScreen(), scribbled);
    // Proves that the scribble changed the screen. Without this, the comparison above could pass
    // although the second close had written something.
    EXPECT_NE(afterClose, scribbled);
}

// Every operation on a record that holds no buffers (refused, never created,
// closed, or out of memory) must leave the screen alone and write nowhere.
TEST_F(WindowTest, RecordsWithoutBuffersMakeEveryOperationDoNothing) {
    // The arguments are ones a usable window would accept, so it is the missing buffers and not a
    // bad argument that must stop each operation. The two moves also have to report the refusal as
    // 1.
    const std::vector<std::pair<const char*, std::function<void(TextWindow&)>>> operations = {
        {"show", [](TextWindow& w) { showWindow(w); }},
        {"hide", [](TextWindow& w) { hideWindow(w); }},
        {"close", [](TextWindow& w) { closeWindow(w); }},
        {"move", [](TextWindow& w) { EXPECT_EQ(moveWindow(w, 3, 3), 1); }},
        {"moveNoRestore", [](TextWindow& w) { EXPECT_EQ(moveWindowNoRestore(w, 3, 3), 1); }},
        {"recolour", [](TextWindow& w) { recolourWindow(w, 2, 3); }},
        {"fill", [](TextWindow& w) { fillWindow(w, 4, 'x'); }},
        {"clear", [](TextWindow& w) { clearWindow(w); }},
        {"corner", [](TextWindow& w) { setCornerChar(w, 1, 'x'); }},
        {"scroll", [](TextWindow& w) { scrollWindow(w, 1); }},
    };
    Screen before = wholeScreen();
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        TextWindow fresh;
        operation(fresh);
        TextWindow refused;
        createWindow(refused, 0, 0, 90, 30, 1, 15, FrameDouble, ShadowGrey);
        operation(refused);
        TextWindow closed;
        // Closed without having been shown, so the screen still equals the copy taken before the
        // loop.
        createWindow(closed, 10, 5, 30, 15, 1, 15, FrameDouble, ShadowGrey);
        closeWindow(closed);
        closed.visible = 1; // even a record claiming to be shown
        // The coordinates are valid and the flag says shown, which leaves the empty buffers as the
        // one sign that nothing may be painted.
        operation(closed);
        EXPECT_EQ(wholeScreen(), before);
    }
}

TEST_F(WindowTest, OutOfMemoryRefusesTheWindowAndLeavesItInert) {
    Screen before = wholeScreen();
    TextWindow w;
    failAllocations = true;
    // The flag is set around this call alone and the result is checked afterwards, since the test
    // framework allocates memory too, for instance to build a failure message.
    int result = createWindow(w, 10, 5, 30, 15, 1, 15, FrameDouble, ShadowGrey);
    failAllocations = false;
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(w.image.empty());
    EXPECT_TRUE(w.saved.empty());
    showWindow(w);
    fillWindow(w, 4, 'x');
    EXPECT_EQ(moveWindow(w, 1, 1), 1);
    EXPECT_EQ(wholeScreen(), before);
}

TEST_F(WindowTest, MovingRestoresTheOldPlaceAndKeepsTheSize) {
    Screen before = wholeScreen();
    TextWindow w;
    createWindow(w, 10, 5, 30, 15, 1, 15, FrameDouble, ShadowGrey);
    showWindow(w);
    Screen image = w.image;
    EXPECT_EQ(moveWindow(w, 40, 8), 0);
    EXPECT_EQ(w.left, 40);
    EXPECT_EQ(w.top, 8);
    // The rectangle is 23 by 12 cells with its shadow, so from (40, 8) it ends at 40 + 22 = 62 and
    // 8 + 11 = 19.
    EXPECT_EQ(w.right, 62);
    EXPECT_EQ(w.bottom, 19);
    EXPECT_EQ(w.visible, 1);
    EXPECT_EQ(w.image, image);
    EXPECT_EQ(screenCell(10, 5), patternCell(10, 5));
    EXPECT_EQ(screenCell(40, 8), (Cell{0xC9, 0x1F}));
    // The shadow travels with what was under it at creation.
    EXPECT_EQ(screenCell(62, 19), (Cell{0xDB, 0x08}));
    // The move has already restored the old place. This close must restore the new one, so the
    // saved copy has to hold what lay under the window after the move.
    closeWindow(w);
    EXPECT_EQ(wholeScreen(), before);
}

TEST_F(WindowTest, MovingOffTheScreenIsRefusedAndChangesNothing) {
    struct Case {
        int x, y, result;
    };
    // 23 columns by 12 rows, shadow included.
    const Case cases[] = {
        {0, 5, 1}, {5, 0, 1}, {59, 5, 1}, {5, 15, 1}, {58, 14, 0}, {1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        createWindow(w, 10, 5, 30, 15, 1, 15, FrameDouble, ShadowGrey);
        showWindow(w);
        Screen shown = wholeScreen();
        EXPECT_EQ(moveWindow(w, c.x, c.y), c.result);
        // After an accepted move the window already stands at the target, so this also checks that
        // moving to its own place is accepted.
        EXPECT_EQ(moveWindowNoRestore(w, c.x, c.y), c.result);
        if (c.result == 1) {
            EXPECT_EQ(w.left, 10);
            EXPECT_EQ(w.right, 32);
            // A refused move must leave the window on the screen, so the limits have to be checked
            // before the old place is restored.
            EXPECT_EQ(wholeScreen(), shown);
        } else {
            EXPECT_EQ(w.right, c.x + 22);
            EXPECT_EQ(w.bottom, c.y + 11);
        }
    }
}

TEST_F(WindowTest, MovingWithoutRestoreLeavesThePictureBehind) {
    TextWindow w;
    createWindow(w, 10, 5, 30, 15, 1, 15, FrameDouble, ShadowNone);
    showWindow(w);
    EXPECT_EQ(moveWindowNoRestore(w, 40, 5), 0);
    EXPECT_EQ(screenCell(10, 5), (Cell{0xC9, 0x1F}));
    EXPECT_EQ(screenCell(40, 5), (Cell{0xC9, 0x1F}));
    // The saved copy still holds the old rectangle's screen.
    hideWindow(w);
    // Hiding writes the saved cells at the new place, 30 columns away from where they were read:
    // column 40 gets the 'P' of column 10, not its own 'T'.
    EXPECT_EQ(screenCell(40, 5), patternCell(10, 5));
}

TEST_F(WindowTest, RecolourKeepsInteriorForegroundsCharactersAndShadow) {
    TextWindow w;
    createWindow(w, 10, 5, 20, 9, 1, 15, FrameSingle, ShadowGrey);
    // A row of the image is 13 cells, the 11 of the frame and 2 of shadow, so this is row 1,
    // column 3 counted from zero, at screen cell (13, 6).
    w.image[1 * 13 + 3] = Cell{'x', 0x9C}; // blinking light red on blue in the interior
    recolourWindow(w, 6, 14);
    EXPECT_EQ(screenCell(10, 5), patternCell(10, 5)) << "hidden: screen untouched";
    // Frame cells take both new colours: 6 * 16 + 14 is 0x6E.
    EXPECT_EQ(w.image[0], (Cell{0xDA, 0x6E}));
    EXPECT_EQ(w.image[10], (Cell{0xBF, 0x6E}));
    EXPECT_EQ(w.image[4 * 13 + 5], (Cell{0xC4, 0x6E}));
    EXPECT_EQ(w.image[2 * 13], (Cell{0xB3, 0x6E}));
    EXPECT_EQ(w.image[2 * 13 + 10], (Cell{0xB3, 0x6E}));
    // Interior cells take the new background and keep only the low four bits of their attribute:
    // 0x9C becomes 0x6C, which also ends the blinking, and 0x1F becomes 0x6F.
    EXPECT_EQ(w.image[1 * 13 + 3], (Cell{'x', 0x6C}));
    EXPECT_EQ(w.image[2 * 13 + 4], (Cell{' ', 0x6F}));
    // Columns 11 and 12 of the image are shadow, as is its row 5. They must not take the new
    // colours.
    EXPECT_EQ(w.image[4 * 13 + 11], (Cell{0xDB, 0x08}));
    EXPECT_EQ(w.image[5 * 13 + 12], (Cell{0xDB, 0x08}));
    showWindow(w);
    recolourWindow(w, 2, 0);
    // The window is shown by now, so the change reaches the screen at once as well as the image.
    EXPECT_EQ(screenCell(10, 5), (Cell{0xDA, 0x20}));
}

TEST_F(WindowTest, FillAndClearWorkOnTheInteriorOrTheWholeFrameWithoutOne) {
    struct Case {
        int style;
        int shadow;
        bool framed;
    };
    const Case cases[] = {
        {FrameDouble, ShadowGrey, true},
        {FrameSingle, ShadowNone, true},
        {FrameNone, ShadowGrey, false},
        {0, ShadowNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        createWindow(w, 10, 5, 20, 9, 1, 15, c.style, c.shadow);
        showWindow(w);
        Screen shown = wholeScreen();
        fillWindow(w, 4, 'x');
        for (int row = 5; row <= 9; ++row) {
            for (int column = 10; column <= 20; ++column) {
                bool edge = row == 5 || row == 9 || column == 10 || column == 20;
                Cell before = shown[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
                // The fill colour replaces the foreground and keeps the background: 0x1F with
                // colour 4 gives 0x14. A window without a frame has no edge to spare, so its outer
                // cells are filled like the rest.
                Cell expected = edge && c.framed ? before : Cell{'x', 0x14};
                EXPECT_EQ(screenCell(column, row), expected) << column << "," << row;
            }
        }
        // ColourKeep replaces the character only, so the 0x14 of the fill before it stays.
        fillWindow(w, ColourKeep, 'y');
        EXPECT_EQ(screenCell(12, 7), (Cell{'y', 0x14}));
        clearWindow(w);
        // Clearing writes spaces and leaves the colours as the last fill set them.
        EXPECT_EQ(screenCell(12, 7), (Cell{' ', 0x14}));
        EXPECT_EQ(screenCell(10, 5), (c.framed ? shown[4 * 80 + 9] : Cell{' ', 0x14}));
        // Shadow cells are never touched.
        EXPECT_EQ(screenCell(21, 9), shown[8 * 80 + 20]);
        EXPECT_EQ(screenCell(22, 10), shown[9 * 80 + 21]);
    }
}

TEST_F(WindowTest, CornerCharactersGoToTheFrameCornersOnly) {
    struct Case {
        int corner;
        int column, row; // -1: no cell changes
    };
    // Corners are numbered from the top left, row by row. Corner 4 is the frame's (20, 9), not the
    // end of the record's rectangle at (22, 10), which is shadow. Numbers outside 1 to 4 are
    // ignored.
    const Case cases[] = {
        {1, 10, 5}, {2, 20, 5}, {3, 10, 9}, {4, 20, 9}, {0, -1, -1}, {5, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        resetPlatformDouble();
        paintPattern();
        TextWindow w;
        createWindow(w, 10, 5, 20, 9, 1, 15, FrameDouble, ShadowGrey);
        showWindow(w);
        Screen shown = wholeScreen();
        setCornerChar(w, c.corner, 0xCC);
        // The expected screen differs from the shown one in a single character, so a changed
        // attribute or a second changed cell fails the comparison.
        Screen expected = shown;
        if (c.column > 0) {
            expected[static_cast<std::size_t>((c.row - 1) * 80 + c.column - 1)].ch = 0xCC;
        }
        EXPECT_EQ(wholeScreen(), expected);
    }
}

TEST_F(WindowTest, ScrollingUpMovesInteriorRowsAndBlanksTheLast) {
    TextWindow w;
    createWindow(w, 10, 5, 14, 9, 1, 15, FrameSingle, ShadowNone); // 3 interior rows of 3
    const int rowWidth = 5;
    for (int row = 1; row <= 3; ++row) {
        for (int column = 1; column <= 3; ++column) {
            // Each cell gets a value of its own, such as '0' + 23 for row 2, column 3, and the row
            // number as its attribute, so it can be told afterwards which row a cell came from and
            // whether its colour moved with it.
            w.image[static_cast<std::size_t>(row * rowWidth + column)] = Cell{
                static_cast<std::uint8_t>('0' + row * 10 + column), static_cast<std::uint8_t>(row)};
        }
    }
    showWindow(w);
    // The argument is not a count of rows: after 2 the first interior cell still holds row 1's '0'
    // + 11, where a scroll by two rows would have brought '0' + 31.
    scrollWindow(w, 2);
    EXPECT_EQ(screenCell(11, 6).ch, '0' + 11);
    scrollWindow(w, 1);
    for (int column = 1; column <= 3; ++column) {
        EXPECT_EQ(screenCell(10 + column, 6),
                  (Cell{static_cast<std::uint8_t>('0' + 20 + column), 2}));
        EXPECT_EQ(screenCell(10 + column, 7),
                  (Cell{static_cast<std::uint8_t>('0' + 30 + column), 3}));
        // The freed last row becomes spaces but keeps attribute 3, the colour it had before the
        // scroll.
        EXPECT_EQ(screenCell(10 + column, 8), (Cell{' ', 3}));
    }
    // The sides of the frame must stay where they are, so only the columns between them may be
    // moved.
    EXPECT_EQ(screenCell(10, 6), (Cell{0xB3, 0x1F}));
    EXPECT_EQ(screenCell(14, 8), (Cell{0xB3, 0x1F}));
}

TEST_F(WindowTest, ScrollingAOneRowInteriorOnlyBlanksIt) {
    TextWindow w;
    createWindow(w, 10, 5, 14, 7, 1, 15, FrameSingle, ShadowNone);
    // With 5 cells to a row, index 6 is row 1, column 1, the first interior cell, at screen cell
    // (11, 6).
    w.image[6] = Cell{'a', 0x1C};
    showWindow(w);
    scrollWindow(w, 1);
    EXPECT_EQ(screenCell(11, 6), (Cell{' ', 0x1C}));
    // There is no interior row below to move up. A copy made all the same would pull the bottom
    // frame row into the interior.
    EXPECT_EQ(screenCell(11, 5), (Cell{0xC4, 0x1F}));
    EXPECT_EQ(screenCell(11, 7), (Cell{0xC4, 0x1F}));
}

// Frames of one column or one row: the toolkit paints what fits and never
// writes past its buffers.
TEST_F(WindowTest, FramesNarrowerOrLowerThanTwoCellsStayInsideTheirBuffers) {
    struct Case {
        int left, top, right, bottom, shadow;
    };
    // One column by five rows, eleven columns by one row, and a single cell. In these some or all
    // of the four corners fall on the same cell, and there is no interior for fill, clear or
    // scroll to work on.
    const Case cases[] = {
        {10, 5, 10, 9, ShadowNone}, {10, 5, 20, 5, ShadowNone},  {10, 5, 10, 5, ShadowGrey},
        {10, 5, 10, 9, ShadowDim},  {10, 5, 20, 5, ShadowBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.right - c.left + 1) + "x" +
                     std::to_string(c.bottom - c.top + 1));
        resetPlatformDouble();
        paintPattern();
        Screen before = wholeScreen();
        TextWindow w;
        ASSERT_EQ(createWindow(w, c.left, c.top, c.right, c.bottom, 1, 15, FrameDouble, c.shadow),
                  0);
        showWindow(w);
        // Where corners share a cell, the top left character is the one that must remain.
        EXPECT_EQ(screenCell(c.left, c.top).ch, 0xC9);
        recolourWindow(w, 2, 3);
        fillWindow(w, 4, 'x');
        clearWindow(w);
        for (int corner = 1; corner <= 4; ++corner) {
            setCornerChar(w, corner, '+');
        }
        scrollWindow(w, 1);
        EXPECT_EQ(moveWindow(w, 30, 10), 0);
        closeWindow(w);
        // Closing restores only the window's own rectangle, so a cell painted outside it by any of
        // the operations would still be there.
        EXPECT_EQ(wholeScreen(), before);
    }
}

TEST_F(WindowTest, SnapshotSavesAndRestoresTheWholeScreenOnce) {
    // Needs the slot empty when the test begins. The other snapshot tests leave it so, one by
    // restoring and one by a save that failed.
    EXPECT_EQ(snapshotScreen(SnapshotRestore), nullptr);
    EXPECT_EQ(snapshotScreen(3), nullptr);
    Screen before = wholeScreen();
    const std::vector<Cell>* slot = snapshotScreen(SnapshotSave);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, before);
    // A request that is neither save nor restore changes nothing and returns the slot held, which
    // is null above and the saved copy here.
    EXPECT_EQ(snapshotScreen(0), slot);
    scribble(1, 1, 80, 25);
    EXPECT_EQ(snapshotScreen(SnapshotRestore), nullptr);
    EXPECT_EQ(wholeScreen(), before);
    scribble(5, 5, 9, 9);
    Screen scribbled = wholeScreen();
    // The first restore emptied the slot, so this one has nothing to write and the new scribble
    // stays.
    EXPECT_EQ(snapshotScreen(SnapshotRestore), nullptr);
    EXPECT_EQ(wholeScreen(), scribbled);
}

TEST_F(WindowTest, SnapshotSavedAgainReplacesTheSlot) {
    snapshotScreen(SnapshotSave);
    scribble(1, 1, 80, 25);
    Screen second = wholeScreen();
    snapshotScreen(SnapshotSave);
    // The pattern stands for the first save, so the scribbled screen can come back only from the
    // second. A slot that had kept the first copy, or a restore that did nothing, would leave the
    // pattern.
    paintPattern();
    snapshotScreen(SnapshotRestore);
    EXPECT_EQ(wholeScreen(), second);
}

TEST_F(WindowTest, SnapshotWithoutMemoryLeavesTheSlotEmpty) {
    snapshotScreen(SnapshotSave);
    failAllocations = true;
    // A copy from the save before is in the slot at this point. The failed save must drop it
    // rather than keep it, or a later restore would bring back a screen older than the one the
    // caller meant to save.
    const std::vector<Cell>* slot = snapshotScreen(SnapshotSave);
    failAllocations = false;
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(snapshotScreen(3), nullptr);
    scribble(1, 1, 80, 25);
    Screen scribbled = wholeScreen();
    // With the slot empty the restore must leave the scribble alone.
    snapshotScreen(SnapshotRestore);
    EXPECT_EQ(wholeScreen(), scribbled);
}

} // namespace
