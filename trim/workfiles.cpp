#include "trim/workfiles.h"

#include "platform/background.h"
#include "platform/dosfs.h"
#include "platform/leases.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/dostext.h"
#include "trim/filebudget.h"
#include "trim/heldfiles.h"
#include "trim/messagetext.h"
#include "trim/pointerfile.h"
#include "trim/trimmedtext.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

namespace {

constexpr std::string_view WorkExtension = ".$N$";
constexpr std::string_view KeptOriginalExtension = ".$K$";

// A commit comes after the budget's batchFiles files (each holds its original
// open), this much of the originals' text, or this much log text.
constexpr std::uint64_t BatchBytesMax = 64ull << 20;
constexpr std::size_t BatchLogMax = 1u << 20;

// A file a board node holds open for writing is tried again after the
// batch's other files, this often for this long, before it is left for the
// next run.
constexpr auto HeldRetryEvery = std::chrono::milliseconds(5);
constexpr auto HeldRetryFor = std::chrono::milliseconds(250);
constexpr std::string_view InUseReason = "in use by another program: left for the next run";

std::string_view baseName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::unordered_map<std::string, int> baseNameCounts(const std::vector<std::string>& names) {
    std::unordered_map<std::string, int> counts;
    for (const std::string& name : names) {
        ++counts[foldedBaseName(name)];
    }
    return counts;
}

void tellStandardError(std::string_view path, std::string_view what) {
    std::string line(path);
    line += ": ";
    line += what;
    reportStderrLine(line);
}

// The whole content of a file by its Linux path: 0, or the error number of
// what failed (EISDIR for anything but a regular file).
int readWholeFile(const std::string& path, std::string& bytes) {
    HostFile file;
    if (const int error = openHostRead(file, path); error != 0) {
        return error;
    }
    FileStamp stamp;
    if (const int error = stampHost(file, stamp); error != 0) {
        return error;
    }
    if (!stamp.regular) {
        return EISDIR;
    }
    bytes.resize(static_cast<std::size_t>(stamp.size));
    const long got = readHostAt(file, bytes.data(), bytes.size(), 0);
    if (got < 0) {
        return errno != 0 ? errno : EIO;
    }
    bytes.resize(static_cast<std::size_t>(got));
    // Whatever was added since the size was taken.
    std::string rest(64 * 1024, '\0');
    for (;;) {
        const long more =
            readHostAt(file, rest.data(), rest.size(), static_cast<std::int64_t>(bytes.size()));
        if (more < 0) {
            return errno != 0 ? errno : EIO;
        }
        if (more == 0) {
            return 0;
        }
        bytes.append(rest.data(), static_cast<std::size_t>(more));
    }
}

// The raw bytes of a file from `from` to `to`, read on its descriptor.
bool readRange(HostFile& file, std::int64_t from, std::int64_t to, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(to - from));
    const long got = readHostAt(file, bytes.data(), bytes.size(), from);
    if (got < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

// Whether the original still holds what was read: unchanged, or only grown
// at its end, the new bytes then carried over to the work file. Gives the
// reason when the file must be left as it now is.
std::string checkOriginal(PendingRewrite& file) {
    // The name must still lead to the file that was read; then what it says
    // of that file (its size and modification time) is what the descriptor
    // would say.
    FileStamp now;
    if (stampHostPath(file.hostMessage, now) != 0 || now.inode != file.stamp.inode ||
        now.device != file.stamp.device) {
        return "replaced by another file while it was trimmed";
    }
    if (now.sameContentAs(file.stamp)) {
        return {};
    }
    std::string start;
    if (now.size > file.stamp.size && readRange(file.original, 0, file.stamp.size, start) &&
        static_cast<std::int64_t>(start.size()) == file.stamp.size) {
        const DosTextParts parts = splitDosText(start);
        if (textDigest(parts.text, parts.tail) == file.digest) {
            std::string appended;
            if (!readRange(file.original, file.stamp.size, now.size, appended)) {
                return "changed while it was trimmed";
            }
            if (const int error = appendToHostFile(file.hostWork, appended); error != 0) {
                return hostErrorText(error);
            }
            file.stamp.size += static_cast<std::int64_t>(appended.size());
            file.stamp.modifiedNs = now.modifiedNs;
            return {};
        }
    }
    return "changed while it was trimmed";
}

// Bytes appended to an original between its check and its rename went to the
// file that is no longer under the name: they are added to the new file.
// False when they could not be kept.
bool carryLateAppends(PendingRewrite& file) {
    FileStamp now;
    if (stampHost(file.original, now) != 0 || now.size <= file.stamp.size) {
        return true;
    }
    std::string appended;
    if (!readRange(file.original, file.stamp.size, now.size, appended) ||
        appendToHostFile(file.hostMessage, appended) != 0) {
        return false;
    }
    file.stamp.size += static_cast<std::int64_t>(appended.size());
    return true;
}

std::string leftUnchangedLine(std::string_view messagePath, std::string_view reason) {
    std::string line = "  Left Unchanged: ";
    line += messagePath;
    line += " (";
    line += reason;
    line += ")\n";
    return line;
}

void countFailure(std::string_view messagePath, std::string_view reason, AreaRewrites& area,
                  std::int64_t fileNumber) {
    ++runState.rewritesLeftUnchanged;
    ++area.failures;
    area.lowestFailed = std::min(area.lowestFailed, fileNumber);
    tellStandardError(messagePath,
                      std::string("not rewritten, left as it was: ") + std::string(reason));
    showFatalBoxOnScreen(FatalBoxOpen, messagePath);
}

// A file a board node held open is left as it is for the next run: the area's
// pointer stays before it, and it is no failure of the run.
void leaveForNextRun(std::string_view messagePath, AreaRewrites& area, std::int64_t fileNumber) {
    area.lowestFailed = std::min(area.lowestFailed, fileNumber);
    tellStandardError(messagePath, InUseReason);
}

// Said once a run: where leases are refused, a node that holds a message file
// open is not waited for, and only the checks before and after the rename
// keep what it writes.
void tellLeasesRefused(int error) {
    static bool told = false;
    if (told) {
        return;
    }
    told = true;
    reportStderrLine("the message files' file system refuses leases (" + hostErrorText(error) +
                     "): a board node that holds a message file open while it is rewritten is "
                     "not waited for");
}

// What the file-system work of a commit found for one file.
struct Outcome {
    std::string failure; // empty while the rewrite stands
    // The check passed but the rename failed: the file's removed lines are
    // in the log already, and the line saying it was left follows the batch.
    bool renameFailed = false;
    bool renamed = false;
    bool lateAppendsLost = false;
    // Held open for writing by another process through the commit: left for
    // the next run, which is no failure.
    bool inUse = false;
    // The original's lease is held (from its check on, through its rename).
    bool leased = false;
};

// The keep steps of the commits on their way take turns in the order of the
// batches, so that an area's run folder is made once, by its first commit,
// and its lists are numbered in the order of its commits.
struct KeepTurns {
    std::atomic<std::uint64_t> next{0}; // the keeping commit whose turn it is
    std::uint64_t given = 0;            // keeping commits started (main thread)
};

// A batch on its way to the disk.
struct CommitJob {
    std::vector<PendingRewrite> files;
    std::string log;
    std::vector<Outcome> outcomes;
    // The areas that ended in this batch, or after it with nothing of their
    // own to commit, each at its place among the files and the log.
    std::vector<AreaEnd> areaEnds;
    // The error of the first lease refused, 0 when none was.
    int leaseRefusal = 0;
    // Directories whose renames could not be brought to the disk, each with
    // the error number.
    std::vector<std::pair<std::string, int>> unsyncedDirectories;
    // The thread the batch was handed to; none while it has nothing to bring
    // to the disk and no pointer to store.
    BackgroundWorker* worker = nullptr;
    // Where the batch keeps originals: its turn among the keeping commits.
    KeepTurns* keepTurns = nullptr;
    std::uint64_t keepTurn = 0;
};

// A keeping commit's turn for its keep step: taken before it, and passed on
// once it is done, or at the latest when the commit's file-system work ends
// however it ends, so that the commits after it never wait in vain.
class KeepTurnHeld {
  public:
    explicit KeepTurnHeld(CommitJob& job) : job(job) {}
    ~KeepTurnHeld() {
        take();
        pass();
    }
    KeepTurnHeld(const KeepTurnHeld&) = delete;
    KeepTurnHeld& operator=(const KeepTurnHeld&) = delete;

    void take() {
        if (job.keepTurns == nullptr || taken) {
            return;
        }
        const std::atomic<std::uint64_t>& next = job.keepTurns->next;
        for (std::uint64_t turn = next.load(); turn != job.keepTurn; turn = next.load()) {
            next.wait(turn);
        }
        taken = true;
    }
    void pass() {
        if (job.keepTurns == nullptr || passed) {
            return;
        }
        passed = true;
        job.keepTurns->next.store(job.keepTurn + 1);
        job.keepTurns->next.notify_all();
    }

  private:
    CommitJob& job;
    bool taken = false;
    bool passed = false;
};

// The new texts reach the disk before any takes a name: one sync of each
// file system, or else each work file by itself.
void syncWorkFiles(CommitJob& job) {
    std::vector<std::pair<std::uint64_t, bool>> synced;
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        PendingRewrite& file = job.files[i];
        auto known = std::find_if(synced.begin(), synced.end(),
                                  [&](const auto& s) { return s.first == file.stamp.device; });
        if (known == synced.end()) {
            synced.emplace_back(file.stamp.device, syncHostFileSystem(file.original) == 0);
            known = synced.end() - 1;
        }
        if (!known->second) {
            HostFile work;
            int error = openHostRead(work, file.hostWork);
            if (error == 0) {
                error = syncHost(work);
            }
            if (error != 0) {
                job.outcomes[i].failure = hostErrorText(error);
            }
        }
    }
}

// The original checked, and the work file renamed over its message file if
// it may take the name; a work file that may not goes.
void renameWorkFile(CommitJob& job, std::size_t i, std::vector<std::string>& directories) {
    PendingRewrite& file = job.files[i];
    Outcome& outcome = job.outcomes[i];
    if (outcome.failure.empty()) {
        outcome.failure = checkOriginal(file);
    }
    if (outcome.failure.empty()) {
        if (const int error = renameHostFile(file.hostWork, file.hostMessage); error != 0) {
            outcome.failure = hostErrorText(error);
            outcome.renameFailed = true;
        } else {
            outcome.renamed = true;
            // At once, so a line a node appended to the original just
            // before the rename comes before anything appended to the new
            // file.
            outcome.lateAppendsLost = !carryLateAppends(file);
            if (std::find(directories.begin(), directories.end(), file.hostDirectory) ==
                directories.end()) {
                directories.push_back(file.hostDirectory);
            }
        }
    }
    if (!outcome.failure.empty()) {
        removeHostFile(file.hostWork);
    }
}

// Whether the file may be checked and renamed now: nobody holds it open for
// writing, and the lease keeps it so until after the rename (or leases are
// refused here, and the checks alone stand). Readers, GT's nodes showing
// messages among them, neither stop it nor wait.
bool mayTakeName(CommitJob& job, std::size_t i) {
    int error = 0;
    switch (takeHostLease(job.files[i].original, error)) {
    case HostLeaseTaken:
        job.outcomes[i].leased = true;
        return true;
    case HostLeaseInUse:
        return false;
    case HostLeaseRefused:
        if (job.leaseRefusal == 0) {
            job.leaseRefusal = error;
        }
        return true;
    }
    return true;
}

// Each work file that may take its message file's name renamed over it, a
// file a board node holds open for writing after the batch's others (most
// nodes close a file within moments) or else left for the next run. Gives
// the directories that had a rename.
std::vector<std::string> renameWorkFiles(CommitJob& job) {
    std::vector<std::string> directories;
    std::vector<std::size_t> held;
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        if (job.outcomes[i].failure.empty() && !mayTakeName(job, i)) {
            held.push_back(i);
            continue;
        }
        renameWorkFile(job, i, directories);
    }
    const auto retryUntil = std::chrono::steady_clock::now() + HeldRetryFor;
    while (!held.empty() && std::chrono::steady_clock::now() < retryUntil) {
        std::this_thread::sleep_for(HeldRetryEvery);
        std::erase_if(held, [&](std::size_t i) {
            if (!mayTakeName(job, i)) {
                return false;
            }
            renameWorkFile(job, i, directories);
            return true;
        });
    }
    for (const std::size_t i : held) {
        job.outcomes[i].failure = InUseReason;
        job.outcomes[i].inUse = true;
        removeHostFile(job.files[i].hostWork);
    }
    return directories;
}

