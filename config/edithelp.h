// The help popups of the search-list editor and its comment editor, and the
// chart of the extended characters the operator can type with Alt and the
// numeric pad.
#pragma once

#include <string>

enum HelpTopic {
    HelpGeneral = 1,        // what the search list is for (F1 in the list)
    HelpListKeys = 2,       // the list editor's keys (F2 in the list)
    HelpCharacterChart = 3, // codes 127 to 254 and their characters (F3)
    HelpCommentKeys = 4,    // the comment editor's keys (F1, F2 in the comment)
};

// Shows the popup of the topic, waits for any key (which has no other
// effect) and closes it, putting back the screen beneath. The caller's text
// area and cursor position are left as they were. Unknown topics show nothing.
void showEditorHelp(int topic);

// One row of the character chart, 1 to 13, as printed with colour codes:
// each code's decimal number in white, its character in yellow.
std::string characterChartRow(int row);
