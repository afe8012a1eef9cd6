// Showing the virtual screen on a terminal: the frame renderer, checked byte
// for byte and by replaying its output on a model terminal, and the presenter
// on a pseudo-terminal and without any terminal.
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/termframe.h"
#include "platform/terminal.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A terminal that understands exactly what the renderer may send (cursor
// positioning, SGR, erase display, DECTCEM, the cursor shapes, UTF-8
// glyphs), with auto-wrap off. Anything else, and any write outside its size,
// is recorded as a fault.
struct ModelCell {
    // A string and not a char, because the look-alikes of the CP437 characters take several bytes
    // in UTF-8.
    std::string glyph = " ";
    int fg = -1; // PC colour 0-15, -1 the terminal's default
    int bg = -1;
    bool blink = false;
};

// The two numberings swap red with blue and yellow with cyan. SGR 31 is red, number 1 in ANSI
// order, and PcOfAnsi[1] gives 4, which is red on the PC.
constexpr std::array<int, 8> PcOfAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// feed splits the bytes into glyphs and control sequences, control carries out the sequences and
// hands colours to sgr, and the results land in cells. State persists between calls, so frames fed
// one after another build on each other as on a real terminal.
struct ModelTerminal {
    TermDialect dialect;
    int columns;
    int rows;
    std::vector<ModelCell> cells;
    // Columns and rows count from 1, as in the control sequences.
    int x = 1, y = 1;
    bool cursorVisible = true;
    // Holds the last shape sequence without its ESC and bracket, "3 q" for instance, and is
    // compared as text in expectShows.
    std::string shape;
    // Colour and brightness are kept apart because the Linux console sends them apart: there bold
    // stays on when only the colour changes.
    int fgBase = -1;
    bool bright = false; // SGR 90-97, or bold on the Linux console
    int bg = -1;
    bool blink = false;
    std::vector<std::string> faults;

    ModelTerminal(TermDialect d, int c, int r)
        : dialect(d), columns(c), rows(r), cells(static_cast<std::size_t>(c * r)) {}

    ModelCell& at(int column, int row) {
        // The cells lie row by row: on 80 columns, column 1 of row 2 has index 80. The position is
        // not checked here, so callers must stay within the terminal.
        return cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
    }

    void fault(const std::string& what) { faults.push_back(what); }

    void sgr(const std::vector<int>& params) {
        // A sequence without parameters, ESC [ m, means the same as parameter 0, a full reset.
        for (int p : params.empty() ? std::vector<int>{0} : params) {
            if (p == 0) {
                fgBase = -1;
                bg = -1;
                bright = false;
                blink = false;
            } else if (p == 1 && dialect == DialectLinuxConsole) {
                bright = true;
            } else if (p == 22 && dialect == DialectLinuxConsole) {
                bright = false;
            } else if (p >= 30 && p <= 37) {
                fgBase = PcOfAnsi[p - 30];
                // On xterm brightness belongs to the colour code, so 93 followed by 33 turns
                // yellow into brown. On the Linux console 33 leaves bold alone, and it takes 22 or
                // 0 to end it.
                if (dialect == DialectXterm) {
                    bright = false;
                }
            } else if (p >= 90 && p <= 97 && dialect == DialectXterm) {
                fgBase = PcOfAnsi[p - 90];
                bright = true;
            } else if (p >= 40 && p <= 47) {
                bg = PcOfAnsi[p - 40];
            } else if (p == 5) {
                blink = true;
            } else if (p == 25) {
                blink = false;
            } else {
                fault("SGR " + std::to_string(p));
            }
        }
    }

    void control(std::string_view params, char final) {
        bool priv = !params.empty() && params[0] == '?';
        bool space = !params.empty() && params.back() == ' ';
        // The leading question mark and the trailing blank are taken off before the numbers are
        // read: "?25" and "3 " leave "25" and "3". Which of the two was there decides further down
        // what the final letter means.
        std::string_view digits =
            params.substr(priv ? 1 : 0, params.size() - (priv ? 1 : 0) - (space ? 1 : 0));
        std::vector<int> numbers;
        std::string current;
        for (char ch : digits) {
            if (ch == ';') {
                numbers.push_back(current.empty() ? 0 : std::stoi(current));
                current.clear();
            } else {
                current += ch;
            }
        }
        // The last number has no semicolon behind it and is added here. "12;40" gives 12 and 40,
        // "5;" gives 5 and 0, and an empty text gives no number at all.
        if (!current.empty() || !numbers.empty()) {
            numbers.push_back(current.empty() ? 0 : std::stoi(current));
        }
        auto number = [&numbers](std::size_t i, int fallback) {
            // A number that is left out or zero takes the default. So ESC [ H goes to 1,1, ESC [ 3
            // H goes to column 1 of row 3, and ESC [ D moves back by one.
            return i < numbers.size() && numbers[i] != 0 ? numbers[i] : fallback;
        };
        std::string whole = std::string(params) + final;
        if (priv && (final == 'h' || final == 'l')) {
            // Of the private modes just cursor visibility is followed; the others, such as
            // auto-wrap, are accepted without effect.
            if (number(0, 0) == 25) {
                cursorVisible = final == 'h';
            }
            return;
        }
        // A shape sequence is good for its own dialect alone. Sent to the other one it falls
        // through to the fault below, which is how a mix-up of the two comes to light.
        if (space && final == 'q' && dialect == DialectXterm) {
            shape = whole;
            return;
        }
        if (priv && final == 'c' && dialect == DialectLinuxConsole) {
            shape = whole;
            return;
        }
        if (priv || space) {
            fault("sequence " + whole);
            return;
        }
        switch (final) {
        case 'H':
            y = number(0, 1);
            x = number(1, 1);
            break;
        case 'G':
            x = number(0, 1);
            break;
        case 'C':
            x += number(0, 1);
            break;
        case 'D':
            x -= number(0, 1);
            break;
        case 'J':
            if (number(0, 0) != 2) {
                fault("ED " + whole);
            }
            for (ModelCell& c : cells) {
                // Erasing fills the terminal with the colours then in force, not with the default
                // ones, so a renderer that clears without a reset first leaves coloured blanks
                // here.
                c = ModelCell{" ", fgBase < 0 ? -1 : fgBase, bg, false};
            }
            break;
        case 'm':
            sgr(numbers);
            break;
        default:
            fault("sequence " + whole);
        }
        // A real terminal would stop the cursor at its edge. Here this is a fault, so the renderer
        // cannot depend on being stopped.
        if (x < 1 || x > columns || y < 1 || y > rows) {
            fault("cursor moved off the terminal by " + whole);
        }
    }

    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            auto b = static_cast<std::uint8_t>(bytes[i]);
            if (b == 0x1B) {
                if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                    fault("ESC without [");
                    return;
                }
                std::size_t j = i + 2;
                // Parameters are bytes below 0x40, and the first byte from 0x40 to 0x7E ends the
                // sequence. In ESC [ 5;10 H the parameters are "5;10" and the final byte is H.
                while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) {
                    ++j;
                }
                if (j >= bytes.size()) {
                    fault("unfinished sequence");
                    return;
                }
                control(bytes.substr(i + 2, j - i - 2), bytes[j]);
                i = j + 1;
                continue;
            }
            // Line feeds and carriage returns are faults too: the renderer has to place the cursor
            // by sequences.
            if (b < 0x20 || b == 0x7F) {
                fault("control byte " + std::to_string(b));
                ++i;
                continue;
            }
            // The first byte of a UTF-8 character tells its length: below 0x80 one byte, below
            // 0xE0 two, below 0xF0 three, otherwise four. A first byte of 0xE2, as in the
            // box-drawing characters, takes three.
            std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            std::string glyph(bytes.substr(i, n));
            i += n;
            if (x < 1 || x > columns || y < 1 || y > rows) {
                fault("write outside the terminal");
                continue;
            }
            // A bright colour is the base colour plus 8, so yellow is 6 + 8 = 14. The default
            // colour stays -1 even while bold is on.
            int fg = fgBase < 0 ? -1 : fgBase + (bright ? 8 : 0);
            at(x, y) = ModelCell{glyph, fg, bg, blink};
            if (x < columns) {
                ++x; // at the last column the cursor stays: auto-wrap is off
            }
        }
    }
};