// Once more, for a node that had the original open across the rename; then
// the originals go to the closing threads, since closing them lets the file
// system free them, which may wait for the disk. An original that a node
// began to open for writing while its name moved is followed instead: once
// the lease goes, the node's open reaches it, and what it writes there is
// carried over to the new file as it comes.
void letOriginalsGo(CommitJob& job) {
    std::vector<HostFile> originals;
    originals.reserve(job.files.size());
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        PendingRewrite& file = job.files[i];
        const Outcome& outcome = job.outcomes[i];
        if (outcome.failure.empty() && !carryLateAppends(file)) {
            job.outcomes[i].lateAppendsLost = true;
        }
        if (outcome.leased && outcome.renamed && hostLeaseBroken(file.original)) {
            releaseHostLease(file.original);
            followHeldOriginal(
                {file.messagePath, file.hostMessage, std::move(file.original), file.stamp.size});
            continue;
        }
        if (outcome.leased) {
            releaseHostLease(file.original);
        }
        originals.push_back(std::move(file.original));
    }
    closeHostFilesLater(originals, runFileBudget().closeBacklog);
}

// The renames reach the disk before the areas' pointers are stored: a
// directory alone on its file system in the batch is synced by itself, and
// several (a batch of many small areas) by one sync of their file system.
void syncDirectories(CommitJob& job, const std::vector<std::string>& directories,
                     const std::vector<std::uint64_t>& devices) {
    std::vector<std::pair<std::uint64_t, int>> fileSystems; // synced, with the error
    for (std::size_t i = 0; i < directories.size(); ++i) {
        int error = 0;
        const auto synced = std::find_if(fileSystems.begin(), fileSystems.end(),
                                         [&](const auto& f) { return f.first == devices[i]; });
        if (synced != fileSystems.end()) {
            error = synced->second;
        } else {
            const bool shared = std::find(devices.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          devices.end(), devices[i]) != devices.end();
            HostFile handle;
            error = openHostDirectory(handle, directories[i]);
            if (error == 0) {
                error = shared ? syncHostFileSystem(handle) : syncHost(handle);
            }
            if (shared) {
                fileSystems.emplace_back(devices[i], error);
            }
        }
        if (error != 0) {
            job.unsyncedDirectories.emplace_back(directories[i], error);
        }
    }
}

