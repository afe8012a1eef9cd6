/*
 * Keeps a text screen in memory: character cells with attributes, a text window, a cursor and
 * current colours, all in one shared record. Console text goes through the window, where it wraps
 * and scrolls, while the rectangle calls use absolute positions and ignore the window. Both store
 * cells through putCell, which clips to the current height. One counter grows when there is
 * something new to show; a second grows when the height changes, which is how a key wait learns
 * that its screen must be laid out again.
 */
#include "platform/screen.h"

#include "platform/cp437.h"
#include "platform/speaker.h"

#include <algorithm>
#include <array>

namespace {

// Window edges and cursor are absolute, 1-based and inclusive. The cell array has room for the
// greatest height, so a resize moves no cells; rows below `rows` are merely off screen.
struct Console {
    int rows = 25;
    std::array<Cell, ScreenColumns * ScreenMaxRows> cells{};
    int winLeft = 1, winTop = 1, winRight = ScreenColumns, winBottom = 25;
    int curX = 1, curY = 1; // absolute screen position
    // The console's attribute: light grey on black to begin with.
    std::uint8_t attr = ColourLightGrey;
    bool wrap = true;
    CursorShape shape = CursorNormal;
    std::uint64_t changes = 0;
};

Console console;
// Kept outside Console so that screenInit, which replaces the whole record, does not set it back.
std::uint64_t heightChanges = 0;

// Checks no bounds: the caller keeps the column within ScreenColumns and the row within
// ScreenMaxRows.
Cell& cellAt(int column, int row) {
    return console.cells[static_cast<std::size_t>((row - 1) * ScreenColumns + (column - 1))];
}

bool onScreen(int column, int row) {
    return column >= 1 && column <= ScreenColumns && row >= 1 && row <= console.rows;
}

// Writing a cell that already holds the same value does not count as a change.
void putCell(int column, int row, Cell c) {
    if (!onScreen(column, row)) {
        return;
    }
    Cell& target = cellAt(column, row);
    if (!(target == c)) {
        target = c;
        ++console.changes;
    }
}

// Scrolls the console text window up one line, blanking its last line.
void scrollTextWindowUp() {
    // Runs from the top down, so each row is copied before it is overwritten.
    for (int row = console.winTop; row < console.winBottom; ++row) {
        for (int col = console.winLeft; col <= console.winRight; ++col) {
            putCell(col, row, cellAt(col, row + 1));
        }
    }
    for (int col = console.winLeft; col <= console.winRight; ++col) {
        putCell(col, console.winBottom, Cell{' ', console.attr});
    }
}

// Leaves the column alone; going back to the left edge takes a carriage return.
void lineFeed() {
    if (console.curY < console.winBottom) {
        ++console.curY;
    } else {
        scrollTextWindowUp();
    }
}

} // namespace

void screenInit(int rows) {
    // The change count keeps growing across a restart, so that the presenter
    // never takes a new screen for one it has already shown.
    std::uint64_t changes = console.changes;
    console = Console{};
    console.rows = std::clamp(rows, 1, ScreenMaxRows);
    console.winBottom = console.rows;
    console.changes = changes + 1;
}

// Terminals of 60, 45 and 30 rows give 50, 43 and 25; one of 10 rows still gives 25.
int screenRowsFor(int terminalRows) {
    if (terminalRows >= 50) {
        return 50;
    }
    return terminalRows >= 43 ? 43 : 25;
}

void screenSetRows(int rows) {
    rows = std::clamp(rows, 1, ScreenMaxRows);
    // An unchanged height must not count, or a key wait would end for nothing.
    if (rows == console.rows) {
        return;
    }
    // Rows given up are blanked now, so that growing again later brings up
    // blank rows and nothing of what stood there before.
    for (int row = rows + 1; row <= console.rows; ++row) {
        for (int col = 1; col <= ScreenColumns; ++col) {
            cellAt(col, row) = Cell{};
        }
    }
    console.rows = rows;
    // The window shrinks with the screen but does not grow back with it. One at rows 30 to 40
    // becomes 1 to 25 when the height drops to 25.
    console.winBottom = std::min(console.winBottom, rows);
    if (console.winTop > console.winBottom) {
        console.winTop = 1;
    }
    console.curY = std::clamp(console.curY, console.winTop, console.winBottom);
    ++console.changes;
    ++heightChanges;
}

std::uint64_t screenHeightChanges() {
    return heightChanges;
}

int screenWidth() {
    return ScreenColumns;
}
int screenHeight() {
    return console.rows;
}

// Entries for positions off the screen are left as the caller had them.
void screenReadRect(int left, int top, int right, int bottom, Cell* cells) {
    int width = right - left + 1;
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            if (onScreen(col, row)) {
                cells[(row - top) * width + (col - left)] = cellAt(col, row);
            }
        }
    }
}

