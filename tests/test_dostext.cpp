// The scans of a message text that look at many bytes in one step (the
// carriage returns dropped as a file is read, the line feeds and first bytes
// of the judge of a whole text) against the plain readings they stand for,
// one byte and one line at a time: on texts of every length around the
// steps' widths, with carriage returns, Ctrl-Z, NUL and high bytes anywhere.
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/hostfiles.h"
#include "tests/support/fixture.h"
#include "tests/support/keptbytes.h"
#include "tests/support/verdictname.h"
#include "trim/bytemask.h"
#include "trim/dostext.h"
#include "trim/messagetext.h"
#include "trim/rules.h"
#include "trim/scanahead.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The DOS text of raw bytes one byte at a time: carriage returns dropped,
// nothing from the first Ctrl-Z on.
std::string dosTextByteByByte(std::string_view raw, bool& ended) {
    std::string text;
    ended = false;
    for (char ch : raw) {
        if (ch == '\x1a') {
            ended = true;
            break;
        }
        if (ch != '\r') {
            text += ch;
        }
    }
    return text;
}

// Bytes drawn mostly from those the scans look for, so that they fall at
// every place of a step, next to each other and at the ends.
std::string randomBytes(std::mt19937& random, std::size_t size, int ctrlZShare) {
    static const std::string common = "\r\n\r\n  ab\x18.\x80\xfe"s + '\0';
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned pick = random() % 100;
        if (static_cast<int>(pick) < ctrlZShare) {
            bytes += '\x1a';
        } else if (pick < 70) {
            bytes += common[random() % common.size()];
        } else {
            bytes += static_cast<char>(random() % 256);
        }
    }
    return bytes;
}

TEST(DosTextScans, ByteMaskMarksEachPlaceOfTheWantedByte) {
    // The vector step (64 bytes) and the byte loop (fewer) alike, for a
    // wanted byte above 0x7F too.
    for (const char wanted : {'\n', '\r', '\xfe'}) {
        for (std::size_t count = 0; count <= ByteMaskWidth; ++count) {
            for (std::size_t place = 0; place < ByteMaskWidth; ++place) {
                std::string bytes(ByteMaskWidth, 'x');
                bytes[place] = wanted;
                bytes[(place * 7 + 3) % ByteMaskWidth] = wanted;
                std::uint64_t expected = 0;
                for (std::size_t at = 0; at < count; ++at) {
                    if (bytes[at] == wanted) {
                        expected |= std::uint64_t{1} << at;
                    }
                }
                ASSERT_EQ(byteMaskOf(bytes.data(), count, wanted), expected)
                    << "count " << count << " place " << place;
            }
        }
    }
}

TEST(DosTextScans, DosTextIsTheBytesWithoutCarriageReturnsUpToCtrlZ) {
    struct Case {
        std::string raw;
        std::string text;
        bool whole;
    };
    const std::string line64 = std::string(62, 'a') + "\r\n";
    const Case cases[] = {
        {"", "", true},
        {"\r", "", true},
        {"a\rb\r\r\nc", "ab\nc", true},
        {"text\r\n\x1a\r\nafter", "text\n", false},
        {"\x1a", "", false},
        {line64 + line64 + line64,
         std::string(62, 'a') + "\n" + std::string(62, 'a') + "\n" + std::string(62, 'a') + "\n",
         true},
        {std::string(200, '\r') + "x", "x", true},
        {std::string(130, 'b') + "\x1a" + std::string(130, '\r'), std::string(130, 'b'), false},
    };
    for (const Case& c : cases) {
        std::string text = "kept ";
        EXPECT_EQ(appendDosText(text, c.raw), c.whole) << c.raw.size();
        EXPECT_EQ(text, "kept " + c.text) << c.raw.size();
    }

    // Every length up to several steps, with the bytes the copy looks for
    // dense and sparse, appended to a text already begun.
    std::mt19937 random(20261226);
    for (std::size_t size = 0; size < 700; ++size) {
        for (const int ctrlZShare : {0, 1}) {
            const std::string raw = randomBytes(random, size, ctrlZShare);
            bool ended = false;
            const std::string expected = "before" + dosTextByteByByte(raw, ended);
            std::string text = "before";
            EXPECT_EQ(appendDosText(text, raw), !ended) << size;
            ASSERT_EQ(text, expected) << "size " << size;
        }
    }
}

