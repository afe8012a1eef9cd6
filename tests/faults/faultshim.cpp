// A fault shim for the tests of the real binary: preloaded (LD_PRELOAD) into
// a run, it makes chosen file calls on chosen paths fail with a chosen error
// number, as a failing disk, a full one or a refused permission would. It is
// built for the tests only and never installed.
//
// VELDRAN_FAULTS holds the rules, separated by ';':
//
//     call:ERROR:pattern[:skip[:count]]
//
//   call     open     open, open64, openat, openat64 (creating files too)
//            read     read, pread, pread64, readv
//            write    write, pwrite, pwrite64, writev
//            fsync    fsync, fdatasync
//            syncfs   syncfs
//            rename   rename, renameat, renameat2 (either name)
//            close    close (the descriptor is closed all the same, as
//                     Linux does when close reports an error)
//            unlink   unlink, unlinkat
//            mkdir    mkdir, mkdirat
//            opendir  opendir
//            fchown   fchown
//            lease    fcntl, fcntl64 taking a lease (F_SETLEASE other than
//                     F_UNLCK); every other fcntl passes
//            link     link, linkat (either name)
//   ERROR    an error name (EIO, EACCES, ENOSPC, ...) or its number
//   pattern  the call fails only when its path holds this text (for a call
//            on a descriptor, the path the descriptor was opened by, as
//            /proc/self/fd shows it); empty for every path. A "|" at its end
//            ties it to the end of the path ("GTMSGS|" is the directory
//            itself, not the files in it)
//   skip     matching calls that succeed before the failures begin (0)
//   count    matching calls that fail, then the rule is spent (no limit)
//
// For example "fsync:EIO:/GTMSGS" fails every sync of an area's message
// directory, and "write:ENOSPC:.$N$:2:1" the third write to a work file only.
//
// VELDRAN_FAULTS_LOG names a file to which each fault made is appended as a
// line "call ERROR path", so that a test can tell the fault was really met.
//
// A binary built with AddressSanitizer wants its runtime first among the
// libraries: run it with ASAN_OPTIONS=verify_asan_link_order=0.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum Call {
    CallOpen,
    CallRead,
    CallWrite,
    CallFsync,
    CallSyncfs,
    CallRename,
    CallClose,
    CallUnlink,
    CallMkdir,
    CallOpendir,
    CallFchown,
    CallLease,
    CallLink,
    CallCount
};

constexpr const char* CallNames[CallCount] = {"open",   "read",  "write",  "fsync", "syncfs",
                                              "rename", "close", "unlink", "mkdir", "opendir",
                                              "fchown", "lease", "link"};

struct ErrorName {
    const char* name;
    int number;
};

constexpr ErrorName ErrorNames[] = {
    {"EIO", EIO},       {"EACCES", EACCES},   {"EPERM", EPERM},   {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT}, {"EROFS", EROFS},     {"EXDEV", EXDEV},   {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"ENOENT", ENOENT},   {"EFBIG", EFBIG},   {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR}, {"EBUSY", EBUSY},     {"ENOMEM", ENOMEM}, {"EINTR", EINTR},
    {"EAGAIN", EAGAIN}, {"EEXIST", EEXIST},   {"ESTALE", ESTALE}, {"ENXIO", ENXIO},
    {"EINVAL", EINVAL}, {"ENOTSUP", ENOTSUP}, {"EMLINK", EMLINK},
};

constexpr std::size_t RulesMax = 32;
constexpr std::size_t PatternMax = 512;

struct Rule {
    Call call = CallOpen;
    int error = EIO;
    char pattern[PatternMax] = {};
    long skip = 0;
    long count = -1; // no limit
    std::atomic<long> seen{0};
};

Rule rules[RulesMax];
std::size_t ruleCount = 0;
std::atomic<int> parsed{0}; // 0 not yet, 1 parsing, 2 done
bool anyRule[CallCount] = {};

// Splits s at the first `sep`; the part before goes to out (bounded).
const char* takeField(const char* s, char sep, char* out, std::size_t outSize) {
    std::size_t n = 0;
    while (*s != '\0' && *s != sep && *s != ';') {
        if (n + 1 < outSize) {
            out[n++] = *s;
        }
        ++s;
    }
    out[n] = '\0';
    return s;
}

