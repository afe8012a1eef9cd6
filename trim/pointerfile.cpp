#include "trim/pointerfile.h"

#include "platform/dosfs.h"
#include "platform/hostfiles.h"

#include <array>
#include <cerrno>

namespace {

constexpr std::string_view PointerFileName = "VELDRAN.CTL";
// The new pointer before it takes the pointer file's name; one a crash left
// is simply overwritten by the next store.
constexpr std::string_view PointerWorkFileName = "VELDRAN.$CT";

// The error of the step that just failed; a failure that set none still
// counts as an input/output error.
int lastError() {
    return errno != 0 ? errno : EIO;
}

using PointerBytes = std::array<unsigned char, 2>;

// Writes the two bytes at the start of the file, created when missing.
int writePointerBytes(BinaryFile& file, const std::string& path, BinaryOpenMode mode,
                      const PointerBytes& bytes, bool sync) {
    errno = 0;
    if (!openBinaryFile(file, path, mode)) {
        return lastError();
    }
    errno = 0;
    if (!seekBinary(file, 0) || !writeBinary(file, bytes.data(), bytes.size()) ||
        (sync && !syncBinary(file))) {
        return lastError();
    }
    errno = 0;
    return closeBinaryFile(file) ? 0 : lastError();
}

// A whole pointer file in place: two bytes written over two, in one write
// that does not truncate, leave the old pointer or the new one.
int overwritePointer(const std::string& path, const PointerBytes& bytes) {
    BinaryFile file;
    return writePointerBytes(file, path, BinaryReadWrite, bytes, false);
}

// No pointer yet: a file cut short reads as none, which is what stood there,
// and one that could not be written whole goes again.
int createPointer(const std::string& path, const PointerBytes& bytes) {
    BinaryFile file;
    const int error = writePointerBytes(file, path, BinaryReadWrite, bytes, false);
    if (error != 0) {
        closeBinaryFile(file);
        dosDelete(path);
    }
    return error;
}

// Anything else under the name (a pointer of another size, no regular
// file): the new pointer is written to a work file beside it, brought to the
// disk and renamed over it, or the work file goes and what stood stays.
int replacePointer(std::string_view areaPath, const PointerBytes& bytes) {
    std::string workPath(areaPath);
    workPath += PointerWorkFileName;
    BinaryFile file;
    int error = writePointerBytes(file, workPath, BinaryCreate, bytes, true);
    if (error == 0) {
        errno = 0;
        if (!dosRename(workPath, pointerFilePath(areaPath))) {
            error = lastError();
        }
    }
    if (error != 0) {
        closeBinaryFile(file);
        dosDelete(workPath);
    }
    return error;
}

} // namespace

std::string pointerFilePath(std::string_view areaPath) {
    std::string path(areaPath);
    path += PointerFileName;
    return path;
}

std::optional<std::uint16_t> readPointerFile(std::string_view areaPath) {
    BinaryFile file;
    if (!openBinaryFile(file, pointerFilePath(areaPath), BinaryRead)) {
        return std::nullopt;
    }
    std::array<unsigned char, 2> bytes{};
    const long got = readBinary(file, bytes.data(), bytes.size());
    closeBinaryFile(file);
    // A pointer cut short is no pointer: the whole area is read again.
    if (got != static_cast<long>(bytes.size())) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

int writePointerFile(std::string_view areaPath, std::uint16_t lastChecked) {
    const PointerBytes bytes = {static_cast<unsigned char>(lastChecked & 0xFF),
                                static_cast<unsigned char>(lastChecked >> 8)};
    const std::string path = pointerFilePath(areaPath);
    const std::optional<std::string> host = hostPath(path);
    FileStamp stamp;
    const int status = host ? stampHostPath(*host, stamp) : ENOENT;
    // The common cases cost no sync: an area run after run, and a first run
    // over hundreds of areas.
    if (status == 0 && stamp.regular && stamp.size == 2) {
        return overwritePointer(path, bytes);
    }
    if (host && status == ENOENT) {
        return createPointer(path, bytes);
    }
    return replacePointer(areaPath, bytes);
}

void deletePointerFile(std::string_view areaPath) {
    dosDelete(pointerFilePath(areaPath));
}
