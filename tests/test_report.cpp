// The exit report: the statistics block in the log, the statistics window,
// the elapsed-time formats, 64-bit figures, the disk-space loss text, the
// suppressed cases and the cursor restored at every exit.
#include "platform/dosfs.h"
#include "platform/screen.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// The virtual calendar's time at virtual millisecond 0.
constexpr std::time_t VirtualStart = 836384700;
// Every log line between the two frame lines starts after these 14 blanks; the frame lines
// themselves start after three.
const std::string Indent(14, ' ');

// Each test starts with zeroed counters, a known start time and a temporary home on drive C. Tests
// set the run's figures by hand, call writeExitReport() and read the result back from the log file
// and the screen cells.
class ExitReport : public ::testing::Test {
  protected:
    TempGtHome home{"report", 'C'};

    // The order matters to tests that loop: whenever they reset the platform double again, they
    // repeat home.use() and the start time after it, as here.
    void SetUp() override {
        // A fixed zone makes the log's first line predictable: VirtualStart is 7-03-1996 9:05 in
        // UTC, the text the suppressed case compares.
        setenv("TZ", "UTC", 1);
        tzset();
        fs::create_directories(home.dir / "MSGS");
        dosForgetNames();
        resetPlatformDouble();
        runStats = RunStats{};
        home.use();
        runState.startTime = VirtualStart;
    }
    void TearDown() override { closeLogFile(); }

    void startLog() {
        runState.loggingOn = true;
        openLogFile(LogNew);
    }
    // A first area on drive C, as the area scan records it.
    void firstArea(std::int64_t startFree) {
        // The drive letter must agree with the path. The ending free space is not set here,
        // because the report fills it in.
        runStats.statsPath = "C:\\GT\\MSGS\\";
        runStats.statsDrive = 'C';
        runStats.startFreeBytes = startFree;
    }
    std::string logText() const { return readBytes(home.dir / "TANDRIX" / "VELDRAN.LOG"); }
    // The statistics block: the log after its first line.
    std::string logBlock() const {
        // Without a line feed find() gives npos, and npos + 1 wraps to 0, so the whole text is
        // returned rather than an exception thrown.
        std::string text = logText();
        return text.substr(text.find('\n') + 1);
    }
};

// The interior of the statistics window's row (window rows count from its
// top frame row at screen row 2).
std::string windowRow(int row) {
    // Columns 3 to 76 leave out the frame, so index 0 of the result is screen column 3; window row
    // 5 is screen row 7.
    std::string text;
    for (int column = 3; column <= 76; ++column) {
        text += static_cast<char>(screenCell(column, row + 2).ch);
    }
    // Trailing blanks are dropped so that expected texts need no padding. A row of blanks only
    // gives npos + 1, which is 0, and so an empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string cells(int n, char ch = ' ') {
    return std::string(static_cast<std::size_t>(n), ch);
}

// The cursor's place is fixed at column 79, row 24, while the bottom of the text window follows
// the screen's height.
void expectCursorRestored() {
    EXPECT_EQ(cursorShape(), CursorNormal);
    EXPECT_EQ(textWindowLeft(), 1);
    EXPECT_EQ(textWindowTop(), 1);
    EXPECT_EQ(textWindowRight(), 80);
    EXPECT_EQ(textWindowBottom(), screenHeight());
    EXPECT_EQ(cursorColumn(), 79);
    EXPECT_EQ(cursorRow(), 24);
}

