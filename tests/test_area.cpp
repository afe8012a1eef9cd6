// One message area: the pointer file with "Y", "N" and /RESET, the listing
// and its order, F1 and ESC, the scan that decides which files are
// rewritten, the blank-line state from file to file, the repair of what a
// crash left behind, and files that cannot be rewritten.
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
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "trim/area.h"
#include "trim/areascan.h"
#include "trim/pointerfile.h"
#include "trim/rules.h"
#include "trim/workfiles.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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
    SearchList list;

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
        appendSearchItem(list, "---", "");
        appendSearchItem(list, ".ORIGIN Tagged", "");
        createWindow(progressWindow, 12, 2, 68, 12, 1, 15, FrameDouble, ShadowGrey);
        showWindow(progressWindow);
        dosForgetNames();
    }
    void TearDown() override {
        closeLogFile();
        fs::remove_all(home);
    }

    void startLog() {
        runState.loggingOn = true;
        openLogFile(LogNew);
        ASSERT_TRUE(logIsOpen());
    }

    void writeFiles(int from, int to, std::string_view bytes) {
        for (int n = from; n <= to; ++n) {
            writeBytes(msgs / messageFileName(n), bytes);
        }
    }
    void writePointer(std::string_view bytes) { writeBytes(area / "VELDRAN.CTL", bytes); }
    std::string pointerBytes() { return readBytes(area / "VELDRAN.CTL"); }
    static std::string pointerOf(int n) {
        return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    }

    // Runs the area, as the area scan does, to its last commit; the exit code
    // when the program ended, else -1.
    int run() {
        int code = -1;
        try {
            processArea(areaPath, prepareTrimRules(settings, list), progressWindow);
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        finishTrimmingRun();
        return code;
    }
};

TEST_F(AreaTest, PointerSkipsTheFilesBelowItAndAdvancesToTheHighest) {
    writeFiles(1, 20, CleanFile);
    writeBytes(msgs / messageFileName(11), TaggedFile);
    writeBytes(msgs / messageFileName(12), TaggedFile);
    writePointer(pointerOf(12));
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(11)), TaggedFile);
    EXPECT_EQ(readBytes(msgs / messageFileName(12)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(20));
    EXPECT_EQ(runStats.messagesProcessed, 9);
}

TEST_F(AreaTest, WithoutKeepingThePointerEveryFileIsReadAndNoPointerIsWritten) {
    settings.keepLastChecked = 'N';
    writeFiles(1, 5, CleanFile);
    writeBytes(msgs / messageFileName(2), TaggedFile);
    writePointer(pointerOf(4));
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(4));
    EXPECT_EQ(runStats.messagesProcessed, 5);

    fs::remove(area / "VELDRAN.CTL");
    EXPECT_EQ(run(), -1);
    EXPECT_FALSE(fs::exists(area / "VELDRAN.CTL"));
}

TEST_F(AreaTest, ResetDeletesThePointerFirstSoTheWholeAreaIsRead) {
    writeFiles(1, 6, CleanFile);
    writeBytes(msgs / messageFileName(1), TaggedFile);
    writePointer(pointerOf(6));
    runState.resetPointers = true;
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedRewritten);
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
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedFile);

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

