// The run log: append and new, the data directory created when missing, the
// first line's date and time, the box when it cannot be opened, and the lines
// written only while logging is on.
#include "platform/dosfs.h"
#include "run/log.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// 3 July 1996, 9:05 in the UTC zone the tests run in.
std::time_t julyMorning() {
    std::tm t{};
    t.tm_year = 96;
    t.tm_mon = 6;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    return timegm(&t);
}

// A GT home on drive C, mapped to a fresh directory.
class LogFile : public ::testing::Test {
  protected:
    TempGtHome home{"log", 'C'};

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        resetPlatformDouble();
        home.use();
        runState.startTime = julyMorning();
    }
    void TearDown() override { closeLogFile(); }

    fs::path logOnDisk() const { return home.dir / "TANDRIX" / "VELDRAN.LOG"; }
    std::string logText() const { return readBytes(logOnDisk()); }
    void writeOldLog(const std::string& text) {
        fs::create_directories(home.dir / "TANDRIX");
        writeBytes(logOnDisk(), text);
        dosForgetNames();
    }
    // What a log switch on the command line does.
    void startLogging(int mode) {
        runState.loggingOn = true;
        openLogFile(mode);
    }
};

constexpr const char* FirstLine = "Veldran Started: 7-03-1996 9:05\r\n";

TEST_F(LogFile, AppendWithoutDataDirectoryCreatesDirectoryAndLog) {
    ASSERT_FALSE(fs::exists(home.dir / "TANDRIX"));
    startLogging(LogAppend);
    EXPECT_TRUE(logIsOpen());
    EXPECT_TRUE(runState.loggingOn);
    closeLogFile();
    EXPECT_EQ(logText(), FirstLine);
    EXPECT_TRUE(platformDouble.tones.empty()) << "no error box";
}

TEST_F(LogFile, AppendKeepsAnEarlierRunsLines) {
    const std::string earlier = "Veldran Started: 7-02-1996 9:05\r\nC:\\GT\\MSG\\\r\n";
    writeOldLog(earlier);
    startLogging(LogAppend);
    logWrite("C:\\GT\\AREA1\\\n");
    closeLogFile();
    EXPECT_EQ(logText(), earlier + FirstLine + "C:\\GT\\AREA1\\\r\n");
}

TEST_F(LogFile, NewEmptiesAnExistingLog) {
    writeOldLog("Veldran Started: 7-02-1996 9:05\r\nold lines\r\n");
    startLogging(LogNew);
    closeLogFile();
    EXPECT_EQ(logText(), FirstLine);
}

TEST_F(LogFile, SecondSwitchReopensAndKeepsTheFirstStreamsLines) {
    startLogging(LogAppend);
    logWrite("first stream\n");
    startLogging(LogAppend);
    logWrite("second stream\n");
    closeLogFile();
    EXPECT_EQ(logText(),
              std::string(FirstLine) + "first stream\r\n" + FirstLine + "second stream\r\n");
}

TEST_F(LogFile, FirstLineDateAndTimeFormats) {
    struct Case {
        int year, month, day, hour, minute;
        const char* expected;
    };
    const Case cases[] = {
        {1996, 7, 3, 9, 5, "Veldran Started: 7-03-1996 9:05\r\n"},
        {2024, 12, 25, 23, 59, "Veldran Started: 12-25-2024 23:59\r\n"},
        {2000, 1, 1, 0, 0, "Veldran Started: 1-01-2000 0:00\r\n"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        runState.startTime = timegm(&t);
        startLogging(LogNew);
        closeLogFile();
        EXPECT_EQ(logText(), c.expected);
    }
}

TEST_F(LogFile, WritesOnlyWhileLoggingIsOn) {
    startLogging(LogNew);
    runState.loggingOn = false;
    logWrite("not logged\n");
    logPrintf("  Message # %d\n", 3);
    runState.loggingOn = true;
    logPrintf("  Message # %d\n", 4);
    closeLogFile();
    logWrite("after closing\n");
    EXPECT_EQ(logText(), std::string(FirstLine) + "  Message # 4\r\n");
}

TEST_F(LogFile, LongLinesReachTheLogWhole) {
    startLogging(LogNew);
    std::string line(3000, 'x');
    logPrintf("%s\n", line.c_str());
    logWrite(line + "\n");
    closeLogFile();
    EXPECT_EQ(logText(), std::string(FirstLine) + line + "\r\n" + line + "\r\n");
}

TEST_F(LogFile, UnopenableLogShowsTheBoxAndTurnsLoggingOff) {
    // A file where the data directory should be: neither the log nor the
    // directory can be made.
    writeBytes(home.dir / "TANDRIX", "in the way");
    dosForgetNames();
    startLogging(LogAppend);
    EXPECT_FALSE(logIsOpen());
    EXPECT_FALSE(runState.loggingOn);
    EXPECT_EQ(soundedTones().size(), 10u) << "the log box plays ten tones";
    EXPECT_EQ(platformDouble.nowMs, 10 * 50 + 6500);
    logWrite("nothing\n");
    EXPECT_TRUE(fs::is_regular_file(home.dir / "TANDRIX"));
}

} // namespace

// A log on a full disk: the run goes on, and standard error says so once,
// however many lines are lost.
TEST_F(LogFile, LogThatCannotBeWrittenIsToldOnceOnStandardError) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    fs::create_directories(home.dir / "TANDRIX");
    fs::create_symlink("/dev/full", logOnDisk());
    dosForgetNames();
    testing::internal::CaptureStderr();
    startLogging(LogAppend);
    for (int i = 0; i < 2000; ++i) {
        logWrite("  Message # 1\n--- a tag line that will never reach the disk\n");
    }
    flushLogFile();
    closeLogFile();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.find("veldran: "), 0u) << told;
    EXPECT_NE(told.find("VELDRAN.LOG: the log cannot be written"), std::string::npos) << told;
    EXPECT_EQ(told.find("veldran: ", 1), std::string::npos) << told;
}
