/*
 * Turns a list of area numbers and ranges into inclusive ranges, then tests lines of the area
 * directory against them. readAreaList checks the list and adds its ranges to the caller's vector;
 * isAreaChosen later compares those with the number a line begins with. Both sides read numbers
 * through readNumber, so they agree on what counts as one.
 */
#include "trim/areaselection.h"

#include <algorithm>

namespace {

constexpr bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Digits alone, their value kept from running past AreaNumberMax + 1.
std::optional<std::int64_t> readNumber(std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char ch : digits) {
        // Capping at each digit keeps a long number from overflowing, and it still shows as too
        // large.
        value = std::min(AreaNumberMax + 1, value * 10 + (ch - '0'));
    }
    return value;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

} // namespace

std::optional<std::string> readAreaList(std::string_view list, std::vector<AreaRange>& ranges) {
    if (list.empty()) {
        return "the list of areas is empty (give numbers and ranges, as in /AREA:1,5-9)";
    }
    std::vector<AreaRange> read;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view item = list.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        const std::optional<std::int64_t> first = readNumber(item.substr(0, dash));
        // "7" becomes 7 to 7; "5-" and "5-9-12" are refused, as what follows the first dash is not
        // all digits.
        const std::optional<std::int64_t> last =
            dash == std::string_view::npos ? first : readNumber(item.substr(dash + 1));
        if (!first || !last) {
            return quoted(item) + " is neither an area number nor a range of them";
        }
        if (*first > AreaNumberMax || *last > AreaNumberMax) {
            return quoted(item) + " goes past the highest area number, " +
                   std::to_string(AreaNumberMax);
        }
        if (*first > *last) {
            return "the range " + quoted(item) + " runs backwards";
        }
        read.push_back({static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)});
        if (comma == list.size()) {
            break;
        }
        at = comma + 1;
    }
    // Added only once the whole list has passed, so an error leaves the caller's ranges untouched.
    ranges.insert(ranges.end(), read.begin(), read.end());
    return std::nullopt;
}

std::optional<std::int64_t> areaLineNumber(std::string_view line) {
    return readNumber(line.substr(0, std::min(line.find(' '), line.size())));
}

bool isAreaChosen(const std::vector<AreaRange>& chosen, std::string_view line) {
    if (chosen.empty()) {
        return true;
    }
    const std::optional<std::int64_t> number = areaLineNumber(line);
    // A line without a leading number is never chosen here; a capped number lies above every range
    // readAreaList accepts.
    return number && std::any_of(chosen.begin(), chosen.end(), [&](const AreaRange& r) {
               return *number >= r.first && *number <= r.last;
           });
}