// With /KEEP, each original is kept, and the list saying what replaced it
// is on the disk, before the first rename; a file whose original could not
// be kept is not rewritten.
void keepOriginalsBeforeRenames(CommitJob& job, KeepTurnHeld& turn) {
    if (runState.keepRuns == 0) {
        return;
    }
    turn.take();
    std::vector<KeepRequest> requests;
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        PendingRewrite& file = job.files[i];
        if (job.outcomes[i].failure.empty() && file.area != nullptr && file.area->keep.wanted) {
            requests.push_back({&file.area->keep,
                                &file.original,
                                file.hostMessage,
                                file.stamp,
                                file.newSize,
                                file.newDigest,
                                {}});
            files.push_back(i);
        }
    }
    keepOriginals(requests);
    turn.pass();
    for (std::size_t r = 0; r < requests.size(); ++r) {
        if (!requests[r].failure.empty()) {
            job.outcomes[files[r]].failure = std::move(requests[r].failure);
        }
    }
}

// The file system of each directory that had a rename, by the files renamed
// in it.
std::vector<std::uint64_t> directoryDevices(const CommitJob& job,
                                            const std::vector<std::string>& directories) {
    std::vector<std::uint64_t> devices;
    devices.reserve(directories.size());
    for (const std::string& directory : directories) {
        const auto file = std::find_if(job.files.begin(), job.files.end(),
                                       [&](const auto& f) { return f.hostDirectory == directory; });
        devices.push_back(file->stamp.device);
    }
    return devices;
}

