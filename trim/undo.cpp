#include "trim/undo.h"

#include "platform/dosfs.h"
#include "platform/hostfiles.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/area.h"
#include "trim/dostext.h"
#include "trim/keep.h"
#include "trim/messagetext.h"
#include "trim/pointerfile.h"
#include "trim/workfiles.h"

#include <algorithm>
#include <map>
#include <memory>

namespace {

constexpr std::string_view MessageDirectory = "GTMSGS";

// A file read whole on a descriptor that stays open: exactly the bytes its
// stamp tells, so the check before the rename compares with what was judged.
int readStamped(const std::string& path, HostFile& file, FileStamp& stamp, std::string& bytes) {
    if (const int error = openHostRead(file, path); error != 0) {
        return error;
    }
    if (const int error = stampHost(file, stamp); error != 0) {
        return error;
    }
    if (!stamp.regular) {
        return EINVAL;
    }
    bytes.resize(static_cast<std::size_t>(stamp.size));
    const long got = readHostAt(file, bytes.data(), bytes.size(), 0);
    if (got < 0) {
        return errno;
    }
    bytes.resize(static_cast<std::size_t>(got));
    stamp.size = got;
    return 0;
}

enum KeptState { KeptRestore, KeptDone, KeptLeft };

struct Judged {
    KeptState state = KeptLeft;
    std::string reason;   // why a file is left
    std::string restored; // the text a restored file gets
};

// What is to be done with one kept original, the message file as it stands.
Judged judgeKept(const KeptFile& kept, const std::string& runDirectory,
                 const std::string& hostMessage, HostFile& message, FileStamp& stamp,
                 std::string& messageBytes) {
    HostFile originalFile;
    FileStamp originalStamp;
    std::string original;
    if (readStamped(joinHostPath(runDirectory, kept.name), originalFile, originalStamp, original) !=
            0 ||
        static_cast<std::int64_t>(original.size()) < kept.originalSize) {
        return {KeptLeft, "its kept original cannot be read", {}};
    }
    // A kept second name of the original also holds what a node appended
    // to it around the rename; that went to the new file, and so is in what
    // follows the new text.
    original.resize(static_cast<std::size_t>(kept.originalSize));
    if (const int error = readStamped(hostMessage, message, stamp, messageBytes); error != 0) {
        return {KeptLeft,
                error == ENOENT ? std::string("the message file is gone") : hostErrorText(error),
                {}};
    }
    // Checked first: a new text that the original begins with (only lines at
    // its end removed) must not be restored twice.
    if (messageBytes.starts_with(original)) {
        return {KeptDone, {}, {}};
    }
    const std::string_view bytes = messageBytes;
    if (static_cast<std::int64_t>(bytes.size()) >= kept.newSize &&
        keptTextDigest(bytes.substr(0, static_cast<std::size_t>(kept.newSize))) == kept.newDigest) {
        Judged judged{KeptRestore, {}, std::move(original)};
        judged.restored += bytes.substr(static_cast<std::size_t>(kept.newSize));
        return judged;
    }
    return {KeptLeft, "changed since that run, not by the board's appending alone", {}};
}

// What the area's undoing needs once its restorings are on the disk.
struct UndoPlan {
    std::string runDirectory;
    std::string hostMessages;
    KeptRun run;
};

std::map<const AreaCommits*, UndoPlan>& undoPlans() {
    static std::map<const AreaCommits*, UndoPlan> plans;
    return plans;
}

void restorePointer(AreaCommits& area, const KeptPointer& pointer) {
    int error = 0;
    switch (pointer.kind) {
    case KeptPointer::Number:
        error = writePointerFile(area.areaPath, pointer.number);
        break;
    case KeptPointer::Missing: {
        deletePointerFile(area.areaPath);
        FileStamp left;
        const std::optional<std::string> host = hostPath(pointerFilePath(area.areaPath));
        if (host && stampHostPath(*host, left) == 0) {
            error = EACCES;
        }
        break;
    }
    case KeptPointer::Untouched:
        break;
    }
    if (error == 0) {
        return;
    }
    ++runState.pointersNotStored;
    const std::string pointerPath = pointerFilePath(area.areaPath);
    const std::string reason = hostErrorText(error);
    reportAreaFailure(
        area.areaPath, true, "  Pointer Not Stored: " + pointerPath + " (" + reason + ")\n",
        pointerPath + ": the pointer before the run could not be put back (" + reason + ")",
        pointerPath);
}

// Once the area's restorings are on the disk: its pointer goes back, and the
// run's folder goes when every kept original is in its message file again
// (or was never replaced); else it stays whole for another undo.
void finishAreaUndo(AreaCommits& area) {
    auto found = undoPlans().find(&area);
    if (found == undoPlans().end()) {
        return;
    }
    const UndoPlan plan = std::move(found->second);
    undoPlans().erase(found);
    if (runState.preview) {
        return;
    }
    restorePointer(area, plan.run.pointer);
    bool allBack = true;
    for (const KeptFile& kept : plan.run.files) {
        HostFile message;
        FileStamp stamp;
        std::string bytes;
        if (judgeKept(kept, plan.runDirectory, joinHostPath(plan.hostMessages, kept.name), message,
                      stamp, bytes)
                .state != KeptDone) {
            allBack = false;
        }
    }
    if (allBack) {
        removeKeptRun(plan.runDirectory);
    } else {
        reportStderrLine(plan.runDirectory +
                         ": kept, since not every message file could be restored; "
                         "/UNDO:" +
                         runState.undoStamp + " tries them again");
    }
}

} // namespace

