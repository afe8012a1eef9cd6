#include "trim/scanahead.h"

#include "trim/dostext.h"

void scanMessageAhead(std::string_view text, std::int64_t fileNumber, const TrimRules& rules,
                      ScanAhead& out) {
    out.judged = true;
    out.unwanted = false;
    out.messagesFound = 0;
    out.state = BlankLineState{};
    std::size_t at = 0;
    std::size_t lineStart = 0;
    std::string_view line;
    while (nextTextLine(text, at, line)) {
        if (!isSeparatorLine(line) && !isBlankLine(line)) {
            break;
        }
        lineStart = at;
    }
    out.prefixEnd = lineStart;
    // From the first line that is neither blank nor a separator line on,
    // the state the file begins with no longer matters.
    at = lineStart;
    while (const std::optional<JudgedLine> judged =
               nextJudgedLine(text, at, out.state, rules, PassScan)) {
        if (judged->verdict != LineSeparator) {
            out.unwanted = true;
            break;
        }
        ++out.messagesFound;
        out.lastMessageNumber = messageNumber(fileNumber, separatorSlot(judged->line));
    }
    out.stopAt = at;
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
