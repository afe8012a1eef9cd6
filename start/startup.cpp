#include "start/startup.h"

#include "config/configload.h"
#include "config/settingsscreen.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/hostfiles.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/areascan.h"
#include "trim/areaselection.h"
#include "trim/keep.h"
#include "trim/progress.h"
#include "trim/rules.h"
#include "twin/markup.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct ArgumentPattern {
    std::string_view pattern; // an argument matches when it begins with it
    ArgumentAction action;
};

// Tried from the top; the first pattern the argument begins with decides.
constexpr std::array argumentPatterns = {
    ArgumentPattern{"/GTM:", ArgumentAreaDirectory},
    ArgumentPattern{"-GTM:", ArgumentAreaDirectory},
    ArgumentPattern{"CONFIG", ArgumentConfig},
    ArgumentPattern{"/CONFIG", ArgumentConfig},
    ArgumentPattern{"-CONFIG", ArgumentConfig},
    ArgumentPattern{"RESET", ArgumentReset},
    ArgumentPattern{"/RESET", ArgumentReset},
    ArgumentPattern{"-RESET", ArgumentReset},
    ArgumentPattern{"/L", ArgumentLogAppend},
    ArgumentPattern{"-L", ArgumentLogAppend},
    ArgumentPattern{"/NL", ArgumentLogNew},
    ArgumentPattern{"-NL", ArgumentLogNew},
    ArgumentPattern{"/PREVIEW", ArgumentPreview},
    ArgumentPattern{"-PREVIEW", ArgumentPreview},
    ArgumentPattern{"/AREA:", ArgumentAreaList},
    ArgumentPattern{"-AREA:", ArgumentAreaList},
    ArgumentPattern{"/KEEP:", ArgumentKeep},
    ArgumentPattern{"-KEEP:", ArgumentKeep},
    ArgumentPattern{"/UNDO", ArgumentUndo},
    ArgumentPattern{"-UNDO", ArgumentUndo},
    ArgumentPattern{"/?", ArgumentHelp},
    ArgumentPattern{"-?", ArgumentHelp},
    ArgumentPattern{"?", ArgumentHelp},
    ArgumentPattern{"/HELP", ArgumentHelp},
    ArgumentPattern{"-HELP", ArgumentHelp},
    ArgumentPattern{"HELP", ArgumentHelp},
};

// The Linux forms, compared whole and with case, as Linux programs compare
// them; "-HELP" and "/HELP" stay the help screen of the table above.
struct InfoArgument {
    std::string_view argument;
    InfoRequest request;
};
constexpr std::array infoArguments = {
    InfoArgument{"--help", InfoUsage},
    InfoArgument{"-h", InfoUsage},
    InfoArgument{"--version", InfoVersion},
};

// Lines of at most 79 characters, for a terminal of 80 columns.
constexpr std::string_view UsageText =
    R"(Usage: veldran [/L | /NL] [/RESET] [/GTM:<file>] [/AREA:<list>] [/PREVIEW]
               [/KEEP:<n>]
       veldran [/L | /NL] [/GTM:<file>] [/AREA:<list>] [/PREVIEW]
               /UNDO[:<run stamp>]
       veldran /CONFIG
       veldran /? | --help | -h | --version

Trims the message base of a GT bulletin-board system: every message area that
GTMDIR.BBS in the GT home directory lists, its message files rewritten without
tag lines, origin lines and surplus blank lines.

Arguments are read in order and compared without regard to case; a - may stand
for the /, and an argument matches when it begins with one (/LOG is /L).
  /L              log the run, appending to TANDRIX/VELDRAN.LOG
  /NL             log the run in a new, emptied log
  /RESET          delete every area's pointer file first: all is read again
  /GTM:<file>     read this area directory in place of GTMDIR.BBS
  /AREA:<list>    process only the areas of these numbers, as in /AREA:1,5-9
  /PREVIEW        change nothing: show, count and log what a run would remove
  /KEEP:<n>       keep the originals of the files rewritten, for the last n
                  runs (1 to 99), in VELDRAN.OLD/<run stamp>/ of each area:
                  a second name of each file, no copy (a copy where the
                  file system has no hard links); e.g. cron: veldran /L /KEEP:7
  /UNDO           undo the last run kept: each file it rewrote gets its
                  original back, followed by what the board wrote since; a
                  file changed otherwise is left and named; pointers go back
  /UNDO:<stamp>   undo the kept run of that stamp (as in 20261226-031500-123)
  /CONFIG         edit the settings and the search list on a full screen
  /?, /HELP       show the help screen
  --help, -h      print this text (spelled exactly so)
  --version       print the name and version