// The text written over a buffer kept from an earlier text, longer or
// shorter than the new one, from a place in it on: what stood before that
// place stays, nothing of the rest does.
TEST(DosTextScans, DosTextWrittenOverAnOlderTextLeavesNothingOfIt) {
    std::mt19937 random(4711);
    for (const std::size_t olderSize : {0, 10, 200, 5000}) {
        for (std::size_t size = 0; size < 400; size += 7) {
            for (const int ctrlZShare : {0, 1}) {
                const std::string raw = randomBytes(random, size, ctrlZShare);
                std::string text(olderSize, '#');
                const std::size_t start = std::min<std::size_t>(olderSize, 3);
                bool ended = false;
                const std::string expected = text.substr(0, start) + dosTextByteByByte(raw, ended);
                bool endedAtCtrlZ = !ended;
                EXPECT_EQ(writeDosText(text, start, raw, endedAtCtrlZ), expected.size() - start);
                EXPECT_EQ(endedAtCtrlZ, ended) << size;
                ASSERT_EQ(text, expected) << "older " << olderSize << " size " << size;
            }
        }
    }
}

// One MessageText read file after file, as a run reads an area: each text
// is its file's alone, whatever the file before left in the buffer, in one
// read chunk or many; a carriage return as a chunk's last byte is dropped
// as any other.
TEST(DosTextScans, MessageTextHoldsEachFileAloneWhateverTheOneBefore) {
    const TempDir dir("messagetext");
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path / name, std::ios::binary) << bytes;
        return (dir.path / name).string();
    };
    // CR LF across every edge a read may stop at (each 16 KiB), and a lone
    // CR as the last byte before one.
    std::string large;
    for (std::size_t edge = 16 * 1024; edge <= 192 * 1024; edge += 16 * 1024) {
        while (large.size() < edge) {
            large += "a line of a large message\r\n";
        }
        large.resize(edge - 1);
        large += edge == 128 * 1024 ? "\rc" : "\r\n";
    }
    large += std::string(70000, 'd');
    struct Case {
        std::string name;
        std::string bytes;
        std::string tail;
    };
    const Case cases[] = {
        {"00001.MES", large, ""},
        {"00002.MES", "\x18SOM0\r\nHi\r\n", ""},
        {"00003.MES",
         "x\r\n\x1a"
         "after\r\n",
         "\x1a"
         "after\r\n"},
        {"00004.MES", "", ""},
        {"00005.MES", large + "\x1a" + "z",
         "\x1a"
         "z"},
        {"00006.MES", "\r", ""},
    };
    MessageText message;
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.bytes);
        bool ended = false;
        const std::string expected = dosTextByteByByte(c.bytes, ended);
        ASSERT_EQ(readMessageText(message, path), 0) << c.name;
        EXPECT_EQ(message.text, expected) << c.name;
        EXPECT_EQ(message.tail, c.tail) << c.name;
        EXPECT_EQ(message.endedAtCtrlZ, ended) << c.name;
        EXPECT_TRUE(message.complete) << c.name;
        closeHostFile(message.file);

        // Begun, then read on to the end; read again from the beginning.
        ASSERT_EQ(readMessageStart(message, path, 10), 0) << c.name;
        ASSERT_EQ(readMessageRest(message), 0) << c.name;
        EXPECT_EQ(message.text, expected) << c.name;
        EXPECT_EQ(message.bytesRead, static_cast<std::int64_t>(c.bytes.size())) << c.name;
        ASSERT_EQ(readMessageAgain(message), 0) << c.name;
        EXPECT_EQ(message.text, expected) << c.name;
        closeHostFile(message.file);

        // Read as its bytes: a file of one read holds them up to its Ctrl-Z
        // until its DOS text is made; a larger one has its text made.
        ASSERT_EQ(readMessageBytes(message, path), 0) << c.name;
        EXPECT_EQ(message.textPending, c.bytes.size() < 1024) << c.name;
        if (message.textPending) {
            EXPECT_EQ(message.text, c.bytes.substr(0, c.bytes.find('\x1a'))) << c.name;
        }
        EXPECT_EQ(message.tail, c.tail) << c.name;
        EXPECT_EQ(message.endedAtCtrlZ, ended) << c.name;
        EXPECT_TRUE(message.complete) << c.name;
        EXPECT_EQ(message.bytesRead, static_cast<std::int64_t>(c.bytes.size())) << c.name;
        makeDosText(message);
        EXPECT_FALSE(message.textPending) << c.name;
        EXPECT_EQ(message.text, expected) << c.name;
        // Read on to the end, as a rewrite does: nothing more.
        ASSERT_EQ(readMessageBytes(message, path), 0) << c.name;
        ASSERT_EQ(readMessageRest(message), 0) << c.name;
        EXPECT_EQ(message.text, expected) << c.name;
        EXPECT_EQ(message.tail, c.tail) << c.name;
        closeHostFile(message.file);
    }
    // A file that cannot be opened leaves no text of the one before.
    ASSERT_EQ(readMessageText(message, (dir.path / "00002.MES").string()), 0);
    closeHostFile(message.file);
    EXPECT_NE(readMessageText(message, (dir.path / "00009.MES").string()), 0);
    EXPECT_EQ(message.text, "");
}

