#include "platform/background.h"

#include <csignal>
#include <pthread.h>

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
