// The rules that decide which lines of a GT message are unwanted: one judge
// for both readings of a message file, the scan that decides whether a file
// needs rewriting and the rewrite itself. Nothing here touches the screen,
// the log, the counters or a file.
//
// A message file is DOS text: messages open with a separator line (Ctrl-X,
// "SOM", the message's slot 0 to 9), and file N holds messages
// (N - 1) * 10 + 1 to N * 10. Lines are tested whole, whatever their length
// and whatever bytes (NUL included) they hold.
#pragma once

#include "config/settings.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A line that opens a message: it begins with Ctrl-X and "SOM".
bool isSeparatorLine(std::string_view line);
// An origin line begins with ".ORIGIN"; it is cut when too long, never removed.
bool isOriginLine(std::string_view line);
// Every character before the line feed (or the end of the text) is a space;
// an empty text is blank, a tab is not.
bool isBlankLine(std::string_view text);

// The slot written after "SOM", read as a signed decimal number after any
// blanks; 0 when no digits follow.
std::int64_t separatorSlot(std::string_view line);
// The number a message file's name begins with (at most five digits, as GT
// writes 00012.MES); none when the name does not begin with a digit.
std::optional<std::int64_t> messageFileNumber(std::string_view name);
// The number shown and logged for a message, without 16-bit wrap-around.
std::int64_t messageNumber(std::int64_t fileNumber, std::int64_t slot);
// The length, line feed included, at which an origin line is too long:
// maxOriginLines lines of 80 characters; 0 when the setting allows no cut.
std::int64_t originLengthLimit(const TrimSettings& settings);
// Shortens a too-long origin line to limit - 1 bytes with its line feed; a
// colour sequence in the kept part is closed with ESC "[0m" so the rest of
// the message is not shown in its colour.
void cutOriginLine(std::string& line, std::int64_t limit);

// The blank-line limits' state: blank lines in a row so far (removed ones
// included, separator lines not breaking the run) and whether no non-blank
// line has stayed in the message since its separator line. One state serves
// a whole area: set to nothing at its start and when a rewrite opens its
// file, carried from each file to the next.
struct BlankLineState {
    std::int64_t blankRun = 0;
    bool atMessageTop = false;
    bool operator==(const BlankLineState&) const = default;
};
// Counts a blank line and tells whether it is one too many; a non-blank line
// ends the run and the top of the message.
bool testBlankLine(BlankLineState& state, bool blank, const TrimSettings& settings);

// The search list's texts grouped by their first two bytes, so a line is
// compared only with the texts it can begin with (most default texts begin
// with a blank, so the first byte alone would hardly narrow them down). A
// text of one byte stands in its own group.
struct SearchTests {
    std::array<bool, 256> oneByte{};
    // Which first two bytes begin some text: most lines begin with none.
    std::bitset<65536> firstTwoUsed;
    std::unordered_map<std::uint16_t, std::vector<std::string>> byFirstTwo;
    // Which text matched, for a preview's count of the texts: the texts in
    // list order, and the list position of each text above, the position of
    // a group's text at the same index as the text. matchesSearchTests
    // never reads these.
    std::vector<std::string> inListOrder;
    std::array<std::size_t, 256> oneBytePosition{};
    std::unordered_map<std::uint16_t, std::vector<std::size_t>> positionsByFirstTwo;
};
// Takes the search list's texts as they stand (a trimming run's list is
// trimmed), in list order up to the first empty one and at most 1001 of them.
SearchTests prepareSearchTests(const SearchList& list);
// A line is unwanted when it begins with the text of a search entry (case
// and leading blanks count).
bool matchesSearchTests(const SearchTests& tests, std::string_view line);
// The list position (in inListOrder) of the first text in list order that
// the line begins with; none when the line is not unwanted by the list.
std::optional<std::size_t> matchingSearchText(const SearchTests& tests, std::string_view line);

// Everything the judge needs, prepared once per run from the configuration
// and handed to every area.
struct TrimRules {
    TrimSettings settings;
    std::int64_t originLimit = 0;
    SearchTests search;
    // The first two bytes of the lines the judge can only keep, and at once:
    // none of these begins a separator, blank or origin line or a search
    // text. Most message lines begin so. All clear (every line judged in
    // full) unless prepareTrimRules made the rules.
    std::bitset<65536> keptByFirstTwo;
};
TrimRules prepareTrimRules(const TrimSettings& settings, const SearchList& list);

// The two readings of a message file differ in two points only:
// - the scan asks for a rewrite when an origin line is longer than the limit,
//   the rewrite cuts one from the limit on; so an origin line of exactly the
//   limit is cut only when something else makes the file rewritten;
// - the scan tests origin lines against the search list too, the rewrite
//   never removes one; so a matching origin line makes a rewrite that keeps it.
enum TrimPass { PassScan, PassRewrite };

enum LineVerdict {
    LineSeparator,     // opens a message; always kept
    LineKept,          // stays as it is
    LineBlankTooMany,  // a blank line beyond the limits: removed
    LineSearchMatch,   // begins with a search text: removed
    LineOriginTooLong, // an origin line to cut (rewrite) or that asks for a rewrite (scan)
};

// The verdict on one line as read (its line feed included), moving the
// blank-line state on. In the rewrite a line removed by a search text leaves
// the state as it was: it neither ends the top of the message nor breaks a
// run of blank lines.
LineVerdict judgeLine(BlankLineState& state, std::string_view line, const TrimRules& rules,
                      TrimPass pass);

// A line of a text with its verdict.
struct JudgedLine {
    std::string_view line; // its line feed included, as nextTextLine gives it
    LineVerdict verdict;
};
// Judges the lines of a text from `at` on, as judgeLine takes them one by
// one, and stops at the first whose verdict is not LineKept (a separator
// line among them): gives it, with `at` just past it. None once every line
// to the end of the text is kept, `at` then at the end. The lines kept on the
// way move the blank-line state on as judgeLine does.
std::optional<JudgedLine> nextJudgedLine(std::string_view text, std::size_t& at,
                                         BlankLineState& state, const TrimRules& rules,
                                         TrimPass pass);

// The separator lines a file's bytes passed: how many, and the last one's
// slot.
struct KeptBytes {
    std::int64_t separators = 0;
    std::int64_t lastSlot = 0;
};
// Judges the lines of a file's bytes as they are on the disk, up to its
// Ctrl-Z, as the scan judges the lines of its DOS text (each carriage return
// dropped), for a file that needs nothing: true when every line is kept or
// a separator line, the state moved on as the scan moves it. False, with
// the state as it was, at the first line that is neither, or where a
// carriage return stands anywhere but just before a line feed (its DOS text
// is then judged instead).
bool judgeKeptDiskBytes(std::string_view bytes, BlankLineState& state, const TrimRules& rules,
                        KeptBytes& kept);
