#include "platform/background.h"

#include <climits>
#include <csignal>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Puts the main thread's signal mask back however the start ends.
struct SignalsBlocked {
    sigset_t before{};
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

} // namespace

std::thread startBackgroundThread(std::function<void()> work) {
    // A new thread starts with the mask of the thread that made it.
    const SignalsBlocked blocked;
    return std::thread(std::move(work));
}

namespace {

// The kernel compares and sleeps on the word's own 32 bits.
const std::uint32_t* wordOf(const std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    return reinterpret_cast<const std::uint32_t*>(&word);
}

} // namespace

void sleepWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    ::syscall(SYS_futex, wordOf(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeAllOn(const std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, wordOf(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
