// The message files of an area read ahead of the scan: while the main thread
// judges one file, background threads open and read the next ones, in the
// listing's order, into a few buffers that go round. Reading changes nothing,
// so a file read ahead but never taken (a key stopped the area) is only
// closed again.
//
// A file read ahead is taken with its descriptor still open, exactly as
// readMessageText leaves it; its text may be older than the file, which the
// rewrite checks before it trusts it (MessageText::readStartNs).
#pragma once

#include "trim/messagetext.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Files read ahead at most, and the threads that read them: the first reads
// files 1, 3, 5, ... of the listing, the second 2, 4, 6, ...
constexpr std::size_t ReadAheadSlots = 16;
constexpr std::size_t ReadAheadThreads = 2;
static_assert(ReadAheadSlots % ReadAheadThreads == 0);

struct ReadAheadSlot {
    MessageText message;
    int error = 0;
    // The number of the file it holds, counted from 1; 0 while none.
    std::atomic<std::size_t> holds{0};
};

struct ReadAheadReader {
    std::thread thread;
    std::condition_variable wake;
    std::size_t needs = 0; // sleeps until this many files are taken
    std::atomic<bool> waiting{false};
};

// The readers fill the slots in turn; the main thread takes them in the
// listing's order. Each side waits on the other only when it must, and a
// reader then for several files, so that neither is woken for every file.
// Each side looks at the other's atomics without the lock; the lock and the
// conditions only serve the one that must sleep (sequentially consistent
// throughout, so a sleeper is never missed).
struct ReadAhead {
    std::string hostDirectory;
    std::vector<std::string> names;
    std::array<ReadAheadSlot, ReadAheadSlots> slots;
    std::atomic<std::size_t> taken{0}; // files the main thread has taken
    std::mutex lock;
    std::condition_variable mainWake;
    std::atomic<bool> mainWaiting{false};
    std::atomic<bool> stopping{false};
    std::array<ReadAheadReader, ReadAheadThreads> readers;
    bool threaded = false;
    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Stops the readers and closes every file still held.
    ~ReadAhead();
};

// Begins reading the files (names in the Linux directory) in this order.
void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names);
// The next file, read whole: its text and open descriptor go into `message`,
// whose previous file is closed by a reader. Returns 0 or the error number
// of its opening or reading, as readMessageText does.
int takeReadAhead(ReadAhead& ahead, MessageText& message);
