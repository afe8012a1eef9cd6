// The trimming rules on small message files: the bytes a rewrite leaves, the
// log lines it writes and the counters it moves; and the rewrite's failures,
// after which the message file must hold its original text.
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/dosfs.h"
#include "platform/screen.h"
#include "run/exit.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/failing_new.h"
#include "tests/support/platform_double.h"
#include "trim/rules.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text with DOS line ends, as a rewrite writes it.
std::string dos(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') {
            out += '\r';
        }
        out += ch;
    }
    return out;
}

TrimSettings settingsOf(int top, int sequential, int origin) {
    TrimSettings s = defaultTrimSettings();
    s.maxTopBlankLines = static_cast<std::int16_t>(top);
    s.maxSequentialBlankLines = static_cast<std::int16_t>(sequential);
    s.maxOriginLines = static_cast<std::int16_t>(origin);
    return s;
}

void useSearchTexts(const std::vector<std::string>& texts) {
    while (searchList.head != nullptr) {
        clearSearchList();
    }
    for (const std::string& t : texts) {
        appendSearchItem(t, "comment");
    }
    prepareSearchTests();
}

struct Counts {
    std::int64_t processed;
    std::int64_t changed;
    std::int64_t matches;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{processed " << c.processed << ", changed " << c.changed << ", matches "
               << c.matches << "}";
}

Counts counts() {
    return {runStats.messagesProcessed, runStats.messagesChanged, runStats.matchesIdentified};
}

class RulesTest : public ::testing::Test {
  protected:
    fs::path home;
    fs::path msgs;
    TextWindow progressWindow;

