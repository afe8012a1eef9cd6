/*
 * Gives tests a throwaway GT home and the byte-level file helpers to fill and inspect it. A
 * TempGtHome makes its temporary directory, points GTPATH and the shared runState at it, and with
 * a drive letter also maps that drive through the environment. Destructors restore the variables
 * and delete the tree.
 */
#include "tests/support/fixture.h"

#include "platform/dosfs.h"
#include "run/log.h"
#include "run/runstate.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty container, the same as an empty file.
template <typename Container> Container readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Container(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
template std::string readBytes<std::string>(const fs::path& path);
template Bytes readBytes<Bytes>(const fs::path& path);

void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error still shows in the check below.
    out.close();
    EXPECT_FALSE(out.fail()) << "cannot write " << path;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    writeBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name(std::move(name)) {
    // The old value is copied before setenv or unsetenv can invalidate the pointer; an unset
    // variable leaves saved empty and is unset again at the end.
    if (const char* old = std::getenv(this->name.c_str())) {
        saved = old;
    }
    if (value) {
        setenv(this->name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(this->name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved) {
        setenv(name.c_str(), saved->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

TempDir::TempDir(std::string_view tag) {
    std::string pattern =
        (fs::temp_directory_path() / ("veldran-" + std::string(tag) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory " + pattern);
    }
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

namespace {

char upperDrive(char drive) {
    return drive >= 'a' && drive <= 'z' ? static_cast<char>(drive - 'a' + 'A') : drive;
}

} // namespace

// Drive 'c' gives gtHome "C:\GT\", GTPATH "C:\GT" and files under root/GT; '\0' puts the files in
// root itself.
TempGtHome::TempGtHome(std::string_view tag, char drive)
    : temp(tag), root(temp.path), dir(drive != '\0' ? root / "GT" : root),
      gtHome(drive != '\0' ? std::string(1, upperDrive(drive)) + ":\\GT\\" : root.string() + "/"),
      gtPath("GTPATH", gtHome.substr(0, gtHome.size() - 1)) {
    if (drive != '\0') {
        fs::create_directories(dir);
        driveMapping.emplace(std::string("VELDRAN_DRIVE_") + upperDrive(drive), root.string());
    }
    use();
    dosForgetNames();
}

// runState is shared, so with several homes the last call wins.
void TempGtHome::use() const {
    runState.gtHome = gtHome;
}

std::string logAfterFirstLine(const fs::path& gtHomeDir) {
    closeLogFile();
    const std::string text = readBytes(gtHomeDir / "TANDRIX" / "VELDRAN.LOG");
    std::string out;
    // Without a newline find gives npos, and npos + 1 wraps to 0, keeping the whole text.
    for (char ch : text.substr(text.find('\n') + 1)) {
        if (ch != '\r') {
            out += ch;
        }
    }
    return out;
}

// Pads to five digits: 7 gives "00007.MES", while 123456 keeps all six.
std::string messageFileName(int number) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "%05d.MES", number);
    return name.data();
}
