// Whole trimming runs in process: the area directory read line by line, the
// processing screen, the counters and the log with its statistics block, and
// the exits of a run (a missing area directory, ESC, a break between areas).
#include "config/configload.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/dosfs.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "start/startup.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "trim/areascan.h"
#include "trim/filebudget.h"
#include "trim/readahead.h"
#include "trim/rules.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The base's files, their directories made on the way.
void writeFile(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    writeBytes(p, bytes);
}

std::string withoutReturns(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch != '\r') {
            out += ch;
        }
    }
    return out;
}

// The configuration file: the settings record, then each search text and its
// comment in padded form.
std::string configFile(const TrimSettings& settings, const std::vector<std::string>& texts) {
    auto record = encodeTrimSettings(settings);
    std::string out(record.begin(), record.end());
    for (const std::string& text : texts) {
        for (std::string field : {text, std::string("a comment")}) {
            field.resize(SearchTextMax, ' ');
            field.push_back('\0');
            out += field;
        }
    }
    return out;
}

// The rules a trimming run takes from the configuration on the disk.
TrimRules runRules;
void loadRules() {
    const Configuration config = loadConfiguration();
    runRules = prepareTrimRules(config.settings, config.list);
}

// The exit code a trimming run ended with, or -1 when it returned.
int exitCodeOfScan() {
    int code = -1;
    try {
        scanAreaDirectory(runRules);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    // As the program does on its way out.
    finishTrimmingRun();
    return code;
}

class TrimRunTest : public ::testing::Test {
  protected:
    fs::path home;
    std::string homeText;

    void SetUp() override {
        resetPlatformDouble();
        runStats = RunStats{};
        std::string tmpl = (fs::temp_directory_path() / "veldran-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        homeText = home.string();
        setenv("GTPATH", homeText.c_str(), 1);
        setenv("VELDRAN_DRIVE_Q", homeText.c_str(), 1);
        writeFile(home / "TANDRIX" / "VELDRAN.CNF",
                  configFile(defaultTrimSettings(), {"---", " * Origin", "..."}));
        dosForgetNames();
    }
    void TearDown() override {
        closeLogFile();
        unsetenv("GTPATH");
        unsetenv("VELDRAN_DRIVE_Q");
        fs::remove_all(home);
    }

    int runWith(std::vector<std::string_view> arguments) {
        resetPlatformDouble();
        runStats = RunStats{};
        return runProgram(arguments);
    }

    std::string log() { return withoutReturns(readBytes(home / "TANDRIX" / "VELDRAN.LOG")); }

    // The statistics block's counter lines, as the log holds them.
    static std::string counterLines(int areas, int processed, int changed, int matches) {
        const std::string indent(14, ' ');
        return indent + "Total Message Areas Processed: " + std::to_string(areas) + "\n" + indent +
               "Total Messages Processed:      " + std::to_string(processed) + "\n" + indent +
               "Total Messages Changed:        " + std::to_string(changed) + "\n" + indent +
               "Total Matches Identified:      " + std::to_string(matches) + "\n";
    }

    // Three areas by three kinds of path, a comment, a line of one field and
    // one whose path is too long for an area record.
    void writeBase() {
        writeFile(home / "GTMDIR.BBS", ". GT area directory\r\n"
                                       "1 Q:\\MSGS\\ONE General [Chat]\r\n"
                                       "lonely\r\n"
                                       "2 $" +
                                           homeText + "/msgs/two/,S Sysop Only\r\n" + "3 Q:\\" +
                                           std::string(90, 'X') + " Too long\r\n" +
                                           "4 Q:\\msgs\\three Quiet\r\n");
        writeFile(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES",
                  "\x18SOM0\r\nHi\r\n--- GOMail\r\n\x18SOM1\r\n\r\nYo\r\n * Origin: x\r\n");
        writeFile(home / "MSGS" / "ONE" / "GTMSGS" / "00002.MES", "\x18SOM0\r\nClean\r\n");
        writeFile(home / "MSGS" / "TWO" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nA\r\n... tag\r\n");
        writeFile(home / "MSGS" / "THREE" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nQuiet\r\n");
    }
};

TEST_F(TrimRunTest, LoggedRunTrimsTheBaseAndReportsItsCounters) {
    writeBase();
    EXPECT_EQ(runWith({"/L"}), ExitNormal);

    EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES"),
              "\x18SOM0\r\nHi\r\n\x18SOM1\r\nYo\r\n");
    EXPECT_EQ(readBytes(home / "MSGS" / "TWO" / "GTMSGS" / "00001.MES"), "\x18SOM0\r\nA\r\n");
    EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "VELDRAN.CTL"), std::string("\x02\x00", 2));
    EXPECT_EQ(readBytes(home / "MSGS" / "THREE" / "VELDRAN.CTL"), std::string("\x01\x00", 2));

    const std::string text = log();
    EXPECT_EQ(text.rfind("Veldran Started: ", 0), 0u) << text;
    const std::string changes = "Q:\\MSGS\\ONE\\\n"
                                "  Message # 1\n"
                                "--- GOMail\n"
                                "  Message # 2\n"
                                "Too Many Sequential Blank Lines\n"
                                " * Origin: x\n" +
                                homeText + "/msgs/two/\n" +
                                "  Message # 1\n"
                                "... tag\n"
                                "   *-----------------  Veldran Execution Statistics  ---";
    EXPECT_NE(text.find(changes), std::string::npos) << text;
    EXPECT_NE(text.find(counterLines(3, 5, 3, 4)), std::string::npos) << text;
    EXPECT_EQ(text.find("Early Exit"), std::string::npos);
    EXPECT_NE(text.find("Starting Space Free on Q: "), std::string::npos);
    EXPECT_GT(runStats.startFreeBytes, 0);
    EXPECT_NE(screenText().find("Execution Statistics"), std::string::npos);
}

// The next run finds nothing left: it reads from the pointers on, writes no
// message file, and its log holds only the first line and the block.
TEST_F(TrimRunTest, SecondRunChangesNothingAndAppendsToTheLog) {
    writeBase();
    ASSERT_EQ(runWith({"/L"}), ExitNormal);
    const fs::path one = home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES";
    const auto written = fs::last_write_time(one);
    const std::string firstLog = log();

    ASSERT_EQ(runWith({"/L"}), ExitNormal);
    EXPECT_EQ(fs::last_write_time(one), written);
    const std::string text = log();
    ASSERT_EQ(text.rfind(firstLog, 0), 0u);
    const std::string second = text.substr(firstLog.size());
    EXPECT_EQ(second.rfind("Veldran Started: ", 0), 0u) << second;
    EXPECT_EQ(second.find('\n') + 1, second.find("   *----")) << second;
    // Area one is read from its pointer, file 2, on.
    EXPECT_NE(second.find(counterLines(3, 3, 0, 0)), std::string::npos) << second;
}

// An area listed a second time under another spelling is read again from
// its new pointer and finds its rewrites done: nothing is trimmed twice.
TEST_F(TrimRunTest, AreaListedTwiceIsTrimmedOnce) {
    writeBase();
    writeFile(home / "GTMDIR.BBS", "1 Q:\\MSGS\\ONE General\n2 q:\\msgs\\one\\ Again\n");
    EXPECT_EQ(runWith({"/L"}), ExitNormal);
    EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES"),
              "\x18SOM0\r\nHi\r\n\x18SOM1\r\nYo\r\n");
    EXPECT_FALSE(fs::exists(home / "MSGS" / "ONE" / "GTMSGS" / "00001.$H$"));
    const std::string text = log();
    EXPECT_EQ(text.find("q:\\msgs\\one\\\n"), std::string::npos) << text;
    EXPECT_NE(text.find(counterLines(2, 4, 2, 3)), std::string::npos) << text;
}

