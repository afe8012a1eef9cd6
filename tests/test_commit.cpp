// What runs beside the main thread in a trimming run: commits on their way
// to the disk while the next batch fills (reported in file order, an area's
// end held back until its last commit is reported), the files of an area read
// ahead of the scan, and the originals closed in the background.
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/dosfs.h"
#include "platform/hostfiles.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "trim/dostext.h"
#include "trim/filebudget.h"
#include "trim/keep.h"
#include "trim/messagetext.h"
#include "trim/preparedrewrite.h"
#include "trim/readahead.h"
#include "trim/rewrite.h"
#include "trim/rules.h"
#include "trim/trimmedtext.h"
#include "trim/workfiles.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string taggedFile(int number) {
    return "\x18SOM0\nText of file " + std::to_string(number) + "\n--- tag " +
           std::to_string(number) + "\n";
}

std::string taggedRewritten(int number) {
    return "\x18SOM0\r\nText of file " + std::to_string(number) + "\r\n";
}

// The descriptors the process holds.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class CommitTest : public ::testing::Test {
  protected:
    TempGtHome home{"commit"};
    fs::path msgs;
    TextWindow progressWindow;
    AreaRewrites area;
    SearchList list;

    void SetUp() override {
        resetPlatformDouble();
        home.use();
        runStats = RunStats{};
        msgs = home.dir / "AREA" / "GTMSGS";
        fs::create_directories(msgs);
        fs::create_directories(home.dir / "TANDRIX");
        runState.loggingOn = true;
        openLogFile(LogNew);
        ASSERT_TRUE(logIsOpen());
        appendSearchItem(list, "---", "");
        createWindow(progressWindow, 12, 2, 68, 12, 1, 15, FrameDouble, ShadowGrey);
        showWindow(progressWindow);
        dosForgetNames();
    }
    void TearDown() override {
        finishRunCommits();
        closeLogFile();
    }

    // Rewrites the file as the scan hands it over, into the batch.
    void rewriteInto(RewriteBatch& batch, int number) {
        MessageText message;
        ASSERT_EQ(readMessageText(message, (msgs / messageFileName(number)).string()), 0);
        const TrimRules rules = prepareTrimRules(defaultTrimSettings(), list);
        BlankLineState state;
        const std::string path = (msgs / messageFileName(number)).string();
        const std::string directory = msgs.string();
        const std::string name = messageFileName(number);
        const MessageFileRef ref{path, directory, name, number};
        ASSERT_EQ(trimMessageFile(message, ref, state, rules, progressWindow, batch, area),
                  RewriteWaiting);
    }
};

// Two batches, the first on its way while the second fills: the log holds
// every line in the order the files were read, with the line of a file the
// commit left as it was in place of its removed lines, and the counters take
// only the rewrites that stand.
TEST_F(CommitTest, CommitsOnTheirWayAreReportedInFileOrder) {
    for (int n = 1; n <= 5; ++n) {
        writeBytes(msgs / messageFileName(n), taggedFile(n));
    }
    RewriteBatch first;
    queueLogText(first, "area\n");
    rewriteInto(first, 1);
    rewriteInto(first, 2);
    rewriteInto(first, 3);
    // A board node writes to file 2 before the commit's check.
    writeBytes(msgs / messageFileName(2), "\x18SOM0\nRewritten by a node\n");
    startCommit(first);
    EXPECT_TRUE(first.files.empty());

    RewriteBatch second;
    queueLogText(second, "next\n");
    rewriteInto(second, 4);
    rewriteInto(second, 5);
    startCommit(second);
    finishCommits();

    EXPECT_EQ(readBytes(msgs / messageFileName(1)), taggedRewritten(1));
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), "\x18SOM0\nRewritten by a node\n");
    for (int n = 3; n <= 5; ++n) {
        EXPECT_EQ(readBytes(msgs / messageFileName(n)), taggedRewritten(n)) << n;
    }
    EXPECT_EQ(runStats.matchesIdentified, 4);
    EXPECT_EQ(area.lowestFailed, 2);
    EXPECT_EQ(logAfterFirstLine(home.dir), "area\n"
                                           "  Message # 1\n--- tag 1\n"
                                           "  Left Unchanged: " +
                                               (msgs / messageFileName(2)).string() +
                                               " (changed while it was trimmed)\n"
                                               "  Message # 21\n--- tag 3\n"
                                               "next\n"
                                               "  Message # 31\n--- tag 4\n"
                                               "  Message # 41\n--- tag 5\n");
}

