#include "trim/rewrite.h"

#include "platform/service.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/progress.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr std::size_t WriteChunk = 64 * 1024;
// A stamp taken while a board node keeps appending is tried this often.
constexpr int ReadWholeTries = 4;

// A work file from its creation until the batch takes it: leaving any other
// way (an error, out of memory on a huge line) removes it, so the message
// file, never touched, stays as it is.
struct WorkFileGuard {
    const std::string& path;
    bool handedOver = false;
    explicit WorkFileGuard(const std::string& work) : path(work) {}
    WorkFileGuard(const WorkFileGuard&) = delete;
    WorkFileGuard& operator=(const WorkFileGuard&) = delete;
    ~WorkFileGuard() {
        if (!handedOver) {
            removeHostFile(path);
        }
    }
};

// The new text on its way to the work file; a preview's writer has none and
// keeps nothing.
struct WorkWriter {
    HostFile& file;
    std::string& buffer;
    bool discard = false;
    int error = 0;
    void write(std::string_view line) {
        if (discard) {
            return;
        }
        appendDosLine(buffer, line);
        if (buffer.size() >= WriteChunk) {
            flush();
        }
    }
    void flush() {
        if (error == 0 && !buffer.empty()) {
            error = writeHost(file, buffer.data(), buffer.size());
        }
        buffer.clear();
    }
};

std::string& writeBuffer() {
    static std::string buffer;
    return buffer;
}

// What a directory gives a file this run creates in it with a given mode:
// the permission bits (after the umask or the directory's default ACL),
// owner and group. Learnt from the first work file made in the directory, so
// a rewrite changes only what differs from the original, most often nothing.
struct CreatedFileLook {
    std::string directory;
    std::uint32_t requestedMode = 0;
    FileStamp created;
    bool known = false;
};

int giveOriginalsMode(HostFile& work, const PendingRewrite& pending) {
    static CreatedFileLook look;
    const std::uint32_t requested = pending.stamp.mode & 07777;
    if (!look.known || look.directory != pending.hostDirectory || look.requestedMode != requested) {
        look.known = false;
        if (const int error = stampHost(work, look.created); error != 0) {
            return error;
        }
        look.directory = pending.hostDirectory;
        look.requestedMode = requested;
        look.known = true;
    }
    return matchHostMode(work, pending.stamp, look.created);
}

// The first change of a message logs its number and counts it once.
void recordChange(RewriteBatch& batch, PendingRewrite& pending, std::int64_t number,
                  bool& changeRecorded) {
    if (changeRecorded) {
        return;
    }
    char line[48];
    std::snprintf(line, sizeof line, "  Message # %" PRId64 "\n", number);
    queueLogText(batch, line);
    ++pending.messagesChanged;
    changeRecorded = true;
}

void queueRemovedLine(RewriteBatch& batch, std::string_view line) {
    queueLogText(batch, line);
    // The last line of a file may have no line feed; the next log line must
    // still stand on its own.
    if (line.empty() || line.back() != '\n') {
        queueLogText(batch, "\n");
    }
}

// A preview's removed line counts for the first search text in the list it
// begins with.
void countSearchTextMatch(const SearchTests& tests, std::string_view line) {
    const std::optional<std::size_t> position = matchingSearchText(tests, line);
    if (!position) {
        return;
    }
    std::vector<SearchTextMatches>& counts = runStats.searchTextMatches;
    for (std::size_t i = counts.size(); i < tests.inListOrder.size(); ++i) {
        counts.push_back({tests.inListOrder[i], 0});
    }
    ++counts[*position].matches;
}

void countMessages(std::string_view text) {
    std::size_t at = 0;
    std::string_view line;
    while (nextTextLine(text, at, line)) {
        if (isSeparatorLine(line)) {
            ++runStats.messagesProcessed;
        }
    }
}

// Reads on until the text, the size and the modification time agree, so the
// check before the rename compares with exactly what was trimmed.
int readWhole(MessageText& message, FileStamp& stamp) {
    bool readAgain = false;
    for (int tries = 0; tries < ReadWholeTries; ++tries) {
        if (const int error = stampHost(message.file, stamp); error != 0) {
            return error;
        }
        if (!stamp.regular) {
            return EINVAL;
        }
        // The text may have been read a while ago, ahead of the scan: a file
        // modified since its reading began is read again (once), so what is
        // trimmed is what the stamp describes.
        if (!readAgain && stamp.modifiedNs >= message.readStartNs) {
            readAgain = true;
            if (const int error = readMessageAgain(message); error != 0) {
                return error;
            }
            continue;
        }
        if (message.endedAtCtrlZ || stamp.size == message.bytesRead) {
            return 0;
        }
        if (stamp.size < message.bytesRead) {
            return ESTALE;
        }
        if (const int error = readMessageRest(message); error != 0) {
            return error;
        }
    }
    return EAGAIN;
}

