// The settings screen of /CONFIG: the three limits and the keep-pointer switch.
#pragma once

#include "config/settings.h"

[[noreturn]] void runSettingsScreen(TrimSettings& settings);
void showSettingsHelp(int topic);