TEST_F(ExitReport, LogBlockAndWindowOfACompletedRun) {
    startLog();
    // Starting from 0 free bytes makes the space freed equal the ending space, so one string
    // serves for both figures whatever disk the test runs on.
    firstArea(0);
    runStats.areasProcessed = 12;
    runStats.messagesProcessed = 3'000'000'000; // beyond 32 bits
    runStats.messagesChanged = 41;
    runStats.matchesIdentified = 57;
    // 125 virtual seconds after the start time: 2 * 60 + 5.
    platformDouble.nowMs = 125'000;

    writeExitReport();

    // Read only after the report has run, since the figure is measured there and differs from
    // machine to machine.
    std::int64_t end = runStats.endFreeBytes;
    ASSERT_GT(end, 0) << "the free space of the first area's file system";
    std::string e = std::to_string(end);
    // The block is compared whole, so the order of the lines, the blank lines between the groups
    // and the DOS line ends are all fixed by this test.
    EXPECT_EQ(
        logBlock(),
        "   *-----------------  Veldran Execution Statistics  -----------------*\r\n" + Indent +
            "Starting Space Free on C: 0 bytes\r\n" + Indent + "Ending Space Free on C:   " + e +
            " bytes\r\n" + Indent + "                          ---------------\r\n" + Indent +
            "Disk Space Freed on C:    " + e + " bytes\r\n\r\n" + Indent +
            "Total Message Areas Processed: 12\r\n" + Indent +
            "Total Messages Processed:      3000000000\r\n" + Indent +
            "Total Messages Changed:        41\r\n" + Indent +
            "Total Matches Identified:      57\r\n\r\n" + Indent +
            "Elapsed Time: 2 minutes 5 seconds\r\n" +
            "   *-----------------------------------------------------------------------*\r\n");
    EXPECT_FALSE(logIsOpen()) << "the report closes the log";

    EXPECT_EQ(screenCell(2, 2), (Cell{0xC9, 0x1F})) << "double white frame on blue";
    EXPECT_EQ(windowRow(5), cells(5) + "Starting Space Free on C: 0 bytes");
    EXPECT_EQ(windowRow(6), cells(5) + "Ending Space Free on C:   " + e + " bytes");
    // The window draws its rule with the line character 0xC4 where the log has plain dashes.
    EXPECT_EQ(windowRow(7), cells(30) + cells(15, '\xC4'));
    EXPECT_EQ(windowRow(8), cells(5) + "Disk Space Freed on C:    " + e + " bytes");
    EXPECT_EQ(windowRow(10), cells(5) + "Total Message Areas Processed: 12");
    EXPECT_EQ(windowRow(11), cells(5) + "Total Messages Processed:      3000000000");
    EXPECT_EQ(windowRow(12), cells(5) + "Total Messages Changed:        41");
    EXPECT_EQ(windowRow(13), cells(5) + "Total Matches Identified:      57");
    EXPECT_EQ(windowRow(15), cells(5) + "Elapsed Time: 2 minutes 5 seconds");
    EXPECT_NE(windowRow(3).find("Execution Statistics"), std::string::npos);
    EXPECT_NE(windowRow(17).find("Thank You For Using VELDRAN 1.10 From TANdrix"),
              std::string::npos);

    // Colours: labels yellow, figures white, the rule cyan, the title light
    // cyan, the maker's name red and cyan; all on blue.
    EXPECT_EQ(screenCell(8, 7).attr, 0x1E);           // "Starting" (window column 5)
    // "Starting Space Free on C: " is 26 characters long, so the figure 0 stands at column 34, a
    // blank at 35 and "bytes" from 36.
    EXPECT_EQ(screenCell(8 + 26, 7).attr, 0x1F);      // the figure
    EXPECT_EQ(screenCell(8 + 28, 7).attr, 0x1E);      // "bytes"
    EXPECT_EQ(screenCell(33, 9), (Cell{0xC4, 0x13})); // the rule at window column 30
    int title = 3 + static_cast<int>(windowRow(3).find('E'));
    EXPECT_EQ(screenCell(title, 5).attr, 0x1B);
    int maker = 3 + static_cast<int>(windowRow(17).find("TANdrix"));
    EXPECT_EQ(screenCell(maker, 19).attr, 0x1C);
    // The colour changes inside the name: the first three letters are red, and the fourth is
    // checked here.
    EXPECT_EQ(screenCell(maker + 3, 19).attr, 0x1B); // "drix" light cyan
    expectCursorRestored();
}

