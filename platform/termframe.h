// Rendering the virtual screen as terminal output: given what the terminal
// shows and what it should show, the bytes that take it there.
//
// A pure function, so that the output can be checked byte for byte: ECMA-48
// cursor positioning (CUP "ESC [ r ; c H", CHA "ESC [ c G", CUF "ESC [ n C"),
// SGR colours, DECTCEM for the cursor's visibility ("ESC [ ? 25 l/h"), and the
// cursor's shape by DECSCUSR ("ESC [ n SP q") or, on the Linux console, which
// lacks it, by the console's own "ESC [ ? n c". Cells are written as the UTF-8
// look-alikes of their CP437 characters. The terminal must have auto-wrap off
// (DECAWM, "ESC [ ? 7 l"), so that writing a row's last cell never scrolls.
#pragma once

#include "platform/screen.h"

#include <array>
#include <string>

enum TermDialect {
    DialectXterm = 0,        // xterm, VTE, tmux, screen, rxvt and the like
    DialectLinuxConsole = 1, // the Linux virtual console (TERM=linux)
};

struct TermSize {
    int columns = ScreenColumns;
    int rows = 25;
};

// A picture of the screen as the terminal shows it: the cells of the screen's
// rows, the cursor (1-based screen column and row) and its shape.
struct TermPicture {
    int rows = 25;
    std::array<Cell, ScreenColumns * ScreenMaxRows> cells{};
    int cursorColumn = 1;
    int cursorRow = 1;
    CursorShape shape = CursorNormal;
};

// The bytes that turn the terminal from showing `shown` into showing `next`.
// With no `shown` (the terminal's content is unknown: the first frame, after
// a resize or a child program) the terminal is cleared and every cell is
// written. Only cells that differ are written, the cursor is moved only where
// a write needs it, and colours are sent only when they change. What does not
// fit the terminal's size is left out; a cursor outside it is hidden.
std::string renderTermFrame(const TermPicture* shown, const TermPicture& next, TermSize size,
                            TermDialect dialect);

// Whether the terminal is too small to show a screen of this many rows: it
// needs all 80 columns and every row.
bool terminalTooSmall(TermSize size, int screenRows);
// What a terminal too small for the screen shows in its place: the terminal
// cleared in its own colours, the cursor hidden, and from the top-left corner
// "VELDRAN needs a terminal of at least 80 columns and R rows (this one has
// W x H)", broken between words to the terminal's width (a word longer than
// that is cut), as many lines as the terminal has rows.
std::string renderTooSmallNotice(TermSize size, int screenRows);

// The SGR sequence that selects a PC attribute from scratch (reset first).
std::string attributeSgr(std::uint8_t attr, TermDialect dialect);

// The terminal modes the program sets at start and puts back at the end, each
// list sent in one write. The start list switches bracketed paste on and
// auto-wrap off; the end list undoes them and resets colours, the cursor's
// shape and its visibility.
std::string_view terminalSetupSequence(TermDialect dialect);
std::string_view terminalRestoreSequence(TermDialect dialect);