// Checks that the model terminal shows the picture within the size.
void expectShows(ModelTerminal& term, const TermPicture& p, const std::string& context) {
    // A fatal check leaves this function alone; the calling test goes on.
    ASSERT_TRUE(term.faults.empty()) << context << ": " << term.faults.front();
    // The picture and the terminal may differ in size, so the part they share is compared. The
    // picture's rows are ScreenColumns cells apart whatever the terminal's width is.
    int columns = std::min(term.columns, ScreenColumns);
    int rows = std::min(term.rows, p.rows);
    int wrong = 0;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const Cell& cell =
                p.cells[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)];
            const ModelCell& shown = term.at(column, row);
            // The low four bits of an attribute are the text colour, the next three the background
            // and the top bit blinking: 0x8F is white on black, blinking.
            bool same = shown.glyph == cp437ToUtf8(cell.ch) && shown.fg == (cell.attr & 0x0F) &&
                        shown.bg == ((cell.attr >> 4) & 7) &&
                        shown.blink == ((cell.attr & 0x80) != 0);
            // Up to three wrong cells are named, because one misplaced write can shift a whole
            // screen of them.
            if (!same && ++wrong <= 3) {
                ADD_FAILURE() << context << ": cell " << column << "," << row;
            }
        }
    }
    // A cursor position cut off by a small terminal must be answered by hiding the cursor. Where
    // the terminal's cursor then rests does not matter and is not checked.
    bool inside = p.cursorColumn <= columns && p.cursorRow <= rows;
    bool visible = p.shape != CursorHidden && inside;
    EXPECT_EQ(term.cursorVisible, visible) << context;
    if (inside) {
        EXPECT_EQ(term.x, p.cursorColumn) << context;
        EXPECT_EQ(term.y, p.cursorRow) << context;
    }
    if (visible) {
        bool linux = term.dialect == DialectLinuxConsole;
        std::string want =
            p.shape == CursorSolid ? (linux ? "?6c" : "1 q") : (linux ? "?2c" : "3 q");
        EXPECT_EQ(term.shape, want) << context;
    }
}

TermPicture blankPicture(int rows = 25) {
    TermPicture p;
    p.rows = rows;
    // Light grey on black. The whole array is filled, including the rows beyond the picture's own
    // height.
    p.cells.fill(Cell{' ', 0x07});
    return p;
}

void putText(TermPicture& p, int column, int row, std::string_view text, std::uint8_t attr) {
    for (char ch : text) {
        // The bytes are CP437 characters, one to a cell. Nothing is wrapped or cut off: text that
        // runs past column 80 would go on in the next row, so callers keep it within the line.
        p.cells[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)] =
            Cell{static_cast<std::uint8_t>(ch), attr};
        ++column;
    }
}

// The sequences begin with 0, so their result does not depend on the colours in force before. For
// bright text xterm takes the codes 90 to 97, while the Linux console takes bold and the plain
// colour: 0x1F is 97 on the one and 1;37 on the other.
TEST(TermFrame, PcAttributesAsSgr) {
    struct Case {
        std::uint8_t attr;
        const char* xterm;
        const char* linux;
    };
    const std::vector<Case> cases = {
        {0x07, "\x1b[0;37;40m", "\x1b[0;37;40m"},       // light grey on black
        {0x1F, "\x1b[0;97;44m", "\x1b[0;1;37;44m"},     // white on blue
        {0x4E, "\x1b[0;93;41m", "\x1b[0;1;33;41m"},     // yellow on red
        {0x31, "\x1b[0;34;46m", "\x1b[0;34;46m"},       // blue on cyan
        {0x06, "\x1b[0;33;40m", "\x1b[0;33;40m"},       // brown
        {0x08, "\x1b[0;90;40m", "\x1b[0;1;30;40m"},     // dark grey
        {0x8F, "\x1b[0;97;40;5m", "\x1b[0;1;37;40;5m"}, // blinking white
        {0x70, "\x1b[0;30;47m", "\x1b[0;30;47m"},       // black on light grey
        {0x5D, "\x1b[0;95;45m", "\x1b[0;1;35;45m"},     // light magenta on magenta
        {0x2B, "\x1b[0;96;42m", "\x1b[0;1;36;42m"},     // light cyan on green
    };
    for (const Case& c : cases) {
        // The attribute is turned into an int for the message, since a byte would be printed as a
        // character.
        EXPECT_EQ(attributeSgr(c.attr, DialectXterm), c.xterm) << int(c.attr);
        EXPECT_EQ(attributeSgr(c.attr, DialectLinuxConsole), c.linux) << int(c.attr);
    }
}

