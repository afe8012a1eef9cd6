// Threads for the waits on the disk (syncs, renames, the closing of files
// whose blocks the file system frees), so the main thread can read, judge and
// write other files meanwhile. The main thread alone shows, logs, counts and
// reads keys; a background thread only does file-system calls.
#pragma once

#include <functional>
#include <thread>

// Starts a thread with every signal blocked in it, so Ctrl-Break, stop and
// resize signals still reach the main thread, which acts on them, and no
// file-system call of the thread is cut short by one.
std::thread startBackgroundThread(std::function<void()> work);
