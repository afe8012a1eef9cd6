#include "trim/areasahead.h"

#include "platform/hostfiles.h"
#include "run/runstate.h"
#include "trim/filebudget.h"
#include "trim/readahead.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

// The threads that take areas up: each area costs a score of calls into the
// file system, and the main thread's part of an area is about a sixth of
// what one thread's is. More threads only wait on each other in the kernel.
constexpr std::size_t AreaThreadsMost = 6;
// The bytes read ahead of one area's files at most; the rest of a short
// listing of large files is read in its turn. With the most areas ahead this
// stays near a megabyte.
constexpr std::int64_t PreReadBytesMost = 64 * 1024;

// The areas whose message directories an area checked may find not done
// with: those handed over and not collected, and the two collected and not
// done with (the one processed and the next).
std::size_t identitiesRoom(std::size_t slots) {
    return slots + 2;
}

std::optional<DirectoryIdentity> identityOf(const HostFile& directory) {
    FileStamp stamp;
    if (stampHost(directory, stamp) != 0) {
        return std::nullopt;
    }
    return DirectoryIdentity{stamp.device, stamp.inode};
}

// Waits until the areas before this one are checked; false when the areas
// are given up meanwhile.
bool waitForCheck(const AreasAhead& ahead, std::size_t index) {
    for (std::size_t now = ahead.checked.load(); now < index; now = ahead.checked.load()) {
        ahead.checked.wait(now);
    }
    return ahead.checked.load() == index;
}

// Records the area's message directory (none where it cannot be read) and
// lets the next area be checked; true when no area before it and not done
// with has the same one.
bool checkIdentity(AreasAhead& ahead, std::size_t index,
                   const std::optional<DirectoryIdentity>& identity) {
    bool alone = true;
    {
        const std::lock_guard<std::mutex> held(ahead.identitiesLock);
        const std::size_t room = ahead.identities.size();
        alone = index - ahead.done < room;
        for (std::size_t before = ahead.done; alone && before < index; ++before) {
            alone = !identity || ahead.identities[before % room] != identity;
        }
        ahead.identities[index % room] = identity;
    }
    // Unless the areas were given up meanwhile, which no check may undo.
    std::size_t expected = index;
    ahead.checked.compare_exchange_strong(expected, index + 1);
    ahead.checked.notify_all();
    return alone;
}

// The first files of a short listing, read as the scan reads them inline,
// until their bytes pass PreReadBytesMost.
std::vector<PreReadFile> preReadFiles(const HostFile& messageDirectory,
                                      const std::vector<MessageFileName>& files,
                                      const TrimRules& rules) {
    std::vector<PreReadFile> read;
    std::int64_t bytes = 0;
    for (const MessageFileName& file : files) {
        if (bytes >= PreReadBytesMost) {
            break;
        }
        PreReadFile& next = read.emplace_back();
        // A file kept whatever the state is judged from its bytes, as the
        // readers judge it, and needs no text: the main thread closes no
        // descriptor and frees no text of it. Any other is read as the scan
        // reads it inline.
        bool kept = false;
        next.error = readMessageUnlessKept(
            next.message, {messageDirectory, file.name}, PreReadBytesMost - bytes, 0,
            [&](std::string_view piece, bool first, bool last) {
                return judgeKeptAheadPiece(piece, first, last, rules, next.kept);
            },
            kept);
        bytes += next.message.bytesRead;
        if (next.error == 0 && kept) {
            closeHostFile(next.message.file);
        }
    }
    return read;
}

