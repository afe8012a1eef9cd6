// The fixture the in-process tests share: whole files read and written as
// bytes, the exit code a call ends the program with, and scratch directories
// and GT homes that go with the test.
//
// Every test program links it through veldran_test_support. A test file uses
// these in place of copies of its own:
//
//     TempGtHome home{"cnf"};                 // /tmp/veldran-cnf-XXXXXX/
//     fs::create_directories(home.dir / "TANDRIX");
//     writeBytes(home.dir / "GTMDIR.BBS", "1 C:\\GT\\MSGS\\ONE General\r\n");
//     EXPECT_EQ(readBytes<Bytes>(home.dir / "TANDRIX" / "VELDRAN.CNF"), expected);
//     EXPECT_EQ(exitCodeOf([] { readKey(); }), ExitInputEnded);
//
// resetPlatformDouble starts a fresh run state, GtHome included: a test that
// resets in the middle calls home.use() again, as SetUp does after its reset.
// A test that needs the same home spelled otherwise (with a backslash at the
// end, or under another drive letter mapped to home.root) sets
// runState.gtHome itself after use().
#pragma once

#include "platform/programexit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The whole file as it is on the disk, as a std::string or as Bytes; empty
// when the file is missing or cannot be read.
template <typename Container = std::string> Container readBytes(const std::filesystem::path& path);
extern template std::string readBytes<std::string>(const std::filesystem::path& path);
extern template Bytes readBytes<Bytes>(const std::filesystem::path& path);

// Writes the file anew with exactly these bytes. The directory must exist
// already: a path that leads nowhere fails the test instead of leaving the
// file unwritten without a word.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);
void writeBytes(const std::filesystem::path& path, const Bytes& bytes);

// Runs the call and gives the exit code it ended the program with, or -1
// when it returned.
template <typename Call> int exitCodeOf(Call&& call) {
    try {
        call();
    } catch (const ProgramExit& exit) {
        return exit.code;
    }
    return -1;
}

// Sets an environment variable for the record's lifetime; the old value (or
// its absence) comes back when it goes. Without a value the variable is unset.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name;
    std::optional<std::string> saved;
};

// The run log under a GT home (its directory on the disk) after the log's
// first line, which holds the start time, with DOS line ends turned back. The
// log is closed first, so that every line is in the file.
std::string logAfterFirstLine(const std::filesystem::path& gtHomeDir);

// The name of message file number `number`: 12 gives "00012.MES".
std::string messageFileName(int number);

// A new directory under the system's temporary directory, named
// veldran-<tag>-XXXXXX, removed with everything in it when the record goes.
class TempDir {
  public:
    explicit TempDir(std::string_view tag);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

// A GT home in a TempDir. On the disk it is `dir`; the program reaches it by
// `gtHome`, spelled in one of two ways:
//  - without a drive, the directory's own Linux path with a slash at the end
//    ("/tmp/veldran-cnf-Ab12Cd/"), and dir is the temporary directory itself;
//  - with a drive letter, VELDRAN_DRIVE_<letter> maps that drive to the
//    temporary directory and the home is its folder GT ("C:\GT\"), as a DOS
//    board names it; dir is made, and the drive's root beside it is `root`.
// The record sets runState.gtHome and GTPATH (the home without its trailing
// separator, as a sysop sets it) and makes the DOS layer forget the names it
// has seen; GTPATH and the drive's mapping are put back when it goes. It
// makes no TANDRIX folder: a test that needs one creates it.
struct TempGtHome {
    explicit TempGtHome(std::string_view tag, char drive = '\0');
    TempGtHome(const TempGtHome&) = delete;
    TempGtHome& operator=(const TempGtHome&) = delete;

    // Sets runState.gtHome again, after a resetPlatformDouble.
    void use() const;

    TempDir temp;
    std::filesystem::path root; // the temporary directory
    std::filesystem::path dir;  // the GT home on the disk
    std::string gtHome;         // the GT home as runState holds it
    ScopedEnv gtPath;
    std::optional<ScopedEnv> driveMapping;
};
