#include "platform/dosfs.h"

#include "platform/hostfiles.h"
#include "platform/service.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr std::string_view DriveVariablePrefix = "VELDRAN_DRIVE_";

// Files and directories the program creates get read and write permission for
// everyone the umask allows, as DOS gives every file.
constexpr mode_t CreatedFileMode = 0666;
constexpr mode_t CreatedDirectoryMode = 0777;

// ASCII letters fold to lower case; every other byte stands for itself.
constexpr std::array<unsigned char, 256> FoldedByte = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return table;
}();

unsigned char fold(char c) {
    return FoldedByte[static_cast<unsigned char>(c)];
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// Remembered names. A trimming run opens every message file of a base and
// creates a work file beside each file it rewrites; a name that is not on the
// disk as spelled would otherwise cost a walk over its whole directory every
// time. Listings are checked against the directory's change times on every
// use and patched by this module's own creates, renames and deletions.

struct DirectoryStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    // Whose the directory is, for what a run as root creates in it (a change
    // of these changes the change time, so they take no part in comparing).
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool operator==(const DirectoryStamp& other) const {
        return device == other.device && inode == other.inode &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct DirectoryListing {
    DirectoryStamp stamp;
    // Folded name to the name on disk; of names that differ only in case, the
    // lowest in byte order, so the choice does not depend on directory order.
    std::unordered_map<std::string, std::string> names;
    bool hasCaseTwins = false;
    // Filled while the directory was still changing: a change within the same
    // tick of the file system's clock would not show in the stamp, so such a
    // listing serves only the lookup that read it.
    bool settled = false;
};

// Bounds on what is remembered; a run works through one area at a time.
constexpr std::size_t ListingsKept = 8;
constexpr std::size_t ResolvedDirectoriesKept = 1024;
// How long a directory must have been unchanged before its listing is trusted
// for later lookups: longer than a tick of the clock that stamps directories.
constexpr std::int64_t SettleNanoseconds = 50'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Listings by directory identity, so every spelling of a directory's path
// shares one listing.
using DirectoryKey = std::pair<dev_t, ino_t>;
std::map<DirectoryKey, std::unique_ptr<DirectoryListing>> listings;
// Spelled directory (with its final slash; see directoryKey) to the
// directory found on disk, for directories whose every name exists. Every
// name of a remembered directory matches the spelled one, so while it exists
// it is an answer; once it is gone the path is found afresh.
std::unordered_map<std::string, std::string> resolvedDirectories;

DirectoryStamp stampFrom(const struct stat& st) {
    return DirectoryStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim,
                          st.st_uid, st.st_gid, st.st_mode};
}

std::optional<DirectoryStamp> stampOf(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return stampFrom(st);
}

DirectoryKey keyOf(const DirectoryStamp& stamp) {
    return {stamp.device, stamp.inode};
}

std::unique_ptr<DirectoryListing> readListing(const std::string& directory,
                                              const DirectoryStamp& stamp) {
    const int fd = openRetrying(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return nullptr;
    }
    auto listing = std::make_unique<DirectoryListing>();
    listing->stamp = stamp;
    const int error = readDirectoryEntries(fd, [&](std::string_view name, unsigned char) {
        auto [it, added] = listing->names.try_emplace(dosFoldedName(name), name);
        if (!added) {
            listing->hasCaseTwins = true;
            if (name < it->second) {
                it->second = name;
            }
        }
    });
    ::close(fd);
    if (error != 0) {
        return nullptr;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    listing->settled = nanoseconds(stamp.changed) + SettleNanoseconds < nanoseconds(now) &&
                       nanoseconds(stamp.modified) + SettleNanoseconds < nanoseconds(now);
    return listing;
}

// The name on disk in the directory that matches the name case-insensitively.
// directoryFound tells whether the directory itself could be read.
// seen receives the directory's stamp as it was looked at, for a change the
// caller makes next; known is that stamp when the caller has just taken it.
std::optional<std::string> findFolded(const std::string& directory, std::string_view name,
                                      bool& directoryFound,
                                      std::optional<DirectoryStamp>* seen = nullptr,
                                      const std::optional<DirectoryStamp>& known = std::nullopt) {
    directoryFound = false;
    const auto stamp = known ? known : stampOf(directory);
    if (!stamp) {
        return std::nullopt;
    }
    if (seen != nullptr) {
        *seen = stamp;
    }
    const DirectoryListing* listing = nullptr;
    std::unique_ptr<DirectoryListing> transient;
    const auto it = listings.find(keyOf(*stamp));
    if (it != listings.end() && it->second->settled && it->second->stamp == *stamp) {
        listing = it->second.get();
    } else {
        transient = readListing(directory, *stamp);
        if (!transient) {
            return std::nullopt;
        }
        listing = transient.get();
    }
    directoryFound = true;
    std::optional<std::string> found;
    if (const auto match = listing->names.find(dosFoldedName(name));
        match != listing->names.end()) {
        found = match->second;
    }
    if (transient) {
        if (listings.size() >= ListingsKept) {
            listings.clear();
        }
        listings[keyOf(*stamp)] = std::move(transient);
    }
    return found;
}

// The directory part of a host path with its final slash ("." for a bare
// name), and the last name.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A change this module is about to make to a directory's names, with the
// directory's stamp from before it, so that a listing that was already out of
// date is forgotten rather than patched.
struct NameChange {
    std::string directory;
    std::optional<DirectoryStamp> before;
};

struct NameEdit {
    std::string name;
    bool added;
};

// known: the directory's stamp when the caller has just seen it, so that it
// need not be looked at again.
NameChange prepareNameChange(const std::string& path,
                             const std::optional<DirectoryStamp>& known = std::nullopt) {
    NameChange change;
    change.directory = splitLast(path).first;
    if (!listings.empty()) {
        change.before = known ? known : stampOf(change.directory);
    }
    return change;
}

// Brings a remembered listing up to date after the change was made. Anything
// it cannot account for makes it forget the listing.
void applyNameChange(const NameChange& change, const std::vector<NameEdit>& edits) {
    if (!change.before) {
        return;
    }
    const auto it = listings.find(keyOf(*change.before));
    if (it == listings.end()) {
        return;
    }
    DirectoryListing& listing = *it->second;
    const auto after = stampOf(change.directory);
    if (!after || !listing.settled || !(listing.stamp == *change.before) ||
        keyOf(*after) != it->first) {
        listings.erase(it);
        return;
    }
    for (const NameEdit& edit : edits) {
        const std::string key = dosFoldedName(edit.name);
        if (edit.added) {
            if (!listing.names.try_emplace(key, edit.name).second) {
                listings.erase(it);
                return;
            }
        } else {
            const auto entry = listing.names.find(key);
            if (listing.hasCaseTwins || entry == listing.names.end() ||
                entry->second != edit.name) {
                listings.erase(it);
                return;
            }
            listing.names.erase(entry);
        }
    }
    listing.stamp = *after;
}

// ---------------------------------------------------------------------------
// Path translation.

// The path with its drive mapped and backslashes made slashes, split into the
// drive's directory (taken as the environment gives it, never searched) and
// the rest.
struct SpelledPath {
    std::string root;
    std::string rest;
};

bool hasDriveLetter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string driveVariable(char letter) {
    std::string variable(DriveVariablePrefix);
    variable += static_cast<char>(letter & ~0x20);
    return variable;
}

std::optional<SpelledPath> spellHostPath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    SpelledPath out;
    if (hasDriveLetter(path)) {
        const std::string variable = driveVariable(path[0]);
        const char* directory = std::getenv(variable.c_str());
        if (directory == nullptr || *directory == '\0') {
            return std::nullopt;
        }
        out.root = directory;
        while (out.root.size() > 1 && out.root.back() == '/') {
            out.root.pop_back();
        }
        if (out.root == "/") {
            out.root.clear();
        }
        path.remove_prefix(2);
        // "C:GT" is "C:\GT": there is no current directory per drive.
        if (path.empty() || (path.front() != '\\' && path.front() != '/')) {
            out.rest.push_back('/');
        }
    }
    out.rest.append(path);
    std::replace(out.rest.begin(), out.rest.end(), '\\', '/');
    return out;
}

enum WalkResult { WalkFound, WalkNameMissing, WalkDirectoryMissing };

// Appends the names of rest (slash-separated) to out, each matched on disk.
// Once a name exists in no spelling, that name and the rest are appended as
// spelled, and the result tells whether its directory was there at all.
// reached receives the stamp of the directory the whole of rest names, when
// one look at it found every name as spelled.
WalkResult walkNames(std::string& out, std::string_view rest,
                     std::optional<DirectoryStamp>* reached = nullptr) {
    // Most often every name is spelled as on the disk: one look at the whole
    // path answers for all of them.
    if (!rest.empty()) {
        struct stat st {};
        if (::lstat((out + std::string(rest)).c_str(), &st) == 0) {
            // With its final slash the look went through a link to a
            // directory, as a look at the directory itself does.
            if (reached != nullptr && rest.ends_with('/') && S_ISDIR(st.st_mode)) {
                *reached = stampFrom(st);
            }
            out.append(rest);
            return WalkFound;
        }
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        const std::string_view name = rest.substr(start, end - start);
        if (!name.empty()) {
            std::string candidate = out + std::string(name);
            if (name != "." && name != ".." && !lexists(candidate)) {
                bool directoryFound = false;
                const auto found =
                    findFolded(out.empty() ? std::string(".") : out, name, directoryFound);
                if (!found) {
                    out.append(rest.substr(start));
                    return directoryFound ? WalkNameMissing : WalkDirectoryMissing;
                }
                candidate = out + *found;
            }
            out = std::move(candidate);
        }
        if (end < rest.size()) {
            out += '/';
        }
        start = end + 1;
    }
    return WalkFound;
}

// A resolved path and what resolving it learnt of its last name, so that the
// operation that asked does not look again.
struct ResolvedPath {
    std::string path;
    bool exists = false;      // an entry of that name is in its directory
    bool statusKnown = false; // status holds the entry's lstat
    struct stat status {};
    // The stamp of the directory the last name was looked up in, when the
    // lookup had to consult its listing.
    std::optional<DirectoryStamp> directory;
};

// The stamp of the directory that holds the resolved name, when resolving
// looked at it. A path with a trailing slash names no entry of that
// directory by its last part.
std::optional<DirectoryStamp> seenStamp(const ResolvedPath& resolved) {
    return resolved.path.ends_with('/') ? std::nullopt : resolved.directory;
}

// Looks the last name up in the resolved directory dir (with its final
// slash). exactTried: the name as spelled was already found missing there;
// dirStamp: the directory's stamp, when it was just taken.
WalkResult lookUpLastName(const std::string& dir, std::string_view name, bool exactTried,
                          ResolvedPath& result,
                          const std::optional<DirectoryStamp>& dirStamp = std::nullopt) {
    std::string candidate = dir + std::string(name);
    const bool relative = name == "." || name == "..";
    if (relative || !exactTried) {
        if (::lstat(candidate.c_str(), &result.status) == 0) {
            result.path = std::move(candidate);
            result.exists = true;
            result.statusKnown = true;
            return WalkFound;
        }
        if (relative) {
            result.path = std::move(candidate);
            return WalkFound;
        }
    }
    bool directoryFound = false;
    const auto found = findFolded(dir.empty() ? std::string(".") : dir, name, directoryFound,
                                  &result.directory, dirStamp);
    if (!found) {
        result.path = std::move(candidate);
        return directoryFound ? WalkNameMissing : WalkDirectoryMissing;
    }
    result.path = dir + *found;
    result.exists = true;
    return WalkFound;
}

// The key under which a spelled directory's resolution is remembered. A
// relative directory depends on the current directory, so its key holds that
// too (a NUL, which no path holds, keeps the two apart); none when the
// current directory cannot be told.
std::optional<std::string> directoryKey(const std::string& spelledDirectory) {
    if (spelledDirectory.starts_with('/')) {
        return spelledDirectory;
    }
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        return std::nullopt;
    }
    std::string key(cwd.data());
    key += '\0';
    key += spelledDirectory;
    return key;
}

