// Golden screens: the processing screen of a trimming run, the settings
// screen, a page of the search-list editor, the statistics window and a red
// error box, each on a 25-row and a 50-row screen, compared cell by cell
// (character, colours, blink) and with the cursor against the files in
// tests/golden (tests/support/golden.h tells how they are read).
//
// After a deliberate change of one of these screens, write the files anew
// and read the diff before committing it:
//
//     VELDRAN_UPDATE_GOLDEN=1 ctest --test-dir build/test -R Golden
//     git diff tests/golden
//
// Nothing here depends on the clock or the disk: times come from the virtual
// clock, and the statistics show free space that was measured on a drive
// mapped to no directory, which is 0.
#include "config/listeditor.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "config/settingsscreen.h"
#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/keydecoder.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/runstate.h"
#include "start/startup.h"
#include "tests/support/fixture.h"
#include "tests/support/golden.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The virtual calendar's time at virtual millisecond 0 (3 July 1996, 9:05).
constexpr std::time_t VirtualStart = 836384700;

constexpr int ScreenRows[] = {25, 50};

std::string goldenName(std::string_view screen, int rows) {
    return std::string(screen) + "-" + std::to_string(rows);
}

// The keyboard read from an input that has ended at once, as under cron with
// stdin from /dev/null: the trimming run's key poll looks at it (reading the
// clock to pace its looks) and finds no key. Standard input comes back when
// the record goes.
class KeyboardFromDevNull {
  public:
    KeyboardFromDevNull() : saved(dup(STDIN_FILENO)) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        close(devNull);
        startKeyboard(false);
    }
    ~KeyboardFromDevNull() {
        dup2(saved, STDIN_FILENO);
        close(saved);
        scriptKeys({});
    }
    KeyboardFromDevNull(const KeyboardFromDevNull&) = delete;
    KeyboardFromDevNull& operator=(const KeyboardFromDevNull&) = delete;

  private:
    int saved;
};

// The screen at the run's first look at the keyboard: by then the processing
// screen is up and the first area's first message is being read.
std::optional<std::string> firstLookDump;
std::int64_t captureAtFirstLook() {
    if (!firstLookDump) {
        firstLookDump = screenDump();
    }
    return platformDouble.nowMs;
}
std::time_t virtualCalendar() {
    return VirtualStart + platformDouble.nowMs / 1000;
}

// The processing screen of a run over one area with one file to trim, at the
// run's first look at the keyboard, on each screen height.
void expectProcessingScreen(std::vector<std::string_view> arguments, std::string_view screen,
                            std::vector<std::string> description) {
    for (int rows : ScreenRows) {
        SCOPED_TRACE(rows);
        TempGtHome home{"golden", 'C'};
        resetPlatformDouble(rows);
        home.use();
        fs::create_directories(home.dir / "TANDRIX");
        Configuration config = defaultConfiguration();
        saveConfiguration(config);
        const fs::path messages = home.dir / "MSGS" / "GENERAL" / "GTMSGS";
        fs::create_directories(messages);
        writeBytes(home.dir / "GTMDIR.BBS", ". VELDRAN golden base\r\n"
                                            "1 C:\\GT\\MSGS\\GENERAL General Chat & Friends\r\n");
        writeBytes(messages / "00001.MES", "\x18SOM0\r\nHi Alice,\r\n--- GOMail\r\n");

        resetPlatformDouble(rows);
        firstLookDump.reset();
        int code = -1;
        {
            KeyboardFromDevNull keyboard;
            setClockHooks({captureAtFirstLook, virtualCalendar});
            code = runProgram(arguments);
        }
        setBreakHandler(nullptr);
        EXPECT_EQ(code, ExitNormal);
        EXPECT_EQ(runStats.messagesChanged, 1) << "the run went through its area";
        ASSERT_TRUE(firstLookDump) << "the run never looked at the keyboard";
        expectGoldenScreen(goldenName(screen, rows), description, *firstLookDump);
    }
}

TEST(GoldenScreen, ProcessingScreenOfATrimmingRun) {
    expectProcessingScreen({}, "processing",
                           {"The processing screen of a trimming run over one area, taken at the",
                            "run's first look at the keyboard (first message of the area)."});
}

TEST(GoldenScreen, ProcessingScreenOfAPreview) {
    expectProcessingScreen({"/PREVIEW"}, "processing-preview",
                           {"The processing screen of /PREVIEW over one area, taken at the run's",
                            "first look at the keyboard (first message of the area)."});
}

