/*
 * Follows originals that may still be written to after a rewrite took their name, and adds what
 * comes into them to the new message file. followHeldOriginal puts an original on a list under the
 * lock; the follower's thread moves it to a list of its own and steps through it about every ten
 * milliseconds until a lease can be had on it or its deadline passes. The count of followed
 * originals goes up at the handover and down only once the original is closed, so zero means
 * nothing is left to carry. What was given up on waits under the same lock until the main thread
 * reports it.
 */
#include "trim/heldfiles.h"

#include "platform/background.h"
#include "platform/leases.h"
#include "platform/terminal.h"
#include "run/log.h"
#include "run/runstate.h"
#include "trim/progress.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The follower looks at every original this often, and at once when one is
// written to or closed.
constexpr int LookEveryMs = 10;

// The deadline is on the steady clock, so a change of the system time does not move it. The watch
// id is -1 while the original has no watch.
struct Followed {
    HeldOriginal held;
    Clock::time_point deadline;
    int watchId = -1;
};

// What the follower gave up on.
struct Unfollowed {
    std::string messagePath;
    std::string reason;
};

// FollowGoOn leaves the original for the next round. The other two end the following;
// FollowGivenUp comes with a reason for the operator.
enum FollowStep { FollowGoOn, FollowDone, FollowGivenUp };

// The lock guards the lists, the count and the flags. The watch is opened before the thread starts
// and is used by that thread alone afterwards, so it needs no lock.
struct Follower {
    std::mutex lock;
    std::condition_variable arrived;
    std::condition_variable drained;
    std::vector<Followed> incoming;
    std::vector<Unfollowed> unfollowed;
    std::size_t followed = 0; // handed over and not yet done with
    bool stopping = false;
    std::thread thread;
    bool started = false;
    HostWatch watch;