// Whatever stands under the pointer file's name, a store leaves the old
// pointer or the new one: a pointer of two bytes is written over in place
// (the same file, through a link too), none is made new, and anything else is
// replaced whole under the name found. No work file stays, and no second
// spelling of the name is made.
TEST_F(AreaTest, PointerIsStoredOverWhatStandsUnderItsName) {
    struct StoreCase {
        const char* what;
        const char* name; // on the disk; none for no pointer file
        std::string bytes;
        bool inPlace;
    };
    const StoreCase cases[] = {
        {"no pointer file", nullptr, "", false},
        {"a pointer", "VELDRAN.CTL", pointerOf(7), true},
        {"a pointer in other case", "veldran.ctl", pointerOf(7), true},
        {"an empty file", "VELDRAN.CTL", "", false},
        {"a pointer cut short", "VELDRAN.CTL", "\x05", false},
        {"three bytes", "VELDRAN.CTL", pointerOf(7) + "x", false},
        {"three bytes in other case", "Veldran.Ctl", "abc", false},
    };
    // Stored by writePointerFile itself, and by an area run whose one file
    // needed nothing, where a commit thread stores what it can at the
    // pointer's Linux path and leaves the rest to writePointerFile.
    constexpr int Stored = 0x7531; // above every pointer the cases hold
    writeFiles(Stored, Stored, CleanFile);
    for (const bool byRun : {false, true}) {
        for (const StoreCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (byRun ? ", by an area run" : ""));
            for (const char* name : {"VELDRAN.CTL", "veldran.ctl", "Veldran.Ctl"}) {
                fs::remove(area / name);
            }
            struct stat before {};
            if (c.name != nullptr) {
                writeBytes(area / c.name, c.bytes);
                ASSERT_EQ(::stat((area / c.name).c_str(), &before), 0);
            }
            dosForgetNames();
            if (byRun) {
                EXPECT_EQ(run(), -1);
                EXPECT_EQ(runState.pointersNotStored, 0);
            } else {
                EXPECT_EQ(writePointerFile(areaPath, Stored), 0);
            }
            const std::string stored = c.name != nullptr ? c.name : "VELDRAN.CTL";
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(area)) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"GTMSGS", stored}));
            EXPECT_EQ(readBytes(area / stored), pointerOf(Stored));
            struct stat after {};
            ASSERT_EQ(::stat((area / stored).c_str(), &after), 0);
            EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
            EXPECT_EQ(readPointerFile(areaPath), Stored);
        }
    }

    // A link to a pointer is written through, and stays a link.
    fs::remove(area / "VELDRAN.CTL");
    writeBytes(home / "SHARED.CTL", pointerOf(7));
    fs::create_symlink(home / "SHARED.CTL", area / "VELDRAN.CTL");
    dosForgetNames();
    EXPECT_EQ(writePointerFile(areaPath, 9), 0);
    EXPECT_TRUE(fs::is_symlink(area / "VELDRAN.CTL"));
    EXPECT_EQ(readBytes(home / "SHARED.CTL"), pointerOf(9));
}

TEST_F(AreaTest, ListingTakesNumberedNamesInByteOrder) {
    // Two names alike in their first eight bytes are ordered by the rest.
    for (const char* name : {"2.MES", "ABC.MES", "10.MES", "00004.mes", "1.MES", "00003.MES",
                             "00003.TXT", "-0001.MES", "00009ABCD.MES", "00009ABC.MES"}) {
        writeBytes(msgs / name, CleanFile);
    }
    fs::create_directory(msgs / "00005.MES");
    std::vector<std::string> names;
    for (const MessageFileName& f : listMessageFiles(areaPath, 0)) {
        names.push_back(f.name + "=" + std::to_string(f.number));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"00003.MES=3", "00004.mes=4", "00009ABC.MES=9",
                                        "00009ABCD.MES=9", "1.MES=1", "10.MES=10", "2.MES=2"}));
    EXPECT_EQ(listMessageFiles(areaPath, 5).size(), 3u);
}

TEST_F(AreaTest, MoreThanTenThousandFilesTakesTheLowestAndResumesThere) {
    writeFiles(1, 10001, CleanFile);
    std::vector<MessageFileName> files = listMessageFiles(areaPath, 0);
    ASSERT_EQ(files.size(), MessageFilesMax);
    EXPECT_EQ(files.front().name, "00001.MES");
    EXPECT_EQ(files.back().name, "10000.MES");

    // Standard error says that the area goes on in the next run; the run's
    // exit code stays that of a run that did all it set out to do.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), -1);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("GTMSGS: 10001 message files from the pointer on; this run reads the "
                        "first 10000, the next run goes on from there\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(runState.areasUnreadable + runState.pointersNotStored, 0);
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
        EXPECT_EQ(readBytes(msgs / messageFileName(n)), TaggedFile) << n;
    }
    EXPECT_EQ(logAfterFirstLine(home), areaPath + "\n  F1 (skip message area) Pressed\n");
    EXPECT_FALSE(runState.earlyExitRequested);
    EXPECT_EQ(runStats.messagesProcessed, 1);
}

TEST_F(AreaTest, OtherKeysAreIgnoredAndOnlyTheLastWaitingKeyCounts) {
    writeFiles(1, 2, TaggedFile);
    scriptKeys({KeyF1, KeyEnter});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedRewritten);
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedRewritten);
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
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedFile);
    EXPECT_NE(screenText().find("One Moment Please.."), std::string::npos);
    EXPECT_EQ(logAfterFirstLine(home), areaPath + "\n");
}

