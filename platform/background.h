// Background work: threads for the waits on the disk (syncs, renames, the
// closing of files whose blocks the file system frees) and for reading message
// files ahead, so the main thread can read, judge and write other files
// meanwhile. The main thread alone shows, logs, counts and reads keys; a
// background thread only does file-system calls.
//
// Three shapes, each with its mechanism inside background.cpp:
// - BackgroundWorker: one long-lived thread and a mailbox of one job;
// - ClosePool: descriptors closed by a few threads;
// - OrderedReadAhead: the items of a listing made ahead by a few threads into
//   a ring of slots, and taken one by one in the listing's order.
// How many slots, batches and closes a run may have waiting is the run's to
// decide from the open-file limit (hostFilesOpenMax); these only carry it out.
//
// Every thread they start has the asynchronous signals blocked (see
// backgroundBlockedSignals). A thread that makes none of the program's
// decisions must not be the one a Ctrl-C, a stop or a resize lands on; but a
// fault of its own (a bad address, a bus error) must still run the handler
// that gives the terminal back.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The signals a background thread blocks: those the main thread acts on or
// that come from outside for the whole program (Ctrl-C, SIGTERM, SIGHUP, stop
// and continue, resize, quit, user signals, timers, child and terminal
// signals, the real-time signals). Open stay those the kernel sends to the
// thread that caused them: the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS), SIGABRT, and SIGPIPE and SIGXFSZ of a failed write. A
// fault blocked in a thread kills the program without any handler.
sigset_t backgroundBlockedSignals();

// Starts a thread with backgroundBlockedSignals blocked; throws
// std::system_error when no thread can be had.
std::thread startBackgroundThread(std::function<void()> work);

// One thread that does one job at a time, handed over through a mailbox of
// one. The thread starts with the first job and stays until the worker goes.
// A job must not throw.
class BackgroundWorker {
  public:
    BackgroundWorker();
    // Waits for the job in hand, then ends the thread.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Hands the job over and returns at once, after waiting for the job
    // before it. Without a thread to be had, the job is done here and now.
    void post(std::function<void()> job);
    // Whether the last job handed over is done, without waiting.
    bool done() const;
    // Waits until the last job handed over is done.
    void wait();

  private:
    struct State;
    std::unique_ptr<State> state;
};

// Descriptors closed by a few threads, so the caller goes on while the file
// system frees what they held. The threads start with the first descriptors
// handed over.
class ClosePool {
  public:
    explicit ClosePool(std::size_t threads);
    // Closes whatever still waits, then ends the threads.
    ~ClosePool();
    ClosePool(const ClosePool&) = delete;
    ClosePool& operator=(const ClosePool&) = delete;

    // Takes the descriptors (leaving `descriptors` empty). While more than
    // `backlogMax` wait for their close, it waits until half of them are
    // closed. Without a thread to be had, they are closed here.
    void closeLater(std::vector<int>& descriptors, std::size_t backlogMax);
    // Waits until every descriptor handed over is closed.
    void waitUntilClosed();

  private:
    struct State;
    std::unique_ptr<State> state;
};

// The items of a listing made ahead of their use by up to `threadsMax`
// threads, each item in slot index % slots(): with two threads the first makes
// items 0, 2, 4, ..., the second 1, 3, 5, ... A slot is made anew only once
// the item before in it has been taken and released, so at most slots() items
// wait. The caller keeps what the slots hold; this says only when a thread may
// write a slot and when the taker may read it. Each side sleeps only when it
// must, and a thread waiting for free slots is woken only once several are
// free. The threads stay for listing after listing.
class OrderedReadAhead {
  public:
    // Fewer threads when no more can be had; with none at all, take() makes
    // each item itself.
    OrderedReadAhead(std::size_t slots, std::size_t threadsMax);
    // Gives up the listing, then ends the threads.
    ~OrderedReadAhead();
    OrderedReadAhead(const OrderedReadAhead&) = delete;
    OrderedReadAhead& operator=(const OrderedReadAhead&) = delete;

    std::size_t slots() const;
    // The threads that make items.
    std::size_t threads() const;
    // Gives up the listing before, then begins one of `count` items:
    // make(index) fills the item's slot on one of the threads.
    void start(std::size_t count, std::function<void(std::size_t index)> make);
    // Lengthens the listing in hand to `count` items (no fewer than it has):
    // the new ones are made by the same make() after those before, and taken
    // after them, as if the listing had held them from its start.
    void extend(std::size_t count);
    // Whether the next item is made, so that take() would not wait.
    bool ready() const;
    // Waits until the next item is made and gives its index; its slot is the
    // taker's until release(). Only while the listing has items left.
    std::size_t take();
    // The item take() gave is done with: its slot may be made anew.
    void release();
    // Gives up the listing: returns once no thread is making an item of it.
    // What the slots hold then is the caller's to let go.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state;
};