// The file-system part of a commit, the commit worker's job: it touches
// nothing but files.
void commitToDisk(CommitJob& job) {
    KeepTurnHeld turn(job);
    try {
        syncWorkFiles(job);
        keepOriginalsBeforeRenames(job, turn);
        const std::vector<std::string> directories = renameWorkFiles(job);
        letOriginalsGo(job);
        syncDirectories(job, directories, directoryDevices(job, directories));
    } catch (const std::bad_alloc&) {
        // Out of memory part way: what has taken its name stands.
        for (Outcome& outcome : job.outcomes) {
            if (outcome.failure.empty() && !outcome.renamed) {
                outcome.failure = hostErrorText(ENOMEM);
            }
        }
    }
}

// The pointers of the batch's ended areas that nothing of theirs waited for:
// stored here, so that the main thread goes on to the next areas meanwhile.
void storeEndedAreasPointers(CommitJob& job) {
    for (AreaEnd& ended : job.areaEnds) {
        AreaCommits& area = *ended.area;
        if (!area.pointerHostPath.empty()) {
            area.pointerStored = writePointerFileAt(area.pointerHostPath, area.pointerToStore);
        }
    }
}

bool storesPointers(const CommitJob& job) {
    return std::any_of(job.areaEnds.begin(), job.areaEnds.end(),
                       [](const AreaEnd& ended) { return !ended.area->pointerHostPath.empty(); });
}

