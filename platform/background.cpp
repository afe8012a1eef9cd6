#include "platform/background.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace {

// Sent by the kernel to the thread that caused them; every other signal is
// for the program as a whole, and the main thread takes it.
constexpr std::array ThreadSignals = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL, SIGTRAP,
                                      SIGSYS,  SIGABRT, SIGPIPE, SIGXFSZ};

// Puts the starting thread's signal mask back however the start ends.
struct SignalsBlocked {
    sigset_t before{};
    SignalsBlocked() {
        const sigset_t blocked = backgroundBlockedSignals();
        pthread_sigmask(SIG_SETMASK, &blocked, &before);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until the word no longer holds `value`.
void waitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    while (word.load() == value) {
        word.wait(value);
    }
}

} // namespace

sigset_t backgroundBlockedSignals() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int sig : ThreadSignals) {
        sigdelset(&blocked, sig);
    }
    return blocked;
}

std::thread startBackgroundThread(std::function<void()> work) {
    // A new thread starts with the mask of the thread that makes it.
    const SignalsBlocked blocked;
    return std::thread(std::move(work));
}

// ---------------------------------------------------------------------------
// The worker: the counts of jobs handed over and done say everything; the job
// itself passes from one side to the other with them.

struct BackgroundWorker::State {
    std::function<void()> job;
    std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> finished{0};
    bool stopping = false; // set before the last count handed over
    bool noThread = false;
    std::thread thread;

    void run() {
        std::uint32_t seen = 0;
        for (;;) {
            waitWhileEqual(posted, seen);
            seen = posted.load();
            if (stopping) {
                return;
            }
            job();
            job = nullptr;
            finished.store(seen);
            finished.notify_all();
        }
    }
};

BackgroundWorker::BackgroundWorker() : state(std::make_unique<State>()) {}

BackgroundWorker::~BackgroundWorker() {
    State& s = *state;
    if (!s.thread.joinable()) {
        return;
    }
    wait();
    s.stopping = true;
    s.posted.fetch_add(1);
    s.posted.notify_all();
    s.thread.join();
}

void BackgroundWorker::post(std::function<void()> job) {
    State& s = *state;
    wait();
    if (!s.thread.joinable() && !s.noThread) {
        try {
            s.thread = startBackgroundThread([&s] { s.run(); });
        } catch (const std::system_error&) {
            s.noThread = true;
        }
    }
    if (s.noThread) {
        job();
        return;
    }
    s.job = std::move(job);
    s.posted.fetch_add(1);
    s.posted.notify_all();
}

bool BackgroundWorker::done() const {
    return state->finished.load() == state->posted.load();
}

void BackgroundWorker::wait() {
    State& s = *state;
    for (std::uint32_t finished = s.finished.load(); finished != s.posted.load();
         finished = s.finished.load()) {
        s.finished.wait(finished);
    }
}

// ---------------------------------------------------------------------------
// The close pool: a queue under one lock. A thread takes a handful of
// descriptors at a time; a caller held back by a full backlog is woken once
// it has shrunk to half.

namespace {

constexpr std::size_t CloseTake = 16;

} // namespace

struct ClosePool::State {
    std::size_t threadsWanted = 0;
    std::mutex lock;
    std::condition_variable work;     // descriptors wait, or the pool ends
    std::condition_variable progress; // descriptors were closed
    std::deque<int> waiting;
    std::size_t closing = 0; // taken by a thread, not yet closed
    std::size_t roomAt = 0;  // a caller held back waits until no more than this wait
    bool stopping = false;
    bool noThreads = false;
    std::vector<std::thread> threads;

    void run() {
        std::vector<int> taken;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            work.wait(held, [&] { return stopping || !waiting.empty(); });
            if (waiting.empty()) {
                return;
            }
            const std::size_t count = std::min(CloseTake, waiting.size());
            const auto end = waiting.begin() + static_cast<std::ptrdiff_t>(count);
            taken.assign(waiting.begin(), end);
            waiting.erase(waiting.begin(), end);
            closing += count;
            held.unlock();
            for (const int fd : taken) {
                ::close(fd);
            }
            held.lock();
            closing -= count;
            if (waiting.size() <= roomAt || (waiting.empty() && closing == 0)) {
                progress.notify_all();
            }
        }
    }

    // Under the lock; the threads wait for it before they look at the queue.
    void startThreads() {
        try {
            while (threads.size() < threadsWanted) {
                threads.push_back(startBackgroundThread([this] { run(); }));
            }
        } catch (const std::system_error&) {
        }
        noThreads = threads.empty();
    }
};

ClosePool::ClosePool(std::size_t threads) : state(std::make_unique<State>()) {
    state->threadsWanted = std::max<std::size_t>(threads, 1);
}

ClosePool::~ClosePool() {
    State& s = *state;
    {
        const std::lock_guard<std::mutex> held(s.lock);
        s.stopping = true;
    }
    s.work.notify_all();
    for (std::thread& thread : s.threads) {
        thread.join();
    }
}