    // The thread heeds `stopping` only once it has no files left, so the join can last until the
    // latest deadline among them.
    ~Follower() {
        {
            const std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        arrived.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

Follower& follower() {
    static Follower instance;
    return instance;
}

// Adds to the new file what was written to the original since the last look.
// Gives the reason when that cannot be done.
std::string carryOver(Followed& file) {
    // Only bytes past `carried` are new. With 5000 carried and a size of 5120, 120 bytes are read
    // at 5000 and appended, and `carried` becomes 5120.
    FileStamp now;
    if (const int error = stampHost(file.held.original, now); error != 0) {
        return hostErrorText(error);
    }
    if (now.size < file.held.carried) {
        return "a board node cut short the file it had open from before the rewrite";
    }
    if (now.size == file.held.carried) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(now.size - file.held.carried), '\0');
    const long got = readHostAt(file.held.original, bytes.data(), bytes.size(), file.held.carried);
    if (got < 0) {
        return hostErrorText(errno);
    }
    // A read may give fewer bytes than asked for. `carried` moves on by what came, so the next
    // look starts at the first byte not yet taken.
    bytes.resize(static_cast<std::size_t>(got));
    // On the disk at once: the original they came to has no name.
    if (const int error = appendToHostFile(file.held.hostMessage, bytes); error != 0) {
        return "lines a board node wrote to it could not be added: " + hostErrorText(error);
    }
    // Counted only after the append succeeded, so `carried` does not cover bytes the new file
    // lacks.
    file.held.carried += got;
    return {};
}

FollowStep followStep(Followed& file, std::string& reason) {
    reason = carryOver(file);
    if (!reason.empty()) {
        return FollowGivenUp;
    }
    int error = 0;
    if (takeHostLease(file.held.original, error) == HostLeaseTaken) {
        // Nobody can write to the original now, and an open for writing
        // that comes late waits for the lease: what stands in it is the last
        // there will be.
        reason = carryOver(file);
        if (!reason.empty()) {
            return FollowGivenUp;
        }
        // A broken lease means that someone is waiting to open the original. The lease is let go
        // so that the open can go through, and the following goes on, since new lines may come
        // from it.
        if (!hostLeaseBroken(file.held.original)) {
            return FollowDone;
        }
        releaseHostLease(file.held.original);
    }
    // Looked at after the lease was tried, so an original let go just in time is still done and
    // not reported, even past its deadline.
    if (Clock::now() >= file.deadline) {
        reason = "a board node still holds the file it opened before the rewrite: what it "
                 "writes to that file from now on is not in the message file";
        return FollowGivenUp;
    }
    return FollowGoOn;
}

void runFollower(Follower& state) {
    // This list belongs to the thread alone, so the reads and appends below run without the lock
    // and a handover does not wait for the disk.
    std::vector<Followed> files;
    std::vector<Unfollowed> ended;
    for (;;) {
        std::size_t done = 0;
        {
            std::unique_lock<std::mutex> held(state.lock);
            state.unfollowed.insert(state.unfollowed.end(), ended.begin(), ended.end());
            ended.clear();
            if (files.empty()) {
                // An endless wait is right only with no files in hand. With some, the loop goes on
                // to the timed wait, which also bounds how long a new arrival waits.
                state.arrived.wait(held, [&] { return state.stopping || !state.incoming.empty(); });
            }
            for (Followed& file : state.incoming) {
                if (state.watch.fd >= 0 &&
                    watchHostFile(state.watch, file.held.original, file.watchId) != 0) {
                    // Without a watch the original is still looked at in each round, only not
                    // woken for.
                    file.watchId = -1;
                }
                files.push_back(std::move(file));
            }
            state.incoming.clear();
            if (files.empty() && state.stopping) {
                return;
            }
        }
        waitForHostWatch(state.watch, LookEveryMs);
        for (std::size_t i = 0; i < files.size();) {
            std::string reason;
            const FollowStep step = followStep(files[i], reason);
            if (step == FollowGoOn) {
                ++i;
                continue;
            }
            if (step == FollowGivenUp) {
                ended.push_back({files[i].held.messagePath, reason});
            }
            unwatchHostFile(state.watch, files[i].watchId);
            // Closing it lets the lease go and frees the original's blocks.
            closeHostFile(files[i].held.original);
            // The next file moves into this place, so `i` stays where it is.
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
            ++done;
        }
        if (done > 0) {
            const std::lock_guard<std::mutex> held(state.lock);
            // The reasons go in under the same lock as the lowered count: whoever sees the count
            // at zero finds all of them there.
            state.unfollowed.insert(state.unfollowed.end(), ended.begin(), ended.end());
            ended.clear();
            state.followed -= done;
            if (state.followed == 0) {
                state.drained.notify_all();
            }
        }
    }
}

// Works on a list already taken out of the shared state, so the terminal and the log are written
// without the lock held.
void reportUnfollowed(std::vector<Unfollowed>& files) {
    for (const Unfollowed& file : files) {
        ++runState.heldOriginalsUnfollowed;
        reportStderrLine(file.messagePath + ": " + file.reason);
        logWrite("  Held Open: " + file.messagePath + " (" + file.reason + ")\n");
    }
    if (!files.empty()) {
        flushLogFile();
    }
    files.clear();
}

} // namespace

void followHeldOriginal(HeldOriginal held, std::chrono::milliseconds bound) {
    Follower& state = follower();
    std::unique_lock<std::mutex> locked(state.lock);
    if (!state.started) {
        // Set before the start is tried, so a thread that could not be had is not asked for again;
        // later originals take the path without a thread.
        state.started = true;
        openHostWatch(state.watch);
        try {
            state.thread = startBackgroundThread([&state] { runFollower(state); });
        } catch (const std::system_error&) {
        }
    }
    if (!state.thread.joinable()) {
        // No thread to be had: what stands in the original now is carried
        // over, and the rest is reported.
        locked.unlock();
        // A deadline of now allows a single step: it ends as done or as given up.
        Followed file{std::move(held), Clock::now(), -1};
        std::string reason;
        if (followStep(file, reason) != FollowDone) {
            locked.lock();
            state.unfollowed.push_back(
                {file.held.messagePath, reason.empty() ? "a board node still holds the file it "
                                                         "opened before the rewrite"
                                                       : reason});
        }
        return;
    }
    // Counted under the lock that hands the file over, so finishHeldOriginals cannot see zero
    // while it waits in `incoming`.
    ++state.followed;
    state.incoming.push_back({std::move(held), Clock::now() + bound, -1});
    locked.unlock();
    state.arrived.notify_all();
}

void reportHeldOriginals() {
    Follower& state = follower();
    std::vector<Unfollowed> files;
    {
        const std::lock_guard<std::mutex> held(state.lock);
        files.swap(state.unfollowed);
    }
    reportUnfollowed(files);
}

bool heldOriginalsFollowed() {
    Follower& state = follower();
    const std::lock_guard<std::mutex> held(state.lock);
    return state.followed > 0;
}

void finishHeldOriginals(TextWindow* progress) {
    Follower& state = follower();
    {
        std::unique_lock<std::mutex> held(state.lock);
        if (state.followed > 0) {
            // The lock is let go while the window is drawn, so that the follower can go on. The
            // wait then tests the count again, so a drain in between is not missed.
            held.unlock();
            if (progress != nullptr) {
                showWaitingForNodes(*progress);
            }
            held.lock();
            state.drained.wait(held, [&] { return state.followed == 0; });
            held.unlock();
            if (progress != nullptr) {
                clearTrimming(*progress);
            }
        }
    }
    reportHeldOriginals();
}
