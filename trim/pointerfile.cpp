#include "trim/pointerfile.h"

#include "platform/dosfs.h"

#include <array>

namespace {

constexpr std::string_view PointerFileName = "VELDRAN.CTL";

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

bool writePointerFile(std::string_view areaPath, std::uint16_t lastChecked) {
    BinaryFile file;
    if (!openBinaryFile(file, pointerFilePath(areaPath), BinaryReadWrite)) {
        return false;
    }
    const std::array<unsigned char, 2> bytes = {static_cast<unsigned char>(lastChecked & 0xFF),
                                                static_cast<unsigned char>(lastChecked >> 8)};
    const bool written = seekBinary(file, 0) && writeBinary(file, bytes.data(), bytes.size());
    return closeBinaryFile(file) && written;
}

void deletePointerFile(std::string_view areaPath) {
    dosDelete(pointerFilePath(areaPath));
}
