// The rules that decide which lines of a GT message are unwanted, and the
// rewrite of one message file without them.
//
// A message file is DOS text: messages open with a separator line (Ctrl-X,
// "SOM", the message's slot 0 to 9), and file N holds messages
// (N - 1) * 10 + 1 to N * 10. Lines are tested whole, whatever their length
// and whatever bytes (NUL included) they hold.
#pragma once

#include "config/settings.h"
#include "twin/window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// line has stayed in the message since its separator line.
struct BlankLineState {
    std::int64_t blankRun = 0;
    bool atMessageTop = false;
};
// Counts a blank line and tells whether it is one too many; a non-blank line
// ends the run and the top of the message.
bool testBlankLine(BlankLineState& state, bool blank, const TrimSettings& settings);

// Takes the search list's texts, in list order up to the first empty one and
// at most 1001 of them, for matchesSearchList. Called at the start of each
// area (the list does not change during a trimming run).
void prepareSearchTests();
// A line is unwanted when it begins with the text of a search entry (case
// and leading blanks count).
bool matchesSearchList(std::string_view line);

// A rewritten message file and the work file that holds its original.
struct WorkFile {
    std::string messagePath;
    std::string workPath;
};

// An area's pointer that may be stored only once the area's rewritten files
// are on the disk: stored earlier, a cut-short run would put the originals
// back behind a pointer that has passed them.
struct PendingPointer {
    std::string areaPath;
    std::uint16_t lastChecked = 0;
};

// The work files of finished rewrites. They are deleted only once the new
// message files are known to be on the disk, one sync for many files; until
// then a cut-short run leaves the originals for the repair at the next run.
// Whatever ends the run, the destructor does this as well.
struct KeptWorkFiles {
    std::vector<WorkFile> files;
    std::vector<PendingPointer> pointers;
    std::uint64_t bytes = 0;    // the originals' text held in the kept files
    std::uint64_t releases = 0; // how often the kept files were released
    KeptWorkFiles() = default;
    KeptWorkFiles(const KeptWorkFiles&) = delete;
    KeptWorkFiles& operator=(const KeptWorkFiles&) = delete;
    ~KeptWorkFiles();
};

// Syncs the file systems of the new message files, deletes their work files,
// then stores the pointers that waited for them. A new file that cannot be
// brought to the disk gets its original back under its name, and the
// open-failure box says which file.
void releaseWorkFiles(KeptWorkFiles& kept);

// The work file's name for a message file: the same directory and base name,
// extension ".$H$".
std::string workFilePath(std::string_view messagePath);

// Rewrites a message file without its unwanted lines through its ".$H$" work
// file, showing each change on row 9 of the progress window, logging it and
// counting it. Returns 0 after a rewrite and 1 when the file could not be
// rewritten; then the message file holds its original text and its messages
// are still counted. Ends the program with ExitEarly after the file when an
// early exit has been requested.
int trimMessageFile(std::string_view messagePath, const TrimSettings& settings,
                    TextWindow& progressWindow, KeptWorkFiles& kept);
