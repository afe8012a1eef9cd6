#include "trim/rewrite.h"

#include "platform/service.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/dostext.h"
#include "trim/progress.h"
#include "trim/trimmedtext.h"

#include <cerrno>

namespace {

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

// The new text of one file at a time; an unusually large one is let go
// afterwards, so its buffer is not held on.
constexpr std::size_t KeptTextMax = 4 * 1024 * 1024;

TrimmedText& trimmedTextBuffer() {
    static TrimmedText trimmed;
    return trimmed;
}

// However the rewrite is left.
struct BufferReleased {
    TrimmedText& trimmed;
    explicit BufferReleased(TrimmedText& buffer) : trimmed(buffer) {}
    BufferReleased(const BufferReleased&) = delete;
    BufferReleased& operator=(const BufferReleased&) = delete;
    ~BufferReleased() {
        if (trimmed.text.capacity() > KeptTextMax) {
            std::string().swap(trimmed.text);
        }
        if (trimmed.log.capacity() > KeptTextMax) {
            std::string().swap(trimmed.log);
        }
        if (trimmed.steps.capacity() * sizeof(TextStep) > KeptTextMax) {
            std::vector<TextStep>().swap(trimmed.steps);
        }
    }
};

// The message numbers and changes, as the rewrite reads the file.
void showSteps(TextWindow& progressWindow, const std::vector<TextStep>& steps) {
    for (const TextStep& step : steps) {
        if (step.verdict == LineSeparator) {
            showMessageNumber(progressWindow, step.number);
        } else {
            showChange(progressWindow, changeText(step));
        }
    }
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
        // Read to the end, past a Ctrl-Z too: the bytes after it are kept.
        if (stamp.size == message.bytesRead) {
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

// The original's permissions, then the new text; the work file is closed
// whatever happens. Returns 0 or the first error number.
int writeWorkFile(HostFile& work, const PendingRewrite& pending, std::string_view text) {
    int error = giveOriginalsMode(work, pending);
    if (error == 0) {
        error = writeHost(work, text.data(), text.size());
    }
    if (const int closed = closeHostFile(work); error == 0) {
        error = closed;
    }
    return error;
}

// A preview's file counts as rewritten at once, its log lines in their place
// in the batch, as the commit counts a file whose new text has taken its
// name; each removed line counts for its search text, and the file's bytes
// less its new text's for what the run would free.
void countPreview(const MessageText& message, const TrimmedText& trimmed, const SearchTests& search,
                  RewriteBatch& batch) {
    for (const TextStep& step : trimmed.steps) {
        if (step.verdict == LineSearchMatch) {
            countSearchTextMatch(search, step.line);
        }
    }
    queueLogText(batch, trimmed.log);
    runStats.messagesChanged += trimmed.messagesChanged;
    runStats.matchesIdentified += trimmed.matchesIdentified;
    runStats.previewFreedBytes +=
        message.bytesRead - static_cast<std::int64_t>(trimmed.text.size());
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

    TrimmedText& trimmed = trimmedTextBuffer();
    trimMessageText(message.text, message.tail, file.fileNumber, rules, trimmed);
    const BufferReleased release{trimmed};
    state = trimmed.state;
    runStats.messagesProcessed += trimmed.messagesProcessed;
    showSteps(progressWindow, trimmed.steps);
    if (preview) {
        countPreview(message, trimmed, rules.search, batch);
        return RewritePreviewed;
    }
    if (const int error = writeWorkFile(work, pending, trimmed.text); error != 0) {
        return leaveUnchanged(batch, file, logBegin, hostErrorText(error), area,
                              isDiskFullError(error) ? RewriteDiskFull : RewriteLeftUnchanged);
    }
    queueLogText(batch, trimmed.log);
    pending.messagesChanged = trimmed.messagesChanged;
    pending.matchesIdentified = trimmed.matchesIdentified;
    pending.digest = textDigest(message.text, message.tail);
    if (area.keep.wanted) {
        pending.newSize = static_cast<std::int64_t>(trimmed.text.size());
        pending.newDigest = keptTextDigest(trimmed.text);
    }
    pending.original = std::move(message.file);
    pending.logBegin = logBegin;
    pending.logEnd = batch.log.size();
    batch.bytes += static_cast<std::uint64_t>(message.bytesRead);
    batch.files.push_back(std::move(pending));
    guard.handedOver = true;
    return RewriteWaiting;
}
