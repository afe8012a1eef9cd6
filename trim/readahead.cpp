#include "trim/readahead.h"

#include "trim/filebudget.h"

#include <algorithm>
#include <cerrno>
#include <malloc.h>
#include <new>
#include <sched.h>
#include <thread>
#include <utility>

namespace {

// A reader takes one read's worth of a file first; a larger file is read on
// whole only while the readers' byte budget allows (else the main thread
// reads the rest itself), so the files waiting hold little memory.
constexpr std::int64_t ReadAheadBytes = 32 * 1024;
// What large files may hold at once in the slots: their text and new text.
constexpr std::int64_t LargeFileBytesMax = 8 * 1024 * 1024;
// The allocator's arenas, the main thread's among them, once readers run.
constexpr int ReaderArenas = 2;
// A reader writes the work file of a new text at least this large itself;
// a smaller one the main thread writes, since the creation of a file in a
// directory waits on every other creation and rename there, and a few
// kilobytes to write gain nothing from being written on another thread.
constexpr std::size_t WriteAheadMin = 64 * 1024;
// A text buffer grown beyond this for one file is let go before it goes
// back round.
constexpr std::size_t KeptTextMax = 32 * 1024;
// The most threads that read, each taking the next file of the listing as
// it is free. A machine with few processors gets fewer (one less than it
// has, at least one), so the main thread keeps one to itself.
constexpr std::size_t ReadersMax = 8;
// Up to this many processors the files are read inline.
constexpr std::size_t InlineProcessorsMost = 2;
// A listing of up to this many files is read inline.
constexpr std::size_t InlineListingMost = 8;

// The processors the run may use (its affinity, which taskset and cgroup
// CPU sets narrow), else those of the machine.
std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

std::size_t readerThreads() {
    const std::size_t processors = usableProcessors();
    return std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, ReadersMax);
}