// On a background thread: as the check that an area can be read opens it
// and takeUpNextArea takes it up, from the lock to the listing's files, and
// the files of a short listing read.
void takeUpOnThread(AreasAhead& ahead, std::size_t index) {
    AreaAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    slot.opened = false;
    slot.directory = OpenedMessageDirectory{};
    slot.takenUp = AreaTakenUp{};
    HostFile areaDirectory;
    std::optional<DirectoryIdentity> identity;
    try {
        if (openAreaAsSpelled(slot.areaPath, areaDirectory, slot.directory)) {
            identity = identityOf(slot.directory.directory);
        }
    } catch (const std::bad_alloc&) {
        identity.reset();
    }
    if (!identity) {
        // Checked when collected, the areas after it waiting for that.
        slot.directory = OpenedMessageDirectory{};
        return;
    }
    if (!waitForCheck(ahead, index)) {
        return;
    }
    slot.opened = true;
    if (!checkIdentity(ahead, index, identity)) {
        return;
    }
    AreaTakenUp& up = slot.takenUp;
    try {
        takeUpListing(slot.directory.directory, slot.directory.hostPath, ahead.readPointers,
                      ahead.preview, up, &areaDirectory);
        closeHostFile(areaDirectory);
        if (up.listed && readsInline(runReadAhead(), up.files.size())) {
            up.preRead = preReadFiles(slot.directory.directory, up.files, *ahead.rules);
        }
    } catch (const std::bad_alloc&) {
        // Left to the area's turn, which lists the directory again from its
        // start; the lock it holds already is taken again at once.
        up = AreaTakenUp{};
    }
}

} // namespace

AreasAhead::~AreasAhead() {
    // No area waits any longer for its check.
    checked.store(std::numeric_limits<std::size_t>::max());
    checked.notify_all();
    if (threads) {
        threads->stop();
    }
}

void startAreasAhead(AreasAhead& ahead, const TrimRules& rules) {
    const std::size_t room = runFileBudget().areasAhead;
    if (room == 0 || runReadAhead().readInline) {
        return;
    }
    ahead.rules = &rules;
    ahead.readPointers = rules.settings.keepLastChecked == 'Y' && !runState.resetPointers;
    ahead.preview = runState.preview;
    ahead.slots.resize(room);
    ahead.identities.resize(identitiesRoom(room));
    ahead.threads.emplace(room, std::min(room, AreaThreadsMost));
    if (ahead.threads->threads() == 0) {
        ahead.threads.reset();
        return;
    }
    ahead.threads->start(0, [&ahead](std::size_t index) { takeUpOnThread(ahead, index); });
}

bool areasAheadWanted(const AreasAhead& ahead, std::size_t foundAhead, bool filling) {
    const std::size_t room = ahead.slots.size();
    return ahead.threads && foundAhead < room && (filling || foundAhead <= room - room / 4);
}

void handOverAreasAhead(AreasAhead& ahead) {
    if (ahead.threads) {
        ahead.threads->extend(ahead.given);
    }
}

bool takeUpAhead(AreasAhead& ahead, NextArea& area) {
    if (!ahead.threads || ahead.given - ahead.taken >= ahead.slots.size()) {
        return false;
    }
    ahead.slots[ahead.given % ahead.slots.size()].areaPath = area.path;
    area.takingUpIn = &ahead;
    ++ahead.given;
    return true;
}

void collectAreaAhead(NextArea& area, std::string& reason) {
    if (area.takingUpIn == nullptr) {
        return;
    }
    AreasAhead& ahead = *std::exchange(area.takingUpIn, nullptr);
    const std::size_t index = ahead.threads->take();
    AreaAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    const bool opened = slot.opened;
    if (opened) {
        area.opened = std::move(slot.directory);
        area.takenUp = std::move(slot.takenUp);
    }
    slot.directory = OpenedMessageDirectory{};
    slot.takenUp = AreaTakenUp{};
    ahead.threads->release();
    ++ahead.taken;
    if (!opened) {
        // Every area before it is checked already: this one is checked
        // here, and the areas after it go on.
        reason = areaUnreadableReason(area.path, &area.opened);
        checkIdentity(ahead, index,
                      reason.empty() ? identityOf(area.opened.directory) : std::nullopt);
    }
}

void areaDoneAhead(AreasAhead& ahead) {
    const std::lock_guard<std::mutex> held(ahead.identitiesLock);
    ++ahead.done;
}