std::optional<std::string> lastKeptRun(const std::vector<std::string>& areaDirectories) {
    std::optional<std::string> last;
    for (const std::string& directory : areaDirectories) {
        const std::vector<std::string> stamps = keptRunStamps(directory);
        if (!stamps.empty() && (!last || stamps.back() > *last)) {
            last = stamps.back();
        }
    }
    return last;
}

bool areaHoldsKeptRun(std::string_view areaPath, std::string_view stamp) {
    std::string directory(areaPath);
    directory += MessageDirectory;
    const std::optional<std::string> host = hostPath(directory);
    if (!host) {
        return false;
    }
    return readKeptRun(keptRunDirectory(host->substr(0, host->rfind('/')), stamp)).has_value();
}

void undoArea(std::string_view path, std::string_view stamp, const TrimRules& rules,
              TextWindow& progressWindow) {
    static_cast<void>(progressWindow);
    std::string directory(path);
    directory += MessageDirectory;
    const std::optional<std::string> hostDirectory = hostPath(directory);
    if (!hostDirectory) {
        return;
    }
    HostFile lock;
    lockMessageArea(lock, hostDirectory, directory);
    const std::string runDirectory =
        keptRunDirectory(hostDirectory->substr(0, hostDirectory->rfind('/')), stamp);
    std::optional<KeptRun> run = readKeptRun(runDirectory);
    if (!run) {
        return;
    }
    const bool preview = runState.preview;
    bool areaPathLogged = false;
    if (!preview) {
        // The work files of an undo or a run cut short.
        const LeftoverRepair repair = repairLeftoverWorkFiles(directory, rules);
        if (!repair.log.empty()) {
            // After what earlier areas still have on its way to the log.
            finishCommits();
            reportAreaFailure(path, false, repair.log, {}, {});
            areaPathLogged = true;
        }
    }
    AreaCommits& commits = beginAreaCommits(std::move(lock));
    AreaRewrites& area = commits.rewrites;
    RewriteBatch& batch = commits.batch;
    if (!areaPathLogged) {
        std::string areaLine(path);
        areaLine += '\n';
        queueLogText(batch, areaLine);
    }

    for (const KeptFile& kept : run->files) {
        std::string messagePath = directory;
        messagePath += '\\';
        messagePath += kept.name;
        const std::int64_t number = messageFileNumber(kept.name).value_or(0);
        PendingRewrite pending;
        pending.hostMessage = joinHostPath(*hostDirectory, kept.name);
        std::string current;
        const Judged judged = judgeKept(kept, runDirectory, pending.hostMessage, pending.original,
                                        pending.stamp, current);
        const std::string& restored = judged.restored;
        if (judged.state == KeptLeft) {
            reportLeftUnchanged(batch, messagePath, judged.reason, area, number);
        } else if (judged.state == KeptRestore && preview) {
            queueLogText(batch, "  Would Restore: " + messagePath + "\n");
            // What the undo would take of the disk counts against its freeing.
            runStats.previewFreedBytes +=
                pending.stamp.size - static_cast<std::int64_t>(restored.size());
        } else if (judged.state == KeptRestore) {
            const DosTextParts parts = splitDosText(current);
            pending.digest = textDigest(parts.text, parts.tail);
            pending.messagePath = messagePath;
            pending.hostDirectory = *hostDirectory;
            pending.hostWork = joinHostPath(*hostDirectory, workFileName(kept.name));
            pending.fileNumber = number;
            pending.area = &area;
            HostFile work;
            int error = createHostFile(work, pending.hostWork, pending.stamp.mode);
            if (error == 0) {
                error = copyHostMode(work, pending.stamp);
                if (error == 0) {
                    error = writeHost(work, restored.data(), restored.size());
                }
                if (const int closed = closeHostFile(work); error == 0) {
                    error = closed;
                }
                if (error != 0) {
                    removeHostFile(pending.hostWork);
                }
            }
            if (error != 0) {
                reportLeftUnchanged(batch, messagePath, hostErrorText(error), area, number);
            } else {
                pending.logBegin = batch.log.size();
                queueLogText(batch, "  Restored: " + messagePath + "\n");
                pending.logEnd = batch.log.size();
                batch.bytes += static_cast<std::uint64_t>(restored.size());
                batch.files.push_back(std::move(pending));
            }
        }
        // ESC ends the undo as it ends a run; the next undo finishes it.
        pollProcessingKeys();
        collectCommits();
        if (batchFull(batch)) {
            startCommit(batch);
        }
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
    }
    startCommit(batch);
    commits.areaPath.assign(path);
    commits.areaPathLogged = true;
    commits.committed = finishAreaUndo;
    undoPlans()[&commits] = {runDirectory, *hostDirectory, std::move(*run)};
    endAreaAfterCommits();
}
