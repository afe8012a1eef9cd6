// One message area: its pointer file VELDRAN.CTL, the listing of its message
// files GTMSGS\*.MES, the reading of each file to find out whether it holds
// anything unwanted, and the keys that stop the area or the run.
#pragma once

#include "config/settings.h"
#include "twin/window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum ProcessingKey { KeyNone = 0, KeyExit = 1, KeySkipArea = 2 };

// The most message files an area's listing takes in one run.
constexpr std::size_t MessageFilesMax = 10'000;

struct MessageFileName {
    std::string name; // as stored on the disk
    std::int64_t number = 0;
    // Another message file's name differs from this one only in case. Both
    // would share one work file name, and after a cut-short run the repair
    // could not tell whose original it holds: such a file is read, never
    // rewritten.
    bool caseTwin = false;
};

// Takes the keys waiting, keeps the last: ESC asks the run to end (with the
// "One Moment Please.." popup), F1 to skip the rest of the area.
int pollProcessingKeys();

// The area's pointer: the number of the last message file examined. None
// when the pointer file is missing, unreadable or shorter than 2 bytes.
std::optional<std::uint16_t> readPointerFile(std::string_view areaPath);
bool writePointerFile(std::string_view areaPath, std::uint16_t lastChecked);

// The message files numbered from lastChecked on, in byte order of their
// names; of more than MessageFilesMax, the lowest in that order. Names that
// do not begin with a number are passed over; names that differ only in case
// are marked as twins.
std::vector<MessageFileName> listMessageFiles(std::string_view areaPath, std::int64_t lastChecked);

struct KeptWorkFiles;

// Processes one area, its path ending in a backslash. Returns 0; ends the
// program with ExitEarly after a file when an early exit was requested. The
// area's rewritten files are on the disk and their work files gone when it
// returns.
//
// Before anything is read, every original left in the area's GTMSGS
// directory by a rewrite that was cut short is put back: a ".$H$" work file
// takes its message file's name again, replacing whatever partial file
// stands there. A work file whose message file cannot be told for sure (two
// work files or two message files whose names differ only in case) is left
// where it is, and the open-failure box names it, as it does a work file that
// cannot be renamed.
int processArea(std::string_view path, const TrimSettings& settings, TextWindow& progressWindow);
// The same within a run: the work files of the area's rewrites join those of
// the run's earlier areas, to be released together, and the area's pointer
// waits with them.
int processArea(std::string_view path, const TrimSettings& settings, TextWindow& progressWindow,
                KeptWorkFiles& kept);