// What the screen shows while an area is processed, taken when the first
// tone of an error box sounds.
struct ScreenCapture {
    std::vector<std::string> rows;
    Cell numberCell;
};
ScreenCapture capture;

void captureAtFirstTone(int) {
    if (capture.rows.empty()) {
        for (int row = 1; row <= 18; ++row) {
            capture.rows.push_back(screenRowText(row));
        }
        // Column 36 of the window counts from its first interior cell.
        capture.numberCell = screenCell(12 + 1 + 36, 8);
    }
}
void quiet() {}
void noWait(int) {}

// A directory in the way of the work file makes the rewrite fail: the box
// names the message file over the processing screen, the message file keeps
// its text, its messages still count, and the run ends with code 9.
TEST_F(TrimRunTest, RewriteThatCannotStartShowsItsBoxOverTheProcessingScreen) {
    writeBase();
    fs::create_directory(home / "MSGS" / "ONE" / "GTMSGS" / "00001.$N$");
    runState.gtHome = homeText + "\\";
    loadRules();
    capture = ScreenCapture{};
    setSpeakerHooks({captureAtFirstTone, quiet, noWait, quiet});
    EXPECT_EQ(exitCodeOfScan(), ExitRewriteFailed);

    ASSERT_EQ(capture.rows.size(), 18u);
    // Window row n is screen row 2 + n.
    EXPECT_NE(capture.rows[2].find("VELDRAN 1.10"), std::string::npos);
    EXPECT_NE(capture.rows[4].find("Currently Processing Messages In"), std::string::npos);
    EXPECT_NE(capture.rows[6].find("General Chat"), std::string::npos) << capture.rows[6];
    EXPECT_NE(capture.rows[7].find("Current Message #: 1"), std::string::npos) << capture.rows[7];
    EXPECT_NE(capture.rows[11].find("Unable To Open"), std::string::npos);
    EXPECT_NE(capture.rows[12].find("00001.MES"), std::string::npos) << capture.rows[12];
    // The message number is yellow on blue.
    EXPECT_EQ(capture.numberCell.ch, '1');
    EXPECT_EQ(capture.numberCell.attr, 0x1E);

    EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES"),
              "\x18SOM0\r\nHi\r\n--- GOMail\r\n\x18SOM1\r\n\r\nYo\r\n * Origin: x\r\n");
    EXPECT_EQ(runStats.messagesProcessed, 5);
    // Once the scan is done its windows are gone again.
    EXPECT_EQ(screenText().find("VELDRAN 1.10"), std::string::npos);
}

TEST_F(TrimRunTest, EscPopupStandsOverTheProcessingScreen) {
    writeBase();
    runState.gtHome = homeText + "\\";
    loadRules();
    scriptKeys({KeyEsc});
    int code = -1;
    try {
        scanAreaDirectory(runRules);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, ExitEarly);
    EXPECT_EQ(runStats.areasProcessed, 1);
    EXPECT_NE(screenRowText(3).find("VELDRAN 1.10"), std::string::npos);
    EXPECT_NE(screenRowText(7).find("One Moment Please.."), std::string::npos);
    EXPECT_NE(screenRowText(16).find("ESC EXIT   F1  Skip Current Area"), std::string::npos);
}

TEST_F(TrimRunTest, EarlyExitIsLoggedBeforeTheStatistics) {
    writeBase();
    scriptKeys({KeyEsc});
    // runWith resets the keys, so the run is started by hand here.
    runStats = RunStats{};
    EXPECT_EQ(runProgram(std::vector<std::string_view>{"/NL"}), ExitEarly);
    const std::string text = log();
    EXPECT_NE(text.find("Q:\\MSGS\\ONE\\\n    Early Exit Requested\n   *-----"), std::string::npos)
        << text;
    EXPECT_NE(text.find(counterLines(1, 1, 0, 0)), std::string::npos) << text;
    EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES").find("--- GOMail"), 11u);
}

TEST_F(TrimRunTest, BreakBetweenAreasEndsTheRunBeforeTheNextLine) {
    writeBase();
    runState.gtHome = homeText + "\\";
    loadRules();
    runState.earlyExitRequested = true;
    int code = -1;
    try {
        scanAreaDirectory(runRules);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, ExitEarly);
    EXPECT_EQ(runStats.areasProcessed, 0);
    EXPECT_FALSE(fs::exists(home / "MSGS" / "ONE" / "VELDRAN.CTL"));
}

TEST_F(TrimRunTest, MissingAreaDirectoryEndsWithCode2AfterTheBox) {
    EXPECT_EQ(runWith({"/L"}), ExitAreaDirectory);
    EXPECT_EQ(soundedTones().size(), 10u);
    EXPECT_NE(log().find(counterLines(0, 0, 0, 0)), std::string::npos);
}

