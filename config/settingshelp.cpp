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

constexpr int HelpBackground = ColourRed;

struct HelpLine {
    int topic;
    int row;
    int column;
    int foreground;
    std::string_view text;
};

constexpr auto helpLines = std::to_array<HelpLine>({
    {SettingsHelpKeys, 1, ColumnCentre, ColourWhite, "Active Key Help"},
    {SettingsHelpKeys, 3, 1, ColourYellow,
     "ESC  //WExit Configuration     //YF1   //WContext Help"},
    {SettingsHelpKeys, 4, 1, ColourYellow,
     "F2   //WActive Key Help        //YF3   //WEdit Remove List"},
    {SettingsHelpKeys, 5, 1, ColourYellow,
     "F9   //WDos Shell              //Y+ -  //WIncrement/Decrement"},
    // The arrows are the CP437 up and down arrows.
    {SettingsHelpKeys, 6, 1, ColourYellow,
     "\x18 \x19  //WMove Select Bar        //YDEL  //WDelete Char"},
    {SettingsHelpKeys, 8, ColumnCentre, ColourWhite, "[ //YPress ENTER To Return //W]"},

    {SettingsHelpTopTopic, 2, ColumnCentre, ColourWhite, "This Is The Maximum Number Of Blank"},
    {SettingsHelpTopTopic, 3, ColumnCentre, ColourWhite, "Lines That Veldran Will Allow At"},
    {SettingsHelpTopTopic, 4, ColumnCentre, ColourWhite, "The Very Top Of A Message.  All Blank"},
    {SettingsHelpTopTopic, 5, ColumnCentre, ColourWhite, "Lines In Excess Of This Number Will"},
    {SettingsHelpTopTopic, 6, ColumnCentre, ColourWhite, "Be Removed From The Text Of The Message"},

    {SettingsHelpSequentialTopic, 1, ColumnCentre, ColourWhite,
     "This Is The Maximum Number Of Sequential Blank"},
    {SettingsHelpSequentialTopic, 2, ColumnCentre, ColourWhite,
     "Lines That Veldran Will Allow A Message To"},
    {SettingsHelpSequentialTopic, 3, ColumnCentre, ColourWhite,
     "Contain. Sequential Blank Lines In Excess Of This"},
    {SettingsHelpSequentialTopic, 4, ColumnCentre, ColourWhite,
     "Number Will Be Removed From The Message Text"},
    // ColourYellow, so that "NOTE:" stands out from the white rest.
    {SettingsHelpSequentialTopic, 5, ColumnCentre, ColourYellow,
     "NOTE: //WIf This Number Is LESS Than Maximum Blank"},
    {SettingsHelpSequentialTopic, 6, ColumnCentre, ColourWhite,
     "Lines At Top Of Message Entry, The Maximum Blank"},
    {SettingsHelpSequentialTopic, 7, ColumnCentre, ColourWhite,
     "Lines At Top Of Message Entry Will Be Overridden"},

    {SettingsHelpOriginTopic, 2, ColumnCentre, ColourWhite,
     "This Is The Maximum Number Lines To Allow"},
    {SettingsHelpOriginTopic, 3, ColumnCentre, ColourWhite,
     "A .ORIGIN Line To Contain.  Any Text In Lines"},
    {SettingsHelpOriginTopic, 4, ColumnCentre, ColourWhite,
     "Exceeding This Value Will Be Removed."},
    {SettingsHelpOriginTopic, 5, ColumnCentre, ColourWhite,
     "The Minimum Allowable Value For This Entry Is 001"},
    {SettingsHelpOriginTopic, 6, ColumnCentre, ColourWhite,
     ".ORIGIN Lines Cannot Be Completely Removed"},

    {SettingsHelpKeepTopic, 1, ColumnCentre, ColourWhite,
     "When This Is Y, Veldran Remembers The Last"},
    {SettingsHelpKeepTopic, 2, ColumnCentre, ColourWhite,
     "Message It Checked In Each Area And Starts"},
    {SettingsHelpKeepTopic, 3, ColumnCentre, ColourWhite,
     "There On The Next Run.  When It Is N, Each"},
    {SettingsHelpKeepTopic, 4, ColumnCentre, ColourWhite,
     "Run Checks Every Message In Every Area."},
    {SettingsHelpKeepTopic, 5, ColumnCentre, ColourYellow,
     "NOTE: //W/RESET Starts Every Area From Its"},
    {SettingsHelpKeepTopic, 6, ColumnCentre, ColourWhite,
     "First Message For One Run, Whatever The"},
    {SettingsHelpKeepTopic, 7, ColumnCentre, ColourWhite, "Setting.  Y, N, + Or - Changes It"},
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
    createWindow(help, 13, 8, 67, 16, HelpBackground, ColourWhite, FrameSingle, ShadowDim);
    for (const HelpLine& line : helpLines) {
        if (line.topic == topic) {
            printMarkup(help, line.column, line.row, HelpBackground, line.foreground, line.text);
        }
    }
    showWindow(help);
    readKey();
    closeWindow(help);
}
