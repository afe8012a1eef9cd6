#include "trim/areascan.h"

#include "platform/dosfs.h"
#include "platform/hostfiles.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/area.h"
#include "trim/arealine.h"
#include "trim/areaselection.h"
#include "trim/progress.h"
#include "trim/workfiles.h"

#include <string>

namespace {

// The exit report's drive and free space are those of the file system that
// holds the first area.
void measureFirstArea(const AreaEntry& area) {
    runStats.statsDrive = reportDrive(area.path);
    runStats.statsPath = area.path;
    runStats.startFreeBytes = freeDiskBytes(area.path);
}

[[noreturn]] void refuseSecondRun(std::string_view lockPath) {
    showFatalBox(FatalBoxOpen, lockPath);
    reportStderrLine("another trimming run is working on this GT home; nothing was changed");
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
        refuseSecondRun(lockPath);
    }
    const std::optional<std::string> home = hostPath(runState.gtHome);
    if (home && openHostDirectory(homeLock, *home) == 0 &&
        lockHostFile(homeLock) == HostLockHeldElsewhere) {
        refuseSecondRun(runState.gtHome);
    }
}

// However the run ends, the rewrites on their way to the disk are finished
// and reported, and every original is closed (freeing its blocks), before the
// exit report counts them and measures the free space.
struct CommitsFinished {
    CommitsFinished() = default;
    CommitsFinished(const CommitsFinished&) = delete;
    CommitsFinished& operator=(const CommitsFinished&) = delete;
    ~CommitsFinished() {
        try {
            finishCommits();
        } catch (...) {
        }
        waitForHostCloses();
    }
};

} // namespace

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

void scanAreaDirectory(const TrimSettings& settings) {
    runStats.areasProcessed = 0;
    runStats.messagesProcessed = 0;
    runStats.messagesChanged = 0;
    runStats.matchesIdentified = 0;
    runStats.searchTextMatches.clear();

    ProcessingScreen screen;
    openProcessingScreen(screen);

    runState.areaDirectoryPath = areaDirectoryFile();
    HostFile homeLock;
    BinaryFile fileLock;
    lockGtHome(homeLock, fileLock);

    TextReader directory;
    if (!openTextReader(directory, runState.areaDirectoryPath)) {
        showFatalBox(FatalBoxOpen, runState.areaDirectoryPath);
        exitProgram(ExitAreaDirectory);
    }

    AreaEntry area;
    std::string line;
    CommitsFinished commits;
    for (;;) {
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
        if (!readTextLine(directory, line)) {
            break;
        }
        if (readAreaLine(line, area) != AreaLineTaken ||
            !isAreaChosen(runState.chosenAreas, line)) {
            continue;
        }
        ++runStats.areasProcessed;
        if (runStats.areasProcessed == 1) {
            measureFirstArea(area);
        }
        showAreaDescription(screen.progress, area.description);
        processArea(area.path, settings, screen.progress);
    }
    closeTextReader(directory);
    finishCommits();
    waitForHostCloses();
    closeProcessingScreen(screen);
    if (runState.rewritesLeftUnchanged > 0) {
        reportStderrLine(std::to_string(runState.rewritesLeftUnchanged) +
                         " message file(s) could not be rewritten and were left as they were");
        exitProgram(ExitRewriteFailed);
    }
}
