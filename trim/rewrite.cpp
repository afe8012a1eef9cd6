/*
 * Carries one message file from its prepared rewrite to a result, and on the way drives the
 * processing screen, the counters in runStats and the batch's log. The shorter trimMessageFile
 * lends a reusable PreparedRewrite to the longer one, which finishes the file work and then
 * branches on the stage reached. A failure ends in leaveUnchanged and a preview in countPreview. A
 * written work file becomes a PendingRewrite in the batch, holding its own change counts until the
 * commit.
 */
#include "trim/rewrite.h"

#include "platform/service.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/dostext.h"
#include "trim/progress.h"
#include "trim/trimmedtext.h"

#include <cerrno>

namespace {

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

// A preview's removed line counts for the first search text in the list it
// begins with.
void countSearchTextMatch(const SearchTests& tests, std::string_view line) {
    // With "A" at position 1 and "AB" at position 0, a line "ABC" matches both and counts for
    // position 0.
    const std::optional<std::size_t> position = matchingSearchText(tests, line);
    if (!position) {
        return;
    }
    std::vector<SearchTextMatches>& counts = runStats.searchTextMatches;
    // Starting from the present size fills in the missing entries without resetting earlier
    // counts: with three texts and no counts yet it adds three zeros, on later calls none. The
    // index below is then in range.
    for (std::size_t i = counts.size(); i < tests.inListOrder.size(); ++i) {
        counts.push_back({tests.inListOrder[i], 0});
    }
    ++counts[*position].matches;
}

// For files whose preparation failed: their count is taken from the text as read, not from a
// trimmed result.
void countMessages(std::string_view text) {
    std::size_t at = 0;
    std::string_view line;
    while (nextTextLine(text, at, line)) {
        if (isSeparatorLine(line)) {
            ++runStats.messagesProcessed;
        }
    }
}

// Separates errors that concern the whole directory or disk from those of this file alone; ENOENT,
// for example, gives RewriteLeftUnchanged.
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
    // Drops whatever was logged past logBegin before the reason is reported; the minimum keeps
    // resize from lengthening a shorter log.
    batch.log.resize(std::min(batch.log.size(), logBegin));
    reportLeftUnchanged(batch, file.messagePath, reason, area, file.fileNumber);
    return result;
}

// A preview's file counts as rewritten at once, its log lines in their place
// in the batch, as the commit counts a file whose new text has taken its
// name; each removed line counts for its search text, and the file's bytes
// less its new text's for what the run would free.
void countPreview(const MessageText& message, const PreparedRewrite& prepared,
                  const SearchTests& search, RewriteBatch& batch) {
    const TrimmedText& trimmed = prepared.trimmed;
    for (const TextStep& step : trimmed.steps) {
        if (step.verdict == LineSearchMatch) {
            countSearchTextMatch(search, step.line);
        }
    }
    queueLogText(batch, trimmed.log);
    runStats.messagesChanged += trimmed.messagesChanged;
    runStats.matchesIdentified += trimmed.matchesIdentified;
    // 5000 bytes read and a new text of 4200 add 800.
    runStats.previewFreedBytes += message.bytesRead - prepared.newSize;
}

} // namespace

RewriteResult trimMessageFile(MessageText& message, PreparedRewrite& prepared,
                              const MessageFileRef& file, BlankLineState& state,
                              const TrimRules& rules, TextWindow& progressWindow,
                              RewriteBatch& batch, AreaRewrites& area) {
    const bool preview = runState.preview;
    platformService();
    const RewriteTarget target{file.hostDirectory, file.name, file.fileNumber, preview,
                               area.keep.wanted};
    if (prepared.stage == PreparedNone) {
        prepareRewrite(message, target, rules, true, prepared);
    } else {
        writePreparedRewrite(target, prepared);
    }
    // Taken before any of this file's lines are queued, as it is both the point to cut back to and
    // the start of the pending range.
    const std::size_t logBegin = batch.log.size();
    switch (prepared.stage) {
    case PreparedReadFailed:
        countMessages(message.text);
        return leaveUnchanged(batch, file, logBegin, readFailureText(prepared.error), area,
                              RewriteLeftUnchanged);
    case PreparedCreateFailed:
        countMessages(message.text);
        return leaveUnchanged(batch, file, logBegin, hostErrorText(prepared.error), area,
                              resultOfCreateError(prepared.error));
    case PreparedNone:
    case PreparedTrimmed:
    case PreparedWritten:
    // A failed write still has its judged text, so its steps are shown and its messages counted
    // below before the failure is returned.
    case PreparedWriteFailed:
        break;
    }
    const TrimmedText& trimmed = prepared.trimmed;
    // Reached only past the read and create failures, which leave the caller's state as it was.
    state = trimmed.state;
    runStats.messagesProcessed += trimmed.messagesProcessed;
    showSteps(progressWindow, trimmed.steps);
    if (preview) {
        countPreview(message, prepared, rules.search, batch);
        return RewritePreviewed;
    }
    if (prepared.stage == PreparedWriteFailed) {
        return leaveUnchanged(batch, file, logBegin, hostErrorText(prepared.error), area,
                              isDiskFullError(prepared.error) ? RewriteDiskFull
                                                              : RewriteLeftUnchanged);
    }
    PendingRewrite pending;
    // The reference holds only views, so the entry takes copies that last until the commit.
    pending.messagePath.assign(file.messagePath);
    pending.hostDirectory.assign(file.hostDirectory);
    pending.hostMessage = pending.hostDirectory + "/";
    pending.hostMessage += file.name;
    pending.hostWork = prepared.hostWork;
    pending.fileNumber = file.fileNumber;
    // The area must stay in place for as long as the batch holds this entry.
    pending.area = &area;
    pending.stamp = prepared.stamp;
    queueLogText(batch, trimmed.log);
    pending.messagesChanged = trimmed.messagesChanged;
    pending.matchesIdentified = trimmed.matchesIdentified;
    pending.digest = prepared.digest;
    if (area.keep.wanted) {
        pending.newSize = prepared.newSize;
        pending.newDigest = prepared.newDigest;
    }
    pending.original = std::move(message.file);
    pending.logBegin = logBegin;
    // A log of 120 that grows by 75 gives this file the range 120 to 195.
    pending.logEnd = batch.log.size();
    batch.bytes += static_cast<std::uint64_t>(message.bytesRead);
    batch.files.push_back(std::move(pending));
    // Comes after the entry is in the batch and before the caller discards `prepared`, so the work
    // file always has one owner.
    prepared.work.handOver();
    return RewriteWaiting;
}

RewriteResult trimMessageFile(MessageText& message, const MessageFileRef& file,
                              BlankLineState& state, const TrimRules& rules,
                              TextWindow& progressWindow, RewriteBatch& batch, AreaRewrites& area) {
    // Static, so its storage serves file after file; calls must therefore not overlap. It is
    // emptied before use, so nothing of the previous file is taken for this one.
    static PreparedRewrite prepared;
    discardPreparedRewrite(prepared);
    const RewriteResult result =
        trimMessageFile(message, prepared, file, state, rules, progressWindow, batch, area);
    discardPreparedRewrite(prepared);
    releaseLargePreparedRewrite(prepared);
    return result;
}