void screenWriteRect(int left, int top, int right, int bottom, const Cell* cells) {
    int width = right - left + 1;
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            putCell(col, row, cells[(row - top) * width + (col - left)]);
        }
    }
}

Cell screenCell(int column, int row) {
    return onScreen(column, row) ? cellAt(column, row) : Cell{};
}

std::uint64_t screenChangeCount() {
    return console.changes;
}

// A window that does not fit is ignored as a whole; a valid one takes the cursor to its top left
// corner.
void setTextWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > ScreenColumns || bottom > console.rows || left > right ||
        top > bottom) {
        return;
    }
    console.winLeft = left;
    console.winTop = top;
    console.winRight = right;
    console.winBottom = bottom;
    console.curX = left;
    console.curY = top;
    ++console.changes;
}

void textColour(int foreground) {
    // Keeps background bits 4 to 6 and replaces the rest, bit 7 included: 0x9E with foreground 7
    // becomes 0x17.
    console.attr = static_cast<std::uint8_t>((console.attr & 0x70) | (foreground & 0x8F));
}

void textBackground(int background) {
    console.attr = static_cast<std::uint8_t>((console.attr & 0x8F) | ((background & 7) << 4));
}

std::uint8_t textAttribute() {
    return console.attr;
}
int textWindowLeft() {
    return console.winLeft;
}
int textWindowTop() {
    return console.winTop;
}
int textWindowRight() {
    return console.winRight;
}
int textWindowBottom() {
    return console.winBottom;
}

// Takes window coordinates: with the left edge at 10, column 5 is screen column 14. A target
// outside the window leaves the cursor where it is.
void gotoXY(int column, int row) {
    int x = console.winLeft + column - 1;
    int y = console.winTop + row - 1;
    if (column < 1 || row < 1 || x > console.winRight || y > console.winBottom) {
        return;
    }
    if (x != console.curX || y != console.curY) {
        console.curX = x;
        console.curY = y;
        ++console.changes;
    }
}

int whereX() {
    return console.curX - console.winLeft + 1;
}
int whereY() {
    return console.curY - console.winTop + 1;
}
int cursorColumn() {
    return console.curX;
}
int cursorRow() {
    return console.curY;
}

void setCursorShape(CursorShape shape) {
    if (shape != console.shape) {
        console.shape = shape;
        ++console.changes;
    }
}

CursorShape cursorShape() {
    return console.shape;
}

void consoleWrite(std::string_view text) {
    for (char raw : text) {
        auto ch = static_cast<std::uint8_t>(raw);
        switch (ch) {
        case '\n':
            lineFeed();
            break;
        case '\r':
            console.curX = console.winLeft;
            break;
        case '\a':
            speakerBell();
            break;
        case '\b':
            if (console.curX > console.winLeft) {
                --console.curX;
            }
            break;
        default:
            putCell(console.curX, console.curY, Cell{ch, console.attr});
            // The cursor moves on at once, so with wrap on, a character in the window's last cell
            // scrolls the window right away. With wrap off, the cursor returns to the start of the
            // same row.
            if (console.curX < console.winRight) {
                ++console.curX;
            } else {
                console.curX = console.winLeft;
                if (console.wrap) {
                    lineFeed();
                }
            }
            break;
        }
    }
    // Counted even if no cell changed, since the cursor may have moved.
    ++console.changes;
}

void clearTextWindow() {
    for (int row = console.winTop; row <= console.winBottom; ++row) {
        for (int col = console.winLeft; col <= console.winRight; ++col) {
            putCell(col, row, Cell{' ', console.attr});
        }
    }
    console.curX = console.winLeft;
    console.curY = console.winTop;
    ++console.changes;
}

// The cursor stays where it is.
void clearToEndOfLine() {
    for (int col = console.curX; col <= console.winRight; ++col) {
        putCell(col, console.curY, Cell{' ', console.attr});
    }
}

void setWrapAdvance(bool on) {
    console.wrap = on;
}

std::string screenRowText(int row) {
    std::string out;
    if (row < 1 || row > console.rows) {
        return out;
    }
    int last = ScreenColumns;
    // Trailing blanks and zero characters are cut, so a blank row gives an empty string, which
    // screenText relies on to find the last row in use.
    while (last >= 1 && (cellAt(last, row).ch == ' ' || cellAt(last, row).ch == 0)) {
        --last;
    }
    for (int col = 1; col <= last; ++col) {
        appendCp437AsUtf8(out, cellAt(col, row).ch);
    }
    return out;
}

std::string screenText() {
    int lastRow = console.rows;
    while (lastRow >= 1 && screenRowText(lastRow).empty()) {
        --lastRow;
    }
    std::string out;
    // Blank rows between used ones stay as empty lines.
    for (int row = 1; row <= lastRow; ++row) {
        out += screenRowText(row);
        out += '\n';
    }
    return out;
}
