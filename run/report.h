// Run statistics and the exit report.
#pragma once

#include "twin/window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A search text and the lines a preview found it removing.
struct SearchTextMatches {
    std::string text;
    std::int64_t matches = 0;
};

struct RunStats {
    std::int64_t areasProcessed = 0;
    std::int64_t messagesProcessed = 0;
    std::int64_t messagesChanged = 0;
    std::int64_t matchesIdentified = 0;
    char statsDrive = 0;   // the drive letter shown in the report
    std::string statsPath; // the first area's path, whose file system is measured
    std::int64_t startFreeBytes = 0;
    std::int64_t endFreeBytes = 0;
    // A preview's removed lines per search text, in list order: each line
    // counts for the first text in the list it begins with.
    std::vector<SearchTextMatches> searchTextMatches;
    // The bytes a preview's rewrites would take off the message files: each
    // rewritten file's size less its new text's. A preview frees nothing, so
    // its report gives this in place of the change in free space.
    std::int64_t previewFreedBytes = 0;
};

extern RunStats runStats;

// The drive letter the report shows for an area path: its upper-cased drive
// letter, or "/" for a path without one (the Linux file system).
char reportDrive(std::string_view path);
// Free bytes on the file system that holds the path, as a 64-bit count.
std::int64_t freeDiskBytes(std::string_view path);
// The top frame line of a preview's windows says that nothing was changed,
// so that its counters are not taken for those of a run that trimmed.
void printPreviewTitle(TextWindow& w);
// Runs once at every exit: the statistics block in the log (a preview's log
// then lists the search texts that matched) and the statistics window,
// unless suppressExitReport is set; then the cursor is restored.
void writeExitReport();
