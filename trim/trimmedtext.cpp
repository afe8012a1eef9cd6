#include "trim/trimmedtext.h"

#include "trim/dostext.h"

#include <algorithm>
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

namespace {

// Where the new text goes as it is made: kept whole in the record, or, for a
// text too large to hold whole beside its original, handed on a piece at a
// time.
struct NewTextOut {
    std::string& text;
    const NewTextPieces* pieces = nullptr;
    // A run of kept lines is copied over this much at a time, so that a
    // piece never grows far beyond its size.
    std::size_t runBytes = std::string::npos;

    void handOnFull() {
        if (pieces != nullptr && text.size() >= pieces->pieceBytes) {
            handOn();
        }
    }
    void handOn() {
        if (!text.empty()) {
            pieces->write(text);
            text.clear();
        }
    }
    void appendRun(std::string_view lines) {
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t bytes = std::min(runBytes, lines.size() - at);
            appendDosLines(text, lines.substr(at, bytes));
            handOnFull();
            at += bytes;
        }
    }
    void appendLine(std::string_view line) {
        appendDosLine(text, line);
        handOnFull();
    }
};

NewTextOut newTextInPieces(const NewTextPieces& pieces) {
    // Runs of an eighth of a piece: a piece handed on holds little more than
    // its size, and its buffer is never filled much beyond that.
    return NewTextOut{pieces.buffer, &pieces, std::max<std::size_t>(pieces.pieceBytes / 8, 1)};
}

void resetTrimmed(TrimmedText& out) {
    out.text.clear();
    out.log.clear();
    out.steps.clear();
    out.stepLines.clear();
    out.messagesProcessed = 0;
    out.messagesChanged = 0;
    out.matchesIdentified = 0;
    out.state = BlankLineState{};
}

void trimInto(std::string_view text, std::int64_t fileNumber, const TrimRules& rules,
              TrimmedText& out, NewTextOut& newText, TrimCursor& cursor) {
    bool& changeRecorded = cursor.changeRecorded;
    std::int64_t& number = cursor.number;
    std::string& cut = cursor.cut;
    std::size_t at = 0;
    while (at < text.size()) {
        // The lines kept up to the next that is not go over as one run.
        const std::size_t runStart = at;
        const std::optional<JudgedLine> judged =
            nextJudgedLine(text, at, out.state, rules, PassRewrite);
        const std::size_t runEnd =
            judged ? static_cast<std::size_t>(judged->line.data() - text.data()) : at;
        newText.appendRun(text.substr(runStart, runEnd - runStart));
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
            newText.appendLine(line);
            continue;
        case LineKept:
            newText.appendLine(line);
            continue;
        case LineOriginTooLong:
            cut.assign(line);
            cutOriginLine(cut, rules.originLimit);
            newText.appendLine(cut);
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
}

} // namespace

void trimMessageText(std::string_view text, std::string_view tail, std::int64_t fileNumber,
                     const TrimRules& rules, TrimmedText& out) {
    resetTrimmed(out);
    out.text.reserve(text.size() + text.size() / 16 + tail.size());
    NewTextOut newText{out.text};
    TrimCursor cursor;
    trimInto(text, fileNumber, rules, out, newText, cursor);
    out.text += tail;
}

void trimMessageText(std::string_view text, std::string_view tail, std::int64_t fileNumber,
                     const TrimRules& rules, TrimmedText& out, const NewTextPieces& pieces) {
    resetTrimmed(out);
    pieces.buffer.clear();
    pieces.buffer.reserve(2 * pieces.pieceBytes);
    NewTextOut newText = newTextInPieces(pieces);
    TrimCursor cursor;
    trimInto(text, fileNumber, rules, out, newText, cursor);
    newText.handOn();
    if (!tail.empty()) {
        pieces.write(tail);
    }
}

void startTrimInPieces(TrimInPieces& trim, std::int64_t fileNumber, const TrimRules& rules,
                       TrimmedText& out, const NewTextPieces& pieces) {
    trim.fileNumber = fileNumber;
    trim.rules = &rules;
    trim.out = &out;
    trim.pieces = &pieces;
    trim.cursor = TrimCursor{};
    trim.stepLinesAt.clear();
    trim.textHandedOn = false;
    resetTrimmed(out);
    pieces.buffer.clear();
    pieces.buffer.reserve(2 * pieces.pieceBytes);
}

void trimTextPiece(TrimInPieces& trim, std::string_view lines) {
    TrimmedText& out = *trim.out;
    const std::size_t stepsBefore = out.steps.size();
    NewTextOut newText = newTextInPieces(*trim.pieces);
    trimInto(lines, trim.fileNumber, *trim.rules, out, newText, trim.cursor);
    // The piece goes once it is trimmed: its steps' lines are kept, and
    // their views set once no more are added.
    for (std::size_t i = stepsBefore; i < out.steps.size(); ++i) {
        trim.stepLinesAt.push_back(out.stepLines.size());
        out.stepLines += out.steps[i].line;
    }
}

void trimTailPiece(TrimInPieces& trim, std::string_view bytes) {
    if (!trim.textHandedOn) {
        newTextInPieces(*trim.pieces).handOn();
        trim.textHandedOn = true;
    }
    if (!bytes.empty()) {
        trim.pieces->write(bytes);
    }
}

void endTrimInPieces(TrimInPieces& trim) {
    trimTailPiece(trim, {});
    TrimmedText& out = *trim.out;
    const std::string_view lines = out.stepLines;
    for (std::size_t i = 0; i < out.steps.size(); ++i) {
        out.steps[i].line = lines.substr(trim.stepLinesAt[i], out.steps[i].line.size());
    }
}

void keepStepLines(TrimmedText& trimmed) {
    std::size_t bytes = 0;
    for (const TextStep& step : trimmed.steps) {
        bytes += step.line.size();
    }
    // Room for all of them first: the views taken below stay valid.
    trimmed.stepLines.clear();
    trimmed.stepLines.reserve(bytes);
    for (TextStep& step : trimmed.steps) {
        const std::size_t at = trimmed.stepLines.size();
        trimmed.stepLines += step.line;
        step.line = std::string_view(trimmed.stepLines).substr(at, step.line.size());
    }
}