// What an area's end saw when it ran, and whether the area's lock was free
// afterwards.
struct AreaEndSeen {
    bool ran = false;
    std::int64_t matches = -1;
    std::string messageFile;
};
AreaEndSeen areaEndSeen;
fs::path areaEndFile;

void seeAreaEnd(AreaCommits&) {
    areaEndSeen.ran = true;
    areaEndSeen.matches = runStats.matchesIdentified;
    areaEndSeen.messageFile = readBytes(areaEndFile);
}

// An area's end (storing its pointer) runs only once its last commit is
// reported: the new text has its name and the counters have it. Its lock is
// held until then. With no commit on its way it runs at once.
TEST_F(CommitTest, AreaEndWaitsForItsLastCommit) {
    writeBytes(msgs / messageFileName(1), taggedFile(1));
    areaEndSeen = {};
    areaEndFile = msgs / messageFileName(1);
    HostFile lock;
    ASSERT_EQ(openHostDirectory(lock, msgs.string()), 0);
    ASSERT_EQ(lockHostFile(lock), LockTaken);
    AreaCommits& commits = beginAreaCommits(std::move(lock));
    commits.committed = seeAreaEnd;
    rewriteInto(commits.batch, 1);
    startCommit(commits.batch);
    endAreaAfterCommits();
    EXPECT_FALSE(areaEndSeen.ran);
    const int other = ::open(msgs.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);

    finishCommits();
    EXPECT_TRUE(areaEndSeen.ran);
    EXPECT_EQ(areaEndSeen.matches, 1);
    EXPECT_EQ(areaEndSeen.messageFile, taggedRewritten(1));
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);

    areaEndSeen = {};
    beginAreaCommits(HostFile{}).committed = seeAreaEnd;
    endAreaAfterCommits();
    EXPECT_TRUE(areaEndSeen.ran);
}

