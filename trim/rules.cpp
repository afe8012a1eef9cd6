#include "trim/rules.h"

#include "config/searchlist.h"
#include "trim/bytemask.h"

#include <algorithm>
#include <bit>

namespace {

constexpr std::string_view SeparatorStart = "\x18SOM";
constexpr std::string_view OriginStart = ".ORIGIN";
// ESC "[" opens an ANSI colour sequence; ESC "[0m" sets the colours back.
constexpr std::string_view ColourSequenceStart = "\x1b[";
constexpr std::string_view ColourReset = "\x1b[0m";

constexpr std::int64_t OriginLineWidth = 80;
// Digits of a message file's number that GT writes.
constexpr std::size_t FileNumberDigits = 5;
// A slot number is one digit in GT's files; a damaged separator line with a
// long run of digits must not overflow the message number.
constexpr std::int64_t SlotMagnitudeMax = 1'000'000'000'000;

constexpr bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The blanks a "%d" conversion passes over.
constexpr bool isConversionBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

constexpr std::uint16_t firstTwo(std::string_view text) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(text[0]) << 8 |
                                      static_cast<unsigned char>(text[1]));
}

} // namespace

bool isSeparatorLine(std::string_view line) {
    return line.starts_with(SeparatorStart);
}

bool isOriginLine(std::string_view line) {
    return line.starts_with(OriginStart);
}

bool isBlankLine(std::string_view text) {
    for (char ch : text) {
        if (ch == '\n') {
            return true;
        }
        if (ch != ' ') {
            return false;
        }
    }
    return true;
}

std::int64_t separatorSlot(std::string_view line) {
    std::size_t at = SeparatorStart.size();
    while (at < line.size() && isConversionBlank(line[at])) {
        ++at;
    }
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+')) {
        negative = line[at] == '-';
        ++at;
    }
    std::int64_t slot = 0;
    for (; at < line.size() && isDigit(line[at]); ++at) {
        slot = std::min(SlotMagnitudeMax, slot * 10 + (line[at] - '0'));
    }
    return negative ? -slot : slot;
}

std::optional<std::int64_t> messageFileNumber(std::string_view name) {
    if (name.empty() || !isDigit(name.front())) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (std::size_t at = 0; at < name.size() && at < FileNumberDigits && isDigit(name[at]); ++at) {
        number = number * 10 + (name[at] - '0');
    }
    return number;
}

std::int64_t messageNumber(std::int64_t fileNumber, std::int64_t slot) {
    return (fileNumber - 1) * 10 + slot + 1;
}

std::int64_t originLengthLimit(const TrimSettings& settings) {
    return settings.maxOriginLines >= 1 ? settings.maxOriginLines * OriginLineWidth : 0;
}

void cutOriginLine(std::string& line, std::int64_t limit) {
    line.resize(static_cast<std::size_t>(limit - 2));
    if (line.find(ColourSequenceStart) != std::string::npos) {
        line.resize(static_cast<std::size_t>(limit - 6));
        line += ColourReset;
    }
    line += '\n';
}

bool testBlankLine(BlankLineState& state, bool blank, const TrimSettings& settings) {
    if (!blank) {
        state.blankRun = 0;
        state.atMessageTop = false;
        return false;
    }
    ++state.blankRun;
    return (state.atMessageTop && settings.maxTopBlankLines < state.blankRun) ||
           settings.maxSequentialBlankLines < state.blankRun;
}

SearchTests prepareSearchTests(const SearchList& list) {
    SearchTests tests;
    int visited = 0;
    for (const SearchItem* item = list.head; item != nullptr && visited < SearchListMax;
         item = item->next, ++visited) {
        const std::string_view text = item->text ? searchString(*item->text) : std::string_view{};
        if (text.empty()) {
            break;
        }
        const std::size_t position = tests.inListOrder.size();
        tests.inListOrder.emplace_back(text);
        if (text.size() == 1) {
            const auto first = static_cast<unsigned char>(text[0]);
            // A text listed twice counts for its first place.
            if (!tests.oneByte[first]) {
                tests.oneBytePosition[first] = position;
            }
            tests.oneByte[first] = true;
        } else {
            tests.firstTwoUsed.set(firstTwo(text));
            tests.byFirstTwo[firstTwo(text)].emplace_back(text);
            tests.positionsByFirstTwo[firstTwo(text)].push_back(position);
        }
    }
    return tests;
}