// exactMissing: the caller has just found the path as spelled missing (an
// open of it failed with ENOENT or ENOTDIR), so it is not looked at again.
ResolvedPath resolve(const SpelledPath& spelled, bool exactMissing = false) {
    ResolvedPath result;
    const std::string full = spelled.root + spelled.rest;
    if (!exactMissing && ::lstat(full.c_str(), &result.status) == 0) {
        result.path = full;
        result.exists = true;
        result.statusKnown = true;
        return result;
    }
    // The directory part first, remembered once every name of it was found;
    // then the last name in it.
    std::string_view rest = spelled.rest;
    std::string trailing;
    while (rest.size() > 1 && rest.back() == '/') {
        rest.remove_suffix(1);
        trailing += '/';
    }
    const auto slash = rest.rfind('/');
    const std::string_view directoryPart =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash + 1);
    const std::string_view lastName = rest.substr(directoryPart.size());
    const std::string spelledDirectory = spelled.root + std::string(directoryPart);
    // The directory as spelled with the last name as spelled is the path
    // just found missing, unless a trailing slash made the difference.
    const auto exactTried = [&](const std::string& dir) {
        return trailing.empty() && dir == spelledDirectory;
    };

    const std::optional<std::string> key = directoryKey(spelledDirectory);
    if (key) {
        if (const auto it = resolvedDirectories.find(*key); it != resolvedDirectories.end()) {
            const std::string dir = it->second;
            if (lastName.empty() ||
                lookUpLastName(dir, lastName, exactTried(dir), result) != WalkDirectoryMissing) {
                if (lastName.empty()) {
                    result.path = dir;
                }
                result.path += trailing;
                return result;
            }
            // The remembered directory has gone: find the path afresh.
            resolvedDirectories.erase(it);
            result = ResolvedPath{};
        }
    }
    std::string dir = spelled.root;
    std::optional<DirectoryStamp> reached;
    if (walkNames(dir, directoryPart, &reached) != WalkFound) {
        dir.append(lastName);
        result.path = dir + trailing;
        return result;
    }
    if (key) {
        if (resolvedDirectories.size() >= ResolvedDirectoriesKept) {
            resolvedDirectories.clear();
        }
        resolvedDirectories.emplace(*key, dir);
    }
    if (lastName.empty()) {
        result.path = dir;
    } else {
        lookUpLastName(dir, lastName, exactTried(dir), result, reached);
    }
    result.path += trailing;
    return result;
}

