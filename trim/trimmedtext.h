// What a rewrite makes of a message file's text: the new text, the log lines
// of its changes and their counts, from the judge's verdict on each line. The
// rewrite, the preview and the repair of an older version's work file all
// take the new text from here, so what one writes the others expect.
#pragma once

#include "trim/rules.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A line the processing screen shows as the rewrite reads it: a separator
// line, whose message's number is shown, or a change.
struct TextStep {
    LineVerdict verdict = LineSeparator; // LineSeparator, or the change made
    std::int64_t number = 0;             // the message the line belongs to
    std::string_view line;               // the line as read, its line feed included
};

// What a change shows on the screen and writes to the log: the removed line
// itself, or what was done to the message.
std::string_view changeText(const TextStep& step);

struct TrimmedText {
    std::string text; // the new text, as written to the disk (DOS line ends, then the tail)
    std::string log;  // the change lines for the log, in the file's order
    // The separator lines and the changes, in the file's order; their lines
    // are views into the text that was trimmed, or into stepLines once
    // keepStepLines has copied them there.
    std::vector<TextStep> steps;
    std::string stepLines;
    std::int64_t messagesProcessed = 0; // separator lines read
    std::int64_t messagesChanged = 0;   // messages with at least one change
    std::int64_t matchesIdentified = 0; // lines removed and origin lines cut
    BlankLineState state;               // the blank-line state at the end of the text
};

// Trims a message file's DOS text (lines ending in a bare line feed) with a
// fresh blank-line state, as the rewrite of file number `fileNumber` does,
// and puts the file's bytes from its first Ctrl-Z on (`tail`) after the new
// text unchanged: GT never shows them, so they are neither judged nor
// counted, but they are not the program's to drop. Lines before the first
// separator line belong to no message: their changes log and count no
// message. `out` is cleared first; its buffers are kept.
void trimMessageText(std::string_view text, std::string_view tail, std::int64_t fileNumber,
                     const TrimRules& rules, TrimmedText& out);

// Where the new text of a file too large to hold whole beside its original
// goes instead: handed to `write` a piece of about `pieceBytes` at a time
// (a long line may make one larger), made in `buffer`, whose room is kept
// from file to file. The tail comes last, as it is.
struct NewTextPieces {
    std::size_t pieceBytes = 0;
    std::string& buffer;
    std::function<void(std::string_view piece)> write;
};
// The same trim, the new text handed on in pieces; `out.text` stays empty.
void trimMessageText(std::string_view text, std::string_view tail, std::int64_t fileNumber,
                     const TrimRules& rules, TrimmedText& out, const NewTextPieces& pieces);

// The same trim of a text read a piece at a time, for a file too large to
// hold whole: each piece of text but the last ends just after a line feed,
// the bytes from the Ctrl-Z on follow as they are, a piece at a time, and
// the new text goes on in pieces as above. Each piece may go once it is
// trimmed: the steps' lines are kept in `out.stepLines` as they come.
struct TrimCursor {
    // Until the first separator line no message is open to be changed.
    bool changeRecorded = true;
    std::int64_t number = 0; // the message the lines belong to
    std::string cut;         // an origin line cut short
};
struct TrimInPieces {
    std::int64_t fileNumber = 0;
    const TrimRules* rules = nullptr;
    TrimmedText* out = nullptr;
    const NewTextPieces* pieces = nullptr;
    TrimCursor cursor;
    std::vector<std::size_t> stepLinesAt; // where each step's line stands in out->stepLines
    bool textHandedOn = false;            // the new text is handed on whole; the tail follows
};
// `out` is cleared first; its buffers are kept. The records named outlive
// the trim.
void startTrimInPieces(TrimInPieces& trim, std::int64_t fileNumber, const TrimRules& rules,
                       TrimmedText& out, const NewTextPieces& pieces);
void trimTextPiece(TrimInPieces& trim, std::string_view lines);
void trimTailPiece(TrimInPieces& trim, std::string_view bytes);
// Hands on what is left of the new text; the steps' lines then stand in
// `out.stepLines`.
void endTrimInPieces(TrimInPieces& trim);

// Copies the lines of the steps into the record, so that the text they were
// trimmed from may go before they are shown.
void keepStepLines(TrimmedText& trimmed);