int errorNumber(const char* text) {
    for (const ErrorName& e : ErrorNames) {
        if (std::strcmp(e.name, text) == 0) {
            return e.number;
        }
    }
    const int number = std::atoi(text);
    return number > 0 ? number : EIO;
}

void parseRules() {
    int expected = 0;
    if (!parsed.compare_exchange_strong(expected, 1)) {
        while (parsed.load() != 2) {
        }
        return;
    }
    const char* text = std::getenv("VELDRAN_FAULTS");
    while (text != nullptr && *text != '\0' && ruleCount < RulesMax) {
        char field[PatternMax];
        Rule& rule = rules[ruleCount];
        text = takeField(text, ':', field, sizeof field);
        int call = -1;
        for (int c = 0; c < CallCount; ++c) {
            if (std::strcmp(CallNames[c], field) == 0) {
                call = c;
            }
        }
        if (*text == ':') {
            text = takeField(text + 1, ':', field, sizeof field);
            rule.error = errorNumber(field);
        }
        if (*text == ':') {
            text = takeField(text + 1, ':', rule.pattern, sizeof rule.pattern);
        }
        if (*text == ':') {
            text = takeField(text + 1, ':', field, sizeof field);
            rule.skip = std::atol(field);
        }
        if (*text == ':') {
            text = takeField(text + 1, ':', field, sizeof field);
            rule.count = std::atol(field);
        }
        while (*text != '\0' && *text != ';') {
            ++text;
        }
        if (*text == ';') {
            ++text;
        }
        if (call >= 0) {
            rule.call = static_cast<Call>(call);
            anyRule[call] = true;
            ++ruleCount;
        }
    }
    parsed.store(2);
}

void logFault(Call call, int error, const char* path) {
    const char* logPath = std::getenv("VELDRAN_FAULTS_LOG");
    if (logPath == nullptr || *logPath == '\0') {
        return;
    }
    char line[PatternMax + 64];
    const char* errorText = "E?";
    for (const ErrorName& e : ErrorNames) {
        if (e.number == error) {
            errorText = e.name;
        }
    }
    std::size_t n = 0;
    for (const char* part : {CallNames[call], " ", errorText, " ", path, "\n"}) {
        for (const char* p = part; *p != '\0' && n + 1 < sizeof line; ++p) {
            line[n++] = *p;
        }
    }
    const long fd =
        syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const long ignored = syscall(SYS_write, fd, line, n);
        (void)ignored;
        syscall(SYS_close, fd);
    }
}

bool matches(const char* path, const char* pattern) {
    const std::size_t length = std::strlen(pattern);
    if (length == 0 || pattern[length - 1] != '|') {
        return std::strstr(path, pattern) != nullptr;
    }
    const std::size_t pathLength = std::strlen(path);
    return pathLength >= length - 1 &&
           std::strncmp(path + pathLength - (length - 1), pattern, length - 1) == 0;
}

// The error the call fails with on this path, or 0 when it goes through.
int faultFor(Call call, const char* path) {
    if (parsed.load() != 2) {
        parseRules();
    }
    if (!anyRule[call] || path == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < ruleCount; ++i) {
        Rule& rule = rules[i];
        if (rule.call != call || !matches(path, rule.pattern)) {
            continue;
        }
        const long nth = rule.seen.fetch_add(1);
        if (nth < rule.skip || (rule.count >= 0 && nth >= rule.skip + rule.count)) {
            continue;
        }
        logFault(call, rule.error, path);
        return rule.error;
    }
    return 0;
}

int faultForEither(Call call, const char* from, const char* to) {
    const int error = faultFor(call, from);
    return error != 0 ? error : faultFor(call, to);
}

// The path a descriptor was opened by.
int faultForDescriptor(Call call, int fd) {
    if (parsed.load() != 2) {
        parseRules();
    }
    if (!anyRule[call]) {
        return 0;
    }
    char link[64];
    char path[PatternMax];
    const char prefix[] = "/proc/self/fd/";
    std::size_t n = 0;
    for (const char* p = prefix; *p != '\0'; ++p) {
        link[n++] = *p;
    }
    char digits[16];
    std::size_t d = 0;
    unsigned value = static_cast<unsigned>(fd);
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && d < sizeof digits);
    while (d > 0) {
        link[n++] = digits[--d];
    }
    link[n] = '\0';
    const ssize_t got = readlink(link, path, sizeof path - 1);
    if (got < 0) {
        return 0;
    }
    path[got] = '\0';
    return faultFor(call, path);
}

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int openFlagsWithMode(va_list args, int flags, mode_t& mode) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(args, int));
    }
    return flags;
}

} // namespace

