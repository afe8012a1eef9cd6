#include "trim/rules.h"

#include "config/searchlist.h"

#include <algorithm>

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
    return rules;
}

LineVerdict judgeLine(BlankLineState& state, std::string_view line, const TrimRules& rules,
                      TrimPass pass) {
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