TEST_F(TrimRunTest, NamedAreaDirectoryIsReadInPlaceOfTheDefault) {
    writeBase();
    writeFile(home / "other.bbs", "1 Q:\\msgs\\three Only this one\n");
    const std::string argument = "/gtm:" + homeText + "/other.bbs";
    EXPECT_EQ(runWith({argument}), ExitNormal);
    EXPECT_EQ(runStats.areasProcessed, 1);
    EXPECT_TRUE(fs::exists(home / "MSGS" / "THREE" / "VELDRAN.CTL"));
    EXPECT_FALSE(fs::exists(home / "MSGS" / "ONE" / "VELDRAN.CTL"));
}

struct DriveCase {
    std::string path;
    char drive;
};

TEST_F(TrimRunTest, FirstAreaGivesTheReportsDrive) {
    const DriveCase cases[] = {{"Q:\\MSGS\\ONE", 'Q'}, {"q:\\msgs\\one", 'Q'}, {"MSGS\\ONE", '/'}};
    // Both areas are there; the relative path is found from the GT home.
    fs::create_directories(home / "MSGS" / "ONE" / "GTMSGS");
    fs::create_directories(home / "MSGS" / "TWO" / "GTMSGS");
    const fs::path before = fs::current_path();
    fs::current_path(home);
    for (const DriveCase& c : cases) {
        writeFile(home / "GTMDIR.BBS", "1 " + c.path + " Area\n2 Q:\\MSGS\\TWO Other\n");
        EXPECT_EQ(runWith({}), ExitNormal);
        EXPECT_EQ(runStats.statsDrive, c.drive) << c.path;
        EXPECT_EQ(runStats.areasProcessed, 2);
    }
    fs::current_path(before);
}

} // namespace

namespace {
std::filesystem::path firstAreaWorkFile;
bool firstAreaWorkFileSeen = true;
void lookAtFirstAreaOnTone(int) {
    firstAreaWorkFileSeen = std::filesystem::exists(firstAreaWorkFile);
}
void silentTone() {}
void instantWait(int) {}
} // namespace

// No more commits than the budget allows are on their way to the disk while
// the next batch fills, whichever areas their files belong to: the first
// batch's work files are gone once as many batches after it are full, so a
// run cut short by a crash leaves the work files of those batches and the
// one filling at most. The first area fills the first batch (its first file
// in it), the second area the batches on their way after it; the box of a
// refused rewrite in the third area shows the moment.
TEST_F(TrimRunTest, WorkFilesOfABatchAreGoneOnceTheBatchesOnTheirWayAfterItAreFull) {
    writeBase();
    const std::size_t batchFiles = runFileBudget().batchFiles;
    const std::size_t onTheirWay = runFileBudget().commitsOnTheirWay;
    const auto tagged = [](std::size_t n) {
        return "\x18SOM0\r\nText " + std::to_string(n) + "\r\n--- tag\r\n";
    };
    for (std::size_t n = 0; n < batchFiles; ++n) {
        writeBytes(home / "MSGS" / "ONE" / "GTMSGS" / messageFileName(static_cast<int>(n) + 3),
                   tagged(n));
    }
    for (std::size_t n = 0; n < onTheirWay * batchFiles; ++n) {
        writeBytes(home / "MSGS" / "TWO" / "GTMSGS" / messageFileName(static_cast<int>(n) + 2),
                   tagged(n));
    }
    writeBytes(home / "MSGS" / "THREE" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nQuiet\r\n--- x\r\n");
    fs::create_directory(home / "MSGS" / "THREE" / "GTMSGS" / "00001.$N$");
    firstAreaWorkFile = home / "MSGS" / "ONE" / "GTMSGS" / "00001.$N$";
    firstAreaWorkFileSeen = true;
    runState.gtHome = homeText + "\\";
    loadRules();
    setSpeakerHooks({lookAtFirstAreaOnTone, silentTone, instantWait, silentTone});
    EXPECT_EQ(exitCodeOfScan(), ExitRewriteFailed);

    EXPECT_FALSE(firstAreaWorkFileSeen);
    EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES"),
              "\x18SOM0\r\nHi\r\n\x18SOM1\r\nYo\r\n");
}

// A second trimming run on a GT home that another run is working on changes
// nothing and ends with its own exit code; the lock goes with the run, so
// the next run goes ahead.
TEST_F(TrimRunTest, SecondRunAtTheSameTimeChangesNothing) {
    writeBase();
    const fs::path message = home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES";
    const std::string before = readBytes(message);
    runState.gtHome = homeText + "\\";
    loadRules();
    setSpeakerHooks({[](int) {}, [] {}, [](int) {}, [] {}});
    {
        const int holder = open((home / "TANDRIX" / "VELDRAN.LCK").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        int code = -1;
        try {
            scanAreaDirectory(runRules);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        close(holder);
        EXPECT_EQ(code, ExitBaseInUse);
        EXPECT_EQ(readBytes(message), before);
        EXPECT_EQ(runStats.areasProcessed, 0);
    }
    scanAreaDirectory(runRules);
    EXPECT_NE(readBytes(message), before);
    // The run's own lock is gone with it: another open can take it at once.
    const int after = open((home / "TANDRIX" / "VELDRAN.LCK").c_str(), O_RDWR);
    ASSERT_GE(after, 0);
    EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
    close(after);
}

namespace {

// Every file and directory under a root by its relative name: its bytes
// ("<directory>" for a directory) and its modification time.
using Snapshot = std::map<std::string, std::pair<std::string, long long>>;

Snapshot snapshotOf(const fs::path& root) {
    Snapshot out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        out[fs::relative(entry.path(), root).string()] = {
            entry.is_directory() ? std::string("<directory>") : readBytes(entry.path()),
            static_cast<long long>(entry.last_write_time().time_since_epoch().count())};
    }
    return out;
}

// The lines of a screen or log but those of the disk space, which differ:
// a run tells the free space it made under a rule, a preview the bytes the
// run would free; the rule goes from the screen, the rows staying in place.
std::string withoutDiskSpace(const std::string& text) {
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size() - 1) + 1;
        std::string line(std::string_view(text).substr(begin, end - begin));
        begin = end;
        if (line.find("Space Free") != std::string::npos ||
            line.find("Would Free") != std::string::npos ||
            line == std::string(40, ' ') + std::string(15, '-') + "\n") {
            continue;
        }
        std::string rule;
        for (int i = 0; i < 15; ++i) {
            rule += "\u2500";
        }
        if (const std::size_t at = line.find(rule); at != std::string::npos) {
            line.replace(at, rule.size(), std::string(15, ' '));
        }
        out += line;
    }
    return out;
}

