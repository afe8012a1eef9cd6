// The help windows of the settings screen: F1 explains the current field, F2
// lists the active keys.
#include "config/settingsscreen.h"

#include "platform/keys.h"
#include "twin/markup.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr int HelpBackground = 4;
constexpr int White = 15;
constexpr int Yellow = 14;

struct HelpLine {
    int topic;
    int row;
    int column;
    int foreground;
    std::string_view text;
};

constexpr auto helpLines = std::to_array<HelpLine>({
    {SettingsHelpKeys, 1, ColumnCentre, White, "Active Key Help"},
    {SettingsHelpKeys, 3, 1, Yellow, "ESC  //WExit Configuration     //YF1   //WContext Help"},
    {SettingsHelpKeys, 4, 1, Yellow, "F2   //WActive Key Help        //YF3   //WEdit Remove List"},
    {SettingsHelpKeys, 5, 1, Yellow,
     "F9   //WDos Shell              //Y+ -  //WIncrement/Decrement"},
    // The arrows are the CP437 up and down arrows.
    {SettingsHelpKeys, 6, 1, Yellow, "\x18 \x19  //WMove Select Bar        //YDEL  //WDelete Char"},
    {SettingsHelpKeys, 8, ColumnCentre, White, "[ //YPress ENTER To Return //W]"},

    {SettingsHelpTopTopic, 2, ColumnCentre, White, "This Is The Maximum Number Of Blank"},
    {SettingsHelpTopTopic, 3, ColumnCentre, White, "Lines That Veldran Will Allow At"},
    {SettingsHelpTopTopic, 4, ColumnCentre, White, "The Very Top Of A Message.  All Blank"},
    {SettingsHelpTopTopic, 5, ColumnCentre, White, "Lines In Excess Of This Number Will"},
    {SettingsHelpTopTopic, 6, ColumnCentre, White, "Be Removed From The Text Of The Message"},

    {SettingsHelpSequentialTopic, 1, ColumnCentre, White,
     "This Is The Maximum Number Of Sequential Blank"},
    {SettingsHelpSequentialTopic, 2, ColumnCentre, White,
     "Lines That Veldran Will Allow A Message To"},
    {SettingsHelpSequentialTopic, 3, ColumnCentre, White,
     "Contain. Sequential Blank Lines In Excess Of This"},
    {SettingsHelpSequentialTopic, 4, ColumnCentre, White,
     "Number Will Be Removed From The Message Text"},
    // Yellow, so that "NOTE:" stands out from the white rest.
    {SettingsHelpSequentialTopic, 5, ColumnCentre, Yellow,
     "NOTE: //WIf This Number Is LESS Than Maximum Blank"},
    {SettingsHelpSequentialTopic, 6, ColumnCentre, White,
     "Lines At Top Of Message Entry, The Maximum Blank"},
    {SettingsHelpSequentialTopic, 7, ColumnCentre, White,
     "Lines At Top Of Message Entry Will Be Overridden"},

    {SettingsHelpOriginTopic, 2, ColumnCentre, White, "This Is The Maximum Number Lines To Allow"},
    {SettingsHelpOriginTopic, 3, ColumnCentre, White,
     "A .ORIGIN Line To Contain.  Any Text In Lines"},
    {SettingsHelpOriginTopic, 4, ColumnCentre, White, "Exceeding This Value Will Be Removed."},
    {SettingsHelpOriginTopic, 5, ColumnCentre, White,
     "The Minimum Allowable Value For This Entry Is 001"},
    {SettingsHelpOriginTopic, 6, ColumnCentre, White, ".ORIGIN Lines Cannot Be Completely Removed"},

    {SettingsHelpKeepTopic, 1, ColumnCentre, White, "When This Is Y, Veldran Remembers The Last"},
    {SettingsHelpKeepTopic, 2, ColumnCentre, White, "Message It Checked In Each Area And Starts"},
    {SettingsHelpKeepTopic, 3, ColumnCentre, White, "There On The Next Run.  When It Is N, Each"},
    {SettingsHelpKeepTopic, 4, ColumnCentre, White, "Run Checks Every Message In Every Area."},
    {SettingsHelpKeepTopic, 5, ColumnCentre, Yellow, "NOTE: //W/RESET Starts Every Area From Its"},
    {SettingsHelpKeepTopic, 6, ColumnCentre, White, "First Message For One Run, Whatever The"},
    {SettingsHelpKeepTopic, 7, ColumnCentre, White, "Setting.  Y, N, + Or - Changes It"},
});

bool hasText(int topic) {
    return std::any_of(helpLines.begin(), helpLines.end(),
                       [topic](const HelpLine& line) { return line.topic == topic; });
}

} // namespace

void showSettingsHelp(int topic) {
    if (!hasText(topic)) {
        return;
    }
    TextWindow help;
    createWindow(help, 13, 8, 67, 16, HelpBackground, White, FrameSingle, ShadowDim);
    for (const HelpLine& line : helpLines) {
        if (line.topic == topic) {
            printMarkup(help, line.column, line.row, HelpBackground, line.foreground, line.text);
        }
    }
    showWindow(help);
    readKey();
    closeWindow(help);
}
