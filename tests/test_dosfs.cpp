// DOS files on Linux: drive letters and case-insensitive names, DOS text
// streams, binary files, write failures, the wildcard search, free space and
// environment variables.
#include "platform/breaks.h"
#include "platform/dosfs.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The order of a directory iterator is unspecified, so the names are sorted before they are
// compared with literal lists. The order is by byte: '$' comes before 'M' and capitals before
// small letters, so "00001.$H$" stands ahead of "00001.MES". Subdirectories and dot files are
// listed too, which lets a caller prove that nothing extra was created.
std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Changes the ASCII letters a to z and leaves other bytes as they are, so the result does not
// depend on the locale.
std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string backslashed(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// A scratch directory that drive C: maps to, removed after each test.
class DosFiles : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared: root reads scratch.path and driveC
    // reads root, so these three lines must keep their order.
    TempDir scratch{"dosfs"};
    fs::path root = scratch.path;
    fs::path driveC = root / "c";

    void SetUp() override {
        resetPlatformDouble();
        // Tests in one process share the remembered directory names. Forgetting them here keeps a
        // listing from an earlier scratch directory from answering for this one.
        dosForgetNames();
        fs::create_directories(driveC);
        ::setenv("VELDRAN_DRIVE_C", driveC.c_str(), 1);
        ::unsetenv("VELDRAN_DRIVE_Q");
    }
    // The environment belongs to the whole process, so the mappings are taken away again. Drive D:
    // is set by one test; unsetting it after the others does no harm.
    void TearDown() override {
        ::unsetenv("VELDRAN_DRIVE_C");
        ::unsetenv("VELDRAN_DRIVE_D");
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }
    // Builds the expected Linux path for a name on drive C:. A trailing slash in the argument
    // survives, so onC("gt/") ends in "/", as hostPath must also return it for "C:\\GT\\".
    std::string onC(const std::string& relative) const { return (driveC / relative).string(); }
};

// ---------------------------------------------------------------------------
// Path translation

TEST_F(DosFiles, PathsReachTheNamesOnDiskWhateverTheirSpelling) {
    fs::create_directories(driveC / "gt/Msgs/Area1/gtmsgs");
    writeBytes(driveC / "gt/gtmdir.bbs", "");
    // Two names that differ only in case need a case-sensitive file system under the scratch
    // directory; they set up the tie cases in the table below.
    writeBytes(driveC / "gt/Twin", "");
    writeBytes(driveC / "gt/TWIN", "");
    ::setenv("VELDRAN_DRIVE_D", (driveC.string() + "//").c_str(), 1);

    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    // Turns a path such as "/tmp/x/c" into "\\TMP\\X\\C". There is no drive letter in it, so
    // hostPath has to find the real spelling of each directory from the root down.
    const std::string upperRoot = upperCased(backslashed(driveC.string()));
    // Drive D: is mapped to the same directory with "//" behind it, and the answer must still hold
    // a single slash there. "C:GT" without a backslash counts from the drive's root. For "twin"
    // both TWIN and Twin fit, and TWIN wins because 'W' (0x57) is below 'w' (0x77). The s suffix
    // keeps the bytes after the embedded NUL, which would otherwise end the string early; such a
    // path gives no answer at all.
    const std::vector<Case> cases = {
        {"C:\\GT\\GTMDIR.BBS", onC("gt/gtmdir.bbs")},
        {"c:\\gt\\gtmdir.bbs", onC("gt/gtmdir.bbs")},
        {"C:GT\\GTMDIR.BBS", onC("gt/gtmdir.bbs")},
        {"C:/gt/GtMdIr.BbS", onC("gt/gtmdir.bbs")},
        {"C:\\GT\\", onC("gt/")},
        {"C:\\", driveC.string() + "/"},
        {"D:\\GT\\MSGS\\AREA1\\GTMSGS\\", onC("gt/Msgs/Area1/gtmsgs/")},
        {"Q:\\GT\\GTMDIR.BBS", std::nullopt},
        // A Linux path written in upper case with backslashes, as GtHome is.
        {upperRoot + "\\GT\\MSGS\\", onC("gt/Msgs/")},
        // Names that do not exist keep the program's spelling.
        {"C:\\GT\\MSGS\\New.Log", onC("gt/Msgs/New.Log")},
        {"C:\\GT\\TANDRIX\\VELDRAN.CNF", onC("gt/TANDRIX/VELDRAN.CNF")},
        {"C:\\GT\\GTMDIR.BBS\\X", onC("gt/gtmdir.bbs/X")},
        // An exact match wins; of other spellings the lowest in byte order.
        {"C:\\GT\\Twin", onC("gt/Twin")},
        {"C:\\GT\\TWIN", onC("gt/TWIN")},
        {"C:\\GT\\twin", onC("gt/TWIN")},
        {"C:\\GT\\..\\GT\\GTMDIR.BBS", onC("gt/../gt/gtmdir.bbs")},
        {"C:\\GT\0\\GTMDIR.BBS"s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostPath(c.path), c.expected) << c.path;
        // Asked again, the remembered directories must give the same answer.
        EXPECT_EQ(hostPath(c.path), c.expected) << c.path << " (again)";
    }
}

TEST_F(DosFiles, RelativePathsStartAtTheCurrentDirectory) {
    fs::create_directories(driveC / "gt");
    writeBytes(driveC / "gt/gtmdir.bbs", "");
    // The current directory is shared by the whole process. The answers are collected first and
    // checked after it has been put back, so a failed check cannot leave later tests in the
    // scratch directory.
    const fs::path previous = fs::current_path();
    fs::current_path(driveC);
    const auto nested = hostPath("GT\\GTMDIR.BBS");
    const auto bare = hostPath("Gt");
    const auto missing = hostPath("NEW.TXT");
    // The same relative path from elsewhere names something else.
    fs::create_directories(root / "other/Gt");
    // Now Gt and gt both exist and neither equals GT. Gt is lower in byte order, so it is chosen
    // although it is empty, and GTMDIR.BBS keeps the program's spelling because no such file is in
    // it.
    fs::create_directories(root / "other/gt");
    fs::current_path(root / "other");
    const auto elsewhere = hostPath("GT\\GTMDIR.BBS");
    fs::current_path(previous);
    EXPECT_EQ(nested, "gt/gtmdir.bbs");
    EXPECT_EQ(bare, "gt");
    EXPECT_EQ(missing, "NEW.TXT");
    EXPECT_EQ(elsewhere, "Gt/GTMDIR.BBS");
}

