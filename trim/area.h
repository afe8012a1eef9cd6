// One message area: the listing of its message files GTMSGS\*.MES, the scan
// of each file to find out whether it holds anything unwanted, the rewrites,
// the keys that stop the area or the run, and its pointer file.
#pragma once

#include "config/settings.h"
#include "twin/window.h"

#include <cstdint>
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
    // would share one work file name, and the repair of an older version's
    // work file could not tell whose original it holds: such a file is read,
    // never rewritten.
    bool caseTwin = false;
};

// Takes the keys waiting, keeps the last: ESC asks the run to end (with the
// "One Moment Please.." popup), F1 to skip the rest of the area.
int pollProcessingKeys();

// The message files numbered from lastChecked on, in byte order of their
// names; of more than MessageFilesMax, the lowest in that order. Names that
// do not begin with a number are passed over; names that differ only in case
// are marked as twins.
std::vector<MessageFileName> listMessageFiles(std::string_view areaPath, std::int64_t lastChecked);

// Processes one area, its path ending in a backslash. Ends the program with ExitEarly after a file
// when an early exit was requested, with ExitBaseInUse when another run holds the area, and with
// ExitRewriteFailed when the disk filled up. The area's last rewrites may still be on their way to
// the disk when it returns (finishCommits waits for them); its pointer is stored, and its lock let
// go, only once they are there. The pointer never passes a file that could not be rewritten, so the
// next run tries it again.
//
// Before anything is read, what a rewrite cut short by a crash left in the
// area's GTMSGS directory is cleaned up (trim/workfiles).
void processArea(std::string_view path, const TrimSettings& settings, TextWindow& progressWindow);