// A file read unless it is kept is shown to its judge whole where one read
// takes it, else in pieces that end after a line feed and together hold its
// bytes up to a Ctrl-Z; a file its judge keeps has no text. One the judge
// refuses, at its first piece or a later one, or with a line longer than a
// read, is read as readMessageStart reads it, and reads on from there.
TEST(DosTextScans, FileReadUnlessKeptIsJudgedWholeOrInPiecesElseReadAsItIs) {
    const TempDir dir("unlesskept");
    std::string lines;
    while (lines.size() < 200000) {
        lines += "a line of a large message " + std::to_string(lines.size()) + "\r\n";
    }
    const std::string small = "\x18SOM0\r\nHi\r\n\x1a"
                              "after";
    const std::string large = lines + "\x1a" + "after\r\n";
    const std::string longLine = lines.substr(0, 40000) + std::string(70000, 'd') + "\r\nend\r\n";
    constexpr std::int64_t UpTo = 32 * 1024;
    for (const std::string& bytes : {small, large, longLine, std::string(), lines}) {
        const std::string path = (dir.path / "00001.MES").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const std::string upToCtrlZ = bytes.substr(0, bytes.find('\x1a'));
        MessageText expected;
        ASSERT_EQ(readMessageStart(expected, path, UpTo), 0);
        closeHostFile(expected.file);
        bool ended = false;
        const std::string wholeText = dosTextByteByByte(bytes, ended);
        // Refused at no piece, at the first, at the second.
        for (const std::size_t refusedAt : {std::size_t{99}, std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " bytes, refused at " +
                         std::to_string(refusedAt));
            std::vector<std::string> pieces;
            bool sawLast = false;
            const KeptPieceJudge judge = [&](std::string_view piece, bool first, bool last) {
                EXPECT_EQ(first, pieces.empty());
                EXPECT_FALSE(sawLast);
                EXPECT_TRUE(last || piece.ends_with('\n'));
                sawLast = last;
                pieces.emplace_back(piece);
                return pieces.size() - 1 != refusedAt;
            };
            MessageText message;
            message.text = "the file before";
            bool kept = false;
            ASSERT_EQ(readMessageUnlessKept(message, path, UpTo, UpTo, judge, kept), 0);
            std::string shown;
            for (const std::string& piece : pieces) {
                shown += piece;
            }
            if (kept) {
                EXPECT_EQ(shown, upToCtrlZ);
                EXPECT_TRUE(sawLast);
                EXPECT_TRUE(message.complete);
                EXPECT_EQ(message.text, "");
                EXPECT_GE(message.file.fd, 0);
            } else {
                EXPECT_TRUE(refusedAt < pieces.size() || bytes == longLine);
                EXPECT_EQ(message.text, expected.text);
                EXPECT_EQ(message.complete, expected.complete);
                EXPECT_EQ(message.bytesRead, expected.bytesRead);
                ASSERT_EQ(readMessageRest(message), 0);
                EXPECT_EQ(message.text, wholeText);
            }
            EXPECT_EQ(kept, refusedAt >= pieces.size() && bytes != longLine);
            closeHostFile(message.file);
        }
    }
}

