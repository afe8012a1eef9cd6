// The help windows of the settings screen: F1 explains the current field, F2
// lists the active keys.
#include "config/settingsscreen.h"

#include "platform/keys.h"
#include "twin/markup.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace {

constexpr int HelpBackground = ColourRed;

constexpr auto keyRows = std::to_array<TextRow>({
    {ColumnCentre, 1, ColourWhite, "Active Key Help"},
    {1, 3, ColourYellow, "ESC  //WExit Configuration     //YF1   //WContext Help"},
    {1, 4, ColourYellow, "F2   //WActive Key Help        //YF3   //WEdit Remove List"},
    {1, 5, ColourYellow, "F9   //WDos Shell              //Y+ -  //WIncrement/Decrement"},
    // The arrows are the CP437 up and down arrows.
    {1, 6, ColourYellow, "\x18 \x19  //WMove Select Bar        //YDEL  //WDelete Char"},
    {ColumnCentre, 8, ColourWhite, "[ //YPress ENTER To Return //W]"},
});

constexpr auto topRows = std::to_array<TextRow>({
    {ColumnCentre, 2, ColourWhite, "This Is The Maximum Number Of Blank"},
    {ColumnCentre, 3, ColourWhite, "Lines That Veldran Will Allow At"},
    {ColumnCentre, 4, ColourWhite, "The Very Top Of A Message.  All Blank"},
    {ColumnCentre, 5, ColourWhite, "Lines In Excess Of This Number Will"},
    {ColumnCentre, 6, ColourWhite, "Be Removed From The Text Of The Message"},
});

constexpr auto sequentialRows = std::to_array<TextRow>({
    {ColumnCentre, 1, ColourWhite, "This Is The Maximum Number Of Sequential Blank"},
    {ColumnCentre, 2, ColourWhite, "Lines That Veldran Will Allow A Message To"},
    {ColumnCentre, 3, ColourWhite, "Contain. Sequential Blank Lines In Excess Of This"},
    {ColumnCentre, 4, ColourWhite, "Number Will Be Removed From The Message Text"},
    // Yellow, so that "NOTE:" stands out from the white rest.
    {ColumnCentre, 5, ColourYellow, "NOTE: //WIf This Number Is LESS Than Maximum Blank"},
    {ColumnCentre, 6, ColourWhite, "Lines At Top Of Message Entry, The Maximum Blank"},
    {ColumnCentre, 7, ColourWhite, "Lines At Top Of Message Entry Will Be Overridden"},
});

constexpr auto originRows = std::to_array<TextRow>({
    {ColumnCentre, 2, ColourWhite, "This Is The Maximum Number Lines To Allow"},
    {ColumnCentre, 3, ColourWhite, "A .ORIGIN Line To Contain.  Any Text In Lines"},
    {ColumnCentre, 4, ColourWhite, "Exceeding This Value Will Be Removed."},
    {ColumnCentre, 5, ColourWhite, "The Minimum Allowable Value For This Entry Is 001"},
    {ColumnCentre, 6, ColourWhite, ".ORIGIN Lines Cannot Be Completely Removed"},
});

constexpr auto keepRows = std::to_array<TextRow>({
    {ColumnCentre, 1, ColourWhite, "When This Is Y, Veldran Remembers The Last"},
    {ColumnCentre, 2, ColourWhite, "Message It Checked In Each Area And Starts"},
    {ColumnCentre, 3, ColourWhite, "There On The Next Run.  When It Is N, Each"},
    {ColumnCentre, 4, ColourWhite, "Run Checks Every Message In Every Area."},
    {ColumnCentre, 5, ColourYellow, "NOTE: //W/RESET Starts Every Area From Its"},
    {ColumnCentre, 6, ColourWhite, "First Message For One Run, Whatever The"},
    {ColumnCentre, 7, ColourWhite, "Setting.  Y, N, + Or - Changes It"},
});

// The rows of each topic's window.
struct HelpTopic {
    int topic;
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
    return found == helpTopics.end() ? nullptr : found;
}

} // namespace

void showSettingsHelp(int topic) {
    const HelpTopic* help = findTopic(topic);
    if (help == nullptr) {
        return;
    }
    TextWindow window;
    createWindow(window, 13, 8, 67, 16, HelpBackground, ColourWhite, FrameSingle, ShadowDim);
    printTextRows(window, help->rows, HelpBackground);
    showWindow(window);
    readKey();
    closeWindow(window);
}
