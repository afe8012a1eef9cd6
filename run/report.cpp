#include "run/report.h"

#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/screen.h"
#include "run/log.h"
#include "run/runstate.h"
#include "twin/markup.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>

RunStats runStats;

namespace {

// The run's length split as the report shows it: hours only from an hour on,
// minutes only from a minute on.
struct ElapsedTime {
    long long hours = 0;
    long long minutes = 0;
    long long seconds = 0;
};

ElapsedTime splitElapsed(long long elapsed) {
    ElapsedTime t;
    if (elapsed >= 3600) {
        t.hours = elapsed / 3600;
        t.minutes = elapsed % 3600 / 60;
        t.seconds = elapsed % 60;
    } else if (elapsed >= 60) {
        t.minutes = elapsed / 60;
        t.seconds = elapsed % 60;
    } else {
        t.seconds = elapsed;
    }
    return t;
}

// The report's lines are at most 79 characters, so a formatted text is cut
// there rather than run past its buffer.
using ReportLine = std::array<char, 80>;

__attribute__((format(printf, 2, 3))) void formatLine(ReportLine& line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
}

// Log lines of the statistics block that are indented begin with 14 spaces.
constexpr std::string_view Indent = "              ";

__attribute__((format(printf, 1, 2))) void logIndented(const char* format, ...) {
    std::array<char, 160> line{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    logWrite(Indent);
    logWrite(line.data());
}

struct ReportFigures {
    char drive = '/';
    ElapsedTime elapsed;
    std::int64_t freed = 0;
};

void writeLogBlock(const ReportFigures& f) {
    const RunStats& s = runStats;
    if (runState.earlyExitRequested) {
        logWrite("    Early Exit Requested\n");
    }
    logWrite("   *-----------------  Veldran Execution Statistics  -----------------*\n");
    logIndented("Starting Space Free on %c: %" PRId64 " bytes\n", f.drive, s.startFreeBytes);
    logIndented("Ending Space Free on %c:   %" PRId64 " bytes\n", f.drive, s.endFreeBytes);
    if (runState.preview) {
        // As in the statistics window: what the run would free, no rule.
        logIndented("Disk Space A Run Would Free: %" PRId64 " bytes\n\n", s.previewFreedBytes);
    } else {
        logIndented("                          ---------------\n");
        if (f.freed < 0) {
            logIndented("Disk Space Freed on %c: (Logging Has Caused A Loss Of Disk Space)\n\n",
                        f.drive);
        } else {
            logIndented("Disk Space Freed on %c:    %" PRId64 " bytes\n\n", f.drive, f.freed);
        }
    }
    logIndented("Total Message Areas Processed: %" PRId64 "\n", s.areasProcessed);
    logIndented("Total Messages Processed:      %" PRId64 "\n", s.messagesProcessed);
    logIndented("Total Messages Changed:        %" PRId64 "\n", s.messagesChanged);
    logIndented("Total Matches Identified:      %" PRId64 "\n\n", s.matchesIdentified);
    const ElapsedTime& t = f.elapsed;
    if (t.hours > 0) {
        logIndented("Elapsed Time: %lld hour  %lld minutes %lld seconds\n", t.hours, t.minutes,
                    t.seconds);
    } else if (t.minutes > 0) {
        logIndented("Elapsed Time: %lld minutes %lld seconds\n", t.minutes, t.seconds);
    } else {
        logIndented("Elapsed Time: %lld seconds\n", t.seconds);
    }
    logWrite("   *-----------------------------------------------------------------------*\n");
}

// A preview's block after the statistics: the search texts that removed
// lines, most first and in list order among equals, so the sysop sees which
// texts do the work. A text is quoted, since its leading blanks count.
void writeSearchTextBlock() {
    std::vector<SearchTextMatches> matched;
    for (const SearchTextMatches& m : runStats.searchTextMatches) {
        if (m.matches > 0) {
            matched.push_back(m);
        }
    }
    std::stable_sort(matched.begin(), matched.end(),
                     [](const SearchTextMatches& a, const SearchTextMatches& b) {
                         return a.matches > b.matches;
                     });
    logWrite("   *---------------------  Search Texts Matched  ---------------------*\n");
    if (matched.empty()) {
        logIndented("No Search Text Matched\n");
    }
    const int width =
        matched.empty() ? 0 : static_cast<int>(std::to_string(matched[0].matches).size());
    for (const SearchTextMatches& m : matched) {
        logIndented("%*" PRId64 "  \"", width, m.matches);
        logWrite(m.text);
        logWrite("\"\n");
    }
    logWrite("   *-----------------------------------------------------------------------*\n");
}

void showStatisticsWindow(const ReportFigures& f) {
    const RunStats& s = runStats;
    TextWindow w;
    if (createWindow(w, 2, 2, 77, 20, PaletteScreen, PaletteText, FrameDouble, ShadowGrey) != 0) {
        return;
    }
    auto print = [&w](int column, int row, int foreground, const ReportLine& line) {
        printMarkup(w, column, row, PaletteScreen, foreground, line.data());
    };
    ReportLine line{};
    formatLine(line, "Execution Statistics");
    print(ColumnCentre, 3, PaletteHeading, line);
    formatLine(line, "Starting Space Free on %c: //W%" PRId64 " //Ybytes", f.drive,
               s.startFreeBytes);
    print(5, 5, PaletteAccent, line);
    formatLine(line, "Ending Space Free on %c:   //W%" PRId64 " //Ybytes", f.drive, s.endFreeBytes);
    print(5, 6, PaletteAccent, line);
    if (runState.preview) {
        printPreviewTitle(w);
        // No rule: what the run would free is not the difference of the two
        // figures above, which the disk's other users change too.
        formatLine(line, "Disk Space A Run Would Free: //W%" PRId64 " //Ybytes",
                   s.previewFreedBytes);
    } else {
        formatLine(line, "%s", std::string(15, '\xC4').c_str());
        print(30, 7, PaletteRule, line);
        if (f.freed < 0 && runState.loggingOn) {
            formatLine(line,
                       "Disk Space Freed on %c:    //W(Logging Has Caused A Loss Of Disk Space)",
                       f.drive);
        } else {
            formatLine(line, "Disk Space Freed on %c:    //W%" PRId64 " //Ybytes", f.drive,
                       f.freed);
        }
    }
    print(5, 8, PaletteAccent, line);
    formatLine(line, "Total Message Areas Processed: //W%" PRId64, s.areasProcessed);
    print(5, 10, PaletteAccent, line);
    formatLine(line, "Total Messages Processed:      //W%" PRId64, s.messagesProcessed);
    print(5, 11, PaletteAccent, line);
    formatLine(line, "Total Messages Changed:        //W%" PRId64, s.messagesChanged);
    print(5, 12, PaletteAccent, line);
    formatLine(line, "Total Matches Identified:      //W%" PRId64, s.matchesIdentified);
    print(5, 13, PaletteAccent, line);
    const ElapsedTime& t = f.elapsed;
    if (t.hours > 0) {
        formatLine(line, "Elapsed Time: //W%lld //Yhour  //W%lld //Yminutes //W%lld //Yseconds",
                   t.hours, t.minutes, t.seconds);
    } else if (t.minutes > 0) {
        formatLine(line, "Elapsed Time: //W%lld //Yminutes //W%lld //Yseconds", t.minutes,
                   t.seconds);
    } else {
        formatLine(line, "Elapsed Time: //W%lld //Yseconds", t.seconds);
    }
    print(5, 15, PaletteAccent, line);
    formatLine(line, "Thank You For Using //W%s //YFrom //RTAN//Cdrix", "VELDRAN 1.10");
    print(ColumnCentre, 17, PaletteAccent, line);
    // The window stays on the screen after the program has ended.
    showWindow(w);
}

} // namespace

void printPreviewTitle(TextWindow& w) {
    // Joined to the double frame line by its own character on both ends.
    printMarkup(w, ColumnCentre, 0, PaletteScreen, PaletteText,
                "\xCD[ //YPreview: Nothing Was Changed //W]\xCD");
}

char reportDrive(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z') {
            return static_cast<char>(letter - 'a' + 'A');
        }
        if (letter >= 'A' && letter <= 'Z') {
            return letter;
        }
    }
    return '/';
}