// Lines of the kinds the judge tells apart, in any order: separators, blank
// and almost blank lines, origin lines about the limit, lines that begin
// with a search text or nearly, lines of one byte and lines longer than a
// step, some with NUL bytes; a text may end without a line feed.
std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> lines = {
        "\x18SOM0\n",
        "\x18SOM7\n",
        "\x18SO\n",
        "\n",
        " \n",
        "   \n",
        " \t\n",
        "Hello there\n",
        "Regards, Carl\n",
        " TH> quoted\n",
        " X SLMR\n",
        "--- tag\n",
        "-- not quite\n",
        "-\n",
        "X\n",
        "Xylophone\n",
        ".ORIGIN " + std::string(150, 'o') + "\n",
        ".ORIGIN " + std::string(151, 'o') + "\n",
        ".ORIGIN " + std::string(152, 'o') + "\n",
        ".ORIGIN Tagged BBS\n",
        "\0\n"s,
        "a\0b\n"s,
        std::string(63, 'w') + "\n",
        std::string(64, 'w') + "\n",
        std::string(200, 'l') + "\n",
        "\xfe\xfe high\n",
    };
    std::string text;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) {
        text += lines[random() % lines.size()];
    }
    if (random() % 3 == 0) {
        text += random() % 2 == 0 ? "x" : "last line";
    }
    return text;
}