// Renames whose directory could not be brought to the disk stand, and the
// board sees the new texts, so they are logged and counted as done; but a
// crash could still undo them. So the failure is told (standard error, the
// log after the batch's lines) and the area's pointer is held before the
// first of those files: the next run reads them again, and trims again what
// a crash gave back.
void reportUnsyncedDirectory(CommitJob& job, const std::string& directory, int error) {
    std::int64_t renamed = 0;
    std::string shown;
    for (std::size_t i = 0; i < job.files.size(); ++i) {
        const PendingRewrite& file = job.files[i];
        if (file.hostDirectory != directory || !job.outcomes[i].renamed) {
            continue;
        }
        ++renamed;
        ++file.area->failures;
        file.area->lowestFailed = std::min(file.area->lowestFailed, file.fileNumber);
        if (shown.empty()) {
            shown = file.messagePath.substr(0, file.messagePath.rfind('\\'));
        }
    }
    ++runState.directorySyncsFailed;
    const std::string reason = hostErrorText(error);
    logWrite("  Directory Not Synced: " + shown + " (" + reason + ")\n");
    flushLogFile();
    showFatalBoxOnScreen(FatalBoxOpen, shown);
    tellStandardError(shown, "the renames of " + std::to_string(renamed) +
                                 " rewritten message file(s) could not be brought to the disk (" +
                                 reason + "); after a crash the next run trims them again");
}

// What the run shows, logs and counts of the files `begin` to `end` of a
// commit whose file-system work is done, with the log text from `logBegin` to
// `logEnd`: the log in its order, a file that stays as it was with a line
// saying so in place of its removed lines (after the part when its rename
// failed).
void reportCommitPart(CommitJob& job, std::size_t begin, std::size_t end, std::size_t logBegin,
                      std::size_t logEnd) {
    const std::vector<PendingRewrite>& files = job.files;
    const std::vector<Outcome>& outcomes = job.outcomes;
    const std::string_view log = std::string_view(job.log).substr(0, logEnd);
    std::size_t at = logBegin;
    for (std::size_t i = begin; i < end; ++i) {
        const PendingRewrite& file = files[i];
        logWrite(std::string_view(log).substr(at, file.logBegin - at));
        if (outcomes[i].failure.empty() || outcomes[i].renameFailed) {
            logWrite(std::string_view(log).substr(file.logBegin, file.logEnd - file.logBegin));
        } else {
            logWrite(leftUnchangedLine(file.messagePath, outcomes[i].failure));
        }
        at = file.logEnd;
    }
    logWrite(std::string_view(log).substr(at));
    // Lines a node wrote to the original after its check, which could not be
    // added to the new file, are lost: the run must not end as if all went well.
    for (std::size_t i = begin; i < end; ++i) {
        if (outcomes[i].lateAppendsLost) {
            ++runState.nodeLinesLost;
            logWrite("  Lines Not Kept: " + files[i].messagePath +
                     " (lines a board node added while it was rewritten)\n");
            tellStandardError(files[i].messagePath,
                              "lines a board node added while it was rewritten could not be kept");
        }
    }
    flushLogFile();
    dosForgetNames();

    bool relogged = false;
    for (std::size_t i = begin; i < end; ++i) {
        const PendingRewrite& file = files[i];
        if (outcomes[i].failure.empty()) {
            runStats.messagesChanged += file.messagesChanged;
            runStats.matchesIdentified += file.matchesIdentified;
            continue;
        }
        if (outcomes[i].renameFailed) {
            logWrite(leftUnchangedLine(file.messagePath, outcomes[i].failure));
            relogged = true;
        }
        if (outcomes[i].inUse) {
            leaveForNextRun(file.messagePath, *file.area, file.fileNumber);
            continue;
        }
        countFailure(file.messagePath, outcomes[i].failure, *file.area, file.fileNumber);
    }
    if (relogged) {
        flushLogFile();
    }
    // A directory is told with the part that holds its first file.
    for (const auto& unsynced : job.unsyncedDirectories) {
        const std::string& directory = unsynced.first;
        const auto first = std::find_if(files.begin(), files.end(), [&](const auto& f) {
            return f.hostDirectory == directory;
        });
        const auto index = static_cast<std::size_t>(first - files.begin());
        if (index >= begin && index < end) {
            reportUnsyncedDirectory(job, directory, unsynced.second);
        }
    }
}

