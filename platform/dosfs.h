// DOS files on Linux.
//
// Paths come as the program builds them (drive letters, backslashes) or as a
// Linux user writes them. A drive letter X: maps to the directory named by the
// environment variable VELDRAN_DRIVE_X; an unmapped drive cannot be opened,
// like a missing disk. Backslashes separate names. Every name is found
// case-insensitively (an exact match first); a created file or directory gets
// the name as the program spells it. Relative paths are relative to the
// current directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t DosStreamBuffer = 4096;

// The Linux path for a DOS or Linux path, each existing name matched
// case-insensitively; names that do not exist are kept as spelled. Empty when
// the path names an unmapped drive.
std::optional<std::string> hostPath(std::string_view path);

// A DOS text stream opened for reading: carriage returns are dropped and a
// Ctrl-Z byte ends the data.
struct TextReader {
    int fd = -1;
    std::array<char, DosStreamBuffer> buffer{};
    std::size_t pos = 0;
    std::size_t length = 0;
    bool ended = false;
    TextReader() = default;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;
    ~TextReader();
};

bool openTextReader(TextReader& reader, std::string_view path);
// One character, or -1 at the end of the data.
int readTextChar(TextReader& reader);
// One whole line with its line feed (none on a last line without one); false
// at the end of the data. The line may be of any length.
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

bool openTextWriter(TextWriter& writer, std::string_view path, TextWriteMode mode);
void writeText(TextWriter& writer, std::string_view text);
// Writes out the buffer without closing (the log after each line).
bool flushTextWriter(TextWriter& writer);
// Flushes, optionally waits until the data is on the disk (fsync), closes.
// False when any write, the flush, the sync or the close failed.
bool closeTextWriter(TextWriter& writer, bool syncToDisk);

// A binary file (configuration, pointer file): no translation.
enum BinaryOpenMode {
    BinaryRead = 1,        // read only
    BinaryReadWrite = 2,   // read and write, created if missing, not truncated
    BinaryCreate = 3,      // write only, created or truncated
};

struct BinaryFile {
    int fd = -1;
    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    ~BinaryFile();
};

bool openBinaryFile(BinaryFile& file, std::string_view path, BinaryOpenMode mode);
// Bytes read (fewer at the end of the file), or -1 on an error.
long readBinary(BinaryFile& file, void* data, std::size_t size);
// True when every byte was written.
bool writeBinary(BinaryFile& file, const void* data, std::size_t size);
bool seekBinary(BinaryFile& file, long offset);
bool syncBinary(BinaryFile& file);
bool closeBinaryFile(BinaryFile& file);

bool dosRename(std::string_view from, std::string_view to);
bool dosDelete(std::string_view path);
bool dosMakeDirectory(std::string_view path);
bool dosFileExists(std::string_view path);
// Waits until the directory's entries (renames, deletions) are on the disk.
bool dosSyncDirectory(std::string_view directory);

// The names (as stored on disk) of the regular files in a directory that match
// a DOS wildcard such as "*.MES" or "*.$H$", compared case-insensitively, in
// the order the directory returns them. A missing directory gives none.
std::vector<std::string> dosFindFiles(std::string_view directory, std::string_view pattern);

// Free bytes for an unprivileged user on the file system that holds the path
// (or its nearest existing parent); 0 when none can be found.
std::uint64_t dosFreeBytes(std::string_view path);

// Environment variables.
std::optional<std::string> dosGetEnv(std::string_view name);
void dosSetEnv(std::string_view name, std::string_view value);