Exit codes:
  0   the run completed; help or version shown; /CONFIG finished
  1   VELDRAN.CNF cannot be opened, created or saved; no memory for the list
  2   the area directory cannot be opened
  3   ESC or Ctrl-C (also SIGTERM, SIGHUP) ended the run early
  4   GTPATH is not set, or names no directory
  5   an invalid argument, or an /AREA: list that is wrong or names no area
  6   out of memory
  7   a screen waited for a key, but the keyboard input had ended
  8   another trimming run is working on the same GT home or one of its areas
  9   the run completed, but areas or message files could not be processed
  10  /CONFIG on a terminal that cannot place the cursor (TERM=dumb)

Environment:
  GTPATH             the GT home directory (required)
  VELDRAN_DRIVE_<X>  the Linux directory that stands for the DOS drive X:

Files, under the GT home directory:
  GTMDIR.BBS           the area directory (only read)
  TANDRIX/VELDRAN.CNF  the configuration, written by veldran /CONFIG
  TANDRIX/VELDRAN.LOG  the log of /L and /NL
  TANDRIX/VELDRAN.LCK  locked by a trimming run while it works
  VELDRAN.CTL          in each area's directory: the last message file examined
  VELDRAN.OLD/         in each area's directory: the originals /KEEP kept

The manual: man veldran (in the source tree: man -l man/veldran.1)
)";

// Prints the text of --help or --version; a standard output that cannot take
// it is told on standard error, as it is for the final screen.
int printInfo(InfoRequest request) {
    const std::string text = request == InfoUsage ? std::string(UsageText) : versionText();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        const std::string reason = std::strerror(errno);
        std::fputs(stderrLine("standard output cannot be written (" + reason + ")").c_str(),
                   stderr);
    }
    return ExitNormal;
}

// The length of "/GTM:", after which the area directory's name follows.
constexpr std::size_t AreaDirectoryPrefix = 5;
// The length of "/AREA:", after which the list of areas follows.
constexpr std::size_t AreaListPrefix = 6;
// The length of "/KEEP:", after which the number of runs follows.
constexpr std::size_t KeepPrefix = 6;
constexpr int KeepRunsMax = 99;
// The length of "/UNDO", after which ":<run stamp>" may follow.
constexpr std::size_t UndoPrefix = 5;

// The number of /KEEP:<n>, from 1 to 99; none for anything else.
std::optional<int> readKeepRuns(std::string_view text) {
    if (text.empty() || text.size() > 2) {
        return std::nullopt;
    }
    int runs = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        runs = runs * 10 + (ch - '0');
    }
    if (runs < 1 || runs > KeepRunsMax) {
        return std::nullopt;
    }
    return runs;
}

// Only the letters a to z have a second case; other bytes compare as they are.
constexpr char upperAscii(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
}

bool beginsWithPattern(std::string_view argument, std::string_view pattern) {
    if (argument.size() < pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (upperAscii(argument[i]) != upperAscii(pattern[i])) {
            return false;
        }
    }
    return true;
}

// An argument as standard error names it: control characters, which would
// act on the terminal, as "?", and an empty one as "".
std::string shownArgument(std::string_view argument) {
    if (argument.empty()) {
        return "\"\"";
    }
    std::string shown(argument);
    for (char& ch : shown) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
            ch = '?';
        }
    }
    return shown;
}

// The rows under the title; options are padded so that their explanations
// line up.
constexpr std::array usageRows = {
    TextRow{ColumnCentre, 3, PaletteAccent, "The Valid Command Line Arguments Are As Follows:"},
    TextRow{2, 5, PaletteText, "/CONFIG          //YEdit The VELDRAN Configuration"},
    TextRow{2, 6, PaletteText,
            "/GTM:<FILENAME>  //YRead From An Alternate GTMDIR.BBS //W(path required)"},
    TextRow{2, 7, PaletteText,
            "/L               //YStart Logging, Append To Log If Already Exists"},
    TextRow{2, 8, PaletteText,
            "/NL              //YStart Logging, Erase Old Log And Start New Log"},
    TextRow{2, 9, PaletteText, "/?              //YDisplay This Help Screen"},
    TextRow{2, 10, PaletteText, "/PREVIEW         //YShow What A Run Would Remove, Change Nothing"},
    TextRow{2, 11, PaletteText, "/AREA:<LIST>     //YProcess Only These Areas //W(e.g. 1,5-9)"},
    TextRow{ColumnCentre, 13, PaletteAccent, "If Logging Is Turned On, The Log File Will Be:"},
};

