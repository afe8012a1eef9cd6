// One message area: the pointer file with "Y", "N" and /RESET, the listing
// and its order, F1 and ESC, the scan that decides which files are
// rewritten, and the repair of rewrites that were cut short.
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/dosfs.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "run/exit.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/platform_double.h"
#include "trim/area.h"
#include "trim/rules.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fileName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.MES", number);
    return name;
}

// Message files are written with bare line feeds: a rewrite gives every line
// a carriage return, so an untouched file is told from a rewritten one by its
// bytes alone.
constexpr std::string_view CleanFile = "\x18SOM0\nHello\n.ORIGIN Board\n";
constexpr std::string_view TaggedFile = "\x18SOM0\nHello\n--- tag\n.ORIGIN Board\n";
constexpr std::string_view TaggedRewritten = "\x18SOM0\r\nHello\r\n.ORIGIN Board\r\n";

class AreaTest : public ::testing::Test {
  protected:
    fs::path home;
    fs::path area;
    fs::path msgs;
    std::string areaPath;
    TextWindow progressWindow;
    TrimSettings settings = defaultTrimSettings();

    void SetUp() override {
        resetPlatformDouble();
        runStats = RunStats{};
        std::string tmpl = (fs::temp_directory_path() / "veldran-area-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        area = home / "AREA";
        msgs = area / "GTMSGS";
        fs::create_directories(msgs);
        areaPath = area.string() + "\\";
        runState.gtHome = home.string() + "\\";
        while (searchList.head != nullptr) {
            clearSearchList();
        }
        appendSearchItem("---", "");
        appendSearchItem(".ORIGIN Tagged", "");
        createWindow(progressWindow, 12, 2, 68, 12, 1, 15, FrameDouble, ShadowGrey);
        showWindow(progressWindow);
        dosForgetNames();
    }
    void TearDown() override {
        closeLogFile();
        while (searchList.head != nullptr) {
            clearSearchList();
        }
        fs::remove_all(home);
    }

    void startLog() {
        runState.loggingOn = true;
        openLogFile(LogNew);
        ASSERT_TRUE(logIsOpen());
    }
    std::string logAfterFirstLine() {
        closeLogFile();
        std::string text = readBytes(home / "TANDRIX" / "VELDRAN.LOG");
        std::string out;
        for (char ch : text.substr(text.find('\n') + 1)) {
            if (ch != '\r') {
                out += ch;
            }
        }
        return out;
    }

    void writeFiles(int from, int to, std::string_view bytes) {
        for (int n = from; n <= to; ++n) {
            writeBytes(msgs / fileName(n), bytes);
        }
    }
    void writePointer(std::string_view bytes) { writeBytes(area / "VELDRAN.CTL", bytes); }
    std::string pointerBytes() { return readBytes(area / "VELDRAN.CTL"); }
    static std::string pointerOf(int n) {
        return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    }

    // Runs the area; the exit code when the program ended, else -1.
    int run() {
        try {
            EXPECT_EQ(processArea(areaPath, settings, progressWindow), 0);
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_F(AreaTest, PointerSkipsTheFilesBelowItAndAdvancesToTheHighest) {
    writeFiles(1, 20, CleanFile);
    writeBytes(msgs / fileName(11), TaggedFile);
    writeBytes(msgs / fileName(12), TaggedFile);
    writePointer(pointerOf(12));
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / fileName(11)), TaggedFile);
    EXPECT_EQ(readBytes(msgs / fileName(12)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(20));
    EXPECT_EQ(runStats.messagesProcessed, 9);
}

TEST_F(AreaTest, WithoutKeepingThePointerEveryFileIsReadAndNoPointerIsWritten) {
    settings.keepLastChecked = 'N';
    writeFiles(1, 5, CleanFile);
    writeBytes(msgs / fileName(2), TaggedFile);
    writePointer(pointerOf(4));
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / fileName(2)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(4));
    EXPECT_EQ(runStats.messagesProcessed, 5);

    fs::remove(area / "VELDRAN.CTL");
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(fs::exists(area / "VELDRAN.CTL"));
}

TEST_F(AreaTest, ResetDeletesThePointerFirstSoTheWholeAreaIsRead) {
    writeFiles(1, 6, CleanFile);
    writeBytes(msgs / fileName(1), TaggedFile);
    writePointer(pointerOf(6));
    runState.resetPointers = true;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(6));
    // The notice is taken down again once the pointer is gone.
    EXPECT_EQ(screenRowText(9).find("Resetting Pointers"), std::string::npos);

    // /RESET with "N": the pointer file is deleted and none is written.
    settings.keepLastChecked = 'N';
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(fs::exists(area / "VELDRAN.CTL"));
}

TEST_F(AreaTest, NoFilesFromThePointerOnLeavesThePointerAlone) {
    writeFiles(1, 3, TaggedFile);
    writePointer(pointerOf(7) + "x"); // three bytes: the first two are the pointer
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(pointerBytes(), pointerOf(7) + "x");
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedFile);