std::string readFailureText(int error) {
    if (error == ESTALE || error == EAGAIN) {
        return "changed while it was read";
    }
    if (error == EINVAL) {
        return "not a regular file";
    }
    return hostErrorText(error);
}

RewriteResult resultOfCreateError(int error) {
    if (isDiskFullError(error)) {
        return RewriteDiskFull;
    }
    if (error == EACCES || error == EPERM || error == EROFS) {
        return RewriteDirectoryRefused;
    }
    return RewriteLeftUnchanged;
}

RewriteResult leaveUnchanged(RewriteBatch& batch, const MessageFileRef& file, std::size_t logBegin,
                             std::string_view reason, AreaRewrites& area, RewriteResult result) {
    batch.log.resize(std::min(batch.log.size(), logBegin));
    reportLeftUnchanged(batch, file.messagePath, reason, area, file.fileNumber);
    return result;
}

} // namespace

RewriteResult trimMessageFile(MessageText& message, const MessageFileRef& file,
                              BlankLineState& state, const TrimRules& rules,
                              TextWindow& progressWindow, RewriteBatch& batch, AreaRewrites& area) {
    PendingRewrite pending;
    pending.messagePath.assign(file.messagePath);
    pending.hostDirectory.assign(file.hostDirectory);
    pending.hostMessage = pending.hostDirectory + "/";
    pending.hostMessage += file.name;
    pending.hostWork = pending.hostDirectory + "/" + workFileName(file.name);
    pending.fileNumber = file.fileNumber;
    pending.area = &area;
    const std::size_t logBegin = batch.log.size();

    if (const int error = readWhole(message, pending.stamp); error != 0) {
        countMessages(message.text);
        return leaveUnchanged(batch, file, logBegin, readFailureText(error), area,
                              RewriteLeftUnchanged);
    }
    const bool preview = runState.preview;
    platformService();
    HostFile work;
    if (const int error = preview ? 0 : createHostFile(work, pending.hostWork, pending.stamp.mode);
        error != 0) {
        countMessages(message.text);
        return leaveUnchanged(batch, file, logBegin, hostErrorText(error), area,
                              resultOfCreateError(error));
    }
    WorkFileGuard guard(pending.hostWork);
    // A preview made no work file, so there is none to take away.
    guard.handedOver = preview;
    int error = preview ? 0 : giveOriginalsMode(work, pending);

    WorkWriter writer{work, writeBuffer(), preview};
    writer.buffer.clear();
    state = BlankLineState{};
    // Lines before the first separator line belong to no message, so a change
    // there logs and counts no message.
    bool changeRecorded = true;
    std::int64_t number = 0;
    std::string cut;
    std::size_t at = 0;
    std::string_view line;
    while (nextTextLine(message.text, at, line)) {
        switch (judgeLine(state, line, rules, PassRewrite)) {
        case LineSeparator:
            ++runStats.messagesProcessed;
            number = messageNumber(file.fileNumber, separatorSlot(line));
            changeRecorded = false;
            writer.write(line);
            showMessageNumber(progressWindow, number);
            break;
        case LineKept:
            writer.write(line);
            break;
        case LineOriginTooLong:
            showChange(progressWindow, "Excessive .ORIGIN Line Length");
            recordChange(batch, pending, number, changeRecorded);
            queueLogText(batch, "Excessive .ORIGIN Line Length\n");
            cut.assign(line);
            cutOriginLine(cut, rules.originLimit);
            ++pending.matchesIdentified;
            writer.write(cut);
            break;
        case LineBlankTooMany:
            ++pending.matchesIdentified;
            recordChange(batch, pending, number, changeRecorded);
            showChange(progressWindow, "Too Many Sequential Blank Lines");
            queueLogText(batch, "Too Many Sequential Blank Lines\n");
            break;
        case LineSearchMatch:
            ++pending.matchesIdentified;
            recordChange(batch, pending, number, changeRecorded);
            showChange(progressWindow, line);
            queueRemovedLine(batch, line);
            if (preview) {
                countSearchTextMatch(rules.search, line);
            }
            break;
        }
    }
    if (preview) {
        // As the commit counts a file whose new text has taken its name.
        runStats.messagesChanged += pending.messagesChanged;
        runStats.matchesIdentified += pending.matchesIdentified;
        return RewritePreviewed;
    }
    writer.flush();
    if (error == 0) {
        error = writer.error;
    }
    if (const int closed = closeHostFile(work); error == 0) {
        error = closed;
    }
    if (error != 0) {
        return leaveUnchanged(batch, file, logBegin, hostErrorText(error), area,
                              isDiskFullError(error) ? RewriteDiskFull : RewriteLeftUnchanged);
    }
    pending.digest = textDigest(message.text);
    pending.original = std::move(message.file);
    pending.logBegin = logBegin;
    pending.logEnd = batch.log.size();
    batch.bytes += static_cast<std::uint64_t>(message.bytesRead);
    batch.files.push_back(std::move(pending));
    guard.handedOver = true;
    return RewriteWaiting;
}