TEST(TermFrame, AllCp437GlyphsAreWrittenAsUtf8LookAlikes) {
    TermPicture p = blankPicture();
    for (int ch = 0; ch < 256; ++ch) {
        // Character n goes to column n % 80 + 1 of row n / 80 + 1. So 0x7F, which is 127, stands
        // at column 48 of row 2, and 0xCE, which is 206, at column 47 of row 3.
        p.cells[static_cast<std::size_t>(ch)] = Cell{static_cast<std::uint8_t>(ch), 0x1F};
    }
    // Without an earlier picture the renderer draws the whole screen.
    std::string out = renderTermFrame(nullptr, p, {80, 25}, DialectXterm);
    for (char ch : out) {
        auto b = static_cast<std::uint8_t>(ch);
        // The first 32 CP437 codes are pictures on the PC but commands to a terminal, so from that
        // range just the ESC of a sequence may appear in the output.
        EXPECT_TRUE(b >= 0x20 || b == 0x1B) << "raw control byte " << int(b);
    }
    ModelTerminal term(DialectXterm, 80, 25);
    term.feed(out);
    expectShows(term, p, "all glyphs");
    EXPECT_EQ(term.at(2, 1).glyph, "☺");
    EXPECT_EQ(term.at(32, 1).glyph, "▼"); // 0x1F
    EXPECT_EQ(term.at(48, 2).glyph, "⌂"); // 0x7F
    EXPECT_EQ(term.at(47, 3).glyph, "╬"); // 0xCE
}

TEST(TermFrame, OnlyChangedCellsAreWritten) {
    TermPicture before = blankPicture();
    // With the cursor hidden in both pictures, no hiding and showing mixes into the bytes compared
    // below.
    before.shape = CursorHidden;
    TermPicture after = before;
    putText(after, 10, 5, "X", 0x1F);
    // The frame moves to the cell, sets the colour, writes, and then returns the cursor to where
    // the picture has it, here 1,1.
    EXPECT_EQ(renderTermFrame(&before, after, {80, 25}, DialectXterm),
              "\x1b[5;10H\x1b[0;97;44mX\x1b[H");
    EXPECT_EQ(renderTermFrame(&after, after, {80, 25}, DialectXterm), "");

    // A run in one colour takes one SGR; a colour change sends only what
    // changed.
    TermPicture run = after;
    putText(run, 10, 5, "ABC", 0x1F);
    // 0x1E differs from 0x1F in the text colour alone, so a single 93 is expected, without a reset
    // and without the background again.
    putText(run, 13, 5, "D", 0x1E);
    EXPECT_EQ(renderTermFrame(&after, run, {80, 25}, DialectXterm),
              "\x1b[5;10H\x1b[0;97;44mABC\x1b[93mD\x1b[H");
}

TEST(TermFrame, CursorMovesOnlyWhenAWriteNeedsIt) {
    TermPicture before = blankPicture();
    before.cursorColumn = 40;
    before.cursorRow = 12;
    before.shape = CursorHidden;

    struct Case {
        const char* what;
        int column, row;
        std::string expected;
    };
    // The cursor starts at 40,12 and returns there; short gaps are written
    // over rather than jumped.
    const std::vector<Case> cases = {
        {"under the cursor", 40, 12, "\x1b[0;97;44mX\x1b[D"},
        {"same row, further right", 45, 12, "\x1b[5C\x1b[0;97;44mX\x1b[6D"},
        {"another row", 1, 3, "\x1b[3H\x1b[0;97;44mX\x1b[12;40H"},
    };
    // Writing moves the cursor on by one, and the way back counts from there: after the X in
    // column 45 it stands at 46, six columns right of 40. From another row the full position is
    // sent, with column 1 left out as the default.
    for (const Case& c : cases) {
        TermPicture after = before;
        putText(after, c.column, c.row, "X", 0x1F);
        EXPECT_EQ(renderTermFrame(&before, after, {80, 25}, DialectXterm), c.expected) << c.what;
    }

    TermPicture gap = before;
    putText(gap, 10, 7, "A  B", 0x07);
    TermPicture gapAfter = gap;
    putText(gapAfter, 10, 7, "a", 0x07);
    // Two unchanged blanks lie between the changed letters. Writing them again costs two bytes,
    // whereas a jump across them, ESC [ 2 C, would cost four.
    putText(gapAfter, 13, 7, "b", 0x07);
    EXPECT_EQ(renderTermFrame(&gap, gapAfter, {80, 25}, DialectXterm),
              "\x1b[7;10H\x1b[0;37;40ma  b\x1b[12;40H");
}

TEST(TermFrame, CursorShapeAndVisibility) {
    TermPicture hidden = blankPicture();
    hidden.shape = CursorHidden;
    struct Case {
        const char* what;
        TermDialect dialect;
        CursorShape from, to;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"show as underline", DialectXterm, CursorHidden, CursorNormal, "\x1b[3 q\x1b[?25h"},
        {"show as block", DialectXterm, CursorHidden, CursorSolid, "\x1b[1 q\x1b[?25h"},
        {"underline to block", DialectXterm, CursorNormal, CursorSolid, "\x1b[1 q"},
        {"hide", DialectXterm, CursorSolid, CursorHidden, "\x1b[?25l"},
        {"console underline", DialectLinuxConsole, CursorHidden, CursorNormal, "\x1b[?2c\x1b[?25h"},
        {"console block", DialectLinuxConsole, CursorNormal, CursorSolid, "\x1b[?6c"},
    };
    // The cells are the same in both pictures, so the output is the cursor's alone. The shape is
    // sent before the cursor is shown, and a cursor that stays visible gets its new shape without
    // being shown again.
    for (const Case& c : cases) {
        TermPicture from = hidden;
        from.shape = c.from;
        TermPicture to = hidden;
        to.shape = c.to;
        EXPECT_EQ(renderTermFrame(&from, to, {80, 25}, c.dialect), c.expected) << c.what;
    }

    // A visible cursor is hidden while cells change, so it is not seen
    // running over them.
    TermPicture on = blankPicture();
    TermPicture changed = on;
    // The shape does not change either, so after the write the cursor is shown again without a
    // shape sequence.
    putText(changed, 5, 5, "Z", 0x07);
    EXPECT_EQ(renderTermFrame(&on, changed, {80, 25}, DialectXterm),
              "\x1b[?25l\x1b[5;5H\x1b[0;37;40mZ\x1b[H\x1b[?25h");
}

TEST(TermFrame, FullRedrawClearsAndWritesEveryCell) {
    TermPicture p = blankPicture();
    putText(p, 1, 1, "Execution Statistics", 0x4E);
    putText(p, 80, 25, "\xdb", 0x08); // the last cell never scrolls: auto-wrap is off
    p.cursorColumn = 1;
    p.cursorRow = 24;
    std::string out = renderTermFrame(nullptr, p, {80, 25}, DialectXterm);
    // rfind with position 0 asks whether the text begins with this. The order counts: the colours
    // are reset before the clearing, as clearing fills with the colours in force.
    EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    ModelTerminal term(DialectXterm, 80, 25);
    // A model that starts with other content: the redraw must not rely on it.
    for (ModelCell& c : term.cells) {
        c = ModelCell{"?", 3, 5, true};
    }
    // The odd glyph, colours and blinking put into the model would survive in a cell the redraw
    // skipped, and the comparison would find it.
    term.feed(out);
    expectShows(term, p, "full redraw");
}

