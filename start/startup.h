// The program's entry point: start-up, the GT home directory, the command
// line with its help and invalid-parameter screens, and the Ctrl-Break
// handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum UsageKind { UsageHelp = 1, UsageInvalid = 2 };

// What an argument of the command line asks for.
enum ArgumentAction {
    ArgumentAreaDirectory, // /GTM:<file name>
    ArgumentConfig,
    ArgumentReset,
    ArgumentLogAppend,
    ArgumentLogNew,
    ArgumentPreview,  // looked for among all the arguments before any is carried out
    ArgumentAreaList, // /AREA:<list>
    ArgumentKeep,     // /KEEP:<n>
    ArgumentUndo,     // /UNDO or /UNDO:<run stamp>, looked for before any is carried out
    ArgumentHelp,
    ArgumentInvalid,
};

// What the Linux forms of the command line ask for: "--help" or "-h" the
// usage text, "--version" the name and version, each printed on standard
// output before the terminal is taken or GTPATH is read.
enum InfoRequest { InfoNone, InfoUsage, InfoVersion };

// The whole program: --help or --version printed, or else the terminal taken
// and given back around runProgram.
int runMain(int argc, char** argv);
// Start-up, the arguments and the run, then the exit report; returns the exit
// code. The terminal must have been started.
int runProgram(std::span<const std::string_view> arguments);

// The first of "--help", "-h" and "--version" among the arguments, each
// spelled exactly so, wherever it stands; InfoNone when there is none.
InfoRequest findInfoRequest(std::span<const std::string_view> arguments);
// The text --help prints, and the line --version prints.
std::string_view usageText();
std::string versionText();

// Builds GtHome from GTPATH; without GTPATH shows the box and ends the
// program with ExitNoGtPath.
void readGtHome();
// The first row of the argument table that the argument begins with, letters
// compared without regard to case.
ArgumentAction matchArgument(std::string_view argument);
// Carries out one argument as the table says.
void applyArgument(std::string_view argument);
[[noreturn]] void showUsageScreen(int kind);
// Shows "One Moment Please.." and asks the run to end at its next check;
// returns 1 so that the program carries on meanwhile.
int onCtrlBreak();
