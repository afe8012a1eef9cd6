#include "trim/scanahead.h"

#include "trim/dostext.h"

void scanMessageAhead(std::string_view text, std::int64_t fileNumber, const TrimRules& rules,
                      ScanAhead& out) {
    ScanAheadPieces scan;
    startScanAhead(out, scan);
    scanAheadPiece(text, true, fileNumber, rules, out, scan);
}

void startScanAhead(ScanAhead& out, ScanAheadPieces& scan) {
    out.judged = true;
    out.unwanted = false;
    out.prefixEnd = 0;
    out.stopAt = 0;
    out.messagesFound = 0;
    out.lastMessageNumber = 0;
    out.state = BlankLineState{};
    scan = ScanAheadPieces{};
}

bool scanAheadPiece(std::string_view piece, bool last, std::int64_t fileNumber,
                    const TrimRules& rules, ScanAhead& out, ScanAheadPieces& scan) {
    std::size_t at = 0;
    if (scan.inPrefix) {
        std::size_t lineStart = 0;
        std::string_view line;
        bool prefixEnded = false;
        while (nextTextLine(piece, at, line)) {
            if (!isSeparatorLine(line) && !isBlankLine(line)) {
                prefixEnded = true;
                break;
            }
            lineStart = at;
        }
        if (!prefixEnded && !last) {
            scan.pieceStart += piece.size();
            return true;
        }
        out.prefixEnd = scan.pieceStart + lineStart;
        scan.inPrefix = false;
        at = lineStart;
    }
    // From the first line that is neither blank nor a separator line on,
    // the state the file begins with no longer matters.
    while (const std::optional<JudgedLine> judged =
               nextJudgedLine(piece, at, out.state, rules, PassScan)) {
        if (judged->verdict != LineSeparator) {
            out.unwanted = true;
            out.stopAt = scan.pieceStart + at;
            return false;
        }
        ++out.messagesFound;
        out.lastMessageNumber = messageNumber(fileNumber, separatorSlot(judged->line));
    }
    scan.pieceStart += piece.size();
    out.stopAt = scan.pieceStart;
    return !last;
}

bool judgeKeptAhead(std::string_view bytes, const TrimRules& rules, KeptAhead& out) {
    return judgeKeptAheadPiece(bytes, true, true, rules, out);
}

bool judgeKeptAheadPiece(std::string_view piece, bool first, bool last, const TrimRules& rules,
                         KeptAhead& out) {
    if (first) {
        out = KeptAhead{};
        // The lines before the first that is neither blank nor a separator
        // line are judged with the state the file begins with; separator
        // lines alone are kept whatever it is, a blank line may be one too
        // many.
        out.separatorsOnly = true;
        for (std::size_t from = 0; from < piece.size();) {
            const std::size_t feed = piece.find('\n', from);
            const std::size_t end = feed == std::string_view::npos ? piece.size() : feed;
            std::string_view line = piece.substr(from, end - from);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (!isSeparatorLine(line)) {
                if (isBlankLine(line)) {
                    return false;
                }
                out.separatorsOnly = false;
                break;
            }
            from = end + 1;
        }
        // Whether the file is separator lines alone is told by its first
        // piece, or not at all.
        if (out.separatorsOnly && !last) {
            return false;
        }
    }
    KeptBytes kept;
    if (!judgeKeptDiskBytes(piece, out.state, rules, kept)) {
        return false;
    }
    out.kept.separators += kept.separators;
    if (kept.separators > 0) {
        out.kept.lastSlot = kept.lastSlot;
    }
    out.judged = last;
    return true;
}

BlankLineState stateAfterKeptAhead(const KeptAhead& ahead, const BlankLineState& before) {
    if (!ahead.separatorsOnly) {
        return ahead.state;
    }
    BlankLineState after = before;
    after.atMessageTop = before.atMessageTop || ahead.kept.separators > 0;
    return after;
}
