#include "trim/readahead.h"

#include "platform/background.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <sched.h>
#include <system_error>
#include <utility>

namespace {

// A reader takes one read's worth of a file; the main thread reads the rest
// of a larger one itself, so the files waiting hold little memory.
constexpr std::int64_t ReadAheadBytes = 32 * 1024;
// A text buffer grown beyond this for one file is let go before it goes
// back round.
constexpr std::size_t KeptTextMax = 32 * 1024;
// A reader that finds its next slot taken sleeps until this many are free;
// readers that stop at neighbouring files wake at the same count.
constexpr std::size_t ReaderWakeFree = ReadAheadSlots * 3 / 4;
constexpr std::size_t ReaderWakeQuantum = ReadAheadSlots / 4;
// How often the main thread looks again for its file before it sleeps: a
// reader is most often about to bring it.
constexpr int MainSpins = 4000;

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
    static const std::size_t count = [] {
        const std::size_t processors = usableProcessors();
        return std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, ReadAheadThreadsMax);
    }();
    return count;
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Lowers the count the main thread wakes the readers at.
void needAtMost(std::atomic<std::size_t>& need, std::size_t value) {
    std::size_t now = need.load();
    while (value < now && !need.compare_exchange_weak(now, value)) {
    }
}

// Wakes every reader waiting for slots; each that must wait on tells its
// need again.
void ringReaders(ReadAhead& ahead) {
    ahead.readersNeed.store(std::numeric_limits<std::size_t>::max());
    ahead.readersBell.fetch_add(1);
    wakeAllOn(ahead.readersBell);
}

// Waits until the main thread has taken enough files to free the slots.
// The bell is looked at before the need is told, so a ring in between is
// never missed.
void waitForSlots(ReadAhead& ahead, std::size_t index) {
    const std::size_t free = index + ReaderWakeFree + 1 - ReadAheadSlots;
    const std::size_t need = (free + ReaderWakeQuantum - 1) / ReaderWakeQuantum * ReaderWakeQuantum;
    ahead.readersWaiting.fetch_add(1);
    for (;;) {
        const std::uint32_t bell = ahead.readersBell.load();
        needAtMost(ahead.readersNeed, need);
        if (ahead.stopping.load() || ahead.taken.load() >= need) {
            break;
        }
        sleepWhileEqual(ahead.readersBell, bell);
    }
    ahead.readersWaiting.fetch_sub(1);
}

// One reader's share of the listing: every readerCount-th file from `first`.
void readListing(ReadAhead& ahead, std::size_t first) {
    for (std::size_t index = first; index < ahead.names.size(); index += ahead.readerCount) {
        // The slot comes free once the file ReadAheadSlots before is taken.
        if (index >= ahead.taken.load() + ReadAheadSlots) {
            waitForSlots(ahead, index);
        }
        if (ahead.stopping.load()) {
            return;
        }
        ReadAheadSlot& slot = ahead.slots[index % ReadAheadSlots];
        // The file the main thread left in the slot.
        closeHostFile(slot.message.file);
        try {
            slot.error = readMessageStart(
                slot.message, ahead.hostDirectory + "/" + ahead.names[index], ReadAheadBytes);
        } catch (const std::bad_alloc&) {
            slot.error = ENOMEM;
        }
        slot.holds.store(static_cast<std::uint32_t>(index + 1));
        if (ahead.mainWaiting.load()) {
            wakeAllOn(slot.holds);
        }
    }
}

void runReader(ReadAhead& ahead, std::size_t first) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> held(ahead.lock);
    for (;;) {
        ahead.readersWake.wait(held, [&] { return ahead.shuttingDown || ahead.listing != seen; });
        if (ahead.shuttingDown) {
            return;
        }
        seen = ahead.listing;
        held.unlock();
        readListing(ahead, first);
        held.lock();
        if (++ahead.readersIdle == ahead.readerCount) {
            ahead.idle.notify_all();
        }
    }
}

void startReaders(ReadAhead& ahead) {
    const std::lock_guard<std::mutex> held(ahead.lock);
    try {
        for (std::size_t first = 0; first < readerThreads(); ++first) {
            ahead.threads[first] =
                startBackgroundThread([&ahead, first] { runReader(ahead, first); });
            ++ahead.readerCount;
        }
    } catch (const std::system_error&) {
        // Fewer threads: each reads a larger share; none at all, and
        // takeReadAhead reads each file itself.
    }
}

void closeSlots(ReadAhead& ahead) {
    for (ReadAheadSlot& slot : ahead.slots) {
        closeHostFile(slot.message.file);
        slot.holds.store(0);
        slot.error = 0;
    }
}

} // namespace

ReadAhead::~ReadAhead() {
    stopReadAhead(*this);
    {
        const std::lock_guard<std::mutex> held(lock);
        shuttingDown = true;
    }
    readersWake.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void stopReadAhead(ReadAhead& ahead) {
    std::unique_lock<std::mutex> held(ahead.lock);
    if (!ahead.active) {
        return;
    }
    ahead.stopping.store(true);
    ringReaders(ahead);
    ahead.idle.wait(held, [&] { return ahead.readersIdle == ahead.readerCount; });
    ahead.active = false;
    held.unlock();
    closeSlots(ahead);
}

void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names) {
    stopReadAhead(ahead);
    if (ahead.readerCount == 0 && !ahead.shuttingDown) {
        startReaders(ahead);
    }
    {
        const std::lock_guard<std::mutex> held(ahead.lock);
        ahead.hostDirectory = std::move(hostDirectory);
        ahead.names = std::move(names);
        ahead.taken.store(0);
        ahead.stopping.store(false);
        ahead.readersIdle = 0;
        ahead.active = true;
        ++ahead.listing;
    }
    ahead.readersWake.notify_all();
}

int takeReadAhead(ReadAhead& ahead, MessageText& message) {
    const std::size_t index = ahead.taken.load();
    if (ahead.readerCount == 0) {
        ahead.taken.store(index + 1);
        closeHostFile(message.file);
        return readMessageText(message, ahead.hostDirectory + "/" + ahead.names[index]);
    }
    ReadAheadSlot& slot = ahead.slots[index % ReadAheadSlots];
    const auto number = static_cast<std::uint32_t>(index + 1);
    for (int spin = 0; spin < MainSpins && slot.holds.load() != number; ++spin) {
        pauseBriefly();
    }
    if (slot.holds.load() != number) {
        ahead.mainWaiting.store(true);
        for (std::uint32_t holds = slot.holds.load(); holds != number; holds = slot.holds.load()) {
            sleepWhileEqual(slot.holds, holds);
        }
        ahead.mainWaiting.store(false);
    }
    if (message.text.capacity() > KeptTextMax) {
        std::string().swap(message.text);
    }
    std::swap(slot.message, message);
    const int error = slot.error;
    ahead.taken.store(index + 1);
    if (ahead.readersWaiting.load() > 0 && index + 1 >= ahead.readersNeed.load()) {
        ringReaders(ahead);
    }
    if (error == 0 && !message.complete) {
        return readMessageRest(message);
    }
    return error;
}
