#include "platform/hostfiles.h"

#include "platform/background.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

int openAtRetrying(int directory, const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(directory, path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openRetrying(const std::string& path, int flags, mode_t mode) {
    return openAtRetrying(AT_FDCWD, path, flags, mode);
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

// The threads that close descriptors for closeHostFilesLater. The discards
// of several files overlap on the disk, so a few threads free blocks faster
// than one.
constexpr std::size_t CloseThreads = 4;

ClosePool& closePool() {
    static ClosePool pool(CloseThreads);
    return pool;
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

std::string joinHostPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

namespace {
// Once a file's owner was not the run's, files are opened for reading as
// anyone opens them.
std::atomic<bool> accessTimesKept{true};
} // namespace

namespace {

int openReadAt(HostFile& file, int directory, const std::string& path) {
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    // Reading a file leaves its access time as it was: a nightly run would
    // otherwise stamp every message file of the base, and journal each
    // stamp, night after night. Only the file's owner may ask for that.
    if (accessTimesKept.load(std::memory_order_relaxed)) {
        const int fd = openAtRetrying(directory, path, flags | O_NOATIME, 0);
        if (fd >= 0 || errno != EPERM) {
            return opened(file, fd);
        }
        accessTimesKept.store(false, std::memory_order_relaxed);
    }
    return opened(file, openAtRetrying(directory, path, flags, 0));
}

} // namespace

int openHostRead(HostFile& file, const std::string& path) {
    return openReadAt(file, AT_FDCWD, path);
}

int openHostReadIn(HostFile& file, const HostFile& directory, const std::string& name) {
    return openReadAt(file, directory.fd, name);
}

int openHostDirectory(HostFile& file, const std::string& path) {
    return opened(file, openRetrying(path, O_RDONLY | O_DIRECTORY, 0));
}

int openHostDirectoryHandle(HostFile& file, const HostFile& directory) {
    return opened(file, openAtRetrying(directory.fd, ".", O_PATH | O_DIRECTORY, 0));
}

int openHostReadWrite(HostFile& file, const std::string& path) {
    ignoreFileSizeSignal();
    return opened(file, openRetrying(path, O_RDWR | O_NONBLOCK | O_NOCTTY, 0));
}

int createHostFile(HostFile& file, const std::string& path, std::uint32_t mode) {
    ignoreFileSizeSignal();
    return opened(file, openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, mode & 07777));
}

int openHostAppend(HostFile& file, const std::string& path) {
    ignoreFileSizeSignal();
    return opened(file, openRetrying(path, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK, 0));
}

int appendToHostFile(const std::string& path, std::string_view bytes) {
    HostFile file;
    if (const int error = openHostAppend(file, path); error != 0) {
        return error;
    }
    if (const int error = writeHost(file, bytes.data(), bytes.size()); error != 0) {
        return error;
    }
    if (const int error = syncHost(file); error != 0) {
        return error;
    }
    return closeHostFile(file);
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

long readDescriptor(int fd, char* data, std::size_t size, std::int64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t want = size - got;
        const ssize_t n = offset < 0
                              ? ::read(fd, data + got, want)
                              : ::pread(fd, data + got, want, offset + static_cast<off_t>(got));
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
        got += static_cast<std::size_t>(n);
        // A regular file gives less than asked only at its end.
        if (static_cast<std::size_t>(n) < want) {
            break;
        }
    }
    return static_cast<long>(got);
}

LockResult lockDescriptor(int fd) {
    if (fd < 0) {
        return LockUnavailable;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return LockHeldElsewhere;
        }
        if (errno != EINTR) {
            return LockUnavailable;
        }
    }
    return LockTaken;
}

long readHost(HostFile& file, char* data, std::size_t size) {
    return readDescriptor(file.fd, data, size, -1);
}

long readHostAt(HostFile& file, char* data, std::size_t size, std::int64_t offset) {
    return readDescriptor(file.fd, data, size, offset);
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
    return stampDescriptor(file.fd, stamp);
}

int stampDescriptor(int fd, FileStamp& stamp) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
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

void reserveHostDescriptors(std::size_t count) {
    count = std::min(count, hostFilesOpenMax());
    if (count < 2) {
        return;
    }
    // A descriptor placed at the highest number wanted grows the table in
    // one step; it goes again at once.
    const int any = openRetrying("/", O_PATH | O_DIRECTORY, 0);
    if (any < 0) {
        return;
    }
    const int highest = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (highest >= 0) {
        ::close(highest);
    }
    ::close(any);
}

void closeHostFilesLater(std::vector<HostFile>& files, std::size_t backlogMax) {
    std::vector<int> descriptors;
    descriptors.reserve(files.size());
    for (HostFile& file : files) {
        descriptors.push_back(std::exchange(file.fd, -1));
    }
    files.clear();
    closePool().closeLater(descriptors, backlogMax);
}

void waitForHostCloses() {
    closePool().waitUntilClosed();
}

LockResult lockHostFile(HostFile& file) {
    return lockDescriptor(file.fd);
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

int linkHostFile(const HostFile& file, const std::string& to) {
    // Through /proc, since a link straight from a descriptor (AT_EMPTY_PATH)
    // needs a capability a board's user does not have.
    const std::string from = "/proc/self/fd/" + std::to_string(file.fd);
    return result(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW));
}

int makeHostDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        return errno;
    }
    // As root, the directory takes the owner and group of the one it is made
    // in, so the board's own user can still use it; a refused change leaves
    // a directory that serves this run all the same.
    if (runningAsRoot()) {
        const std::size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        struct stat above {};
        if (::stat(parent.c_str(), &above) == 0) {
            const int ignored = ::chown(path.c_str(), above.st_uid, above.st_gid);
            static_cast<void>(ignored);
        }
    }
    return 0;
}

int removeHostDirectory(const std::string& path) {
    return result(::rmdir(path.c_str()));
}

int readDirectoryEntries(
    int fd, const std::function<void(std::string_view name, unsigned char type)>& each) {
    // The records getdents64 fills in, each a dirent64 padded to 8 bytes;
    // read field by field, at the offsets the record declares.
    alignas(dirent64) std::array<char, 32 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const char* record = buffer.data() + at;
            unsigned short length = 0;
            unsigned char type = DT_UNKNOWN;
            std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
            std::memcpy(&type, record + offsetof(dirent64, d_type), sizeof type);
            const std::string_view name(record + offsetof(dirent64, d_name));
            if (length == 0) {
                return EIO;
            }
            if (name != "." && name != "..") {
                each(name, type);
            }
            at += length;
        }
    }
}

int listHostDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    const int fd = openRetrying(path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return errno;
    }
    const int error = readDirectoryEntries(
        fd, [&](std::string_view name, unsigned char) { names.emplace_back(name); });
    ::close(fd);
    return error;
}