// A commit reported area by area: the part before each ended area's end, then
// what comes once the area is on the disk (its pointer), then the rest.
void reportCommit(CommitJob& job) {
    if (job.leaseRefusal != 0) {
        tellLeasesRefused(job.leaseRefusal);
    }
    std::size_t files = 0;
    std::size_t log = 0;
    for (AreaEnd& ended : job.areaEnds) {
        reportCommitPart(job, files, ended.files, log, ended.log);
        files = ended.files;
        log = ended.log;
        if (ended.area->committed != nullptr) {
            ended.area->committed(*ended.area);
        }
        ended.area.reset();
    }
    reportCommitPart(job, files, job.files.size(), log, job.log.size());
}

// The commits of the run: up to the budget's commitsOnTheirWay on their way
// to the disk while the next batch fills, each done by a long-lived thread of
// its own and reported in the order of the batches, whatever order they
// finish in; the batch that fills, area after area; the area being processed.
struct RunCommits {
    // Started and not yet reported, the oldest first.
    std::deque<std::unique_ptr<CommitJob>> onTheirWay;
    RewriteBatch batch;
    std::unique_ptr<AreaCommits> current;
    std::uint64_t handedOver = 0; // batches handed to the threads
    KeepTurns keepTurns;
    // Last, so that they go first: a job in their hands is done while the
    // job still stands. With n on their way at most, batch k goes to thread
    // k % n: the batch before it on that thread is reported by then.
    std::array<BackgroundWorker, CommitsOnTheirWayMost> workers;
};

RunCommits& runCommits() {
    static RunCommits commits;
    return commits;
}

bool commitDone(const CommitJob& job) {
    return job.worker == nullptr || job.worker->done();
}

// Waits for the oldest commit on its way and reports it, with the areas that
// ended in it.
void reportOldestCommit() {
    RunCommits& run = runCommits();
    const std::unique_ptr<CommitJob> job = std::move(run.onTheirWay.front());
    run.onTheirWay.pop_front();
    if (job->worker != nullptr) {
        job->worker->wait();
    }
    reportCommit(*job);
}

// Reports the commits at the head of the queue whose file-system work has come
// back, without waiting.
void reportCommitsDone() {
    RunCommits& run = runCommits();
    while (!run.onTheirWay.empty() && commitDone(*run.onTheirWay.front())) {
        reportOldestCommit();
    }
}

} // namespace

RewriteBatch::~RewriteBatch() = default;

std::string foldedBaseName(std::string_view name) {
    return dosFoldedName(baseName(name));
}

std::string workFileName(std::string_view messageName) {
    std::string work(baseName(messageName));
    work += WorkExtension;
    return work;
}

void queueLogText(RewriteBatch& batch, std::string_view text) {
    if (runState.loggingOn && logIsOpen()) {
        batch.log += text;
    }
}

bool batchFull(const RewriteBatch& batch) {
    // An ended area holds its lock's descriptor as a rewrite holds its
    // original's.
    return batch.files.size() + batch.areaEnds.size() >= runFileBudget().batchFiles ||
           batch.bytes >= BatchBytesMax || batch.log.size() >= BatchLogMax;
}

void reportLeftUnchanged(RewriteBatch& batch, std::string_view messagePath, std::string_view reason,
                         AreaRewrites& area, std::int64_t fileNumber) {
    queueLogText(batch, leftUnchangedLine(messagePath, reason));
    countFailure(messagePath, reason, area, fileNumber);
}

