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

PointerBytes pointerBytes(std::uint16_t lastChecked) {
    return {static_cast<unsigned char>(lastChecked & 0xFF),
            static_cast<unsigned char>(lastChecked >> 8)};
}

// The two bytes at the start of the open file, which is then closed.
int writeAndClose(BinaryFile& file, const PointerBytes& bytes, bool sync) {
    errno = 0;
    if (!writeBinaryAt(file, bytes.data(), bytes.size(), 0) || (sync && !syncBinary(file))) {
        return lastError();
    }
    errno = 0;
    return closeBinaryFile(file) ? 0 : lastError();
}

// Anything else under the name (a pointer of another size, no regular
// file): the new pointer is written to a work file beside it, brought to the
// disk and renamed over it, or the work file goes and what stood stays.
int replacePointer(std::string_view areaPath, const PointerBytes& bytes) {
    std::string workPath(areaPath);
    workPath += PointerWorkFileName;
    BinaryFile file;
    errno = 0;
    int error = openBinaryFile(file, workPath, BinaryCreate) ? writeAndClose(file, bytes, true)
                                                             : lastError();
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
    PointerBytes bytes{};
    // A pointer cut short is no pointer: the whole area is read again.
    if (dosReadFile(pointerFilePath(areaPath), bytes.data(), bytes.size()) !=
        static_cast<long>(bytes.size())) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

int writePointerFile(std::string_view areaPath, std::uint16_t lastChecked) {
    const PointerBytes bytes = pointerBytes(lastChecked);
    const std::string path = pointerFilePath(areaPath);
    // One open finds the pointer file or makes it; the common cases then
    // cost one write and no sync: an area run after run, and a first run
    // over hundreds of areas.
    BinaryFile file;
    errno = 0;
    if (openBinaryFile(file, path, BinaryReadWrite)) {
        if (file.created) {
            // No pointer yet: a file cut short reads as none, which is what
            // stood there, and one that could not be written whole goes again.
            const int error = writeAndClose(file, bytes, false);
            if (error != 0) {
                closeBinaryFile(file);
                dosDelete(path);
            }
            return error;
        }
        // A whole pointer file: two bytes written over two, in one write
        // that does not truncate, leave the old pointer or the new one.
        FileStamp stamp;
        if (stampBinaryFile(file, stamp) && stamp.regular && stamp.size == 2) {
            return writeAndClose(file, bytes, false);
        }
        closeBinaryFile(file);
        return replacePointer(areaPath, bytes);
    }
    // What stands decides, as for an open that works: the error of the open
    // where the pointer would have been written in place or made new, the
    // work file where anything else is under the name.
    const int error = lastError();
    const std::optional<std::string> host = hostPath(path);
    FileStamp stamp;
    const int status = host ? stampHostPath(*host, stamp) : ENOENT;
    if ((status == 0 && stamp.regular && stamp.size == 2) || (host && status == ENOENT)) {
        return error;
    }
    return replacePointer(areaPath, bytes);
}

std::optional<std::uint16_t> readPointerFileAt(const std::string& hostAreaDirectory,
                                               std::string& hostPath, const HostFile* opened) {
    const auto openPointer = [&](HostFile& file, const std::string& name) {
        hostPath = joinHostPath(hostAreaDirectory, name);
        return opened != nullptr ? openHostReadIn(file, *opened, name)
                                 : openHostRead(file, hostPath);
    };
    HostFile file;
    int error = openPointer(file, std::string(PointerFileName));
    if (error == ENOENT) {
        if (const std::optional<std::string> name =
                opened != nullptr ? foldedHostNameIn(*opened, PointerFileName)
                                  : foldedHostName(hostAreaDirectory, PointerFileName)) {
            error = openPointer(file, *name);
        }
    }
    PointerBytes bytes{};
    // A pointer cut short is no pointer: the whole area is read again.
    if (error != 0 || readDescriptor(file.fd, reinterpret_cast<char*>(bytes.data()), bytes.size(),
                                     0) != static_cast<long>(bytes.size())) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool writePointerFileAt(const std::string& hostPointerPath, std::uint16_t lastChecked) {
    const PointerBytes bytes = pointerBytes(lastChecked);
    HostFile file;
    bool made = false;
    if (const int error = openHostReadWrite(file, hostPointerPath); error == ENOENT) {
        if (createHostFile(file, hostPointerPath, 0666) != 0) {
            return false;
        }
        made = true;
        giveMadeFileToDirectoryOwner(file.fd, hostPointerPath);
    } else if (error != 0) {
        return false;
    } else {
        FileStamp stamp;
        if (stampHost(file, stamp) != 0 || !stamp.regular || stamp.size != 2) {
            return false;
        }
    }
    const auto data = reinterpret_cast<const char*>(bytes.data());
    if (writeHost(file, data, bytes.size()) == 0 && closeHostFile(file) == 0) {
        return true;
    }
    closeHostFile(file);
    if (made) {
        removeHostFile(hostPointerPath);
    }
    return false;
}

void deletePointerFile(std::string_view areaPath) {
    dosDelete(pointerFilePath(areaPath));
}