// The title of a preview's windows, in the top frame line on the screen.
const std::string PreviewFrameTitle = "\u2550[ Preview: Nothing Was Changed ]\u2550";

// A preview's screen with its title back to the frame line it stands in.
std::string withoutPreviewTitle(std::string screen) {
    if (const std::size_t at = screen.find(PreviewFrameTitle); at != std::string::npos) {
        std::string frame;
        for (int i = 0; i < 34; ++i) { // the title's cells
            frame += "\u2550";
        }
        screen.replace(at, PreviewFrameTitle.size(), frame);
    }
    return screen;
}

// The bytes of every message file under a directory.
std::int64_t messageFileBytes(const fs::path& root) {
    std::int64_t bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".MES") {
            bytes += static_cast<std::int64_t>(entry.file_size());
        }
    }
    return bytes;
}

class PreviewTest : public TrimRunTest {
  protected:
    // Four areas: tag lines of every search text, a blank run that carries
    // from a rewritten file into the next one (which the rewrite then leaves
    // as it was), a too-long origin line, a pointer, the work files a crash
    // left, and an area with nothing to trim. The lock file is not there.
    void writeSideBySideBase() {
        for (const fs::directory_entry& entry : fs::directory_iterator(home)) {
            fs::remove_all(entry.path());
        }
        writeFile(home / "TANDRIX" / "VELDRAN.CNF",
                  configFile(defaultTrimSettings(), {"---", " * Origin", "...", "--", "."}));
        writeFile(home / "TANDRIX" / "VELDRAN.LOG", "An earlier run\r\n");
        writeFile(home / "GTMDIR.BBS", "1 Q:\\MSGS\\ONE General\r\n"
                                       "2 Q:\\MSGS\\TWO From its pointer\r\n"
                                       "3 Q:\\MSGS\\THREE Leftovers\r\n"
                                       "4 Q:\\MSGS\\FOUR Clean\r\n");
        const fs::path one = home / "MSGS" / "ONE" / "GTMSGS";
        writeFile(one / "00001.MES", "\x18SOM0\r\nHi\r\n--- GOMail\r\n * Origin: a\r\n"
                                     "\x18SOM1\r\n\r\nYo\r\n... tag\r\n-- sig\r\n.ORIGIN " +
                                         std::string(300, 'o') + "\r\nEnd\r\n\r\n\r\n");
        writeFile(one / "00002.MES", "\r\n\x18SOM0\r\nClean\r\n");
        writeFile(one / "00001.$N$", "\x18SOM0\r\nHalf");
        const fs::path two = home / "MSGS" / "TWO";
        writeFile(two / "VELDRAN.CTL", std::string("\x02\x00", 2));
        writeFile(two / "GTMSGS" / "00001.MES", "\x18SOM0\r\n... old\r\n");
        writeFile(two / "GTMSGS" / "00002.MES", "\x18SOM0\r\nA\r\n * Origin: b\r\n. dot\r\n");
        writeFile(two / "GTMSGS" / "00003.MES", "\x18SOM0\r\nClean\r\n");
        const fs::path three = home / "MSGS" / "THREE" / "GTMSGS";
        writeFile(three / "00001.$H$", "\x18SOM0\r\nB\r\n--- old tag\r\n");
        writeFile(three / "00001.MES", "\x18SOM0\r\nB\r\n");
        writeFile(home / "MSGS" / "FOUR" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nNothing\r\n");
        dosForgetNames();
    }

    struct Result {
        int code = -1;
        std::vector<std::int64_t> counters;
        std::string log;
        std::string screen;
        std::string wholeLog;
        std::string wholeScreen;
        std::int64_t freedBytes = 0;
    };
    Result run(std::vector<std::string_view> arguments) {
        Result r;
        r.code = runWith(arguments);
        r.counters = {runStats.areasProcessed, runStats.messagesProcessed, runStats.messagesChanged,
                      runStats.matchesIdentified};
        r.wholeLog = log();
        r.wholeScreen = screenText();
        r.log = withoutDiskSpace(r.wholeLog);
        r.screen = withoutDiskSpace(withoutPreviewTitle(r.wholeScreen));
        r.freedBytes = runStats.previewFreedBytes;
        return r;
    }
};

// A preview shows, counts and logs what a trimming run of the same base
// does, and leaves every file and directory of the base as it was; its log
// says first that it is a preview and ends with the search texts that
// matched, most first and in list order among equals.
TEST_F(PreviewTest, PreviewCountsAndLogsAsTheRunAndChangesNothing) {
    struct Case {
        std::vector<std::string_view> arguments;
        bool logged;
        std::vector<std::int64_t> counters; // areas, messages, changed, matches
        std::string searchTexts;            // the preview's last block, after its title
    };
    const std::string indent(14, ' ');
    const Case cases[] = {
        {{}, false, {4, 7, 3, 8}, ""},
        {{"/NL"},
         true,
         {4, 7, 3, 8},
         indent + "2  \" * Origin\"\n" + indent + "1  \"---\"\n" + indent + "1  \"...\"\n" +
             indent + "1  \"--\"\n" + indent + "1  \".\"\n"},
        {{"/L", "/RESET"},
         true,
         {4, 8, 4, 9},
         indent + "2  \" * Origin\"\n" + indent + "2  \"...\"\n" + indent + "1  \"---\"\n" +
             indent + "1  \"--\"\n" + indent + "1  \".\"\n"},
        {{"/NL", "/AREA:4,1"},
         true,
         {2, 4, 2, 6},
         indent + "1  \"---\"\n" + indent + "1  \" * Origin\"\n" + indent + "1  \"...\"\n" +
             indent + "1  \"--\"\n"},
        {{"/RESET", "/AREA:2"}, false, {1, 3, 2, 3}, ""},
        {{"/NL", "/AREA:4"}, true, {1, 1, 0, 0}, indent + "No Search Text Matched\n"},
    };
    const std::string previewLine = "Veldran Preview: Nothing Was Changed\n";
    const std::string blockTitle =
        "   *---------------------  Search Texts Matched  ---------------------*\n";
    const std::string blockEnd =
        "   *-----------------------------------------------------------------------*\n";
    for (const Case& c : cases) {
        std::string shown;
        for (std::string_view a : c.arguments) {
            shown += std::string(a) + " ";
        }
        SCOPED_TRACE(shown);
        writeSideBySideBase();
        const Snapshot before = snapshotOf(home);
        std::vector<std::string_view> previewArguments = c.arguments;
        previewArguments.insert(previewArguments.begin(), "/PREVIEW");
        const Result preview = run(previewArguments);
        Snapshot after = snapshotOf(home);
        Snapshot expected = before;
        if (c.logged) {
            after.erase("TANDRIX/VELDRAN.LOG");
            expected.erase("TANDRIX/VELDRAN.LOG");
        }
        EXPECT_EQ(after, expected) << "the preview changed the base";

        // The base is as it was, so the run sees the same one (its log too).
        writeFile(home / "TANDRIX" / "VELDRAN.LOG", "An earlier run\r\n");
        const std::int64_t bytesBefore = messageFileBytes(home);
        const Result real = run(c.arguments);
        EXPECT_EQ(preview.code, ExitNormal);
        EXPECT_EQ(real.code, ExitNormal);
        EXPECT_EQ(preview.counters, c.counters);
        EXPECT_EQ(real.counters, c.counters);
        EXPECT_EQ(preview.screen, real.screen);
        EXPECT_NE(snapshotOf(home), before) << "the run itself trims the base";

        // The preview says so in its window's frame and gives what the run
        // then freed in the message files, where the run tells free space.
        const std::int64_t freed = bytesBefore - messageFileBytes(home);
        EXPECT_EQ(freed > 0, c.counters[2] > 0);
        EXPECT_EQ(preview.freedBytes, freed);
        EXPECT_NE(preview.wholeScreen.find(PreviewFrameTitle), std::string::npos);
        EXPECT_EQ(real.wholeScreen.find("Preview"), std::string::npos);
        const std::string freedLine =
            "Disk Space A Run Would Free: " + std::to_string(freed) + " bytes";
        EXPECT_NE(preview.wholeScreen.find(freedLine), std::string::npos) << preview.wholeScreen;
        EXPECT_EQ(preview.wholeScreen.find("Disk Space Freed"), std::string::npos);
        EXPECT_EQ(preview.wholeLog.find("Disk Space Freed"), std::string::npos);
        EXPECT_EQ(preview.wholeLog.find(std::string(14, ' ') + freedLine + "\n\n") !=
                      std::string::npos,
                  c.logged);

        if (!c.logged) {
            EXPECT_EQ(preview.log, "An earlier run\n");
            continue;
        }
        std::string previewLog = preview.log;
        const std::size_t started = previewLog.find("Veldran Started: ");
        ASSERT_NE(started, std::string::npos);
        ASSERT_GE(started, previewLine.size());
        EXPECT_EQ(previewLog.substr(started - previewLine.size(), previewLine.size()), previewLine);
        EXPECT_EQ(previewLog.find(previewLine), started - previewLine.size()) << "said once";
        previewLog.erase(started - previewLine.size(), previewLine.size());
        const std::string block = blockTitle + c.searchTexts + blockEnd;
        ASSERT_TRUE(previewLog.ends_with(block)) << previewLog;
        previewLog.resize(previewLog.size() - block.size());
        EXPECT_EQ(previewLog, real.log);
        EXPECT_EQ(real.log.find("Search Texts Matched"), std::string::npos);
        EXPECT_EQ(real.log.find("Message # ") != std::string::npos, c.counters[2] > 0);
    }
}

// /AREA: processes the areas of the numbers listed, in the order of the area
// directory and each once; the others are not read and their pointers stay.
TEST_F(TrimRunTest, AreaListProcessesTheChosenAreasOnly) {
    struct Case {
        std::string list;
        std::vector<std::string> processed; // by their folders under MSGS
    };
    const Case cases[] = {
        {"1", {"ONE"}},
        {"4,1", {"ONE", "THREE"}},
        {"2-4", {"TWO", "THREE"}}, // area 3's path is too long for an area
        {"1,1,0-1", {"ONE"}},
        {"0-65535", {"ONE", "TWO", "THREE"}},
    };
    // Each area's pointer once it is read again from its first file.
    const std::pair<std::string, std::string> areas[] = {
        {"ONE", std::string("\x02\x00", 2)},
        {"TWO", std::string("\x01\x00", 2)},
        {"THREE", std::string("\x01\x00", 2)},
    };
    const std::string oldPointer("\x09\x00", 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        writeBase();
        std::map<std::string, std::string> firstFiles;
        for (const auto& [area, pointer] : areas) {
            writeFile(home / "MSGS" / area / "VELDRAN.CTL", oldPointer);
            firstFiles[area] = readBytes(home / "MSGS" / area / "GTMSGS" / "00001.MES");
        }
        const std::string argument = "/AREA:" + c.list;
        EXPECT_EQ(runWith({"/RESET", argument}), ExitNormal);
        EXPECT_EQ(runStats.areasProcessed, static_cast<std::int64_t>(c.processed.size()));
        for (const auto& [area, pointer] : areas) {
            const bool chosen =
                std::find(c.processed.begin(), c.processed.end(), area) != c.processed.end();
            EXPECT_EQ(readBytes(home / "MSGS" / area / "VELDRAN.CTL"),
                      chosen ? pointer : oldPointer)
                << area;
            // Area three has nothing to trim.
            EXPECT_EQ(readBytes(home / "MSGS" / area / "GTMSGS" / "00001.MES") == firstFiles[area],
                      !chosen || area == "THREE")
                << area;
        }
    }
}

} // namespace

