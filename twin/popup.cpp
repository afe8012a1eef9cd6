#include "twin/popup.h"

#include "platform/programexit.h"
#include "platform/screen.h"
#include "twin/noticeline.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

constexpr char ShadowBlock = '\xDB';

// The box as one text: a line per row, each but the last followed by a line
// feed and a carriage return. With the wrap advance off, each line fills the
// window's width exactly without moving on or scrolling.
std::string composeBox(int width, int height, const FrameGlyphs& g) {
    std::string box;
    int inner = std::max(width - 2, 0);
    box.reserve(static_cast<std::size_t>((inner + 4) * height));
    for (int line = 1; line <= height; ++line) {
        bool topLine = line == 1;
        bool bottomLine = !topLine && line == height;
        std::uint8_t first = topLine ? g.topLeft : bottomLine ? g.bottomLeft : g.vertical;
        std::uint8_t fill = topLine || bottomLine ? g.horizontal : std::uint8_t{' '};
        std::uint8_t last = topLine ? g.topRight : bottomLine ? g.bottomRight : g.vertical;
        box += static_cast<char>(first);
        box.append(static_cast<std::size_t>(inner), static_cast<char>(fill));
        if (width > 1) {
            box += static_cast<char>(last);
        }
        if (line != height) {
            box += "\n\r";
        }
    }
    return box;
}

// Paints the part of a shadow rectangle that lies on the screen: blocks
// across the given width on each row, in the current colours.
void paintShadow(int left, int top, int right, int bottom, int paintedRows) {
    int lastColumn = std::min(right, screenWidth());
    int lastRow = std::min(bottom, screenHeight());
    if (left > lastColumn || top > lastRow || left < 1 || top < 1) {
        return;
    }
    setTextWindow(left, top, lastColumn, lastRow);
    std::string row(static_cast<std::size_t>(lastColumn - left + 1), ShadowBlock);
    int rows = std::min(paintedRows, lastRow - top + 1);
    for (int i = 1; i <= rows; ++i) {
        gotoXY(1, i);
        consoleWrite(row);
    }
}

} // namespace

int openPopup(int left, int top, int right, int bottom, int background, int foreground, int frame,
              int shadowColour) {
    // A box reaching past the screen is drawn on the part that lies on it,
    // never into whatever text window happened to be set before.
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, screenWidth());
    bottom = std::min(bottom, screenHeight());
    if (left > right || top > bottom) {
        return 0;
    }
    setTextWindow(left, top, right, bottom);
    textBackground(background);
    textColour(foreground);
    gotoXY(1, 1);
    int width = textWindowRight() - textWindowLeft() + 1;
    int height = textWindowBottom() - textWindowTop() + 1;

    std::string box;
    try {
        box = composeBox(width, height, frameGlyphs(frame));
    } catch (const std::bad_alloc&) {
        consoleWrite("Error Mallocing\n");
        exitProgram(ExitNormal);
    }

    setWrapAdvance(false);
    consoleWrite(box);

    if (shadowColour != -1) {
        textColour(shadowColour);
        int startRow = std::max(std::abs(bottom - top) / 5, 1);
        int startColumn = shadowStartColumn(left, right);
        // Right shadow: two columns beside the box, down to the row below it.
        paintShadow(right + 1, top + startRow, right + 2, bottom + 1,
                    bottom + 1 - top - startRow + 1);
        // Bottom shadow: its text window spans two rows, only the first painted.
        paintShadow(left + startColumn, bottom + 1, right + 2, bottom + 2, 1);
    }

    setWrapAdvance(true);
    bool hasInterior = right - left >= 2 && bottom - top >= 2;
    if (frame == FrameNone || !hasInterior) {
        setTextWindow(left, top, right, bottom);
    } else {
        setTextWindow(left + 1, top + 1, right - 1, bottom - 1);
    }
    textColour(foreground);
    return 0;
}

void centreLine(std::string_view text) {
    int width = textWindowRight() - textWindowLeft() + 1;
    int line = whereY();

    // A copy cut after the width-th counted character; line feed, carriage
    // return and bell take no place on the line, and a NUL ends the text.
    std::string copy;
    int counted = 0;
    for (char ch : text) {
        if (ch == '\0' || counted >= width) {
            break;
        }
        copy += ch;
        if (ch != '\n' && ch != '\r' && ch != '\a') {
            ++counted;
        }
    }

    int height = textWindowBottom() - textWindowTop() + 1;
    int clearLine = !copy.empty() && copy.front() == '\n' ? line + 1 : line;
    if (clearLine <= height) {
        gotoXY(1, clearLine);
        clearToEndOfLine();
    }
    int cells = std::max(counted, 1);
    gotoXY((width - 1) / 2 - (cells - 1) / 2 + 1, line);
    consoleWrite(copy);
    // A popup's line is a notice ("One Moment Please.."); without a terminal
    // it is told on standard error. Its texts carry no colour codes.
    const std::array<std::string_view, 1> texts{copy};
    tellWithoutScreen(texts);
}

void centreLineFar(std::string_view text) {
    centreLine(text);
}
