// DOS files on Linux.
//
// Paths come as the program builds them (drive letters, backslashes) or as a
// Linux user writes them. A drive letter X: maps to the directory named by the
// environment variable VELDRAN_DRIVE_X; an unmapped drive cannot be opened,
// like a missing disk. "C:GT" counts as "C:\GT". Backslashes separate names.
// Every name is found case-insensitively (an exact match first; letters A to Z
// only, other bytes as they are); a created file or directory gets the name as
// the program spells it. Relative paths are relative to the current directory.
//
// Every open, create, rename, delete, make-directory and close passes through
// platformService(), so a pending Ctrl-Break is handled there, as DOS does
// inside its file calls.
//
// Results, as everywhere in platform/: a call that can fail answers true when
// done and false when not; a read answers its count, or -1 on an error; an
// answer of more than two kinds is an enum (LockResult). Only the host file
// calls, and dosOpenDirectory, which opens a HostFile, answer the error
// number, for a rewrite must tell a full disk from any other failure.
#pragma once

#include "platform/hostfiles.h" // LockResult, FileStamp, HostFile

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The size of a stream's buffer, and so of each read and write of the disk.
constexpr std::size_t DosStreamBuffer = 4096;

// The Linux path for a DOS or Linux path, each existing name matched
// case-insensitively; names that do not exist are kept as spelled. Empty when
// the path names an unmapped drive or holds a NUL byte.
std::optional<std::string> hostPath(std::string_view path);

// A file just made at a Linux path (hostPath's answer) goes to the owner and
// group of its directory where the run is root, as everything the run makes
// does. Safe on any thread: it looks at no remembered listing.
void giveMadeFileToDirectoryOwner(int fd, const std::string& hostFilePath);

// The name in a Linux directory that a lookup of `name` finds when no entry
// is spelled exactly so: the one that matches it case-insensitively (of
// several, the lowest in byte order, as every lookup here chooses). None
// when no entry matches or the directory cannot be read. Read afresh, so
// safe on any thread.
std::optional<std::string> foldedHostName(const std::string& hostDirectory, std::string_view name);
// The same in a directory open and not read from yet.
std::optional<std::string> foldedHostNameIn(const HostFile& directory, std::string_view name);

// The environment variable that maps the path's drive letter
// ("VELDRAN_DRIVE_C" for "C:\GT"); empty when the path names no drive.
std::string dosDriveVariable(std::string_view path);
// The current directory relative paths are found from; empty when it cannot
// be told.
std::string dosCurrentDirectory();

// Forgets the remembered directory listings and resolved directories. The
// program's own file operations keep them up to date; call this after changing
// a directory behind this module's back within the same instant (tests).
void dosForgetNames();

// A DOS text stream opened for reading: carriage returns are dropped and a
// Ctrl-Z byte ends the data.
struct TextReader {
    int fd = -1;
    std::array<char, DosStreamBuffer> buffer{};
    std::size_t pos = 0;
    std::size_t length = 0;
    bool ended = false;  // no data beyond buffer[pos, length)
    bool failed = false; // a read error ended the data early
    TextReader() = default;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;
    ~TextReader();
};

// False when the file cannot be opened or is a directory.
bool openTextReader(TextReader& reader, std::string_view path);
// One character, or -1 at the end of the data.
int readTextChar(TextReader& reader);
// One whole line with its line feed (none on a last line without one); false
// at the end of the data. The line may be of any length and may hold NUL
// bytes. A read error also ends the data: check `failed` before trusting that
// the whole file was read (a rewrite must not replace a file it read only in
// part).
bool readTextLine(TextReader& reader, std::string& line);
void closeTextReader(TextReader& reader);

enum TextWriteMode { TextCreate = 1, TextAppend = 2 };

// A DOS text stream opened for writing: each line feed is written as carriage
// return, line feed. Every write error is remembered, so that closing can tell
// whether all the data reached the file.
struct TextWriter {
    int fd = -1;
    std::array<char, DosStreamBuffer> buffer{};
    std::size_t length = 0;
    bool failed = false;
    TextWriter() = default;
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;
    ~TextWriter();
};

// TextCreate creates the file or empties it; TextAppend creates it or adds to
// its end.
bool openTextWriter(TextWriter& writer, std::string_view path, TextWriteMode mode);
void writeText(TextWriter& writer, std::string_view text);
// Writes out the buffer without closing (the log after each line). False when
// this or any earlier write failed.
bool flushTextWriter(TextWriter& writer);
// Flushes, optionally waits until the data is on the disk (fsync), closes.
// False when any write, the flush, the sync or the close failed, or when the
// writer was not open.
bool closeTextWriter(TextWriter& writer, bool syncToDisk);