bool matchesSearchTests(const SearchTests& tests, std::string_view line) {
    if (line.empty()) {
        return false;
    }
    if (tests.oneByte[static_cast<unsigned char>(line[0])]) {
        return true;
    }
    if (line.size() < 2 || !tests.firstTwoUsed.test(firstTwo(line))) {
        return false;
    }
    const auto group = tests.byFirstTwo.find(firstTwo(line));
    if (group == tests.byFirstTwo.end()) {
        return false;
    }
    for (const std::string& text : group->second) {
        if (line.starts_with(text)) {
            return true;
        }
    }
    return false;
}

std::optional<std::size_t> matchingSearchText(const SearchTests& tests, std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    std::optional<std::size_t> found;
    const auto first = static_cast<unsigned char>(line[0]);
    if (tests.oneByte[first]) {
        found = tests.oneBytePosition[first];
    }
    if (line.size() < 2) {
        return found;
    }
    const auto group = tests.byFirstTwo.find(firstTwo(line));
    if (group == tests.byFirstTwo.end()) {
        return found;
    }
    // A group holds its texts in list order: its first match is its earliest.
    const std::vector<std::size_t>& positions = tests.positionsByFirstTwo.at(group->first);
    for (std::size_t i = 0; i < group->second.size(); ++i) {
        if (line.starts_with(group->second[i])) {
            return found ? std::min(*found, positions[i]) : positions[i];
        }
    }
    return found;
}

TrimRules prepareTrimRules(const TrimSettings& settings, const SearchList& list) {
    TrimRules rules;
    rules.settings = settings;
    rules.originLimit = originLengthLimit(settings);
    rules.search = prepareSearchTests(list);
    for (unsigned first = 0; first < 256; ++first) {
        const auto ch = static_cast<char>(first);
        if (rules.search.oneByte[first] || ch == SeparatorStart[0] || ch == OriginStart[0] ||
            ch == '\n') {
            continue;
        }
        for (unsigned second = 0; second < 256; ++second) {
            // A line that begins with a blank and then anything but a blank
            // or its end is no blank line (quoted lines, most often).
            if (ch == ' ' && (second == ' ' || second == '\n')) {
                continue;
            }
            const std::size_t two = first << 8 | second;
            rules.keptByFirstTwo[two] = !rules.search.firstTwoUsed[two];
        }
    }
    return rules;
}

namespace {

// judgeLine's verdict; inline here, for the judge of whole texts.
inline LineVerdict verdictOn(BlankLineState& state, std::string_view line, const TrimRules& rules,
                             TrimPass pass) {
    if (line.size() >= 2 && rules.keptByFirstTwo[firstTwo(line)]) {
        // Neither blank nor a separator: as testBlankLine leaves a kept line.
        state.blankRun = 0;
        state.atMessageTop = false;
        return LineKept;
    }
    if (isSeparatorLine(line)) {
        state.atMessageTop = true;
        return LineSeparator;
    }
    const bool blank = isBlankLine(line);
    const BlankLineState before = state;
    if (testBlankLine(state, blank, rules.settings)) {
        return LineBlankTooMany;
    }
    const auto length = static_cast<std::int64_t>(line.size());
    if (isOriginLine(line)) {
        if (pass == PassRewrite) {
            return rules.originLimit > 0 && length >= rules.originLimit ? LineOriginTooLong
                                                                        : LineKept;
        }
        if (rules.originLimit > 0 && length > rules.originLimit) {
            return LineOriginTooLong;
        }
    }
    if (blank || !matchesSearchTests(rules.search, line)) {
        return LineKept;
    }
    if (pass == PassRewrite) {
        state = before;
    }
    return LineSearchMatch;
}

} // namespace

LineVerdict judgeLine(BlankLineState& state, std::string_view line, const TrimRules& rules,
                      TrimPass pass) {
    return verdictOn(state, line, rules, pass);
}