// A run that ends in the middle of an area (ESC, a signal, no memory) still
// brings what waits in the area's batch to the disk and into the log, behind
// the commit already on its way; the area's end does not run, so its pointer
// stays before the files it did not reach, and its lock goes.
TEST_F(CommitTest, RunEndingInAnAreaCommitsWhatWaitsWithoutEndingTheArea) {
    for (int n = 1; n <= 3; ++n) {
        writeBytes(msgs / messageFileName(n), taggedFile(n));
    }
    areaEndSeen = {};
    HostFile lock;
    ASSERT_EQ(openHostDirectory(lock, msgs.string()), 0);
    ASSERT_EQ(lockHostFile(lock), LockTaken);
    AreaCommits& commits = beginAreaCommits(std::move(lock));
    commits.committed = seeAreaEnd;
    queueLogText(commits.batch, "area\n");
    rewriteInto(commits.batch, 1);
    startCommit(commits.batch);
    rewriteInto(commits.batch, 2);
    rewriteInto(commits.batch, 3);
    queueLogText(commits.batch, "  F1 (skip message area) Pressed\n");

    finishRunCommits();
    EXPECT_FALSE(areaEndSeen.ran);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(readBytes(msgs / messageFileName(n)), taggedRewritten(n)) << n;
    }
    EXPECT_EQ(runStats.matchesIdentified, 3);
    EXPECT_EQ(logAfterFirstLine(home.dir), "area\n"
                                           "  Message # 1\n--- tag 1\n"
                                           "  Message # 11\n--- tag 2\n"
                                           "  Message # 21\n--- tag 3\n"
                                           "  F1 (skip message area) Pressed\n");
    const int other = ::open(msgs.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// The files come in the listing's order, each with its descriptor open and
// its whole text, whatever its size (one beyond a reader's share, more files
// than slots); a file that cannot be opened gives its error in its turn.
// Read inline, as on one or two processors, they come just the same.
TEST_F(CommitTest, FilesReadAheadComeInOrderAndWhole) {
    std::vector<std::string> names;
    std::vector<std::string> texts;
    for (int n = 1; n <= 40; ++n) {
        std::string text = "\x18SOM0\r\nFile " + std::to_string(n) + "\r\n";
        if (n == 7) {
            text += std::string(200 * 1024, 'x') + "\r\n";
        }
        names.push_back(messageFileName(n));
        if (n == 12) {
            texts.emplace_back();
            continue;
        }
        writeBytes(msgs / messageFileName(n), text);
        std::string dosText;
        appendDosText(dosText, text);
        texts.push_back(dosText);
    }
    // The files are opened by their paths, or by their names in the message
    // directory held open.
    HostFile directory;
    ASSERT_EQ(openHostDirectory(directory, msgs.string()), 0);
    for (const auto& [readInline, openedIn] : {std::pair<bool, const HostFile*>{false, nullptr},
                                               {true, nullptr},
                                               {false, &directory},
                                               {true, &directory}}) {
        SCOPED_TRACE(std::string(readInline ? "inline" : "on the readers") +
                     (openedIn ? ", in the directory held open" : ", by path"));
        ReadAhead ahead;
        ahead.readInline = readInline;
        startReadAhead(ahead, msgs.string(), names, openedIn);
        MessageText message;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int error = takeReadAhead(ahead, message);
            if (i == 11) {
                EXPECT_EQ(error, ENOENT);
                continue;
            }
            ASSERT_EQ(error, 0) << names[i];
            EXPECT_TRUE(message.complete) << names[i];
            EXPECT_EQ(message.text, texts[i]) << names[i];
            FileStamp stamp;
            ASSERT_EQ(stampHost(message.file, stamp), 0) << names[i];
            EXPECT_EQ(stamp.size, message.bytesRead) << names[i];
        }
        closeHostFile(message.file);
    }
}

// The readers' handle on a message directory opens its files and holds none
// of the area's lock: once the lock is let go, the directory can be locked
// again (an area listed twice) while the handle is still open.
TEST_F(CommitTest, DirectoryHandleOpensNamesAndHoldsNoLock) {
    writeBytes(msgs / messageFileName(1), taggedFile(1));
    HostFile lock;
    ASSERT_EQ(openHostDirectory(lock, msgs.string()), 0);
    ASSERT_EQ(lockHostFile(lock), LockTaken);
    HostFile handle;
    ASSERT_EQ(openHostDirectoryHandle(handle, lock), 0);
    closeHostFile(lock);

    HostFile again;
    ASSERT_EQ(openHostDirectory(again, msgs.string()), 0);
    EXPECT_EQ(lockHostFile(again), LockTaken);
    MessageText message;
    ASSERT_EQ(readMessageText(message, {handle, messageFileName(1)}), 0);
    std::string dosText;
    appendDosText(dosText, taggedFile(1));
    EXPECT_EQ(message.text, dosText);
    EXPECT_EQ(readMessageText(message, {handle, messageFileName(2)}), ENOENT);
}

// A run reads every message file night after night: it leaves their access
// times as they were (the run owns them), read ahead or inline.
TEST_F(CommitTest, ReadingMessageFilesLeavesTheirAccessTimes) {
    std::vector<std::string> names;
    for (int n = 1; n <= 20; ++n) {
        writeBytes(msgs / messageFileName(n), taggedFile(n));
        names.push_back(messageFileName(n));
        // Read long before it was last written: any read would stamp it.
        const timespec times[2] = {{1'000'000, 0}, {0, UTIME_NOW}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (msgs / messageFileName(n)).c_str(), times, 0), 0);
    }
    for (const bool readInline : {false, true}) {
        SCOPED_TRACE(readInline ? "inline" : "on the readers");
        ReadAhead ahead;
        ahead.readInline = readInline;
        startReadAhead(ahead, msgs.string(), names);
        MessageText message;
        for (const std::string& name : names) {
            ASSERT_EQ(takeReadAhead(ahead, message), 0) << name;
        }
        closeHostFile(message.file);
        stopReadAhead(ahead);
        for (const std::string& name : names) {
            struct stat status {};
            ASSERT_EQ(::stat((msgs / name).c_str(), &status), 0);
            EXPECT_EQ(status.st_atim.tv_sec, 1'000'000) << name;
        }
    }
}