TEST(GoldenScreen, SettingsScreen) {
    for (int rows : ScreenRows) {
        SCOPED_TRACE(rows);
        resetPlatformDouble(rows);
        runState.gtHome = "C:\\GT\\";
        Configuration config;
        config.settings = defaultTrimSettings();
        EXPECT_EQ(exitCodeOf([&] { runSettingsScreen(config); }), ExitInputEnded);
        expectGoldenScreen(goldenName("settings", rows),
                           {"The settings screen of /CONFIG with the default settings, waiting",
                            "for the first key."},
                           screenDump());
    }
}

TEST(GoldenScreen, SearchListEditorPage) {
    for (int rows : ScreenRows) {
        SCOPED_TRACE(rows);
        resetPlatformDouble(rows);
        SearchList list = defaultConfiguration().list;
        // Down twice and a page on: the bar on the third text of the second page.
        scriptKeys({KeyDown, KeyDown, KeyPgDn});
        EXPECT_EQ(exitCodeOf([&] { runSearchListEditor(list); }), ExitInputEnded);
        expectGoldenScreen(goldenName("listeditor", rows),
                           {"A page of the search-list editor over the default texts, sorted:",
                            "Down, Down, PgDn, then waiting for the next key."},
                           screenDump());
    }
}

// The statistics window at the end of a run of four areas, 1 hour 2 minutes
// 5 seconds on the virtual clock, its free space measured on a drive mapped
// to no directory.
void expectStatisticsWindow(bool preview, std::string_view screen,
                            std::vector<std::string> description) {
    for (int rows : ScreenRows) {
        SCOPED_TRACE(rows);
        ScopedEnv unmapped{"VELDRAN_DRIVE_X", std::nullopt};
        resetPlatformDouble(rows);
        runState.gtHome = "C:\\GT\\";
        runState.startTime = VirtualStart;
        runState.preview = preview;
        runStats = RunStats{};
        runStats.statsPath = "X:\\GT\\MSGS\\GENERAL\\";
        runStats.statsDrive = reportDrive(runStats.statsPath);
        runStats.startFreeBytes = freeDiskBytes(runStats.statsPath);
        runStats.areasProcessed = 4;
        runStats.messagesProcessed = 1287;
        runStats.messagesChanged = 312;
        runStats.matchesIdentified = 540;
        runStats.previewFreedBytes = 40435;
        platformDouble.nowMs = 3'725'000; // 1 hour, 2 minutes and 5 seconds
        writeExitReport();
        runStats = RunStats{};
        runState.preview = false;
        expectGoldenScreen(goldenName(screen, rows), description, screenDump());
    }
}

TEST(GoldenScreen, StatisticsWindow) {
    expectStatisticsWindow(false, "statistics",
                           {"The statistics window at the end of a run of four areas, 1 hour",
                            "2 minutes 5 seconds on the virtual clock. Free space: the first area",
                            "lies on drive X:, mapped to no directory, so both figures are 0."});
}

TEST(GoldenScreen, StatisticsWindowOfAPreview) {
    expectStatisticsWindow(
        true, "statistics-preview",
        {"The statistics window at the end of /PREVIEW over four areas, whose",
         "rewrites would take 40435 bytes off the message files; 1 hour 2 minutes",
         "5 seconds on the virtual clock. Free space as in statistics-NN."});
}

// The box as it stands while its tones sound: taken at the first tone.
std::optional<std::string> boxDump;
void captureAtFirstTone(int hertz) {
    platformDouble.tones.push_back({hertz, platformDouble.nowMs});
    if (!boxDump) {
        boxDump = screenDump();
    }
}

TEST(GoldenScreen, RedErrorBox) {
    for (int rows : ScreenRows) {
        SCOPED_TRACE(rows);
        resetPlatformDouble(rows);
        // Dots in yellow on blue beneath, to show the dimming of the shadow.
        textBackground(1);
        textColour(14);
        clearTextWindow();
        for (int row = 1; row <= rows; ++row) {
            gotoXY(1, row);
            consoleWrite(std::string(ScreenColumns - 1, '\xFA'));
        }
        boxDump.reset();
        setSpeakerHooks(
            {captureAtFirstTone, [] {}, [](int ms) { platformDouble.nowMs += ms; }, [] {}});
        showFatalBox(FatalBoxSave, "C:\\GT\\TANDRIX\\VELDRAN.CNF");
        ASSERT_TRUE(boxDump);
        expectGoldenScreen(
            goldenName("fatalbox", rows),
            {"The red box of a configuration that cannot be saved (its ERROR blinks)",
             "over a screen of dots, taken at its first tone."},
            *boxDump);
    }
}

} // namespace
