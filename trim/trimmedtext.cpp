#include "trim/trimmedtext.h"

#include "trim/dostext.h"

#include <array>
#include <charconv>

namespace {

constexpr std::string_view BlankLinesChange = "Too Many Sequential Blank Lines";
constexpr std::string_view OriginChange = "Excessive .ORIGIN Line Length";

void logMessageNumber(std::string& log, std::int64_t number) {
    std::array<char, 24> digits{};
    char* end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    log += "  Message # ";
    log.append(digits.data(), end);
    log += '\n';
}

// The last line of a file may have no line feed; the next log line must
// still stand on its own.
void logLine(std::string& log, std::string_view line) {
    log += line;
    if (line.empty() || line.back() != '\n') {
        log += '\n';
    }
}

} // namespace

std::string_view changeText(const TextStep& step) {
    switch (step.verdict) {
    case LineBlankTooMany:
        return BlankLinesChange;
    case LineOriginTooLong:
        return OriginChange;
    case LineSeparator:
    case LineKept:
    case LineSearchMatch:
        break;
    }
    return step.line;
}

void trimMessageText(std::string_view text, std::string_view tail, std::int64_t fileNumber,
                     const TrimRules& rules, TrimmedText& out) {
    out.text.clear();
    out.log.clear();
    out.steps.clear();
    out.messagesProcessed = 0;
    out.messagesChanged = 0;
    out.matchesIdentified = 0;
    out.state = BlankLineState{};
    out.text.reserve(text.size() + text.size() / 16 + tail.size());
    // Until the first separator line no message is open to be changed.
    bool changeRecorded = true;
    std::int64_t number = 0;
    std::string cut;
    std::size_t at = 0;
    while (at < text.size()) {
        // The lines kept up to the next that is not go over as one run.
        const std::size_t runStart = at;
        const std::optional<JudgedLine> judged =
            nextJudgedLine(text, at, out.state, rules, PassRewrite);
        const std::size_t runEnd =
            judged ? static_cast<std::size_t>(judged->line.data() - text.data()) : at;
        appendDosLines(out.text, text.substr(runStart, runEnd - runStart));
        if (!judged) {
            break;
        }
        const std::string_view line = judged->line;
        const LineVerdict verdict = judged->verdict;
        switch (verdict) {
        case LineSeparator:
            ++out.messagesProcessed;
            number = messageNumber(fileNumber, separatorSlot(line));
            changeRecorded = false;
            out.steps.push_back({verdict, number, line});
            appendDosLine(out.text, line);
            continue;
        case LineKept:
            appendDosLine(out.text, line);
            continue;
        case LineOriginTooLong:
            cut.assign(line);
            cutOriginLine(cut, rules.originLimit);
            appendDosLine(out.text, cut);
            break;
        case LineBlankTooMany:
        case LineSearchMatch:
            break;
        }
        // A change: the first of its message logs the message's number and
        // counts the message once.
        ++out.matchesIdentified;
        if (!changeRecorded) {
            logMessageNumber(out.log, number);
            ++out.messagesChanged;
            changeRecorded = true;
        }
        const TextStep step{verdict, number, line};
        out.steps.push_back(step);
        logLine(out.log, changeText(step));
    }
    out.text += tail;
}