// A rewrite started after a break still finishes its file before the run
// ends, and its work file is gone.
TEST_F(AreaTest, BreakDuringARewriteFinishesTheFileFirst) {
    writeFiles(1, 2, TaggedFile);
    runState.earlyExitRequested = true;
    EXPECT_EQ(run(), ExitEarly);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedFile);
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
        writeBytes(msgs / messageFileName(1), c.input);
        fs::remove(area / "VELDRAN.CTL");
        EXPECT_EQ(run(), -1);
        EXPECT_EQ(readBytes(msgs / messageFileName(1)), c.output);
    }
}

// GT reads its message files in DOS text mode and sees nothing after a
// Ctrl-Z: the scan and the rewrite judge and count only what comes before
// it, and a rewrite keeps every byte from the first Ctrl-Z on as it is, so a
// message written after one is never lost. A file whose text before the
// Ctrl-Z needs nothing is not touched at all.
TEST_F(AreaTest, BytesFromACtrlZOnAreKeptAsTheyAre) {
    const std::string later = "\x18SOM1\r\nLater\r\n--- later tag\r\n";
    const std::string tagLog = "  Message # 1\n--- tag\n";
    // Beyond what is read of a file ahead of the scan.
    const std::string longText(40 * 1024, 'x');
    const std::string longTail(200 * 1024, 't');
    struct CtrlZCase {
        std::string what;
        std::string input;
        std::string output;
        std::string log; // after the area's path; none when nothing was rewritten
        std::int64_t messagesProcessed;
        std::int64_t matchesIdentified;
    };
    const CtrlZCase cases[] = {
        {"a Ctrl-Z at the end", "\x18SOM0\nHello\n--- tag\n\x1a", "\x18SOM0\r\nHello\r\n\x1a",
         tagLog, 1, 1},
        {"a Ctrl-Z before a later message", "\x18SOM0\nHello\n--- tag\n\x1a" + later,
         "\x18SOM0\r\nHello\r\n\x1a" + later, tagLog, 1, 1},
        {"several Ctrl-Z, the bytes after the first as they are",
         "\x18SOM0\nA\rB\n--- tag\n\x1a\x1a\r\n--- x\n\x1a" + later + "\x1a",
         "\x18SOM0\r\nAB\r\n\x1a\x1a\r\n--- x\n\x1a" + later + "\x1a", tagLog, 1, 1},
        {"a Ctrl-Z in a file whose text before it needs nothing",
         "\x18SOM0\nA\rB\n\x1a--- tag\n\n\n\n" + later,
         "\x18SOM0\nA\rB\n\x1a--- tag\n\n\n\n" + later, "", 1, 0},
        {"a long tail after a Ctrl-Z early in the file", "\x18SOM0\n--- tag\n\x1a" + longTail,
         "\x18SOM0\r\n\x1a" + longTail, tagLog, 1, 1},
        {"a Ctrl-Z after a long text", "\x18SOM0\n" + longText + "\n--- tag\n\x1a" + later,
         "\x18SOM0\r\n" + longText + "\r\n\x1a" + later, tagLog, 1, 1},
    };
    settings.keepLastChecked = 'N';
    for (const CtrlZCase& c : cases) {
        SCOPED_TRACE(c.what);
        runStats = RunStats{};
        startLog();
        writeBytes(msgs / messageFileName(1), c.input);
        EXPECT_EQ(run(), -1);
        EXPECT_EQ(readBytes(msgs / messageFileName(1)), c.output);
        EXPECT_EQ(logAfterFirstLine(home), c.log.empty() ? "" : areaPath + "\n" + c.log);
        EXPECT_EQ(runStats.messagesProcessed, c.messagesProcessed);
        EXPECT_EQ(runStats.matchesIdentified, c.matchesIdentified);
        EXPECT_EQ(std::distance(fs::directory_iterator(msgs), fs::directory_iterator()), 1);
    }
}

// Blank lines at the end of one file count towards the first message of the
// next in the scan, which then asks for a rewrite that removes nothing.
TEST_F(AreaTest, BlankRunCarriesFromFileToFileInTheScan) {
    settings.maxTopBlankLines = 1;
    writeBytes(msgs / messageFileName(1), "\x18SOM0\nA\n\n");
    writeBytes(msgs / messageFileName(2), "\x18SOM0\n\nB\n");
    startLog();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), "\x18SOM0\nA\n\n");
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), "\x18SOM0\r\n\r\nB\r\n");
    EXPECT_EQ(logAfterFirstLine(home), areaPath + "\n");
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
    writeBytes(msgs / messageFileName(3), input);
    writeFiles(4, 4, CleanFile);
    startLog();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(runStats.messagesProcessed, 11);
    EXPECT_EQ(runStats.messagesChanged, 1);
    EXPECT_EQ(logAfterFirstLine(home), areaPath + "\n  Message # 27\n--- tag\n");
}

