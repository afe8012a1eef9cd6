#include "platform/termframe.h"

#include "platform/cp437.h"

#include <algorithm>
#include <string>

namespace {

// PC colour numbers (black, blue, green, cyan, red, magenta, brown, light
// grey) in the ANSI order of SGR 30-37 (black, red, green, yellow, blue,
// magenta, cyan, white).
constexpr std::array<int, 8> AnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";

// Cursor shapes: the PC's blinking underline and blinking block.
struct ShapeSequences {
    std::string_view normal;
    std::string_view solid;
    std::string_view reset;
};

constexpr std::array<ShapeSequences, 2> CursorShapes = {{
    {"\x1b[3 q", "\x1b[1 q", "\x1b[0 q"}, // DECSCUSR
    {"\x1b[?2c", "\x1b[?6c", "\x1b[?0c"}, // Linux console cursor size
}};

constexpr std::string_view SetupSequence = "\x1b[?7l"     // auto-wrap off
                                           "\x1b[?2004h"; // bracketed paste on

// The start list undone in reverse order, then colours, the cursor's shape
// and its visibility put back.
constexpr std::string_view RestoreXterm = "\x1b[?2004l\x1b[?7h\x1b[0m\x1b[0 q\x1b[?25h";
constexpr std::string_view RestoreLinux = "\x1b[?2004l\x1b[?7h\x1b[0m\x1b[?0c\x1b[?25h";

void appendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

// The SGR parameters that change the terminal's attribute from `from` to
// `to`; all of them when `from` is unknown (negative). The Linux console
// shows a bright foreground through bold; xterm-like terminals have SGR
// 90-97. Bit 7 is blink in both.
std::string sgrParameters(int from, std::uint8_t to, TermDialect dialect) {
    std::string params;
    auto add = [&params](int n) {
        if (!params.empty()) {
            params += ';';
        }
        appendNumber(params, n);
    };
    bool known = from >= 0;
    if (!known) {
        add(0);
    }
    int fg = to & 0x0F;
    int bg = (to >> 4) & 0x07;
    bool blink = (to & 0x80) != 0;
    int oldFg = from & 0x0F;
    int oldBg = (from >> 4) & 0x07;
    bool oldBlink = (from & 0x80) != 0;
    if (dialect == DialectLinuxConsole) {
        bool bright = fg >= 8;
        bool oldBright = oldFg >= 8;
        if (!known ? bright : bright != oldBright) {
            add(bright ? 1 : 22);
        }
        if (!known || (fg & 7) != (oldFg & 7)) {
            add(30 + AnsiColour[fg & 7]);
        }
    } else if (!known || fg != oldFg) {
        add((fg >= 8 ? 90 : 30) + AnsiColour[fg & 7]);
    }
    if (!known || bg != oldBg) {
        add(40 + AnsiColour[bg]);
    }
    if (!known ? blink : blink != oldBlink) {
        add(blink ? 5 : 25);
    }
    return params;
}

// The terminal as the frame leaves it so far.
struct FrameWriter {
    std::string out;
    TermDialect dialect;
    int columns;    // columns of the screen that the terminal shows
    int attr = -1;  // current attribute, -1 unknown
    int column = 0; // cursor, 0 unknown
    int row = 0;
};

// The shortest way to move the cursor: CUF, CUB or CHA within the row, CUP
// otherwise.
std::string moveSequence(const FrameWriter& w, int column, int row) {
    std::string cup = "\x1b[";
    if (row != 1 || column != 1) {
        appendNumber(cup, row);
        if (column != 1) {
            cup += ';';
            appendNumber(cup, column);
        }
    }
    cup += 'H';
    if (w.row != row || w.column == 0) {
        return cup;
    }
    std::string best = std::move(cup);
    auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) {
            best = std::move(candidate);
        }
    };
    std::string cha = "\x1b[";
    appendNumber(cha, column);
    consider(cha + 'G');
    int distance = column - w.column;
    std::string relative = "\x1b[";
    if (distance != 1 && distance != -1) {
        appendNumber(relative, distance > 0 ? distance : -distance);
    }
    consider(relative + (distance > 0 ? 'C' : 'D'));
    return best;
}

void moveTo(FrameWriter& w, int column, int row) {
    if (w.column == column && w.row == row) {
        return;
    }
    w.out += moveSequence(w, column, row);
    w.column = column;
    w.row = row;
}

void setAttribute(FrameWriter& w, std::uint8_t attr) {
    if (w.attr == attr) {
        return;
    }
    w.out += "\x1b[";
    w.out += sgrParameters(w.attr, attr, w.dialect);
    w.out += 'm';
    w.attr = attr;
}

void writeCell(FrameWriter& w, const Cell& cell) {
    setAttribute(w, cell.attr);
    appendCp437AsUtf8(w.out, cell.ch);
    // With auto-wrap off the cursor stays on the last column; where exactly
    // is left unknown rather than relied on.
    w.column = w.column < w.columns ? w.column + 1 : 0;
}

const Cell& cellOf(const TermPicture& p, int column, int row) {
    return p.cells[static_cast<std::size_t>((row - 1) * ScreenColumns + (column - 1))];
}