std::optional<ResolvedPath> resolveDosPath(std::string_view path) {
    const auto spelled = spellHostPath(path);
    if (!spelled) {
        return std::nullopt;
    }
    return resolve(*spelled);
}

std::optional<std::string> resolvePath(std::string_view path) {
    auto resolved = resolveDosPath(path);
    if (!resolved) {
        return std::nullopt;
    }
    return std::move(resolved->path);
}

// ---------------------------------------------------------------------------
// Descriptors.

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

// Whether a descriptor opened for reading may be read as a file: a
// directory opens for reading but is no file. (One opened for writing cannot
// be a directory: the open itself refuses.)
bool readableAsFile(int fd, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        return true;
    }
    struct stat st {};
    return ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
}

// How openHost opens: whether a directory opened for reading is refused (a
// caller that reads at once learns it from the read), and where to tell
// whether the open made the file.
struct OpenHow {
    bool refuseDirectory = true;
    bool* created = nullptr;
};

int openChecked(const std::string& path, int flags, const OpenHow& how) {
    const int fd = openRetrying(path, flags, CreatedFileMode);
    if (fd >= 0 && how.refuseDirectory && !readableAsFile(fd, flags)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

bool runningAsRoot() {
    static const bool root = ::geteuid() == 0;
    return root;
}

// A run as root would leave the files and directories it creates (the log,
// the lock, a pointer file, TANDRIX) to root, where the board's own user
// could no longer write them: what it creates takes the owner and group of
// the directory it is created in, as a rewritten message file keeps its
// original's. A file that keeps root's owner still serves this run, so a
// refused change is not an error. seen: the directory's stamp, when it was
// just looked at.
void giveToDirectoryOwner(int fd, const std::string& directory,
                          const std::optional<DirectoryStamp>& seen = std::nullopt) {
    if (!runningAsRoot()) {
        return;
    }
    const std::optional<DirectoryStamp> parent =
        seen ? seen : stampOf(directory.empty() ? std::string(".") : directory);
    if (!parent) {
        return;
    }
    // What was just created belongs to this user, in the group of a
    // set-group-ID directory or else in this user's own: given away only
    // when that is not the directory's.
    static const uid_t user = ::geteuid();
    static const gid_t ownGroup = ::getegid();
    const gid_t group = (parent->mode & S_ISGID) != 0 ? parent->group : ownGroup;
    if (user != parent->owner || group != parent->group) {
        const int ignored = ::fchown(fd, parent->owner, parent->group);
        (void)ignored;
    }
}

// Opens a path for the given access. A file that did not exist before is added
// to the remembered listing of its directory.
int openHost(std::string_view path, int flags, bool writing, const OpenHow& how = {}) {
    platformService();
    if (how.created != nullptr) {
        *how.created = false;
    }
    if (writing) {
        ignoreFileSizeSignal();
    }
    const auto spelled = spellHostPath(path);
    if (!spelled) {
        return -1;
    }
    // A name spelled as it is on disk opens at once; only a miss needs the
    // case-insensitive search, which for a file to create also tells that no
    // other spelling of its name is there.
    const std::string full = spelled->root + spelled->rest;
    int fd = openChecked(full, flags & ~O_CREAT, how);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
        return fd;
    }
    const int missing = errno;
    const ResolvedPath host = resolve(*spelled, true);
    if ((flags & O_CREAT) == 0 || host.exists) {
        if (host.path == full && !host.exists) {
            errno = missing;
            return -1;
        }
        return openChecked(host.path, flags, how);
    }
    const std::optional<DirectoryStamp> seen = seenStamp(host);
    const NameChange change = prepareNameChange(host.path, seen);
    // A file this open creates, and only such a file, is given to the
    // directory's owner below: O_EXCL tells which it is.
    bool creating = true;
    fd = openChecked(host.path, flags | O_EXCL, how);
    if (fd < 0 && errno == EEXIST) {
        creating = false;
        fd = openChecked(host.path, flags, how);
    }
    if (fd < 0) {
        return -1;
    }
    if (creating) {
        giveToDirectoryOwner(fd, splitLast(host.path).first, seen);
        applyNameChange(change, {{splitLast(host.path).second, true}});
        if (how.created != nullptr) {
            *how.created = true;
        }
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Closes a descriptor; false when the close reported an error (a delayed write
// error of the file system), EINTR included, since the data may not be whole.
bool closeDescriptor(int& fd) {
    const bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
}

int textWriteFlags(TextWriteMode mode) {
    return O_WRONLY | O_CREAT | (mode == TextAppend ? O_APPEND : O_TRUNC);
}

constexpr std::array<int, 4> BinaryOpenFlags = {
    0,                           // unused
    O_RDONLY,                    // BinaryRead
    O_RDWR | O_CREAT,            // BinaryReadWrite
    O_WRONLY | O_CREAT | O_TRUNC // BinaryCreate
};

// Fills the reader's buffer; false at the end of the data. A Ctrl-Z in what
// was read ends the data there.
bool refill(TextReader& reader) {
    reader.pos = 0;
    reader.length = 0;
    if (reader.ended || reader.fd < 0) {
        reader.ended = true;
        return false;
    }
    platformService();
    const long got = readDescriptor(reader.fd, reader.buffer.data(), reader.buffer.size(), -1);
    if (got <= 0) {
        reader.failed = got < 0;
        reader.ended = true;
        return false;
    }
    reader.length = static_cast<std::size_t>(got);
    if (const void* ctrlZ = std::memchr(reader.buffer.data(), 0x1A, reader.length)) {
        reader.length =
            static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - reader.buffer.data());
        reader.ended = true;
    }
    return reader.length > 0;
}

// Appends a span of the buffer without its carriage returns.
void appendWithoutReturns(std::string& line, const char* data, std::size_t size) {
    while (size > 0) {
        const void* cr = std::memchr(data, '\r', size);
        const std::size_t piece =
            cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : size;
        line.append(data, piece);
        if (cr == nullptr) {
            return;
        }
        data += piece + 1;
        size -= piece + 1;
    }
}

// Copies bytes into the writer's buffer, writing it out whenever it fills.
void bufferBytes(TextWriter& writer, const char* data, std::size_t size) {
    while (size > 0) {
        if (writer.length == writer.buffer.size() && !flushTextWriter(writer)) {
            return;
        }
        const std::size_t piece = std::min(size, writer.buffer.size() - writer.length);
        std::memcpy(writer.buffer.data() + writer.length, data, piece);
        writer.length += piece;
        data += piece;
        size -= piece;
    }
}

} // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> foldedHostName(const std::string& hostDirectory, std::string_view name) {
    HostFile directory;
    if (openHostDirectory(directory, hostDirectory) != 0) {
        return std::nullopt;
    }
    return foldedHostNameIn(directory, name);
}

std::optional<std::string> foldedHostNameIn(const HostFile& directory, std::string_view name) {
    const std::string folded = dosFoldedName(name);
    std::optional<std::string> found;
    const int error =
        readDirectoryEntries(directory.fd, [&](std::string_view entry, unsigned char) {
            if (entry.size() == folded.size() && dosFoldedName(entry) == folded &&
                (!found || entry < *found)) {
                found = std::string(entry);
            }
        });
    return error == 0 ? found : std::nullopt;
}

void giveMadeFileToDirectoryOwner(int fd, const std::string& hostFilePath) {
    giveToDirectoryOwner(fd, splitLast(hostFilePath).first, std::nullopt);
}

std::string dosDriveVariable(std::string_view path) {
    return hasDriveLetter(path) ? driveVariable(path[0]) : std::string();
}

std::string dosCurrentDirectory() {
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        return {};
    }
    return cwd.data();
}

