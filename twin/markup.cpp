#include "twin/markup.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// The sixteen colour letters, in the order of the PC colour numbers 0 to 15.
// Brown is the small n and yellow the capital Y.
constexpr std::string_view MarkupLetters = "kbgcrmnwKBGCRMYW";

// Line feed, carriage return, bell and backspace take no cell in any print.
constexpr bool isSkippedControl(unsigned char ch) {
    return ch == 0x0A || ch == 0x0D || ch == 0x07 || ch == 0x08;
}

// Reads a displayed text one cell character at a time; with markup on, a
// colour code changes the current foreground and yields nothing.
struct TextReader {
    std::string_view text;
    bool markup;
    int foreground;
    std::size_t pos = 0;

    bool next(std::uint8_t& out) {
        while (pos < text.size()) {
            auto ch = static_cast<std::uint8_t>(text[pos]);
            if (ch == 0) {
                pos = text.size();
                return false;
            }
            if (isSkippedControl(ch)) {
                ++pos;
                continue;
            }
            if (markup && ch == '/' && pos + 2 < text.size() && text[pos + 1] == '/') {
                int colour = markupColour(static_cast<std::uint8_t>(text[pos + 2]));
                if (colour >= 0) {
                    foreground = colour;
                    pos += 3;
                    continue;
                }
            }
            // A "/" that starts no code is shown, and reading goes on at the
            // character after it, which may itself start a code.
            out = ch;
            ++pos;
            return true;
        }
        return false;
    }
};

int cellsOf(std::string_view text, bool markup) {
    TextReader reader{text, markup, ColourKeep};
    int cells = 0;
    std::uint8_t ch = 0;
    while (reader.next(ch)) {
        ++cells;
    }
    return cells;
}

// The attribute a cell gets when a character is written into it; either
// colour may be ColourKeep.
std::uint8_t printedAttribute(std::uint8_t old, int background, int foreground) {
    bool keepBackground = background == ColourKeep;
    bool keepForeground = foreground == ColourKeep;
    if (keepBackground && keepForeground) {
        return old;
    }
    if (keepBackground) {
        return static_cast<std::uint8_t>((old & 0xF0) + foreground);
    }
    auto backgroundBits = (background & 7) << 4;
    if (keepForeground) {
        return static_cast<std::uint8_t>((old & 0x0F) + backgroundBits);
    }
    return static_cast<std::uint8_t>(foreground + backgroundBits);
}

int floorHalf(int n) {
    return n >= 0 ? n / 2 : -((1 - n) / 2);
}

// The interior offset a column value starts at; -1 is the left frame cell.
// Returns false for a column that writes nothing.
bool startOffset(const TextWindow& w, int column, int cells, int& offset) {
    int inner = innerWidth(w);
    switch (column) {
    case ColumnLeftPad:
    case ColumnLeft:
        offset = 0;
        return true;
    case ColumnCentre:
        offset = floorHalf(inner - 1) - floorHalf(std::max(cells, 1) - 1);
        offset = offset < 1 ? 0 : offset;
        return true;
    case ColumnRight:
        offset = inner - cells;
        offset = offset < 1 ? 0 : offset;
        return true;
    default:
        break;
    }
    if (column == 0) {
        offset = -1;
        return true;
    }
    offset = column;
    return column >= 1 && column < w.right;
}

bool windowUsable(const TextWindow& w) {
    if (w.right < w.left || w.bottom < w.top) {
        return false;
    }
    auto cells = static_cast<std::size_t>(w.right - w.left + 1) *
                 static_cast<std::size_t>(w.bottom - w.top + 1);
    return !w.image.empty() && w.image.size() == cells;
}

std::size_t rowStart(const TextWindow& w, int row) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(w.right - w.left + 1);
}

// Copies one image row to the screen, from the first column written (the left
// frame column for column 0, else the first interior column) to right - 1.
void drawRow(const TextWindow& w, int row, int fromFrame) {
    int first = fromFrame ? w.left : w.left + 1;
    int last = w.right - 1;
    if (w.visible != 1 || last < first) {
        return;
    }
    const Cell* cells =
        w.image.data() + rowStart(w, row) + static_cast<std::size_t>(first - w.left);
    screenWriteRect(first, w.top + row, last, w.top + row, cells);
}

void printInto(TextWindow& w, int column, int row, int background, int foreground,
               std::string_view text, bool markup) {
    if (!windowUsable(w) || row < 0 || row > frameBottom(w) - w.top) {
        return;
    }
    int cells = cellsOf(text, markup);
    int offset = 0;
    if (!startOffset(w, column, cells, offset)) {
        return;
    }
    int inner = innerWidth(w);
    // The first interior cell of the row; offsets count from it.
    std::size_t base = rowStart(w, row) + 1;
    auto cellAt = [&](int at) -> Cell& {
        return w.image[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(base) + at)];
    };

    TextReader reader{text, markup, foreground};
    int written = 0;
    std::uint8_t ch = 0;
    // From the frame cell at most innerWidth cells are written; elsewhere
    // writing stops at the interior's right edge.
    while ((column == 0 ? written < inner : offset < inner) && reader.next(ch)) {
        Cell& cell = cellAt(offset);
        cell.ch = ch;
        cell.attr = printedAttribute(cell.attr, background, reader.foreground);
        ++offset;
        ++written;
    }
    if (column == ColumnLeftPad) {
        for (int at = cells; at < inner; ++at) {
            Cell& cell = cellAt(at);
            cell.ch = 0x20;
            cell.attr = printedAttribute(cell.attr, background, reader.foreground);
        }
    }
    drawRow(w, row, column == 0);
}