// The verdicts other than LineKept, where each line began, and the state
// at the end: as the lines are judged one by one, and as nextJudgedLine
// judges them.
struct Judged {
    std::vector<std::pair<std::size_t, std::string>> verdicts;
    BlankLineState end;
    bool operator==(const Judged&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Judged& judged) {
    for (const auto& [at, verdict] : judged.verdicts) {
        out << at << ": " << verdict << "; ";
    }
    return out << "end {" << judged.end.blankRun << ", " << judged.end.atMessageTop << "}";
}

Judged judgedLineByLine(std::string_view text, const TrimRules& rules, TrimPass pass,
                        BlankLineState state) {
    Judged judged;
    std::size_t at = 0;
    std::string_view line;
    while (nextTextLine(text, at, line)) {
        const LineVerdict verdict = judgeLine(state, line, rules, pass);
        if (verdict != LineKept) {
            judged.verdicts.emplace_back(at - line.size(), verdictName(verdict));
        }
    }
    judged.end = state;
    return judged;
}

Judged judgedAsWholeText(std::string_view text, const TrimRules& rules, TrimPass pass,
                         BlankLineState state) {
    Judged judged;
    std::size_t at = 0;
    while (const std::optional<JudgedLine> line = nextJudgedLine(text, at, state, rules, pass)) {
        EXPECT_EQ(line->line.data() + line->line.size(), text.data() + at);
        judged.verdicts.emplace_back(at - line->line.size(), verdictName(line->verdict));
    }
    EXPECT_EQ(at, text.size());
    judged.end = state;
    return judged;
}

// Search texts of one byte, of a few, one that an origin line begins with,
// and settings that cut blank lines at the top, in a row, and origin lines.
SearchList judgeTestList() {
    SearchList list;
    for (const char* text : {"---", " X", "X", ".ORIGIN Tagged", "\xfe", "Re: "}) {
        appendSearchItem(list, text, "");
    }
    return list;
}
const TrimSettings JudgeTestSettings[] = {
    TrimSettings{0, 0, 2, 2, 'Y'}, TrimSettings{0, 2, 1, 0, 'Y'}, TrimSettings{0, 1, 0, 4, 'N'}};

// The judge of whole texts, and the judge of single lines with its shortcut
// for the lines it can only keep, give every line the verdict the full
// judge of a line gives it, in both passes.
TEST(DosTextScans, WholeTextJudgeGivesTheVerdictsOfTheLineJudge) {
    const SearchList list = judgeTestList();
    std::mt19937 random(31415);
    for (const TrimSettings& settings : JudgeTestSettings) {
        const TrimRules rules = prepareTrimRules(settings, list);
        TrimRules lineByLine = rules;
        lineByLine.keptByFirstTwo.reset();
        for (int round = 0; round < 400; ++round) {
            const std::string text = randomText(random);
            const BlankLineState start{static_cast<std::int64_t>(random() % 3), random() % 2 == 0};
            for (const TrimPass pass : {PassScan, PassRewrite}) {
                const Judged expected = judgedLineByLine(text, lineByLine, pass, start);
                ASSERT_EQ(judgedLineByLine(text, rules, pass, start), expected) << text;
                ASSERT_EQ(judgedAsWholeText(text, rules, pass, start), expected) << text;
            }
        }
    }
}

// The bytes of a DOS text as a file may hold them: each line feed with or
// without its carriage return, and now and then a carriage return where DOS
// text drops it and no line feed follows (in a line, at a 64-byte step, at
// the very end).
std::string diskBytesOf(std::string_view text, std::mt19937& random) {
    std::string bytes;
    for (char ch : text) {
        if (ch == '\n' && random() % 8 != 0) {
            bytes += '\r';
        }
        if (random() % 97 == 0) {
            bytes += '\r';
        }
        bytes += ch;
    }
    if (random() % 23 == 0) {
        bytes += '\r';
    }
    return bytes;
}

// The judge of a file's bytes on the disk agrees with the judge of its DOS
// text: it finds a file that needs nothing, with the same state after it and
// the same separator lines, and refuses every other, leaving the state; it
// refuses a file with a carriage return out of place, which only its DOS
// text tells.
TEST(DosTextScans, DiskBytesJudgeAgreesWithTheJudgeOfTheirDosText) {
    const SearchList list = judgeTestList();
    std::mt19937 random(27182);
    int foundKept = 0;
    for (const TrimSettings& settings : JudgeTestSettings) {
        const TrimRules rules = prepareTrimRules(settings, list);
        for (int round = 0; round < 1500; ++round) {
            // Most texts of few lines, so that many need nothing.
            std::string text = randomText(random);
            if (round % 2 == 0) {
                text = text.substr(0, text.find('\n', text.size() / 4) + 1);
            }
            const std::string bytes = diskBytesOf(text, random);
            std::string dosText;
            appendDosText(dosText, bytes);
            const BlankLineState start{static_cast<std::int64_t>(random() % 3), random() % 2 == 0};
            const DosTextKept expected = judgedDosTextKept(dosText, start, rules);
            BlankLineState state = start;
            KeptBytes kept;
            const bool judged = judgeKeptDiskBytes(bytes, state, rules, kept);
            ASSERT_EQ(judged, expected.needsNothing && !strayReturnIn(bytes)) << bytes;
            if (judged) {
                ++foundKept;
                EXPECT_EQ(state, expected.end) << bytes;
                EXPECT_EQ(kept.separators, expected.kept.separators) << bytes;
                EXPECT_EQ(kept.lastSlot, expected.kept.lastSlot) << bytes;
            } else {
                EXPECT_EQ(state, start) << bytes;
            }
        }
    }
    // The cases that matter most were met often enough.
    EXPECT_GT(foundKept, 200);
}

// The bytes judged a piece at a time, cut after line feeds at random, and
// whether the first piece held separator lines alone.
bool judgedInPieces(std::string_view bytes, const TrimRules& rules, std::mt19937& random,
                    KeptAhead& out, bool& firstPieceSeparators) {
    bool first = true;
    for (std::size_t from = 0;;) {
        std::size_t cut = bytes.size();
        if (random() % 3 != 0) {
            const std::size_t feed = bytes.find('\n', from + random() % (bytes.size() - from + 1));
            if (feed != std::string_view::npos && feed + 1 < bytes.size()) {
                cut = feed + 1;
            }
        }
        const std::string_view piece = bytes.substr(from, cut - from);
        if (first) {
            KeptAhead alone;
            firstPieceSeparators = judgeKeptAhead(piece, rules, alone) && alone.separatorsOnly;
        }
        const bool last = cut == bytes.size();
        if (!judgeKeptAheadPiece(piece, first, last, rules, out)) {
            return false;
        }
        if (last) {
            return out.judged;
        }
        first = false;
        from = cut;
    }
}

// A file judged kept whatever blank-line state it begins with, where it was
// read, is what the judge of its DOS text finds from every state: every line
// kept, the same separator lines, and the state after it as the judgement
// tells it.
TEST(DosTextScans, FileKeptWhateverTheStateIsKeptFromEveryState) {
    const SearchList list = judgeTestList();
    std::mt19937 random(31415);
    int keptAhead = 0;
    int keptInPieces = 0;
    int separatorsOnly = 0;
    for (const TrimSettings& settings : JudgeTestSettings) {
        const TrimRules rules = prepareTrimRules(settings, list);
        for (int round = 0; round < 1500; ++round) {
            std::string text = randomText(random);
            // Files of a line or two too: separator lines alone among them.
            if (round % 3 == 0) {
                text = text.substr(0, text.find('\n', text.find('\n') + 1) + 1);
            } else if (round % 3 == 1) {
                text = text.substr(0, text.find('\n', text.size() / 4) + 1);
            }
            const std::string bytes = diskBytesOf(text, random);
            std::string dosText;
            appendDosText(dosText, bytes);
            KeptAhead ahead;
            const bool kept = judgeKeptAhead(bytes, rules, ahead);
            // Judged in pieces, as a large file is: the same, but where its
            // first piece holds separator lines alone.
            bool firstPieceSeparators = false;
            KeptAhead inPieces;
            if (judgedInPieces(bytes, rules, random, inPieces, firstPieceSeparators)) {
                ++keptInPieces;
                ASSERT_TRUE(kept) << bytes;
                EXPECT_EQ(inPieces.separatorsOnly, ahead.separatorsOnly) << bytes;
                EXPECT_EQ(inPieces.state, ahead.state) << bytes;
                EXPECT_EQ(inPieces.kept.separators, ahead.kept.separators) << bytes;
                EXPECT_EQ(inPieces.kept.lastSlot, ahead.kept.lastSlot) << bytes;
            } else if (kept) {
                EXPECT_TRUE(firstPieceSeparators) << bytes;
            }
            if (!kept) {
                continue;
            }
            ++keptAhead;
            separatorsOnly += ahead.separatorsOnly;
            for (const BlankLineState start : {BlankLineState{0, false}, BlankLineState{1, true},
                                               BlankLineState{2, false}, BlankLineState{5, true}}) {
                const DosTextKept expected = judgedDosTextKept(dosText, start, rules);
                ASSERT_TRUE(expected.needsNothing) << bytes;
                EXPECT_EQ(stateAfterKeptAhead(ahead, start), expected.end) << bytes;
                EXPECT_EQ(ahead.kept.separators, expected.kept.separators) << bytes;
                EXPECT_EQ(ahead.kept.lastSlot, expected.kept.lastSlot) << bytes;
            }
        }
    }
    EXPECT_GT(keptAhead, 200);
    EXPECT_GT(keptInPieces, 150);
    EXPECT_GT(separatorsOnly, 10);
}

// A long file of lines kept whatever the state, separator lines among them,
// is judged in pieces as it is whole, however it is cut: what the pieces
// before found carries into the next.
TEST(DosTextScans, FileJudgedInPiecesIsJudgedAsWhole) {
    const SearchList list = judgeTestList();
    const TrimRules rules = prepareTrimRules(JudgeTestSettings[0], list);
    const std::string_view keptLines[] = {"\x18SOM3\n",      "\x18SOM12\n",   "Hello there\n",
                                          "Regards, Carl\n", " TH> quoted\n", "Yodel\n"};
    std::mt19937 random(16180);
    int judged = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = "\x18SOM1\nFirst\n";
        for (std::size_t line = random() % 200; line > 0; --line) {
            text += keptLines[random() % std::size(keptLines)];
        }
        // Line ends of CR LF or LF alone, and no carriage return elsewhere.
        std::string bytes;
        for (const char ch : text) {
            bytes += ch == '\n' && random() % 8 != 0 ? "\r\n" : std::string(1, ch);
        }
        KeptAhead whole;
        ASSERT_TRUE(judgeKeptAhead(bytes, rules, whole)) << bytes;
        KeptAhead inPieces;
        bool firstPieceSeparators = false;
        if (!judgedInPieces(bytes, rules, random, inPieces, firstPieceSeparators)) {
            // Its first piece was its first line alone.
            EXPECT_TRUE(firstPieceSeparators) << bytes;
            continue;
        }
        ++judged;
        EXPECT_EQ(inPieces.state, whole.state) << bytes;
        EXPECT_EQ(inPieces.kept.separators, whole.kept.separators) << bytes;
        EXPECT_EQ(inPieces.kept.lastSlot, whole.kept.lastSlot) << bytes;
    }
    EXPECT_GT(judged, 250);
}

} // namespace