TEST_F(DosFiles, CreatedFilesAndDirectoriesKeepTheProgramsSpellingAndAreFoundAgain) {
    fs::create_directories(driveC / "gt");
    ASSERT_TRUE(dosMakeDirectory("C:\\GT\\TANDRIX"));
    // The lower-case path resolves to the TANDRIX just made, so making it fails as for a directory
    // that exists. Without the case search a second directory would appear beside it.
    EXPECT_FALSE(dosMakeDirectory("c:\\gt\\tandrix")) << "the same directory in other case";

    TextWriter log;
    ASSERT_TRUE(openTextWriter(log, "C:\\GT\\TANDRIX\\VELDRAN.LOG", TextCreate));
    writeText(log, "first\n");
    ASSERT_TRUE(closeTextWriter(log, false));
    // Appending under another spelling must reach the log created above. The listings further down
    // would show a second file if it did not, and the bytes would lack one of the two lines.
    ASSERT_TRUE(openTextWriter(log, "c:\\gt\\tandrix\\veldran.log", TextAppend));
    writeText(log, "second\n");
    ASSERT_TRUE(closeTextWriter(log, false));

    BinaryFile pointer;
    // Opening for reading and writing creates the file when it is missing, with the spelling given
    // here.
    ASSERT_TRUE(openBinaryFile(pointer, "C:\\GT\\VELDRAN.CTL", BinaryReadWrite));
    ASSERT_TRUE(closeBinaryFile(pointer));

    EXPECT_EQ(namesIn(driveC / "gt"), (std::vector<std::string>{"TANDRIX", "VELDRAN.CTL"}));
    EXPECT_EQ(namesIn(driveC / "gt/TANDRIX"), std::vector<std::string>{"VELDRAN.LOG"});
    EXPECT_EQ(readBytes(driveC / "gt/TANDRIX/VELDRAN.LOG"), "first\r\nsecond\r\n");
}

// The remembered listings must follow every change the program makes, as a
// rewrite does: message file to work file, new message file, work file gone.
TEST_F(DosFiles, RememberedNamesFollowRenamesCreatesAndDeletions) {
    const fs::path msgs = driveC / "gtmsgs";
    fs::create_directories(msgs);
    writeBytes(msgs / "00001.mes", "old\r\n");
    writeBytes(msgs / "00002.mes", "");
    // Only a directory that has been still for a moment has its listing kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));

    // Asked before the rename, while the name does not exist yet. This gives the module a chance
    // to remember the directory without 00001.$H$, which the rename must then correct.
    EXPECT_EQ(hostPath("C:\\GTMSGS\\00001.$H$"), onC("gtmsgs/00001.$H$"));
    ASSERT_TRUE(dosRename("C:\\GTMSGS\\00001.MES", "C:\\GTMSGS\\00001.$H$"));
    EXPECT_EQ(hostPath("C:\\GTMSGS\\00001.$h$"), onC("gtmsgs/00001.$H$"));
    // The file stored as 00001.mes has just been renamed away. The answer in capitals is therefore
    // the program's own spelling for a missing name; "00001.mes" here would mean that the old
    // entry was still remembered.
    EXPECT_EQ(hostPath("C:\\GTMSGS\\00001.MES"), onC("gtmsgs/00001.MES"));

    TextWriter rewritten;
    ASSERT_TRUE(openTextWriter(rewritten, "C:\\GTMSGS\\00001.MES", TextCreate));
    writeText(rewritten, "new\n");
    ASSERT_TRUE(closeTextWriter(rewritten, false));
    EXPECT_EQ(hostPath("c:\\gtmsgs\\00001.mes"), onC("gtmsgs/00001.MES"));

    ASSERT_TRUE(dosDelete("C:\\GTMSGS\\00001.$H$"));
    // After the deletion nothing matches, so the small h of the question comes back. The file is
    // then created with that small h, and a question with a capital H must find it under the new
    // spelling.
    EXPECT_EQ(hostPath("C:\\GTMSGS\\00001.$h$"), onC("gtmsgs/00001.$h$"));
    ASSERT_TRUE(openTextWriter(rewritten, "C:\\GTMSGS\\00001.$h$", TextCreate));
    ASSERT_TRUE(closeTextWriter(rewritten, false));
    EXPECT_EQ(hostPath("C:\\GTMSGS\\00001.$H$"), onC("gtmsgs/00001.$h$"));

    // A rename to the same file in other case changes nothing.
    ASSERT_TRUE(dosRename("C:\\GTMSGS\\00002.MES", "c:\\gtmsgs\\00002.mes"));
    // Both arguments of the rename resolve to 00002.mes on disk, so the stored spelling stays in
    // small letters.
    EXPECT_EQ(hostPath("C:\\GTMSGS\\00002.MES"), onC("gtmsgs/00002.mes"));

    ASSERT_TRUE(dosMakeDirectory("C:\\GTMSGS\\Sub"));
    EXPECT_EQ(hostPath("C:\\GTMSGS\\SUB"), onC("gtmsgs/Sub"));
    // The full listing shows that the steps above left one file for each name and no twins in
    // other case.
    EXPECT_EQ(namesIn(msgs),
              (std::vector<std::string>{"00001.$h$", "00001.MES", "00002.mes", "Sub"}));
}

TEST_F(DosFiles, ADirectoryReplacedInOtherCaseIsFoundAgain) {
    fs::create_directories(driveC / "gt/tandrix");
    writeBytes(driveC / "gt/tandrix/veldran.cnf", "");
    EXPECT_EQ(hostPath("C:\\GT\\TANDRIX\\VELDRAN.CNF"), onC("gt/tandrix/veldran.cnf"));
    // The tree is removed and rebuilt with std::filesystem, so dosfs is not told of it. The names
    // remembered from the lookup above are now wrong for both directories. The file itself is not
    // made again, hence the capitals of VELDRAN.CNF in the expected answer.
    fs::remove_all(driveC / "gt");
    fs::create_directories(driveC / "Gt/Tandrix");
    EXPECT_EQ(hostPath("C:\\GT\\TANDRIX\\VELDRAN.CNF"), onC("Gt/Tandrix/VELDRAN.CNF"));
}

