#include "trim/filebudget.h"

#include "platform/hostfiles.h"

#include <algorithm>

namespace {

// Kept for everything but the files read ahead and the rewrites' originals.
constexpr std::size_t OtherFilesOpen = 32;
// A share of the rest for the files read ahead: beyond this many the scan
// gains nothing, since the readers stay ahead of it. Under the usual limit
// of 1,024 the share leaves room for two batches on their way; a higher
// limit lets the readers read on through the main thread's pauses (the
// next area's listing, a pointer stored). Each slot keeps a file's buffers
// for the next: the most slots keep the run below 8 MiB.
constexpr std::size_t ReadAheadShare = 16;
constexpr std::size_t ReadAheadSlotsMost = 96;
constexpr std::size_t BatchFilesMost = 256;
constexpr std::size_t CloseBacklogMost = 384;
// Areas taken up ahead: a few under the usual limit of 1,024, beside its two
// batches on their way; more where the limit has room for them.
constexpr std::size_t AreasAheadFew = 4;
constexpr std::size_t AreasAheadMost = 16;
constexpr std::size_t SpareForFewAreas = 900;
constexpr std::size_t SpareForMostAreas = 2048;

} // namespace

FileBudget fileBudgetFor(std::size_t openMax) {
    std::size_t spare = openMax > OtherFilesOpen ? openMax - OtherFilesOpen : 0;
    FileBudget budget;
    budget.areasAhead = spare >= SpareForMostAreas  ? AreasAheadMost
                        : spare >= SpareForFewAreas ? AreasAheadFew
                                                    : 0;
    spare -= budget.areasAhead * AreaAheadFiles;
    budget.readAheadSlots = std::clamp<std::size_t>(spare / ReadAheadShare, 1, ReadAheadSlotsMost);
    const std::size_t rest = spare > budget.readAheadSlots ? spare - budget.readAheadSlots : 0;
    // At least two batches at once (one filling, one on its way) and the
    // closes; more on their way where the limit has room for them beside
    // half a batch of closes.
    budget.batchFiles = std::clamp<std::size_t>(rest / 3, 1, BatchFilesMost);
    const std::size_t batchesRoom =
        (rest - std::min(rest, budget.batchFiles / 2)) / budget.batchFiles;
    budget.commitsOnTheirWay =
        std::clamp<std::size_t>(batchesRoom > 1 ? batchesRoom - 1 : 1, 1, CommitsOnTheirWayMost);
    const std::size_t batches = (1 + budget.commitsOnTheirWay) * budget.batchFiles;
    budget.closeBacklog =
        std::clamp<std::size_t>(rest > batches ? rest - batches : 0, 1, CloseBacklogMost);
    return budget;
}

std::size_t descriptorsHeldMost(const FileBudget& budget) {
    return OtherFilesOpen + budget.areasAhead * AreaAheadFiles + budget.readAheadSlots +
           (1 + budget.commitsOnTheirWay) * budget.batchFiles + budget.closeBacklog;
}

const FileBudget& runFileBudget() {
    static const FileBudget budget = fileBudgetFor(hostFilesOpenMax());
    return budget;
}