void startCommit(RewriteBatch& batch) {
    if (batch.files.empty() && batch.log.empty() && batch.areaEnds.empty()) {
        return;
    }
    RunCommits& run = runCommits();
    reportCommitsDone();
    // Each batch on its way holds its originals (and its ended areas' locks)
    // open: no more than the budget has room for.
    const std::size_t most =
        std::clamp<std::size_t>(runFileBudget().commitsOnTheirWay, 1, CommitsOnTheirWayMost);
    while (run.onTheirWay.size() >= most) {
        reportOldestCommit();
    }
    auto job = std::make_unique<CommitJob>();
    job->files.swap(batch.files);
    job->log.swap(batch.log);
    job->areaEnds.swap(batch.areaEnds);
    batch.bytes = 0;
    job->outcomes.resize(job->files.size());
    if (job->files.empty() && !storesPointers(*job)) {
        // Nothing to bring to the disk and no pointer to store: only log
        // text and areas that end after the commits before, reported right
        // after them.
        if (run.onTheirWay.empty()) {
            reportCommit(*job);
        } else {
            run.onTheirWay.push_back(std::move(job));
        }
        return;
    }
    if (std::any_of(job->files.begin(), job->files.end(), [](const PendingRewrite& file) {
            return file.area != nullptr && file.area->keep.wanted;
        })) {
        job->keepTurns = &run.keepTurns;
        job->keepTurn = run.keepTurns.given++;
    }
    job->worker = &run.workers[run.handedOver++ % most];
    CommitJob& onItsWay = *job;
    run.onTheirWay.push_back(std::move(job));
    onItsWay.worker->post([&onItsWay] {
        if (!onItsWay.files.empty()) {
            commitToDisk(onItsWay);
        }
        storeEndedAreasPointers(onItsWay);
    });
}

void commitRewrites(RewriteBatch& batch) {
    startCommit(batch);
    finishCommits();
}

void collectCommits() {
    reportCommitsDone();
    reportHeldOriginals();
}

void finishCommits() {
    RunCommits& run = runCommits();
    startCommit(run.batch);
    while (!run.onTheirWay.empty()) {
        reportOldestCommit();
    }
    reportHeldOriginals();
}

AreaCommits& beginAreaCommits(HostFile lock) {
    RunCommits& run = runCommits();
    run.current = std::make_unique<AreaCommits>(run.batch);
    run.current->lock = std::move(lock);
    return *run.current;
}

void endAreaAfterCommits() {
    RunCommits& run = runCommits();
    if (!run.current) {
        return;
    }
    RewriteBatch& batch = run.batch;
    if (!run.onTheirWay.empty() || !batch.files.empty() || !batch.log.empty() ||
        !batch.areaEnds.empty() || !run.current->pointerHostPath.empty()) {
        batch.areaEnds.push_back({batch.files.size(), batch.log.size(), std::move(run.current)});
        if (batchFull(batch)) {
            startCommit(batch);
        }
        return;
    }
    const std::unique_ptr<AreaCommits> ended = std::move(run.current);
    if (ended->committed != nullptr) {
        ended->committed(*ended);
    }
}

void finishRunCommits() {
    RunCommits& run = runCommits();
    // The area that did not reach its end goes without its `committed`,
    // once its rewrites are committed.
    finishCommits();
    run.current.reset();
}

bool holdsLeftoverWorkFiles(const std::vector<std::string>& listing) {
    return std::any_of(listing.begin(), listing.end(), [](const std::string& name) {
        return dosWildcardMatch("*.$N$", name) || dosWildcardMatch("*.$H$", name);
    });
}

LeftoverRepair repairLeftoverWorkFiles(std::string_view messageDirectory, const TrimRules& rules) {
    return repairLeftoverWorkFiles(messageDirectory, dosListFiles(messageDirectory), rules);
}