    fs::remove_all(area);
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(fs::exists(area));
}

TEST_F(AreaTest, PointerFilesOfOddSizes) {
    struct PointerCase {
        std::string bytes;
        std::optional<std::uint16_t> pointer;
    };
    const PointerCase cases[] = {{"", {}},
                                 {"\x05", {}},
                                 {pointerOf(0x1234), 0x1234},
                                 {pointerOf(0xFFFF), 0xFFFF},
                                 {pointerOf(300) + "z", 300}};
    for (const PointerCase& c : cases) {
        writePointer(c.bytes);
        EXPECT_EQ(readPointerFile(areaPath), c.pointer) << c.bytes.size() << " bytes";
    }
    fs::remove(area / "VELDRAN.CTL");
    EXPECT_EQ(readPointerFile(areaPath), std::nullopt);

    // A one-byte pointer reads the whole area and is then written whole.
    writeFiles(1, 3, CleanFile);
    writePointer("\x02");
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(pointerBytes(), pointerOf(3));
}

TEST_F(AreaTest, ListingTakesNumberedNamesInByteOrder) {
    for (const char* name : {"2.MES", "ABC.MES", "10.MES", "00004.mes", "1.MES", "00003.MES",
                             "00003.TXT", "-0001.MES"}) {
        writeBytes(msgs / name, CleanFile);
    }
    fs::create_directory(msgs / "00005.MES");
    std::vector<std::string> names;
    for (const MessageFileName& f : listMessageFiles(areaPath, 0)) {
        names.push_back(f.name + "=" + std::to_string(f.number));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"00003.MES=3", "00004.mes=4", "1.MES=1", "10.MES=10",
                                               "2.MES=2"}));
    EXPECT_EQ(listMessageFiles(areaPath, 4).size(), 2u);
}

TEST_F(AreaTest, MoreThanTenThousandFilesTakesTheLowestAndResumesThere) {
    writeFiles(1, 10001, CleanFile);
    std::vector<MessageFileName> files = listMessageFiles(areaPath, 0);
    ASSERT_EQ(files.size(), MessageFilesMax);
    EXPECT_EQ(files.front().name, "00001.MES");
    EXPECT_EQ(files.back().name, "10000.MES");

    EXPECT_EQ(run(), -1);
    EXPECT_EQ(pointerBytes(), pointerOf(10000));
    EXPECT_EQ(runStats.messagesProcessed, 10000);
    EXPECT_EQ(listMessageFiles(areaPath, 10000).size(), 2u);
}

TEST_F(AreaTest, F1SkipsTheRestOfTheAreaAndStoresTheFileItWasPressedIn) {
    writeFiles(15, 20, TaggedFile);
    startLog();
    scriptKeys({KeyF1});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(pointerBytes(), pointerOf(15));
    for (int n = 15; n <= 20; ++n) {
        EXPECT_EQ(readBytes(msgs / fileName(n)), TaggedFile) << n;
    }
    EXPECT_EQ(logAfterFirstLine(), areaPath + "\n  F1 (skip message area) Pressed\n");
    EXPECT_FALSE(runState.earlyExitRequested);
    EXPECT_EQ(runStats.messagesProcessed, 1);
}

