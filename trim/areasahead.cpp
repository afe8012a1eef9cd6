#include "trim/areasahead.h"

#include "platform/hostfiles.h"
#include "run/runstate.h"
#include "trim/filebudget.h"
#include "trim/readahead.h"

#include <algorithm>
#include <new>

namespace {

// The threads that take areas up: each area costs a handful of calls that
// wait on the file system, and the main thread's part of an area is about
// what one thread's is.
constexpr std::size_t AreaThreadsMost = 4;
// The bytes read ahead of one area's files at most; the rest of a short
// listing of large files is read in its turn. With the most areas ahead this
// stays near a megabyte.
constexpr std::int64_t PreReadBytesMost = 64 * 1024;

std::pair<std::uint64_t, std::uint64_t> directoryOf(const HostFile& directory) {
    FileStamp stamp;
    if (stampHost(directory, stamp) != 0) {
        return {0, 0};
    }
    return {stamp.device, stamp.inode};
}

// The first files of a short listing, read as the scan reads them inline,
// until their bytes pass PreReadBytesMost.
std::vector<PreReadFile> preReadFiles(const std::string& hostDirectory,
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
            next.message, joinHostPath(hostDirectory, file.name), PreReadBytesMost - bytes, 0,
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

// On a background thread: as takeUpNextArea takes an area up, from the lock
// to the listing's files, and the files of a short listing read.
void takeUpOnThread(const AreasAhead& ahead, AreaAheadSlot& slot) {
    AreaTakenUp& up = slot.takenUp;
    up = AreaTakenUp{};
    try {
        takeUpListing(*slot.lock, slot.hostDirectory, ahead.readPointers, ahead.preview, up);
        if (up.listed && readsInline(runReadAhead(), up.files.size())) {
            up.preRead = preReadFiles(slot.hostDirectory, up.files, *ahead.rules);
        }
    } catch (const std::bad_alloc&) {
        // Left to the area's turn, which lists the directory again from its
        // start; the lock it holds already is taken again at once.
        up = AreaTakenUp{};
    }
}

} // namespace

AreasAhead::~AreasAhead() {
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
    ahead.threads.emplace(room, std::min(room, AreaThreadsMost));
    if (ahead.threads->threads() == 0) {
        ahead.threads.reset();
        return;
    }
    ahead.threads->start(0, [&ahead](std::size_t index) {
        takeUpOnThread(ahead, ahead.slots[index % ahead.slots.size()]);
    });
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

void takeUpAhead(AreasAhead& ahead, NextArea& area) {
    HostFile& lock = area.opened.directory;
    if (!ahead.threads || ahead.given - ahead.taken >= ahead.slots.size() || lock.fd < 0 ||
        area.opened.hostPath.empty()) {
        return;
    }
    const auto directory = directoryOf(lock);
    if (std::find(ahead.directories.begin(), ahead.directories.end(), directory) !=
        ahead.directories.end()) {
        return;
    }
    AreaAheadSlot& slot = ahead.slots[ahead.given % ahead.slots.size()];
    slot.lock = &lock;
    slot.hostDirectory = area.opened.hostPath;
    ahead.directories.push_back(directory);
    area.takingUpIn = &ahead;
    ++ahead.given;
}

void collectAreaAhead(NextArea& area) {
    if (area.takingUpIn == nullptr) {
        return;
    }
    AreasAhead& ahead = *std::exchange(area.takingUpIn, nullptr);
    const std::size_t index = ahead.threads->take();
    AreaAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    area.takenUp = std::move(slot.takenUp);
    slot.takenUp = AreaTakenUp{};
    slot.lock = nullptr;
    ahead.threads->release();
    ++ahead.taken;
    ahead.directories.erase(ahead.directories.begin());
}