// What a crash can leave: a work file of this version holds new text whose
// message file is still whole, and simply goes. An older version's ".$H$"
// holds the original: trimmed again it tells whether the rewrite had
// finished (the message file is that text, perhaps with messages the board
// appended since), was cut short (a strict beginning of it), or whether the
// board wrote to a half-written file (both kept, nothing lost).
TEST_F(AreaTest, LeftoversOfACrashAreRepairedWithoutLoss) {
    const std::string appended = "\x18SOM1\r\nNew\r\n";
    const std::string ctrlZTail = "\x1a\x18SOM2\r\nHidden\r\n--- hidden tag\r\n";
    struct LeftoverCase {
        std::string what;
        std::vector<std::pair<std::string, std::string>> before; // name, bytes
        std::vector<std::pair<std::string, std::string>> after;  // name, bytes; "" = gone
    };
    const LeftoverCase cases[] = {
        {"new text not yet renamed",
         {{"00003.MES", std::string(TaggedFile)}, {"00003.$N$", "\x18SOM0\r\nHel"}},
         {{"00003.MES", std::string(TaggedRewritten)}, {"00003.$N$", ""}}},
        {"old original, rewrite cut short",
         {{"00003.$H$", std::string(TaggedFile)}, {"00003.MES", "\x18SOM0\r\nHel"}},
         {{"00003.MES", std::string(TaggedRewritten)}, {"00003.$H$", ""}}},
        {"old original, no message file yet",
         {{"00004.$h$", std::string(CleanFile)}},
         {{"00004.MES", std::string(CleanFile)}, {"00004.$h$", ""}}},
        {"old original, rewrite finished",
         {{"00003.$H$", std::string(TaggedFile)}, {"00003.MES", std::string(TaggedRewritten)}},
         {{"00003.MES", std::string(TaggedRewritten)}, {"00003.$H$", ""}}},
        {"old original, rewrite finished and the board appended",
         {{"00003.$H$", std::string(TaggedFile)},
          {"00003.MES", std::string(TaggedRewritten) + appended}},
         {{"00003.MES", std::string(TaggedRewritten) + appended}, {"00003.$H$", ""}}},
        {"old original with bytes after a Ctrl-Z, which the older version dropped",
         {{"00003.$H$", std::string(TaggedFile) + ctrlZTail},
          {"00003.MES", std::string(TaggedRewritten)}},
         {{"00003.MES", std::string(TaggedRewritten) + ctrlZTail}, {"00003.$H$", ""}}},
        {"old original with bytes after a Ctrl-Z, rewrite finished keeping them",
         {{"00003.$H$", std::string(TaggedFile) + ctrlZTail},
          {"00003.MES", std::string(TaggedRewritten) + ctrlZTail + appended}},
         {{"00003.MES", std::string(TaggedRewritten) + ctrlZTail + appended}, {"00003.$H$", ""}}},
        {"old original, the board appended to a half-written file",
         {{"00003.$H$", std::string(TaggedFile)}, {"00003.MES", "\x18SOM0\r\nHel" + appended}},
         {{"00003.MES", "\x18SOM0\r\nHel" + appended},
          {"00003.$K$", std::string(TaggedFile)},
          {"00003.$H$", ""}}},
    };
    settings.keepLastChecked = 'N';
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(msgs);
        fs::create_directories(msgs);
        dosForgetNames();
        for (const auto& [name, bytes] : c.before) {
            writeBytes(msgs / name, bytes);
        }
        EXPECT_EQ(run(), -1);
        for (const auto& [name, bytes] : c.after) {
            if (bytes.empty()) {
                EXPECT_FALSE(fs::exists(msgs / name)) << name;
            } else {
                EXPECT_EQ(readBytes(msgs / name), bytes) << name;
            }
        }
    }
}

