#include "platform/hostfiles.h"

#include "platform/background.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace {

int openRetrying(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int opened(HostFile& file, int fd) {
    if (fd < 0) {
        return errno;
    }
    closeHostFile(file);
    file.fd = fd;
    return 0;
}

// A writer must see EFBIG from a write past the file size limit instead of
// being killed by SIGXFSZ.
void ignoreFileSizeSignal() {
    // Once, whichever thread comes first.
    static const bool ignored = [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGXFSZ, &action, nullptr) == 0;
    }();
    static_cast<void>(ignored);
}

void fillStamp(const struct stat& status, FileStamp& stamp) {
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modifiedNs =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    stamp.mode = status.st_mode;
    stamp.owner = status.st_uid;
    stamp.group = status.st_gid;
    stamp.regular = S_ISREG(status.st_mode);
}

int result(int returned) {
    return returned == 0 ? 0 : errno;
}

bool runningAsRoot() {
    static const bool root = ::geteuid() == 0;
    return root;
}

// Descriptors kept for everything but the rewrites' originals: the files
// read ahead, the log, the locks, the terminal, directories being synced.
constexpr std::size_t OtherFilesOpen = 96;
constexpr std::size_t BatchFilesMost = 256;
constexpr std::size_t CloseBacklogMost = 384;
constexpr std::size_t OriginalsLeast = 4;

// The originals that may wait for their close, beside two batches.
std::size_t closeBacklogMax() {
    static const std::size_t most = [] {
        const std::size_t open = hostFilesOpenMax();
        const std::size_t batches = 2 * hostBatchFilesMax() + OtherFilesOpen;
        return std::clamp(open > batches ? open - batches : 0, OriginalsLeast, CloseBacklogMost);
    }();
    return most;
}

// The threads that close descriptors for closeHostFilesLater. The discards
// of several files overlap on the disk, so a few threads free blocks faster
// than one.
constexpr int CloseThreads = 4;
// A thread takes this many descriptors at a time.
constexpr std::size_t CloseTake = 16;

// Each side sleeps only when it must, and is woken only when there is
// enough to do: a closing thread when a handful of descriptors waits, a
// caller held back by a full backlog once half of it is closed.
struct Closer {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable room;
    std::condition_variable idle;
    std::deque<int> waiting;
    std::size_t closing = 0; // taken by a thread, not yet closed
    std::size_t threadsIdle = 0;
    std::size_t roomWaiters = 0;
    std::size_t idleWaiters = 0;
    bool stopping = false;
    std::vector<std::thread> threads;

    void run() {
        std::vector<int> taken;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (waiting.empty() && !stopping) {
                ++threadsIdle;
                work.wait(held, [&] { return stopping || !waiting.empty(); });
                --threadsIdle;
            }
            if (waiting.empty()) {
                return;
            }
            const std::size_t count = std::min(CloseTake, waiting.size());
            taken.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count));
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(count));
            closing += count;
            held.unlock();
            for (const int fd : taken) {
                ::close(fd);
            }
            held.lock();
            closing -= count;
            if (roomWaiters > 0 && waiting.size() <= closeBacklogMax() / 2) {
                room.notify_all();
            }
            if (idleWaiters > 0 && waiting.empty() && closing == 0) {
                idle.notify_all();
            }
        }
    }

    ~Closer() {
        {
            const std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        work.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
};

Closer& closer() {
    static Closer instance;
    return instance;
}

} // namespace

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        closeHostFile(*this);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

HostFile::~HostFile() {
    closeHostFile(*this);
}

int openHostRead(HostFile& file, const std::string& path) {
    return opened(file, openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
}

int openHostDirectory(HostFile& file, const std::string& path) {
    return opened(file, openRetrying(path, O_RDONLY | O_DIRECTORY, 0));
}

int createHostFile(HostFile& file, const std::string& path, std::uint32_t mode) {
    ignoreFileSizeSignal();
    return opened(file, openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, mode & 07777));
}

int openHostAppend(HostFile& file, const std::string& path) {
    ignoreFileSizeSignal();
    return opened(file, openRetrying(path, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK, 0));
}

int closeHostFile(HostFile& file) {
    if (file.fd < 0) {
        return 0;
    }
    // A close that reports an error (a delayed write error of the file
    // system), EINTR included, may have lost data.
    const int error = ::close(file.fd) == 0 ? 0 : errno;
    file.fd = -1;
    return error;
}

long readHost(HostFile& file, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A FIFO put in a file's place has nothing to give.
            if (errno == EAGAIN) {
                break;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        // A regular file gives less than asked only at its end.
        break;
    }
    return static_cast<long>(got);
}