namespace {

// An area whose message files cannot be listed, as its area line gives it,
// and what the run must say is wrong with it.
struct UnreadableAreaCase {
    std::string name;
    std::string areaPath; // as the area line writes it
    // Makes the fault on the disk, given the GT home (the drive Q:).
    void (*prepare)(const fs::path& home);
    std::string reason; // after "the area cannot be read: ", with <home> for the GT home
};

std::string withHome(std::string text, const std::string& home) {
    const std::string marker = "<home>";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
        text.replace(at, marker.size(), home);
    }
    return text;
}

// Each unreadable area is one line on standard error naming the area line,
// the path as written and the Linux path tried (or what to set), a line in the
// log after the area's path, no count as an area processed, and exit code 9;
// the area after it is trimmed as ever.
TEST_F(TrimRunTest, AreaThatCannotBeReadIsReportedAndEndsWithCode9) {
    const fs::path cwd = fs::current_path();
    const UnreadableAreaCase cases[] = {
        {"area directory missing", "Q:\\MSGS\\GONE", [](const fs::path&) {},
         "<home>/MSGS/GONE/: No such file or directory"},
        {"GTMSGS missing", "Q:\\MSGS\\BARE",
         [](const fs::path& h) { fs::create_directories(h / "MSGS" / "BARE"); },
         "<home>/MSGS/BARE/GTMSGS: No such file or directory"},
        {"area directory a file", "Q:\\MSGS\\FLAT",
         [](const fs::path& h) { writeFile(h / "MSGS" / "FLAT", "not a directory"); },
         "<home>/MSGS/FLAT/: Not a directory"},
        {"GTMSGS a file", "Q:\\MSGS\\ODD",
         [](const fs::path& h) { writeFile(h / "MSGS" / "ODD" / "GTMSGS", "no directory"); },
         "<home>/MSGS/ODD/GTMSGS: Not a directory"},
        {"drive not mapped", "X:\\GT\\MSGS\\ONE", [](const fs::path&) {},
         "drive X: is not mapped to a directory (set VELDRAN_DRIVE_X)"},
        {"path holding a NUL", std::string("Q:\\MSGS\\A\0B", 11), [](const fs::path&) {},
         "the path holds a NUL byte"},
        {"relative path from elsewhere", "NOWHERE\\AREA", [](const fs::path&) {},
         "NOWHERE/AREA/ (from the current directory " + cwd.string() +
             "): No such file or directory"},
    };
    for (const UnreadableAreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / "MSGS");
        c.prepare(home);
        writeFile(home / "MSGS" / "GOOD" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nHi\r\n--- tag\r\n");
        writeFile(home / "GTMDIR.BBS",
                  ". areas\r\n1 " + c.areaPath + " Broken\r\n2 Q:\\MSGS\\GOOD Good\r\n");
        dosForgetNames();
        testing::internal::CaptureStderr();
        EXPECT_EQ(runWith({"/NL"}), ExitRewriteFailed);
        const std::string told = testing::internal::GetCapturedStderr();

        const std::string reason = withHome(c.reason, homeText);
        std::string shownPath = c.areaPath;
        if (const std::size_t nul = shownPath.find('\0'); nul != std::string::npos) {
            shownPath.replace(nul, 1, "\\0");
        }
        const std::string line = "veldran: " + homeText + "/GTMDIR.BBS line 2: " + shownPath +
                                 "\\: the area cannot be read: " + reason + "\n";
        EXPECT_EQ(told, line + "veldran: 1 area(s) could not be read\n");
        EXPECT_NE(log().find(shownPath + "\\\n  Area Not Read: " + reason + "\n"),
                  std::string::npos)
            << log();
        EXPECT_EQ(runStats.areasProcessed, 1);
        EXPECT_EQ(readBytes(home / "MSGS" / "GOOD" / "GTMSGS" / "00001.MES"), "\x18SOM0\r\nHi\r\n");
        // On a screen someone reads, the area's red box says it as well.
        EXPECT_EQ(soundedTones().size(), 10u);
    }
}