namespace {

// A message file read a piece at a time: the pieces of its DOS text (each
// but the last ending just after a line feed) and the bytes from its Ctrl-Z
// on, as readMessageInPieces hands them on.
struct ReadPieces {
    std::vector<std::string> text;
    std::vector<bool> last;
    std::string tail;
    int error = 0;
};

ReadPieces readInPieces(const std::string& path, MessageText& message,
                        std::size_t stopAfter = SIZE_MAX) {
    ReadPieces read;
    if (openHostRead(message.file, path) != 0) {
        read.error = -1;
        return read;
    }
    read.error =
        readMessageInPieces(message, {[&](std::string_view lines, bool last) {
                                          read.text.emplace_back(lines);
                                          read.last.push_back(last);
                                          return read.text.size() < stopAfter;
                                      },
                                      [&](std::string_view bytes) { read.tail += bytes; }});
    closeHostFile(message.file);
    return read;
}

} // namespace

// Whatever the bytes (line ends across the reads' edges, lines longer than
// a read, a Ctrl-Z early or late with bytes after it), the pieces make the
// file's DOS text and its tail exactly, each but the last ending on a line
// feed; a reading stopped by a piece goes no further. The text and tail the
// record held are left as they were.
TEST(DosTextScans, FileReadInPiecesGivesItsDosTextAndTailWhole) {
    const TempDir dir("inpieces");
    std::mt19937 random(2718);
    std::string lines;
    while (lines.size() < 300 * 1024) {
        lines += random() % 5 == 0 ? "\r\n" : "a line of a message in pieces\r\n";
    }
    const std::string longLine(200 * 1024, 'x');
    const std::vector<std::string> files{
        "",
        "one line without its line feed",
        lines,
        longLine + "\r\n" + lines + longLine,
        lines.substr(0, 70000) + "\x1A" + lines + "\x1A more",
        "\x1A" + lines,
        randomBytes(random, 250 * 1024, 0),
        randomBytes(random, 250 * 1024, 0) + "\x1A" + randomBytes(random, 100 * 1024, 2),
    };
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        const std::string path = (dir.path / "00001.MES").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << files[f];
        MessageText message;
        message.text = "held before";
        message.tail = "tail before";
        const ReadPieces read = readInPieces(path, message);
        ASSERT_EQ(read.error, 0);
        bool ended = false;
        const std::string dosText = dosTextByteByByte(files[f], ended);
        std::string joined;
        for (std::size_t i = 0; i < read.text.size(); ++i) {
            joined += read.text[i];
            EXPECT_EQ(read.last[i], i + 1 == read.text.size());
            if (i + 1 < read.text.size()) {
                EXPECT_TRUE(read.text[i].ends_with('\n')) << i;
            }
        }
        EXPECT_EQ(joined, dosText);
        EXPECT_EQ(read.tail, bytesFromCtrlZ(files[f]));
        EXPECT_EQ(message.endedAtCtrlZ, ended);
        EXPECT_EQ(message.bytesRead, static_cast<std::int64_t>(files[f].size()));
        EXPECT_TRUE(message.complete);
        EXPECT_EQ(message.text, "held before");
        EXPECT_EQ(message.tail, "tail before");
        if (read.text.size() > 1) {
            const ReadPieces stopped = readInPieces(path, message, 1);
            EXPECT_EQ(stopped.text.size(), 1u);
            EXPECT_TRUE(stopped.tail.empty());
            EXPECT_FALSE(message.complete);
        }
    }
}

