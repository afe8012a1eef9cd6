#include "trim/areascan.h"

#include "platform/dosfs.h"
#include "platform/hostfiles.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/area.h"
#include "trim/arealine.h"
#include "trim/areasahead.h"
#include "trim/areaselection.h"
#include "trim/filebudget.h"
#include "trim/heldfiles.h"
#include "trim/keep.h"
#include "trim/progress.h"
#include "trim/readahead.h"
#include "trim/undo.h"
#include "trim/workfiles.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

// The exit report's drive and free space are those of the file system that
// holds the first area.
void measureFirstArea(const AreaEntry& area) {
    runStats.statsDrive = reportDrive(area.path);
    runStats.statsPath = area.path;
    runStats.startFreeBytes = freeDiskBytes(area.path);
}

// Said by what it is, whichever of the two locks another run holds, with
// the GT home the sysop knows it by.
[[noreturn]] void refuseSecondRun() {
    const std::string home = shownPath(runState.gtHome);
    reportStderrLine("another trimming run is working on the GT home " + home +
                     "; nothing was changed");
    showFatalBoxOnScreen(FatalBoxHomeInUse, home);
    exitProgram(ExitBaseInUse);
}

// One trimming run at a time on a GT home. The lock on the GT home directory
// needs no write permission, so a run always holds it; VELDRAN.LCK, where it
// can be made, keeps out the runs of older versions too. The locks go with
// the run, however it ends.
void lockGtHome(HostFile& homeLock, BinaryFile& fileLock) {
    const std::string lockPath = gtHomePath(DataDirectoryName, LockFileName);
    // A preview creates nothing: it locks VELDRAN.LCK only where it is.
    const BinaryOpenMode lockMode = runState.preview ? BinaryRead : BinaryReadWrite;
    if (openBinaryFile(fileLock, lockPath, lockMode) &&
        lockBinaryFile(fileLock) == LockHeldElsewhere) {
        refuseSecondRun();
    }
    const std::optional<std::string> home = hostPath(runState.gtHome);
    if (home && openHostDirectory(homeLock, *home) == 0 &&
        lockHostFile(homeLock) == LockHeldElsewhere) {
        refuseSecondRun();
    }
}

// An area whose message files cannot be listed is no area processed: it is
// told, and the run's exit code says that not everything was done. Commits
// still on their way are reported first, so the log keeps the run's order.
void reportUnreadableArea(const AreaEntry& area, long lineNumber, std::string_view reason) {
    ++runState.areasUnreadable;
    finishCommits();
    // The area directory by the Linux name it was found under.
    std::string place = shownPath(runState.areaDirectoryPath);
    place += " line ";
    place += std::to_string(lineNumber);
    // A NUL byte in the path is shown as "\0": neither the log nor standard
    // error gets a byte that ends a text.
    std::string shown;
    for (const char ch : area.path) {
        shown += ch == '\0' ? std::string_view("\\0") : std::string_view(&ch, 1);
    }
    reportAreaFailure(shown, false, "  Area Not Read: " + std::string(reason) + "\n",
                      place + ": " + shown + ": the area cannot be read: " + std::string(reason),
                      shown);
}

// The run's last line on standard error when not everything could be done.
std::string failureSummary() {
    struct Count {
        std::int64_t count;
        std::string_view what;
    };
    const Count counts[] = {
        {runState.rewritesLeftUnchanged,
         "message file(s) could not be rewritten and were left as they were"},
        {runState.messageFilesUnreadable, "message file(s) could not be read"},
        {runState.areasUnreadable, "area(s) could not be read"},
        {runState.pointersNotStored, "pointer file(s) could not be stored"},
        {runState.heldOriginalsUnfollowed,
         "rewritten message file(s) whose original a board node held open beyond the run's wait"},
        {runState.nodeLinesLost,
         "rewritten message file(s) lost lines a board node added while they were rewritten"},
        {runState.directorySyncsFailed,
         "message directory(ies) could not be brought to the disk after their renames"},
        {runState.workFilesNotRepaired,
         "work file(s) of unfinished rewrites could not be repaired"},
    };
    std::string summary;
    for (const Count& c : counts) {
        if (c.count > 0) {
            if (!summary.empty()) {
                summary += "; ";
            }
            summary += std::to_string(c.count);
            summary += ' ';
            summary += c.what;
        }
    }
    return summary;
}