TEST_F(ExitReport, ElapsedTimeFormatsInLogAndWindow) {
    struct Case {
        std::int64_t seconds;
        const char* log;
        const char* window;
    };
    // The words never change with the number: "1 minutes", "19 hour", and two blanks after "hour".
    // 70000 is 19 * 3600 + 26 * 60 + 40; wrapped at 16 bits it would be 4464 seconds, or 1 hour 14
    // minutes 24 seconds.
    const Case cases[] = {
        {0, "Elapsed Time: 0 seconds", "Elapsed Time: 0 seconds"},
        {59, "Elapsed Time: 59 seconds", "Elapsed Time: 59 seconds"},
        {60, "Elapsed Time: 1 minutes 0 seconds", "Elapsed Time: 1 minutes 0 seconds"},
        {125, "Elapsed Time: 2 minutes 5 seconds", "Elapsed Time: 2 minutes 5 seconds"},
        {3725, "Elapsed Time: 1 hour  2 minutes 5 seconds",
         "Elapsed Time: 1 hour  2 minutes 5 seconds"},
        // More than 65,535 seconds: the real length, not a wrapped one.
        {70000, "Elapsed Time: 19 hour  26 minutes 40 seconds",
         "Elapsed Time: 19 hour  26 minutes 40 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        resetPlatformDouble();
        home.use();
        runState.startTime = VirtualStart;
        startLog();
        platformDouble.nowMs = c.seconds * 1000;
        writeExitReport();
        // Including the line end and the start of the closing frame line proves that the elapsed
        // time is the last line of the block.
        EXPECT_NE(logText().find(Indent + c.log + "\r\n   *---"), std::string::npos) << logText();
        EXPECT_EQ(windowRow(15), cells(5) + c.window);
    }
}

TEST_F(ExitReport, LossOfDiskSpaceWithAndWithoutLogging) {
    // Subtracting 2^62 from a free space of 0 or more gives a negative figure that still fits in
    // 64 bits.
    const std::int64_t plenty = std::int64_t{1} << 62; // more than any disk frees
    // With logging: the text in the log and in the window.
    startLog();
    firstArea(plenty);
    writeExitReport();
    // The log puts one blank before the loss text, while the window keeps the padding that lines
    // it up with the figures above.
    EXPECT_NE(logText().find(Indent +
                             "Disk Space Freed on C: (Logging Has Caused A Loss Of Disk Space)\r\n"
                             "\r\n"),
              std::string::npos);
    EXPECT_EQ(windowRow(8),
              cells(5) + "Disk Space Freed on C:    (Logging Has Caused A Loss Of Disk Space)");

    // Without logging: a negative byte count.
    resetPlatformDouble();
    home.use();
    runState.startTime = VirtualStart;
    firstArea(plenty);
    writeExitReport();
    std::string freed = std::to_string(runStats.endFreeBytes - plenty);
    EXPECT_EQ(freed[0], '-');
    EXPECT_EQ(windowRow(8), cells(5) + "Disk Space Freed on C:    " + freed + " bytes");
}

TEST_F(ExitReport, FreeSpaceBeyondFourGigabytesIsShownWhole) {
    // Cut to 32 bits this would show as 705032704.
    firstArea(5'000'000'000);
    writeExitReport();
    EXPECT_EQ(windowRow(5), cells(5) + "Starting Space Free on C: 5000000000 bytes");
}

TEST_F(ExitReport, CountersBeyondThirtyTwoBitsAreShownWhole) {
    struct Case {
        // A pointer to member lets one loop set a different counter in each pass.
        std::int64_t RunStats::*counter;
        int windowRow;
        const char* label;
    };
    const Case cases[] = {
        {&RunStats::areasProcessed, 10, "Total Message Areas Processed: "},
        {&RunStats::messagesProcessed, 11, "Total Messages Processed:      "},
        {&RunStats::messagesChanged, 12, "Total Messages Changed:        "},
        {&RunStats::matchesIdentified, 13, "Total Matches Identified:      "},
    };
    // 4294967303; a counter cut to 32 bits would show 7.
    const std::int64_t beyond = (std::int64_t{1} << 32) + 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        resetPlatformDouble();
        // Clearing the figures leaves just the counter under test above zero in each pass.
        runStats = RunStats{};
        home.use();
        runState.startTime = VirtualStart;
        startLog();
        runStats.*c.counter = beyond;
        writeExitReport();
        std::string shown = std::string(c.label) + std::to_string(beyond);
        EXPECT_NE(logText().find(Indent + shown + "\r\n"), std::string::npos) << logText();
        EXPECT_EQ(windowRow(c.windowRow), cells(5) + shown);
    }
}

TEST_F(ExitReport, EarlyExitLineComesBeforeTheBlock) {
    startLog();
    runState.earlyExitRequested = true;
    writeExitReport();
    // rfind() with position 0 can match only at the very start, so this checks that the block
    // begins with the early exit line.
    EXPECT_EQ(logBlock().rfind("    Early Exit Requested\r\n"
                               "   *-----------------  Veldran Execution Statistics",
                               0),
              0u)
        << logBlock();
}

TEST_F(ExitReport, WithoutAreasTheGtHomeDriveAndNoFiguresAreShown) {
    // No area is recorded, so the letter comes from this path, shown in upper case. D differs from
    // the fixture's drive C, which shows where it was taken from.
    runState.gtHome = "d:\\BBS\\";
    writeExitReport();
    EXPECT_EQ(windowRow(5), cells(5) + "Starting Space Free on D: 0 bytes");
    EXPECT_EQ(windowRow(6), cells(5) + "Ending Space Free on D:   0 bytes");
    EXPECT_EQ(windowRow(8), cells(5) + "Disk Space Freed on D:    0 bytes");
    EXPECT_EQ(windowRow(10), cells(5) + "Total Message Areas Processed: 0");
}

TEST_F(ExitReport, SuppressedReportWritesAndShowsNothingButRestoresTheCursor) {
    startLog();
    firstArea(0);
    runState.suppressExitReport = true;
    // A hidden cursor and a small text window make the restoring visible; from the normal state
    // the last check could pass with nothing done.
    setCursorShape(CursorHidden);
    setTextWindow(29, 7, 51, 7);
    std::string before = screenText();

    writeExitReport();

    EXPECT_EQ(logText(), "Veldran Started: 7-03-1996 9:05\r\n") << "no statistics block";
    EXPECT_FALSE(logIsOpen());
    EXPECT_EQ(screenText(), before) << "no statistics window";
    expectCursorRestored();
}

TEST_F(ExitReport, TallScreenKeepsTheCursorUnderTheWindow) {
    // With 50 rows the text window must reach down to row 50, but the cursor still goes to row 24.
    resetPlatformDouble(50);
    home.use();
    runState.suppressExitReport = true;
    writeExitReport();
    expectCursorRestored();
}

TEST(ReportDrive, LetterOfThePathOrSlash) {
    struct Case {
        const char* path;
        char drive;
    };
    // Only an ASCII letter followed by a colon counts as a drive, and it is returned in upper
    // case. A digit, a byte above 0x7F, a path without a colon and an empty path all give the
    // slash.
    const Case cases[] = {
        {"C:\\GT\\MSGS\\", 'C'}, {"d:\\bbs\\", 'D'}, {"z:", 'Z'},       {"/srv/gt/msgs/", '/'},
        {"msgs\\", '/'},         {"", '/'},          {"1:\\GT\\", '/'}, {"\xE4:\\", '/'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reportDrive(c.path), c.drive) << c.path;
    }
}

} // namespace
