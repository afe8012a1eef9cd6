// The work-file protocol of a rewrite: how a message file gets its new text
// without ever being lost, cut short or caught half written.
//
// The new text is written under a work name beside the message file
// (00012.MES -> 00012.$N$). Work files are brought to the disk together, many
// at a time (one sync of the file system), and only then does each take its
// message file's name in one rename. So at every moment the message file is
// either the whole original or the whole new text, and a GT node that opens it
// during the run always finds it whole. A work file that a crash leaves
// behind is simply removed by the next run.
//
// Just before its rename, each original is checked on the descriptor it was
// read from: bytes a board node appended since are carried over to the new
// text; any other change leaves the file as it now is. After the renames the
// originals are checked once more, and whatever was appended in between is
// added to the new files.
//
// The commit's waits on the disk (the sync, the checks and renames, the
// directory syncs, the closing of the originals, which frees their blocks)
// run on background threads while the main thread reads, judges and writes
// the next files. What the run shows, logs and counts of a commit happens on
// the main thread, in file order, once its file-system work has come back;
// one commit at a time is on its way, so a crash leaves the work files of two
// batches at most.
//
// Older versions renamed the original to 00012.$H$ and wrote the new text
// under the message file's name; such a work file is told apart by trimming
// it again and comparing (see repairLeftoverWorkFiles).
#pragma once

#include "platform/hostfiles.h"
#include "trim/keep.h"
#include "trim/rules.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the rewrites of one area have left undone: the next run must try
// these files again, so the area's pointer may not pass the lowest of them.
struct AreaRewrites {
    std::int64_t lowestFailed = std::numeric_limits<std::int64_t>::max();
    std::int64_t failures = 0;
    KeepFolder keep; // where /KEEP keeps the originals of the area's rewrites
};

// A message file whose new text waits in its work file.
struct PendingRewrite {
    std::string messagePath; // as the boxes and messages show it
    std::string hostMessage;
    std::string hostWork;
    std::string hostDirectory;
    HostFile original; // the descriptor the original was read from
    FileStamp stamp;   // the original when it was read whole
    std::uint64_t digest = 0;
    // The new text as the rewrite wrote it, for the list of kept originals.
    std::int64_t newSize = 0;
    std::uint64_t newDigest = 0;
    std::int64_t fileNumber = 0;
    AreaRewrites* area = nullptr;
    // Counted and logged only once the new text has taken the file's name.
    std::int64_t messagesChanged = 0;
    std::int64_t matchesIdentified = 0;
    std::size_t logBegin = 0; // the file's lines in the batch's log text
    std::size_t logEnd = 0;
};

struct AreaCommits;

// An area that reached its end: its record waits in the batch that holds its
// last rewrites (or after them), at the place in the batch where the area
// ended, until everything before that place has been reported.
struct AreaEnd {
    std::size_t files = 0; // the batch's files before the area's end
    std::size_t log = 0;   // the batch's log text before it
    std::unique_ptr<AreaCommits> area;
};

// The rewrites waiting to be brought to the disk, and the log text of the
// run since the last commit, in the log's order: a file's removed lines reach
// the log only with its new text, and the lines around them stay in place.
// One batch may hold the rewrites of several areas, so that they share their
// syncs.
struct RewriteBatch {
    std::vector<PendingRewrite> files;
    std::string log;
    std::uint64_t bytes = 0;
    std::vector<AreaEnd> areaEnds;
    RewriteBatch() = default;
    RewriteBatch(const RewriteBatch&) = delete;
    RewriteBatch& operator=(const RewriteBatch&) = delete;
    ~RewriteBatch();
};

// An area from its processing until every rewrite of it is on the disk,
// which may be after processArea has gone on to the next areas. The run's
// commits hold it from beginAreaCommits on.
struct AreaCommits {
    explicit AreaCommits(RewriteBatch& runBatch) : batch(runBatch) {}
    AreaRewrites rewrites;
    // The run's batch, which takes the area's rewrites after those of the
    // areas before it that are not yet handed to a commit.
    RewriteBatch& batch;
    HostFile lock; // the area's lock, let go with the record
    // Runs on the main thread once the area's last commit has come back:
    // stores the area's pointer.
    void (*committed)(AreaCommits& area) = nullptr;
    std::string areaPath;
    std::optional<std::uint16_t> storedPointer;
    std::int64_t reached = 0; // the number of the last message file examined
    bool areaPathLogged = false;
    // The pointer of an area none of whose files waits for a commit, which a
    // commit thread stores at its Linux path (writePointerFileAt) while the
    // main thread goes on: set, the area's end waits in the batch for a
    // commit. Whatever that store left, `committed` stores and tells.
    std::string pointerHostPath;
    std::uint16_t pointerToStore = 0;
    bool pointerStored = false; // by the commit thread; read once it is done
};