bool judgeKeptDiskBytes(std::string_view bytes, BlankLineState& state, const TrimRules& rules,
                        KeptBytes& kept) {
    // The line feeds and carriage returns are found 64 bytes at a time, in
    // windows that follow each other; `feeds` keeps the line feeds of the
    // window not yet passed. A carriage return must come just before a line
    // feed, the window's last byte before the next window's first: its DOS
    // line is then the line without it.
    BlankLineState current = state;
    KeptBytes found;
    thread_local std::string dosLine;
    std::size_t from = 0;
    std::size_t window = 0;
    std::uint64_t feeds = 0;
    bool returnAtWindowEnd = false;
    // The masks of the window from `window` on; false at a carriage return
    // out of place.
    const auto readWindow = [&] {
        const std::size_t count = std::min(ByteMaskWidth, bytes.size() - window);
        feeds = byteMaskOf(bytes.data() + window, count, '\n');
        const std::uint64_t returns = byteMaskOf(bytes.data() + window, count, '\r');
        if (returnAtWindowEnd && (feeds & 1) == 0) {
            return false;
        }
        // Each return's next byte, which must be a line feed; the last
        // byte's next one is the next window's first, or none at the end.
        const std::uint64_t lastBit = std::uint64_t{1} << (count - 1);
        returnAtWindowEnd = (returns & lastBit) != 0;
        if (returnAtWindowEnd && window + count == bytes.size()) {
            return false;
        }
        return ((returns & ~lastBit) & ~(feeds >> 1)) == 0;
    };
    if (!bytes.empty() && !readWindow()) {
        return false;
    }
    while (from < bytes.size()) {
        while (feeds == 0 && bytes.size() - window > ByteMaskWidth) {
            window += ByteMaskWidth;
            if (!readWindow()) {
                return false;
            }
        }
        std::size_t stop = bytes.size();
        if (feeds != 0) {
            stop = window + static_cast<std::size_t>(std::countr_zero(feeds)) + 1;
            feeds &= feeds - 1;
        }
        std::string_view line = bytes.substr(from, stop - from);
        from = stop;
        // A line whose first two bytes hold no carriage return begins as its
        // DOS line does.
        if (line.size() >= 2 && line[0] != '\r' && line[1] != '\r' &&
            rules.keptByFirstTwo[firstTwo(line)]) {
            current.blankRun = 0;
            current.atMessageTop = false;
            continue;
        }
        // A separator line is one whether or not its carriage return is
        // there, and its slot's digits end before it; a blank line of its
        // line ends alone is the DOS line of its line feed alone.
        if (isSeparatorLine(line)) {
            current.atMessageTop = true;
            ++found.separators;
            found.lastSlot = separatorSlot(line);
            continue;
        }
        if (line == "\r\n") {
            line = "\n";
        } else if (line.size() >= 2 && line[line.size() - 2] == '\r') {
            dosLine.assign(line.substr(0, line.size() - 2));
            dosLine += '\n';
            line = dosLine;
        }
        const LineVerdict verdict = verdictOn(current, line, rules, PassScan);
        if (verdict == LineSeparator) {
            ++found.separators;
            found.lastSlot = separatorSlot(line);
        } else if (verdict != LineKept) {
            return false;
        }
    }
    state = current;
    kept = found;
    return true;
}

std::optional<JudgedLine> nextJudgedLine(std::string_view text, std::size_t& at,
                                         BlankLineState& state, const TrimRules& rules,
                                         TrimPass pass) {
    // The line feeds are found 64 bytes at a time from `window` on; `feeds`
    // keeps those of the window not yet passed, all at or after `at`. The
    // state is kept apart while the lines go by, so that it need not be
    // stored after each.
    BlankLineState current = state;
    std::size_t from = at;
    std::size_t window = from;
    std::uint64_t feeds = 0;
    if (from < text.size()) {
        feeds =
            byteMaskOf(text.data() + window, std::min(ByteMaskWidth, text.size() - window), '\n');
    }
    std::optional<JudgedLine> judged;
    while (from < text.size()) {
        while (feeds == 0 && text.size() - window > ByteMaskWidth) {
            window += ByteMaskWidth;
            feeds = byteMaskOf(text.data() + window, std::min(ByteMaskWidth, text.size() - window),
                               '\n');
        }
        // Just past the line's line feed; the end of the text for a last
        // line without one.
        std::size_t stop = text.size();
        if (feeds != 0) {
            stop = window + static_cast<std::size_t>(std::countr_zero(feeds)) + 1;
            feeds &= feeds - 1;
        }
        const std::string_view line = text.substr(from, stop - from);
        from = stop;
        const LineVerdict verdict = verdictOn(current, line, rules, pass);
        if (verdict != LineKept) {
            judged = JudgedLine{line, verdict};
            break;
        }
    }
    at = from;
    state = current;
    return judged;
}
