#include "platform/hostfiles.h"

#include "platform/service.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    static bool ignored = false;
    if (!ignored) {
        ignored = true;
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGXFSZ, &action, nullptr);
    }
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
    platformService();
    return opened(file, openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
}

int openHostDirectory(HostFile& file, const std::string& path) {
    return opened(file, openRetrying(path, O_RDONLY | O_DIRECTORY, 0));
}

int createHostFile(HostFile& file, const std::string& path, std::uint32_t mode) {
    platformService();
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
    if (::geteuid() == 0 && ::fchown(file.fd, original.owner, original.group) != 0) {
        return errno;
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
    platformService();
    return result(::rename(from.c_str(), to.c_str()));
}

int removeHostFile(const std::string& path) {
    return result(::unlink(path.c_str()));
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

std::string hostErrorText(int error) {
    return std::strerror(error);
}

bool isDiskFullError(int error) {
    return error == ENOSPC || error == EDQUOT;
}
