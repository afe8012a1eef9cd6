// The settings screen of /CONFIG: the three limits and the keep-pointer switch.
#pragma once

#include "config/settings.h"
#include "platform/breaks.h"

// Help topics: the fields' own help (0 to 3, by field) and the active keys.
constexpr int SettingsHelpTopTopic = 0;
constexpr int SettingsHelpSequentialTopic = 1;
constexpr int SettingsHelpOriginTopic = 2;
constexpr int SettingsHelpKeepTopic = 3;
constexpr int SettingsHelpKeys = 9999;

// In the configuration's screens Ctrl-C is the ESC key, wherever it is
// pressed: the settings screen asks whether to save, the list editor goes
// back, a help window or notice closes, a question is cancelled. While the
// record lives a break is pushed as ESC; a stop from outside (SIGTERM, SIGHUP)
// still goes to the handler it replaced, and the key wait then ends the
// program. The record puts that handler back when it goes.
struct BreakActsAsEscape {
    BreakActsAsEscape();
    ~BreakActsAsEscape();
    BreakActsAsEscape(const BreakActsAsEscape&) = delete;
    BreakActsAsEscape& operator=(const BreakActsAsEscape&) = delete;
    BreakHandler before;
};

// The configuration's screens need a terminal that can place the cursor: on
// one that cannot (TERM=dumb) standard error says so and the program ends with
// ExitDumbTerminal, before anything waits for a key nobody could answer.
void requireCursorTerminal();
// The settings screen and, from it, the list editor on a configuration they
// edit in place. Returns when ESC's question is answered No (false) or Yes
// (true: the record's limits then hold the fields as shown, for the caller
// to save); Cancel stays on the screen. Its windows stay on the screen, for
// the program ends on it. Sets suppressExitReport on entry.
bool runSettingsScreen(Configuration& config);
// One help window; any key closes it. A topic without a text shows nothing.
void showSettingsHelp(int topic);