// A binary file (configuration, pointer file): no translation.
enum BinaryOpenMode {
    BinaryRead = 1,      // read only
    BinaryReadWrite = 2, // read and write, created if missing, not truncated
    BinaryCreate = 3,    // write only, created or truncated
};

struct BinaryFile {
    int fd = -1;
    bool created = false; // the open made the file
    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    ~BinaryFile();
};

// False when the file cannot be opened or is a directory.
bool openBinaryFile(BinaryFile& file, std::string_view path, BinaryOpenMode mode);
// Bytes read (fewer at the end of the file), or -1 on an error.
long readBinary(BinaryFile& file, void* data, std::size_t size);
// True when every byte was written.
bool writeBinary(BinaryFile& file, const void* data, std::size_t size);
// The same at a byte offset from the start, the file's own offset untouched.
bool writeBinaryAt(BinaryFile& file, const void* data, std::size_t size, long offset);
// The open file's identity, type and size.
bool stampBinaryFile(const BinaryFile& file, FileStamp& stamp);
// To a byte offset from the start of the file.
bool seekBinary(BinaryFile& file, long offset);
bool syncBinary(BinaryFile& file);
// The first `size` bytes of a file, in one open, read and close: the bytes
// read (fewer when the file is shorter), or -1 when it cannot be opened or
// read (a directory among them), errno telling why.
long dosReadFile(std::string_view path, void* data, std::size_t size);

// Takes an exclusive lock on an open file without waiting. The lock lasts
// until the file is closed (or the program ends, however it ends).
LockResult lockBinaryFile(BinaryFile& file);
bool closeBinaryFile(BinaryFile& file);

// Renames a file or directory. A file already under the new name is replaced
// in one step (DOS would refuse; the configuration save and the repair of a
// left-over work file rely on the replacement), so at every moment one of the
// two files is in place under the new name.
bool dosRename(std::string_view from, std::string_view to);
// Deletes a file (not a directory).
bool dosDelete(std::string_view path);
bool dosMakeDirectory(std::string_view path);
// True when the path names a regular file (or a link to one).
bool dosFileExists(std::string_view path);
// True when the path names a file that can be opened for writing; nothing is
// created, emptied or written.
bool dosFileWritable(std::string_view path);
// Opens a directory (for a lock or a listing; no write permission needed).
// host receives the Linux path opened, or the one tried when it cannot be
// opened; empty when the path has none (an unmapped drive, a NUL byte).
// 0 or the error number.
int dosOpenDirectory(HostFile& directory, std::string_view path, std::string& host);
// The same for the path exactly as spelled (its drive mapped, its
// backslashes made slashes), with no case-insensitive search where it
// misses: it looks at no remembered listing, so it is safe on any thread.
// ENOENT where the path has no Linux path.
int dosOpenDirectoryAsSpelled(HostFile& directory, std::string_view path, std::string& host);
// Waits until the directory's entries (renames, deletions) are on the disk.
bool dosSyncDirectory(std::string_view directory);
// Waits until everything written to the file system that holds the path (or
// its nearest existing parent) is on the disk: one call for a whole area's
// rewritten files.
bool dosSyncFileSystem(std::string_view path);

// The names (as stored on disk) of the regular files in a directory that match
// a DOS wildcard such as "*.MES" or "*.$H$", compared case-insensitively
// against the whole name (* any run of characters, ? any one character), in
// the order the directory returns them. Links to regular files count as files;
// directories, links to directories, devices and Linux hidden files (names
// beginning with a dot) do not. A missing directory gives none.
std::vector<std::string> dosFindFiles(std::string_view directory, std::string_view pattern);
// The names of all those regular files, in one listing of the directory, for
// callers that look for several patterns in it; and the names of a listing
// that match a pattern, in the listing's order.
std::vector<std::string> dosListFiles(std::string_view directory);
// The same from a directory opened by dosOpenDirectory and not yet read (an
// area's lock, which then serves its listing too).
std::vector<std::string> dosListFiles(const HostFile& directory);
std::vector<std::string> dosMatchingNames(const std::vector<std::string>& names,
                                          std::string_view pattern);
// Whether a name matches a DOS wildcard, as dosFindFiles compares them.
bool dosWildcardMatch(std::string_view pattern, std::string_view name);
// A name as every case-insensitive lookup of names sees it (letters A to Z
// folded, other bytes as they are): names that differ only in case give the
// same folded name.
std::string dosFoldedName(std::string_view name);

// Free bytes for an unprivileged user on the file system that holds the path
// (or its nearest existing parent); 0 when none can be found.
std::uint64_t dosFreeBytes(std::string_view path);

// Environment variables. A name that is empty or holds "=" or a NUL byte
// names no variable.
std::optional<std::string> dosGetEnv(std::string_view name);
void dosSetEnv(std::string_view name, std::string_view value);