// A key that stops the area leaves files read ahead and never taken: they
// are closed with the rest when the reading stops, and nothing stays open.
TEST_F(CommitTest, ReadingStoppedEarlyLeavesNoFileOpen) {
    std::vector<std::string> names;
    for (int n = 1; n <= 30; ++n) {
        writeBytes(msgs / messageFileName(n), taggedFile(n));
        names.push_back(messageFileName(n));
    }
    HostFile directory;
    ASSERT_EQ(openHostDirectory(directory, msgs.string()), 0);
    const std::size_t before = openDescriptors();
    {
        MessageText message;
        ReadAhead ahead;
        // The readers' handle on the directory goes with the rest.
        startReadAhead(ahead, msgs.string(), names, &directory);
        ASSERT_EQ(takeReadAhead(ahead, message), 0);
        ASSERT_EQ(takeReadAhead(ahead, message), 0);
        // Time for the readers to fill every slot.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Large files are read and judged a piece at a time, never held whole,
// ahead on the readers or by the main thread reading inline. Those whose blank line at
// the top of a message is judged with the state they begin with keep only
// the lines the main thread settles; those that need nothing whatever the
// state hold nothing; those that need a rewrite have it waiting in their
// work file, made as a rewrite of the whole text makes it (the bytes from a
// Ctrl-Z on kept, a line longer than a read whole). A stop while readers
// are busy ends at once and leaves no file open and no work file behind.
TEST_F(CommitTest, LargeFilesAreJudgedAndPreparedAheadAPieceAtATime) {
    std::string body;
    while (body.size() < 600 * 1024) {
        body += "A line of a long letter that needs no trimming at all\r\n";
    }
    enum Kind { HeldStart, Kept, Rewritten };
    const auto kindOf = [](int n) {
        return n % 4 == 0 ? Kept : n % 4 == 2 ? Rewritten : HeldStart;
    };
    std::vector<ReadAheadFile> files;
    std::vector<std::string> texts;
    std::vector<std::string> tails;
    for (int n = 1; n <= 24; ++n) {
        std::string text = std::string("\x18SOM0\r\n") + (kindOf(n) == HeldStart ? "\r\n" : "") +
                           "Letter " + std::to_string(n) + "\r\n" + body;
        if (kindOf(n) == Rewritten) {
            // Unwanted lines after the first read, one of them past a line
            // longer than a read.
            text += "--- tag " + std::to_string(n) + "\r\n" + std::string(150 * 1024, 'w') +
                    "\r\n\r\n\r\n\r\n\r\n" + body + "--- the last tag";
            if (n % 8 == 2) {
                text += "\r\n\x1A after the end\r\n\x1A";
            }
        }
        writeBytes(msgs / messageFileName(n), text);
        files.push_back({messageFileName(n), n, false});
        const DosTextParts parts = splitDosText(text);
        texts.push_back(parts.text);
        tails.emplace_back(parts.tail);
    }
    const TrimRules rules = prepareTrimRules(defaultTrimSettings(), list);
    // Up to the end of the first line that is neither blank nor a separator.
    const auto settled = [](const std::string& text) {
        return text.substr(0, text.find('\n', text.find("Letter")) + 1);
    };
    const std::size_t before = openDescriptors();
    for (const auto& [readInline, stopEarly] :
         {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(std::string(readInline ? "inline" : "on the readers") +
                     (stopEarly ? ", stopped" : ", taken"));
        ReadAhead ahead;
        ahead.readInline = readInline;
        startReadAhead(ahead, msgs.string(), files, AheadJudging{&rules, false, true});
        AheadFile taken;
        for (std::size_t i = 0; i < (stopEarly ? 1 : files.size()); ++i) {
            ASSERT_EQ(takeReadAhead(ahead, taken, true), 0) << i;
            const std::string& text = texts[i];
            // Read inline, a file kept whatever the state is judged as any
            // other large file.
            switch (kindOf(static_cast<int>(i) + 1)) {
            case Kept:
                if (!readInline) {
                    EXPECT_TRUE(taken.kept.judged) << i;
                    EXPECT_LT(taken.message.file.fd, 0) << i;
                    continue;
                }
                [[fallthrough]];
            case HeldStart:
                EXPECT_TRUE(taken.scan.judged) << i;
                EXPECT_FALSE(taken.scan.unwanted) << i;
                EXPECT_EQ(taken.message.text, settled(text)) << i;
                continue;
            case Rewritten:
                break;
            }
            EXPECT_TRUE(taken.scan.judged) << i;
            EXPECT_TRUE(taken.scan.unwanted) << i;
            EXPECT_EQ(taken.message.text, settled(text)) << i;
            ASSERT_EQ(taken.rewrite.stage, PreparedWritten) << i;
            TrimmedText whole;
            trimMessageText(text, tails[i], static_cast<std::int64_t>(i) + 1, rules, whole);
            EXPECT_EQ(readBytes(taken.rewrite.hostWork), whole.text) << i;
            EXPECT_EQ(taken.rewrite.digest, textDigest(text, tails[i])) << i;
            EXPECT_EQ(taken.rewrite.newSize, static_cast<std::int64_t>(whole.text.size())) << i;
            EXPECT_EQ(taken.rewrite.newDigest, keptTextDigest(whole.text)) << i;
            EXPECT_EQ(taken.rewrite.trimmed.log, whole.log) << i;
            EXPECT_EQ(taken.rewrite.trimmed.matchesIdentified, whole.matchesIdentified) << i;
            ASSERT_EQ(taken.rewrite.trimmed.steps.size(), whole.steps.size()) << i;
            for (std::size_t step = 0; step < whole.steps.size(); ++step) {
                EXPECT_EQ(taken.rewrite.trimmed.steps[step].line, whole.steps[step].line) << i;
            }
            EXPECT_EQ(taken.message.bytesRead, taken.rewrite.stamp.size) << i;
            EXPECT_EQ(taken.rewrite.stamp.size,
                      static_cast<std::int64_t>(text.size() + tails[i].size() +
                                                std::count(text.begin(), text.end(), '\n')))
                << i;
            EXPECT_TRUE(taken.message.complete) << i;
        }
        closeHostFile(taken.message.file);
        discardPreparedRewrite(taken.rewrite);
        stopReadAhead(ahead);
        for (const auto& entry : fs::directory_iterator(msgs)) {
            EXPECT_EQ(entry.path().extension(), ".MES") << entry.path();
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}

// A text read ahead may be older than its file: a board node that rewrote
// the file (to the same size) after the reading began must not lose its
// text to the rewrite. The rewrite reads the file again and trims what is
// there now.
TEST_F(CommitTest, FileChangedAfterItWasReadAheadIsTrimmedAsItIsNow) {
    writeBytes(msgs / messageFileName(1), taggedFile(1));
    const std::string before = "\x18SOM0\nText of file 2\n--- tag 2\n";
    const std::string after = "\x18SOM0\nText of note 2\n--- tag 2\n";
    ASSERT_EQ(before.size(), after.size());
    writeBytes(msgs / messageFileName(2), before);
    // Enough files that the readers read them ahead (a short listing is
    // read as it is taken).
    std::vector<std::string> names;
    for (int n = 1; n <= 20; ++n) {
        if (n > 2) {
            writeBytes(msgs / messageFileName(n), taggedFile(n));
        }
        names.push_back(messageFileName(n));
    }
    ReadAhead ahead;
    startReadAhead(ahead, msgs.string(), names);
    MessageText message;
    ASSERT_EQ(takeReadAhead(ahead, message), 0);
    // The second file is read by now; then the node writes to it.
    for (int i = 0; i < 500 && !readAheadReady(ahead); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(readAheadReady(ahead));
    writeBytes(msgs / messageFileName(2), after);
    ASSERT_EQ(takeReadAhead(ahead, message), 0);
    EXPECT_EQ(message.text, before);

    RewriteBatch batch;
    const TrimRules rules = prepareTrimRules(defaultTrimSettings(), list);
    BlankLineState state;
    const std::string path = (msgs / messageFileName(2)).string();
    const std::string directory = msgs.string();
    const std::string name = messageFileName(2);
    const MessageFileRef ref{path, directory, name, 2};
    ASSERT_EQ(trimMessageFile(message, ref, state, rules, progressWindow, batch, area),
              RewriteWaiting);
    commitRewrites(batch);
    EXPECT_EQ(readBytes(msgs / messageFileName(2)), "\x18SOM0\r\nText of note 2\r\n");
}

// A large file's new text goes to its work file in pieces as it is made: the
// work file holds exactly the new text made whole, and its size and /KEEP's
// digest are those of that text. A work file that cannot be made leaves
// nothing behind.
TEST_F(CommitTest, LargeNewTextIsMadeStraightIntoItsWorkFile) {
    std::string text;
    for (int m = 0; text.size() < 300 * 1024; ++m) {
        text += "\x18SOM" + std::to_string(m % 9) + "\nA line of message " + std::to_string(m) +
                "\n\n\n\n--- tag\nAnd its last line\n";
    }
    const std::string tail = "\x1A kept as it is";
    const TrimRules rules = prepareTrimRules(defaultTrimSettings(), list);
    TrimmedText whole;
    trimMessageText(text, tail, 1, rules, whole);
    const std::string& expected = whole.text;
    const std::string name = messageFileName(1);
    const std::string directory = msgs.string();
    const RewriteTarget target{directory, name, 1, false, true};
    for (const bool workNameTaken : {false, true}) {
        SCOPED_TRACE(workNameTaken);
        fs::remove_all(msgs / "00001.$N$");
        if (workNameTaken) {
            fs::create_directory(msgs / "00001.$N$");
        }
        writeBytes(msgs / name, text + tail);
        MessageText message;
        ASSERT_EQ(readMessageText(message, (msgs / name).string()), 0);
        PreparedRewrite prepared;
        prepareRewrite(message, target, rules, true, prepared);
        EXPECT_EQ(prepared.trimmed.log, whole.log);
        EXPECT_EQ(prepared.trimmed.matchesIdentified, whole.matchesIdentified);
        if (workNameTaken) {
            EXPECT_EQ(prepared.stage, PreparedCreateFailed);
            EXPECT_NE(prepared.error, 0);
            EXPECT_TRUE(fs::is_directory(msgs / "00001.$N$"));
            continue;
        }
        ASSERT_EQ(prepared.stage, PreparedWritten);
        EXPECT_EQ(readBytes(msgs / "00001.$N$"), expected);
        EXPECT_EQ(prepared.newSize, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(prepared.newDigest, keptTextDigest(expected));
        discardPreparedRewrite(prepared);
        EXPECT_FALSE(fs::exists(msgs / "00001.$N$"));
    }
}

// Descriptors handed over for closing are all closed once the wait returns,
// also when more are handed over than may wait at once.
TEST_F(CommitTest, OriginalsClosedInTheBackgroundAreAllClosedAfterTheWait) {
    std::vector<HostFile> files(40);
    std::vector<int> numbers;
    for (int n = 0; n < 40; ++n) {
        writeBytes(msgs / messageFileName(n + 1), taggedFile(n + 1));
        ASSERT_EQ(openHostRead(files[static_cast<std::size_t>(n)],
                               (msgs / messageFileName(n + 1)).string()),
                  0);
        numbers.push_back(files[static_cast<std::size_t>(n)].fd);
        // The name goes, as after the rename over it: the close frees the file.
        fs::remove(msgs / messageFileName(n + 1));
    }
    closeHostFilesLater(files, 4);
    EXPECT_TRUE(files.empty());
    waitForHostCloses();
    for (const int fd : numbers) {
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
    }
}

// What the run may hold open fits under the open-file limit with room for
// everything else, down to a limit too low to share out (each at least one);
// under the usual limits the run keeps its full read-ahead and batches.
TEST(FileBudget, EverythingHeldOpenFitsUnderTheLimit) {
    struct Case {
        std::size_t openMax;
        FileBudget expected; // all zero: only the fit is checked
    };
    const std::vector<Case> cases = {
        {16, {1, 1, 1, 1}},
        {48, {}},
        {64, {}},
        {100, {}},
        {256, {}},
        {1024, {59, 256, 2, 129, 4}},
        {4096, {96, 256, 4, 384, 16}},
        {1u << 20, {96, 256, 4, 384, 16}},
    };
    for (const Case& c : cases) {
        const FileBudget budget = fileBudgetFor(c.openMax);
        EXPECT_GE(budget.readAheadSlots, 1u) << c.openMax;
        EXPECT_GE(budget.batchFiles, 1u) << c.openMax;
        EXPECT_GE(budget.closeBacklog, 1u) << c.openMax;
        EXPECT_GE(budget.commitsOnTheirWay, 1u) << c.openMax;
        EXPECT_LE(budget.commitsOnTheirWay, CommitsOnTheirWayMost) << c.openMax;
        if (c.expected.batchFiles != 0) {
            EXPECT_EQ(budget.readAheadSlots, c.expected.readAheadSlots) << c.openMax;
            EXPECT_EQ(budget.batchFiles, c.expected.batchFiles) << c.openMax;
            EXPECT_EQ(budget.commitsOnTheirWay, c.expected.commitsOnTheirWay) << c.openMax;
            EXPECT_EQ(budget.closeBacklog, c.expected.closeBacklog) << c.openMax;
            EXPECT_EQ(budget.areasAhead, c.expected.areasAhead) << c.openMax;
        }
        if (c.openMax >= 48) {
            // The main thread's file beside the slots; one batch filling and
            // those on their way; the closes; the areas taken up ahead; and a
            // few dozen for the rest.
            const std::size_t held = budget.readAheadSlots + 1 +
                                     (1 + budget.commitsOnTheirWay) * budget.batchFiles +
                                     budget.closeBacklog + budget.areasAhead * AreaAheadFiles + 24;
            EXPECT_LE(held, c.openMax) << c.openMax;
            // The descriptor table reserved for the run holds them all.
            EXPECT_GE(descriptorsHeldMost(budget), held - 24) << c.openMax;
            EXPECT_LE(descriptorsHeldMost(budget), c.openMax) << c.openMax;
        }
    }
}

// The descriptor table a run reserves: as large as asked (within the limit),
// with no descriptor left open by the reservation.
TEST(FileBudget, ReservedDescriptorTableHoldsWhatWasAskedAndLeavesNothingOpen) {
    const auto tableSize = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("FDSize:", 0) == 0) {
                return std::stoul(line.substr(7));
            }
        }
        return 0ul;
    };
    const auto openCount = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const std::size_t before = tableSize();
    ASSERT_GT(before, 0u);
    // One more than a power of two: the table grows in powers of two.
    const std::size_t wanted = std::min<std::size_t>(before * 4 + 1, hostFilesOpenMax());
    const auto opened = openCount();
    reserveHostDescriptors(wanted);
    EXPECT_GE(tableSize(), wanted);
    EXPECT_EQ(openCount(), opened);
    // Beyond the limit it grows to the limit at most, and fails quietly.
    reserveHostDescriptors(hostFilesOpenMax() + 100);
    EXPECT_EQ(openCount(), opened);
}

} // namespace