void ClosePool::closeLater(std::vector<int>& descriptors, std::size_t backlogMax) {
    State& s = *state;
    backlogMax = std::max<std::size_t>(backlogMax, 1);
    std::unique_lock<std::mutex> held(s.lock);
    if (s.threads.empty() && !s.noThreads) {
        s.startThreads();
    }
    if (s.noThreads) {
        held.unlock();
        for (const int fd : descriptors) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        descriptors.clear();
        return;
    }
    for (const int fd : descriptors) {
        if (fd < 0) {
            continue;
        }
        if (s.waiting.size() >= backlogMax) {
            s.roomAt = backlogMax / 2;
            s.work.notify_all();
            s.progress.wait(held, [&] { return s.waiting.size() <= s.roomAt; });
        }
        s.waiting.push_back(fd);
        if (s.waiting.size() % CloseTake == 0) {
            s.work.notify_one();
        }
    }
    descriptors.clear();
    if (!s.waiting.empty()) {
        s.work.notify_all();
    }
}

void ClosePool::waitUntilClosed() {
    State& s = *state;
    std::unique_lock<std::mutex> held(s.lock);
    s.progress.wait(held, [&] { return s.waiting.empty() && s.closing == 0; });
}

// ---------------------------------------------------------------------------
// The ordered read-ahead. Within a listing the two sides wait on atomics alone
// (sequentially consistent throughout, so a sleeper is never missed): the
// taker on the slot of its next item, the makers on a bell the taker rings
// once enough slots are free. The lock and its conditions serve the hand-over
// of a listing and its end.

namespace {

// How often the taker looks again for its item before it sleeps: a thread is
// most often about to bring it.
constexpr int TakerSpins = 4000;
// New items a maker is woken for.
constexpr std::size_t ItemsPerWake = 8;

} // namespace

struct OrderedReadAhead::State {
    std::size_t slotCount = 0;
    // Per slot: the number of the item it holds, counted from 1; 0 while none.
    std::vector<std::atomic<std::uint32_t>> made;
    std::atomic<std::size_t> taken{0};    // items released by the taker
    std::atomic<std::size_t> nextItem{0}; // the next item a maker begins
    // Makers asleep until slots are free; the fewest items taken that wakes
    // one of them; the bell the taker rings to wake them.
    std::atomic<std::size_t> makersWaiting{0};
    std::atomic<std::size_t> makersNeed{std::numeric_limits<std::size_t>::max()};
    std::atomic<std::uint32_t> bell{0};
    std::atomic<bool> stopping{false}; // the listing is given up
    // A maker that finds its slot taken sleeps until this many slots are
    // free; makers that stop at neighbouring items wake at the same count.
    std::size_t wakeFree = 0;
    std::size_t wakeQuantum = 1;

    std::mutex lock;
    std::condition_variable listingGiven; // a listing handed out, or the end
    std::condition_variable listingLeft;  // every maker done with the listing
    // Listings handed out, and lengthened: a maker done with what it saw
    // looks again when this has moved on meanwhile.
    std::uint64_t listing = 0;
    std::size_t makersBusy = 0; // makers at work on the listing in hand
    bool active = false;        // a listing was handed out and not given up
    bool shuttingDown = false;
    std::atomic<std::size_t> count{0}; // items of the listing in hand
    std::function<void(std::size_t)> make;
    std::vector<std::thread> threads;
    std::size_t makers = 0; // threads started, fixed once the first listing is out

    // Wakes every maker waiting for slots; each that must wait on tells its
    // need again.
    void ringMakers() {
        makersNeed.store(std::numeric_limits<std::size_t>::max());
        bell.fetch_add(1);
        bell.notify_all();
    }

    // Lowers the count the taker wakes the makers at.
    void needAtMost(std::size_t value) {
        std::size_t now = makersNeed.load();
        while (value < now && !makersNeed.compare_exchange_weak(now, value)) {
        }
    }

    // Waits until the taker has released enough items to free the slots. The
    // bell is looked at before the need is told, so a ring in between is
    // never missed.
    void waitForSlots(std::size_t index) {
        const std::size_t free = index + wakeFree + 1 - slotCount;
        const std::size_t need = (free + wakeQuantum - 1) / wakeQuantum * wakeQuantum;
        makersWaiting.fetch_add(1);
        for (;;) {
            const std::uint32_t rung = bell.load();
            needAtMost(need);
            if (stopping.load() || taken.load() >= need) {
                break;
            }
            waitWhileEqual(bell, rung);
        }
        makersWaiting.fetch_sub(1);
    }

    // A maker's share of the listing: the next item no maker has begun,
    // again and again, so a maker held up by one item (a slow file, a
    // processor taken by other work) holds up only that item.
    void makeListing() {
        for (std::size_t index = nextItem.load(); index < count.load();) {
            // An item is claimed only below the count, so a listing
            // lengthened later goes on at the first item nobody made.
            if (!nextItem.compare_exchange_weak(index, index + 1)) {
                continue;
            }
            // The slot comes free once the item slotCount before is released.
            if (index >= taken.load() + slotCount) {
                waitForSlots(index);
            }
            if (stopping.load()) {
                return;
            }
            make(index);
            std::atomic<std::uint32_t>& slot = made[index % slotCount];
            slot.store(static_cast<std::uint32_t>(index + 1));
            slot.notify_all();
            index = nextItem.load();
        }
    }