// A name without its extension as the case-insensitive lookup sees it: a
// work file and its message file share it, and so do names that differ only
// in case.
std::string foldedBaseName(std::string_view name);

// The work file's name for a message file: the same directory and base name,
// the extension ".$N$".
std::string workFileName(std::string_view messageName);

// Adds a line to the log after everything that waits in the batch.
void queueLogText(RewriteBatch& batch, std::string_view text);
// Whether enough waits that it should be committed now: an area of many
// large files must not hold a second copy of all of them on the disk, nor
// keep too many originals (or ended areas' locks) open.
bool batchFull(const RewriteBatch& batch);

// Brings the work files to the disk, checks each original and renames each
// work file over its message file, brings the renames to the disk, writes
// the log text in order and counts the changes. A file that could not be
// rewritten keeps its original; it is reported and its area's pointer held.
// startCommit hands the batch to the commit worker, a background thread, and
// returns at once (after reporting the commit before it: one at a time is on
// its way); commitRewrites returns once it is done and reported. What a
// commit reports, it reports area by area: each ended area's `committed` runs
// right after the part of the batch before its end, so the log and the
// messages keep the order they would have with one commit per area.
void startCommit(RewriteBatch& batch);
void commitRewrites(RewriteBatch& batch);
// Reports the commit on its way if its file-system work has come back,
// without waiting.
void collectCommits();
// Commits what waits in the run's batch, waits for every commit on its way,
// and reports them.
void finishCommits();

// The area being processed, from its listing on; its batch fills as its
// files are rewritten.
AreaCommits& beginAreaCommits(HostFile lock);
// The area being processed has reached its end: its `committed` runs once
// every rewrite before its end is committed and reported (at once when
// nothing waits and none is on its way), then its record goes.
void endAreaAfterCommits();
// On the way out of a run, however it ended: what waits in the batch of an
// area that did not reach its end is committed, every commit is finished and
// reported, and that area's record goes without its `committed` (its pointer
// stays as it was).
void finishRunCommits();

// A message file left as it was: the box, a line on standard error and in
// the log, and the area's pointer held before it.
void reportLeftUnchanged(RewriteBatch& batch, std::string_view messagePath, std::string_view reason,
                         AreaRewrites& area, std::int64_t fileNumber);

// Before an area is read: removes the work files of rewrites a crash cut
// short, and repairs the ".$H$" work files of older versions without loss.
// An old work file holds the original; trimmed again with the rules, it
// tells what the message file should hold:
// - the message file is that text, or begins with it and goes on (the board
//   appended): the rewrite had finished, the work file goes;
// - the message file is missing or a strict beginning of that text: the
//   rewrite was cut short, the original goes back under its name;
// - anything else: both are kept, the old work file renamed to ".$K$" so no
//   later run takes it for a left-over, and it is reported.
// A work file whose message file cannot be told for sure (names that differ
// only in case) stays where it is and is reported.
// A work file that cannot be read, whose message file cannot be read, or
// whose original cannot be put back stays as it is for the next run: it is
// told on standard error and counted, and what comes back is its log lines
// for the caller to log after the area's path, and the lowest number of
// such a file, which the area's pointer must not pass.
// `listing` is the directory's listing (dosListFiles) when the caller has
// one; `changed` tells that the repair changed the directory, so a listing
// taken before it is out of date.
struct LeftoverRepair {
    std::string log;
    std::int64_t lowestLeft = std::numeric_limits<std::int64_t>::max();
    bool changed = false;
};
LeftoverRepair repairLeftoverWorkFiles(std::string_view messageDirectory, const TrimRules& rules);
// Whether the listing holds anything repairLeftoverWorkFiles would repair.
bool holdsLeftoverWorkFiles(const std::vector<std::string>& listing);
LeftoverRepair repairLeftoverWorkFiles(std::string_view messageDirectory,
                                       const std::vector<std::string>& listing,
                                       const TrimRules& rules);