std::optional<std::string> hostPath(std::string_view path) {
    return resolvePath(path);
}

void dosForgetNames() {
    listings.clear();
    resolvedDirectories.clear();
}

TextReader::~TextReader() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool openTextReader(TextReader& reader, std::string_view path) {
    if (reader.fd >= 0) {
        closeTextReader(reader);
    }
    reader.pos = 0;
    reader.length = 0;
    reader.ended = false;
    reader.failed = false;
    reader.fd = openHost(path, O_RDONLY, false);
    if (reader.fd < 0) {
        reader.ended = true;
        return false;
    }
    return true;
}

int readTextChar(TextReader& reader) {
    for (;;) {
        if (reader.pos == reader.length && !refill(reader)) {
            return -1;
        }
        const char c = reader.buffer[reader.pos++];
        if (c != '\r') {
            return static_cast<unsigned char>(c);
        }
    }
}

bool readTextLine(TextReader& reader, std::string& line) {
    line.clear();
    for (;;) {
        if (reader.pos == reader.length && !refill(reader)) {
            // Carriage returns alone at the end make no line: DOS drops them
            // before anything is stored.
            return !line.empty();
        }
        const char* start = reader.buffer.data() + reader.pos;
        const std::size_t available = reader.length - reader.pos;
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t span =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1
                          : available;
        appendWithoutReturns(line, start, span);
        reader.pos += span;
        if (lf != nullptr) {
            return true;
        }
    }
}