// An area of the area directory chosen for the run, and why it cannot be
// read (empty when it can), with its GTMSGS directory open: checked when it
// is found, or by the threads that take it up ahead and known once it is
// collected.
struct ChosenArea {
    bool found = false;
    AreaEntry entry;
    long lineNumber = 0;
    std::string reason;
    NextArea next;
    bool handedOver = false; // to the threads that take areas up ahead
};

// The next area chosen for the run, reading on from the line counted last;
// not checked yet.
ChosenArea nextChosenArea(TextReader& directory, long& lineNumber) {
    ChosenArea area;
    std::string line;
    while (readTextLine(directory, line)) {
        ++lineNumber;
        if (readAreaLine(line, area.entry) == AreaLineTaken &&
            isAreaChosen(runState.chosenAreas, line)) {
            area.found = true;
            area.lineNumber = lineNumber;
            area.next.path = area.entry.path;
            return area;
        }
    }
    return area;
}

} // namespace

void finishTrimmingRun(TextWindow* progress) {
    stopReadAhead(runReadAhead());
    finishRunCommits();
    finishHeldOriginals(progress);
    waitForHostCloses();
}

std::string areaDirectoryFile() {
    return runState.areaDirectoryPath.empty() ? gtHomePath(AreaDirectoryName)
                                              : runState.areaDirectoryPath;
}

bool areaDirectoryHoldsChosenArea() {
    TextReader directory;
    if (!openTextReader(directory, areaDirectoryFile())) {
        return true;
    }
    AreaEntry area;
    std::string line;
    bool found = false;
    while (!found && readTextLine(directory, line)) {
        found =
            readAreaLine(line, area) == AreaLineTaken && isAreaChosen(runState.chosenAreas, line);
    }
    closeTextReader(directory);
    return found;
}

namespace {

void zeroRunStats() {
    runStats.areasProcessed = 0;
    runStats.messagesProcessed = 0;
    runStats.messagesChanged = 0;
    runStats.matchesIdentified = 0;
    runStats.searchTextMatches.clear();
    runStats.previewFreedBytes = 0;
}

// The start of a run over the areas (a trimming run or an undo): the
// counters zeroed, the processing screen open, the GT home locked and the
// area directory open.
void beginAreaRun(ProcessingScreen& screen, HostFile& homeLock, BinaryFile& fileLock,
                  TextReader& directory) {
    zeroRunStats();
    // Before any thread starts, the descriptor table holds all the run may
    // hold open: grown while the threads read ahead, it would hold up every
    // open and close of the run for milliseconds at each step.
    reserveHostDescriptors(descriptorsHeldMost(runFileBudget()));
    openProcessingScreen(screen);
    runState.areaDirectoryPath = areaDirectoryFile();
    lockGtHome(homeLock, fileLock);
    if (!openTextReader(directory, runState.areaDirectoryPath)) {
        showFatalBox(FatalBoxOpen, shownPath(runState.areaDirectoryPath));
        exitProgram(ExitAreaDirectory);
    }
}

// The end of a run over the areas: its background work done, the screen
// closed, and the count of what could not be done.
void endAreaRun(ProcessingScreen& screen) {
    finishTrimmingRun(&screen.progress);
    closeProcessingScreen(screen);
    if (const std::string summary = failureSummary(); !summary.empty()) {
        reportStderrLine(summary);
        exitProgram(ExitRewriteFailed);
    }
}

} // namespace