// The blank-line state is one for the whole area: after a rewrite, the scan
// of the next file goes on from the state with which the rewrite ended.
// Here the rewrite of file 1 keeps the two blank lines after a removed tag
// line as a run of two, so the blank line that opens file 2 is a third and
// file 2 is rewritten too (removing nothing: the rewrite starts afresh).
TEST_F(AreaTest, ScanOfTheNextFileGoesOnFromTheRewritesBlankState) {
    writeBytes(msgs / messageFileName(1), "\x18SOM0\nA\n--- tag\n\n\n");
    writeBytes(msgs / messageFileName(2), "\n\x18SOM0\nB\n");
    writeBytes(msgs / messageFileName(3), "\x18SOM0\nC\n");
    startLog();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), "\x18SOM0\r\nA\r\n\r\n\r\n");
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), "\r\n\x18SOM0\r\nB\r\n");
    EXPECT_EQ(readBytes(msgs / messageFileName(3)), "\x18SOM0\nC\n");
    EXPECT_EQ(logAfterFirstLine(home), areaPath + "\n  Message # 1\n--- tag\n");
    EXPECT_EQ(runStats.matchesIdentified, 1);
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
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedRewritten);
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
// finds the first one's rewrites committed, and an ESC in it leaves the
// pointer the first pass stored.
TEST_F(AreaTest, SecondPassOverTheSameDirectoryKeepsTheFirstPassesRewrites) {
    writeBytes(msgs / messageFileName(1), TaggedFile);
    writeFiles(2, 2, CleanFile);
    startLog();
    EXPECT_EQ(run(), -1);
    const std::string sameDirectory = (home / "area" / "gtmsgs" / "..").string() + "\\";
    dosForgetNames();
    scriptKeys({KeyEsc});
    int code = -1;
    try {
        processArea(sameDirectory, prepareTrimRules(settings, list), progressWindow);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    finishTrimmingRun();
    EXPECT_EQ(code, ExitEarly);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
    EXPECT_EQ(pointerBytes(), pointerOf(2));
    EXPECT_EQ(runStats.matchesIdentified, 1);
}

// A file whose new text cannot be written whole keeps its original, the
// area goes on with the next file, and the pointer stays at the failed file
// so the next run tries it again; so does a large file, whose new text goes
// to its work file in pieces as it is made and fails part way.
TEST_F(AreaTest, WriteFailureLeavesTheFileAndHoldsThePointer) {
    const auto largerThanTheLimit = [](int lines) {
        std::string big = "\x18SOM0\n--- tag\n";
        for (int i = 0; i < lines; ++i) {
            big += "A line of message text that makes this file larger than the limit.\n";
        }
        return big;
    };
    const std::string big = largerThanTheLimit(300);
    const std::string large = largerThanTheLimit(3000);
    writeBytes(msgs / messageFileName(1), big);
    writeBytes(msgs / messageFileName(2), TaggedFile);
    writeBytes(msgs / messageFileName(3), large);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    int code = run();
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), big);
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedRewritten);
    EXPECT_EQ(readBytes(msgs / messageFileName(3)), large);
    for (const char* work : {"00001.$N$", "00002.$N$", "00003.$N$"}) {
        EXPECT_FALSE(fs::exists(msgs / work)) << work;
    }
    EXPECT_EQ(runStats.messagesProcessed, 3);
    EXPECT_EQ(runStats.matchesIdentified, 1);
    EXPECT_EQ(pointerBytes(), pointerOf(1));
    EXPECT_EQ(runState.rewritesLeftUnchanged, 2);
}

// The next file's box is up while the first waits for its commit: a board
// node changes the first file then.
fs::path changedByNode;
void changeFileOnTone(int) {
    if (!changedByNode.empty()) {
        writeBytes(changedByNode, "\x18SOM0\nChanged by a node\n");
        changedByNode.clear();
    }
}

// A change that only the commit finds (on its own thread, after the scan has
// gone on) is reported as any failure: the file keeps what the node wrote,
// the line saying so stands in the log where its removed lines would have,
// before the lines of the files after it, and the pointer stays before it.
TEST_F(AreaTest, ChangeFoundByTheCommitIsLoggedInPlaceAndHoldsThePointer) {
    writeFiles(1, 3, TaggedFile);
    fs::create_directory(msgs / "00002.$N$");
    startLog();
    changedByNode = msgs / messageFileName(1);
    setSpeakerHooks({changeFileOnTone, [] {}, [](int) {}, [] {}});
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), "\x18SOM0\nChanged by a node\n");
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedFile);
    EXPECT_EQ(readBytes(msgs / messageFileName(3)), TaggedRewritten);
    EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
    EXPECT_EQ(pointerBytes(), pointerOf(1));
    EXPECT_EQ(runState.rewritesLeftUnchanged, 2);
    EXPECT_EQ(runStats.matchesIdentified, 1);
    const std::string shown = areaPath + "GTMSGS\\";
    EXPECT_EQ(logAfterFirstLine(home),
              areaPath + "\n" + "  Left Unchanged: " + shown + messageFileName(1) +
                  " (changed while it was trimmed)\n" + "  Left Unchanged: " + shown +
                  messageFileName(2) + " (File exists)\n" + "  Message # 21\n--- tag\n");
}