void closeTextReader(TextReader& reader) {
    const bool wasOpen = reader.fd >= 0;
    if (wasOpen) {
        closeDescriptor(reader.fd);
    }
    reader.ended = true;
    reader.pos = 0;
    reader.length = 0;
    if (wasOpen) {
        platformService();
    }
}

TextWriter::~TextWriter() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool openTextWriter(TextWriter& writer, std::string_view path, TextWriteMode mode) {
    if (writer.fd >= 0) {
        closeTextWriter(writer, false);
    }
    writer.length = 0;
    writer.failed = false;
    writer.fd = openHost(path, textWriteFlags(mode), true);
    if (writer.fd < 0) {
        writer.failed = true;
        return false;
    }
    return true;
}

void writeText(TextWriter& writer, std::string_view text) {
    if (writer.fd < 0) {
        writer.failed = true;
        return;
    }
    while (!text.empty() && !writer.failed) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            bufferBytes(writer, text.data(), text.size());
            return;
        }
        bufferBytes(writer, text.data(), lf);
        bufferBytes(writer, "\r\n", 2);
        text.remove_prefix(lf + 1);
    }
}

bool flushTextWriter(TextWriter& writer) {
    if (writer.fd < 0) {
        writer.failed = true;
        return false;
    }
    if (writer.length > 0) {
        if (!writer.failed && !writeAll(writer.fd, writer.buffer.data(), writer.length)) {
            writer.failed = true;
        }
        // After a failure the rest is dropped: the file is already incomplete.
        writer.length = 0;
    }
    return !writer.failed;
}