long readHostAt(HostFile& file, char* data, std::size_t size, std::int64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(file.fd, data + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

int writeHost(HostFile& file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file.fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int rewindHost(HostFile& file) {
    return ::lseek(file.fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

int stampHost(const HostFile& file, FileStamp& stamp) {
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        return errno;
    }
    fillStamp(status, stamp);
    return 0;
}

int stampHostPath(const std::string& path, FileStamp& stamp) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno;
    }
    fillStamp(status, stamp);
    return 0;
}

int copyHostMode(const HostFile& file, const FileStamp& original) {
    // Owner first: changing it may clear set-id bits that the mode then sets.
    if (runningAsRoot() && ::fchown(file.fd, original.owner, original.group) != 0) {
        return errno;
    }
    return result(::fchmod(file.fd, original.mode & 07777));
}

int matchHostMode(const HostFile& file, const FileStamp& original, const FileStamp& created) {
    const bool owned =
        !runningAsRoot() || (created.owner == original.owner && created.group == original.group);
    if (!owned) {
        return copyHostMode(file, original);
    }
    if ((created.mode & 07777) == (original.mode & 07777)) {
        return 0;
    }
    return result(::fchmod(file.fd, original.mode & 07777));
}

int syncHost(HostFile& file) {
    int returned;
    do {
        returned = ::fsync(file.fd);
    } while (returned != 0 && errno == EINTR);
    return result(returned);
}

int syncHostFileSystem(HostFile& file) {
    return result(::syncfs(file.fd));
}

int renameHostFile(const std::string& from, const std::string& to) {
    return result(::rename(from.c_str(), to.c_str()));
}

int removeHostFile(const std::string& path) {
    return result(::unlink(path.c_str()));
}

std::size_t hostFilesOpenMax() {
    static const std::size_t most = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return std::size_t{1} << 20;
        }
        return static_cast<std::size_t>(limit.rlim_cur);
    }();
    return most;
}

std::size_t hostBatchFilesMax() {
    static const std::size_t most = [] {
        const std::size_t open = hostFilesOpenMax();
        const std::size_t share = open > OtherFilesOpen ? (open - OtherFilesOpen) / 3 : 0;
        return std::clamp(share, OriginalsLeast, BatchFilesMost);
    }();
    return most;
}

void closeHostFilesLater(std::vector<HostFile>& files) {
    Closer& pool = closer();
    std::unique_lock<std::mutex> held(pool.lock);
    if (pool.threads.empty()) {
        // Started with the first close; should a thread not start, the
        // descriptors are closed here.
        try {
            for (int i = 0; i < CloseThreads; ++i) {
                pool.threads.push_back(startBackgroundThread([&pool] { pool.run(); }));
            }
        } catch (const std::system_error&) {
        }
    }
    if (pool.threads.empty()) {
        held.unlock();
        for (HostFile& file : files) {
            closeHostFile(file);
        }
        files.clear();
        return;
    }
    for (HostFile& file : files) {
        if (file.fd < 0) {
            continue;
        }
        if (pool.waiting.size() >= closeBacklogMax()) {
            if (pool.threadsIdle > 0) {
                pool.work.notify_all();
            }
            ++pool.roomWaiters;
            pool.room.wait(held, [&] { return pool.waiting.size() <= closeBacklogMax() / 2; });
            --pool.roomWaiters;
        }
        pool.waiting.push_back(file.fd);
        file.fd = -1;
        if (pool.threadsIdle > 0 && pool.waiting.size() % CloseTake == 0) {
            pool.work.notify_one();
        }
    }
    files.clear();
    if (pool.threadsIdle > 0 && !pool.waiting.empty()) {
        pool.work.notify_all();
    }
}

void waitForHostCloses() {
    Closer& pool = closer();
    std::unique_lock<std::mutex> held(pool.lock);
    ++pool.idleWaiters;
    pool.idle.wait(held, [&] { return pool.waiting.empty() && pool.closing == 0; });
    --pool.idleWaiters;
}

HostLock lockHostFile(HostFile& file) {
    int returned;
    do {
        returned = ::flock(file.fd, LOCK_EX | LOCK_NB);
    } while (returned != 0 && errno == EINTR);
    if (returned == 0) {
        return HostLockTaken;
    }
    return errno == EWOULDBLOCK ? HostLockHeldElsewhere : HostLockUnavailable;
}

std::int64_t fileSystemClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string hostErrorText(int error) {
    // strerror_r: background threads report errors too.
    std::array<char, 256> buffer{};
    return ::strerror_r(error, buffer.data(), buffer.size());
}

bool isDiskFullError(int error) {
    return error == ENOSPC || error == EDQUOT;
}
