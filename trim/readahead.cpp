#include "trim/readahead.h"

#include "platform/background.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace {

// A reader takes one read's worth of a file; the main thread reads the rest
// of a larger one itself, so the files waiting hold little memory.
constexpr std::int64_t ReadAheadBytes = 64 * 1024;
// A text buffer grown beyond this for one file is let go before it goes
// back round.
constexpr std::size_t KeptTextMax = 128 * 1024;
// A reader that finds its next slot taken sleeps until this many are free.
constexpr std::size_t ReaderWakeFree = ReadAheadSlots / 2;
// How often the main thread looks again for its file before it sleeps: a
// reader is most often about to bring it.
constexpr int MainSpins = 4000;

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until the main thread has taken enough files to free the slots.
void waitForSlots(ReadAhead& ahead, ReadAheadReader& reader, std::size_t index) {
    std::unique_lock<std::mutex> held(ahead.lock);
    reader.needs = index + ReaderWakeFree + 1 - ReadAheadSlots;
    reader.waiting.store(true);
    reader.wake.wait(held,
                     [&] { return ahead.stopping.load() || ahead.taken.load() >= reader.needs; });
    reader.waiting.store(false);
}

void readFiles(ReadAhead& ahead, std::size_t first) {
    ReadAheadReader& reader = ahead.readers[first];
    for (std::size_t index = first; index < ahead.names.size(); index += ReadAheadThreads) {
        // The slot comes free once the file ReadAheadSlots before is taken.
        if (index >= ahead.taken.load() + ReadAheadSlots) {
            waitForSlots(ahead, reader, index);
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
        slot.holds.store(index + 1);
        if (ahead.mainWaiting.load()) {
            const std::lock_guard<std::mutex> held(ahead.lock);
            ahead.mainWake.notify_one();
        }
    }
}

void stopReaders(ReadAhead& ahead) {
    {
        const std::lock_guard<std::mutex> held(ahead.lock);
        ahead.stopping.store(true);
    }
    for (ReadAheadReader& reader : ahead.readers) {
        reader.wake.notify_all();
    }
    for (ReadAheadReader& reader : ahead.readers) {
        if (reader.thread.joinable()) {
            reader.thread.join();
        }
    }
    ahead.threaded = false;
}

} // namespace

ReadAhead::~ReadAhead() {
    stopReaders(*this);
}

void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names) {
    stopReaders(ahead);
    ahead.hostDirectory = std::move(hostDirectory);
    ahead.names = std::move(names);
    ahead.taken.store(0);
    ahead.stopping.store(false);
    ahead.mainWaiting.store(false);
    for (ReadAheadReader& reader : ahead.readers) {
        reader.waiting.store(false);
    }
    for (ReadAheadSlot& slot : ahead.slots) {
        closeHostFile(slot.message.file);
        slot.holds.store(0);
        slot.error = 0;
    }
    if (ahead.names.empty()) {
        return;
    }
    try {
        for (std::size_t first = 0; first < ReadAheadThreads; ++first) {
            ahead.readers[first].thread =
                startBackgroundThread([&ahead, first] { readFiles(ahead, first); });
        }
        ahead.threaded = true;
    } catch (const std::system_error&) {
        // Not every thread to be had: takeReadAhead reads each file itself.
        stopReaders(ahead);
        for (ReadAheadSlot& slot : ahead.slots) {
            closeHostFile(slot.message.file);
        }
    }
}

int takeReadAhead(ReadAhead& ahead, MessageText& message) {
    const std::size_t index = ahead.taken.load();
    if (!ahead.threaded) {
        ahead.taken.store(index + 1);
        closeHostFile(message.file);
        return readMessageText(message, ahead.hostDirectory + "/" + ahead.names[index]);
    }
    ReadAheadSlot& slot = ahead.slots[index % ReadAheadSlots];
    for (int spin = 0; spin < MainSpins && slot.holds.load() != index + 1; ++spin) {
        pauseBriefly();
    }
    if (slot.holds.load() != index + 1) {
        std::unique_lock<std::mutex> held(ahead.lock);
        ahead.mainWaiting.store(true);
        ahead.mainWake.wait(held, [&] { return slot.holds.load() == index + 1; });
        ahead.mainWaiting.store(false);
    }
    if (message.text.capacity() > KeptTextMax) {
        std::string().swap(message.text);
    }
    std::swap(slot.message, message);
    const int error = slot.error;
    ahead.taken.store(index + 1);
    for (ReadAheadReader& reader : ahead.readers) {
        if (reader.waiting.load()) {
            const std::lock_guard<std::mutex> held(ahead.lock);
            if (reader.waiting.load() && index + 1 >= reader.needs) {
                reader.waiting.store(false);
                reader.wake.notify_one();
            }
        }
    }
    if (error == 0 && !message.complete) {
        return readMessageRest(message);
    }
    return error;
}
