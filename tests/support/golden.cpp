/*
 * Renders the virtual screen as text and holds it against a stored file. A caller passes the text
 * of screenDump to expectGoldenScreen, which puts the comment lines before it and then either
 * writes the file or compares the two as whole strings. Only when they differ are both split into
 * lines for describeDifferences, which words the failure and has no say in the result.
 */
#include "tests/support/golden.h"

#include "platform/screen.h"
#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";

// The comments after the caller's own lines; the same in every golden file.
constexpr std::string_view HowToRead =
    "# Each screen row is three lines: \"NN|\" and the row's text (CP437 shown as UTF-8,\n"
    "# blanks at the end dropped), \" f|\" the foreground colour of each cell, \" b|\" its\n"
    "# background colour, one hex digit a cell, 8 added to the background of a blinking cell.\n"
    "# Written by tests/test_golden.cpp. After a deliberate change of the screen, write the\n"
    "# files anew with  VELDRAN_UPDATE_GOLDEN=1 ctest --test-dir build/test -R Golden\n";

std::string_view shapeName(CursorShape shape) {
    switch (shape) {
    case CursorHidden:
        return "hidden";
    case CursorNormal:
        return "normal";
    case CursorSolid:
        return "solid";
    }
    // Reached only by a value outside the three enumerators.
    return "unknown";
}

// The line feed that ends the text adds no empty line after it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Comment lines begin with "#" and the cursor line with a letter, so neither passes; the " f|" and
// " b|" lines fail on their blank.
bool isRowTextLine(std::string_view line) {
    return line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
           line[1] <= '9' && line[2] == '|';
}

// The cell column (from 1, after the "NN|" gutter) of the first character
// where two lines differ; UTF-8 continuation bytes take no column.
int firstDifferentColumn(std::string_view a, std::string_view b) {
    int column = 0;
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
        // Past the end of the shorter line no byte counts as the same, so a line that merely goes
        // on longer differs at its first extra character.
        const bool sameByte = i < a.size() && i < b.size() && a[i] == b[i];
        const unsigned char byte = static_cast<unsigned char>(i < a.size() ? a[i] : b[i]);
        const bool startsCharacter = (byte & 0xC0) != 0x80;
        if (startsCharacter) {
            ++column;
        }
        if (!sameByte) {
            // Takes off the three gutter characters: "05|ab" and "05|ac" part at the fifth
            // character, which is column 2. A difference inside the gutter gives -2 to 0.
            return column - 3;
        }
    }
    return 0;
}

// The first differing rows of two golden texts, each as its three lines
// expected and as shown, with a mark under the first differing cell.
std::string describeDifferences(const std::vector<std::string>& expected,
                                const std::vector<std::string>& actual) {
    std::ostringstream out;
    const std::size_t lines = std::max(expected.size(), actual.size());
    auto lineAt = [](const std::vector<std::string>& v, std::size_t i) {
        return i < v.size() ? v[i] : std::string("<no line>");
    };
    // The rows start after the comments and the cursor line, where both
    // texts agree on the layout.
    std::size_t firstRowLine = 0;
    while (firstRowLine < actual.size() && !isRowTextLine(actual[firstRowLine])) {
        ++firstRowLine;
    }
    std::set<std::size_t> blocks; // line index of each differing block's first line
    for (std::size_t i = 0; i < lines; ++i) {
        if (lineAt(expected, i) != lineAt(actual, i)) {
            // Rounds down to the row's first line, so that a row whose text and colours both
            // changed is one entry in the set: the fifth row line (offset 4) gives 4 / 3 * 3 = 3,
            // the start of the second row.
            blocks.insert(i < firstRowLine ? i : firstRowLine + (i - firstRowLine) / 3 * 3);
        }
    }
    if (expected.size() != actual.size()) {
        out << "the golden file has " << expected.size() << " lines, the screen gives "
            << actual.size() << "\n";
    }
    out << blocks.size() << " differing row(s) or header line(s); the first ones:\n";
    int shown = 0;
    for (std::size_t start : blocks) {
        // The count above covers all the blocks; only four are printed.
        if (++shown > 4) {
            break;
        }
        const std::size_t count = start < firstRowLine ? 1 : 3;
        for (std::size_t i = start; i < start + count; ++i) {
            const std::string want = lineAt(expected, i);
            const std::string got = lineAt(actual, i);
            out << "  golden " << want << "\n";
            out << "  screen " << got << "\n";
            // Header lines have no gutter to count columns from, so they get no mark.
            if (want != got && i >= firstRowLine) {
                const int column = firstDifferentColumn(want, got);
                // Nine blanks match the width of "  golden ", and the 2 more make up for the
                // gutter: column 1 puts the mark 12 places in, under the first cell. The lowest
                // column, -2, gives no padding.
                out << "         " << std::string(static_cast<std::size_t>(column) + 2, ' ')
                    << "^ column " << column << "\n";
            }
        }
    }
    return out.str();
}

} // namespace

std::string screenDump() {
    std::string out = "screen " + std::to_string(screenWidth()) + " x " +
                      std::to_string(screenHeight()) + ", cursor at column " +
                      std::to_string(cursorColumn()) + " row " + std::to_string(cursorRow()) +
                      ", " + std::string(shapeName(cursorShape())) + "\n";
    for (int row = 1; row <= screenHeight(); ++row) {
        // Built by appending: a literal + a temporary trips a false -Wrestrict
        // in GCC 12 at -O3.
        std::string number = row < 10 ? "0" : "";
        // Two digits, as isRowTextLine expects them: row 5 becomes "05".
        number += std::to_string(row);
        std::string foreground = " f|";
        std::string background = " b|";
        for (int column = 1; column <= screenWidth(); ++column) {
            const std::uint8_t attr = screenCell(column, row).attr;
            foreground += HexDigits[attr & 0x0F];
            // Bits 4 to 6 are the background and bit 7 is the blink: 0x1F gives the digits F and
            // 1, 0x9F gives F and 9.
            background += HexDigits[((attr >> 4) & 0x07) | ((attr & 0x80) != 0 ? 8 : 0)];
        }
        out += number + "|" + screenRowText(row) + "\n" + foreground + "\n" + background + "\n";
    }
    return out;
}

void expectGoldenScreen(std::string_view name, const std::vector<std::string>& about,
                        const std::string& dump) {
    std::string text;
    for (const std::string& line : about) {
        text += "# " + line + "\n";
    }
    text += HowToRead;
    text += dump;

    const char* source = std::getenv("VELDRAN_SOURCE_DIR");
    // A failed ASSERT returns from this function, so no path is built from a null pointer.
    ASSERT_NE(source, nullptr) << "VELDRAN_SOURCE_DIR names the source tree; CMake sets it";
    const fs::path file = fs::path(source) / "tests" / "golden" / (std::string(name) + ".txt");

    const char* update = std::getenv("VELDRAN_UPDATE_GOLDEN");
    if (update != nullptr && std::string_view(update) == "1") {
        // writeBytes needs the directory to be there already.
        fs::create_directories(file.parent_path());
        writeBytes(file, text);
        std::cout << "wrote " << file.string() << "\n";
        return;
    }
    // Without this check a missing file would read as empty and be reported as a difference in
    // every line.
    ASSERT_TRUE(fs::exists(file)) << "no golden file " << file.string()
                                  << "; write it with VELDRAN_UPDATE_GOLDEN=1";
    const std::string golden = readBytes(file);
    if (golden != text) {
        // Not fatal: the caller goes on and can check further screens.
        ADD_FAILURE() << "the screen differs from " << file.string() << "\n"
                      << describeDifferences(linesOf(golden), linesOf(text));
    }
}