// A rewrite resolves its message directory once and then works on the
// names in it; the remembered directory must never send a file elsewhere.
TEST_F(DosFiles, ARememberedDirectoryMovedBehindTheProgramsBackIsFoundAgain) {
    fs::create_directories(driveC / "gt/msgs");
    writeBytes(driveC / "gt/msgs/00001.mes", "one\r\n");
    TextReader reader;
    // Opening a file through the DOS path resolves gt/msgs once, so the module has had the chance
    // to remember that spelling before the directory is renamed below.
    ASSERT_TRUE(openTextReader(reader, "C:\\GT\\MSGS\\00001.MES"));
    closeTextReader(reader);

    fs::rename(driveC / "gt/msgs", driveC / "gt/Msgs");
    ASSERT_TRUE(dosRename("C:\\GT\\MSGS\\00001.MES", "C:\\GT\\MSGS\\00001.$H$"));
    TextWriter rewritten;
    ASSERT_TRUE(openTextWriter(rewritten, "C:\\GT\\MSGS\\00001.MES", TextCreate));
    writeText(rewritten, "new\n");
    ASSERT_TRUE(closeTextWriter(rewritten, false));
    // A single entry proves that the rename and the new file went into the moved directory, and
    // that no second msgs or MSGS was made for them.
    EXPECT_EQ(namesIn(driveC / "gt"), std::vector<std::string>{"Msgs"});
    EXPECT_EQ(namesIn(driveC / "gt/Msgs"), (std::vector<std::string>{"00001.$H$", "00001.MES"}));
    // The old text must have gone along with the rename and the new text must be in a fresh file.
    // Had the create reached the old file, its contents would have been lost.
    EXPECT_EQ(readBytes(driveC / "gt/Msgs/00001.$H$"), "one\r\n");
    EXPECT_EQ(readBytes(driveC / "gt/Msgs/00001.MES"), "new\r\n");

    // The directory replaced by another one under the old spelling.
    fs::rename(driveC / "gt/Msgs", driveC / "gt/old");
    // Msgs now lives on as old, while a new msgs answers to the same DOS path. Both a remembered
    // spelling and a directory handle kept open would lead to the wrong place here.
    fs::create_directories(driveC / "gt/msgs");
    writeBytes(driveC / "gt/msgs/00002.mes", "two\r\n");
    ASSERT_TRUE(openTextReader(reader, "C:\\GT\\MSGS\\00002.MES"));
    std::string line;
    ASSERT_TRUE(readTextLine(reader, line));
    EXPECT_EQ(line, "two\n");
    closeTextReader(reader);
    ASSERT_TRUE(dosDelete("C:\\GT\\MSGS\\00002.MES"));
    EXPECT_TRUE(namesIn(driveC / "gt/msgs").empty());
    // The moved directory must still hold its two files untouched: the read and the deletion above
    // had to act on the new msgs alone.
    EXPECT_EQ(namesIn(driveC / "gt/old"), (std::vector<std::string>{"00001.$H$", "00001.MES"}));
}

// The same relative path names another directory once the current directory
// changes, and an exact match there wins over the spelling found before.
TEST_F(DosFiles, RelativeDirectoriesAreRememberedPerCurrentDirectory) {
    fs::create_directories(root / "first/Msgs");
    fs::create_directories(root / "second/Msgs");
    fs::create_directories(root / "second/MSGS");
    const fs::path previous = fs::current_path();
    TextWriter writer;
    fs::current_path(root / "first");
    // The results are kept in variables and asserted after the current directory is restored,
    // because an ASSERT that fails here would return at once and leave the process in the scratch
    // directory.
    const bool createdFirst = openTextWriter(writer, "MSGS\\A.MES", TextCreate);
    closeTextWriter(writer, false);
    fs::current_path(root / "second");
    // In first, MSGS could only mean Msgs. Here MSGS exists as well and matches exactly, so B.MES
    // must land there although the same relative path was resolved to Msgs a moment ago.
    const bool createdSecond = openTextWriter(writer, "MSGS\\B.MES", TextCreate);
    closeTextWriter(writer, false);
    const bool renamed = dosRename("MSGS\\B.MES", "MSGS\\B.$H$");
    fs::current_path(previous);
    ASSERT_TRUE(createdFirst);
    ASSERT_TRUE(createdSecond);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(namesIn(root / "first/Msgs"), std::vector<std::string>{"A.MES"});
    EXPECT_EQ(namesIn(root / "second/MSGS"), std::vector<std::string>{"B.$H$"});
    EXPECT_TRUE(namesIn(root / "second/Msgs").empty());
}

TEST_F(DosFiles, NamesMadeBehindTheProgramsBackAreFound) {
    const fs::path dir = driveC / "area";
    fs::create_directories(dir);
    // A listing read right after a change, then a change in the same instant.
    EXPECT_EQ(hostPath("C:\\AREA\\VELDRAN.CTL"), onC("area/VELDRAN.CTL"));
    // The directory was made, looked up and changed within a very short time. Linux file times
    // advance in steps of some milliseconds, so the directory's time may be the same before and
    // after this write and cannot be relied on to reveal it.
    writeBytes(dir / "veldran.ctl", "");
    EXPECT_EQ(hostPath("C:\\AREA\\VELDRAN.CTL"), onC("area/veldran.ctl"));

    // A listing of a directory that had been still, then a later change.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(hostPath("C:\\AREA\\EXTRA.TXT"), onC("area/EXTRA.TXT"));
    // Puts the next change clearly after the lookup, unlike the first half, where both may carry
    // the same time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    writeBytes(dir / "Extra.txt", "");
    EXPECT_EQ(hostPath("C:\\AREA\\EXTRA.TXT"), onC("area/Extra.txt"));
}

// ---------------------------------------------------------------------------
// Text streams

std::vector<std::string> readAllLines(const std::string& path, bool& failed) {
    TextReader reader;
    std::vector<std::string> lines;
    // A file that cannot be opened gives no lines, just as an empty file does; the flag is what
    // tells the two apart.
    if (!openTextReader(reader, path)) {
        failed = true;
        return lines;
    }
    std::string line;
    while (readTextLine(reader, line)) {
        lines.push_back(line);
    }
    // readTextLine returns false at the end of the data and on a read error alike, so the reader's
    // flag decides which it was. It is taken before the reader is closed.
    failed = reader.failed;
    closeTextReader(reader);
    return lines;
}