bool closeTextWriter(TextWriter& writer, bool syncToDisk) {
    if (writer.fd < 0) {
        return false;
    }
    flushTextWriter(writer);
    if (syncToDisk && !writer.failed && ::fsync(writer.fd) != 0) {
        writer.failed = true;
    }
    if (!closeDescriptor(writer.fd)) {
        writer.failed = true;
    }
    // After the close, so that a break that ends the program finds the file
    // complete and closed.
    platformService();
    return !writer.failed;
}

BinaryFile::~BinaryFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool openBinaryFile(BinaryFile& file, std::string_view path, BinaryOpenMode mode) {
    if (file.fd >= 0) {
        closeBinaryFile(file);
    }
    file.created = false;
    if (mode < BinaryRead || mode > BinaryCreate) {
        return false;
    }
    file.fd = openHost(path, BinaryOpenFlags[mode], mode != BinaryRead,
                       OpenHow{.refuseDirectory = true, .created = &file.created});
    return file.fd >= 0;
}

long dosReadFile(std::string_view path, void* data, std::size_t size) {
    // A directory under the name fails the read.
    const int fd = openHost(path, O_RDONLY, false, OpenHow{.refuseDirectory = false});
    if (fd < 0) {
        return -1;
    }
    const long got = readDescriptor(fd, static_cast<char*>(data), size, 0);
    const int error = errno;
    ::close(fd);
    platformService();
    errno = error;
    return got;
}

long readBinary(BinaryFile& file, void* data, std::size_t size) {
    if (file.fd < 0) {
        return -1;
    }
    return readDescriptor(file.fd, static_cast<char*>(data), size, -1);
}

