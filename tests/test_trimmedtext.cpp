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
        for (const std::size_t pieceBytes : {1, 7, 64, 4096}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceBytes));
            Pieces pieces;
            TrimmedText inPieces;
            trimMessageText(c.text, c.tail, 7, rules, inPieces,
                            {pieceBytes, pieces.buffer, [&](std::string_view piece) {
                                 EXPECT_FALSE(piece.empty());
                                 pieces.written.emplace_back(piece);
                             }});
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