#define FAIL_WITH(error)                                                                           \
    do {                                                                                           \
        errno = (error);                                                                           \
        return -1;                                                                                 \
    } while (0)

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list args;
    va_start(args, flags);
    openFlagsWithMode(args, flags, mode);
    va_end(args);
    if (const int error = faultFor(CallOpen, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list args;
    va_start(args, flags);
    openFlagsWithMode(args, flags, mode);
    va_end(args);
    if (const int error = faultFor(CallOpen, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list args;
    va_start(args, flags);
    openFlagsWithMode(args, flags, mode);
    va_end(args);
    if (const int error = faultFor(CallOpen, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    va_list args;
    va_start(args, flags);
    openFlagsWithMode(args, flags, mode);
    va_end(args);
    if (const int error = faultFor(CallOpen, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

ssize_t read(int fd, void* data, size_t size) {
    if (const int error = faultForDescriptor(CallRead, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    if (const int error = faultForDescriptor(CallRead, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return real(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
    if (const int error = faultForDescriptor(CallRead, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return real(fd, data, size, offset);
}

ssize_t readv(int fd, const iovec* parts, int count) {
    if (const int error = faultForDescriptor(CallRead, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, const iovec*, int)>("readv");
    return real(fd, parts, count);
}

ssize_t write(int fd, const void* data, size_t size) {
    if (const int error = faultForDescriptor(CallWrite, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (const int error = faultForDescriptor(CallWrite, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    if (const int error = faultForDescriptor(CallWrite, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return real(fd, data, size, offset);
}

ssize_t writev(int fd, const iovec* parts, int count) {
    if (const int error = faultForDescriptor(CallWrite, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    return real(fd, parts, count);
}

int fsync(int fd) {
    if (const int error = faultForDescriptor(CallFsync, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    if (const int error = faultForDescriptor(CallFsync, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int syncfs(int fd) {
    if (const int error = faultForDescriptor(CallSyncfs, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int)>("syncfs");
    return real(fd);
}

int rename(const char* from, const char* to) {
    if (const int error = faultForEither(CallRename, from, to)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (const int error = faultForEither(CallRename, from, to)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (const int error = faultForEither(CallRename, from, to)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

int close(int fd) {
    const int error = faultForDescriptor(CallClose, fd);
    static auto real = next<int (*)(int)>("close");
    const int closed = real(fd);
    if (error != 0) {
        FAIL_WITH(error);
    }
    return closed;
}

int unlink(const char* path) {
    if (const int error = faultFor(CallUnlink, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (const int error = faultFor(CallUnlink, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
    if (const int error = faultFor(CallMkdir, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
    if (const int error = faultFor(CallMkdir, path)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return real(dir, path, mode);
}

DIR* opendir(const char* path) {
    if (const int error = faultFor(CallOpendir, path)) {
        errno = error;
        return nullptr;
    }
    static auto real = next<DIR* (*)(const char*)>("opendir");
    return real(path);
}

// The argument of any fcntl passes on as it came: an integer or a pointer,
// each in one register.
static int leaseFault(int fd, int command, unsigned long argument) {
    if (command == F_SETLEASE && argument != F_UNLCK) {
        return faultForDescriptor(CallLease, fd);
    }
    return 0;
}

int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const unsigned long argument = va_arg(args, unsigned long);
    va_end(args);
    if (const int error = leaseFault(fd, command, argument)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    return real(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    const unsigned long argument = va_arg(args, unsigned long);
    va_end(args);
    if (const int error = leaseFault(fd, command, argument)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, int, ...)>("fcntl64");
    return real(fd, command, argument);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (const int error = faultForDescriptor(CallFchown, fd)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    return real(fd, owner, group);
}

int link(const char* from, const char* to) {
    if (const int error = faultForEither(CallLink, from, to)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(const char*, const char*)>("link");
    return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (const int error = faultForEither(CallLink, from, to)) {
        FAIL_WITH(error);
    }
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

} // extern "C"