std::int64_t freeDiskBytes(std::string_view path) {
    std::uint64_t bytes = dosFreeBytes(path);
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(bytes, most));
}

void writeExitReport() {
    if (!runState.suppressExitReport) {
        ReportFigures f;
        long long elapsed = static_cast<long long>(calendarNow() - runState.startTime);
        // A clock set back during the run gives no negative length.
        f.elapsed = splitElapsed(std::max(0LL, elapsed));
        if (runStats.statsPath.empty()) {
            // No area was read: nothing was measured, and the drive shown is
            // that of the GT home directory.
            runStats.endFreeBytes = 0;
            f.drive = reportDrive(runState.gtHome);
        } else {
            runStats.endFreeBytes = freeDiskBytes(runStats.statsPath);
            f.drive =
                runStats.statsDrive != 0 ? runStats.statsDrive : reportDrive(runStats.statsPath);
        }
        f.freed = runStats.endFreeBytes - runStats.startFreeBytes;
        if (runState.loggingOn) {
            writeLogBlock(f);
            // An undo's preview removes no line.
            if (runState.preview && !runState.undo) {
                writeSearchTextBlock();
            }
        }
        closeLogFile();
        showStatisticsWindow(f);
    }
    // A suppressed report still closes the log, which then holds no block.
    closeLogFile();
    setCursorShape(CursorNormal);
    setTextWindow(1, 1, screenWidth(), screenHeight());
    gotoXY(79, 24);
}
