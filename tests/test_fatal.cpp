// The red error boxes (texts, colours, tones, waits, the screen put back) and
// the allocation guard's out-of-memory report.
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "run/fatal.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

// The guard is tested with a request no heap can meet; the sanitizer's
// allocator must then return null as the C library's does.
extern "C" const char* __asan_default_options() {
    // The sanitizer's runtime looks this function up by its C name at startup, hence the extern
    // "C". In a build without the sanitizer nothing calls it.
    return "allocator_may_return_null=1";
}

namespace {

// What the screen showed while the box waited: captured by the delay hook at
// the first wait longer than a tone.
struct BoxCapture {
    // Index i is screen row 10 + i, so index 0 is the top frame line and the three texts are at 1
    // to 3.
    std::vector<std::string> rows; // the interior (columns 6 to 76) of screen rows 10 to 15
    // Runs parallel to rows: the attribute of the first character that is not a blank, or 0 when
    // the row is all blanks.
    std::vector<std::uint8_t> firstAttr;
    // Every delay in the order it was asked for, the tones' own 50 ms included.
    std::vector<int> waits;
    Cell corner; // the box's top-left corner at column 5, row 10
};
// Shared by the delay hook, which is handed just a duration, and the tests that read the result
// after the box has closed.
BoxCapture capture;

void recordSound(int hertz) {
    platformDouble.tones.push_back({hertz, platformDouble.nowMs});
}
void recordSilence() {
    // Silence goes into the same list as a tone of 0 hertz, so a test can tell from the last entry
    // whether the speaker was left on.
    platformDouble.tones.push_back({0, platformDouble.nowMs});
}
void recordBell() {
    ++platformDouble.bells;
}
// Stands in for a real wait: it notes the duration and moves the double's clock on, so boxes that
// wait for seconds are tested at once.
void captureDelay(int ms) {
    capture.waits.push_back(ms);
    // Tones last 50 ms, so the first longer wait is the one during which the finished box is on
    // the screen. The emptiness test keeps a later long wait from adding more rows.
    if (ms > 50 && capture.rows.empty()) {
        capture.corner = screenCell(5, 10);
        for (int row = 10; row <= 15; ++row) {
            std::string interior;
            std::uint8_t attr = 0;
            for (int column = 6; column <= 76; ++column) {
                interior += static_cast<char>(screenCell(column, row).ch);
            }
            capture.rows.push_back(interior);
            for (int column = 6; column <= 76; ++column) {
                if (screenCell(column, row).ch != ' ') {
                    attr = screenCell(column, row).attr;
                    break;
                }
            }
            capture.firstAttr.push_back(attr);
        }
    }
    platformDouble.nowMs += ms;
}

void startCapturing() {
    resetPlatformDouble();
    // Needed before each box: captureDelay takes no picture while rows still holds an earlier one.
    capture = BoxCapture{};
    setSpeakerHooks({recordSound, recordSilence, captureDelay, recordBell});
}

// A screen full of different characters, so that a restore that misses a
// cell or a colour shows.
void fillScreen() {
    for (int row = 1; row <= screenHeight(); ++row) {
        std::vector<Cell> cells(ScreenColumns);
        for (int column = 0; column < ScreenColumns; ++column) {
            // Neighbouring cells differ in both character and attribute, so a picture put back one
            // cell off does not match. The remainder of 128 keeps the attribute's top bit clear.
            cells[column] = Cell{static_cast<std::uint8_t>('A' + (row + column) % 26),
                                 static_cast<std::uint8_t>((row * 7 + column) % 128)};
        }
        screenWriteRect(1, row, ScreenColumns, row, cells.data());
    }
}

std::vector<Cell> wholeScreen() {
    std::vector<Cell> cells(ScreenColumns * screenHeight());
    screenReadRect(1, 1, ScreenColumns, screenHeight(), cells.data());
    return cells;
}

std::vector<int> fallingTones(int step) {
    std::vector<int> tones;
    // The step is also the floor, and it is not sounded itself: a step of 75 gives ten tones from
    // 800 down to 125, a step of 50 gives fifteen down to 100.
    for (int hz = 800; hz > step; hz -= step) {
        tones.push_back(hz);
    }
    return tones;
}

// Whether an interior row shows just the text, centred: the blanks on its two
// sides differ by one at most.
bool showsCentred(const std::string& row, std::string_view text) {
    // The found index doubles as the count of blanks on the left, since anything but blanks before
    // the text is refused.
    std::size_t at = row.find(text);
    if (at == std::string::npos || row.find_first_not_of(' ') != at) {
        return false;
    }
    std::size_t after = row.size() - at - text.size();
    // The sizes are unsigned, so the smaller is taken from the larger. In a 71-column row the 14
    // characters of "Unable To Open" leave 57 blanks, split 28 and 29, which still counts as
    // centred.
    return row.find_last_not_of(' ') == at + text.size() - 1 &&
           (at > after ? at - after : after - at) <= 1;
}

struct BoxCase {
    int code;
    std::vector<std::string> texts;  // window rows 1 to 3, "" when empty
    // The 0 beside an empty text is a filler that is not compared.
    std::vector<std::uint8_t> attrs; // attribute of each row's first character
    // The drop in hertz from one tone to the next, as fallingTones takes it.
    int toneStep;
    int waitMs;
};

// Must stay above boxCases, which copies it while being built: objects in one source file are
// initialised in the order of their definitions.
const std::string Path = "C:\\GT\\TANDRIX\\VELDRAN.CNF";

const std::vector<BoxCase> boxCases = {
    {FatalBoxOpen, {"", "Unable To Open", Path}, {0, 0x4E, 0x4F}, 75, 4500},
    {FatalBoxGtPath,
     {"", "GTPATH Environment Variable", "Has Not Been Set"},
     {0, 0x4F, 0x4F},
     50,
     3500},
    {FatalBoxSave,
     {"ERROR", "Unable To Save Configuration To", Path},
     {0xCF, 0x4E, 0x4F},
     75,
     4500},
    {FatalBoxLog,
     {"Unable To Open Veldran Log File", Path, "Logging Will Not Be Activated This Session"},
     {0x4E, 0x4F, 0x4E},
     75,
     6500},
    {FatalBoxGtHome,
     {"", "Unable To Open The GT Home Directory (GTPATH)", Path},
     {0, 0x4E, 0x4F},
     50,
     3500},
    {FatalBoxHomeInUse,
     {"Another Trimming Run Is Working On This GT Home", Path, "Nothing Was Changed"},
     {0x4E, 0x4F, 0x4E},
     75,
     4500},
    {FatalBoxAreaInUse,
     {"Another Trimming Run Is Working On This Area", Path, "The Run Stops Before It"},
     {0x4E, 0x4F, 0x4E},
     75,
     4500},
    {FatalBoxBothKept,
     {"Message File Changed After An Unfinished Rewrite", Path,
      "Both Are Kept, The Original Beside It"},
     {0x4E, 0x4F, 0x4E},
     75,
     4500},
};

TEST(FatalBox, EachCodeShowsItsTextsTonesAndWaitThenRestoresTheScreen) {
    for (const BoxCase& c : boxCases) {
        SCOPED_TRACE(c.code);
        startCapturing();
        fillScreen();
        std::vector<Cell> before = wholeScreen();

        showFatalBox(c.code, Path);

        // Stops the test here if no long wait came, since the rows indexed below would not exist.
        ASSERT_EQ(capture.rows.size(), 6u);
        EXPECT_EQ(capture.corner, (Cell{0xDA, 0x4F})) << "a single white frame on red";
        for (int i = 0; i < 3; ++i) {
            const std::string& row = capture.rows[static_cast<std::size_t>(i) + 1];
            if (c.texts[i].empty()) {
                // Columns 6 to 76 are 71 cells. An empty text must leave its row blank, not close
                // the gap by moving the others up.
                EXPECT_EQ(row, std::string(71, ' ')) << "row " << i + 1;
            } else {
                EXPECT_TRUE(showsCentred(row, c.texts[i])) << "row " << i + 1 << ": " << row;
                EXPECT_EQ(capture.firstAttr[static_cast<std::size_t>(i) + 1], c.attrs[i]);
            }
        }
        EXPECT_EQ(soundedTones(), fallingTones(c.toneStep));
        ASSERT_FALSE(platformDouble.tones.empty());
        EXPECT_EQ(platformDouble.tones.back().hertz, 0) << "the speaker is silenced";
        // Every tone lasts 50 ms, then the one long wait.
        std::vector<int> waits(fallingTones(c.toneStep).size(), 50);
        waits.push_back(c.waitMs);
        // With a step of 75 this is ten waits of 50 followed by the long one, so a pause added,
        // dropped or moved shows.
        EXPECT_EQ(capture.waits, waits);
        EXPECT_TRUE(wholeScreen() == before) << "the screen under the box is put back";
    }
}

TEST(FatalBox, PathIsShownAsTypedWithoutColourCodes) {
    startCapturing();
    // The "//R" in the middle has the shape of a colour code such as //Y. Read as markup it would
    // vanish from the row and change the colour of what follows.
    std::string path = "C:\\BBS//RMAIL\\AREA.BBS";
    showFatalBox(FatalBoxOpen, path);
    ASSERT_EQ(capture.rows.size(), 6u);
    EXPECT_TRUE(showsCentred(capture.rows[3], path)) << capture.rows[3];
    EXPECT_EQ(capture.firstAttr[3], 0x4F);
}

TEST(FatalBox, UnknownCodeShowsNothingAndTakesNoTime) {
    // The values lie below, and in gaps between, the codes that have a box.
    for (int code : {0, 3, 6, -1}) {
        startCapturing();
        fillScreen();
        std::vector<Cell> before = wholeScreen();
        showFatalBox(code, Path);
        EXPECT_TRUE(wholeScreen() == before) << code;
        EXPECT_TRUE(platformDouble.tones.empty()) << code;
        EXPECT_EQ(platformDouble.nowMs, 0) << code;
    }
}

TEST(AllocOrExit, GivesAUsableBlock) {
    resetPlatformDouble();
    std::unique_ptr<void, HeapFree> block(allocOrExit(4096));
    ASSERT_NE(block, nullptr);
    // Writing the whole block lets a memory checker catch one that is shorter than asked for.
    std::fill_n(static_cast<char*>(block.get()), 4096, 'x');
    EXPECT_FALSE(runState.suppressExitReport);
}

TEST(AllocOrExit, FailureShowsTheReportAndEndsWithCodeSix) {
    resetPlatformDouble();
    fillScreen();
    // 2 to the power of 60 bytes is more than a process can address, so the failure does not
    // depend on the machine's memory. The shift needs a 64-bit size_t.
    const std::size_t huge = std::size_t{1} << 60;
    int code = exitCodeOf([&] { allocOrExit(huge); });
    EXPECT_EQ(code, ExitOutOfMemory);
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_EQ(platformDouble.bells, 2);

    // Two bells, three line feeds, then the report from row 4.
    EXPECT_EQ(screenRowText(1), "");
    // The 23 blanks put the frame line's first star in column 24, the cell whose colour is checked
    // further down.
    EXPECT_EQ(screenRowText(4), std::string(23, ' ') + std::string(28, '*'));
    EXPECT_EQ(screenRowText(5), std::string(23, ' ') + "An Error Occurred Allocating");
    EXPECT_EQ(screenRowText(6), std::string(28, ' ') + std::to_string(huge) + " Bytes Of Memory");
    EXPECT_EQ(screenRowText(7), std::string(21, ' ') + "Memory Available For Allocation");
    std::string freeRow = screenRowText(8);
    // 33 blanks and the six characters of " Bytes" make 39, so a longer row has at least one
    // character for the figure. The figure itself varies with the machine and is not compared.
    ASSERT_GT(freeRow.size(), 39u);
    EXPECT_EQ(freeRow.substr(0, 33), std::string(33, ' '));
    EXPECT_EQ(freeRow.substr(freeRow.size() - 6), " Bytes");
    EXPECT_NE(freeRow.substr(33, 1), "0") << "a free figure in decimal: " << freeRow;
    EXPECT_EQ(screenRowText(9), std::string(23, ' ') + std::string(28, '*'));
    EXPECT_EQ(screenRowText(10), "") << "the old screen is cleared";

    // Yellow frame lines, white texts, all on black.
    EXPECT_EQ(screenCell(24, 4).attr, 0x0E);
    EXPECT_EQ(screenCell(24, 5).attr, 0x0F);
    EXPECT_EQ(screenCell(34, 8).attr, 0x0F);
    EXPECT_EQ(screenCell(24, 9).attr, 0x0E);
    // The mask picks out the background bits; the text colour of a cleared cell is left open.
    EXPECT_EQ(screenCell(1, 12).attr & 0x70, 0);
}

TEST(AllocOrExit, ReportOfAContainerThatCouldNotGrowNamesNoSize) {
    resetPlatformDouble();
    // A size of 0 stands for an unknown one: the row then reads just "Memory", without a number or
    // "Bytes Of".
    EXPECT_EQ(exitCodeOf([] { reportOutOfMemory(0); }), ExitOutOfMemory);
    EXPECT_EQ(screenRowText(6), std::string(35, ' ') + "Memory");
    EXPECT_TRUE(runState.suppressExitReport);
}

TEST(AllocOrExit, ReportReplacesAPopupsConsoleWindow) {
    resetPlatformDouble();
    // The window is a single row high. Row 6 lies outside it, so the text checked below can appear
    // there only if the report leaves this window first.
    setTextWindow(29, 7, 51, 7);
    EXPECT_EQ(exitCodeOf([] { reportOutOfMemory(100); }), ExitOutOfMemory);
    // The number starts after 28 blanks here as it does for the huge request, so its length does
    // not shift the row.
    EXPECT_EQ(screenRowText(6), std::string(28, ' ') + "100 Bytes Of Memory");
}

// What the process holds of a limit, from /proc/self/status ("VmSize:").
std::uint64_t heldBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches the field at the start of a line only; the colon in the field's name keeps a
        // longer name with the same beginning from matching.
        if (line.rfind(field, 0) == 0) {
            std::istringstream in(line.substr(field.size()));
            std::uint64_t kilobytes = 0;
            in >> kilobytes;
            // The kernel gives these figures in kB, meaning units of 1024 bytes.
            return kilobytes * 1024;
        }
    }
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return 0;
}

