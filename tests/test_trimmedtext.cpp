// The new text of a large message file is handed on in pieces as it is made,
// straight to its work file: what arrives must be exactly the new text made
// whole, with the same log lines, steps and counts, wherever the pieces
// happen to cut the lines.
#include "config/searchlist.h"
#include "config/settings.h"
#include "trim/rules.h"
#include "trim/trimmedtext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TrimRules rulesOf(int top, int sequential, int origin) {
    TrimSettings settings = defaultTrimSettings();
    settings.maxTopBlankLines = static_cast<std::int16_t>(top);
    settings.maxSequentialBlankLines = static_cast<std::int16_t>(sequential);
    settings.maxOriginLines = static_cast<std::int16_t>(origin);
    SearchList list;
    appendSearchItem(list, "---", "");
    return prepareTrimRules(settings, list);
}

// Messages with a removed tag line, a run of blank lines, an origin line cut
// short and long kept runs between them.
std::string messagesOf(int count, std::size_t keptLines) {
    std::string text = "\n\n";
    for (int m = 0; m < count; ++m) {
        text += "\x18SOM" + std::to_string(m % 9) + "\n\n\n";
        for (std::size_t line = 0; line < keptLines; ++line) {
            text += "Kept line " + std::to_string(line) + " of message " + std::to_string(m) + "\n";
        }
        text += "\n\n\n\n--- tag " + std::to_string(m) + "\n";
        text += " * Origin: " + std::string(90, 'o') + "\n";
    }
    return text;
}

struct Pieces {
    std::string buffer;
    std::vector<std::string> written;
    std::string joined() const {
        std::string all;
        for (const std::string& piece : written) {
            all += piece;
        }
        return all;
    }
};

TEST(TrimmedTextInPieces, PiecesMakeTheWholeNewTextAndTheSameRecord) {
    const TrimRules rules = rulesOf(1, 2, 40);
    const std::string longLine(5000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string tail;
    };
    const std::vector<Case> cases{
        {"empty", "", ""},
        {"only a tail", "", "\x1A tail bytes"},
        {"many messages", messagesOf(40, 30), ""},
        {"one long kept run", messagesOf(1, 2000), "\x1A\r\nafter\r\n"},
        {"a line longer than a piece", "\x18SOM0\n" + longLine + "\n--- tag\n" + longLine, ""},
        {"last line without its line feed", messagesOf(3, 5) + "--- tag at the end", ""},
    };
    for (const Case& c : cases) {
        TrimmedText whole;
        trimMessageText(c.text, c.tail, 7, rules, whole);
        for (const auto& [pieceBytes, linesRead] : std::vector<std::pair<std::size_t, std::size_t>>{
                 {1, 0}, {7, 0}, {64, 0}, {4096, 0}, {7, 1}, {64, 3}, {4096, 100}}) {
            SCOPED_TRACE(
                std::string(c.name) + ", pieces of " + std::to_string(pieceBytes) +
                (linesRead > 0 ? ", read " + std::to_string(linesRead) + " lines at a time" : ""));
            Pieces pieces;
            TrimmedText inPieces;
            const NewTextPieces to{pieceBytes, pieces.buffer, [&](std::string_view piece) {
                                       EXPECT_FALSE(piece.empty());
                                       pieces.written.emplace_back(piece);
                                   }};
            if (linesRead == 0) {
                trimMessageText(c.text, c.tail, 7, rules, inPieces, to);
            } else {
                // The text read a few lines at a time, each piece gone once
                // it is trimmed; the tail in two reads.
                TrimInPieces trim;
                startTrimInPieces(trim, 7, rules, inPieces, to);
                for (std::size_t at = 0; at < c.text.size();) {
                    std::size_t end = at;
                    for (std::size_t n = 0; n < linesRead && end < c.text.size(); ++n) {
                        const std::size_t feed = c.text.find('\n', end);
                        end = feed == std::string::npos ? c.text.size() : feed + 1;
                    }
                    auto piece = std::make_unique<std::string>(c.text.substr(at, end - at));
                    trimTextPiece(trim, *piece);
                    piece->assign(piece->size(), '#');
                    at = end;
                }
                const std::size_t half = c.tail.size() / 2;
                trimTailPiece(trim, std::string_view(c.tail).substr(0, half));
                trimTailPiece(trim, std::string_view(c.tail).substr(half));
                endTrimInPieces(trim);
            }
            EXPECT_EQ(pieces.joined(), whole.text);
            EXPECT_TRUE(inPieces.text.empty());
            EXPECT_EQ(inPieces.log, whole.log);
            EXPECT_EQ(inPieces.messagesProcessed, whole.messagesProcessed);
            EXPECT_EQ(inPieces.messagesChanged, whole.messagesChanged);
            EXPECT_EQ(inPieces.matchesIdentified, whole.matchesIdentified);
            EXPECT_EQ(inPieces.state, whole.state);
            ASSERT_EQ(inPieces.steps.size(), whole.steps.size());
            for (std::size_t i = 0; i < whole.steps.size(); ++i) {
                EXPECT_EQ(inPieces.steps[i].verdict, whole.steps[i].verdict);
                EXPECT_EQ(inPieces.steps[i].number, whole.steps[i].number);
                EXPECT_EQ(inPieces.steps[i].line, whole.steps[i].line);
            }
            // A piece outgrows its size only by what one line or one cut of
            // a kept run adds: kept text is never gathered whole.
            for (const std::string& piece : pieces.written) {
                EXPECT_LE(piece.size(), 2 * pieceBytes + 2 * longLine.size() + c.tail.size());
            }
        }
    }
}

// Once the steps' lines are copied, the text they were trimmed from may go:
// the steps still show the same lines.
TEST(TrimmedTextInPieces, KeptStepLinesOutliveTheText) {
    const TrimRules rules = rulesOf(1, 2, 40);
    auto text = std::make_unique<std::string>(messagesOf(12, 4));
    TrimmedText trimmed;
    trimMessageText(*text, {}, 3, rules, trimmed);
    std::vector<std::string> lines;
    for (const TextStep& step : trimmed.steps) {
        lines.emplace_back(step.line);
    }
    ASSERT_GT(trimmed.matchesIdentified, 0);
    keepStepLines(trimmed);
    text.reset();
    ASSERT_EQ(trimmed.steps.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(trimmed.steps[i].line, lines[i]) << i;
    }
}

} // namespace
