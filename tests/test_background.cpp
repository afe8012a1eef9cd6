// The background facility on its own: the worker with its mailbox of one,
// the close pool, the ordered read-ahead, and what the threads do with
// signals: those meant for the program reach the main thread, and a fault in
// a thread still gives the terminal back.
#include "platform/background.h"
#include "platform/termframe.h"
#include "platform/terminal.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(BackgroundWorker, DoesOneJobAtATimeInOrderOnOneThreadOfItsOwn) {
    BackgroundWorker worker;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::mt19937 random(7);
    for (int job = 0; job < 60; ++job) {
        const auto pause = std::chrono::microseconds(random() % 300);
        worker.post([&, job, pause] {
            mostRunning = std::max(mostRunning.load(), ++running);
            order.push_back(job);
            threads.insert(std::this_thread::get_id());
            std::this_thread::sleep_for(pause);
            --running;
        });
    }
    worker.wait();
    std::vector<int> expected(60);
    for (int job = 0; job < 60; ++job) {
        expected[static_cast<std::size_t>(job)] = job;
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostRunning.load(), 1);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// The caller learns without waiting whether the job has come back; and a
// worker that goes finishes the job in its hand first.
TEST(BackgroundWorker, TellsWhenItsJobIsDoneAndFinishesItBeforeItGoes) {
    std::atomic<bool> release{false};
    bool finished = false;
    {
        BackgroundWorker worker;
        EXPECT_TRUE(worker.done());
        worker.post([&] {
            while (!release.load()) {
                std::this_thread::sleep_for(1ms);
            }
        });
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(worker.done());
        release = true;
        worker.wait();
        EXPECT_TRUE(worker.done());
        worker.post([&] {
            std::this_thread::sleep_for(20ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Many more descriptors than may wait at once, handed over in batches of
// several sizes: every one is closed once the wait returns, and none that
// was not handed over.
TEST(ClosePool, ClosesEveryDescriptorHandedOver) {
    const int kept = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(kept, 0);
    std::vector<int> all;
    {
        ClosePool pool(3);
        for (const std::size_t batch : {1u, 7u, 40u, 200u}) {
            std::vector<int> descriptors;
            for (std::size_t i = 0; i < batch; ++i) {
                descriptors.push_back(::open("/dev/null", O_RDONLY));
                ASSERT_GE(descriptors.back(), 0);
            }
            descriptors.push_back(-1); // a file already closed
            all.insert(all.end(), descriptors.begin(), descriptors.end() - 1);
            pool.closeLater(descriptors, 8);
            EXPECT_TRUE(descriptors.empty());
        }
        pool.waitUntilClosed();
        for (const int fd : all) {
            EXPECT_FALSE(isOpen(fd)) << fd;
        }
        EXPECT_TRUE(isOpen(kept));
        // Handed over and not waited for: the pool closes them as it goes.
        std::vector<int> last{::open("/dev/null", O_RDONLY)};
        all.assign(last.begin(), last.end());
        pool.closeLater(last, 8);
    }
    EXPECT_FALSE(isOpen(all.front()));
    ::close(kept);
}

// Items are taken in the listing's order, each as its maker left it; a slot
// is made anew only after its item was released, so no more than slots()
// items are ever made and not released.
struct RingCase {
    std::size_t slots;
    std::size_t threads;
    std::size_t count;
};

class OrderedReadAheadCases : public ::testing::TestWithParam<RingCase> {};

TEST_P(OrderedReadAheadCases, ItemsComeInOrderWithinTheSlots) {
    const RingCase c = GetParam();
    OrderedReadAhead ring(c.slots, c.threads);
    ASSERT_EQ(ring.slots(), c.slots);
    EXPECT_EQ(ring.threads(), std::min(c.slots, c.threads));
    std::vector<std::uint64_t> slots(c.slots);
    std::atomic<std::size_t> released{0};
    std::atomic<bool> tooFarAhead{false};
    for (std::uint64_t listing = 1; listing <= 3; ++listing) {
        released = 0;
        ring.start(c.count, [&, listing](std::size_t index) {
            if (index >= released.load() + c.slots) {
                tooFarAhead = true;
            }
            if (index % 97 == 0) {
                std::this_thread::sleep_for(100us);
            }
            slots[index % c.slots] = listing << 32 | index;
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::size_t index = ring.take();
            ASSERT_EQ(index, i);
            ASSERT_EQ(slots[index % c.slots], listing << 32 | index) << listing;
            released = i + 1;
            ring.release();
        }
    }
    EXPECT_FALSE(tooFarAhead.load());
}

INSTANTIATE_TEST_SUITE_P(Rings, OrderedReadAheadCases,
                         ::testing::Values(RingCase{1, 1, 50}, RingCase{2, 4, 300},
                                           RingCase{8, 3, 2000}, RingCase{64, 4, 5000},
                                           RingCase{5, 0, 40}),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                             return std::to_string(info.param.slots) + "Slots" +
                                    std::to_string(info.param.threads) + "Threads" +
                                    std::to_string(info.param.count) + "Items";
                         });

// A listing given up part way, with its threads waiting for slots: the next
// listing gets only its own items, and the first items of a listing given up
// before anything was taken are never seen.
TEST(OrderedReadAhead, ListingGivenUpPartWayLeavesNothingForTheNext) {
    OrderedReadAhead ring(4, 2);
    std::vector<std::uint64_t> slots(4);
    for (std::uint64_t listing = 1; listing <= 20; ++listing) {
        ring.start(1000,
                   [&, listing](std::size_t index) { slots[index % 4] = listing << 32 | index; });
        if (listing % 3 == 0) {
            continue; // given up by the next start before anything is taken
        }
        const std::size_t takes = listing % 7;
        for (std::size_t i = 0; i < takes; ++i) {
            const std::size_t index = ring.take();
            ASSERT_EQ(index, i);
            ASSERT_EQ(slots[index % 4], listing << 32 | index);
            ring.release();
        }
        if (listing % 2 == 0) {
            std::this_thread::sleep_for(1ms); // the threads fill the slots and wait
        }
        ring.stop();
    }
}

// A listing lengthened again and again, while its threads are at work and
// after they have made everything and gone idle, gives every item once, in
// order; given up after a lengthening, it leaves nothing for the next.
TEST(OrderedReadAhead, LengthenedListingGoesOnInOrder) {
    for (const std::size_t threads : {1, 3, 8}) {
        OrderedReadAhead ring(6, threads);
        std::vector<std::uint64_t> slots(6);
        std::atomic<std::size_t> makes{0};
        for (std::uint64_t listing = 1; listing <= 3; ++listing) {
            ring.start(5, [&, listing](std::size_t index) {
                ++makes;
                slots[index % 6] = listing << 32 | index;
            });
            std::size_t count = 5;
            std::size_t next = 0;
            const auto takeUpTo = [&](std::size_t end) {
                for (; next < end; ++next) {
                    const std::size_t index = ring.take();
                    ASSERT_EQ(index, next);
                    ASSERT_EQ(slots[index % 6], listing << 32 | index);
                    ring.release();
                }
            };
            for (std::size_t round = 0; round < 40; ++round) {
                // Half the lengthenings come once every item so far is made.
                takeUpTo(round % 2 == 0 ? count : count - 2);
                if (round % 4 == 0) {
                    std::this_thread::sleep_for(200us);
                }
                count += 1 + round % 7;
                ring.extend(count);
            }
            if (listing == 2) {
                takeUpTo(count - 20);
                ring.stop(); // given up with items left: the next starts clean
                continue;
            }
            takeUpTo(count);
        }
        EXPECT_GT(makes.load(), 0u);
    }
}

// Signals meant for the whole program reach the main thread, never a
// background thread: while the main thread holds one back, as a key wait
// does until it sleeps, it stays pending instead of landing on a worker.
std::atomic<pthread_t> handledOn{};
std::atomic<int> handled{0};

extern "C" void recordSignal(int) {
    handledOn = pthread_self();
    ++handled;
}

TEST(BackgroundSignals, SignalsForTheProgramReachTheMainThreadOnly) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT, SIGQUIT, SIGUSR1,
                          SIGALRM, SIGCHLD}) {
        struct sigaction action {};
        struct sigaction before {};
        action.sa_handler = recordSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(sig, &action, &before), 0);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, &one, &mask);
        handled = 0;

        std::atomic<bool> release{false};
        BackgroundWorker worker;
        worker.post([&] {
            while (!release.load()) {
                std::this_thread::sleep_for(1ms);
            }
        });
        ::kill(::getpid(), sig);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(handled.load(), 0) << "signal " << sig << " landed on a background thread";
        release = true;
        worker.wait();
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        EXPECT_EQ(handled.load(), 1) << sig;
        EXPECT_TRUE(pthread_equal(handledOn.load(), pthread_self())) << sig;
        sigaction(sig, &before, nullptr);
    }
}

