// The descriptors a trimming run may hold open at once, and how it spends
// them. A file read ahead of the scan holds its descriptor until it is taken;
// a rewrite waiting for its commit holds its original's until the commit
// hands it to the closing threads; one batch fills while a few before it are
// on their way to the disk. All of them together stay within the open-file limit,
// with room kept for everything else (standard input and output, the log, the
// locks, the directory being listed, the readers' handles on the message
// directories of the two listings in hand, the work file being written, the
// commit's own calls).
#pragma once

#include <cstddef>

// Batches on their way to the disk at once at most, whatever the limit.
constexpr std::size_t CommitsOnTheirWayMost = 4;

struct FileBudget {
    std::size_t readAheadSlots = 0;    // message files read ahead at most
    std::size_t batchFiles = 0;        // rewrites in one batch at most
    std::size_t commitsOnTheirWay = 0; // batches on their way, beside the one that fills
    std::size_t closeBacklog = 0;      // originals waiting for their close at most
    // Areas taken up ahead at most (trim/areasahead), each holding its
    // message directory and the files of a short listing.
    std::size_t areasAhead = 0;
};

// The descriptors one area taken up ahead holds at most.
constexpr std::size_t AreaAheadFiles = 9;

// The budget under an open-file limit of `openMax` descriptors.
FileBudget fileBudgetFor(std::size_t openMax);
// The budget of this run, under the process's own limit.
const FileBudget& runFileBudget();
// The descriptors a run under this budget holds at once at most, all of its
// parts together with the room kept for the rest.
std::size_t descriptorsHeldMost(const FileBudget& budget);