// Straight onto the screen: the cells from the column to the end of the
// text's reach are read, written into and put back in one row write.
void putAt(int column, int row, int background, int foreground, std::string_view text,
           bool markup) {
    int width = screenWidth();
    if (row > screenHeight()) {
        return;
    }
    row = row < 1 ? 1 : row;
    if (column < 1 || column > width) {
        return;
    }
    std::size_t length = text.find('\0');
    length = length == std::string_view::npos ? text.size() : length;
    int end = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(column) + length + 1,
                                                     static_cast<std::size_t>(width)));
    std::vector<Cell> cells;
    try {
        cells.resize(static_cast<std::size_t>(end - column + 1));
    } catch (const std::bad_alloc&) {
        return;
    }
    screenReadRect(column, row, end, row, cells.data());
    TextReader reader{text, markup, foreground};
    std::uint8_t ch = 0;
    for (int at = column; at <= end && reader.next(ch); ++at) {
        Cell& cell = cells[static_cast<std::size_t>(at - column)];
        cell.ch = ch;
        cell.attr = printedAttribute(cell.attr, background, reader.foreground);
    }
    screenWriteRect(column, row, end, row, cells.data());
}

// The one body of the four formatted prints: formats into a 100-byte buffer,
// so a formatted text holds at most 99 characters, then prints into the
// window, or at the screen position when there is none.
void printFormatted(TextWindow* w, int column, int row, int background, int foreground, bool markup,
                    const char* format, std::va_list args) {
    std::array<char, 100> buffer{};
    if (format == nullptr || std::vsnprintf(buffer.data(), buffer.size(), format, args) < 0) {
        buffer[0] = '\0';
    }
    const std::string_view text(buffer.data());
    if (w != nullptr) {
        printInto(*w, column, row, background, foreground, text, markup);
    } else {
        putAt(column, row, background, foreground, text, markup);
    }
}

} // namespace

int markupColour(unsigned char letter) {
    std::size_t at = MarkupLetters.find(static_cast<char>(letter));
    return letter == 0 || at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int markupWidth(std::string_view text) {
    return cellsOf(text, true);
}
int plainWidth(std::string_view text) {
    return cellsOf(text, false);
}

std::string shownText(std::string_view text, bool markup) {
    TextReader reader{text, markup, ColourKeep};
    std::string shown;
    std::uint8_t ch = 0;
    while (reader.next(ch)) {
        shown += static_cast<char>(ch);
    }
    return shown;
}

void printMarkup(TextWindow& w, int column, int row, int background, int foreground,
                 std::string_view text) {
    printInto(w, column, row, background, foreground, text, true);
}

void printPlain(TextWindow& w, int column, int row, int background, int foreground,
                std::string_view text) {
    printInto(w, column, row, background, foreground, text, false);
}

void printMarkupFormatted(TextWindow& w, int column, int row, int background, int foreground,
                          const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    printFormatted(&w, column, row, background, foreground, true, format, args);
    va_end(args);
}

void printPlainFormatted(TextWindow& w, int column, int row, int background, int foreground,
                         const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    printFormatted(&w, column, row, background, foreground, false, format, args);
    va_end(args);
}

void clearRow(TextWindow& w, int row, int background) {
    if (!windowUsable(w) || row < 0 || row > frameBottom(w) - w.top - 1) {
        return;
    }
    auto attr = static_cast<std::uint8_t>((background & 7) << 4);
    std::size_t base = rowStart(w, row) + 1;
    for (int at = 0; at < innerWidth(w); ++at) {
        w.image[base + static_cast<std::size_t>(at)] = Cell{0x20, attr};
    }
    drawRow(w, row, false);
}

void printTextRows(TextWindow& w, std::span<const TextRow> rows, int background) {
    for (const TextRow& r : rows) {
        printMarkup(w, r.column, r.row, background, r.foreground, r.text);
    }
}

void putMarkupAt(int column, int row, int background, int foreground, std::string_view text) {
    putAt(column, row, background, foreground, text, true);
}

void putPlainAt(int column, int row, int background, int foreground, std::string_view text) {
    putAt(column, row, background, foreground, text, false);
}

void putMarkupAtFormatted(int column, int row, int background, int foreground, const char* format,
                          ...) {
    std::va_list args;
    va_start(args, format);
    printFormatted(nullptr, column, row, background, foreground, true, format, args);
    va_end(args);
}

void putPlainAtFormatted(int column, int row, int background, int foreground, const char* format,
                         ...) {
    std::va_list args;
    va_start(args, format);
    printFormatted(nullptr, column, row, background, foreground, false, format, args);
    va_end(args);
}
