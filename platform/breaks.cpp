#include "platform/breaks.h"

#include "platform/programexit.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// Breaks marked by the signal handler and not yet handled. A lock-free atomic
// may be changed from a signal handler and from the main flow alike.
std::atomic<unsigned> pendingBreaks{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// SIGTERM and SIGHUP received: requests from outside to end the program.
std::atomic<unsigned> stopSignals{0};

BreakHandler breakHandler = nullptr;
bool inBreakHandler = false;
// Stop signals already given to a handler, and whether the break being
// handled is one. Breaks are handled one by one; while stop signals are
// waiting, the next break handled counts as one of them.
unsigned stopsHandled = 0;
bool handlingStop = false;

// Marks the handler as running for its whole call, also when it ends the
// program by throwing.
struct HandlerRunning {
    HandlerRunning() { inBreakHandler = true; }
    ~HandlerRunning() { inBreakHandler = false; }
    HandlerRunning(const HandlerRunning&) = delete;
    HandlerRunning& operator=(const HandlerRunning&) = delete;
};

extern "C" void onBreakSignal(int sig) {
    int savedErrno = errno;
    if (sig != SIGINT) {
        stopSignals.fetch_add(1, std::memory_order_relaxed);
    }
    pendingBreaks.fetch_add(1, std::memory_order_relaxed);
    errno = savedErrno;
}

} // namespace

void installBreakSignals() {
    struct sigaction action {};
    action.sa_handler = onBreakSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a key wait blocked in poll must wake up to handle the
    // break.
    action.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start stays ignored: a run under nohup
        // outlives its terminal, one started in the background of a script
        // is no target for the terminal's Ctrl-C.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
}

bool breakIsStopSignal() {
    return inBreakHandler && handlingStop;
}

unsigned stopSignalCount() {
    return stopSignals.load(std::memory_order_relaxed);
}

BreakHandler setBreakHandler(BreakHandler handler) {
    BreakHandler before = breakHandler;
    breakHandler = handler;
    return before;
}

void raiseBreak() {
    pendingBreaks.fetch_add(1, std::memory_order_relaxed);
}

bool breakPending() {
    return pendingBreaks.load(std::memory_order_relaxed) != 0;
}

// The handler may draw and so pass through service calls itself; a break that
// arrives meanwhile waits for the next service call instead of nesting. As on
// DOS, a handler that returns 0 (or no handler at all) ends the program.
void serviceBreaks() {
    if (inBreakHandler) {
        return;
    }
    while (pendingBreaks.load(std::memory_order_relaxed) != 0) {
        pendingBreaks.fetch_sub(1, std::memory_order_relaxed);
        handlingStop = stopSignals.load(std::memory_order_relaxed) != stopsHandled;
        if (handlingStop) {
            ++stopsHandled;
        }
        int keepRunning = 0;
        if (breakHandler) {
            HandlerRunning running;
            keepRunning = breakHandler();
        }
        if (keepRunning == 0) {
            pendingBreaks.store(0, std::memory_order_relaxed);
            exitProgram(ExitEarly);
        }
    }
}