// Under a limit on address space or data, the figure the report shows is the
// room the limit leaves the process, not the machine's free memory.
TEST(AllocOrExit, FreeFigureIsWhatTheLimitsStillAllow) {
    struct LimitCase {
        const char* name;
        int resource;
        const char* field;
    };
    const LimitCase cases[] = {
        {"address space", RLIMIT_AS, "VmSize:"},
        {"data", RLIMIT_DATA, "VmData:"},
    };
    // 48 MiB, the space left to the process above what it already holds.
    const std::uint64_t room = 48ull << 20;
    for (const LimitCase& c : cases) {
        rlimit before{};
        ASSERT_EQ(getrlimit(c.resource, &before), 0) << c.name;
        rlimit limited = before;
        // The soft limit alone is lowered. The hard one keeps its value, so the process may raise
        // the soft limit again afterwards.
        limited.rlim_cur = heldBytes(c.field) + room;
        // Where a lower limit was already in force, that one is kept rather than raised.
        if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < limited.rlim_cur) {
            limited.rlim_cur = before.rlim_cur;
        }
        ASSERT_EQ(setrlimit(c.resource, &limited), 0) << c.name;
        const std::uint64_t available = availableMemoryBytes();
        // Put back before the checks, so that the test framework and the next case do not run
        // under the tight limit.
        setrlimit(c.resource, &before);
        EXPECT_LE(available, room) << c.name;
        // The lower bound is loose, 24 MiB, because the process may take some of the room between
        // the reading of its size and the measurement.
        EXPECT_GT(available, room / 2) << c.name;
    }
}

} // namespace