bool writeBinary(BinaryFile& file, const void* data, std::size_t size) {
    return file.fd >= 0 && writeAll(file.fd, static_cast<const char*>(data), size);
}

bool writeBinaryAt(BinaryFile& file, const void* data, std::size_t size, long offset) {
    if (file.fd < 0 || offset < 0) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(file.fd, bytes, size, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

bool stampBinaryFile(const BinaryFile& file, FileStamp& stamp) {
    return file.fd >= 0 && stampDescriptor(file.fd, stamp) == 0;
}

bool seekBinary(BinaryFile& file, long offset) {
    return file.fd >= 0 && offset >= 0 && ::lseek(file.fd, offset, SEEK_SET) == offset;
}

LockResult lockBinaryFile(BinaryFile& file) {
    return lockDescriptor(file.fd);
}

bool syncBinary(BinaryFile& file) {
    return file.fd >= 0 && ::fsync(file.fd) == 0;
}

bool closeBinaryFile(BinaryFile& file) {
    if (file.fd < 0) {
        return false;
    }
    const bool closed = closeDescriptor(file.fd);
    platformService();
    return closed;
}

namespace {

// The entry's lstat, from the resolution when it looked.
bool statusOf(const ResolvedPath& resolved, struct stat& status) {
    if (resolved.statusKnown) {
        status = resolved.status;
        return true;
    }
    return resolved.exists && ::lstat(resolved.path.c_str(), &status) == 0;
}

} // namespace

bool dosRename(std::string_view from, std::string_view to) {
    platformService();
    const auto source = resolveDosPath(from);
    const auto target = resolveDosPath(to);
    if (!source || !target) {
        return false;
    }
    struct stat sourceStat {};
    struct stat targetStat {};
    const bool sourceExists = statusOf(*source, sourceStat);
    const bool targetExisted = statusOf(*target, targetStat);
    // Two names of one file: the rename changes nothing, and neither may be
    // dropped from a listing.
    const bool sameFile = sourceExists && targetExisted && sourceStat.st_dev == targetStat.st_dev &&
                          sourceStat.st_ino == targetStat.st_ino;
    const std::string sourceDirectory = splitLast(source->path).first;
    const std::string targetDirectory = splitLast(target->path).first;
    // A stamp seen while resolving either name serves a directory they share.
    std::optional<DirectoryStamp> seen = seenStamp(*source);
    if (!seen && targetDirectory == sourceDirectory) {
        seen = seenStamp(*target);
    }
    const NameChange leaving = prepareNameChange(source->path, seen);
    const NameChange arriving = targetDirectory == sourceDirectory
                                    ? leaving
                                    : prepareNameChange(target->path, seenStamp(*target));
    if (::rename(source->path.c_str(), target->path.c_str()) != 0) {
        return false;
    }
    if (sameFile) {
        return true;
    }
    if (sourceExists && S_ISDIR(sourceStat.st_mode)) {
        dosForgetNames();
        return true;
    }
    NameEdit removed{splitLast(source->path).second, false};
    const bool sameDirectory =
        leaving.before && arriving.before && keyOf(*leaving.before) == keyOf(*arriving.before);
    if (sameDirectory) {
        std::vector<NameEdit> edits{removed};
        if (!targetExisted) {
            edits.push_back({splitLast(target->path).second, true});
        }
        applyNameChange(leaving, edits);
        return true;
    }
    applyNameChange(leaving, {removed});
    if (!targetExisted) {
        applyNameChange(arriving, {{splitLast(target->path).second, true}});
    }
    return true;
}

bool dosDelete(std::string_view path) {
    platformService();
    const auto host = resolveDosPath(path);
    if (!host) {
        return false;
    }
    const NameChange change = prepareNameChange(host->path, seenStamp(*host));
    if (::unlink(host->path.c_str()) != 0) {
        return false;
    }
    applyNameChange(change, {{splitLast(host->path).second, false}});
    return true;
}

bool dosMakeDirectory(std::string_view path) {
    platformService();
    const auto host = resolvePath(path);
    if (!host) {
        return false;
    }
    std::string directory = *host;
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    const NameChange change = prepareNameChange(directory);
    if (::mkdir(directory.c_str(), CreatedDirectoryMode) != 0) {
        return false;
    }
    if (const int fd = openRetrying(directory, O_RDONLY | O_DIRECTORY); fd >= 0) {
        giveToDirectoryOwner(fd, splitLast(directory).first, change.before);
        ::close(fd);
    }
    applyNameChange(change, {{splitLast(directory).second, true}});
    return true;
}

bool dosFileExists(std::string_view path) {
    const auto host = resolveDosPath(path);
    struct stat st {};
    if (!host || !statusOf(*host, st)) {
        return false;
    }
    if (S_ISLNK(st.st_mode) && ::stat(host->path.c_str(), &st) != 0) {
        return false;
    }
    return S_ISREG(st.st_mode);
}

bool dosFileWritable(std::string_view path) {
    const int fd = openHost(path, O_WRONLY, true);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool dosSyncDirectory(std::string_view directory) {
    const auto host = resolvePath(directory);
    if (!host) {
        return false;
    }
    int fd = openRetrying(*host, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    return closeDescriptor(fd) && synced;
}

namespace {

// The path itself or its nearest existing parent, opened for syncfs and
// statvfs; "." when nothing of it exists (a relative path).
std::string nearestExisting(std::string path) {
    for (;;) {
        struct stat st {};
        if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
            return path;
        }
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            return ".";
        }
        path.resize(slash == 0 ? 1 : slash);
    }
}

} // namespace

bool dosSyncFileSystem(std::string_view path) {
    const auto host = resolvePath(path);
    if (!host) {
        return false;
    }
    int fd = openRetrying(nearestExisting(*host), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::syncfs(fd) == 0;
    return closeDescriptor(fd) && synced;
}

std::string dosFoldedName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = static_cast<char>(fold(c));
    }
    return out;
}

bool dosWildcardMatch(std::string_view pattern, std::string_view name) {
    // Greedy match with one point to return to: the last star seen.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<std::string> dosFindFiles(std::string_view directory, std::string_view pattern) {
    return dosMatchingNames(dosListFiles(directory), pattern);
}

std::vector<std::string> dosMatchingNames(const std::vector<std::string>& names,
                                          std::string_view pattern) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        if (dosWildcardMatch(pattern, name)) {
            found.push_back(name);
        }
    }
    return found;
}