TEST_F(AreaTest, OtherKeysAreIgnoredAndOnlyTheLastWaitingKeyCounts) {
    writeFiles(1, 2, TaggedFile);
    scriptKeys({KeyF1, KeyEnter});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedRewritten);
    EXPECT_EQ(readBytes(msgs / fileName(2)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(2));
}

TEST_F(AreaTest, EscEndsTheRunAfterTheFileAndLeavesThePointer) {
    writeFiles(1, 3, TaggedFile);
    writePointer(pointerOf(1));
    startLog();
    scriptKeys({KeyEsc});
    EXPECT_EQ(run(), ExitEarly);
    EXPECT_TRUE(runState.earlyExitRequested);
    EXPECT_EQ(pointerBytes(), pointerOf(1));
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedFile);
    EXPECT_NE(screenText().find("One Moment Please.."), std::string::npos);
    EXPECT_EQ(logAfterFirstLine(), areaPath + "\n");
}

// A rewrite started after a break still finishes its file before the run
// ends, and its work file is gone.
TEST_F(AreaTest, BreakDuringARewriteFinishesTheFileFirst) {
    writeFiles(1, 2, TaggedFile);
    runState.earlyExitRequested = true;
    EXPECT_EQ(run(), ExitEarly);
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    EXPECT_EQ(readBytes(msgs / fileName(2)), TaggedFile);
    EXPECT_FALSE(fs::exists(area / "VELDRAN.CTL"));
}

TEST_F(AreaTest, ScanAndRewriteDifferWhereTheyShould) {
    const std::string origin240 = ".ORIGIN " + std::string(231, 'o') + "\n";
    const std::string origin241 = ".ORIGIN " + std::string(232, 'o') + "\n";
    struct ScanCase {
        std::string what;
        std::string input;
        std::string output;
    };
    const ScanCase cases[] = {
        {"a 240-byte origin line alone asks for no rewrite", "\x18SOM0\nA\n" + origin240,
         "\x18SOM0\nA\n" + origin240},
        {"a 241-byte origin line is cut", "\x18SOM0\nA\n" + origin241,
         "\x18SOM0\r\nA\r\n" + origin241.substr(0, 238) + "\r\n"},
        {"an origin line matching a search text is rewritten but kept",
         "\x18SOM0\nA\n.ORIGIN Tagged BBS\n", "\x18SOM0\r\nA\r\n.ORIGIN Tagged BBS\r\n"},
        {"a blank line at the top is removed", "\x18SOM0\n\nA\n\n\n", "\x18SOM0\r\nA\r\n\r\n\r\n"},
        {"two blank lines in a row are no reason to write", "\x18SOM0\nA\n\nB\n\n\n",
         "\x18SOM0\nA\n\nB\n\n\n"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(msgs / fileName(1), c.input);
        fs::remove(area / "VELDRAN.CTL");
        EXPECT_EQ(run(), -1);
        EXPECT_EQ(readBytes(msgs / fileName(1)), c.output);
    }
}

// Blank lines at the end of one file count towards the first message of the
// next in the scan, which then asks for a rewrite that removes nothing.
TEST_F(AreaTest, BlankRunCarriesFromFileToFileInTheScan) {
    settings.maxTopBlankLines = 1;
    writeBytes(msgs / fileName(1), "\x18SOM0\nA\n\n");
    writeBytes(msgs / fileName(2), "\x18SOM0\n\nB\n");
    startLog();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / fileName(1)), "\x18SOM0\nA\n\n");
    EXPECT_EQ(readBytes(msgs / fileName(2)), "\x18SOM0\r\n\r\nB\r\n");
    EXPECT_EQ(logAfterFirstLine(), areaPath + "\n");
    EXPECT_EQ(runStats.matchesIdentified, 0);
}