// Unchanged cells between the cursor and the next changed cell on the same
// row are written again when that is shorter than moving over them: cells in
// the current attribute whose glyphs are one byte.
bool rewriteGap(FrameWriter& w, const TermPicture& next, int column, int row) {
    if (w.row != row || w.column == 0 || column <= w.column || w.attr < 0) {
        return false;
    }
    std::size_t cost = 0;
    for (int c = w.column; c < column; ++c) {
        const Cell& cell = cellOf(next, c, row);
        if (cell.attr != w.attr || cp437ToUtf8(cell.ch).size() != 1) {
            return false;
        }
        ++cost;
    }
    if (cost >= moveSequence(w, column, row).size()) {
        return false;
    }
    for (int c = w.column; c < column; ++c) {
        writeCell(w, cellOf(next, c, row));
    }
    return true;
}

bool cursorVisible(const TermPicture& p, int rows, int columns) {
    return p.shape != CursorHidden && p.cursorColumn >= 1 && p.cursorColumn <= columns &&
           p.cursorRow >= 1 && p.cursorRow <= rows;
}

} // namespace

std::string attributeSgr(std::uint8_t attr, TermDialect dialect) {
    return "\x1b[" + sgrParameters(-1, attr, dialect) + "m";
}

bool terminalTooSmall(TermSize size, int screenRows) {
    return size.columns < ScreenColumns || size.rows < screenRows;
}

std::string renderTooSmallNotice(TermSize size, int screenRows) {
    const std::string text = "VELDRAN needs a terminal of at least " +
                             std::to_string(ScreenColumns) + " columns and " +
                             std::to_string(screenRows) + " rows (this one has " +
                             std::to_string(size.columns) + " x " + std::to_string(size.rows) + ")";
    const std::size_t width = static_cast<std::size_t>(std::max(size.columns, 1));
    std::string out{HideCursor};
    out += "\x1b[0m\x1b[H\x1b[2J";
    std::string_view rest = text;
    for (int row = 1; row <= size.rows && !rest.empty(); ++row) {
        std::size_t take = std::min(width, rest.size());
        if (take < rest.size()) {
            const std::size_t blank = rest.substr(0, take + 1).rfind(' ');
            if (blank != std::string_view::npos && blank > 0) {
                take = blank;
            }
        }
        out += "\x1b[";
        appendNumber(out, row);
        out += ";1H";
        out += rest.substr(0, take);
        rest.remove_prefix(take);
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
    }
    return out;
}

std::string_view terminalSetupSequence(TermDialect) {
    return SetupSequence;
}

std::string_view terminalRestoreSequence(TermDialect dialect) {
    return dialect == DialectLinuxConsole ? RestoreLinux : RestoreXterm;
}

std::string renderTermFrame(const TermPicture* shown, const TermPicture& next, TermSize size,
                            TermDialect dialect) {
    int columns = std::clamp(size.columns, 0, ScreenColumns);
    int rows = std::clamp(std::min(size.rows, next.rows), 0, ScreenMaxRows);
    if (shown && shown->rows != next.rows) {
        shown = nullptr;
    }

    FrameWriter body{{}, dialect, columns};
    if (shown) {
        // Every frame leaves the terminal's cursor on the screen cursor.
        if (shown->cursorColumn >= 1 && shown->cursorColumn <= columns && shown->cursorRow >= 1 &&
            shown->cursorRow <= rows) {
            body.column = shown->cursorColumn;
            body.row = shown->cursorRow;
        }
    } else {
        body.column = 1;
        body.row = 1;
    }
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const Cell& cell = cellOf(next, column, row);
            if (shown && cellOf(*shown, column, row) == cell) {
                continue;
            }
            if (!rewriteGap(body, next, column, row)) {
                moveTo(body, column, row);
            }
            writeCell(body, cell);
        }
    }

    std::string out;
    bool visible = false; // as the terminal shows the cursor so far
    if (!shown) {
        // Unknown content: hide the cursor, reset colours, clear, home.
        out += HideCursor;
        out += "\x1b[0m\x1b[H\x1b[2J";
    } else {
        visible = cursorVisible(*shown, rows, columns);
        if (visible && !body.out.empty()) {
            // The cursor would be seen running over the changed cells.
            out += HideCursor;
            visible = false;
        }
    }
    bool wantVisible = cursorVisible(next, rows, columns);
    if (next.cursorColumn >= 1 && next.cursorColumn <= columns && next.cursorRow >= 1 &&
        next.cursorRow <= rows) {
        moveTo(body, next.cursorColumn, next.cursorRow);
    }
    out += body.out;
    const ShapeSequences& shapes = CursorShapes[dialect == DialectLinuxConsole ? 1 : 0];
    if (next.shape != CursorHidden && (!shown || shown->shape != next.shape)) {
        out += next.shape == CursorSolid ? shapes.solid : shapes.normal;
    }
    if (wantVisible && !visible) {
        out += ShowCursor;
    } else if (!wantVisible && visible) {
        out += HideCursor;
    }
    return out;
}
