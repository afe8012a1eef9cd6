// Leases on message files and the following of originals a board node holds
// open across a rewrite: who blocks a lease, what a node's open does while
// one is held and after the name moved, and that what a node writes to an
// original it holds reaches the new message file.
#include "platform/background.h"
#include "platform/hostfiles.h"
#include "platform/leases.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "trim/heldfiles.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for a board node in a process of its own: opens the file
// (for appending, or for reading), tells the parent once its open has come
// back and on which file (inode), writes the given lines `gapMs` apart,
// then keeps the file open `holdMs` longer and closes it.
struct Node {
    pid_t pid = -1;
    int told = -1; // the node's reports: its inode once its open is done

    Node(const fs::path& path, int flags, std::vector<std::string> lines = {}, int gapMs = 0,
         int holdMs = 0) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        const std::string target = path.string();
        pid = ::fork();
        if (pid == 0) {
            ::close(pipeEnds[0]);
            const int fd = ::open(target.c_str(), flags);
            struct stat status {};
            ino_t inode = 0;
            if (fd >= 0 && ::fstat(fd, &status) == 0) {
                inode = status.st_ino;
            }
            static_cast<void>(::write(pipeEnds[1], &inode, sizeof inode));
            for (const std::string& line : lines) {
                ::usleep(static_cast<useconds_t>(gapMs) * 1000);
                static_cast<void>(::write(fd, line.data(), line.size()));
            }
            ::usleep(static_cast<useconds_t>(holdMs) * 1000);
            ::_exit(fd >= 0 ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        told = pipeEnds[0];
    }
    // The inode the node's open reached; 0 when it failed.
    ino_t openedInode() const {
        ino_t inode = 0;
        return ::read(told, &inode, sizeof inode) == sizeof inode ? inode : 0;
    }
    // Whether the node's open has come back within the time.
    bool openedWithin(int ms) const {
        pollfd waiting{told, POLLIN, 0};
        return ::poll(&waiting, 1, ms) > 0;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~Node() {
        if (pid > 0) {
            wait();
        }
        if (told >= 0) {
            ::close(told);
        }
    }
};

std::uint64_t inodeOf(const HostFile& file) {
    FileStamp stamp;
    EXPECT_EQ(stampHost(file, stamp), 0);
    return stamp.inode;
}

class Leases : public ::testing::Test {
  protected:
    void SetUp() override {
        resetPlatformDouble();
        writeBytes(message, "\x18SOM0\r\nOriginal text\r\n");
        ASSERT_EQ(openHostRead(original, message.string()), 0);
        int error = 0;
        if (takeHostLease(original, error) == HostLeaseRefused) {
            GTEST_SKIP() << "no leases here: " << hostErrorText(error);
        }
        releaseHostLease(original);
    }
    TempDir dir{"lease"};
    fs::path message = dir.path / "00001.MES";
    fs::path work = dir.path / "00001.$N$";
    HostFile original;
};

// Only a descriptor open for writing, anyone's, stands in the way.
TEST_F(Leases, OnlyAWriterStandsInTheWay) {
    struct Case {
        const char* holder;
        int flags; // another process's open of the file
        bool otherProcess;
        bool ownSecond; // a second descriptor of our own
        HostLease expected;
    };
    const Case cases[] = {
        {"nobody else", 0, false, false, HostLeaseTaken},
        {"our own second descriptor", 0, false, true, HostLeaseTaken},
        {"a node reading", O_RDONLY, true, false, HostLeaseTaken},
        {"a node appending", O_WRONLY | O_APPEND, true, false, HostLeaseInUse},
        {"a node reading and writing", O_RDWR, true, false, HostLeaseInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        HostFile ours;
        std::unique_ptr<Node> node;
        if (c.ownSecond) {
            ASSERT_EQ(openHostRead(ours, message.string()), 0);
        }
        if (c.otherProcess) {
            node = std::make_unique<Node>(message, c.flags, std::vector<std::string>{}, 0, 300);
            ASSERT_NE(node->openedInode(), 0u);
        }
        int error = 0;
        EXPECT_EQ(takeHostLease(original, error), c.expected);
        releaseHostLease(original);
        closeHostFile(ours);
    }
}

// The kernel behaviour the rewrite rests on: a node's open of a leased file
// for writing waits for the lease (and ends nothing, the program's own
// handlers of SIGIO included), and once the lease goes it opens the file it
// looked up, which the rename has meanwhile taken the name from; an open for
// reading does not wait. Taken on a background thread, as the commit takes
// it, with every signal blocked there.
TEST_F(Leases, ANodesOpenWaitsAndThenReachesTheOriginal) {
    const std::uint64_t originalInode = inodeOf(original);
    HostLease taken = HostLeaseRefused;
    std::thread taking = startBackgroundThread([&] {
        int error = 0;
        taken = takeHostLease(original, error);
    });
    taking.join();
    ASSERT_EQ(taken, HostLeaseTaken);
    EXPECT_FALSE(hostLeaseBroken(original));
    {
        Node reader(message, O_RDONLY);
        EXPECT_TRUE(reader.openedWithin(2000)) << "a reader waited for the lease";
    }
    EXPECT_FALSE(hostLeaseBroken(original));

    Node node(message, O_WRONLY | O_APPEND, {"Node line\r\n"});
    EXPECT_FALSE(node.openedWithin(200)) << "the open did not wait for the lease";
    EXPECT_TRUE(hostLeaseBroken(original));
    writeBytes(work, "\x18SOM0\r\nNew text\r\n");
    ASSERT_EQ(renameHostFile(work.string(), message.string()), 0);
    int error = 0;
    EXPECT_EQ(takeHostLease(original, error), HostLeaseInUse) << "the waiting node holds it";
    releaseHostLease(original);
    EXPECT_EQ(node.openedInode(), originalInode);
    EXPECT_EQ(node.wait(), 0);

    // The node wrote to the original; the message file has only the new text.
    std::string bytes(64, '\0');
    bytes.resize(static_cast<std::size_t>(readHostAt(original, bytes.data(), bytes.size(), 0)));
    EXPECT_EQ(bytes, "\x18SOM0\r\nOriginal text\r\nNode line\r\n");
    EXPECT_EQ(readBytes(message), "\x18SOM0\r\nNew text\r\n");
    EXPECT_EQ(takeHostLease(original, error), HostLeaseTaken) << "the node has closed it";
}

TEST_F(Leases, AWatchSeesWritesToAFileWithoutAName) {
    HostWatch watch;
    ASSERT_EQ(openHostWatch(watch), 0);
    writeBytes(work, "new\r\n");
    ASSERT_EQ(renameHostFile(work.string(), message.string()), 0);
    int id = -1;
    ASSERT_EQ(watchHostFile(watch, original, id), 0);
    EXPECT_FALSE(waitForHostWatch(watch, 0));
    // A node holding the original from before the rename: /proc gives it.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(original.fd);
    const int node = ::open(byDescriptor.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(node, 0);
    ASSERT_EQ(::write(node, "x\r\n", 3), 3);
    EXPECT_TRUE(waitForHostWatch(watch, 1000));
    ::close(node);
    EXPECT_TRUE(waitForHostWatch(watch, 1000)) << "its close";
    unwatchHostFile(watch, id);
}

// What a node writes to the original it opened before the rename reaches
// the new message file, in its order, and nothing is reported; a node that
// holds it beyond the bound is reported once the bound has passed, after
// what it wrote so far was carried over.
TEST_F(Leases, WhatANodeWritesToTheOriginalReachesTheNewFile) {
    struct Case {
        const char* what;
        int holdMs;
        std::chrono::milliseconds bound;
        bool reported;
    };
    const Case cases[] = {
        {"the node closes in time", 0, 5s, false},
        // The bound leaves the node's three writes ample time on a loaded
        // machine; the node holds on well past it.
        {"the node holds it too long", 3000, 1000ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(message, "\x18SOM0\r\nOriginal text\r\n");
        const auto carried = static_cast<std::int64_t>(fs::file_size(message)); // as read
        ASSERT_EQ(openHostRead(original, message.string()), 0);
        int error = 0;
        ASSERT_EQ(takeHostLease(original, error), HostLeaseTaken);
        Node node(message, O_WRONLY | O_APPEND, {"one\r\n", "two\r\n", "three\r\n"}, 30, c.holdMs);
        EXPECT_FALSE(node.openedWithin(50));
        writeBytes(work, "\x18SOM0\r\nNew text\r\n");
        ASSERT_EQ(renameHostFile(work.string(), message.string()), 0);
        releaseHostLease(original);
        runState.heldOriginalsUnfollowed = 0;
        followHeldOriginal(
            {"C:\\GT\\MSGS\\GTMSGS\\00001.MES", message.string(), std::move(original), carried},
            c.bound);
        TextWindow progress;
        createWindow(progress, 12, 2, 68, 12, 1, 15, FrameDouble, ShadowGrey);
        ::testing::internal::CaptureStderr();
        if (c.reported) {
            // Given up once the bound passed, the node still writing.
            std::this_thread::sleep_for(c.bound + 200ms);
            EXPECT_FALSE(heldOriginalsFollowed());
            reportHeldOriginals();
        }
        node.wait();
        finishHeldOriginals(&progress);
        closeWindow(progress);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readBytes(message), "\x18SOM0\r\nNew text\r\none\r\ntwo\r\nthree\r\n");
        EXPECT_EQ(runState.heldOriginalsUnfollowed, c.reported ? 1 : 0);
        EXPECT_EQ(said.find("00001.MES: a board node still holds") != std::string::npos, c.reported)
            << said;
    }
}

} // namespace