TEST_F(AreaTest, MessagesSeenBeforeARewriteAreNotCountedTwice) {
    std::string input;
    for (int slot = 0; slot < 10; ++slot) {
        input += "\x18SOM" + std::to_string(slot) + "\nText\n";
        if (slot == 6) {
            input += "--- tag\n";
        }
    }
    writeBytes(msgs / fileName(3), input);
    writeFiles(4, 4, CleanFile);
    startLog();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(runStats.messagesProcessed, 11);
    EXPECT_EQ(runStats.messagesChanged, 1);
    EXPECT_EQ(logAfterFirstLine(), areaPath + "\n  Message # 27\n--- tag\n");
}

TEST_F(AreaTest, LeftoverWorkFilesArePutBackBeforeTheAreaIsRead) {
    // Killed after the new file was begun, and killed right after the rename.
    writeBytes(msgs / "00003.$H$", TaggedFile);
    writeBytes(msgs / "00003.MES", "\x18SOM0\r\nHel");
    writeBytes(msgs / "00004.$h$", CleanFile);
    settings.keepLastChecked = 'N';
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / "00003.MES"), TaggedRewritten);
    EXPECT_EQ(readBytes(msgs / "00004.MES"), CleanFile);
    EXPECT_FALSE(fs::exists(msgs / "00003.$H$"));
    EXPECT_FALSE(fs::exists(msgs / "00004.$h$"));
    EXPECT_EQ(runStats.messagesProcessed, 2);
}

// Two message files whose names differ only in case would share one work
// file name, and a repair after a cut-short run would put one's original
// back over the other: both are read and counted, neither is rewritten, and
// the box names the work file that cannot be used.
TEST_F(AreaTest, NamesThatDifferOnlyInCaseAreNeverRewritten) {
    writeBytes(msgs / "00001.MES", TaggedFile);
    writeBytes(msgs / "00001.mes", TaggedFile);
    writeFiles(2, 2, TaggedFile);
    settings.keepLastChecked = 'N';
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / "00001.MES"), TaggedFile);
    EXPECT_EQ(readBytes(msgs / "00001.mes"), TaggedFile);
    EXPECT_EQ(readBytes(msgs / fileName(2)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    EXPECT_EQ(runStats.messagesProcessed, 3);
    // One box for each of the two files.
    EXPECT_EQ(soundedTones().size(), 20u);
}

// A work file whose message file cannot be told for sure stays where it is
// (it also keeps any rewrite of that name from replacing it), and the box
// names it; the message files are left as they are.
TEST_F(AreaTest, AmbiguousLeftoverWorkFilesAreLeftInPlace) {
    struct LeftoverCase {
        std::string what;
        std::vector<std::string> workNames;
        std::vector<std::string> messageNames;
    };
    const LeftoverCase cases[] = {
        {"two message files for one work file", {"00001.$H$"}, {"00001.MES", "00001.mes"}},
        {"two work files for one message file", {"00001.$H$", "00001.$h$"}, {"00001.MES"}},
        {"two work files and no message file", {"00001.$H$", "00001.$h$"}, {}},
    };
    settings.keepLastChecked = 'N';
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(msgs);
        fs::create_directories(msgs);
        dosForgetNames();
        resetPlatformDouble();
        for (std::size_t i = 0; i < c.workNames.size(); ++i) {
            writeBytes(msgs / c.workNames[i], "original " + std::to_string(i) + "\n");
        }
        for (std::size_t i = 0; i < c.messageNames.size(); ++i) {
            writeBytes(msgs / c.messageNames[i], "\x18SOM0\nmessage " + std::to_string(i) + "\n");
        }
        EXPECT_EQ(run(), -1);
        for (std::size_t i = 0; i < c.workNames.size(); ++i) {
            EXPECT_EQ(readBytes(msgs / c.workNames[i]), "original " + std::to_string(i) + "\n");
        }
        for (std::size_t i = 0; i < c.messageNames.size(); ++i) {
            EXPECT_EQ(readBytes(msgs / c.messageNames[i]),
                      "\x18SOM0\nmessage " + std::to_string(i) + "\n");
        }
        EXPECT_EQ(soundedTones().size(), 10u * c.workNames.size());
    }
}