// An area whose GTMSGS holds no message file has simply nothing to do.
TEST_F(TrimRunTest, AreaWithoutMessageFilesIsSilent) {
    fs::create_directories(home / "MSGS" / "EMPTY" / "GTMSGS");
    writeFile(home / "GTMDIR.BBS", "1 Q:\\MSGS\\EMPTY Empty\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(runWith({}), ExitNormal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(runStats.areasProcessed, 1);
}

// A pointer that cannot be stored leaves what stood there, is told on
// standard error and in the log after the area's lines (before those of the
// next area, whose rewrites share its commit), and ends the run with code 9;
// the area's rewrites stand, and no work file stays behind. So it goes for an
// area that was rewritten and for one that needed nothing, whose pointer a
// commit thread tries while the next area is processed.
TEST_F(TrimRunTest, PointerThatCannotBeStoredIsReportedAndEndsWithCode9) {
    struct FirstArea {
        const char* what;
        std::string text;   // the first area's one message file
        std::string logged; // its lines in the log
    };
    const FirstArea cases[] = {
        {"rewritten", "\x18SOM0\r\nHi\r\n--- tag\r\n", "Q:\\MSGS\\ONE\\\n  Message # 1\n--- tag\n"},
        {"nothing to trim", "\x18SOM0\r\nHi\r\n", "Q:\\MSGS\\ONE\\\n"},
    };
    for (const FirstArea& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / "MSGS");
        writeFile(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES", c.text);
        writeFile(home / "MSGS" / "TWO" / "GTMSGS" / "00004.MES", "\x18SOM0\r\nYo\r\n... tag\r\n");
        fs::create_directories(home / "MSGS" / "ONE" / "VELDRAN.CTL");
        writeFile(home / "GTMDIR.BBS", "1 Q:\\MSGS\\ONE One\r\n2 Q:\\MSGS\\TWO Two\r\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(runWith({"/NL"}), ExitRewriteFailed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "veldran: Q:\\MSGS\\ONE\\VELDRAN.CTL: the pointer could not be stored (Is a "
                  "directory); the next run reads this area from the pointer it holds\n"
                  "veldran: 1 pointer file(s) could not be stored\n");
        EXPECT_NE(log().find(c.logged +
                             "  Pointer Not Stored: Q:\\MSGS\\ONE\\VELDRAN.CTL (Is a directory)\n"
                             "Q:\\MSGS\\TWO\\\n  Message # 31\n... tag\n"),
                  std::string::npos)
            << log();
        EXPECT_EQ(readBytes(home / "MSGS" / "TWO" / "VELDRAN.CTL"), std::string("\x04\x00", 2));
        EXPECT_EQ(readBytes(home / "MSGS" / "TWO" / "GTMSGS" / "00004.MES"), "\x18SOM0\r\nYo\r\n");
        EXPECT_TRUE(fs::is_directory(home / "MSGS" / "ONE" / "VELDRAN.CTL"));
        EXPECT_EQ(readBytes(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES"), "\x18SOM0\r\nHi\r\n");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home / "MSGS" / "ONE")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"GTMSGS", "VELDRAN.CTL"}));
    }
}

// A run as root leaves what it creates to the board: the log and the lock
// take TANDRIX's owner, a new pointer its area directory's (that of an area
// rewritten, and that of an area that needed nothing, which a commit thread
// makes).
TEST_F(TrimRunTest, FilesARunAsRootCreatesBelongToTheirDirectorysOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    writeFile(home / "MSGS" / "ONE" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nHi\r\n--- tag\r\n");
    writeFile(home / "MSGS" / "TWO" / "GTMSGS" / "00001.MES", "\x18SOM0\r\nHi\r\n");
    writeFile(home / "GTMDIR.BBS", "1 Q:\\MSGS\\ONE One\r\n2 Q:\\MSGS\\TWO Two\r\n");
    ASSERT_EQ(chown((home / "TANDRIX").c_str(), 12345, 12346), 0);
    ASSERT_EQ(chown((home / "MSGS" / "ONE").c_str(), 23456, 23457), 0);
    ASSERT_EQ(chown((home / "MSGS" / "TWO").c_str(), 23458, 23459), 0);
    EXPECT_EQ(runWith({"/NL"}), ExitNormal);
    struct Owned {
        fs::path path;
        uid_t owner;
        gid_t group;
    };
    const Owned expected[] = {
        {home / "TANDRIX" / "VELDRAN.LOG", 12345, 12346},
        {home / "TANDRIX" / "VELDRAN.LCK", 12345, 12346},
        {home / "MSGS" / "ONE" / "VELDRAN.CTL", 23456, 23457},
        {home / "MSGS" / "TWO" / "VELDRAN.CTL", 23458, 23459},
    };
    for (const Owned& o : expected) {
        struct stat status {};
        ASSERT_EQ(stat(o.path.c_str(), &status), 0) << o.path;
        EXPECT_EQ(status.st_uid, o.owner) << o.path;
        EXPECT_EQ(status.st_gid, o.group) << o.path;
    }
}

// An area whose message files hand blank-line runs on to the next: files
// that begin with blank lines or a separator and blank lines, files of blank
// lines alone, files that end in a run, tag and origin lines, long and short
// files. Made from a fixed seed, so that both runs get the same area.
void writeFilesHandingOnBlankRuns(const fs::path& messages, int files = 60,
                                  std::uint32_t seed = 12345) {
    auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % below;
    };
    const std::string_view lines[] = {
        "\r\n",     "   \r\n",        "\x18SOM0\r\n", "Hello\r\n",
        "Text\r\n", "--- GOMail\r\n", "... tag\r\n",  " * Origin: a place\r\n"};
    for (int file = 1; file <= files; ++file) {
        std::string text;
        // The blank and separator lines a file begins with are judged with
        // the state the file before ended with.
        for (std::uint32_t line = next(4); line > 0; --line) {
            text += lines[next(3)];
        }
        // Two files in three hold no more than text and a blank line here
        // and there after their first lines.
        const bool clean = next(3) != 0;
        // A few are large enough that a reader trims them straight into
        // their work files and lets their text go before they are taken.
        const bool large = file % 9 == 4;
        const std::uint32_t count = large          ? 12000 + next(4000)
                                    : next(4) == 0 ? next(400)
                                                   : next(12);
        for (std::uint32_t line = 0; line < count; ++line) {
            text += clean ? lines[next(6) == 0 ? 0 : 3 + next(2)] : lines[next(std::size(lines))];
        }
        // Large files judged a piece at a time: one that begins with more
        // blank and separator lines than a read holds, one with bytes after
        // a Ctrl-Z, one with a line longer than a read, one whose only
        // unwanted line is its last.
        if (file == 13) {
            std::string top;
            while (top.size() < 100 * 1024) {
                top += lines[next(3)];
            }
            text = top + text;
        } else if (file == 22) {
            text += "\x1A\r\nafter the end\r\n--- GOMail\r\n\x1A";
        } else if (file == 31) {
            text += std::string(90 * 1024, 'x') + "\r\n--- GOMail\r\n";
        } else if (file == 40) {
            text = "\x18SOM1\r\nText\r\n" + std::string(count * 6, 'y') + "\r\n... tag";
        }
        char name[16];
        std::snprintf(name, sizeof name, "%05d.MES", file);
        writeFile(messages / name, text);
    }
}

// What a run left: every file under MSGS (the pointers among them), the
// log's change lines (without its first line and the statistics block),
// standard error, the exit code and the counters.
struct RunOutcome {
    int code = 0;
    std::map<std::string, std::string> files;
    std::string changes;
    std::string told;
    std::int64_t areas = 0, processed = 0, changed = 0, matches = 0;
};

// A logged run with every file read inline, or read and judged ahead on the
// reader threads; `keys` wait for it.
RunOutcome runReadingInline(const fs::path& home, bool readInline,
                            const std::vector<std::uint16_t>& keys = {}) {
    fs::remove(home / "TANDRIX" / "VELDRAN.LOG");
    const bool wasInline = std::exchange(runReadAhead().readInline, readInline);
    resetPlatformDouble();
    scriptKeys(keys);
    runStats = RunStats{};
    RunOutcome outcome;
    testing::internal::CaptureStderr();
    outcome.code = runProgram(std::vector<std::string_view>{"/L"});
    outcome.told = testing::internal::GetCapturedStderr();
    runReadAhead().readInline = wasInline;
    outcome.changes = withoutReturns(readBytes(home / "TANDRIX" / "VELDRAN.LOG"));
    const std::size_t from = outcome.changes.find('\n') + 1;
    outcome.changes = outcome.changes.substr(from, outcome.changes.find("   *----") - from);
    outcome.areas = runStats.areasProcessed;
    outcome.processed = runStats.messagesProcessed;
    outcome.changed = runStats.messagesChanged;
    outcome.matches = runStats.matchesIdentified;
    for (const auto& entry : fs::recursive_directory_iterator(home / "MSGS")) {
        if (entry.is_regular_file()) {
            outcome.files[fs::relative(entry.path(), home).string()] = readBytes(entry.path());
        }
    }
    return outcome;
}

void expectSameRun(const RunOutcome& ahead, const RunOutcome& inOrder) {
    EXPECT_EQ(ahead.code, inOrder.code);
    EXPECT_EQ(ahead.changes, inOrder.changes);
    EXPECT_EQ(ahead.files, inOrder.files);
    EXPECT_EQ(ahead.told, inOrder.told);
    EXPECT_EQ(ahead.areas, inOrder.areas);
    EXPECT_EQ(ahead.processed, inOrder.processed);
    EXPECT_EQ(ahead.changed, inOrder.changed);
    EXPECT_EQ(ahead.matches, inOrder.matches);
}

// The reader threads judge each file ahead with the blank-line state it
// begins with unknown; what the run does must be what a run that judges each
// file inline, in order, does: the same files, log, pointer and counters.
TEST_F(TrimRunTest, FilesJudgedAheadAreTrimmedAsFilesJudgedInOrder) {
    writeFile(home / "GTMDIR.BBS", "1 Q:\\MSGS\\ONE One\r\n");
    auto runOn = [&](bool readInline) {
        fs::remove_all(home / "MSGS");
        writeFilesHandingOnBlankRuns(home / "MSGS" / "ONE" / "GTMSGS");
        return runReadingInline(home, readInline);
    };
    const RunOutcome inOrder = runOn(true);
    const RunOutcome ahead = runOn(false);
    EXPECT_EQ(inOrder.code, ExitNormal) << inOrder.told;
    ASSERT_GT(inOrder.matches, 0);
    expectSameRun(ahead, inOrder);
}

// While one area is scanned the next are taken up ahead (locked, listed,
// their files read ahead, and a short listing's files read and judged by the
// threads that take areas up); what the run shows of them must still come in
// their turn. Areas of many files, short ones (files that hand blank-line
// runs on, large ones among them, pointers of an earlier run, one in lower
// case), ones with a work file a crash left (their repair is their own), one
// that cannot be read, ones listed twice or three times (their lock still
// held by the run, or by the area taken up ahead before them, or to be taken
// by an area before them found only in another case), and with F1 an area stopped
// after its first file while the next were read ahead: the same files, log,
// pointers, standard error and counters as a run that reads every file
// inline, one area after the other.
TEST_F(TrimRunTest, AreasTakenUpAheadAreProcessedAsInTheirTurn) {
    std::string areaDirectory = "1 Q:\\MSGS\\ONE One\r\n"
                                "2 Q:\\MSGS\\TWO Two\r\n"
                                "3 Q:\\MSGS\\GONE Gone\r\n"
                                "4 Q:\\MSGS\\THREE Three\r\n"
                                "5 Q:\\MSGS\\ONE One again\r\n"
                                "6 Q:\\MSGS\\FOUR Four\r\n"
                                "7 Q:\\MSGS\\FIVE Five\r\n";
    constexpr int ShortAreas = 40;
    // After the short areas, one of more files than the readers have slots.
    constexpr int LongFiles = 260;
    for (int area = 1; area <= ShortAreas; ++area) {
        if (area % 13 == 9) {
            // The same area first in another case, which only the main
            // thread finds, then as it is spelled on the disk.
            areaDirectory += "97 q:\\msgs\\s" + std::to_string(area) + " Lower\r\n";
        }
        areaDirectory +=
            std::to_string(7 + area) + " Q:\\MSGS\\S" + std::to_string(area) + " Short\r\n";
        if (area % 13 == 5) {
            // The same area again while it is ahead still.
            areaDirectory += "99 q:\\msgs\\s" + std::to_string(area) + "\\ Again\r\n";
        }
    }
    // Areas listed once more, far beyond the areas taken up ahead.
    areaDirectory += "96 Q:\\MSGS\\S9 Late\r\n96 Q:\\MSGS\\S5 Late\r\n";
    areaDirectory += "98 Q:\\MSGS\\LONG Long\r\n";
    writeFile(home / "GTMDIR.BBS", areaDirectory);
    auto runOn = [&](bool readInline, const std::vector<std::uint16_t>& keys) {
        fs::remove_all(home / "MSGS");
        for (const char* area : {"ONE", "TWO", "THREE", "FIVE"}) {
            writeFilesHandingOnBlankRuns(home / "MSGS" / area / "GTMSGS");
        }
        const fs::path four = home / "MSGS" / "FOUR" / "GTMSGS";
        writeFile(four / "00001.MES", "\x18SOM0\r\nShort\r\n--- tag\r\n");
        writeFile(four / "00002.MES", "\x18SOM0\r\nClean\r\n");
        writeFile(home / "MSGS" / "TWO" / "GTMSGS" / "00007.$N$", "half a rewrite");
        for (int area = 1; area <= ShortAreas; ++area) {
            const fs::path directory = home / "MSGS" / ("S" + std::to_string(area));
            writeFilesHandingOnBlankRuns(directory / "GTMSGS", 1 + area % 8,
                                         static_cast<std::uint32_t>(area));
            if (area % 5 == 2) {
                writeFile(directory / (area % 10 == 2 ? "VELDRAN.CTL" : "veldran.ctl"),
                          std::string("\x02\x00", 2));
            }
            if (area % 17 == 3) {
                writeFile(directory / "GTMSGS" / "00002.$N$", "half a rewrite");
            }
            if (area % 8 == 4) {
                // A blank run handed on through an empty file and through a
                // file of separator lines alone, each kept whatever the
                // state: the next file's blank line is one too many.
                const fs::path files = directory / "GTMSGS";
                writeFile(files / "00001.MES", "\x18SOM0\r\nText\r\n\r\n\r\n");
                writeFile(files / "00002.MES", area % 16 == 4 ? "" : "\x18SOM0\r\n\x18SOM1\r\n");
                writeFile(files / "00003.MES", "\r\nMore\r\n");
            }
        }
        for (int file = 1; file <= LongFiles; ++file) {
            writeFile(home / "MSGS" / "LONG" / "GTMSGS" / messageFileName(file),
                      file % 3 == 0 ? "\x18SOM0\r\nTagged\r\n--- tag\r\n"
                                    : "\x18SOM0\r\nClean\r\n");
        }
        return runReadingInline(home, readInline, keys);
    };
    for (const std::vector<std::uint16_t>& keys :
         {std::vector<std::uint16_t>{}, std::vector<std::uint16_t>{KeyF1}}) {
        SCOPED_TRACE(keys.empty() ? "no key" : "F1");
        const RunOutcome inOrder = runOn(true, keys);
        const RunOutcome ahead = runOn(false, keys);
        // The area that cannot be read.
        EXPECT_EQ(inOrder.code, ExitRewriteFailed) << inOrder.told;
        ASSERT_GT(inOrder.matches, 0);
        EXPECT_EQ(inOrder.files.count("MSGS/TWO/GTMSGS/00007.$N$"), 0u);
        EXPECT_NE(inOrder.changes.find("Area Not Read"), std::string::npos) << inOrder.changes;
        expectSameRun(ahead, inOrder);
    }
}

} // namespace
