#include "platform/leases.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The signal a lease's break sends: a real-time one that nothing else in the
// program uses, ignored, so the kernel drops it as it is sent. (With no
// signal of its own chosen, a break sends SIGIO, which ends the program.)
int leaseSignal() {
    static const int signal = [] {
        const int chosen = SIGRTMIN + 3;
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        return ::sigaction(chosen, &action, nullptr) == 0 ? chosen : 0;
    }();
    return signal;
}

constexpr std::uint32_t WatchedEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

} // namespace

HostLease takeHostLease(HostFile& file, int& error) {
    error = 0;
    const int signal = leaseSignal();
    if (signal == 0) {
        error = ENOTSUP;
        return HostLeaseRefused;
    }
    // The kernel forgets the chosen signal whenever a lease of the descriptor
    // is let go, so it is chosen anew before every lease, and the lease is
    // kept only if the choice held.
    if (::fcntl(file.fd, F_SETSIG, signal) != 0) {
        error = errno;
        return HostLeaseRefused;
    }
    if (::fcntl(file.fd, F_SETLEASE, F_RDLCK) != 0) {
        error = errno;
        return error == EAGAIN || error == EBUSY ? HostLeaseInUse : HostLeaseRefused;
    }
    if (::fcntl(file.fd, F_GETSIG) != signal) {
        releaseHostLease(file);
        error = ENOTSUP;
        return HostLeaseRefused;
    }
    return HostLeaseTaken;
}

bool hostLeaseBroken(const HostFile& file) {
    // While an open waits, the lease reads as what it must be lowered to.
    return ::fcntl(file.fd, F_GETLEASE) != F_RDLCK;
}

void releaseHostLease(HostFile& file) {
    ::fcntl(file.fd, F_SETLEASE, F_UNLCK);
}

HostWatch::~HostWatch() {
    if (fd >= 0) {
        ::close(fd);
    }
}

int openHostWatch(HostWatch& watch) {
    if (watch.fd >= 0) {
        return 0;
    }
    watch.fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    return watch.fd < 0 ? errno : 0;
}

int watchHostFile(HostWatch& watch, const HostFile& file, int& id) {
    // The descriptor's entry in /proc leads to the file itself, name or not.
    const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
    id = ::inotify_add_watch(watch.fd, path.c_str(), WatchedEvents);
    return id < 0 ? errno : 0;
}

void unwatchHostFile(HostWatch& watch, int id) {
    if (id >= 0) {
        ::inotify_rm_watch(watch.fd, id);
    }
}

bool waitForHostWatch(HostWatch& watch, int timeoutMs) {
    if (watch.fd < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return false;
    }
    pollfd waiting{watch.fd, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) <= 0) {
        return false;
    }
    alignas(inotify_event) std::array<char, 4096> events{};
    bool any = false;
    while (::read(watch.fd, events.data(), events.size()) > 0) {
        any = true;
    }
    return any;
}
