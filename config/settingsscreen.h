// The settings screen of /CONFIG: the three limits and the keep-pointer switch.
#pragma once

#include "config/settings.h"

// Help topics: the fields' own help (0 to 3, by field) and the active keys.
constexpr int SettingsHelpTopTopic = 0;
constexpr int SettingsHelpSequentialTopic = 1;
constexpr int SettingsHelpOriginTopic = 2;
constexpr int SettingsHelpKeepTopic = 3;
constexpr int SettingsHelpKeys = 9999;

// Never returns: ESC asks whether to save and ends the program with exit
// code 0. Sets suppressExitReport on entry.
[[noreturn]] void runSettingsScreen(TrimSettings& settings);
// One help window; any key closes it. A topic without a text shows nothing.
void showSettingsHelp(int topic);
