#include "trim/areascan.h"

#include "platform/dosfs.h"
#include "platform/terminal.h"
#include "run/exit.h"
#include "run/fatal.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/area.h"
#include "trim/arealine.h"
#include "trim/rules.h"
#include "twin/markup.h"
#include "twin/window.h"

#include <string>

namespace {

constexpr int ProgressBackground = 1;
constexpr int KeyHelpBackground = 4;
constexpr int DescriptionRow = 5;
constexpr int MessageNumberRow = 6;

// The two windows of the processing screen; they stay open for the whole
// scan, and on an early exit they stay under the statistics window.
void openProcessingScreen(TextWindow& progressWindow, TextWindow& keyHelpWindow) {
    createWindow(progressWindow, 12, 2, 68, 12, ProgressBackground, 15, FrameDouble, ShadowGrey);
    createWindow(keyHelpWindow, 18, 15, 62, 17, KeyHelpBackground, 15, FrameSingle, ShadowGrey);
    printMarkup(progressWindow, ColumnCentre, 1, ProgressBackground, 15, "VELDRAN 1.10");
    printMarkup(progressWindow, ColumnCentre, 3, ProgressBackground, 11,
                "Currently Processing Messages In");
    printMarkup(keyHelpWindow, ColumnCentre, 1, KeyHelpBackground, 15,
                "ESC //YEXIT   //WF1 //Y Skip Current Area");
    showWindow(progressWindow);
    showWindow(keyHelpWindow);
}

// The exit report's drive and free space are those of the file system that
// holds the first area.
void measureFirstArea(const AreaEntry& area) {
    runStats.statsDrive = reportDrive(area.path);
    runStats.statsPath = area.path;
    runStats.startFreeBytes = freeDiskBytes(area.path);
}

} // namespace

void scanAreaDirectory(const TrimSettings& settings) {
    runStats.areasProcessed = 0;
    runStats.messagesProcessed = 0;
    runStats.messagesChanged = 0;
    runStats.matchesIdentified = 0;

    TextWindow progressWindow;
    TextWindow keyHelpWindow;
    openProcessingScreen(progressWindow, keyHelpWindow);

    if (runState.areaDirectoryPath.empty()) {
        runState.areaDirectoryPath = runState.gtHome + "GTMDIR.BBS";
    }
    // One trimming run at a time on a GT home: a second run would take the
    // first one's waiting work files for the left-overs of a crash and put
    // the originals back. The lock goes with the run, however it ends; where
    // the lock file cannot be made at all, the run goes on without it.
    BinaryFile runLock;
    const std::string lockPath = runState.gtHome + "TANDRIX\\VELDRAN.LCK";
    if (openBinaryFile(runLock, lockPath, BinaryReadWrite) &&
        lockBinaryFile(runLock) == LockHeldElsewhere) {
        showFatalBox(FatalBoxOpen, lockPath);
        reportAfterTerminal(
            "veldran: another trimming run is working on this GT home; nothing was changed\n");
        exitProgram(ExitBaseInUse);
    }

    TextReader directory;
    if (!openTextReader(directory, runState.areaDirectoryPath)) {
        showFatalBox(FatalBoxOpen, runState.areaDirectoryPath);
        exitProgram(ExitAreaDirectory);
    }

    // The run's rewrites are brought to the disk together, at the end or when
    // enough of them wait; an exit on the way releases them too.
    KeptWorkFiles kept;
    AreaEntry area;
    std::string line;
    for (;;) {
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
        if (!readTextLine(directory, line)) {
            break;
        }
        if (readAreaLine(line, area) != AreaLineTaken) {
            continue;
        }
        ++runStats.areasProcessed;
        if (runStats.areasProcessed == 1) {
            measureFirstArea(area);
        }
        clearRow(progressWindow, DescriptionRow, ProgressBackground);
        // A description comes from the file: "//" in it is no colour code.
        printPlain(progressWindow, ColumnCentre, DescriptionRow, ProgressBackground, 15,
                   area.description);
        printMarkup(progressWindow, ColumnCentre, MessageNumberRow, ProgressBackground, 11,
                    "Current Message #:    ");
        processArea(area.path, settings, progressWindow, kept);
        // The area's rewrites reach the disk and its originals go before the
        // next area starts, so a run cut short by a crash leaves work files in
        // one area at most.
        releaseWorkFiles(kept);
    }
    closeTextReader(directory);
    releaseWorkFiles(kept);
    closeWindow(progressWindow);
    closeWindow(keyHelpWindow);
}
