// Threads for the waits on the disk (syncs, renames, the closing of files
// whose blocks the file system frees), so the main thread can read, judge and
// write other files meanwhile. The main thread alone shows, logs, counts and
// reads keys; a background thread only does file-system calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// Starts a thread with every signal blocked in it, so Ctrl-Break, stop and
// resize signals still reach the main thread, which acts on them, and no
// file-system call of the thread is cut short by one.
std::thread startBackgroundThread(std::function<void()> work);

// Sleeps while the word holds `value`: returns at once when it does not, and
// may return early. Without spinning or yielding first, so that a thread
// that waits costs one system call.
void sleepWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value);
// Wakes every thread asleep on the word.
void wakeAllOn(const std::atomic<std::uint32_t>& word);