TEST_F(DosFiles, TextLinesDropCarriageReturnsAndEndAtCtrlZ) {
    const std::string longLine(10000, 'x');
    const std::string edge(DosStreamBuffer - 1, 'e'); // CR last in one buffer, LF first in the next
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A returned line ends in "\n" only if a line feed was read, so "a\nb" gives "a\n" and "b".
    // Carriage returns are dropped wherever they stand, and those left over at the end do not make
    // an extra empty line. The literals are split after \x1a because a hex escape takes in all the
    // hex digits that follow: "\x1ac" would be one escape, not Ctrl-Z and the letter c.
    const std::vector<Case> cases = {
        {"CR LF line ends", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"last line without LF", "a\nb", {"a\n", "b"}},
        {"empty file", "", {}},
        {"blank lines", "\r\n\r\n", {"\n", "\n"}},
        {"stray CR inside a line", "a\rb\r\r\n", {"ab\n"}},
        {"CRs alone at the end", "a\n\r\r", {"a\n"}},
        {"Ctrl-Z ends the data",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a\n", "b"}},
        {"Ctrl-Z first",
         "\x1a"
         "abc\n",
         {}},
        {"NUL bytes kept", "x\0y\r\n\0\n"s, {"x\0y\n"s, "\0\n"s}},
        {"line far longer than the buffer", longLine + "\r\nend", {longLine + "\n", "end"}},
        {"CR LF across buffers", edge + "\r\nnext\r\n", {edge + "\n", "next\n"}},
        {"Ctrl-Z after the first buffer", longLine + "\x1a" + "zzz\n", {longLine}},
    };
    for (const Case& c : cases) {
        // The same file is written anew for each case, directly and not through dosfs, so the
        // bytes on disk are exactly those of the table.
        writeBytes(driveC / "text.mes", c.bytes);
        bool failed = false;
        EXPECT_EQ(readAllLines("C:\\TEXT.MES", failed), c.lines) << c.name;
        EXPECT_FALSE(failed) << c.name;
    }
}

TEST_F(DosFiles, TextCharactersDropCarriageReturnsAndEndAtCtrlZ) {
    writeBytes(driveC / "chars.txt", "a\r\nb\x1aX");
    TextReader reader;
    ASSERT_TRUE(openTextReader(reader, "C:\\CHARS.TXT"));
    std::vector<int> got;
    // The characters come as int, so the end mark -1 cannot be confused with a byte of the file.
    // From "a\r\nb\x1aX" the loop gets a, line feed and b; the X behind Ctrl-Z is not delivered.
    for (int c = readTextChar(reader); c != -1; c = readTextChar(reader)) {
        got.push_back(c);
    }
    EXPECT_EQ(got, (std::vector<int>{'a', '\n', 'b'}));
    // The end lasts: asking again must not read past the Ctrl-Z, and reading by line sees the same
    // end as reading by character.
    EXPECT_EQ(readTextChar(reader), -1);
    std::string line;
    EXPECT_FALSE(readTextLine(reader, line));
}

TEST_F(DosFiles, TextReadersRefuseMissingFilesAndDirectoriesAndReportReadErrors) {
    fs::create_directories(driveC / "gtmsgs");
    TextReader reader;
    EXPECT_FALSE(openTextReader(reader, "C:\\MISSING.MES"));
    EXPECT_FALSE(openTextReader(reader, "C:\\GTMSGS"));
    EXPECT_FALSE(openTextReader(reader, "Q:\\GTMDIR.BBS"));
    std::string line;
    // None of the opens above succeeded, so the reader has no file. Reading from it must report
    // that there is no line.
    EXPECT_FALSE(readTextLine(reader, line));

    // A descriptor that fails on reading, as a bad sector would.
    reader.fd = ::open(driveC.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(reader.fd, 0);
    // The descriptor was put into the reader by hand, so the end mark has to be cleared too, or
    // the reader could report the end without trying to read. On Linux, read fails on a directory
    // with EISDIR.
    reader.ended = false;
    EXPECT_FALSE(readTextLine(reader, line));
    EXPECT_TRUE(reader.failed);
}

TEST_F(DosFiles, TextWritingTurnsLineFeedsIntoCarriageReturnLineFeed) {
    const std::string wide(DosStreamBuffer + 10, 'w');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string bytes;
    };
    // Each line feed gains a carriage return, even when one is already there: "a\r\n" becomes
    // "a\r\r\n". In the last case a single piece exceeds the buffer by ten characters, so it
    // cannot be held whole and must be written out in parts without losing its order.
    const std::vector<Case> cases = {
        {"lines", {"a\nb\n", "\n", "c"}, "a\r\nb\r\n\r\nc"},
        {"line feed alone", {"\n"}, "\r\n"},
        {"NUL bytes kept", {"x\0y\n"s}, "x\0y\r\n"s},
        {"carriage returns written as given", {"a\r\n"}, "a\r\r\n"},
        {"pieces larger than the buffer", {wide + "\n", wide}, wide + "\r\n" + wide},
    };
    for (const Case& c : cases) {
        TextWriter writer;
        // TextCreate empties the OUT.MES left by the case before, which is why the whole file can
        // be compared below.
        ASSERT_TRUE(openTextWriter(writer, "C:\\OUT.MES", TextCreate)) << c.name;
        for (const std::string& piece : c.pieces) {
            writeText(writer, piece);
        }
        EXPECT_TRUE(closeTextWriter(writer, true)) << c.name;
        EXPECT_EQ(readBytes(driveC / "OUT.MES"), c.bytes) << c.name;
    }
}

TEST_F(DosFiles, ManyLinesCrossingBufferEdgesArriveWhole) {
    std::string expected;
    TextWriter writer;
    ASSERT_TRUE(openTextWriter(writer, "C:\\BIG.MES", TextCreate));
    for (int i = 0; i < 5000; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(i % 97, '-') + "\n";
        writeText(writer, line);
        expected += line.substr(0, line.size() - 1) + "\r\n";
        // Flushes at i = 0, 1000, 2000, 3000 and 4000 empty a buffer that is partly filled. What
        // follows must continue exactly behind it, with nothing repeated or left out.
        if (i % 1000 == 0) {
            EXPECT_TRUE(flushTextWriter(writer));
        }
    }
    ASSERT_TRUE(closeTextWriter(writer, false));
    EXPECT_EQ(readBytes(driveC / "BIG.MES"), expected);

    std::string original;
    bool failed = false;
    for (const std::string& line : readAllLines("C:\\BIG.MES", failed)) {
        original += line;
    }
    // The lines written held no carriage returns of their own, so removing those from the expected
    // bytes gives back the text as the program passed it in.
    std::string withoutReturns = expected;
    withoutReturns.erase(std::remove(withoutReturns.begin(), withoutReturns.end(), '\r'),
                         withoutReturns.end());
    EXPECT_EQ(original, withoutReturns);
}

TEST_F(DosFiles, AppendingAddsToTheEndAndCreatingEmpties) {
    writeBytes(driveC / "log.txt", "old\r\n");
    TextWriter writer;
    ASSERT_TRUE(openTextWriter(writer, "C:\\LOG.TXT", TextAppend));
    writeText(writer, "new\n");
    ASSERT_TRUE(closeTextWriter(writer, false));
    EXPECT_EQ(readBytes(driveC / "log.txt"), "old\r\nnew\r\n");

    // The path in capitals finds log.txt and empties that file in place; the next check reads it
    // under its old name.
    ASSERT_TRUE(openTextWriter(writer, "C:\\LOG.TXT", TextCreate));
    writeText(writer, "only\n");
    ASSERT_TRUE(closeTextWriter(writer, false));
    EXPECT_EQ(readBytes(driveC / "log.txt"), "only\r\n");
}

// ---------------------------------------------------------------------------
// Write failures

TEST_F(DosFiles, AFullDiskIsReportedByFlushAndClose) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TextWriter writer;
    // Linux lets /dev/full be opened, but a write to it fails with ENOSPC. The path has no drive
    // letter and is taken as a Linux path.
    ASSERT_TRUE(openTextWriter(writer, "/dev/full", TextAppend));
    writeText(writer, "a line\n");
    // writeText only hands text over, and the flush is where the failure shows. The close after
    // more text must report failure as well.
    EXPECT_FALSE(flushTextWriter(writer));
    writeText(writer, "more\n");
    EXPECT_FALSE(closeTextWriter(writer, false));

    ASSERT_TRUE(openTextWriter(writer, "/dev/full", TextAppend));
    writeText(writer, "unflushed\n");
    EXPECT_FALSE(closeTextWriter(writer, false)) << "the last buffer's failure counts too";

    BinaryFile file;
    ASSERT_TRUE(openBinaryFile(file, "/dev/full", BinaryReadWrite));
    const char bytes[2] = {1, 0};
    // Binary writes tell of the failure in the call itself, without waiting for a flush or the
    // close.
    EXPECT_FALSE(writeBinary(file, bytes, sizeof bytes));
    closeBinaryFile(file);
}

