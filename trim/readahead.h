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
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Files read ahead at most, and the most threads that read them: with four,
// the first reads files 1, 5, 9, ... of the listing, the second 2, 6, 10, ...
// A machine with few processors gets fewer (one less than it has, at least
// one), so the main thread keeps one to itself.
constexpr std::size_t ReadAheadSlots = 64;
constexpr std::size_t ReadAheadThreadsMax = 4;

struct ReadAheadSlot {
    MessageText message;
    int error = 0;
    // The number of the file it holds, counted from 1; 0 while none.
    std::atomic<std::uint32_t> holds{0};
};

// The readers fill the slots in turn; the main thread takes them in the
// listing's order. Each side waits on the other only when it must, and the
// readers then for several files, so that neither is woken for every file.
// The waits within a listing are on atomics alone (sequentially consistent
// throughout, so a sleeper is never missed); the lock and its conditions
// serve the hand-over of a listing and its end. The threads stay for
// listing after listing, until the record goes.
struct ReadAhead {
    std::string hostDirectory;
    std::vector<std::string> names;
    std::array<ReadAheadSlot, ReadAheadSlots> slots;
    std::atomic<std::size_t> taken{0}; // files the main thread has taken
    // Readers asleep until slots are free; the fewest files taken that
    // wakes one of them; the bell the main thread rings to wake them.
    std::atomic<std::size_t> readersWaiting{0};
    std::atomic<std::size_t> readersNeed{0};
    std::atomic<std::uint32_t> readersBell{0};
    std::atomic<bool> mainWaiting{false}; // asleep until its file is read
    std::atomic<bool> stopping{false};    // the listing is given up
    std::mutex lock;
    std::condition_variable readersWake; // a listing handed out, or the end
    std::condition_variable idle;        // every reader done with the listing
    bool active = false;                 // a listing was handed out and not stopped
    bool shuttingDown = false;
    std::uint64_t listing = 0; // listings handed out
    std::size_t readersIdle = 0;
    std::array<std::thread, ReadAheadThreadsMax> threads;
    std::size_t readerCount = 0; // threads running
    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Stops the reading, closes every file still held, ends the threads.
    ~ReadAhead();
};

// Begins reading the files (names in the Linux directory) in this order,
// giving up the listing before.
void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names);
// The next file, read whole: its text and open descriptor go into `message`,
// whose previous file is closed by a reader. Returns 0 or the error number
// of its opening or reading, as readMessageText does.
int takeReadAhead(ReadAhead& ahead, MessageText& message);
// Gives up the listing: the readers finish the file at hand, and every file
// read ahead and not taken is closed.
void stopReadAhead(ReadAhead& ahead);