// A text judged ahead a piece at a time is judged as it is whole, wherever
// the pieces cut it: its first lines that are blank or separator lines
// (however many), the unwanted line that stops the scan (early, late or
// none), the separator lines before it and the state after.
TEST(DosTextScans, TextScannedAheadInPiecesIsScannedAsWhole) {
    const SearchList list = judgeTestList();
    const std::string_view lines[] = {"\x18SOM3\n", "\n", "   \n",       "Hello there\n",
                                      "Regards\n",  "\n", "--- GOMail\n"};
    std::mt19937 random(31415);
    for (const TrimSettings& settings : JudgeTestSettings) {
        const TrimRules rules = prepareTrimRules(settings, list);
        for (int round = 0; round < 200; ++round) {
            std::string text;
            // The blank and separator lines it begins with.
            for (std::size_t line = random() % (round % 10 == 0 ? 400 : 5); line > 0; --line) {
                text += lines[random() % 3];
            }
            // Lines a scan passes (text, blank lines, separators), now and
            // then an unwanted one, and a last line without its line feed.
            const int unwantedShare = round % 3 == 0 ? 0 : 1 + round % 50;
            for (std::size_t line = random() % 300; line > 0; --line) {
                const std::size_t pick =
                    static_cast<int>(random() % 1000) < unwantedShare ? 6 : random() % 6;
                text += lines[pick];
            }
            if (round % 4 == 0) {
                text += "Signed";
            }
            SCOPED_TRACE(text);
            ScanAhead whole;
            scanMessageAhead(text, 9, rules, whole);
            // Pieces cut after random line feeds, the last one the rest.
            ScanAhead inPieces;
            ScanAheadPieces scan;
            startScanAhead(inPieces, scan);
            std::size_t at = 0;
            bool more = true;
            while (more) {
                std::size_t end = at;
                for (std::size_t count = 1 + random() % 20; count > 0; --count) {
                    const std::size_t feed = text.find('\n', end);
                    end = feed == std::string::npos ? text.size() : feed + 1;
                    if (end == text.size()) {
                        break;
                    }
                }
                const bool last = end == text.size();
                more = scanAheadPiece(std::string_view(text).substr(at, end - at), last, 9, rules,
                                      inPieces, scan);
                ASSERT_TRUE(more || last || inPieces.unwanted);
                at = end;
            }
            EXPECT_EQ(inPieces.prefixEnd, whole.prefixEnd);
            EXPECT_EQ(inPieces.unwanted, whole.unwanted);
            EXPECT_EQ(inPieces.stopAt, whole.stopAt);
            EXPECT_EQ(inPieces.messagesFound, whole.messagesFound);
            if (whole.messagesFound > 0) {
                EXPECT_EQ(inPieces.lastMessageNumber, whole.lastMessageNumber);
            }
            EXPECT_EQ(inPieces.state, whole.state);
        }
    }
}
