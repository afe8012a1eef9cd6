#include "trim/pointerfile.h"

#include "platform/dosfs.h"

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

// Writes the two bytes into a new work file and brings them to the disk.
int writePointerWork(const std::string& workPath, std::uint16_t lastChecked) {
    BinaryFile file;
    errno = 0;
    if (!openBinaryFile(file, workPath, BinaryCreate)) {
        return lastError();
    }
    const std::array<unsigned char, 2> bytes = {static_cast<unsigned char>(lastChecked & 0xFF),
                                                static_cast<unsigned char>(lastChecked >> 8)};
    errno = 0;
    if (!writeBinary(file, bytes.data(), bytes.size()) || !syncBinary(file)) {
        return lastError();
    }
    errno = 0;
    return closeBinaryFile(file) ? 0 : lastError();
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
    std::string workPath(areaPath);
    workPath += PointerWorkFileName;
    int error = writePointerWork(workPath, lastChecked);
    if (error == 0) {
        errno = 0;
        if (!dosRename(workPath, pointerFilePath(areaPath))) {
            error = lastError();
        }
    }
    if (error != 0) {
        dosDelete(workPath);
    }
    return error;
}

void deletePointerFile(std::string_view areaPath) {
    dosDelete(pointerFilePath(areaPath));
}
