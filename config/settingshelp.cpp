// The help windows of the settings screen: F1 explains the current field, F2
// lists the active keys.
#include "config/settingsscreen.h"

#include "platform/keys.h"
#include "twin/markup.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace {

// Looks a topic number up in a constant table, paints that topic's rows in a framed window and
// waits for one key. Each row carries its own column, row, starting colour and text, so a help
// text is changed here without touching the drawing code. The settings loop passes the current
// field's index or SettingsHelpKeys, and it hides the cursor before the call and shows it again
// afterwards.
constexpr int HelpBackground = PaletteAlarm;

// Within a row //Y and //W switch the colour from there on. The last row sits on the window's
// bottom frame, not inside it.
constexpr auto keyRows = std::to_array<TextRow>({
    {ColumnCentre, 1, PaletteText, "Active Key Help"},
    {1, 3, PaletteAccent, "ESC  //WExit Configuration     //YF1   //WContext Help"},
    {1, 4, PaletteAccent, "F2   //WActive Key Help        //YF3   //WEdit Remove List"},
    {1, 5, PaletteAccent, "F9   //WDos Shell              //Y+ -  //WIncrement/Decrement"},
    // The arrows are the CP437 up and down arrows.
    {1, 6, PaletteAccent, "\x18 \x19  //WMove Select Bar        //YDEL  //WDelete Char"},
    {ColumnCentre, 8, PaletteText, "[ //YPress ENTER To Return //W]"},
});

constexpr auto topRows = std::to_array<TextRow>({
    {ColumnCentre, 2, PaletteText, "This Is The Maximum Number Of Blank"},
    {ColumnCentre, 3, PaletteText, "Lines That Veldran Will Allow At"},
    {ColumnCentre, 4, PaletteText, "The Very Top Of A Message.  All Blank"},
    {ColumnCentre, 5, PaletteText, "Lines In Excess Of This Number Will"},
    {ColumnCentre, 6, PaletteText, "Be Removed From The Text Of The Message"},
});

constexpr auto sequentialRows = std::to_array<TextRow>({
    {ColumnCentre, 1, PaletteText, "This Is The Maximum Number Of Sequential Blank"},
    {ColumnCentre, 2, PaletteText, "Lines That Veldran Will Allow A Message To"},
    {ColumnCentre, 3, PaletteText, "Contain. Sequential Blank Lines In Excess Of This"},
    {ColumnCentre, 4, PaletteText, "Number Will Be Removed From The Message Text"},
    // Yellow, so that "NOTE:" stands out from the white rest.
    {ColumnCentre, 5, PaletteAccent, "NOTE: //WIf This Number Is LESS Than Maximum Blank"},
    {ColumnCentre, 6, PaletteText, "Lines At Top Of Message Entry, The Maximum Blank"},
    {ColumnCentre, 7, PaletteText, "Lines At Top Of Message Entry Will Be Overridden"},
});

// The stated minimum must match storeFields, which saves a field reading 0 as 1.
constexpr auto originRows = std::to_array<TextRow>({
    {ColumnCentre, 2, PaletteText, "This Is The Maximum Number Lines To Allow"},
    {ColumnCentre, 3, PaletteText, "A .ORIGIN Line To Contain.  Any Text In Lines"},
    {ColumnCentre, 4, PaletteText, "Exceeding This Value Will Be Removed."},
    {ColumnCentre, 5, PaletteText, "The Minimum Allowable Value For This Entry Is 001"},
    {ColumnCentre, 6, PaletteText, ".ORIGIN Lines Cannot Be Completely Removed"},
});

// On this field + and - both flip the switch, so Y becomes N with either key; they do not count as
// on the numeric fields.
constexpr auto keepRows = std::to_array<TextRow>({
    {ColumnCentre, 1, PaletteText, "When This Is Y, Veldran Remembers The Last"},
    {ColumnCentre, 2, PaletteText, "Message It Checked In Each Area And Starts"},
    {ColumnCentre, 3, PaletteText, "There On The Next Run.  When It Is N, Each"},
    {ColumnCentre, 4, PaletteText, "Run Checks Every Message In Every Area."},
    {ColumnCentre, 5, PaletteAccent, "NOTE: //W/RESET Starts Every Area From Its"},
    {ColumnCentre, 6, PaletteText, "First Message For One Run, Whatever The"},
    {ColumnCentre, 7, PaletteText, "Setting.  Y, N, + Or - Changes It"},
});

// The rows of each topic's window.
struct HelpTopic {
    // Topics 0 to 3 equal the field indexes, so reordering the fields means renumbering them.
    int topic;
    // Only a view; the row arrays it points at are constants that last for the whole run.
    std::span<const TextRow> rows;
};
constexpr std::array<HelpTopic, 5> helpTopics{{
    {SettingsHelpKeys, keyRows},
    {SettingsHelpTopTopic, topRows},
    {SettingsHelpSequentialTopic, sequentialRows},
    {SettingsHelpOriginTopic, originRows},
    {SettingsHelpKeepTopic, keepRows},
}};

const HelpTopic* findTopic(int topic) {
    const auto* found = std::find_if(helpTopics.begin(), helpTopics.end(),
                                     [topic](const HelpTopic& t) { return t.topic == topic; });
    // Turns the end position into null, so the caller never reads past the table.
    return found == helpTopics.end() ? nullptr : found;
}

} // namespace

void showSettingsHelp(int topic) {
    const HelpTopic* help = findTopic(topic);
    if (help == nullptr) {
        return;
    }
    TextWindow window;
    // Rows 8 to 16 less the frame leave seven text rows, 1 to 7; row 8 lands on screen row 16, the
    // bottom frame.
    createWindow(window, 13, 8, 67, 16, HelpBackground, PaletteText, FrameSingle, ShadowDim);
    printTextRows(window, help->rows, HelpBackground);
    showWindow(window);
    // The key is dropped, so ESC here closes the help without raising the save question.
    readKey();
    closeWindow(window);
}
