// The trimming rules: the line judge as one table for both readings of a
// file; on small message files, the bytes a rewrite leaves, the log lines it
// writes and the counters it moves; the rewrite's failures, after which the
// message file must hold its original text; and what a board node does to a
// file while it is trimmed.
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/dosfs.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/failing_new.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "tests/support/verdictname.h"
#include "trim/dostext.h"
#include "trim/messagetext.h"
#include "trim/rewrite.h"
#include "trim/rules.h"
#include "trim/workfiles.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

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

SearchList listOf(const std::vector<std::string>& texts) {
    SearchList list;
    for (const std::string& t : texts) {
        appendSearchItem(list, t, "comment");
    }
    return list;
}

bool matchesSearchList(const SearchList& list, std::string_view line) {
    return matchesSearchTests(prepareSearchTests(list), line);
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

// The rewrite of small message files in an area of a GT home, with the log
// open and the progress window shown.
class RulesTest : public ::testing::Test {
  protected:
    TempGtHome home{"rules"};
    fs::path msgs = home.dir / "AREA" / "GTMSGS";
    TextWindow progressWindow;
    SearchList list = listOf({"---", " * ORIGIN", " \xFE Blue Wave", "..."});

    void SetUp() override {
        resetPlatformDouble();
        home.use();
        runStats = RunStats{};
        fs::create_directories(msgs);
        runState.loggingOn = true;
        openLogFile(LogNew);
        ASSERT_TRUE(logIsOpen());
        createWindow(progressWindow, 12, 2, 68, 12, 1, 15, FrameDouble, ShadowGrey);
        showWindow(progressWindow);
        dosForgetNames();
    }
    void TearDown() override { closeLogFile(); }

    std::string messagePath(std::string_view name) { return (msgs / name).string(); }

    // Rewrites a file whose text is read as the scan reads it, leaving the
    // new text in its work file, waiting in the batch.
    RewriteResult rewriteInto(RewriteBatch& batch, std::string_view name,
                              const TrimSettings& settings) {
        MessageText message;
        if (readMessageText(message, messagePath(name)) != 0) {
            ADD_FAILURE() << "cannot read " << name;
            return RewriteLeftUnchanged;
        }
        const TrimRules rules = prepareTrimRules(settings, list);
        BlankLineState state;
        const std::string path = messagePath(name);
        const std::string directory = msgs.string();
        const MessageFileRef ref{path, directory, name, messageFileNumber(name).value_or(1)};
        return trimMessageFile(message, ref, state, rules, progressWindow, batch, area);
    }
    // Writes the file, rewrites it and commits, as the end of an area does.
    RewriteResult rewrite(std::string_view name, std::string_view bytes,
                          const TrimSettings& settings) {
        writeBytes(msgs / name, bytes);
        RewriteBatch batch;
        const RewriteResult result = rewriteInto(batch, name, settings);
        commitRewrites(batch);
        return result;
    }
    AreaRewrites area;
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
    {"stray carriage returns go, the bytes from a Ctrl-Z on stay unjudged",
     "00001.MES",
     settingsOf(0, 2, 3),
     "\x18SOM0\r\nA\rB\r\n--- tag\r\nC\r\n\x1a--- after\r\x18SOM1",
     "\x18SOM0\nAB\nC\n\x1a--- after\r\x18SOM1",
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
        ASSERT_EQ(rewrite(c.name, c.input, c.settings), RewriteWaiting);
        EXPECT_EQ(readBytes(msgs / c.name), dos(c.output));
        EXPECT_EQ(logAfterFirstLine(home.dir), c.log);
        EXPECT_EQ(counts(), c.counts);
        EXPECT_FALSE(fs::exists(msgs / (c.name.substr(0, 5) + ".$N$")));
        fs::remove(msgs / c.name);
    }
}

// A preview of each rewrite logs and counts what the rewrite does, each
// removed line for a search text, and leaves the file and its directory as
// they were.
TEST_F(RulesTest, PreviewLogsAndCountsEachRewriteAndWritesNothing) {
    for (const RewriteCase& c : rewriteCases) {
        SCOPED_TRACE(c.what);
        runStats = RunStats{};
        closeLogFile();
        openLogFile(LogNew);
        runState.preview = true;
        ASSERT_EQ(rewrite(c.name, c.input, c.settings), RewritePreviewed);
        runState.preview = false;
        EXPECT_EQ(readBytes(msgs / c.name), c.input);
        EXPECT_EQ(std::distance(fs::directory_iterator(msgs), fs::directory_iterator()), 1);
        EXPECT_EQ(logAfterFirstLine(home.dir), c.log);
        EXPECT_EQ(counts(), c.counts);
        std::int64_t bySearchText = 0;
        for (const SearchTextMatches& m : runStats.searchTextMatches) {
            bySearchText += m.matches;
        }
        // The matches that are no search text's: blank lines and origin lines.
        std::int64_t otherMatches = 0;
        std::size_t begin = 0;
        for (std::size_t end; (end = c.log.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            const std::string_view line = std::string_view(c.log).substr(begin, end - begin);
            otherMatches += line == "Too Many Sequential Blank Lines" ||
                            line == "Excessive .ORIGIN Line Length";
        }
        EXPECT_EQ(bySearchText, c.counts.matches - otherMatches);
        fs::remove(msgs / c.name);
    }
}

TEST_F(RulesTest, DefaultSearchListRemovesReaderTagLines) {
    loadDefaultSearchList(list);
    trimSearchList(list);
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
    ASSERT_EQ(rewrite("00001.MES", input, settingsOf(0, 2, 3)), RewriteWaiting);
    EXPECT_EQ(readBytes(msgs / "00001.MES"), dos("\x18SOM0\nHello\n.ORIGIN The Back Room\n"));
    EXPECT_EQ(runStats.matchesIdentified, 6);
}

TEST_F(RulesTest, ProgressWindowShowsTheMessageNumberAndTheLastChange) {
    ASSERT_EQ(rewrite("00003.MES", "\x18SOM1\nA\n--- Removed //Rtag\n", settingsOf(0, 2, 3)),
              RewriteWaiting);
    // Row 6 and row 9 of the window at row 2; the removed line goes through
    // the colour-code printer, so its code takes no cell.
    EXPECT_NE(screenRowText(8).find("22  "), std::string::npos) << screenRowText(8);
    EXPECT_NE(screenRowText(11).find("--- Removed tag"), std::string::npos) << screenRowText(11);
}

TEST(LineRules, LineTestsAsTables) {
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

    EXPECT_EQ(workFileName("00012.MES"), "00012.$N$");
    EXPECT_EQ(workFileName("00012.mes"), "00012.$N$");
    EXPECT_EQ(workFileName("NOEXT"), "NOEXT.$N$");
}

TEST(LineRules, SearchWalkStopsAtTheFirstEmptyTextAndMatchesWholePrefixes) {
    const SearchList list = listOf({"---", "", "~~~"});
    EXPECT_TRUE(matchesSearchList(list, "--- x\n"));
    EXPECT_TRUE(matchesSearchList(list, "---"));
    EXPECT_FALSE(matchesSearchList(list, "--"));
    EXPECT_FALSE(matchesSearchList(list, "~~~ after the empty entry\n"));
    EXPECT_FALSE(matchesSearchList(list, ""));
}

// Texts of one byte, texts sharing their first bytes, and bytes above 0x7F
// are all found whatever the grouping of the texts.
TEST(LineRules, SearchTextsOfAnyLengthAndFirstBytesMatch) {
    const SearchList list =
        listOf({"*", " \xFE Blue Wave", " \xFE SLMR", " * OLX", "  ---", "\xFE"});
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
        EXPECT_EQ(matchesSearchList(list, c.line), c.unwanted) << c.line;
    }
}

// The text a line counts for is the first in list order it begins with,
// across the one-byte texts and the groups of two first bytes alike, and a
// line counts for a text exactly when it matches the list.
TEST(LineRules, MatchedTextIsTheFirstInListOrder) {
    const SearchTests tests = prepareSearchTests(
        listOf({" * Origin", "--", "-", "---", "--", " *", "\xFE", "\xFE SLMR", "", "..."}));
    ASSERT_EQ(tests.inListOrder.size(), 8u) << "the walk stops at the empty text";
    EXPECT_EQ(tests.inListOrder[3], "---");
    const struct {
        const char* line;
        std::optional<std::size_t> position;
    } cases[] = {
        {" * Origin: x\n", 0}, // before " *", which it also begins with
        {" * OLX\n", 5},
        {"--- tag\n", 1}, // "--" comes before "-" and "---"
        {"-- tag\n", 1},  // the second "--" never counts
        {"- tag\n", 2},   // the one-byte text
        {"-", 2},
        {"\xFE SLMR 2.1\n", 6}, // the one-byte text comes first in the list
        {"\xFE\n", 6},
        {"... after the empty text\n", std::nullopt},
        {"x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchingSearchText(tests, c.line), c.position) << c.line;
        EXPECT_EQ(matchesSearchTests(tests, c.line), c.position.has_value()) << c.line;
    }
    EXPECT_EQ(matchingSearchText(prepareSearchTests(listOf({"\xFE SLMR", "\xFE"})), "\xFE SLMR\n"),
              0u)
        << "a group's text before the one-byte text";
}

// The judge on whole files as read (DOS text), for both readings: the same
// lines, the verdicts of the scan and of the rewrite side by side.
TEST(LineRules, JudgeGivesEachLineItsVerdictInBothPasses) {
    using V = LineVerdict;
    constexpr V S = LineSeparator, K = LineKept, B = LineBlankTooMany, M = LineSearchMatch,
                O = LineOriginTooLong;
    struct JudgeCase {
        std::string what;
        TrimSettings settings;
        std::string file; // raw bytes, as on the disk
        std::vector<V> scan;
        std::vector<V> rewrite;
    };
    const std::string origin240 = origin239 + "\n";
    const std::string origin241 = ".ORIGIN " + std::string(232, 'o') + "\n";
    const JudgeCase cases[] = {
        {"an origin line one under the limit",
         settingsOf(0, 2, 3),
         "\x18SOM0\n" + origin238 + "\n",
         {S, K},
         {S, K}},
        {"an origin line at the limit is cut only by the rewrite",
         settingsOf(0, 2, 3),
         "\x18SOM0\n" + origin240,
         {S, K},
         {S, O}},
        {"an origin line over the limit",
         settingsOf(0, 2, 3),
         "\x18SOM0\n" + origin241,
         {S, O},
         {S, O}},
        {"no origin limit with a setting of 0",
         settingsOf(0, 2, 0),
         "\x18SOM0\n" + origin241,
         {S, K},
         {S, K}},
        {"an origin line that begins with a search text is removed by neither",
         settingsOf(0, 2, 3),
         "\x18SOM0\n.ORIGIN Tagged BBS\n",
         {S, M},
         {S, K}},
        {"a removed line breaks the blank run in the scan only",
         settingsOf(0, 2, 3),
         "\x18SOM0\nText\n\n--- tag\n\n\n",
         {S, K, K, M, K, K},
         {S, K, K, M, K, B}},
        {"a removed line at the top ends it in the scan only",
         settingsOf(0, 2, 3),
         "\x18SOM0\n--- tag\n\nText\n",
         {S, M, K, K},
         {S, M, B, K}},
        {"separators carry the blank run into the next message's top",
         settingsOf(1, 2, 3),
         "\x18SOM0\nA\n\n\x18SOM1\n\nB\n",
         {S, K, K, S, B, K},
         {S, K, K, S, B, K}},
        {"the blank limits inside a message",
         settingsOf(0, 2, 3),
         "\x18SOM0\n\nA\n\n \n  \nB\n",
         {S, B, K, K, K, B, K},
         {S, B, K, K, K, B, K}},
        {"NUL bytes are ordinary characters",
         settingsOf(0, 2, 3),
         "\x18SOM0\nA\n\0\n---\0x\n \0\n"s,
         {S, K, K, M, K},
         {S, K, K, M, K}},
        {"a stray CR is dropped, so a line of a blank and CRs is blank",
         settingsOf(0, 1, 3),
         "\x18SOM0\r\nA\rB\r\n \r\r\n\r\n--\r-\r\n",
         {S, K, K, B, M},
         {S, K, K, B, M}},
        {"a tab is not blank", settingsOf(0, 0, 3), "\x18SOM0\n\t\n", {S, K}, {S, K}},
        {"a separator is compared with case",
         settingsOf(0, 2, 3),
         "\x18som0\n--- x\n",
         {K, M},
         {K, M}},
    };
    const SearchList list = listOf({"---", " * ORIGIN", ".ORIGIN Tagged"});
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TrimRules rules = prepareTrimRules(c.settings, list);
        std::string text;
        appendDosText(text, c.file);
        for (const TrimPass pass : {PassScan, PassRewrite}) {
            BlankLineState state;
            std::vector<std::string> got;
            std::size_t at = 0;
            std::string_view line;
            while (nextTextLine(text, at, line)) {
                got.push_back(verdictName(judgeLine(state, line, rules, pass)));
            }
            std::vector<std::string> expected;
            for (const V v : pass == PassScan ? c.scan : c.rewrite) {
                expected.push_back(verdictName(v));
            }
            EXPECT_EQ(got, expected) << (pass == PassScan ? "scan" : "rewrite");
        }
    }
}

// The new text waits in its work file beside the untouched message file
// until the commit; an exit on the way out still commits it.
TEST_F(RulesTest, NewTextWaitsInItsWorkFileUntilTheCommit) {
    const std::string input = "\x18SOM0\nA\n--- tag\n";
    writeBytes(msgs / "00001.MES", input);
    {
        RewriteBatch batch;
        ASSERT_EQ(rewriteInto(batch, "00001.MES", settingsOf(0, 2, 3)), RewriteWaiting);
        EXPECT_EQ(readBytes(msgs / "00001.MES"), input);
        EXPECT_EQ(readBytes(msgs / "00001.$N$"), dos("\x18SOM0\nA\n"));
        EXPECT_EQ(runStats.matchesIdentified, 0); // counted with the commit
        commitRewrites(batch);
        EXPECT_EQ(readBytes(msgs / "00001.MES"), dos("\x18SOM0\nA\n"));
        EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
        EXPECT_EQ(runStats.matchesIdentified, 1);
    }
    writeBytes(msgs / "00002.MES", input);
    int code = -1;
    try {
        // The run ends in the middle of an area: on its way out the program
        // commits what waits in the area's batch.
        AreaCommits& commits = beginAreaCommits(HostFile{});
        rewriteInto(commits.batch, "00002.MES", settingsOf(0, 2, 3));
        exitProgram(ExitEarly);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_TRUE(fs::exists(msgs / "00002.$N$"));
    finishRunCommits();
    EXPECT_EQ(code, ExitEarly);
    EXPECT_EQ(readBytes(msgs / "00002.MES"), dos("\x18SOM0\nA\n"));
    EXPECT_FALSE(fs::exists(msgs / "00002.$N$"));
}

// A file size limit makes the new text's writes fail part way: the message
// file was never touched, no work file stays, the box names the file, its
// messages still count, and neither its removed lines nor its changes are
// reported as made.
TEST_F(RulesTest, WriteFailureLeavesTheOriginalAndSaysSo) {
    std::string input = "\x18SOM0\n--- tag\n";
    for (int slot = 1; slot <= 9; ++slot) {
        input += "\x18SOM" + std::to_string(slot) + "\n";
        for (int i = 0; i < 40; ++i) {
            input += "A line of message text that fills the file well past its size limit.\n";
        }
    }
    writeBytes(msgs / "00001.MES", input);
    runState.rewritesLeftUnchanged = 0;

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RewriteBatch batch;
    const RewriteResult result = rewriteInto(batch, "00001.MES", settingsOf(0, 2, 3));
    setrlimit(RLIMIT_FSIZE, &before);
    commitRewrites(batch);

    EXPECT_EQ(result, RewriteLeftUnchanged);
    EXPECT_EQ(readBytes(msgs / "00001.MES"), input);
    EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
    EXPECT_EQ(soundedTones().size(), 10u);
    EXPECT_EQ(counts(), (Counts{10, 0, 0}));
    EXPECT_EQ(runState.rewritesLeftUnchanged, 1);
    EXPECT_EQ(area.lowestFailed, 1);
    EXPECT_EQ(logAfterFirstLine(home.dir),
              "  Left Unchanged: " + messagePath("00001.MES") + " (File too large)\n");
}

// A work file already there is never replaced: the rewrite is refused and
// the file's messages still count.
TEST_F(RulesTest, ExistingWorkFileIsNeverReplaced) {
    writeBytes(msgs / "00001.MES", "\x18SOM0\n--- tag\n\x18SOM1\nB\n");
    writeBytes(msgs / "00001.$N$", "someone else's");
    RewriteBatch batch;
    EXPECT_EQ(rewriteInto(batch, "00001.MES", settingsOf(0, 2, 3)), RewriteLeftUnchanged);
    commitRewrites(batch);
    EXPECT_EQ(readBytes(msgs / "00001.$N$"), "someone else's");
    EXPECT_EQ(readBytes(msgs / "00001.MES"), "\x18SOM0\n--- tag\n\x18SOM1\nB\n");
    EXPECT_EQ(runStats.messagesProcessed, 2);
    EXPECT_EQ(runStats.matchesIdentified, 0);
}

// What a board node does to a message file between its reading and the
// commit: lines appended at its end are carried over to the new text; any
// other change leaves the file as it now is, reported, its pointer held.
TEST_F(RulesTest, ChangesWhileTheFileIsTrimmedAreNeverLost) {
    const std::string input = "\x18SOM0\r\nA\r\n--- tag\r\n";
    const std::string appended = "\x18SOM1\r\nNew message\r\n--- new tag\r\n";
    struct ChangeCase {
        std::string what;
        std::function<void(const fs::path&)> change;
        std::string after; // the message file after the commit
        bool leftUnchanged;
        std::string tail = ""; // bytes from a Ctrl-Z on, after the input
    };
    const std::string tail = "\x1a\x18SOM1\r\nHidden\r\n--- hidden tag\r\n";
    const ChangeCase cases[] = {
        {"nothing happened", [](const fs::path&) {}, dos("\x18SOM0\nA\n"), false},
        {"a message appended",
         [&](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << appended; },
         dos("\x18SOM0\nA\n") + appended, false},
        {"changed in place",
         [&](const fs::path& p) { writeBytes(p, "\x18SOM0\r\nB\r\n--- tag\r\n"); },
         "\x18SOM0\r\nB\r\n--- tag\r\n", true},
        {"changed and grown",
         [&](const fs::path& p) { writeBytes(p, "\x18SOM0\r\nB\r\n--- tag\r\n" + appended); },
         "\x18SOM0\r\nB\r\n--- tag\r\n" + appended, true},
        {"cut short", [&](const fs::path& p) { writeBytes(p, "\x18SOM0\r\n"); }, "\x18SOM0\r\n",
         true},
        {"replaced by another file",
         [&](const fs::path& p) {
             writeBytes(p.string() + ".new", input);
             fs::rename(p.string() + ".new", p);
         },
         input, true},
        {"a message appended after the bytes that follow a Ctrl-Z",
         [&](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << appended; },
         dos("\x18SOM0\nA\n") + tail + appended, false, tail},
        {"the bytes after a Ctrl-Z changed and grown",
         [&](const fs::path& p) { writeBytes(p, input + "\x1aX" + appended); },
         input + "\x1aX" + appended, true, tail},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        runState.rewritesLeftUnchanged = 0;
        const fs::path file = msgs / "00001.MES";
        writeBytes(file, input + c.tail);
        {
            RewriteBatch batch;
            ASSERT_EQ(rewriteInto(batch, "00001.MES", settingsOf(0, 2, 3)), RewriteWaiting);
            // The modification time must tell even a change within the same
            // clock tick.
            timespec pause{0, 5'000'000};
            nanosleep(&pause, nullptr);
            c.change(file);
            commitRewrites(batch);
        }
        EXPECT_EQ(readBytes(file), c.after);
        EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
        EXPECT_EQ(runState.rewritesLeftUnchanged, c.leftUnchanged ? 1 : 0);
    }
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
    ASSERT_EQ(rewrite("00001.MES", readBytes(file), settingsOf(0, 2, 3)), RewriteWaiting);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (geteuid() == 0) {
        EXPECT_EQ(after.st_uid, 12345u);
        EXPECT_EQ(after.st_gid, 54321u);
    }
    EXPECT_EQ(readBytes(file), dos("\x18SOM0\nA\n"));
}

// One directory, files of several modes one after the other: what the
// directory gives a new file is learnt once, and each rewritten file still
// has its own original's bits and owner, also where the umask would have
// taken some away.
TEST_F(RulesTest, FilesOfOneDirectoryEachKeepTheirOwnPermissions) {
    struct ModeCase {
        std::uint32_t mode;
        bool otherOwner; // as root: owned by another user and group
    };
    const ModeCase cases[] = {{0640, true},  {0644, false}, {0600, false},
                              {0640, false}, {0666, false}, {0604, true}};
    const bool root = geteuid() == 0;
    int number = 0;
    for (const ModeCase& c : cases) {
        const std::string name = "0000" + std::to_string(++number) + ".MES";
        SCOPED_TRACE(name);
        const fs::path file = msgs / name;
        writeBytes(file, "\x18SOM0\nA\n--- tag\n");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (root && c.otherOwner) {
            ASSERT_EQ(chown(file.c_str(), 12345, 54321), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        ASSERT_EQ(rewrite(name, readBytes(file), settingsOf(0, 2, 3)), RewriteWaiting);
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
}

// Running out of memory in the middle of a rewrite (a damaged file with one
// huge origin line to cut, after enough text that part of the new text is in
// the work file already) leaves the original under its name, byte for byte,
// and no work file behind.
TEST_F(RulesTest, RewriteCutShortByAnExceptionLeavesTheOriginal) {
    const fs::path file = msgs / "00001.MES";
    std::string original = "\x18SOM0\r\nA\r\n--- tag\r\n";
    while (original.size() < 256 * 1024) {
        original += "A line of message text before the damage.\r\n";
    }
    original += ".ORIGIN " + std::string(2 << 20, 'x') + "\r\nB\r\n";
    writeBytes(file, original);
    {
        RewriteBatch batch;
        MessageText message;
        ASSERT_EQ(readMessageText(message, file.string()), 0);
        const TrimRules rules = prepareTrimRules(settingsOf(0, 2, 3), list);
        BlankLineState state;
        const std::string path = file.string();
        const std::string directory = msgs.string();
        const MessageFileRef ref{path, directory, "00001.MES", 1};
        failAllocationsFrom = 1 << 20;
        EXPECT_THROW(trimMessageFile(message, ref, state, rules, progressWindow, batch, area),
                     std::bad_alloc);
        failAllocationsFrom = 0;
    }
    EXPECT_EQ(readBytes(file), original);
    EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
}