void scanAreaDirectory(const TrimRules& rules) {
    ProcessingScreen screen;
    HostFile homeLock;
    BinaryFile fileLock;
    TextReader directory;
    beginAreaRun(screen, homeLock, fileLock, directory);
    if (runState.keepRuns > 0 && !runState.preview) {
        // Taken under the lock, so no two runs share a stamp.
        runState.keepStamp = keepStampNow();
        logWrite("Originals Kept As Run " + runState.keepStamp + "\n");
    }

    long lineNumber = 0;
    // The areas are found a few ahead of the one processed, so that they can
    // be taken up meanwhile (trim/areasahead, and the next one by the area
    // before it); what the run shows, logs and counts of each comes in its
    // turn. The threads let go of the areas found before these go.
    std::deque<ChosenArea> found;
    AreasAhead ahead;
    startAreasAhead(ahead, rules);
    bool allFound = false;
    const auto findAhead = [&] {
        bool filling = false;
        while (!allFound && (found.empty() || areasAheadWanted(ahead, found.size(), filling))) {
            filling = true;
            ChosenArea& area = found.emplace_back(nextChosenArea(directory, lineNumber));
            if (!area.found) {
                found.pop_back();
                allFound = true;
            } else if (takeUpAhead(ahead, area.next)) {
                area.handedOver = true;
            } else {
                area.reason = areaUnreadableReason(area.entry.path, &area.next.opened);
            }
        }
        handOverAreasAhead(ahead);
    };
    const auto collect = [](ChosenArea& area) { collectAreaAhead(area.next, area.reason); };
    findAhead();
    while (!found.empty()) {
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
        collect(found.front());
        ChosenArea current = std::move(found.front());
        found.pop_front();
        if (!current.reason.empty()) {
            reportUnreadableArea(current.entry, current.lineNumber, current.reason);
            if (current.handedOver) {
                areaDoneAhead(ahead);
            }
            findAhead();
            continue;
        }
        ++runStats.areasProcessed;
        if (runStats.areasProcessed == 1) {
            measureFirstArea(current.entry);
        }
        showAreaDescription(screen.progress, current.entry.description);
        findAhead();
        NextArea* next = nullptr;
        if (!found.empty()) {
            collect(found.front());
            if (found.front().reason.empty()) {
                next = &found.front().next;
            }
        }
        processArea(current.entry.path, rules, screen.progress, std::move(current.next.opened),
                    std::move(current.next.takenUp), next);
        if (current.handedOver) {
            areaDoneAhead(ahead);
        }
    }
    closeTextReader(directory);
    endAreaRun(screen);
}

void undoKeptRun(const TrimRules& rules) {
    ProcessingScreen screen;
    HostFile homeLock;
    BinaryFile fileLock;
    TextReader directory;
    beginAreaRun(screen, homeLock, fileLock, directory);
    // The chosen areas first, for the last run kept in any of them.
    std::vector<AreaEntry> areas;
    std::vector<std::string> hostAreas;
    AreaEntry area;
    std::string line;
    long lineNumber = 0;
    while (readTextLine(directory, line)) {
        ++lineNumber;
        if (readAreaLine(line, area) != AreaLineTaken ||
            !isAreaChosen(runState.chosenAreas, line)) {
            continue;
        }
        if (const std::string reason = areaUnreadableReason(area.path); !reason.empty()) {
            reportUnreadableArea(area, lineNumber, reason);
            continue;
        }
        if (const std::optional<std::string> host = hostPath(area.path + "GTMSGS")) {
            hostAreas.push_back(host->substr(0, host->rfind('/')));
        }
        areas.push_back(area);
    }
    closeTextReader(directory);
    if (runState.undoStamp.empty()) {
        runState.undoStamp = lastKeptRun(hostAreas).value_or(std::string());
    }
    if (runState.undoStamp.empty()) {
        reportStderrLine("no kept run to undo in the areas of " + runState.areaDirectoryPath);
        exitProgram(ExitRewriteFailed);
    }
    std::erase_if(areas, [](const AreaEntry& chosen) {
        return !areaHoldsKeptRun(chosen.path, runState.undoStamp);
    });
    if (areas.empty()) {
        reportStderrLine("no kept run " + runState.undoStamp + " in the areas of " +
                         runState.areaDirectoryPath);
        exitProgram(ExitRewriteFailed);
    }
    logWrite("Veldran Undo Of Run " + runState.undoStamp + "\n");
    for (const AreaEntry& undone : areas) {
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
        ++runStats.areasProcessed;
        if (runStats.areasProcessed == 1) {
            measureFirstArea(undone);
        }
        showAreaDescription(screen.progress, undone.description);
        undoArea(undone.path, runState.undoStamp, rules, screen.progress);
    }
    endAreaRun(screen);
}