bool reserveBytes(ReadAhead& ahead, std::int64_t bytes) {
    std::int64_t left = ahead.bytesLeft.load(std::memory_order_relaxed);
    while (left >= bytes) {
        if (ahead.bytesLeft.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void releaseBytes(ReadAhead& ahead, ReadAheadSlot& slot) {
    ahead.bytesLeft.fetch_add(std::exchange(slot.reservedBytes, 0), std::memory_order_relaxed);
}

// Where the budget allows, the rest of a large file is read too, so that it
// can be judged here. False when it stays for the main thread to read.
bool readRestAhead(ReadAhead& ahead, ReadAheadSlot& slot) {
    MessageText& message = slot.file.message;
    FileStamp stamp;
    if (stampHost(message.file, stamp) != 0 || !stamp.regular) {
        return false;
    }
    // Its text and some slack; its new text, if it needs one, asks again.
    const std::int64_t bytes = stamp.size + ReadAheadBytes;
    if (!reserveBytes(ahead, bytes)) {
        return false;
    }
    slot.reservedBytes = bytes;
    // Room for all of it at once: a text grown by doubling may hold near
    // twice what it reads. Its DOS text is never longer than its bytes.
    message.text.reserve(static_cast<std::size_t>(stamp.size));
    slot.error = readMessageRest(message);
    return slot.error == 0;
}

// A file read whole is judged for any blank-line state, and where it needs
// a rewrite in any case, the rewrite's file work is done.
void judgeAhead(ReadAhead& ahead, std::size_t index, ReadAheadSlot& slot) {
    AheadFile& file = slot.file;
    if (!file.message.complete && !readRestAhead(ahead, slot)) {
        return;
    }
    const ReadAheadFile& listed = ahead.files[index];
    const TrimRules& rules = *ahead.judging.rules;
    scanMessageAhead(file.message.text, listed.number, rules, file.scan);
    if (!file.scan.unwanted || listed.caseTwin) {
        return;
    }
    const RewriteTarget target{ahead.hostDirectory, listed.name, listed.number,
                               ahead.judging.preview, ahead.judging.keepDigests};
    const bool writeWork = file.message.text.size() >= WriteAheadMin;
    if (slot.reservedBytes > 0 && !rewritesInPieces(file.message.text.size(), target, writeWork)) {
        // The new text of a large file held whole needs its room in the
        // budget too.
        const auto text = static_cast<std::int64_t>(file.message.text.size());
        const std::int64_t more =
            text + text / 16 + static_cast<std::int64_t>(file.message.tail.size()) + ReadAheadBytes;
        if (!reserveBytes(ahead, more)) {
            return;
        }
        slot.reservedBytes += more;
    }
    prepareRewrite(file.message, target, rules, writeWork, file.rewrite);
    if (slot.reservedBytes > 0 && file.rewrite.stage == PreparedWritten) {
        // The new text waits in its work file, and of the text the main
        // thread needs only the lines it settles: a large text goes now,
        // with its room in the budget, rather than once the file is taken.
        letWrittenTextGo(file.message, file.rewrite, file.scan.prefixEnd);
        releaseBytes(ahead, slot);
    }
}

// On a reader: the file the main thread left in the slot is closed, the
// next one read into it.
void readIntoSlot(ReadAhead& ahead, std::size_t index) {
    ReadAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    AheadFile& file = slot.file;
    closeHostFile(file.message.file);
    discardPreparedRewrite(file.rewrite);
    file.scan.judged = false;
    try {
        slot.error = readMessageStart(
            file.message, ahead.hostDirectory + "/" + ahead.files[index].name, ReadAheadBytes);
        if (slot.error == 0 && ahead.judging.rules != nullptr) {
            judgeAhead(ahead, index, slot);
        }
    } catch (const std::bad_alloc&) {
        // Left for the main thread, which reads and judges it itself.
        discardPreparedRewrite(file.rewrite);
        file.scan.judged = false;
        file.message.complete = false;
        if (slot.error == 0) {
            slot.error = ENOMEM;
        }
    }
}

void forgetAhead(AheadFile& file) {
    file.scan.judged = false;
    discardPreparedRewrite(file.rewrite);
}

} // namespace

ReadAhead& runReadAhead() {
    static ReadAhead ahead;
    static const bool decided = [] {
        ahead.readInline = usableProcessors() <= InlineProcessorsMost;
        return true;
    }();
    static_cast<void>(decided);
    return ahead;
}

void stopReadAhead(ReadAhead& ahead) {
    if (!ahead.readers) {
        return;
    }
    ahead.readers->stop();
    for (ReadAheadSlot& slot : ahead.slots) {
        closeHostFile(slot.file.message.file);
        forgetAhead(slot.file);
        releaseBytes(ahead, slot);
        slot.error = 0;
    }
}

void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<ReadAheadFile> files,
                    AheadJudging judging) {
    stopReadAhead(ahead);
    if (!ahead.readers && !ahead.readInline && files.size() > InlineListingMost) {
        const std::size_t slots = runFileBudget().readAheadSlots;
        ahead.slots = std::vector<ReadAheadSlot>(slots);
        // The reader threads share two arenas of the allocator: a large
        // text one thread lets go is then there for the next, where an arena
        // of each thread's own would keep the largest texts each ever held.
        static const bool arenasShared = mallopt(M_ARENA_MAX, ReaderArenas) == 1;
        static_cast<void>(arenasShared);
        ahead.readers.emplace(slots, readerThreads());
        ahead.bytesLeft.store(LargeFileBytesMax);
    }
    // Handed to the readers with the listing.
    ahead.hostDirectory = std::move(hostDirectory);
    ahead.files = std::move(files);
    ahead.judging = judging;
    ahead.nextInline = 0;
    // A listing of a few files is read sooner than the readers would be
    // woken for it and put to sleep again.
    ahead.listingInline = ahead.readInline || ahead.files.size() <= InlineListingMost;
    if (ahead.listingInline) {
        return;
    }
    ahead.readers->start(ahead.files.size(),
                         [&ahead](std::size_t index) { readIntoSlot(ahead, index); });
}

void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names) {
    std::vector<ReadAheadFile> files;
    files.reserve(names.size());
    for (std::string& name : names) {
        files.push_back({std::move(name), 0, false});
    }
    startReadAhead(ahead, std::move(hostDirectory), std::move(files), AheadJudging{});
}

bool readAheadReady(const ReadAhead& ahead) {
    return ahead.listingInline || (ahead.readers && ahead.readers->ready());
}

int takeReadAhead(ReadAhead& ahead, AheadFile& taken) {
    if (taken.rewrite.work.claimed()) {
        // Every work file is handed to the batch or removed before the next
        // file is taken; one still claimed here goes, never to be renamed.
        discardPreparedRewrite(taken.rewrite);
    }
    if (ahead.listingInline) {
        closeHostFile(taken.message.file);
        forgetAhead(taken);
        const std::string& name = ahead.files.at(ahead.nextInline++).name;
        try {
            return readMessageText(taken.message, ahead.hostDirectory + "/" + name);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }
    const std::size_t index = ahead.readers->take();
    ReadAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    if (taken.message.text.capacity() > KeptTextMax) {
        std::string().swap(taken.message.text);
    }
    // What goes back to the slot stays there while the slot waits: each of
    // many slots holding a large file's buffers would add up.
    releaseLargePreparedRewrite(taken.rewrite, KeptTextMax);
    std::swap(slot.file, taken);
    // The large file's memory is the main thread's now, until its next take.
    releaseBytes(ahead, slot);
    const int error = slot.error;
    ahead.readers->release();
    if (error == 0 && !taken.message.complete) {
        return readMessageRest(taken.message);
    }
    return error;
}

int takeReadAhead(ReadAhead& ahead, MessageText& message) {
    AheadFile taken;
    std::swap(taken.message, message);
    const int error = takeReadAhead(ahead, taken);
    forgetAhead(taken);
    std::swap(taken.message, message);
    return error;
}
