#include "trim/readahead.h"

#include "trim/filebudget.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <sched.h>
#include <thread>
#include <utility>

namespace {

// A reader takes one read's worth of a file; the main thread reads the rest
// of a larger one itself, so the files waiting hold little memory.
constexpr std::int64_t ReadAheadBytes = 32 * 1024;
// A text buffer grown beyond this for one file is let go before it goes
// back round.
constexpr std::size_t KeptTextMax = 32 * 1024;
// The most threads that read: with four, the first reads files 1, 5, 9, ...
// of the listing, the second 2, 6, 10, ... A machine with few processors gets
// fewer (one less than it has, at least one), so the main thread keeps one to
// itself.
constexpr std::size_t ReadersMax = 4;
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

// On a reader: the file the main thread left in the slot is closed, the
// next one read into it.
void readIntoSlot(ReadAhead& ahead, std::size_t index) {
    ReadAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    closeHostFile(slot.message.file);
    try {
        slot.error = readMessageStart(slot.message, ahead.hostDirectory + "/" + ahead.names[index],
                                      ReadAheadBytes);
    } catch (const std::bad_alloc&) {
        slot.error = ENOMEM;
    }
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
        closeHostFile(slot.message.file);
        slot.error = 0;
    }
}

void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names) {
    stopReadAhead(ahead);
    if (!ahead.readers && !ahead.readInline && names.size() > InlineListingMost) {
        const std::size_t slots = runFileBudget().readAheadSlots;
        ahead.slots = std::vector<ReadAheadSlot>(slots);
        ahead.readers.emplace(slots, readerThreads());
    }
    // Handed to the readers with the listing.
    ahead.hostDirectory = std::move(hostDirectory);
    ahead.names = std::move(names);
    ahead.nextInline = 0;
    // A listing of a few files is read sooner than the readers would be
    // woken for it and put to sleep again.
    ahead.listingInline = ahead.readInline || ahead.names.size() <= InlineListingMost;
    if (ahead.listingInline) {
        return;
    }
    ahead.readers->start(ahead.names.size(),
                         [&ahead](std::size_t index) { readIntoSlot(ahead, index); });
}

bool readAheadReady(const ReadAhead& ahead) {
    return ahead.listingInline || (ahead.readers && ahead.readers->ready());
}

int takeReadAhead(ReadAhead& ahead, MessageText& message) {
    if (ahead.listingInline) {
        closeHostFile(message.file);
        const std::string& name = ahead.names.at(ahead.nextInline++);
        try {
            return readMessageText(message, ahead.hostDirectory + "/" + name);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }
    const std::size_t index = ahead.readers->take();
    ReadAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    if (message.text.capacity() > KeptTextMax) {
        std::string().swap(message.text);
    }
    std::swap(slot.message, message);
    const int error = slot.error;
    ahead.readers->release();
    if (error == 0 && !message.complete) {
        return readMessageRest(message);
    }
    return error;
}
