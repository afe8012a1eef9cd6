// Files by their Linux path, for the rewrite of message files.
//
// The DOS file calls resolve every name case-insensitively and hide the
// descriptor. Rewriting a whole area safely needs what they do not give: a
// descriptor held from the read of a message file to the moment its new text
// takes its name (to see whether a board node wrote to it meanwhile), the
// file's identity, size and modification time, exclusive creation, syncs and
// renames of names already resolved. Every call here retries an interrupted
// system call and reports the error number of a failure. None of them
// touches the screen or the keyboard, so background threads may make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An open descriptor, closed when the record goes.
struct HostFile {
    int fd = -1;
    HostFile() = default;
    HostFile(HostFile&& other) noexcept : fd(other.fd) { other.fd = -1; }
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile();
};

// What tells whether a file changed: its identity, size and modification
// time to the nanosecond, and the permissions a replacement must keep.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint32_t mode = 0; // type and permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool regular = false;
    bool sameContentAs(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
};

// A name in a host directory: one slash between them, none doubled.
std::string joinHostPath(std::string_view directory, std::string_view name);

// Each returns 0 when done, or the error number.
// Opens for reading without waiting on a FIFO that was put in a file's place.
int openHostRead(HostFile& file, const std::string& path);
// The same for a name in an open directory.
int openHostReadIn(HostFile& file, const HostFile& directory, const std::string& name);
// Opens a directory (for a lock or a sync); needs no write permission.
int openHostDirectory(HostFile& file, const std::string& path);
// A handle of its own on an open directory, to open names in it from other
// threads: it holds none of the directory's lock and may be closed apart.
int openHostDirectoryHandle(HostFile& file, const HostFile& directory);
// Opens a file that exists for reading and writing, without waiting on a
// FIFO.
int openHostReadWrite(HostFile& file, const std::string& path);
// Creates a file that must not exist yet, for writing, with the given mode.
int createHostFile(HostFile& file, const std::string& path, std::uint32_t mode);
int openHostAppend(HostFile& file, const std::string& path);
// Opens the file for appending, appends the bytes, brings the file to the
// disk and closes it.
int appendToHostFile(const std::string& path, std::string_view bytes);
int closeHostFile(HostFile& file);

// Bytes read into data (fewer only at the end of the file), or -1 with errno.
long readHost(HostFile& file, char* data, std::size_t size);
long readHostAt(HostFile& file, char* data, std::size_t size, std::int64_t offset);
int writeHost(HostFile& file, const char* data, std::size_t size);
// Moves the descriptor's offset back to the beginning of the file.
int rewindHost(HostFile& file);
int stampHost(const HostFile& file, FileStamp& stamp);
int stampHostPath(const std::string& path, FileStamp& stamp);
// The new file gets the permission bits of the original, and as root its
// owner and group, so GT and the board's other programs can still open it.
int copyHostMode(const HostFile& file, const FileStamp& original);
// The same for a new file known to have been created as `created` says:
// only what differs from the original is changed.
int matchHostMode(const HostFile& file, const FileStamp& original, const FileStamp& created);

int syncHost(HostFile& file);
// Everything written to the file system that holds the file reaches the disk.
int syncHostFileSystem(HostFile& file);
// Replaces whatever stands under the new name in one step.
int renameHostFile(const std::string& from, const std::string& to);
int removeHostFile(const std::string& path);
// A second name for the open file (a hard link made through the descriptor,
// so it is the very file that was read, whatever its name leads to now).
int linkHostFile(const HostFile& file, const std::string& to);
// A new directory (as root, given to the owner of the one it is made in);
// EEXIST when the name is taken.
int makeHostDirectory(const std::string& path);
int removeHostDirectory(const std::string& path);
// The names in a directory, "." and ".." left out, in no order.
int listHostDirectory(const std::string& path, std::vector<std::string>& names);

// How many descriptors the process may hold open at once (its open-file
// limit). The trimming run decides how to share them out.
std::size_t hostFilesOpenMax();
// Grows the process's descriptor table to hold `count` descriptors at once
// (no more than the limit allows), so that it need not grow while threads
// open files: the kernel grows a table that threads share only after every
// processor has passed a quiescent point, a wait of milliseconds that holds
// up every open and close meanwhile. Best called before any thread starts.
void reserveHostDescriptors(std::size_t count);

// Closes the descriptors on background threads, taking them from `files`.
// Closing the last descriptor of a file whose name is gone frees its blocks,
// which on a disk mounted with "discard" waits for the disk; the caller goes
// on meanwhile. Waits while more than `backlogMax` closes are still waiting.
void closeHostFilesLater(std::vector<HostFile>& files, std::size_t backlogMax);
// Waits until every close handed over has been done (so the free space of
// the disk is what it will be).
void waitForHostCloses();

enum LockResult { LockTaken, LockHeldElsewhere, LockUnavailable };
// An exclusive lock without waiting, held until the descriptor is closed.
LockResult lockHostFile(HostFile& file);

// The calls on a bare descriptor that the DOS files share with these.
// Reads until `size` bytes, the end of the file or a short read (which on a
// regular file is its end), retrying an interrupted call; from `offset`, or
// from the descriptor's own offset when it is negative. The bytes read, or -1
// with errno.
long readDescriptor(int fd, char* data, std::size_t size, std::int64_t offset);
// An exclusive lock without waiting (flock), held until the file is closed.
LockResult lockDescriptor(int fd);
// The stamp of the file open on the descriptor; 0 or the error number.
int stampDescriptor(int fd, FileStamp& stamp);
// The entries of the directory open on the descriptor, from its position (the
// whole directory when it was just opened), "." and ".." left out: each name
// with its type as the directory tells it (DT_REG, DT_DIR, DT_LNK, ...;
// DT_UNKNOWN where the file system does not say). 0 or the error number.
int readDirectoryEntries(
    int fd, const std::function<void(std::string_view name, unsigned char type)>& each);

// The clock the file system takes modification times from (its coarse
// real-time clock), in nanoseconds: a file modified after this was read
// carries a time no earlier than it.
std::int64_t fileSystemClockNs();

// The text of an error number, for the log and standard error.
std::string hostErrorText(int error);
// Whether the error means the disk or the user's quota is full.
bool isDiskFullError(int error);