// Why GtHome is no directory the program can work in (missing, not a
// directory, on a drive without its variable); empty when it is one.
std::string gtHomeProblem() {
    const std::optional<std::string> home = hostPath(runState.gtHome);
    if (!home) {
        const std::string variable = dosDriveVariable(runState.gtHome);
        if (!variable.empty()) {
            return "drive " + runState.gtHome.substr(0, 2) + " is not mapped to a directory (set " +
                   variable + ")";
        }
        return "the path cannot be mapped to a Linux path";
    }
    FileStamp stamp;
    int error = stampHostPath(*home, stamp);
    if (error == 0 && (stamp.mode & S_IFMT) != S_IFDIR) {
        error = ENOTDIR;
    }
    if (error == 0) {
        return {};
    }
    std::string reason;
    if (!home->starts_with('/')) {
        reason = "from the current directory " + dosCurrentDirectory() + ": ";
    }
    return reason + hostErrorText(error);
}

// A GTPATH that names no directory would be told as a configuration file or
// a log that cannot be opened; it is told as what it is, before any argument
// opens a file under it, and ends the program as a GTPATH that is not set
// does.
void requireGtHomeDirectory() {
    const std::string problem = gtHomeProblem();
    if (problem.empty()) {
        return;
    }
    const std::string shown = shownPath(runState.gtHome);
    reportStderrLine("GTPATH names no directory: " + shown + ": " + problem);
    showFatalBoxOnScreen(FatalBoxGtHome, shown);
    exitProgram(ExitNoGtPath);
}

void startUp(std::span<const std::string_view> arguments) {
    runState.startTime = calendarNow();
    setBreakHandler(onCtrlBreak);
    installBreakSignals();
    setCursorShape(CursorHidden);
    textBackground(PaletteConsole);
    clearTextWindow();
    readGtHome();
    requireGtHomeDirectory();
    // The log's first line already tells a preview, whichever argument
    // opens it.
    for (std::string_view argument : arguments) {
        if (matchArgument(argument) == ArgumentPreview) {
            runState.preview = true;
        }
        if (matchArgument(argument) == ArgumentUndo) {
            runState.undo = true;
        }
    }
    for (std::string_view argument : arguments) {
        applyArgument(argument);
    }
    if (runState.undo && (runState.keepRuns > 0 || runState.resetPointers)) {
        reportStderrLine(runState.keepRuns > 0 ? "/UNDO does not go with /KEEP:"
                                               : "/UNDO does not go with /RESET");
        showUsageScreen(UsageInvalid);
    }
    if (!runState.chosenAreas.empty() && !areaDirectoryHoldsChosenArea()) {
        reportStderrLine("/AREA: names no area of " + shownPath(areaDirectoryFile()));
        showUsageScreen(UsageInvalid);
    }
    // The rules are made once from the configuration, which the run needs no
    // further.
    const TrimRules rules = [] {
        const Configuration config =
            runState.preview ? loadConfigurationForPreview() : loadConfiguration();
        return prepareTrimRules(config.settings, config.list);
    }();
    if (runState.undo) {
        undoKeptRun(rules);
    } else {
        scanAreaDirectory(rules);
    }
}

} // namespace

int runMain(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    if (const InfoRequest request = findInfoRequest(arguments); request != InfoNone) {
        return printInfo(request);
    }
    terminalStart();
    int code = runProgram(arguments);
    terminalFinish();
    return code;
}

int runProgram(std::span<const std::string_view> arguments) {
    int code = ExitNormal;
    try {
        try {
            startUp(arguments);
        } catch (const std::bad_alloc&) {
            // A container that could not grow; allocOrExit reports its own
            // failures with their sizes.
            reportOutOfMemory(0);
        }
    } catch (const ProgramExit& exit) {
        code = exit.code;
    }
    // The report runs at every exit; nothing in it, nor in the end of the
    // trimming run's background work before it, may end the program a
    // second time.
    try {
        finishTrimmingRun();
    } catch (const ProgramExit&) {
    } catch (const std::bad_alloc&) {
    }
    try {
        writeExitReport();
    } catch (const ProgramExit&) {
    } catch (const std::bad_alloc&) {
    }
    return code;
}

InfoRequest findInfoRequest(std::span<const std::string_view> arguments) {
    for (std::string_view argument : arguments) {
        for (const InfoArgument& info : infoArguments) {
            if (argument == info.argument) {
                return info.request;
            }
        }
    }
    return InfoNone;
}

std::string_view usageText() {
    return UsageText;
}

std::string versionText() {
    return std::string("veldran ") + VELDRAN_VERSION + "\n";
}

void readGtHome() {
    std::optional<std::string> value = dosGetEnv("GTPATH");
    if (!value) {
        showFatalBox(FatalBoxGtPath, {});
        exitProgram(ExitNoGtPath);
    }
    std::string home = std::move(*value);
    if (home.empty() || home.back() != '\\') {
        home += '\\';
    }
    runState.gtHomeAsTyped = home;
    for (char& ch : home) {
        ch = upperAscii(ch);
    }
    runState.gtHome = std::move(home);
}