TEST_F(AreaTest, DosPathsWithAMappedDriveAndAnyCase) {
    writeFiles(1, 1, TaggedFile);
    setenv("VELDRAN_DRIVE_Q", home.string().c_str(), 1);
    areaPath = "Q:\\area\\";
    dosForgetNames();
    EXPECT_EQ(run(), -1);
    unsetenv("VELDRAN_DRIVE_Q");
    EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedRewritten);
    EXPECT_EQ(pointerBytes(), pointerOf(1));
}

// A message directory that refuses new files (read-only for the user) is
// reported once, not for each of its files; the area's pointer stays at the
// first file it could not rewrite.
TEST_F(AreaTest, DirectoryThatRefusesWorkFilesStopsTheAreaOnce) {
    writeFiles(1, 1, CleanFile);
    writeFiles(2, 4, TaggedFile);
    // Root writes into a read-only directory; an immutable one refuses it too.
    const std::string immutable = "chattr +i '" + msgs.string() + "' 2>/dev/null";
    const bool root = geteuid() == 0;
    if (root && std::system(immutable.c_str()) != 0) {
        GTEST_SKIP() << "no directory refuses root's new files here";
    }
    if (!root) {
        fs::permissions(msgs, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const int code = run();
    if (root) {
        std::system(("chattr -i '" + msgs.string() + "'").c_str());
    }
    fs::permissions(msgs, fs::perms::owner_all);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), TaggedFile);
    EXPECT_EQ(readBytes(msgs / messageFileName(4)), TaggedFile);
    EXPECT_EQ(soundedTones().size(), 10u);
    EXPECT_EQ(pointerBytes(), pointerOf(2));
    EXPECT_EQ(runState.rewritesLeftUnchanged, 1);
}

// The interior of the red box's rows 1 to 3 (screen rows 11 to 13, between
// its frame's edges), taken as its first tone sounds, without outer blanks.
std::vector<std::string> boxRows;
void takeBoxRows(int) {
    if (!boxRows.empty()) {
        return;
    }
    constexpr std::string_view Edge = "\u2502"; // the box's frame, as UTF-8
    for (int row = 11; row <= 13; ++row) {
        const std::string line = screenRowText(row);
        const std::size_t left = line.find(Edge) + Edge.size();
        const std::string text = line.substr(left, line.find(Edge, left) - left);
        const std::size_t first = text.find_first_not_of(' ');
        boxRows.push_back(first == std::string::npos
                              ? std::string()
                              : text.substr(first, text.find_last_not_of(' ') - first + 1));
    }
}

// Another run (another GT home or area directory sharing this area) holds
// the area: nothing in it is touched and the run ends with code 8. The box
// and the one line on standard error say so and name the area as GT writes
// it, with the Linux path where that reads otherwise.
TEST_F(AreaTest, AreaHeldByAnotherRunIsLeftAlone) {
    const ScopedEnv drive("VELDRAN_DRIVE_Q", home.string());
    struct Case {
        std::string written;
        std::string named;
    };
    const Case cases[] = {
        {areaPath, areaPath + "GTMSGS"},
        {"Q:\\AREA\\", "Q:\\AREA\\GTMSGS (" + msgs.string() + ")"},
    };
    writeFiles(1, 1, TaggedFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        resetPlatformDouble();
        runState.gtHome = home.string() + "\\";
        areaPath = c.written;
        boxRows.clear();
        setSpeakerHooks({takeBoxRows, [] {}, [](int) {}, [] {}});
        const int held = ::open(msgs.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(), ExitBaseInUse);
        const std::string told = testing::internal::GetCapturedStderr();
        ::close(held);
        EXPECT_EQ(told, "veldran: another trimming run is working on the area " + c.named +
                            "; this run stopped before it\n");
        EXPECT_EQ(boxRows,
                  (std::vector<std::string>{"Another Trimming Run Is Working On This Area",
                                            c.written + "GTMSGS", "The Run Stops Before It"}));
        EXPECT_EQ(readBytes(msgs / messageFileName(1)), TaggedFile);
        EXPECT_FALSE(fs::exists(area / "VELDRAN.CTL"));
    }
}