TEST(TermFrame, SmallTerminalClipsWhatDoesNotFit) {
    TermPicture before = blankPicture();
    TermPicture p = before;
    // The text starts at column 30, so "9" stands at 39 and "+" at 40, the last column there is;
    // "-" falls outside and must not be sent.
    putText(p, 30, 5, "0123456789+-", 0x1F); // crosses column 40
    putText(p, 1, 15, "below", 0x1F);        // below row 10
    // Column 70 does not exist on a terminal of 40 columns, so the cursor has to be hidden
    // although the picture shows one.
    p.cursorColumn = 70;
    p.cursorRow = 5;
    for (TermDialect dialect : {DialectXterm, DialectLinuxConsole}) {
        ModelTerminal term(dialect, 40, 10);
        // Both the full redraw and the frame of changes go through the clipping, so the two kinds
        // of output are tried at the small size.
        term.feed(renderTermFrame(nullptr, before, {40, 10}, dialect));
        term.feed(renderTermFrame(&before, p, {40, 10}, dialect));
        expectShows(term, p, "clipped");
        EXPECT_EQ(term.at(40, 5).glyph, "+");
        EXPECT_FALSE(term.cursorVisible);
    }
}

// The text a model terminal's row shows, trailing blanks left out.
std::string modelRowText(ModelTerminal& term, int row) {
    std::string text;
    for (int column = 1; column <= term.columns; ++column) {
        text += term.at(column, row).glyph;
    }
    // On a blank row npos + 1 wraps to 0 and the text comes out empty. Cutting by bytes does no
    // harm to longer glyphs, since a blank is a byte of its own in UTF-8.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TermFrame, TooSmallTerminalGetsTheNoticeBrokenBetweenWords) {
    struct Case {
        TermSize size;
        int screenRows;
        bool tooSmall;
        std::vector<std::string> lines; // the notice's rows, the rest blank
    };
    const std::vector<Case> cases{
        {{80, 25}, 25, false, {}},
        {{200, 60}, 50, false, {}},
        {{79, 25},
         25,
         true,
         {"VELDRAN needs a terminal of at least 80 columns and 25 rows (this one has 79 x", "25)"}},
        {{80, 24},
         25,
         true,
         {"VELDRAN needs a terminal of at least 80 columns and 25 rows (this one has 80 x", "24)"}},
        {{60, 20},
         25,
         true,
         {"VELDRAN needs a terminal of at least 80 columns and 25 rows", "(this one has 60 x 20)"}},
        {{100, 49},
         50,
         true,
         {"VELDRAN needs a terminal of at least 80 columns and 50 rows (this one has 100 x 49)"}},
        {{9, 3}, 25, true, {"VELDRAN", "needs a", "terminal"}}, // as many rows as there are
        {{4, 2}, 25, true, {"VELD", "RAN"}},                    // a longer word is cut
    };
    for (const Case& c : cases) {
        const std::string where =
            std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows);
        // Width and height count separately: 80 x 24 is too small by one row, 79 x 25 by one
        // column. The height needed is that of the screen in use, so 100 x 49 is too small for 50
        // rows although 25 would fit.
        EXPECT_EQ(terminalTooSmall(c.size, c.screenRows), c.tooSmall) << where;
        if (!c.tooSmall) {
            continue;
        }
        ModelTerminal term(DialectXterm, c.size.columns, c.size.rows);
        term.feed(renderTooSmallNotice(c.size, c.screenRows));
        ASSERT_TRUE(term.faults.empty()) << where << ": " << term.faults.front();
        EXPECT_FALSE(term.cursorVisible) << where;
        for (int row = 1; row <= c.size.rows; ++row) {
            const std::size_t i = static_cast<std::size_t>(row - 1);
            // Rows beyond the listed ones must be blank, so leftovers and surplus lines are found
            // as well. With three rows the notice stops after its third line.
            EXPECT_EQ(modelRowText(term, row), i < c.lines.size() ? c.lines[i] : "")
                << where << " row " << row;
        }
        EXPECT_EQ(term.at(1, 1).fg, -1) << "the terminal's own colours";
    }
}

// The list editor's bar moving down one row: two 73-cell rows change colour,
// and the counter and the comment row change.
TEST(TermFrame, BarMoveIsASmallFrame) {
    TermPicture before = blankPicture();
    auto drawList = [](TermPicture& p, int barRow, int item) {
        for (int r = 1; r <= 15; ++r) {
            std::string text = "--- Entry number " + std::to_string(r);
            // The text is filled up with blanks to 73 cells, so the bar's colour covers the full
            // width and not just the words.
            text.resize(73, ' ');
            putText(p, 4, 6 + r, text, r == barRow ? 0x71 : 0x1F);
        }
        putText(p, 30, 22, "Item " + std::to_string(item) + " of 134", 0x1E);
        std::string comment = "Comment of entry " + std::to_string(item) + ", a tag line";
        comment.resize(73, ' ');
        putText(p, 4, 2, comment, 0x4F);
        p.cursorColumn = 4;
        p.cursorRow = 6 + barRow;
    };
    drawList(before, 3, 3);
    TermPicture after = before;
    drawList(after, 4, 4);
    std::string frame = renderTermFrame(&before, after, {80, 25}, DialectXterm);
    // The two bar rows change 2 x 73 = 146 cells, and one digit changes in both the counter and
    // the comment, 148 in all. The limit leaves some 250 bytes for sequences, far below the 2000
    // cells of a full screen.
    EXPECT_LT(frame.size(), 400u);
    ModelTerminal term(DialectXterm, 80, 25);
    // A frame of changes makes sense only on top of the picture it starts from, so the model is
    // shown that one first.
    term.feed(renderTermFrame(nullptr, before, {80, 25}, DialectXterm));
    term.feed(frame);
    expectShows(term, after, "bar move");
}