    void SetUp() override {
        resetPlatformDouble();
        runStats = RunStats{};
        std::string tmpl = (fs::temp_directory_path() / "veldran-rules-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        msgs = home / "AREA" / "GTMSGS";
        fs::create_directories(msgs);
        runState.gtHome = home.string() + "\\";
        runState.loggingOn = true;
        openLogFile(LogNew);
        ASSERT_TRUE(logIsOpen());
        useSearchTexts({"---", " * ORIGIN", " \xFE Blue Wave", "..."});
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

    // The log after its first line, with DOS line ends turned back.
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

    std::string messagePath(std::string_view name) { return (msgs / name).string(); }

    // Rewrites one file and releases its work file, as the end of an area does.
    int rewrite(std::string_view name, std::string_view bytes, const TrimSettings& settings) {
        writeBytes(msgs / name, bytes);
        KeptWorkFiles kept;
        int result = trimMessageFile(messagePath(name), settings, progressWindow, kept);
        releaseWorkFiles(kept);
        return result;
    }
};

struct RewriteCase {
    std::string what;
    std::string name;
    TrimSettings settings;
    std::string input;  // the file's bytes
    std::string output; // the rewritten file, before DOS line ends
    std::string log;    // log lines after the first, DOS line ends dropped
    Counts counts;
};

const std::string long498(498, 'x');
const std::string origin239 = ".ORIGIN " + std::string(231, 'o'); // 239 characters
const std::string origin238 = origin239.substr(0, 238);
const std::string ansiOrigin239 = ".ORIGIN \x1b[1;33m" + std::string(224, 'o');

const RewriteCase rewriteCases[] = {
    {"tag line removed and logged under its message's number",
     "00012.MES",
     settingsOf(0, 2, 3),
     "\x18SOM3\nHello\n--- GOMail 1.1\nBye\n",
     "\x18SOM3\nHello\nBye\n",
     "  Message # 114\n--- GOMail 1.1\n",
     {1, 1, 1}},
    {"a leading blank is not the entry's text",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\n --- not a tag\n--\n",
     "\x18SOM0\n --- not a tag\n--\n",
     "",
     {1, 0, 0}},
    {"bridge origin removed, .ORIGIN kept whatever the list holds",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nText\n * ORIGIN Bridge\n.ORIGIN My BBS\n",
     "\x18SOM0\nText\n.ORIGIN My BBS\n",
     "  Message # 1\n * ORIGIN Bridge\n",
     {1, 1, 1}},
    {"blank lines at the top of a message removed",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\n\n   \nHello\n",
     "\x18SOM0\nHello\n",
     "  Message # 1\nToo Many Sequential Blank Lines\nToo Many Sequential Blank Lines\n",
     {1, 1, 2}},
    {"a tab makes a line non-blank",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\n\t\nHello\n",
     "\x18SOM0\n\t\nHello\n",
     "",
     {1, 0, 0}},
    {"third blank line in a row removed",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nA\n\n\n\nB\n\n\n",
     "\x18SOM0\nA\n\n\nB\n\n\n",
     "  Message # 1\nToo Many Sequential Blank Lines\n",
     {1, 1, 1}},
    {"a removed tag line does not break a blank run",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nText\n\n--- tag\n\n\nEnd\n",
     "\x18SOM0\nText\n\n\nEnd\n",
     "  Message # 1\n--- tag\nToo Many Sequential Blank Lines\n",
     {1, 1, 2}},
    {"a removed tag line does not end the top of a message",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\n--- tag\n\nText\n",
     "\x18SOM0\nText\n",
     "  Message # 1\n--- tag\nToo Many Sequential Blank Lines\n",
     {1, 1, 2}},
    {"blank lines at the end of a message count towards the next one's top",
     "00001.MES",
     settingsOf(1, 2, 3),
     "\x18SOM0\nA\n\n\x18SOM1\n\nB\n",
     "\x18SOM0\nA\n\n\x18SOM1\nB\n",
     "  Message # 2\nToo Many Sequential Blank Lines\n",
     {2, 1, 1}},
    {"two changes in one message log its number once",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM4\nA\n--- one\n... two\n\x18SOM5\nB\n",
     "\x18SOM4\nA\n\x18SOM5\nB\n",
     "  Message # 5\n--- one\n... two\n",
     {2, 1, 2}},
    {"origin line of 240 bytes cut to 239",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nA\n" + origin239 + "\n",
     "\x18SOM0\nA\n" + origin239.substr(0, 238) + "\n",
     "  Message # 1\nExcessive .ORIGIN Line Length\n",
     {1, 1, 1}},
    {"an origin cut after a removed line logs the message's number once",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nA\n--- tag\n" + origin239 + "\n",
     "\x18SOM0\nA\n" + origin238 + "\n",
     "  Message # 1\n--- tag\nExcessive .ORIGIN Line Length\n",
     {1, 1, 2}},
    {"origin line of 239 bytes left alone",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nA\n" + origin238 + "\n--- tag\n",
     "\x18SOM0\nA\n" + origin238 + "\n",
     "  Message # 1\n--- tag\n",
     {1, 1, 1}},
    {"a cut colour origin line ends its colour",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\n" + ansiOrigin239 + "\n",
     "\x18SOM0\n" + ansiOrigin239.substr(0, 234) + "\x1b[0m\n",
     "  Message # 1\nExcessive .ORIGIN Line Length\n",
     {1, 1, 1}},
    {"no cut with an origin setting of 0",
     "00001.MES",
     settingsOf(0, 2, 0),
     "\x18SOM0\n" + origin239 + "\n--- tag\n",
     "\x18SOM0\n" + origin239 + "\n",
     "  Message # 1\n--- tag\n",
     {1, 1, 1}},
    {"everything after a Ctrl-Z goes, stray carriage returns too",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\r\nA\rB\r\n--- tag\r\nC\r\n\x1a--- after\r\n",
     "\x18SOM0\nAB\nC\n",
     "  Message # 1\n--- tag\n",
     {1, 1, 1}},
    {"a search text past character 498 of a long line is no tag line",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\n" + long498 + "--- more\n--- tag\n",
     "\x18SOM0\n" + long498 + "--- more\n",
     "  Message # 1\n--- tag\n",
     {1, 1, 1}},
    {"a 498-character line stays one line",
     "00001.MES",
     settingsOf(0, 0, 3),
     "\x18SOM0\n" + long498 + "\nB\n--- tag\n",
     "\x18SOM0\n" + long498 + "\nB\n",
     "  Message # 1\n--- tag\n",
     {1, 1, 1}},
    {"a long tag line is removed and logged whole",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nA\n--- " + std::string(1200, 't') + "\nB\n",
     "\x18SOM0\nA\nB\n",
     "  Message # 1\n--- " + std::string(1200, 't') + "\n",
     {1, 1, 1}},
    {"a long origin line with 6 lines allowed is cut once, at 479 bytes",
     "00001.MES",
     settingsOf(0, 2, 6),
     "\x18SOM0\n.ORIGIN " + std::string(700, 'o') + "\n",
     "\x18SOM0\n.ORIGIN " + std::string(470, 'o') + "\n",
     "  Message # 1\nExcessive .ORIGIN Line Length\n",
     {1, 1, 1}},
    {"a NUL byte is an ordinary character",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nab\0--- c\n---\0tail\nZ\n"s,
     "\x18SOM0\nab\0--- c\nZ\n"s,
     "  Message # 1\n---\0tail\n"s,
     {1, 1, 1}},
    {"a removed last line without a line feed is logged with one",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\nA\n--- last",
     "\x18SOM0\nA\n",
     "  Message # 1\n--- last\n",
     {1, 1, 1}},
    {"message numbers beyond 16 bits",
     "09999.MES",
     settingsOf(0, 2, 3),
     "\x18SOM7\n--- tag\n",
     "\x18SOM7\n",
     "  Message # 99988\n--- tag\n",
     {1, 1, 1}},
    {"a message numbered 0 is logged and counted",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM-1\n--- tag\n",
     "\x18SOM-1\n",
     "  Message # 0\n--- tag\n",
     {1, 1, 1}},
    {"lines before the first separator belong to no message",
     "00001.MES",
     settingsOf(0, 2, 3),
     "--- stray\n\x18SOM0\nA\n",
     "\x18SOM0\nA\n",
     "--- stray\n",
     {1, 0, 1}},
};

TEST_F(RulesTest, RewriteLeavesTheWantedLinesAndLogsTheRest) {
    for (const RewriteCase& c : rewriteCases) {
        SCOPED_TRACE(c.what);
        runStats = RunStats{};
        closeLogFile();
        openLogFile(LogNew);
        ASSERT_EQ(rewrite(c.name, c.input, c.settings), 0);
        EXPECT_EQ(readBytes(msgs / c.name), dos(c.output));
        EXPECT_EQ(logAfterFirstLine(), c.log);
        EXPECT_EQ(counts(), c.counts);
        EXPECT_FALSE(fs::exists(msgs / (c.name.substr(0, 5) + ".$H$")));
        fs::remove(msgs / c.name);
    }
}

TEST_F(RulesTest, DefaultSearchListRemovesReaderTagLines) {
    loadDefaultSearchList();
    trimSearchList();
    prepareSearchTests();
    const std::string tags[] = {
        " \xFE Blue Wave/DOS v2.30 \xFE Sysops do it with more than one line",
        "--- GOMail 1.1 [NR]",
        " * OLX 2.1 TD * A clean desk is a sign of a sick mind",
        " * Origin: The Back Room BBS (1:234/56)",
        "___ Blue Wave/QWK v2.12",
        "... I'd explain it to you",
    };
    std::string input = "\x18SOM0\nHello\n";
    for (const std::string& t : tags) {
        input += t + "\n";
    }
    input += ".ORIGIN The Back Room\n";
    ASSERT_EQ(rewrite("00001.MES", input, settingsOf(0, 2, 3)), 0);
    EXPECT_EQ(readBytes(msgs / "00001.MES"), dos("\x18SOM0\nHello\n.ORIGIN The Back Room\n"));
    EXPECT_EQ(runStats.matchesIdentified, 6);
}

TEST_F(RulesTest, ProgressWindowShowsTheMessageNumberAndTheLastChange) {
    ASSERT_EQ(rewrite("00003.MES", "\x18SOM1\nA\n--- Removed //Rtag\n", settingsOf(0, 2, 3)), 0);
    // Row 6 and row 9 of the window at row 2; the removed line goes through
    // the colour-code printer, so its code takes no cell.
    EXPECT_NE(screenRowText(8).find("22  "), std::string::npos) << screenRowText(8);
    EXPECT_NE(screenRowText(11).find("--- Removed tag"), std::string::npos) << screenRowText(11);
}

TEST_F(RulesTest, LineTestsAsTables) {
    struct BlankCase {
        std::string text;
        bool blank;
    };
    const BlankCase blanks[] = {{"", true},       {"\n", true},     {"   \n", true},
                                {"  ", true},     {" \t\n", false}, {" x", false},
                                {"\0\n"s, false}, {"  \n  x", true}};
    for (const BlankCase& c : blanks) {
        EXPECT_EQ(isBlankLine(c.text), c.blank) << "[" << c.text << "]";
    }

    struct NumberCase {
        std::string name;
        std::optional<std::int64_t> number;
    };
    const NumberCase names[] = {{"00012.MES", 12}, {"1.MES", 1},        {"123456.MES", 12345},
                                {"ABC.MES", {}},   {"-0001.MES", {}},   {" 12.MES", {}},
                                {"7B.MES", 7},     {"99999.MES", 99999}};
    for (const NumberCase& c : names) {
        EXPECT_EQ(messageFileNumber(c.name), c.number) << c.name;
    }

    struct SlotCase {
        std::string line;
        std::int64_t slot;
    };
    const SlotCase slots[] = {
        {"\x18SOM0\n", 0},    {"\x18SOM9\n", 9},
        {"\x18SOM 3\n", 3},   {"\x18SOM-2\n", -2},
        {"\x18SOM\n", 0},     {"\x18SOMx5\n", 0},
        {"\x18SOM12abc", 12}, {"\x18SOM" + std::string(40, '9'), 1'000'000'000'000}};
    for (const SlotCase& c : slots) {
        EXPECT_EQ(separatorSlot(c.line), c.slot) << c.line;
    }
    EXPECT_FALSE(isSeparatorLine("\x18som0\n"));
    EXPECT_FALSE(isSeparatorLine("\x18SO"));
    EXPECT_FALSE(isOriginLine(".Origin x"));

    EXPECT_EQ(workFilePath("C:\\GT\\A\\GTMSGS\\00012.MES"), "C:\\GT\\A\\GTMSGS\\00012.$H$");
    EXPECT_EQ(workFilePath("/srv/a.b/GTMSGS/00012.mes"), "/srv/a.b/GTMSGS/00012.$H$");
    EXPECT_EQ(workFilePath("GTMSGS\\NOEXT"), "GTMSGS\\NOEXT.$H$");
}

TEST_F(RulesTest, SearchWalkStopsAtTheFirstEmptyTextAndMatchesWholePrefixes) {
    useSearchTexts({"---", "", "~~~"});
    prepareSearchTests();
    EXPECT_TRUE(matchesSearchList("--- x\n"));
    EXPECT_TRUE(matchesSearchList("---"));
    EXPECT_FALSE(matchesSearchList("--"));
    EXPECT_FALSE(matchesSearchList("~~~ after the empty entry\n"));
    EXPECT_FALSE(matchesSearchList(""));
}

// Texts of one byte, texts sharing their first bytes, and bytes above 0x7F
// are all found whatever the grouping of the texts.
TEST_F(RulesTest, SearchTextsOfAnyLengthAndFirstBytesMatch) {
    useSearchTexts({"*", " \xFE Blue Wave", " \xFE SLMR", " * OLX", "  ---", "\xFE"});
    const struct {
        const char* line;
        bool unwanted;
    } cases[] = {
        {"*Origin\n", true},
        {"*", true},
        {"**", true},
        {" \xFE SLMR 2.1a\n", true},
        {" \xFE Blue Wave/DOS\n", true},
        {" \xFE Blue\n", false},
        {" \xFE", false},
        {" * OLX 2.1\n", true},
        {" * Origin\n", false},
        {"  --- x\n", true},
        {"  --", false},
        {" ", false},
        {"\xFE\n", true},
        {"\xFD\n", false},
        {"x*\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesSearchList(c.line), c.unwanted) << c.line;
    }
}

// The work file stays beside the new file until the area's rewrites are on
// the disk; an exit on the way out still releases it.
TEST_F(RulesTest, WorkFileIsKeptUntilReleasedAndReleasedOnAnEarlyExit) {
    const std::string input = "\x18SOM0\nA\n--- tag\n";
    writeBytes(msgs / "00001.MES", input);
    {
        KeptWorkFiles kept;
        ASSERT_EQ(
            trimMessageFile(messagePath("00001.MES"), settingsOf(0, 2, 3), progressWindow, kept),
            0);
        EXPECT_EQ(readBytes(msgs / "00001.$H$"), input);
        releaseWorkFiles(kept);
        EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    }
    writeBytes(msgs / "00002.MES", input);
    runState.earlyExitRequested = true;
    int code = -1;
    {
        KeptWorkFiles kept;
        try {
            trimMessageFile(messagePath("00002.MES"), settingsOf(0, 2, 3), progressWindow, kept);
        } catch (const ProgramExit& e) {
            code = e.code;
        }
    }
    EXPECT_EQ(code, ExitEarly);
    EXPECT_EQ(readBytes(msgs / "00002.MES"), dos("\x18SOM0\nA\n"));
    EXPECT_FALSE(fs::exists(msgs / "00002.$H$"));
}

// A file size limit makes the new file's writes fail part way: the original
// must come back whole, the box names the file, and its messages still count.
TEST_F(RulesTest, WriteFailureRestoresTheOriginal) {
    std::string input = "\x18SOM0\n--- tag\n";
    for (int slot = 1; slot <= 9; ++slot) {
        input += "\x18SOM" + std::to_string(slot) + "\n";
        for (int i = 0; i < 40; ++i) {
            input += "A line of message text that fills the file well past its size limit.\n";
        }
    }
    writeBytes(msgs / "00001.MES", input);
    closeLogFile(); // the log must not be what hits the limit
    runState.loggingOn = false;

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    KeptWorkFiles kept;
    int result =
        trimMessageFile(messagePath("00001.MES"), settingsOf(0, 2, 3), progressWindow, kept);
    setrlimit(RLIMIT_FSIZE, &before);
    releaseWorkFiles(kept);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(readBytes(msgs / "00001.MES"), input);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
    EXPECT_EQ(soundedTones().size(), 10u);
    EXPECT_EQ(runStats.messagesProcessed, 10);
}

// A work file already there is an original not yet put back: the rewrite is
// refused rather than replacing it, and the file's messages still count.
TEST_F(RulesTest, ExistingWorkFileIsNeverReplaced) {
    writeBytes(msgs / "00001.MES", "\x18SOM0\n--- tag\n\x18SOM1\nB\n");
    writeBytes(msgs / "00001.$H$", "original");
    KeptWorkFiles kept;
    EXPECT_EQ(trimMessageFile(messagePath("00001.MES"), settingsOf(0, 2, 3), progressWindow, kept),
              1);
    releaseWorkFiles(kept);
    EXPECT_EQ(readBytes(msgs / "00001.$H$"), "original");
    EXPECT_EQ(readBytes(msgs / "00001.MES"), "\x18SOM0\n--- tag\n\x18SOM1\nB\n");
    EXPECT_EQ(runStats.messagesProcessed, 2);
    EXPECT_EQ(runStats.matchesIdentified, 0);
}

TEST_F(RulesTest, MissingMessageFileIsReportedAndNothingIsCreated) {
    KeptWorkFiles kept;
    EXPECT_EQ(trimMessageFile(messagePath("00007.MES"), settingsOf(0, 2, 3), progressWindow, kept),
              1);
    EXPECT_FALSE(fs::exists(msgs / "00007.MES"));
    EXPECT_FALSE(fs::exists(msgs / "00007.$H$"));
    EXPECT_EQ(soundedTones().size(), 10u);
}

} // namespace

// A rewritten message file keeps the permission bits (and, as root, the
// owner) of the original, so the board's other programs can still open it.
TEST_F(RulesTest, RewrittenFileKeepsTheOriginalsPermissions) {
    const fs::path file = msgs / "00001.MES";
    writeBytes(file, "\x18SOM0\nA\n--- tag\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), 12345, 54321), 0);
    }
    ASSERT_EQ(rewrite("00001.MES", readBytes(file), settingsOf(0, 2, 3)), 0);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(after.st_uid, 12345u);
        EXPECT_EQ(after.st_gid, 54321u);
    }
    EXPECT_EQ(readBytes(file), dos("\x18SOM0\nA\n"));
}

// Running out of memory in the middle of a rewrite (a damaged file with one
// huge line) leaves the original under its name, byte for byte, and no work
// file behind.
TEST_F(RulesTest, RewriteCutShortByAnExceptionPutsTheOriginalBack) {
    const fs::path file = msgs / "00001.MES";
    const std::string original =
        "\x18SOM0\r\nA\r\n--- tag\r\n" + std::string(2 << 20, 'x') + "\r\nB\r\n";
    writeBytes(file, original);
    {
        KeptWorkFiles kept;
        failAllocationsFrom = 1 << 20;
        EXPECT_THROW(
            trimMessageFile(messagePath("00001.MES"), settingsOf(0, 2, 3), progressWindow, kept),
            std::bad_alloc);
        failAllocationsFrom = 0;
    }
    EXPECT_EQ(readBytes(file), original);
    EXPECT_FALSE(fs::exists(msgs / "00001.$H$"));
}