// A file size limit makes writes fail with EFBIG instead of ending the
// program; checked in a child process so the limit stays there.
TEST_F(DosFiles, AFileSizeLimitIsReportedAndDoesNotEndTheProgram) {
    const std::string textPath = onC("LIMIT.MES");
    const std::string binaryPath = onC("LIMIT.CNF");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on every path. Returning would run the remaining tests a
    // second time in the child, and a plain exit could write out buffers inherited from the
    // parent.
    if (child == 0) {
        rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the findings as bits, 1 for the text write and 2 for the binary
        // one, so 3 means that both passed wrongly. The codes 10 and 11 say that a file could not
        // even be opened.
        int code = 0;
        TextWriter writer;
        if (!openTextWriter(writer, textPath, TextCreate)) {
            ::_exit(10);
        }
        // 20000 bytes against a limit of 8192. There is no line feed among them, so the count on
        // disk is the same as the count written.
        writeText(writer, std::string(20000, 't'));
        if (closeTextWriter(writer, false)) {
            code |= 1;
        }
        BinaryFile file;
        if (!openBinaryFile(file, binaryPath, BinaryCreate)) {
            ::_exit(11);
        }
        const std::string bytes(20000, 'b');
        if (writeBinary(file, bytes.data(), bytes.size())) {
            code |= 2;
        }
        closeBinaryFile(file);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // By default SIGXFSZ kills a process that writes past its file size limit. The child can get
    // as far as its exit code only if that signal does not end it.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: text write passed, 2: binary write passed";
    // The kernel accepts the part that fits below the limit, so the file holds exactly 8192 bytes
    // although the write as a whole was reported as failed.
    EXPECT_EQ(fs::file_size(driveC / "LIMIT.MES"), 8192u);
}

TEST_F(DosFiles, AWriterThatIsNotOpenReportsFailure) {
    TextWriter writer;
    EXPECT_FALSE(openTextWriter(writer, "C:\\NO\\SUCH\\DIR\\FILE.MES", TextCreate));
    // Text given to a writer without a file is dropped without a crash; the flush and the close
    // then report the failure.
    writeText(writer, "lost\n");
    EXPECT_FALSE(flushTextWriter(writer));
    EXPECT_FALSE(closeTextWriter(writer, true));
    EXPECT_FALSE(openTextWriter(writer, "Q:\\FILE.MES", TextCreate));
}

// ---------------------------------------------------------------------------
// Binary files

TEST_F(DosFiles, BinaryFilesReadWriteAndSeekWithoutTranslation) {
    // Six bytes, among them a NUL, a CR LF pair and a Ctrl-Z, which a text stream would change or
    // stop at.
    const std::string bytes = "\x65\x00\r\n\x1a\x02"s;
    BinaryFile file;
    ASSERT_TRUE(openBinaryFile(file, "C:\\VELDRAN.CNF", BinaryCreate));
    ASSERT_TRUE(writeBinary(file, bytes.data(), bytes.size()));
    ASSERT_TRUE(syncBinary(file));
    ASSERT_TRUE(closeBinaryFile(file));
    EXPECT_EQ(readBytes(driveC / "VELDRAN.CNF"), bytes);

    ASSERT_TRUE(openBinaryFile(file, "c:\\veldran.cnf", BinaryRead));
    char buffer[16] = {};
    EXPECT_EQ(readBinary(file, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "\x65\x00"s);
    // Offset 4 leaves two of the six bytes. The read asks for 16 and gets those 2, the Ctrl-Z
    // included; the next read returns 0 for the end, while -1 is kept for failures, as the last
    // lines of the test show.
    ASSERT_TRUE(seekBinary(file, 4));
    EXPECT_EQ(readBinary(file, buffer, sizeof buffer), 2) << "fewer at the end";
    EXPECT_EQ(std::string(buffer, 2), "\x1a\x02");
    EXPECT_EQ(readBinary(file, buffer, sizeof buffer), 0);
    EXPECT_FALSE(seekBinary(file, -1));
    EXPECT_FALSE(writeBinary(file, "x", 1)) << "opened read only";
    ASSERT_TRUE(closeBinaryFile(file));
    // The first close gave the file up, so a second one has nothing to close and says so.
    EXPECT_FALSE(closeBinaryFile(file));

    // Read-write keeps the contents and writes over them in place.
    ASSERT_TRUE(openBinaryFile(file, "C:\\VELDRAN.CNF", BinaryReadWrite));
    // The length is passed separately because the second byte is a NUL. Two bytes are replaced at
    // the start, and the four behind them must stay.
    ASSERT_TRUE(writeBinary(file, "\x0c\x00", 2));
    ASSERT_TRUE(closeBinaryFile(file));
    EXPECT_EQ(readBytes(driveC / "VELDRAN.CNF"), "\x0c\x00\r\n\x1a\x02"s);

    // Create empties it.
    ASSERT_TRUE(openBinaryFile(file, "C:\\VELDRAN.CNF", BinaryCreate));
    ASSERT_TRUE(closeBinaryFile(file));
    EXPECT_EQ(fs::file_size(driveC / "VELDRAN.CNF"), 0u);

    EXPECT_FALSE(openBinaryFile(file, "C:\\VELDRAN.CTL", BinaryRead));
    EXPECT_EQ(readBinary(file, buffer, 2), -1);
    EXPECT_FALSE(openBinaryFile(file, "C:\\", BinaryRead)) << "a directory";
}

// A pointer file is stored by one open that finds it or makes it: the open
// must tell which, and a write at an offset must leave the rest in place.
TEST_F(DosFiles, BinaryReadWriteTellsWhetherItMadeTheFile) {
    BinaryFile file;
    ASSERT_TRUE(openBinaryFile(file, "C:\\AREA.CTL", BinaryReadWrite));
    EXPECT_TRUE(file.created);
    ASSERT_TRUE(writeBinaryAt(file, "abcd", 4, 0));
    ASSERT_TRUE(closeBinaryFile(file));

    ASSERT_TRUE(openBinaryFile(file, "c:\\area.ctl", BinaryReadWrite));
    EXPECT_FALSE(file.created) << "found in other case";
    FileStamp stamp;
    ASSERT_TRUE(stampBinaryFile(file, stamp));
    EXPECT_TRUE(stamp.regular);
    EXPECT_EQ(stamp.size, 4);
    // The arguments are data, length and offset: two bytes at offset 1 turn "abcd" into "aXYd".
    ASSERT_TRUE(writeBinaryAt(file, "XY", 2, 1));
    // writeBinaryAt does not move the file's own offset, so this plain write lands at 0 and makes
    // "ZXYd". Had the offset moved behind the Y, the Z would have replaced the d.
    ASSERT_TRUE(writeBinary(file, "Z", 1)) << "the file's own offset is still at the start";
    ASSERT_TRUE(closeBinaryFile(file));
    EXPECT_EQ(namesIn(driveC), std::vector<std::string>{"AREA.CTL"});
    EXPECT_EQ(readBytes(driveC / "AREA.CTL"), "ZXYd");

    EXPECT_FALSE(openBinaryFile(file, "C:\\", BinaryReadWrite)) << "a directory";
    // A failed open must not claim that it made something, and the file it leaves behind can be
    // neither stamped nor written.
    EXPECT_FALSE(file.created);
    EXPECT_FALSE(stampBinaryFile(file, stamp));
    EXPECT_FALSE(writeBinaryAt(file, "x", 1, 0));
}

TEST_F(DosFiles, TheStartOfAFileIsReadInOneGo) {
    fs::create_directories(driveC / "area");
    writeBytes(driveC / "area/veldran.ctl", "\x05\x00\x07"s);
    writeBytes(driveC / "area/SHORT.CTL", "\x05"s);
    fs::create_directories(driveC / "area/DIR.CTL");
    struct Case {
        const char* path;
        long got;
        std::string bytes;
    };
    // At most the size of the buffer is read: the file of three bytes gives 2, the file of one
    // byte gives 1. A missing file, a directory and an unmapped drive all give -1, which is
    // different from an empty file's 0.
    const Case cases[] = {
        {"C:\\AREA\\VELDRAN.CTL", 2, "\x05\x00"s}, {"C:\\AREA\\SHORT.CTL", 1, "\x05"s},
        {"C:\\AREA\\MISSING.CTL", -1, ""},         {"C:\\AREA\\DIR.CTL", -1, ""},
        {"Q:\\AREA\\VELDRAN.CTL", -1, ""},
    };
    for (const Case& c : cases) {
        char buffer[2] = {};
        const long got = dosReadFile(c.path, buffer, sizeof buffer);
        EXPECT_EQ(got, c.got) << c.path;
        // Converted to size_t, -1 would become a huge length, so the buffer is compared only when
        // something was read.
        if (got > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.bytes) << c.path;
        }
    }
}

// ---------------------------------------------------------------------------
// Names: rename, delete, directories

TEST_F(DosFiles, RenameDeleteAndExistence) {
    fs::create_directories(driveC / "gtmsgs");
    writeBytes(driveC / "gtmsgs/00012.mes", "message");
    writeBytes(driveC / "gtmsgs/00012.$h$", "stale");

    EXPECT_TRUE(dosFileExists("C:\\GTMSGS\\00012.MES"));
    // Existence means a file here: a directory of that name does not count, nor does a drive
    // without a mapping.
    EXPECT_FALSE(dosFileExists("C:\\GTMSGS"));
    EXPECT_FALSE(dosFileExists("C:\\GTMSGS\\00013.MES"));
    EXPECT_FALSE(dosFileExists("Q:\\GTMSGS\\00012.MES"));

    // The file under the new name is replaced, in whatever case it is stored.
    ASSERT_TRUE(dosRename("C:\\GTMSGS\\00012.$H$", "C:\\GTMSGS\\00012.MES"));
    // The target resolves to the stored 00012.mes, and that spelling stays while the contents
    // become those of the renamed file. A target in capitals would have left two files that differ
    // only in case.
    EXPECT_EQ(namesIn(driveC / "gtmsgs"), std::vector<std::string>{"00012.mes"});
    EXPECT_EQ(readBytes(driveC / "gtmsgs/00012.mes"), "stale");
    EXPECT_FALSE(dosRename("C:\\GTMSGS\\00099.MES", "C:\\GTMSGS\\00099.$H$"));
    EXPECT_FALSE(dosRename("Q:\\A", "C:\\B"));

    // Directories can be renamed as well. Paths through the new name must work at once, and the
    // old one must not be answered from remembered names.
    ASSERT_TRUE(dosRename("C:\\GTMSGS", "C:\\Moved"));
    EXPECT_TRUE(dosFileExists("C:\\MOVED\\00012.MES"));
    EXPECT_FALSE(dosFileExists("C:\\GTMSGS\\00012.MES"));

    EXPECT_TRUE(dosDelete("C:\\MOVED\\00012.MES"));
    EXPECT_FALSE(dosDelete("C:\\MOVED\\00012.MES"));
    EXPECT_FALSE(dosDelete("C:\\MOVED")) << "directories are not deleted";
    EXPECT_TRUE(fs::is_directory(driveC / "Moved"));
}

TEST_F(DosFiles, DirectoriesAndFileSystemsCanBeSynced) {
    fs::create_directories(driveC / "gtmsgs");
    EXPECT_TRUE(dosSyncDirectory("C:\\GTMSGS"));
    EXPECT_TRUE(dosSyncDirectory("C:\\GTMSGS\\"));
    EXPECT_FALSE(dosSyncDirectory("C:\\MISSING"));
    // 00001.MES does not exist, so the file system is reached through gtmsgs, the closest parent
    // that does.
    EXPECT_TRUE(dosSyncFileSystem("C:\\GTMSGS\\00001.MES")) << "nearest existing parent";
    EXPECT_FALSE(dosSyncFileSystem("Q:\\"));
}

// ---------------------------------------------------------------------------
// Directory search

TEST(DosWildcard, MatchesTheWholeNameIgnoringCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // '*' stands for any run of characters, also an empty one, and '?' for exactly one. The dot is
    // an ordinary character, so "*.MES" matches ".MES" but not "MES". The match must use up the
    // name: "a*b*c" fails on "aXbYcZ" because of the Z at the end.
    const Case cases[] = {
        {"*.MES", "00001.MES", true},
        {"*.MES", "00001.mes", true},
        {"*.MES", "00001.MESS", false},
        {"*.MES", "00001.ME", false},
        {"*.MES", "MES", false},
        {"*.MES", ".MES", true},
        {"*.$H$", "00012.$H$", true},
        {"*.$H$", "00012.$h$", true},
        {"*.$H$", "00012.MES", false},
        {"?????.MES", "00001.MES", true},
        {"?????.MES", "0001.MES", false},
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYcZ", false},
        {"**.MES", "x.mes", true},
        {"A?C", "abc", true},
        {"A?C", "ac", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dosWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST_F(DosFiles, FindFilesListsRegularFilesOnly) {
    const fs::path msgs = driveC / "gt/gtmsgs";
    // A directory whose name fits the pattern, so that the search has to look at the type of an
    // entry and not just at its name.
    fs::create_directories(msgs / "X.MES");
    writeBytes(msgs / "00001.MES", "");
    writeBytes(msgs / "00002.mes", "");
    writeBytes(msgs / "00004.$H$", "");
    writeBytes(msgs / "readme.txt", "");
    writeBytes(msgs / ".hidden.mes", "");
    // Symbolic links count as what they point to: 00003.MES leads to a file and is listed, Y.MES
    // leads to a directory and 00005.MES to nothing, so both are left out. The dot file is left
    // out too, although "*.MES" fits its name.
    fs::create_symlink("00001.MES", msgs / "00003.MES");
    fs::create_symlink("X.MES", msgs / "Y.MES");
    fs::create_symlink("nowhere", msgs / "00005.MES");

    // The search results are compared in sorted order, so these checks do not depend on the order
    // in which the directory is read.
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(dosFindFiles("C:\\GT\\GTMSGS\\", "*.MES")),
              (std::vector<std::string>{"00001.MES", "00002.mes", "00003.MES"}));
    EXPECT_EQ(sorted(dosFindFiles("c:\\gt\\gtmsgs", "*.$h$")),
              std::vector<std::string>{"00004.$H$"});
    EXPECT_EQ(dosFindFiles("C:\\GT\\MISSING", "*.MES"), std::vector<std::string>{});
    EXPECT_EQ(dosFindFiles("Q:\\GT\\GTMSGS", "*.MES"), std::vector<std::string>{});

    // The same from the directory opened for an area's lock.
    HostFile opened;
    std::string host;
    // The result is 0 or an errno value, and host receives the Linux path that was used. Listing
    // from the opened directory applies the same filter as the search but no pattern, so $H$ and
    // txt files appear as well.
    ASSERT_EQ(dosOpenDirectory(opened, "C:\\GT\\GTMSGS", host), 0);
    EXPECT_EQ(host, onC("gt/gtmsgs"));
    EXPECT_EQ(sorted(dosListFiles(opened)),
              (std::vector<std::string>{"00001.MES", "00002.mes", "00003.MES", "00004.$H$",
                                        "readme.txt"}));
}

// The directory an area is locked on and listed from: found in any case, or
// the Linux path tried and why it could not be opened.
TEST_F(DosFiles, DirectoriesOpenByTheirNamesOnDisk) {
    fs::create_directories(driveC / "gt/Msgs");
    writeBytes(driveC / "gt/FILE", "");
    struct Case {
        const char* path;
        int error;
        std::string host;
    };
    const Case cases[] = {
        {"C:\\GT\\MSGS", 0, onC("gt/Msgs")},
        {"C:\\gt\\Msgs\\", 0, onC("gt/Msgs/")},
        {"C:\\GT\\MISSING", ENOENT, onC("gt/MISSING")},
        {"C:\\NONE\\MSGS", ENOENT, onC("NONE/MSGS")},
        {"C:\\GT\\FILE", ENOTDIR, onC("gt/FILE")},
        {"Q:\\GT", ENOENT, ""},
    };
    for (const Case& c : cases) {
        HostFile directory;
        // Filled beforehand to show that host is written in each case, even for the unmapped
        // drive, where it must come back empty.
        std::string host = "stale";
        EXPECT_EQ(dosOpenDirectory(directory, c.path, host), c.error) << c.path;
        EXPECT_EQ(host, c.host) << c.path;
        // A descriptor must be there exactly when the call returned 0, so that a caller can go by
        // either.
        EXPECT_EQ(directory.fd >= 0, c.error == 0) << c.path;
    }
}

// ---------------------------------------------------------------------------
// Free space and environment

TEST_F(DosFiles, FreeSpaceIsAFullSixtyFourBitCount) {
    const std::uint64_t ours = dosFreeBytes("C:\\");
    const auto theirs = static_cast<std::uint64_t>(fs::space(driveC).available);
    ASSERT_GT(ours, 0u);
    // Others may write meanwhile; the two must still agree closely.
    const std::uint64_t slack = std::max<std::uint64_t>(theirs / 20, 64u << 20);
    // The counts are unsigned, so the smaller is taken from the larger; the other way round the
    // difference would wrap to a huge number.
    EXPECT_LT(ours > theirs ? ours - theirs : theirs - ours, slack);
    // A count cut to 32 bits stays below 4 GiB. That can be told only on a disk with more than
    // that free, so smaller disks skip this check.
    if (theirs > (std::uint64_t{1} << 32)) {
        EXPECT_GT(ours, std::uint64_t{1} << 32);
    }
    // None of the directories in this path exist, so the answer must come from the drive's root,
    // the closest existing parent.
    const std::uint64_t viaParent = dosFreeBytes("C:\\NEW\\DIR\\FILE.MES");
    EXPECT_LT(viaParent > ours ? viaParent - ours : ours - viaParent, slack);
    EXPECT_EQ(dosFreeBytes("Q:\\"), 0u);
}

TEST(DosEnvironment, VariablesAreSetAndRead) {
    dosSetEnv("VELDRAN_TEST_VALUE", "C:\\GT\\");
    EXPECT_EQ(dosGetEnv("VELDRAN_TEST_VALUE"), "C:\\GT\\");
    // A variable set to the empty string is still set and reads back as "", while one that was
    // removed gives no value.
    dosSetEnv("VELDRAN_TEST_VALUE", "");
    EXPECT_EQ(dosGetEnv("VELDRAN_TEST_VALUE"), "");
    ::unsetenv("VELDRAN_TEST_VALUE");
    EXPECT_EQ(dosGetEnv("VELDRAN_TEST_VALUE"), std::nullopt);

    // A name must not contain '='. Taken literally, the entry "BAD=NAME=x" would define BAD, so
    // the lookup of BAD shows that nothing was set.
    dosSetEnv("BAD=NAME", "x");
    EXPECT_EQ(std::getenv("BAD"), nullptr);
    EXPECT_EQ(dosGetEnv(""), std::nullopt);
    // Cut at the NUL, this name would be PATH and return its value, so the whole name must be
    // refused.
    EXPECT_EQ(dosGetEnv("PATH\0X"s), std::nullopt);
}

// ---------------------------------------------------------------------------
// Ctrl-Break during file work

int breaksHandled = 0;
// A plain function has no captures, so it reports through the counter at namespace scope.
int countBreak() {
    ++breaksHandled;
    return 1;
}

TEST_F(DosFiles, EveryFileOperationHandlesAPendingBreak) {
    writeBytes(driveC / "a.mes", "line\n");
    setBreakHandler(countBreak);
    TextReader reader;
    TextWriter writer;
    BinaryFile file;
    // The order matters, since the entries build on one another: the closes need the opens before
    // them, the writer makes the B.MES that is renamed, and the rename makes the B.$H$ that is
    // deleted. The last entry covers an open that fails, which must handle the break as well.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"open text reader", [&] { openTextReader(reader, "C:\\A.MES"); }},
        {"close text reader", [&] { closeTextReader(reader); }},
        {"open text writer", [&] { openTextWriter(writer, "C:\\B.MES", TextCreate); }},
        {"close text writer", [&] { closeTextWriter(writer, false); }},
        {"open binary", [&] { openBinaryFile(file, "C:\\C.CTL", BinaryCreate); }},
        {"close binary", [&] { closeBinaryFile(file); }},
        {"rename", [] { dosRename("C:\\B.MES", "C:\\B.$H$"); }},
        {"delete", [] { dosDelete("C:\\B.$H$"); }},
        {"make directory", [] { dosMakeDirectory("C:\\TANDRIX"); }},
        {"failed open", [&] { openTextReader(reader, "C:\\MISSING"); }},
    };
    for (const auto& [name, operation] : operations) {
        breaksHandled = 0;
        raiseBreak();
        operation();
        // Exactly one: 0 would mean that the operation left the break pending, 2 that it was
        // handled twice.
        EXPECT_EQ(breaksHandled, 1) << name;
    }
    // The handler is shared by the process, so it is removed lest later tests count breaks here.
    setBreakHandler(nullptr);
}

} // namespace

namespace {

struct stat statusOf(const fs::path& path) {
    // The keyword struct is needed because stat is also the name of a function. The status starts
    // zeroed, so if the call fails the owner reads as 0, which matches none of the owners expected
    // below.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// One way the program creates a file or directory in a directory.
struct CreationCase {
    std::string name;
    std::function<bool(const std::string& path)> create;
};

} // namespace

// Run as root, what the program creates (the log, the lock, a pointer or
// configuration file, TANDRIX) takes the owner and group of the directory it
// is created in, so that the board's own user can still write it; a file
// that was there keeps its owner.
TEST_F(DosFiles, WhatARunAsRootCreatesBelongsToTheDirectorysOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    // Owner and group differ from each other and from root's 0, so a swapped pair shows up as well
    // as one that was not set.
    const uid_t boardUser = 12345;
    const gid_t boardGroup = 12346;
    const fs::path board = driveC / "BOARD";
    fs::create_directories(board);
    ASSERT_EQ(::chown(board.c_str(), boardUser, boardGroup), 0);
    const CreationCase cases[] = {
        {"log appended",
         [](const std::string& p) {
             TextWriter w;
             return openTextWriter(w, p, TextAppend) && closeTextWriter(w, false);
         }},
        {"log made new",
         [](const std::string& p) {
             TextWriter w;
             return openTextWriter(w, p, TextCreate) && closeTextWriter(w, false);
         }},
        {"lock or pointer opened for reading and writing",
         [](const std::string& p) {
             BinaryFile f;
             return openBinaryFile(f, p, BinaryReadWrite) && closeBinaryFile(f);
         }},
        {"work file created",
         [](const std::string& p) {
             BinaryFile f;
             return openBinaryFile(f, p, BinaryCreate) && closeBinaryFile(f);
         }},
        {"directory made", [](const std::string& p) { return dosMakeDirectory(p); }},
    };
    for (const CreationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path created = board / "CREATED";
        // All cases create the same name. The leftover is removed without dosfs, so the remembered
        // names are dropped as well and each case starts from a missing entry.
        fs::remove_all(created);
        dosForgetNames();
        ASSERT_TRUE(c.create("C:\\BOARD\\CREATED"));
        const struct stat status = statusOf(created);
        EXPECT_EQ(status.st_uid, boardUser);
        EXPECT_EQ(status.st_gid, boardGroup);

        // Opened again, or made again, nothing changes hands.
        ASSERT_EQ(::chown(created.c_str(), 777, 778), 0);
        // The result is ignored on purpose: the opens succeed on the existing file, while making
        // the directory again fails. Ownership must stay as it is in both cases.
        c.create("C:\\BOARD\\CREATED");
        EXPECT_EQ(statusOf(created).st_uid, 777u);
        EXPECT_EQ(statusOf(created).st_gid, 778u);
    }
}
