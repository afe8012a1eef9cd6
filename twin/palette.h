// The colours of the program's screens, named once by the part they play, so
// that every screen shows the same part in the same PC text colour.
//
// The full screens (the settings screen, the list editor, the processing
// window, the statistics) are white text on blue, with an accent of yellow
// (values, key names, labels of figures) and headings in light cyan. The
// current field or entry stands out as a bar of blue on white. A question in a
// window of its own (save the changes? which sort order?) is cyan, with its
// chosen answer on blue. What must not be missed (an error box, a notice, a
// help popup, the comment window, the processing window's key help) is red,
// with its chosen answer on black.
#pragma once

#include "platform/screen.h"

// The console beneath every window, as the program clears it, and the text
// a DOS program writes on it (the shell of F9).
constexpr int PaletteConsole = ColourBlack;
constexpr int PaletteConsoleText = ColourLightGrey;

constexpr int PaletteScreen = ColourBlue;
constexpr int PaletteText = ColourWhite;
constexpr int PaletteAccent = ColourYellow;
constexpr int PaletteHeading = ColourLightCyan;
// A rule line between groups of figures.
constexpr int PaletteRule = ColourCyan;

// Blue on light grey: only the low three bits of a background count.
constexpr int PaletteBar = ColourWhite;
constexpr int PaletteBarText = ColourBlue;

constexpr int PaletteQuestion = ColourCyan;
constexpr int PaletteQuestionChosen = ColourBlue;

constexpr int PaletteAlarm = ColourRed;
constexpr int PaletteAlarmChosen = ColourBlack;