ArgumentAction matchArgument(std::string_view argument) {
    for (const ArgumentPattern& p : argumentPatterns) {
        if (beginsWithPattern(argument, p.pattern)) {
            return p.action;
        }
    }
    return ArgumentInvalid;
}

void applyArgument(std::string_view argument) {
    switch (matchArgument(argument)) {
    case ArgumentAreaDirectory:
        if (argument.size() > AreaDirectoryPrefix) {
            std::string_view name = argument.substr(AreaDirectoryPrefix);
            if (name.size() > AreaDirectoryPathMax) {
                // A cut name would open some other file; the run is refused.
                reportStderrLine("the /GTM: file name is longer than " +
                                 std::to_string(AreaDirectoryPathMax) + " characters");
                showUsageScreen(UsageInvalid);
            }
            runState.areaDirectoryPath = name;
        }
        break;
    case ArgumentConfig: {
        if (runState.preview) {
            // The settings screen saves what it edits; a preview writes nothing.
            reportStderrLine("/PREVIEW does not go with /CONFIG");
            showUsageScreen(UsageInvalid);
        }
        if (runState.undo) {
            reportStderrLine("/UNDO does not go with /CONFIG");
            showUsageScreen(UsageInvalid);
        }
        requireCursorTerminal();
        Configuration config = loadConfiguration();
        // Leaving the settings screen ends the program; later arguments and
        // the trimming run are never reached.
        editConfiguration(config);
    }
    case ArgumentReset:
        runState.resetPointers = true;
        break;
    case ArgumentLogAppend:
        runState.loggingOn = true;
        openLogFile(LogAppend);
        break;
    case ArgumentLogNew:
        runState.loggingOn = true;
        openLogFile(LogNew);
        break;
    case ArgumentPreview:
        runState.preview = true;
        break;
    case ArgumentAreaList:
        if (const std::optional<std::string> wrong =
                readAreaList(argument.substr(AreaListPrefix), runState.chosenAreas)) {
            reportStderrLine("/AREA: " + *wrong);
            showUsageScreen(UsageInvalid);
        }
        break;
    case ArgumentKeep:
        if (const std::optional<int> runs = readKeepRuns(argument.substr(KeepPrefix))) {
            runState.keepRuns = *runs;
        } else {
            reportStderrLine("/KEEP: wants a number of runs from 1 to 99, not " +
                             shownArgument(argument.substr(KeepPrefix)));
            showUsageScreen(UsageInvalid);
        }
        break;
    case ArgumentUndo: {
        const std::string_view rest = argument.substr(UndoPrefix);
        if (rest.empty()) {
            break;
        }
        if (rest.front() == ':' && isKeepStamp(rest.substr(1))) {
            runState.undoStamp = rest.substr(1);
            break;
        }
        reportStderrLine("/UNDO: wants the stamp of a kept run, as in /UNDO:20261226-031500-123, "
                         "not " +
                         shownArgument(rest.substr(rest.front() == ':' ? 1 : 0)));
        showUsageScreen(UsageInvalid);
    }
    case ArgumentHelp:
        showUsageScreen(UsageHelp);
    case ArgumentInvalid:
        // The screen lists the DOS forms; standard error names the argument
        // and where every form is told.
        reportStderrLine("unknown argument: " + shownArgument(argument) +
                         " (veldran --help lists them)");
        showUsageScreen(UsageInvalid);
    }
}

void showUsageScreen(int kind) {
    std::string logPath = shownPath(logFilePath());
    runState.suppressExitReport = true;
    bool invalid = kind == UsageInvalid;
    int background = invalid ? PaletteAlarm : PaletteScreen;
    TextWindow w;
    if (createWindow(w, 5, 5, 77, 20, background, PaletteText, FrameSingle, ShadowDim) == 0) {
        printMarkup(w, ColumnCentre, 2, background, PaletteText,
                    invalid ? "Invalid Command Line Parameter" : "Help Requested");
        printTextRows(w, usageRows, background);
        // The Linux path, its GT home part as GTPATH was typed: "//" in it
        // is no code.
        printPlain(w, ColumnCentre, 14, background, PaletteText, logPath);
        // The window stays on the screen after the program has ended.
        showWindow(w);
    }
    if (invalid) {
        playFallingTones(75);
        exitProgram(ExitInvalidParameter);
    }
    exitProgram(ExitNormal);
}

int onCtrlBreak() {
    showOneMomentPlease();
    runState.earlyExitRequested = true;
    return 1;
}