LeftoverRepair repairLeftoverWorkFiles(std::string_view messageDirectory,
                                       const std::vector<std::string>& listing,
                                       const TrimRules& rules) {
    const std::optional<std::string> host = hostPath(messageDirectory);
    if (!host) {
        return {};
    }
    // A work file that could not be repaired stays for the next run: told,
    // counted, and logged by the caller.
    LeftoverRepair repair;
    const auto notRepaired = [&](const std::string& name, const std::string& shownWork,
                                 std::string_view what, int error) {
        ++runState.workFilesNotRepaired;
        repair.lowestLeft = std::min(repair.lowestLeft, messageFileNumber(name).value_or(0));
        const std::string reason = hostErrorText(error);
        repair.log +=
            "  Left In Place: " + shownWork + " (" + std::string(what) + ": " + reason + ")\n";
        showFatalBoxOnScreen(FatalBoxOpen, shownWork);
        tellStandardError(shownWork, "left in place, " + std::string(what) + " (" + reason + ")");
    };
    std::vector<std::string> newWork = dosMatchingNames(listing, "*.$N$");
    for (const std::string& name : newWork) {
        removeHostFile(joinHostPath(*host, name));
    }
    const std::vector<std::string> oldWork = dosMatchingNames(listing, "*.$H$");
    if (!newWork.empty() && oldWork.empty()) {
        dosForgetNames();
    }
    repair.changed = !newWork.empty() || !oldWork.empty();
    if (oldWork.empty()) {
        return repair;
    }
    const std::vector<std::string> messageNames = dosMatchingNames(listing, "*.MES");
    const std::unordered_map<std::string, int> workBases = baseNameCounts(oldWork);
    const std::unordered_map<std::string, int> messageBases = baseNameCounts(messageNames);
    for (const std::string& name : oldWork) {
        const std::string folded = foldedBaseName(name);
        const auto messages = messageBases.find(folded);
        const std::string workPath = joinHostPath(*host, name);
        std::string shownWork(messageDirectory);
        shownWork += '\\';
        shownWork += name;
        if (workBases.at(folded) > 1 || (messages != messageBases.end() && messages->second > 1)) {
            showFatalBoxOnScreen(FatalBoxOpen, shownWork);
            tellStandardError(shownWork, "left in place: its message file cannot be told for sure");
            continue;
        }
        std::string messageName(baseName(name));
        messageName += ".MES";
        for (const std::string& existing : messageNames) {
            if (dosFoldedName(existing) == dosFoldedName(messageName)) {
                messageName = existing;
            }
        }
        const std::string messagePath = joinHostPath(*host, messageName);
        std::string original;
        if (const int error = readWholeFile(workPath, original); error != 0) {
            notRepaired(name, shownWork, "it cannot be read", error);
            continue;
        }
        std::string current;
        const bool messageThere = messages != messageBases.end();
        // A message file that is there and cannot be read is never replaced
        // by the original: the board may have written to it since.
        if (messageThere) {
            if (const int error = readWholeFile(messagePath, current); error != 0) {
                notRepaired(name, shownWork, "its message file cannot be read", error);
                continue;
            }
        }
        // Only the new text is compared; the numbers in its log lines do
        // not matter. An older version dropped what followed a Ctrl-Z: its
        // finished rewrite of such a file is a strict beginning of the text
        // kept now, so the original goes back and is trimmed again.
        const DosTextParts parts = splitDosText(original);
        TrimmedText trimmedText;
        trimMessageText(parts.text, parts.tail, 0, rules, trimmedText);
        const std::string& trimmed = trimmedText.text;
        if (messageThere && current.starts_with(trimmed)) {
            removeHostFile(workPath);
        } else if (!messageThere || std::string_view(trimmed).starts_with(current)) {
            if (const int error = renameHostFile(workPath, messagePath); error != 0) {
                notRepaired(name, shownWork, "the original could not be put back", error);
            }
        } else {
            std::string keptName(baseName(name));
            keptName += KeptOriginalExtension;
            const std::string keptPath = joinHostPath(*host, keptName);
            FileStamp existing;
            const bool kept =
                stampHostPath(keptPath, existing) != 0 && renameHostFile(workPath, keptPath) == 0;
            // The sysop compares the two by hand: the message file as GT
            // names it, the original by the Linux path where it now is.
            std::string shownMessage(messageDirectory);
            shownMessage += '\\';
            shownMessage += messageName;
            tellStandardError(shownMessage,
                              "changed after an unfinished rewrite; both kept, the original as " +
                                  (kept ? keptPath : workPath) +
                                  (kept ? std::string{} : " (" + keptName + " was taken)"));
            showFatalBoxOnScreen(FatalBoxBothKept, shownMessage);
        }
    }
    dosForgetNames();
    return repair;
}
