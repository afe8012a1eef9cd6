// The two notices of the configuration loader: the read-error notice shown
// before defaults take the place of a missing or damaged file, and the
// question whether to merge an older file's list into the default list.
//
// Results, as everywhere in config/: true when done, or when the operator
// said yes; a configuration file that cannot be opened, read or saved ends
// the program through its red box and exit code.
#pragma once

#include <string_view>

// The fourth lines of the read-error notice: the new-file notice and the
// short-file notice differ in one character.
constexpr std::string_view ReadErrorNewFile = "Has Been Loaded. Press";
constexpr std::string_view ReadErrorShortFile = "Has Been Loaded  Press";

// Shows the read-error notice and waits for any key, then closes it.
void showReadErrorNotice(std::string_view fourthLine);
// Asks the update question; true when the operator chose Yes.
bool askUpdateQuestion();