// Any sequence of pictures, replayed on the model terminal, shows each
// picture exactly, whatever the dialect and the terminal's size.
TEST(TermFrame, RandomFramesReplayToThePicture) {
    struct Size {
        TermDialect dialect;
        TermSize size;
        int rows;
    };
    // Larger terminals, smaller ones and a single cell are tried beside the exact fit, so that
    // clipping and cursor handling meet the random pictures too.
    const std::vector<Size> sizes = {
        {DialectXterm, {80, 25}, 25},        {DialectLinuxConsole, {80, 25}, 25},
        {DialectXterm, {120, 60}, 50},       {DialectXterm, {60, 20}, 25},
        {DialectLinuxConsole, {80, 43}, 43}, {DialectXterm, {1, 1}, 25},
    };
    // The fixed seed makes a failure come back on the next run. Both ends of pick's range can be
    // drawn.
    std::mt19937 rng(1996);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const Size& s : sizes) {
        ModelTerminal term(s.dialect, s.size.columns, s.size.rows);
        TermPicture shown = blankPicture(s.rows);
        TermPicture next = shown;
        term.feed(renderTermFrame(nullptr, shown, s.size, s.dialect));
        for (int frame = 0; frame < 200; ++frame) {
            // With no rectangle at all, a frame may hold just a cursor change or nothing, which
            // has to replay correctly as well.
            for (int n = pick(0, 3); n > 0; --n) {
                int left = pick(1, 80), top = pick(1, s.rows);
                int right = std::min(80, left + pick(0, 30));
                int bottom = std::min(s.rows, top + pick(0, 5));
                auto attr = static_cast<std::uint8_t>(pick(0, 255));
                // Half of the rectangles repeat one character and half are random throughout; both
                // have one attribute, so long runs of a single colour occur.
                bool oneChar = pick(0, 1) == 0;
                auto ch = static_cast<std::uint8_t>(pick(0, 255));
                for (int r = top; r <= bottom; ++r) {
                    for (int c = left; c <= right; ++c) {
                        next.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)] =
                            Cell{oneChar ? ch : static_cast<std::uint8_t>(pick(0, 255)), attr};
                    }
                }
            }
            if (pick(0, 2) == 0) {
                next.cursorColumn = pick(1, 80);
                next.cursorRow = pick(1, s.rows);
            }
            if (pick(0, 4) == 0) {
                next.shape = static_cast<CursorShape>(pick(0, 2));
            }
            // About one frame in 41 is drawn from scratch, so redraws come in between frames of
            // changes.
            bool redraw = pick(0, 40) == 0;
            term.feed(renderTermFrame(redraw ? nullptr : &shown, next, s.size, s.dialect));
            expectShows(term, next, "frame " + std::to_string(frame));
            // Each frame builds on the one before, so after a first wrong one the rest would fail
            // without telling anything new.
            if (::testing::Test::HasFailure()) {
                return;
            }
            shown = next;
        }
    }
}

TEST(TermFrame, StartAndEndSequencesMirrorEachOther) {
    for (TermDialect dialect : {DialectXterm, DialectLinuxConsole}) {
        std::string_view setup = terminalSetupSequence(dialect);
        std::string_view restore = terminalRestoreSequence(dialect);
        // ?7 is auto-wrap and ?2004 is bracketed paste: the start switches wrapping off and paste
        // marks on, the end reverses both. The end also resets the colours, shows the cursor and
        // gives back its default shape in the dialect's own sequence.
        EXPECT_NE(setup.find("\x1b[?7l"), std::string_view::npos);
        EXPECT_NE(setup.find("\x1b[?2004h"), std::string_view::npos);
        EXPECT_NE(restore.find("\x1b[?7h"), std::string_view::npos);
        EXPECT_NE(restore.find("\x1b[?2004l"), std::string_view::npos);
        EXPECT_NE(restore.find("\x1b[0m"), std::string_view::npos);
        EXPECT_NE(restore.find("\x1b[?25h"), std::string_view::npos);
        EXPECT_NE(restore.find(dialect == DialectXterm ? "\x1b[0 q" : "\x1b[?0c"),
                  std::string_view::npos);
    }
}

// The presenter on real file descriptors. Each test puts its own stdin and
// stdout in place and restores the test program's afterwards.
class StdioSwap {
  public:
    StdioSwap(int in, int out, int err = -1) {
        // What is still buffered belongs to the test program's own streams and must go out before
        // their descriptors are exchanged.
        std::fflush(stdout);
        std::fflush(stderr);
        savedIn = dup(STDIN_FILENO);
        savedOut = dup(STDOUT_FILENO);
        savedErr = dup(STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        // Without an error descriptor, standard error stays where it is; it is saved and restored
        // all the same, so the destructor needs no case of its own.
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
        }
    }
    ~StdioSwap() {
        std::fflush(stderr);
        dup2(savedIn, STDIN_FILENO);
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedIn);
        close(savedOut);
        close(savedErr);
    }
    // Two copies would restore and close the same saved descriptors twice.
    StdioSwap(const StdioSwap&) = delete;
    StdioSwap& operator=(const StdioSwap&) = delete;

  private:
    int savedIn, savedOut, savedErr;
};