int dosOpenDirectoryAsSpelled(HostFile& directory, std::string_view path, std::string& host) {
    closeHostFile(directory);
    host.clear();
    const auto spelled = spellHostPath(path);
    if (!spelled) {
        return ENOENT;
    }
    host = spelled->root + spelled->rest;
    const int fd = openRetrying(host, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return errno;
    }
    directory.fd = fd;
    return 0;
}

int dosOpenDirectory(HostFile& directory, std::string_view path, std::string& host) {
    // As spelled first; only a miss needs the case-insensitive search.
    const int missing = dosOpenDirectoryAsSpelled(directory, path, host);
    if (missing == 0 || (missing != ENOENT && missing != ENOTDIR)) {
        return missing;
    }
    const auto spelled = spellHostPath(path);
    if (!spelled) {
        return missing;
    }
    std::string found = resolve(*spelled, true).path;
    if (found == host) {
        return missing;
    }
    host = std::move(found);
    const int fd = openRetrying(host, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return errno;
    }
    directory.fd = fd;
    return 0;
}

std::vector<std::string> dosListFiles(const HostFile& directory) {
    std::vector<std::string> found;
    readDirectoryEntries(directory.fd, [&](std::string_view name, unsigned char type) {
        if (name.front() == '.') {
            return;
        }
        bool regular = type == DT_REG;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(directory.fd, std::string(name).c_str(), &st, 0) == 0 &&
                      S_ISREG(st.st_mode);
        }
        if (regular) {
            found.emplace_back(name);
        }
    });
    return found;
}

std::vector<std::string> dosListFiles(std::string_view directory) {
    HostFile opened;
    std::string host;
    // An empty path is the current directory, as its listing always was.
    if (dosOpenDirectory(opened, directory.empty() ? std::string_view(".") : directory, host) !=
        0) {
        return {};
    }
    return dosListFiles(opened);
}

std::uint64_t dosFreeBytes(std::string_view path) {
    const auto host = resolvePath(path);
    if (!host) {
        return 0;
    }
    struct statvfs fs {};
    if (::statvfs(nearestExisting(*host).c_str(), &fs) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

namespace {

bool isVariableName(std::string_view name) {
    return !name.empty() &&
           name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

} // namespace

std::optional<std::string> dosGetEnv(std::string_view name) {
    if (!isVariableName(name)) {
        return std::nullopt;
    }
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void dosSetEnv(std::string_view name, std::string_view value) {
    if (!isVariableName(name) || value.find('\0') != std::string_view::npos) {
        return;
    }
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}