    void runMaker() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            listingGiven.wait(held, [&] { return shuttingDown || listing != seen; });
            if (shuttingDown) {
                return;
            }
            seen = listing;
            // Woken for a listing given up since: no work (stop waits only
            // for the makers at work, and none begins once it is given up).
            if (!active || stopping.load()) {
                continue;
            }
            ++makersBusy;
            held.unlock();
            makeListing();
            held.lock();
            // Done with the listing as it stood; one lengthened meanwhile
            // the wait above finds at once.
            if (--makersBusy == 0) {
                listingLeft.notify_all();
            }
        }
    }

    // Wakes a sleeping maker for every few new items, the rest sleeping on:
    // a maker at work takes the new items too, and each wake costs the taker
    // more than a maker's few items take.
    void wakeMakers(std::size_t items) {
        const std::size_t wanted = std::min((items + ItemsPerWake - 1) / ItemsPerWake, makers);
        if (wanted == makers) {
            // One call wakes them all.
            listingGiven.notify_all();
            return;
        }
        for (std::size_t woken = 0; woken < wanted; ++woken) {
            listingGiven.notify_one();
        }
    }
};

OrderedReadAhead::OrderedReadAhead(std::size_t slots, std::size_t threadsMax)
    : state(std::make_unique<State>()) {
    State& s = *state;
    s.slotCount = std::max<std::size_t>(slots, 1);
    s.made = std::vector<std::atomic<std::uint32_t>>(s.slotCount);
    s.wakeFree = s.slotCount * 3 / 4;
    s.wakeQuantum = std::max<std::size_t>(s.slotCount / 4, 1);
    const std::size_t wanted = std::min(threadsMax, s.slotCount);
    const std::lock_guard<std::mutex> held(s.lock);
    try {
        for (std::size_t first = 0; first < wanted; ++first) {
            s.threads.push_back(startBackgroundThread([&s] { s.runMaker(); }));
        }
    } catch (const std::system_error&) {
        // Fewer threads: each makes a larger share.
    }
    s.makers = s.threads.size();
}

OrderedReadAhead::~OrderedReadAhead() {
    stop();
    State& s = *state;
    {
        const std::lock_guard<std::mutex> held(s.lock);
        s.shuttingDown = true;
    }
    s.listingGiven.notify_all();
    for (std::thread& thread : s.threads) {
        thread.join();
    }
}

std::size_t OrderedReadAhead::slots() const {
    return state->slotCount;
}

std::size_t OrderedReadAhead::threads() const {
    return state->makers;
}

void OrderedReadAhead::start(std::size_t count, std::function<void(std::size_t index)> make) {
    stop();
    State& s = *state;
    {
        const std::lock_guard<std::mutex> held(s.lock);
        s.count = count;
        s.make = std::move(make);
        s.taken.store(0);
        s.nextItem.store(0);
        s.stopping.store(false);
        s.active = true;
        ++s.listing;
    }
    s.wakeMakers(count);
}

void OrderedReadAhead::extend(std::size_t count) {
    State& s = *state;
    std::size_t added = 0;
    {
        const std::lock_guard<std::mutex> held(s.lock);
        if (!s.active || count <= s.count.load()) {
            return;
        }
        added = count - s.count.load();
        s.count.store(count);
        ++s.listing;
    }
    s.wakeMakers(added);
}

bool OrderedReadAhead::ready() const {
    const State& s = *state;
    const std::size_t index = s.taken.load();
    return s.makers > 0 &&
           s.made[index % s.slotCount].load() == static_cast<std::uint32_t>(index + 1);
}

std::size_t OrderedReadAhead::take() {
    State& s = *state;
    const std::size_t index = s.taken.load();
    if (s.makers == 0) {
        s.make(index);
        return index;
    }
    const std::atomic<std::uint32_t>& slot = s.made[index % s.slotCount];
    const auto number = static_cast<std::uint32_t>(index + 1);
    for (int spin = 0; spin < TakerSpins && slot.load() != number; ++spin) {
        pauseBriefly();
    }
    for (std::uint32_t holds = slot.load(); holds != number; holds = slot.load()) {
        slot.wait(holds);
    }
    return index;
}

void OrderedReadAhead::release() {
    State& s = *state;
    const std::size_t taken = s.taken.load() + 1;
    s.taken.store(taken);
    if (s.makersWaiting.load() > 0 && taken >= s.makersNeed.load()) {
        s.ringMakers();
    }
}

void OrderedReadAhead::stop() {
    State& s = *state;
    std::unique_lock<std::mutex> held(s.lock);
    if (!s.active) {
        return;
    }
    if (s.makers > 0) {
        s.stopping.store(true);
        s.ringMakers();
        s.listingLeft.wait(held, [&] { return s.makersBusy == 0; });
    }
    s.active = false;
    for (std::atomic<std::uint32_t>& slot : s.made) {
        slot.store(0);
    }
}
