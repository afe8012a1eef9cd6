/*
 * Draws the screen seen while areas are processed: a progress window whose rows are rewritten in
 * place, and a key help window that stays as first drawn. The screen is opened first, since the
 * row functions write into the progress window handed to them, and closed last. Each kind of text
 * has a fixed row, so one can change without redrawing the others. The waiting popup at the end
 * stands apart from both windows.
 */
#include "trim/progress.h"

#include "run/report.h"
#include "run/runstate.h"
#include "twin/markup.h"
#include "twin/palette.h"
#include "twin/popup.h"

#include <array>
#include <charconv>
#include <string>

namespace {

constexpr int ProgressBackground = PaletteScreen;
constexpr int KeyHelpBackground = PaletteAlarm;
constexpr int TitleForeground = PaletteText;
constexpr int HeadingForeground = PaletteHeading;
constexpr int ValueForeground = PaletteAccent;

// Rows count inside the frame: the progress window spans screen rows 2 to 12, which leaves 1 to 9,
// so ChangeRow is the last that fits.
constexpr int TitleRow = 1;
constexpr int HeadingRow = 3;
constexpr int DescriptionRow = 5;
constexpr int MessageNumberRow = 6;
constexpr int MessageNumberColumn = 36;
constexpr int ResettingRow = 7;
constexpr int TrimmingRow = 8;
constexpr int ChangeRow = 9;
constexpr int KeyHelpRow = 1;

} // namespace

void openProcessingScreen(ProcessingScreen& screen) {
    createWindow(screen.progress, 12, 2, 68, 12, ProgressBackground, TitleForeground, FrameDouble,
                 ShadowGrey);
    createWindow(screen.keyHelp, 18, 15, 62, 17, KeyHelpBackground, TitleForeground, FrameSingle,
                 ShadowGrey);
    printMarkup(screen.progress, ColumnCentre, TitleRow, ProgressBackground, TitleForeground,
                "VELDRAN 1.10");
    printMarkup(screen.progress, ColumnCentre, HeadingRow, ProgressBackground, HeadingForeground,
                "Currently Processing Messages In");
    if (runState.preview) {
        printPreviewTitle(screen.progress);
    }
    printMarkup(screen.keyHelp, ColumnCentre, KeyHelpRow, KeyHelpBackground, TitleForeground,
                "ESC //YEXIT   //WF1 //Y Skip Current Area");
    // Shown only once their fixed text is in place.
    showWindow(screen.progress);
    showWindow(screen.keyHelp);
}

void closeProcessingScreen(ProcessingScreen& screen) {
    closeWindow(screen.progress);
    closeWindow(screen.keyHelp);
}

// The row is cleared first because a shorter centred description would leave both ends of the
// previous one standing. The description is printed plain, so a colour code in it is not acted on.
void showAreaDescription(TextWindow& progress, std::string_view description) {
    clearRow(progress, DescriptionRow, ProgressBackground);
    printPlain(progress, ColumnCentre, DescriptionRow, ProgressBackground, TitleForeground,
               description);
    printMarkup(progress, ColumnCentre, MessageNumberRow, ProgressBackground, HeadingForeground,
                "Current Message #:    ");
}

void showMessageNumber(TextWindow& progress, std::int64_t number) {
    // Shown for every message read: digits and blanks, which hold no colour
    // code, so they are printed plain, without a format.
    std::array<char, 24> text{};
    // An int64 takes at most 20 characters with its sign, so the conversion fits in 22 and the two
    // blanks always have room. They wipe up to two digits of a longer number before: 98 after 1005
    // covers all four.
    char* end = std::to_chars(text.data(), text.data() + text.size() - 2, number).ptr;
    *end++ = ' ';
    *end++ = ' ';
    printPlain(progress, MessageNumberColumn, MessageNumberRow, ProgressBackground, ValueForeground,
               std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

void showResettingPointers(TextWindow& progress) {
    printMarkup(progress, ColumnCentre, ResettingRow, ProgressBackground, TitleForeground,
                "Resetting Pointers");
}

void clearResettingPointers(TextWindow& progress) {
    clearRow(progress, ResettingRow, ProgressBackground);
}

// Does not clear the row: after the longer waiting text, which shares it, clearTrimming or
// clearProgressRows has to come first.
void showTrimming(TextWindow& progress) {
    printMarkup(progress, ColumnCentre, TrimmingRow, ProgressBackground, TitleForeground,
                "Currently Trimming Unwanted Text");
}

void showWaitingForNodes(TextWindow& progress) {
    clearRow(progress, TrimmingRow, ProgressBackground);
    printMarkup(progress, ColumnCentre, TrimmingRow, ProgressBackground, TitleForeground,
                "Waiting For Board Nodes To Close Message Files");
}

void clearTrimming(TextWindow& progress) {
    clearRow(progress, TrimmingRow, ProgressBackground);
    clearRow(progress, ChangeRow, ProgressBackground);
}

void showChange(TextWindow& progress, std::string_view text) {
    clearRow(progress, ChangeRow, ProgressBackground);
    if (text.find('\0') == std::string_view::npos) {
        printMarkup(progress, ColumnCentre, ChangeRow, ProgressBackground, ValueForeground, text);
        return;
    }
    // The view cannot be changed, so only a text holding a NUL is copied. Each NUL becomes one
    // blank, which keeps the length.
    std::string shown(text);
    for (char& ch : shown) {
        if (ch == '\0') {
            ch = ' ';
        }
    }
    printMarkup(progress, ColumnCentre, ChangeRow, ProgressBackground, ValueForeground, shown);
}

// Leaves ChangeRow alone, unlike clearTrimming, so the last change stays visible.
void clearProgressRows(TextWindow& progress) {
    clearRow(progress, ResettingRow, ProgressBackground);
    clearRow(progress, TrimmingRow, ProgressBackground);
}

// The popup is still open on return.
void showOneMomentPlease() {
    openPopup(28, 6, 52, 8, PaletteAlarm, PaletteText, FrameDouble, ColourDarkGrey);
    centreLine("One Moment Please..");
}