// An area listed twice, or two areas sharing one directory: the second pass
// finds this run's own work files still waiting for the sync. They are no
// leftovers, so the new files stay, and an ESC in the second pass leaves no
// original behind the pointer the first pass stored.
TEST_F(AreaTest, SecondPassOverTheSameDirectoryKeepsTheFirstPassesRewrites) {
    writeBytes(msgs / fileName(1), TaggedFile);
    writeFiles(2, 2, CleanFile);
    startLog();
    KeptWorkFiles kept;
    EXPECT_EQ(processArea(areaPath, settings, progressWindow, kept), 0);
    ASSERT_TRUE(fs::exists(msgs / "00001.$H$"));
    const std::string sameDirectory = (home / "area" / "gtmsgs" / "..").string() + "\\";
    dosForgetNames();
    scriptKeys({KeyEsc});
    int code = -1;
    try {
        processArea(sameDirectory, settings, progressWindow, kept);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, ExitEarly);
    releaseWorkFiles(kept);
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    EXPECT_EQ(pointerBytes(), pointerOf(2));
    EXPECT_EQ(runStats.matchesIdentified, 1);
}

// A file whose new text cannot be written whole gets its original back, and
// the area goes on with the next file.
TEST_F(AreaTest, WriteFailureRestoresTheFileAndTheAreaGoesOn) {
    std::string big = "\x18SOM0\n--- tag\n";
    for (int i = 0; i < 300; ++i) {
        big += "A line of message text that makes this file larger than the limit.\n";
    }
    writeBytes(msgs / fileName(1), big);
    writeBytes(msgs / fileName(2), TaggedFile);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    int code = run();
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(readBytes(msgs / fileName(1)), big);
    EXPECT_EQ(readBytes(msgs / fileName(2)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    EXPECT_FALSE(fs::exists(msgs / "00002.$H$"));
    EXPECT_EQ(runStats.messagesProcessed, 2);
    EXPECT_EQ(pointerBytes(), pointerOf(2));
}

TEST_F(AreaTest, DosPathsWithAMappedDriveAndAnyCase) {
    writeFiles(1, 1, TaggedFile);
    setenv("VELDRAN_DRIVE_Q", home.string().c_str(), 1);
    areaPath = "Q:\\area\\";
    dosForgetNames();
    EXPECT_EQ(run(), -1);
    unsetenv("VELDRAN_DRIVE_Q");
    EXPECT_EQ(readBytes(msgs / fileName(1)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(1));
}

// Within a run the rewritten files of many areas reach the disk together; an
// area's pointer waits for its rewrites, so a run cut short before the sync
// never leaves a pointer past a file whose original will be put back.
TEST_F(AreaTest, PointerWaitsForTheAreasRewritesToReachTheDisk) {
    writeFiles(1, 2, CleanFile);
    writeBytes(msgs / fileName(2), TaggedFile);
    writePointer(pointerOf(1));
    KeptWorkFiles kept;
    EXPECT_EQ(processArea(areaPath, settings, progressWindow, kept), 0);
    EXPECT_EQ(pointerBytes(), pointerOf(1));
    EXPECT_EQ(readBytes(msgs / "00002.$H$"), TaggedFile);
    EXPECT_EQ(readBytes(msgs / fileName(2)), TaggedRewritten);

    // An area without rewrites stores its pointer at once.
    const fs::path quiet = home / "QUIET";
    fs::create_directories(quiet / "GTMSGS");
    writeBytes(quiet / "GTMSGS" / fileName(4), CleanFile);
    EXPECT_EQ(processArea(quiet.string() + "\\", settings, progressWindow, kept), 0);
    EXPECT_EQ(readBytes(quiet / "VELDRAN.CTL"), pointerOf(4));

    releaseWorkFiles(kept);
    EXPECT_EQ(pointerBytes(), pointerOf(2));
    EXPECT_FALSE(fs::exists(msgs / "00002.$H$"));
}

} // namespace
