#include "config/lineedit.h"

#include "config/edithelp.h"
#include "platform/screen.h"
#include "twin/markup.h"

#include <algorithm>

namespace {

// Byte 72 holds column 73, the last character; byte 73 the NUL.
constexpr std::size_t LastCharByte = EditColumnLast - 1;

constexpr int TabWidth = 8;

// The comment row inside the comment window, as a text area for the cursor.
constexpr int CommentAreaLeft = 4;
constexpr int CommentAreaRight = 76;
constexpr int CommentAreaRow = 2;

std::size_t byteAt(int column) {
    return static_cast<std::size_t>(column - 1);
}

LineEditResult storeCharacter(SearchText& line, int& column, char ch, bool insertMode) {
    const std::size_t at = byteAt(column);
    if (insertMode && at < LastCharByte) {
        // The line keeps its length: what stood in column 73 is lost.
        std::copy_backward(line.begin() + at, line.begin() + LastCharByte,
                           line.begin() + LastCharByte + 1);
    }
    line[at] = ch;
    // On the last column the cursor stays, so typing there replaces that
    // character again and again.
    if (column < EditColumnLast) {
        ++column;
    }
    return LineKeyChanged;
}

LineEditResult moveTo(int& column, int target) {
    if (column == target) {
        return LineKeyIgnored;
    }
    column = target;
    return LineKeyMoved;
}

void printComment(TextWindow& window, const SearchText& comment) {
    // Padded to the row's end, so that a control byte the row cannot show
    // leaves no stale cell behind.
    printPlain(window, ColumnLeftPad, 1, CommentBackground, CommentForeground,
               searchString(comment));
}

} // namespace

bool isCharacterKey(KeyCode key) {
    const unsigned scan = key >> 8;
    const unsigned ch = key & 0xFFu;
    if (scan != 0) {
        return ch >= 0x20 && ch <= 0x7E;
    }
    // A code of 0 would put a NUL into the line and cut it short.
    return ch != 0;
}

void setBlankLine(SearchText& line) {
    std::fill(line.begin(), line.begin() + SearchTextMax, ' ');
    line[SearchTextMax] = '\0';
}

void blankToEndOfLine(SearchText& line, int column) {
    if (column < EditColumnFirst || column > EditColumnLast) {
        return;
    }
    std::fill(line.begin() + byteAt(column), line.begin() + SearchTextMax, ' ');
}

LineEditResult editLineKey(SearchText& line, int& column, KeyCode key, bool insertMode) {
    const bool atEnd = column >= EditColumnEnd;
    LineEditResult result = LineKeyIgnored;
    switch (key) {
    case KeyHome:
        result = moveTo(column, EditColumnFirst);
        break;
    case KeyEnd:
        result = moveTo(column, EditColumnLast);
        break;
    case KeyLeft:
        if (column > EditColumnFirst) {
            result = moveTo(column, column - 1);
        }
        break;
    case KeyRight:
        if (!atEnd) {
            result = moveTo(column, column + 1);
        }
        break;
    case KeyBackspace:
        if (column > EditColumnFirst) {
            --column;
            line[byteAt(column)] = ' ';
            result = LineKeyChanged;
        }
        break;
    case KeyDel:
        if (!atEnd) {
            const std::size_t at = byteAt(column);
            std::copy(line.begin() + at + 1, line.begin() + LastCharByte + 1, line.begin() + at);
            line[LastCharByte] = ' ';
            result = LineKeyChanged;
        }
        break;
    case KeyF6:
        // From the end position there is no character left to blank.
        if (!atEnd) {
            blankToEndOfLine(line, column);
            result = LineKeyChanged;
        }
        break;
    case KeyTab:
        if (!atEnd) {
            result = moveTo(column, column + TabWidth < EditColumnLast ? column + TabWidth
                                                                       : EditColumnLast);
        }
        break;
    case KeyShiftTab:
        if (!atEnd) {
            result = moveTo(column, column > TabWidth ? column - TabWidth : EditColumnFirst);
        }
        break;
    default:
        if (!atEnd && isCharacterKey(key)) {
            result = storeCharacter(line, column, static_cast<char>(key & 0xFF), insertMode);
        }
        break;
    }
    line[SearchTextMax] = '\0';
    return result;
}

bool insertModeOn() {
    return (shiftState() & ShiftInsert) != 0;
}

void showInsertModeCursor() {
    setCursorShape(insertModeOn() ? CursorSolid : CursorNormal);
}

void placeEditCursor(int column, int row) {
    gotoXY(std::min(column, EditColumnLast), row);
}

void editCommentLine(TextWindow& commentWindow, SearchText& comment) {
    setTextWindow(CommentAreaLeft, CommentAreaRow, CommentAreaRight, CommentAreaRow);
    int column = EditColumnFirst;
    placeEditCursor(column, 1);
    printComment(commentWindow, comment);

    for (;;) {
        showInsertModeCursor();
        const KeyCode key = readKey();
        if (key == KeyEsc || key == KeyEnter) {
            return;
        }
        if (key == KeyIns) {
            // The keyboard has turned its insert toggle over; the next wait
            // shows the new mode in the cursor.
            continue;
        }
        if (key == KeyF1 || key == KeyF2 || key == KeyF3) {
            if (column >= EditColumnEnd) {
                continue;
            }
            showEditorHelp(key == KeyF3 ? HelpCharacterChart : HelpCommentKeys);
            printComment(commentWindow, comment);
            placeEditCursor(column, 1);
            continue;
        }
        const LineEditResult result = editLineKey(comment, column, key, insertModeOn());
        if (result == LineKeyIgnored) {
            continue;
        }
        if (key != KeyHome) {
            printComment(commentWindow, comment);
        }
        placeEditCursor(column, 1);
    }
}
