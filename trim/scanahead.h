// The scan of a message file judged ahead, on the thread that read it,
// before the blank-line state the area's previous file ends with is known.
//
// A file's verdicts depend on that state only up to its first line that is
// neither blank nor a separator line: that line ends the run of blank lines
// and the top of the message whatever came before, and every verdict from
// it on is the file's own. So a reader judges the file from that line on,
// and the main thread, in file order, judges only the lines before it (most
// often one separator line) with the state it carries, then takes the rest
// of the reader's findings as they are. What the run shows, logs and counts
// is exactly what a scan of the whole file in file order would give.
#pragma once

#include "trim/rules.h"

#include <cstdint>
#include <string_view>

struct ScanAhead {
    bool judged = false;
    // The lines before this offset are blank or separator lines, judged in
    // file order with the area's state.
    std::size_t prefixEnd = 0;
    // From prefixEnd on: whether a line asks for a rewrite, the offset after
    // that line (the text's end when none does), how many separator lines
    // come before it and the number of the last one's message (what the
    // processing screen is left showing), and the state after it.
    bool unwanted = false;
    std::size_t stopAt = 0;
    std::int64_t messagesFound = 0;
    std::int64_t lastMessageNumber = 0;
    BlankLineState state;
};

// Judges the text of message file number `fileNumber` as the scan does,
// for any blank-line state it may begin with.
void scanMessageAhead(std::string_view text, std::int64_t fileNumber, const TrimRules& rules,
                      ScanAhead& out);

// The same judgement of a text read a piece at a time (each piece but the
// last ending just after a line feed), so that a large file is never held
// whole: `scan` carries where it stands from piece to piece. A piece
// answers false once the judgement is made, at the unwanted line or at the
// last piece; `out` then holds what scanMessageAhead finds in the whole.
struct ScanAheadPieces {
    std::size_t pieceStart = 0; // where the next piece stands in the text
    bool inPrefix = true;       // no line but blank and separator lines so far
};
void startScanAhead(ScanAhead& out, ScanAheadPieces& scan);
bool scanAheadPiece(std::string_view piece, bool last, std::int64_t fileNumber,
                    const TrimRules& rules, ScanAhead& out, ScanAheadPieces& scan);

// A file read as its bytes (readMessageBytes) whose every line is kept
// whatever blank-line state it begins with: no blank line comes before its
// first line that is neither blank nor a separator line, and from that line
// on every line is kept. Judged on the thread that read it
// (trim/areasahead), which then needs neither its text nor its descriptor.
struct KeptAhead {
    bool judged = false;
    KeptBytes kept; // its separator lines
    // Separator lines alone: the blank run the file begins with goes on
    // through it, at the top of a message.
    bool separatorsOnly = false;
    BlankLineState state; // after it, where it holds another line
};

// Whether the bytes are such a file; `out` then holds what the scan finds.
bool judgeKeptAhead(std::string_view bytes, const TrimRules& rules, KeptAhead& out);
// The same for a file judged a piece at a time, so that a large file needs
// no more memory than a piece: each piece but the last ends just after a
// line feed, and `out` carries what the pieces before found (it is judged
// once the last passes). False once the file is no such file, or where its
// first piece holds blank and separator lines alone and more follows.
bool judgeKeptAheadPiece(std::string_view piece, bool first, bool last, const TrimRules& rules,
                         KeptAhead& out);
// The state after such a file, for the state it began with.
BlankLineState stateAfterKeptAhead(const KeptAhead& ahead, const BlankLineState& before);