// A pseudo-terminal standing in for the user's terminal.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        ioctl(master, TIOCSWINSZ, &ws);
    }
    ~Pty() {
        close(slave);
        close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    std::string drain() {
        std::string out;
        char buf[8192];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

void writeToAPageThatCannotBeWritten() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

void readPastTheEndOfAMappedFile() {
    char name[] = "/tmp/veldran-bus-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    if (ftruncate(fd, 4096) != 0) {
        return;
    }
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (ftruncate(fd, 0) != 0) {
        return;
    }
    static_cast<void>(*static_cast<volatile char*>(page));
}

// A fault in a background thread ends the program as it would have, but
// only after the handler has given the terminal back: raw mode off and the
// restore sequences written. A fault the thread blocked would kill the
// program without any handler.
TEST(BackgroundSignals, FaultInABackgroundThreadRestoresTheTerminal) {
    struct Case {
        const char* what;
        int sig;
        void (*fault)();
    };
    const std::vector<Case> cases = {
        {"bad address", SIGSEGV, writeToAPageThatCannotBeWritten},
        {"bus error", SIGBUS, readPastTheEndOfAMappedFile},
        {"abort", SIGABRT, [] { std::abort(); }},
    };
    const char* term = std::getenv("TERM");
    const std::string savedTerm = term != nullptr ? term : "";
    setenv("TERM", "xterm-256color", 1);
    for (const Case& c : cases) {
        Pty pty;
        termios before{};
        tcgetattr(pty.slave, &before);
        const pid_t child = fork();
        if (child == 0) {
            resetPlatformDouble();
            dup2(pty.slave, STDIN_FILENO);
            dup2(pty.slave, STDOUT_FILENO);
            terminalStart();
            BackgroundWorker worker;
            worker.post(c.fault);
            worker.wait();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        termios after{};
        tcgetattr(pty.slave, &after);
        const std::string out = pty.drain();
        EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.sig) << c.what;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << c.what;
        EXPECT_NE(out.find(terminalRestoreSequence(DialectXterm)), std::string::npos) << c.what;
    }
    setenv("TERM", savedTerm.c_str(), 1);
}

} // namespace
