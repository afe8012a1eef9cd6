// Golden screens: the whole virtual screen, every cell's character and
// colours and the cursor, kept as a readable text file in tests/golden and
// compared whole: a moved window, a wrong colour or a lost shadow fails it,
// where a search for the screen's texts would pass.
//
// A golden file begins with comment lines ("# ...") that say what the screen
// is and how the file is read, then a line with the screen's size and the
// cursor, then three lines for each screen row:
//
//     05|           ║            Currently Processing Messages In           ║██
//      f|77777777777FFFFFFFFFFFFFBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBFFFFFFFFFFFF887777777777
//      b|00000000000111111111111111111111111111111111111111111111111111111111000000000000
//
// the row's text (CP437 shown as its UTF-8 look-alikes, as screenRowText
// gives it, blanks at the end dropped), then one hex digit a cell for the
// foreground colour and for the background colour, 8 added to the background
// digit of a blinking cell.
//
// The files are written by the tests themselves: with VELDRAN_UPDATE_GOLDEN=1
// in the environment expectGoldenScreen writes the file instead of comparing,
// so after a deliberate change of a screen
//
//     VELDRAN_UPDATE_GOLDEN=1 ctest --test-dir build/test -R Golden
//
// writes them anew, and git diff tests/golden shows what changed. The files
// are found through VELDRAN_SOURCE_DIR, which CMake gives every test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The screen as it is now, in the golden file's form after its comments.
std::string screenDump();

// Compares a dump with tests/golden/<name>.txt, comments included; any
// difference fails the test with the first differing rows side by side.
// `about` becomes the file's first comment lines: what the screen is, and
// what was pinned so that it depends on no clock and no disk.
void expectGoldenScreen(std::string_view name, const std::vector<std::string>& about,
                        const std::string& dump);
