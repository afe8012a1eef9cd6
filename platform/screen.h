// The virtual text screen: the program's picture of the PC colour text screen.
//
// The cell buffer here is the truth. Windows are composed into it by rectangle
// writes, the console functions below write through the console text window,
// and the terminal presenter (platform/terminal) shows whatever changed.
// Coordinates are 1-based screen columns and rows, as on the PC console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The sixteen colours of the PC text screen, by number. A background takes
// only the low three bits of its colour, so a background is one of the first
// eight.
enum PcColour {
    ColourBlack = 0,
    ColourBlue,
    ColourGreen,
    ColourCyan,
    ColourRed,
    ColourMagenta,
    ColourBrown,
    ColourLightGrey,
    ColourDarkGrey,
    ColourLightBlue,
    ColourLightGreen,
    ColourLightCyan,
    ColourLightRed,
    ColourLightMagenta,
    ColourYellow,
    ColourWhite,
};
// Added to a foreground colour: the text blinks.
constexpr int ColourBlink = 128;

// One screen cell: a CP437 character and its attribute (foreground in bits 0-3,
// background in bits 4-6, blink in bit 7).
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = ColourLightGrey; // on black
    bool operator==(const Cell&) const = default;
};

enum CursorShape { CursorHidden = 0, CursorNormal = 1, CursorSolid = 2 };

constexpr int ScreenColumns = 80;
constexpr int ScreenMaxRows = 50;

// Starts a screen of 80 columns and the given rows (25, 43 or 50), all cells
// blank light grey on black, the console text window the whole screen.
void screenInit(int rows);
// The PC text mode a terminal of this many rows holds: 50 or 43 rows when it
// has that many, else 25.
int screenRowsFor(int terminalRows);
// Switches the screen to another height, as a change of text mode on the PC
// would: the rows both heights have keep their cells, rows gained are blank
// light grey on black, and the console text window and the cursor are kept
// on the screen. The same height changes nothing.
void screenSetRows(int rows);
// Counts the changes of the screen's height: a screen laid out at one count
// lays itself out anew once the count has moved on, even when the height has
// come back to the one it was laid out for (the rows in between were lost).
std::uint64_t screenHeightChanges();
int screenWidth();
int screenHeight();

// Rectangle reads and writes, cells row by row. Parts outside the screen are
// skipped (a read leaves those cells of the buffer as they were).
void screenReadRect(int left, int top, int right, int bottom, Cell* cells);
void screenWriteRect(int left, int top, int right, int bottom, const Cell* cells);
Cell screenCell(int column, int row);

// Counts every change of a cell, the cursor or its shape; the presenter
// compares it to know whether anything needs showing.
std::uint64_t screenChangeCount();

// The console: text window, colours, cursor, and writing through the window.
void setTextWindow(int left, int top, int right, int bottom);
void textColour(int foreground); // 0-15, 128 and more adds blink
void textBackground(int background);
std::uint8_t textAttribute();
int textWindowLeft();
int textWindowTop();
int textWindowRight();
int textWindowBottom();
// Cursor relative to the text window; a position outside it is ignored.
void gotoXY(int column, int row);
int whereX();
int whereY();
int cursorColumn(); // absolute screen column
int cursorRow();    // absolute screen row
void setCursorShape(CursorShape shape);
CursorShape cursorShape();
// Line feed, carriage return, bell and backspace act as on the console; other
// bytes are written as characters in the current attribute.
void consoleWrite(std::string_view text);
void clearTextWindow();
void clearToEndOfLine();
// When off, writing past the right edge continues at the left edge of the
// same line and nothing scrolls.
void setWrapAdvance(bool on);

// The screen's rows as UTF-8 text, trailing blanks dropped (tests and the
// report written when there is no terminal).
std::string screenRowText(int row);
std::string screenText();
