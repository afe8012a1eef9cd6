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