std::string readWhole(int fd) {
    std::string out;
    // The position is shared with duplicates of the descriptor. Reading to the end leaves it
    // there, so a program still writing to this file goes on behind what it has written.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

int tempFile() {
    char name[] = "/tmp/veldran-termXXXXXX";
    int fd = mkstemp(name);
    // The name is gone at once and the file lasts as long as its descriptor, so nothing is left in
    // /tmp even when a test breaks off.
    unlink(name);
    return fd;
}

TEST(TerminalPresenter, WithoutATerminalTheFinalScreenIsPlainText) {
    resetPlatformDouble();
    int out = tempFile();
    int err = tempFile();
    int in = open("/dev/null", O_RDONLY);
    // Results are gathered in these variables and checked once the swap has ended, because a
    // failure reported inside the block would go into the output under test.
    int exitCode;
    bool waiting;
    int rows;
    {
        StdioSwap swap(in, out, err);
        terminalStart();
        rows = screenHeight();
        setTextWindow(1, 1, 80, 25);
        gotoXY(3, 2);
        textColour(14);
        textBackground(1);
        consoleWrite("Areas Processed \xcd\xcd \x01");
        gotoXY(1, 4);
        // The three blanks at the end are there to be dropped: the expected text has "Line" with
        // nothing behind it.
        consoleWrite("Line   ");
        terminalPresent(true);
        waiting = keyWaiting();
        // /dev/null is at its end from the start, so no key is waiting, and waiting for one must
        // end the program, not hang.
        exitCode = exitCodeOf([] { readKey(); });
        terminalFinish();
    }
    EXPECT_EQ(rows, 25);
    EXPECT_FALSE(waiting);
    EXPECT_EQ(exitCode, ExitInputEnded);
    // Row 1 is empty and gives the first line feed, the text of row 2 keeps its two blanks in
    // front, and the empty row 3 is kept since row 4 has text. The rows below that leave no blank
    // lines.
    EXPECT_EQ(readWhole(out), "\n  Areas Processed ══ ☺\n\nLine\n");
    std::string message = readWhole(err);
    EXPECT_NE(message.find("ended"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
    close(out);
    close(err);
    close(in);
}

// A pseudo-terminal standing in for the user's terminal.
struct Pty {
    int master = -1;
    int slave = -1;
    // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps either end from
    // becoming the test program's controlling terminal.
    Pty(int columns, int rows) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        resize(columns, rows);
    }
    ~Pty() {
        // The test holds its own slave end until here. On Linux reading the master fails once no
        // slave is open, and this one also lets the settings be read after a child has ended.
        close(slave);
        close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        // The new size is seen at the slave end as well. As this is not the controlling terminal
        // of the test program, no SIGWINCH comes from it, and tests of a resize raise the signal
        // themselves.
        ioctl(master, TIOCSWINSZ, &ws);
    }
    // Everything the program wrote so far.
    std::string drain() {
        std::string out;
        char buf[8192];
        pollfd p{master, POLLIN, 0};
        // The output counts as complete when nothing more has come for 20 ms.
        while (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void type(std::string_view bytes) {
        // What is written to the master arrives at the slave as if typed on the keyboard.
        ssize_t n = write(master, bytes.data(), bytes.size());
        (void)n;
    }
};

class TerminalOnPty : public ::testing::Test {
  protected:
    void SetUp() override {
        resetPlatformDouble();
        savedTerm = std::getenv("TERM") ? std::getenv("TERM") : "";
        // The dialect follows from TERM, so it is fixed here and does not depend on where the
        // tests are run. A test that needs another value sets it before terminalStart.
        setenv("TERM", "xterm-256color", 1);
    }
    void TearDown() override { setenv("TERM", savedTerm.c_str(), 1); }
    std::string savedTerm;
};

TEST_F(TerminalOnPty, ScreenHeightFollowsTheTerminal) {
    struct Case {
        int terminalRows;
        int screenRows;
    };
    // The tallest of the heights 25, 43 and 50 that fits is taken, so 49 rows still give 43. Below
    // 25 the screen keeps its 25 rows, although they do not fit.
    for (Case c : std::vector<Case>{{24, 25}, {30, 25}, {43, 43}, {49, 43}, {50, 50}, {70, 50}}) {
        Pty pty(100, c.terminalRows);
        int rows;
        {
            StdioSwap swap(pty.slave, pty.slave);
            terminalStart();
            rows = screenHeight();
            terminalFinish();
        }
        EXPECT_EQ(rows, c.screenRows) << c.terminalRows;
    }
}

// A resize picks the height again: a terminal that shrinks below the
// screen's rows gets the smaller layout, not a notice asking for rows it no
// longer has, and one that grows gets the taller layout it has room for.
TEST_F(TerminalOnPty, AResizePicksTheScreenHeightAgain) {
    struct Step {
        int terminalRows;
        int screenRows;
    };
    const std::vector<Step> steps = {{30, 25}, {50, 50}, {45, 43}, {24, 25}, {70, 50}, {25, 25}};
    Pty pty(80, 50);
    std::vector<int> heights;
    std::vector<std::string> frames;
    {
        StdioSwap swap(pty.slave, pty.slave);
        terminalStart();
        gotoXY(3, 2);
        consoleWrite("Maximum Total Origin Lines");
        terminalPresent(true);
        // The first frame is read away, so that what is gathered in the loop comes from the
        // resizes alone.
        pty.drain();
        for (Step step : steps) {
            pty.resize(80, step.terminalRows);
            std::raise(SIGWINCH);
            terminalPresent(true);
            heights.push_back(screenHeight());
            frames.push_back(pty.drain());
        }
        terminalFinish();
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "terminal of " << steps[i].terminalRows << " rows");
        EXPECT_EQ(heights[i], steps[i].screenRows);
        // The width stays at 80 throughout, so the height alone decides; among the steps that is
        // the terminal of 24 rows.
        const bool tooSmall = steps[i].terminalRows < 25;
        EXPECT_EQ(frames[i].find("needs a terminal") != std::string::npos, tooSmall) << frames[i];
        if (!tooSmall) {
            EXPECT_NE(frames[i].find("Maximum Total Origin Lines"), std::string::npos);
            ModelTerminal term(DialectXterm, 80, steps[i].terminalRows);
            // The model has the new size and counts writes outside it as faults, which shows that
            // the frame was made for the terminal as it now is.
            term.feed(frames[i]);
            EXPECT_TRUE(term.faults.empty()) << term.faults.front();
        }
    }
}

TEST_F(TerminalOnPty, RawModeAtStartEverythingBackAtTheEnd) {
    Pty pty(80, 25);
    termios before{};
    tcgetattr(pty.slave, &before);
    termios during{};
    std::string startOutput, endOutput;
    KeyCode first, second, third;
    {
        StdioSwap swap(pty.slave, pty.slave);
        terminalStart();
        // The settings are read between start and finish, the one span in which raw mode is in
        // force.
        tcgetattr(pty.slave, &during);
        startOutput = pty.drain();
        setCursorShape(CursorHidden);
        gotoXY(1, 1);
        textColour(15);
        textBackground(1);
        consoleWrite("VELDRAN");
        pty.type("\x1b[B");
        // The marks 200~ and 201~ enclose pasted text. The x is typed and the y is pasted, and the
        // codes checked further down tell them apart.
        pty.type("x\x1b[200~y\x1b[201~");
        first = readKey();
        second = readKey();
        third = readKey();
        gotoXY(1, 24);
        setCursorShape(CursorNormal);
        terminalFinish();
        endOutput = pty.drain();
    }
    termios after{};
    tcgetattr(pty.slave, &after);

    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u); // Ctrl-C stays a break
    // and the terminal's suspend key (Ctrl-Z) stays the stop signal.
    EXPECT_EQ(during.c_cc[VSUSP], before.c_cc[VSUSP]);
    EXPECT_EQ(during.c_cc[VQUIT], _POSIX_VDISABLE);
    // With ICRNL off the Enter key arrives as the carriage return it sends and is not turned into
    // a line feed.
    EXPECT_EQ(during.c_iflag & ICRNL, 0u);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);

    EXPECT_NE(startOutput.find("\x1b[?2004h"), std::string::npos);
    EXPECT_NE(startOutput.find("\x1b[?7l"), std::string::npos);
    EXPECT_EQ(first, KeyDown);
    // A typed letter carries a scan code in its high byte, 0x2D for x, and the character 0x78 in
    // the low one. The pasted y has 0 as its high byte.
    EXPECT_EQ(second, 0x2D78);
    EXPECT_EQ(third, 0x0079);
    // The screen was shown before the key wait, with the cursor on row 24;
    // the end puts the modes back, then leaves the cursor at column 1 of the
    // line below the screen's last row (the pty turns the line feed into
    // CR LF).
    std::string all = startOutput + endOutput;
    EXPECT_NE(all.find("VELDRAN"), std::string::npos);
    EXPECT_NE(endOutput.find("\x1b[24H"), std::string::npos);
    const std::string end = std::string(terminalRestoreSequence(DialectXterm)) + "\x1b[25;1H\r\n";
    EXPECT_TRUE(endOutput.ends_with(end)) << endOutput;
}

TEST_F(TerminalOnPty, LinuxConsoleGetsItsOwnCursorSequences) {
    setenv("TERM", "linux", 1);
    Pty pty(80, 25);
    std::string out;
    {
        StdioSwap swap(pty.slave, pty.slave);
        terminalStart();
        setCursorShape(CursorSolid);
        textColour(14);
        consoleWrite("x");
        terminalPresent(true);
        terminalFinish();
        out = pty.drain();
    }
    EXPECT_NE(out.find("\x1b[?6c"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?0c"), std::string::npos);
    // Colour 14 is yellow, which the console gets as bold and 33. The missing " q" below shows
    // that no xterm shape sequence has slipped in.
    EXPECT_NE(out.find("\x1b[0;1;33;40mx"), std::string::npos);
    EXPECT_EQ(out.find(" q"), std::string::npos);
}

TEST_F(TerminalOnPty, FramesAreCoalescedDuringWorkAndResizeRedrawsAll) {
    Pty pty(80, 25);
    std::string early, coalesced, resized;
    {
        StdioSwap swap(pty.slave, pty.slave);
        terminalStart();
        terminalPresent(true);
        pty.drain();
        // The clock is the double's and is moved by hand, so whether a frame is due does not
        // depend on the speed of the machine.
        platformDouble.nowMs = 1000;
        consoleWrite("a");
        terminalPresent(false);
        early = pty.drain();
        platformDouble.nowMs += 5; // too soon for another frame
        consoleWrite("b");
        terminalPresent(false);
        coalesced = pty.drain();
        pty.resize(100, 30);
        std::raise(SIGWINCH);
        // No time has passed since the frame that was held back, yet the resize is drawn at once.
        // It carries the b as well, so holding a frame back delays its content without losing it.
        terminalPresent(false);
        resized = pty.drain();
        terminalFinish();
    }
    EXPECT_NE(early.find('a'), std::string::npos);
    EXPECT_EQ(coalesced, "");
    EXPECT_NE(resized.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(resized.find("ab"), std::string::npos);
    ModelTerminal term(DialectXterm, 100, 30);
    // The model is fed from the hiding of the cursor on, which is where a full redraw begins.
    term.feed(resized.substr(resized.find("\x1b[?25l")));
    EXPECT_TRUE(term.faults.empty()) << term.faults.front();
}

// A terminal too small for the screen shows the notice in its place; a resize
// that makes room draws the screen, one that takes it away the notice again;
// at the end the final screen is written as text.
TEST_F(TerminalOnPty, SmallTerminalShowsTheNoticeUntilItIsLargeEnough) {
    Pty pty(60, 20);
    std::string small, large, smallAgain, end;
    bool shown;
    {
        StdioSwap swap(pty.slave, pty.slave);
        terminalStart();
        shown = screenIsShown();
        gotoXY(3, 2);
        consoleWrite("Execution Statistics");
        terminalPresent(true);
        small = pty.drain();
        pty.resize(80, 25);
        std::raise(SIGWINCH);
        terminalPresent(true);
        large = pty.drain();
        pty.resize(80, 24);
        std::raise(SIGWINCH);
        terminalPresent(true);
        smallAgain = pty.drain();
        terminalFinish();
        end = pty.drain();
    }
    EXPECT_TRUE(shown) << "someone is at a small terminal";
    EXPECT_NE(small.find("at least 80 columns and 25 rows"), std::string::npos) << small;
    EXPECT_NE(small.find("(this one has 60 x 20)"), std::string::npos);
    EXPECT_EQ(small.find("Execution Statistics"), std::string::npos) << "no screen cut off";
    EXPECT_NE(large.find("Execution Statistics"), std::string::npos);
    EXPECT_EQ(large.find("needs a terminal"), std::string::npos);
    // Just the first part of the size is looked for, since at 80 columns the notice breaks its
    // line before "24)".
    EXPECT_NE(smallAgain.find("this one has 80 x"), std::string::npos);
    // The search for the final screen starts at the restore sequence, so that text drawn earlier
    // cannot be taken for it. Row 1 is empty and gives the first line end after the clearing.
    const std::size_t restored = end.find(terminalRestoreSequence(DialectXterm));
    ASSERT_NE(restored, std::string::npos);
    // The terminal turns each line feed into a carriage return and a line feed.
    EXPECT_NE(end.find("\x1b[H\x1b[2J\r\n  Execution Statistics\r\n", restored), std::string::npos)
        << end;
}

TEST_F(TerminalOnPty, DumbTerminalCountsAsNoTerminal) {
    setenv("TERM", "dumb", 1);
    Pty pty(80, 25);
    std::string out;
    bool tty, dumb, shown;
    {
        StdioSwap swap(pty.slave, pty.slave);
        terminalStart();
        tty = terminalIsTty();
        dumb = terminalIsDumb();
        shown = screenIsShown();
        consoleWrite("plain");
        terminalPresent(true);
        terminalFinish();
        out = pty.drain();
    }
    // The pseudo-terminal is a real terminal device, but TERM=dumb makes the presenter treat it
    // like a file: the screen is not shown while the program runs and comes out as plain text.
    EXPECT_FALSE(tty);
    EXPECT_TRUE(dumb);
    EXPECT_FALSE(shown);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no control sequences";
    EXPECT_NE(out.find("plain"), std::string::npos);
}

TEST_F(TerminalOnPty, FatalSignalRestoresTheTerminal) {
    // A fault of the program's own, and signals from outside whose default
    // action ends a program.
    struct Case {
        const char* what;
        int sig;
    };
    const std::vector<Case> cases = {
        {"abort", SIGABRT}, {"segmentation fault", SIGSEGV}, {"user signal", SIGUSR1},
        {"alarm", SIGALRM}, {"CPU time limit", SIGXCPU},     {"quit", SIGQUIT},
    };
    for (const Case& c : cases) {
        Pty pty(80, 25);
        termios before{};
        tcgetattr(pty.slave, &before);
        // The signal has to end a process, so each case runs in a child; the parent keeps the
        // terminal open and looks at what is left of it.
        pid_t child = fork();
        if (child == 0) {
            dup2(pty.slave, STDIN_FILENO);
            dup2(pty.slave, STDOUT_FILENO);
            terminalStart();
            if (c.sig == SIGABRT) {
                // abort is called directly, as a failing program would, and not imitated by
                // sending the signal.
                std::abort();
            }
            kill(getpid(), c.sig);
            // Reached only if the signal did not end the child; the parent then sees a normal exit
            // and fails the case. _exit also keeps the child from running the test program's own
            // clean-up.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        termios after{};
        tcgetattr(pty.slave, &after);
        std::string out = pty.drain();
        EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
        // Restoring must not swallow the signal: whoever waits for the program still learns which
        // one ended it.
        EXPECT_EQ(WTERMSIG(status), c.sig) << c.what;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
        std::string_view restore = terminalRestoreSequence(DialectXterm);
        EXPECT_NE(out.find(restore), std::string::npos) << c.what;
    }
}

// A message for standard error (the keyboard input has ended) comes after the
// terminal's modes are back, not in the middle of the screen, and a reader of
// standard error that has gone away does not change the exit code.
TEST_F(TerminalOnPty, InputEndedMessageComesAfterTheTerminalIsBack) {
    for (bool readerGone : {false, true}) {
        Pty pty(80, 25);
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        if (readerGone) {
            // With no reader left, a write to this pipe raises SIGPIPE or fails, which the program
            // has to survive with its exit code unchanged.
            close(errPipe[0]);
        }
        pid_t child = fork();
        if (child == 0) {
            int in = open("/dev/null", O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(pty.slave, STDOUT_FILENO);
            dup2(readerGone ? errPipe[1] : pty.slave, STDERR_FILENO);
            terminalStart();
            int code = exitCodeOf([] { readKey(); });
            terminalFinish();
            // The code travels to the parent as the child's exit status, because a check made in
            // the child would not be counted there.
            _exit(code);
        }
        close(errPipe[1]);
        int status = 0;
        waitpid(child, &status, 0);
        std::string out = pty.drain();
        if (!readerGone) {
            close(errPipe[0]);
        }
        EXPECT_TRUE(WIFEXITED(status)) << readerGone;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, ExitInputEnded) << readerGone;
        if (!readerGone) {
            std::size_t restore = out.find(terminalRestoreSequence(DialectXterm));
            std::size_t message = out.find("ended");
            ASSERT_NE(restore, std::string::npos);
            ASSERT_NE(message, std::string::npos);
            // Both share one terminal in this case, so the order in the output is the order in
            // which they were written.
            EXPECT_LT(restore, message);
        }
    }
}

// What standard error is told while a terminal shows the screen stands below
// the final screen once the program has ended, so that it is still there
// after exit, and never lands in the middle of the screen. While standard
// error is that terminal it waits for the end; sent elsewhere (2>err) it is
// written there at once, and its first 20 lines, with the count of the rest,
// are also written below the final screen.
TEST_F(TerminalOnPty, StandardErrorLinesStandBelowTheFinalScreen) {
    struct Case {
        const char* name;
        bool errorsToFile;
        int lines;
        int copiedBelow;
    };
    const Case cases[] = {
        {"standard error is the terminal", false, 3, 3},
        {"standard error is a file", true, 3, 3},
        {"a file, more lines than the copy holds", true, 25, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty(80, 25);
        const int err = tempFile();
        std::string told;
        for (int i = 1; i <= c.lines; ++i) {
            // reportStderrLine is given the text alone; the name in front and the line end are
            // expected from it.
            told += "veldran: failure " + std::to_string(i) + "\n";
        }
        std::string during, errDuring, after;
        {
            StdioSwap swap(pty.slave, pty.slave, c.errorsToFile ? err : pty.slave);
            terminalStart();
            gotoXY(3, 2);
            consoleWrite("Execution Statistics");
            terminalPresent(true);
            for (int i = 1; i <= c.lines; ++i) {
                reportStderrLine("failure " + std::to_string(i));
            }
            during = pty.drain();
            // Read while the presenter is still running, so that lines which arrive only at the
            // end would be missed here.
            errDuring = readWhole(err);
            terminalFinish();
            after = pty.drain();
        }
        close(err);
        EXPECT_EQ(during.find("failure"), std::string::npos) << "nothing in the screen";
        EXPECT_EQ(errDuring, c.errorsToFile ? told : "") << "written at once when not the screen";

        const std::size_t restore = after.find(terminalRestoreSequence(DialectXterm));
        ASSERT_NE(restore, std::string::npos);
        ASSERT_GT(after.find("veldran: failure 1"), restore) << "below the final screen";
        std::string below = after.substr(restore);
        // The pseudo-terminal puts a carriage return before each line feed; taking them out lets
        // the text be compared as it was written.
        std::erase(below, '\r');
        std::string expected;
        for (int i = 1; i <= c.copiedBelow; ++i) {
            expected += "veldran: failure " + std::to_string(i) + "\n";
        }
        if (c.copiedBelow < c.lines) {
            // With 25 lines told and 20 copied, the closing line counts the remaining 5.
            expected += "veldran: " + std::to_string(c.lines - c.copiedBelow) +
                        " more line(s) of this run are on standard error\n";
        }
        EXPECT_TRUE(below.ends_with(expected)) << below;
    }
}

// With standard input and output closed, the next files opened would take
// their numbers: the keyboard would read the area directory as keys and the
// final screen would be written into a message file.
TEST(TerminalPresenter, ClosedStandardDescriptorsAreNoFilesOfTheRun) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // The pipe is moved to a number from 10 up, away from the low ones this test is about, and
        // the child can still report through it after closing its standard streams.
        int keep = fcntl(report[1], F_DUPFD, 10);
        close(report[1]);
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        terminalStart();
        char name[] = "/tmp/veldran-areasXXXXXX";
        // A new file gets the lowest free number, so after the two closings it would become
        // standard input unless terminalStart has filled the gaps.
        int area = mkstemp(name);
        unlink(name);
        constexpr std::string_view AreaLine = "1 AREA\\ An area line read as keys\n";
        ssize_t n = write(area, AreaLine.data(), AreaLine.size());
        // Back at the start, the file would give its bytes to a keyboard that read it by mistake,
        // and fewer would be left for the read further down.
        lseek(area, 0, SEEK_SET);
        bool waiting = keyWaiting();
        int code = exitCodeOf([] { readKey(); });
        char line[16];
        ssize_t got = read(area, line, sizeof line);
        terminalFinish();
        // The child has no standard output and its checks would not reach the parent, so it sends
        // its five numbers as text.
        std::string result = std::to_string(area) + " " + std::to_string(waiting) + " " +
                             std::to_string(code) + " " + std::to_string(got) + " " +
                             std::to_string(n);
        n = write(keep, result.data(), result.size());
        _exit(0);
    }
    // The loop below ends when no writing end is open any more, so the parent has to give up its
    // own.
    close(report[1]);
    std::string result;
    char buf[64];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) {
        result.append(buf, static_cast<std::size_t>(n));
    }
    close(report[0]);
    waitpid(child, nullptr, 0);
    // The file gets a number above the standard ones, no key comes from it,
    // its bytes are still there to read, and the input counts as ended.
    int area = -1, waiting = -1, code = -1, got = -1, written = -1;
    std::sscanf(result.c_str(), "%d %d %d %d %d", &area, &waiting, &code, &got, &written);
    EXPECT_GT(area, STDERR_FILENO) << result;
    EXPECT_EQ(waiting, 0) << result;
    EXPECT_EQ(code, ExitInputEnded) << result;
    // The buffer holds 16 bytes and the line has 34, so a full buffer means that reading started
    // at the beginning of the file.
    EXPECT_EQ(got, 16) << result;
    EXPECT_EQ(written, 34) << result;
}

} // namespace