// The original of an unfinished rewrite whose message file the board has
// changed since is kept beside it: the box and standard error say that in
// their own words, naming the message file as GT writes it and the original
// by the Linux path it is now kept under.
TEST_F(AreaTest, OriginalKeptBesideAChangedMessageFileIsToldInItsOwnWords) {
    const std::string changed = "\x18SOM0\r\nHel\x18SOM1\r\nNew\r\n";
    struct Case {
        const char* what;
        bool keptNameTaken;
        std::string told; // after the message file's path
    };
    const Case cases[] = {
        {"kept as .$K$", false,
         ": changed after an unfinished rewrite; both kept, the original as " +
             (msgs / "00003.$K$").string()},
        {".$K$ already taken", true,
         ": changed after an unfinished rewrite; both kept, the original as " +
             (msgs / "00003.$H$").string() + " (00003.$K$ was taken)"},
    };
    settings.keepLastChecked = 'N';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(msgs);
        fs::create_directories(msgs);
        dosForgetNames();
        writeBytes(msgs / "00003.$H$", TaggedFile);
        writeBytes(msgs / "00003.MES", changed);
        if (c.keptNameTaken) {
            writeBytes(msgs / "00003.$K$", "an earlier one");
        }
        boxRows.clear();
        setSpeakerHooks({takeBoxRows, [] {}, [](int) {}, [] {}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(), -1);
        const std::string told = testing::internal::GetCapturedStderr();
        const std::string message = areaPath + "GTMSGS\\00003.MES";
        EXPECT_EQ(told, "veldran: " + message + c.told + "\n");
        EXPECT_EQ(boxRows,
                  (std::vector<std::string>{"Message File Changed After An Unfinished Rewrite",
                                            message, "Both Are Kept, The Original Beside It"}));
        EXPECT_EQ(readBytes(msgs / "00003.MES"), changed);
        EXPECT_EQ(readBytes(msgs / (c.keptNameTaken ? "00003.$H$" : "00003.$K$")), TaggedFile);
    }
}

} // namespace

namespace {

// A small file system of its own for the area, where the disk can fill up:
// a tmpfs, which needs root to mount.
struct SmallDisk {
    fs::path mountPoint;
    bool mounted = false;
    explicit SmallDisk(const fs::path& at, int kib) : mountPoint(at) {
        fs::create_directories(at);
        const std::string command = "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs '" +
                                    at.string() + "' 2>/dev/null";
        mounted = geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) {
            std::system(("umount '" + mountPoint.string() + "'").c_str());
        }
    }
};

} // namespace

// A full disk stops the rewriting after the file that hit it, as an early
// exit does: that file keeps its original, no later file is tried, the
// area's pointer is not stored, and the run ends with code 9.
TEST_F(AreaTest, FullDiskStopsTheRewritingAfterTheFileThatHitIt) {
    SmallDisk disk(home / "SMALL", 256);
    if (!disk.mounted) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const fs::path smallMsgs = disk.mountPoint / "GTMSGS";
    fs::create_directories(smallMsgs);
    std::string big = "\x18SOM0\n--- tag\n";
    while (big.size() < 60 * 1024) {
        big += "A line of message text that makes this file take a good part of the disk.\n";
    }
    for (int n = 1; n <= 3; ++n) {
        writeBytes(smallMsgs / messageFileName(n), big);
    }
    // What is left is too little for a second copy of one file.
    writeBytes(disk.mountPoint / "filler", std::string(40 * 1024, 'f'));
    areaPath = disk.mountPoint.string() + "\\";
    dosForgetNames();
    EXPECT_EQ(run(), ExitRewriteFailed);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(readBytes(smallMsgs / messageFileName(n)), big) << n;
    }
    EXPECT_FALSE(fs::exists(smallMsgs / "00001.$N$"));
    EXPECT_FALSE(fs::exists(disk.mountPoint / "VELDRAN.CTL"));
    EXPECT_EQ(soundedTones().size(), 10u);
    EXPECT_EQ(runState.rewritesLeftUnchanged, 1);
    EXPECT_TRUE(runState.diskFull);
}
