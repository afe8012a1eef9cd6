#include "trim/area.h"

#include "platform/dosfs.h"
#include "platform/hostfiles.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/dostext.h"
#include "trim/messagetext.h"
#include "trim/pointerfile.h"
#include "trim/progress.h"
#include "trim/readahead.h"
#include "trim/rewrite.h"
#include "trim/rules.h"
#include "trim/workfiles.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::string_view MessageDirectory = "GTMSGS";

std::string messageDirectoryPath(std::string_view areaPath) {
    std::string path(areaPath);
    path += MessageDirectory;
    return path;
}

// Byte order of the names, as unsigned bytes: GT's zero-padded names sort
// in the order of their numbers.
bool nameBefore(const MessageFileName& a, const MessageFileName& b) {
    return a.name < b.name;
}

// The first eight bytes of a name as one number, whose order is that of
// the names' bytes as far as they go (a shorter name counts as ending in
// bytes below any that a name holds).
std::uint64_t namePrefix(std::string_view name) {
    std::uint64_t prefix = 0;
    for (std::size_t at = 0; at < sizeof prefix; ++at) {
        prefix <<= 8;
        if (at < name.size()) {
            prefix |= static_cast<unsigned char>(name[at]);
        }
    }
    return prefix;
}

// The files sorted by nameBefore. A directory lists its names in an order
// of its own, and GT's names differ within their first eight bytes: sorted
// by those as a number, with the names' moves left to the end, which is
// several times quicker than a sort of the names themselves.
std::vector<MessageFileName> inNameOrder(std::vector<MessageFileName> files) {
    struct Key {
        std::uint64_t prefix;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        keys.push_back({namePrefix(files[i].name), i});
    }
    std::sort(keys.begin(), keys.end(), [&files](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        return nameBefore(files[a.index], files[b.index]);
    });
    std::vector<MessageFileName> sorted;
    sorted.reserve(files.size());
    for (const Key& key : keys) {
        sorted.push_back(std::move(files[key.index]));
    }
    return sorted;
}

void queueAreaPath(RewriteBatch& batch, std::string_view path) {
    std::string line(path);
    line += '\n';
    queueLogText(batch, line);
}

// Two runs with different GT homes or area directories may share an area:
// the area's message directory is locked while it is processed (a lock on
// the directory itself needs no write permission).
// The lock is taken on the directory open in `lock` (none when it is not open).
void lockOpenedArea(HostFile& lock, std::string_view shownDirectory) {
    if (lock.fd < 0) {
        return;
    }
    LockResult taken = lockHostFile(lock);
    if (taken == LockHeldElsewhere) {
        // An area listed twice: this run may still hold the lock itself
        // while the first pass's last rewrites are on their way.
        finishCommits();
        taken = lockHostFile(lock);
    }
    if (taken == LockHeldElsewhere) {
        reportStderrLine("another trimming run is working on the area " +
                         shownWithLinuxPath(shownDirectory) + "; this run stopped before it");
        showFatalBoxOnScreen(FatalBoxAreaInUse, shownDirectory);
        exitProgram(ExitBaseInUse);
    }
}

void lockArea(HostFile& lock, const std::optional<std::string>& hostDirectory,
              std::string_view shownDirectory) {
    if (hostDirectory && openHostDirectory(lock, *hostDirectory) == 0) {
        lockOpenedArea(lock, shownDirectory);
    }
}

// The number to store: the file reached, but never past a file the next
// run must try again.
std::uint16_t pointerFor(std::int64_t reached, const AreaRewrites& area) {
    const std::int64_t number = std::min(reached, area.lowestFailed);
    // A pointer holds 16 bits; beyond that the highest it can hold makes the
    // next run start at or before the file reached.
    return static_cast<std::uint16_t>(
        std::clamp<std::int64_t>(number, 0, std::numeric_limits<std::uint16_t>::max()));
}

// A message file that could not be opened or read whole: the box on a shown
// screen, its line on standard error and in the log (in the log's order),
// and the area's pointer held before it, so the next run tries it again.
void reportUnreadableFile(RewriteBatch& batch, std::string_view filePath, std::string_view reason,
                          AreaRewrites& area, std::int64_t fileNumber) {
    ++runState.messageFilesUnreadable;
    ++area.failures;
    area.lowestFailed = std::min(area.lowestFailed, fileNumber);
    std::string line = "  Not Read: ";
    line += filePath;
    line += " (";
    line += reason;
    line += ")\n";
    queueLogText(batch, line);
    showFatalBoxOnScreen(FatalBoxOpen, filePath);
    std::string told(filePath);
    told += ": cannot be read (";
    told += reason;
    told += "); the next run tries it again";
    reportStderrLine(told);
}

// Once the area's last rewrites are on the disk. A pointer that cannot be
// stored leaves the old one in place: the next run reads again from there.
void storeAreaPointer(AreaCommits& area) {
    const std::uint16_t lastChecked = pointerFor(area.reached, area.rewrites);
    if (area.storedPointer == lastChecked || area.pointerStored) {
        return;
    }
    // With /KEEP an area whose files needed nothing still gets its pointer
    // before the run kept, or an undo would leave this area's pointer moved.
    if (const std::string why = keepPointerOnly(area.rewrites.keep); !why.empty()) {
        reportStderrLine(area.areaPath + ": the pointer before the run could not be kept (" + why +
                         "); an undo leaves this area's pointer as it is");
    }
    const int error = writePointerFile(area.areaPath, lastChecked);
    if (error == 0) {
        return;
    }
    ++runState.pointersNotStored;
    const std::string pointerPath = pointerFilePath(area.areaPath);
    const std::string reason = hostErrorText(error);
    reportAreaFailure(area.areaPath, area.areaPathLogged,
                      "  Pointer Not Stored: " + pointerPath + " (" + reason + ")\n",
                      pointerPath + ": the pointer could not be stored (" + reason +
                          "); the next run reads this area from the pointer it holds",
                      pointerPath);
}

// An area none of whose files was rewritten needs nothing on the disk before
// its pointer, which a commit thread then stores at its Linux path, found
// here; an area of rewrites, or one whose pointer before the run is kept,
// stores it once its commits are reported.
// `found`: the pointer's Linux path as the area's take-up found it, if it did.
void storePointerOnCommitThread(AreaCommits& area, bool rewritesWait, std::string found) {
    if (rewritesWait || area.rewrites.keep.wanted) {
        return;
    }
    const std::uint16_t lastChecked = pointerFor(area.reached, area.rewrites);
    if (area.storedPointer == lastChecked) {
        return;
    }
    if (found.empty()) {
        found = hostPath(pointerFilePath(area.areaPath)).value_or(std::string());
    }
    area.pointerHostPath = std::move(found);
    area.pointerToStore = lastChecked;
}

KeptPointer keptPointerBefore(std::string_view areaPath, const TrimRules& rules) {
    if (runState.keepRuns == 0 || rules.settings.keepLastChecked != 'Y') {
        return {};
    }
    const std::optional<std::uint16_t> pointer = readPointerFile(areaPath);
    return pointer ? KeptPointer{KeptPointer::Number, *pointer}
                   : KeptPointer{KeptPointer::Missing, 0};
}

// The file the main thread has taken, with what a reader judged and
// prepared of it.
AheadFile& takenFileBuffer() {
    static AheadFile taken;
    return taken;
}

// How the scan of a message file's text stopped.
enum ScanEnd {
    ScanAtEnd,      // every line read, nothing unwanted
    ScanUnwanted,   // after the first unwanted line
    ScanKeyPressed, // after the line during which ESC or F1 was pressed
};

// The message number the processing screen shows: only the last one a scan
// passed is drawn, where the scan stops, since the screen reaches the
// terminal no sooner than the key poll that follows.
struct ShownMessage {
    std::int64_t number = 0;
    bool pending = false;

    void pass(std::int64_t passed) {
        number = passed;
        pending = true;
    }
    void show(TextWindow& progressWindow) const {
        if (pending) {
            showMessageNumber(progressWindow, number);
        }
    }
};

// Judges the lines of a message file's text from `at` on with the area's
// blank-line state, showing the last message's number; counts the separator
// lines in messagesSeen. The keys are polled once, where the scan stops: a
// key pressed while the file was read stops the area at this file, and wins
// over the unwanted line the scan stopped at, as if it had come on that line.
ScanEnd scanMessageText(std::string_view text, std::size_t& at, std::int64_t fileNumber,
                        BlankLineState& blank, const TrimRules& rules, TextWindow& progressWindow,
                        std::int64_t& messagesSeen) {
    ScanEnd end = ScanAtEnd;
    ShownMessage shown;
    while (const std::optional<JudgedLine> judged =
               nextJudgedLine(text, at, blank, rules, PassScan)) {
        if (judged->verdict != LineSeparator) {
            end = ScanUnwanted;
            break;
        }
        ++messagesSeen;
        shown.pass(messageNumber(fileNumber, separatorSlot(judged->line)));
    }
    shown.show(progressWindow);
    return pollProcessingKeys() != KeyNone ? ScanKeyPressed : end;
}

// The scan of a file read as its bytes: judged from them where it needs
// nothing, else its DOS text is made and judged from its start. Ends as
// scanMessageText does.
ScanEnd scanMessageBytes(MessageText& message, std::size_t& at, std::int64_t fileNumber,
                         BlankLineState& blank, const TrimRules& rules, TextWindow& progressWindow,
                         std::int64_t& messagesSeen) {
    KeptBytes kept;
    if (!judgeKeptDiskBytes(message.text, blank, rules, kept)) {
        makeDosText(message);
        return scanMessageText(message.text, at, fileNumber, blank, rules, progressWindow,
                               messagesSeen);
    }
    messagesSeen += kept.separators;
    if (kept.separators > 0) {
        ShownMessage shown;
        shown.pass(messageNumber(fileNumber, kept.lastSlot));
        shown.show(progressWindow);
    }
    return pollProcessingKeys() != KeyNone ? ScanKeyPressed : ScanAtEnd;
}

// The scan of a file a reader judged ahead (trim/scanahead): the blank and
// separator lines it begins with judged here with the area's blank-line
// state, then the rest as the reader found it. Ends as scanMessageText does.
ScanEnd settleScanAhead(std::string_view text, const ScanAhead& ahead, std::size_t& at,
                        std::int64_t fileNumber, BlankLineState& blank, const TrimRules& rules,
                        TextWindow& progressWindow, std::int64_t& messagesSeen) {
    ScanEnd end = ScanAtEnd;
    ShownMessage shown;
    std::string_view line;
    while (at < ahead.prefixEnd && nextTextLine(text, at, line)) {
        const LineVerdict verdict = judgeLine(blank, line, rules, PassScan);
        if (verdict == LineSeparator) {
            ++messagesSeen;
            shown.pass(messageNumber(fileNumber, separatorSlot(line)));
        } else if (verdict != LineKept) {
            end = ScanUnwanted;
            break;
        }
    }
    if (end == ScanAtEnd && ahead.prefixEnd < text.size()) {
        at = ahead.stopAt;
        messagesSeen += ahead.messagesFound;
        if (ahead.messagesFound > 0) {
            shown.pass(ahead.lastMessageNumber);
        }
        blank = ahead.state;
        end = ahead.unwanted ? ScanUnwanted : ScanAtEnd;
    }
    shown.show(progressWindow);
    return pollProcessingKeys() != KeyNone ? ScanKeyPressed : end;
}

// The scan of a file judged kept whatever the state it begins with
// (trim/areasahead): what was found, and the keys. Ends as scanMessageText
// does.
ScanEnd settleKeptAhead(const KeptAhead& kept, std::int64_t fileNumber, BlankLineState& blank,
                        TextWindow& progressWindow, std::int64_t& messagesSeen) {
    messagesSeen += kept.kept.separators;
    if (kept.kept.separators > 0) {
        ShownMessage shown;
        shown.pass(messageNumber(fileNumber, kept.kept.lastSlot));
        shown.show(progressWindow);
    }
    blank = stateAfterKeptAhead(kept, blank);
    return pollProcessingKeys() != KeyNone ? ScanKeyPressed : ScanAtEnd;
}

// A file prepared ahead whose original has changed since: what was
// prepared goes, and the rewrite reads the file again as it is now.
void forgetChangedPreparation(AheadFile& taken) {
    if (taken.rewrite.stage == PreparedNone) {
        return;
    }
    FileStamp now;
    if (stampHost(taken.message.file, now) != 0 || !now.sameContentAs(taken.rewrite.stamp)) {
        discardPreparedRewrite(taken.rewrite);
    }
}

} // namespace

void lockMessageArea(HostFile& lock, const std::optional<std::string>& hostDirectory,
                     std::string_view shownDirectory) {
    lockArea(lock, hostDirectory, shownDirectory);
}

ProcessingKey pollProcessingKeys() {
    if (!keyWaiting()) {
        return KeyNone;
    }
    KeyCode last = 0;
    while (keyWaiting()) {
        last = readKey();
    }
    if (last == KeyEsc) {
        showOneMomentPlease();
        runState.earlyExitRequested = true;
        return KeyExit;
    }
    if (last == KeyF1) {
        return KeySkipArea;
    }
    return KeyNone;
}

namespace {

// How the readers judge an area's files ahead: with the run's rules, and
// for the rewrite of a file that needs one, its digests where the run keeps
// the originals.
AheadJudging aheadJudging(const TrimRules& rules) {
    return AheadJudging{&rules, runState.preview, runState.keepRuns > 0 && !runState.preview};
}

std::vector<ReadAheadFile> readAheadFiles(const std::vector<MessageFileName>& files) {
    std::vector<ReadAheadFile> listed;
    listed.reserve(files.size());
    for (const MessageFileName& file : files) {
        listed.push_back({file.name, file.number, file.caseTwin});
    }
    return listed;
}

} // namespace

std::vector<MessageFileName> listMessageFiles(std::string_view areaPath, std::int64_t lastChecked,
                                              std::size_t* numbered) {
    return messageFilesOfListing(dosListFiles(messageDirectoryPath(areaPath)), lastChecked,
                                 numbered);
}

std::vector<MessageFileName> messageFilesOfListing(const std::vector<std::string>& listing,
                                                   std::int64_t lastChecked,
                                                   std::size_t* numbered) {
    std::vector<MessageFileName> files;
    files.reserve(listing.size());
    // Names without a lower-case letter cannot differ only in case: the
    // twins are looked for only where some name has one.
    bool lowerCase = false;
    std::size_t messageFiles = 0;
    for (const std::string& name : listing) {
        if (!dosWildcardMatch("*.MES", name)) {
            continue;
        }
        ++messageFiles;
        lowerCase = lowerCase || std::any_of(name.begin(), name.end(),
                                             [](char c) { return c >= 'a' && c <= 'z'; });
        const std::optional<std::int64_t> number = messageFileNumber(name);
        if (number && *number >= lastChecked) {
            files.push_back({name, *number, false});
        }
    }
    if (lowerCase) {
        // Every message file counts, those before the pointer too.
        std::unordered_map<std::string, int> bases;
        bases.reserve(messageFiles);
        for (const std::string& name : listing) {
            if (dosWildcardMatch("*.MES", name)) {
                ++bases[foldedBaseName(name)];
            }
        }
        for (MessageFileName& file : files) {
            file.caseTwin = bases.at(foldedBaseName(file.name)) > 1;
        }
    }
    if (numbered != nullptr) {
        *numbered = files.size();
    }
    // Of too many files the lowest are taken, so the pointer stored after
    // them never passes a file that was not examined.
    if (files.size() > MessageFilesMax) {
        std::nth_element(files.begin(), files.begin() + MessageFilesMax, files.end(), nameBefore);
        files.resize(MessageFilesMax);
    }
    return inNameOrder(std::move(files));
}

std::string areaUnreadableReason(std::string_view areaPath, OpenedMessageDirectory* opened) {
    if (areaPath.find('\0') != std::string_view::npos) {
        return "the path holds a NUL byte";
    }
    // The area's own directory first, so that the text names what is missing;
    // the last, GTMSGS, is kept open for the caller that asks for it.
    const std::string paths[] = {std::string(areaPath), messageDirectoryPath(areaPath)};
    for (const std::string& path : paths) {
        HostFile handle;
        std::string directory;
        if (const int error = dosOpenDirectory(handle, path, directory); error != 0) {
            if (directory.empty()) {
                std::string reason = "drive ";
                reason += areaPath.substr(0, 2);
                reason += " is not mapped to a directory (set ";
                reason += dosDriveVariable(areaPath);
                reason += ")";
                return reason;
            }
            std::string reason = directory;
            if (!directory.starts_with('/')) {
                reason += " (from the current directory ";
                reason += dosCurrentDirectory();
                reason += ")";
            }
            reason += ": ";
            reason += hostErrorText(error);
            return reason;
        }
        if (opened != nullptr && &path == &paths[1]) {
            opened->directory = std::move(handle);
            opened->hostPath = std::move(directory);
        }
    }
    return {};
}

bool openAreaAsSpelled(std::string_view areaPath, HostFile& areaDirectory,
                       OpenedMessageDirectory& opened) {
    std::string areaHost;
    if (dosOpenDirectoryAsSpelled(areaDirectory, areaPath, areaHost) != 0 ||
        dosOpenDirectoryAsSpelled(opened.directory, messageDirectoryPath(areaPath),
                                  opened.hostPath) != 0) {
        closeHostFile(areaDirectory);
        closeHostFile(opened.directory);
        return false;
    }
    return true;
}

void reportAreaFailure(std::string_view areaPath, bool areaPathLogged, std::string_view logLine,
                       std::string_view errorText, std::string_view boxPath) {
    if (!boxPath.empty()) {
        showFatalBoxOnScreen(FatalBoxOpen, boxPath);
    }
    if (!errorText.empty()) {
        reportStderrLine(errorText);
    }
    if (!areaPathLogged) {
        std::string line(areaPath);
        line += '\n';
        logWrite(line);
    }
    logWrite(logLine);
    flushLogFile();
}

void takeUpListing(HostFile& lock, const std::string& hostDirectory, bool readPointer, bool preview,
                   AreaTakenUp& up, const HostFile* areaDirectory) {
    if (lockHostFile(lock) == LockHeldElsewhere) {
        return;
    }
    up.listing = dosListFiles(lock);
    up.locked = true;
    if (!preview && holdsLeftoverWorkFiles(up.listing)) {
        return;
    }
    if (readPointer) {
        up.storedPointer = readPointerFileAt(hostDirectory.substr(0, hostDirectory.rfind('/')),
                                             up.pointerHostPath, areaDirectory);
    }
    up.files = messageFilesOfListing(up.listing, up.storedPointer.value_or(0), &up.numbered);
    up.listed = true;
}

void takeUpNextArea(NextArea& next, const TrimRules& rules) {
    AreaTakenUp& up = next.takenUp;
    // Not taken up ahead already (trim/areasahead).
    if (!up.locked) {
        if (next.opened.directory.fd < 0 || next.opened.hostPath.empty()) {
            return;
        }
        takeUpListing(next.opened.directory, next.opened.hostPath,
                      rules.settings.keepLastChecked == 'Y' && !runState.resetPointers,
                      runState.preview, up);
    }
    if (up.listed && up.preRead.empty()) {
        up.readAhead = readAheadNext(runReadAhead(), next.opened.hostPath, readAheadFiles(up.files),
                                     aheadJudging(rules), &next.opened.directory);
    }
}

void processArea(std::string_view path, const TrimRules& rules, TextWindow& progressWindow,
                 OpenedMessageDirectory opened, AreaTakenUp takenUp, NextArea* next) {
    const std::string directory = messageDirectoryPath(path);
    // One open of the message directory serves the check, the lock and the
    // listing.
    if (opened.directory.fd < 0) {
        dosOpenDirectory(opened.directory, directory, opened.hostPath);
    }
    HostFile areaLock = std::move(opened.directory);
    const std::optional<std::string> hostDirectory =
        opened.hostPath.empty() ? std::nullopt : std::optional<std::string>(opened.hostPath);
    // A preview changes nothing in the area: what a crash left stays for the
    // next trimming run, and /RESET only reads the area as if its pointer
    // were gone.
    const bool preview = runState.preview;
    bool areaPathLogged = false;
    // One listing of the directory serves the repair and the scan.
    std::vector<std::string> listing = std::move(takenUp.listing);
    LeftoverRepair repair;
    if (!takenUp.locked) {
        lockOpenedArea(areaLock, directory);
        // From its start: a take-up ahead that ran out of memory may have
        // read some of it.
        rewindHost(areaLock);
        listing = dosListFiles(areaLock);
    }
    if (!preview && !takenUp.listed) {
        repair = repairLeftoverWorkFiles(directory, listing, rules);
        if (repair.changed) {
            listing = dosListFiles(directory);
        }
        if (!repair.log.empty()) {
            // After what earlier areas still have on its way to the log.
            finishCommits();
            reportAreaFailure(path, false, repair.log, {}, {});
            areaPathLogged = true;
        }
    }
    // What the pointer was before the run, for its undoing.
    const KeptPointer pointerBefore = keptPointerBefore(path, rules);
    if (runState.resetPointers) {
        showResettingPointers(progressWindow);
        if (!preview) {
            deletePointerFile(path);
        }
        clearResettingPointers(progressWindow);
    }
    const bool keepLastChecked = rules.settings.keepLastChecked == 'Y';
    std::optional<std::uint16_t> storedPointer = takenUp.storedPointer;
    std::string pointerHostPath = std::move(takenUp.pointerHostPath);
    std::size_t numbered = takenUp.numbered;
    std::vector<MessageFileName> files = std::move(takenUp.files);
    if (!takenUp.listed) {
        // After /RESET the area is read whole even where the old pointer
        // could not be deleted, and the new pointer is stored in its place.
        if (keepLastChecked && !runState.resetPointers) {
            storedPointer = readPointerFile(path);
        }
        files = messageFilesOfListing(listing, storedPointer.value_or(0), &numbered);
    }
    if (numbered > files.size()) {
        reportStderrLine(directory + ": " + std::to_string(numbered) +
                         " message files from the pointer on; this run reads the first " +
                         std::to_string(files.size()) + ", the next run goes on from there");
    }
    if (files.empty() || !hostDirectory) {
        return;
    }

    // The run's commits keep the area's record until its last rewrite is on
    // the disk, however processArea is left; its rewrites join the run's
    // batch, after those of the areas before it that wait there.
    AreaCommits& commits = beginAreaCommits(std::move(areaLock));
    AreaRewrites& area = commits.rewrites;
    area.lowestFailed = repair.lowestLeft;
    if (runState.keepRuns > 0 && !preview) {
        area.keep.wanted = true;
        area.keep.areaDirectory = hostDirectory->substr(0, hostDirectory->rfind('/'));
        area.keep.pointer = pointerBefore;
    }
    RewriteBatch& batch = commits.batch;
    ReadAhead& ahead = runReadAhead();
    // However the area is left early (a key, a signal, an error that ends
    // the run), the readers stop first: they judge with the run's rules, and
    // what they prepared for files never taken goes with them.
    struct ReadAheadStopped {
        ReadAhead& ahead;
        bool areaEnded = false;
        ~ReadAheadStopped() {
            if (!areaEnded) {
                stopReadAhead(ahead);
            }
        }
    } readersStopped{ahead};
    // Read ahead already while the area before was scanned, unless that
    // area stopped early.
    if (!takeUpReadAhead(ahead, takenUp.readAhead)) {
        startReadAhead(ahead, *hostDirectory, readAheadFiles(files), aheadJudging(rules),
                       &commits.lock);
        givePreReadFiles(ahead, std::move(takenUp.preRead));
    }
    if (next != nullptr) {
        takeUpNextArea(*next, rules);
    }
    AheadFile& taken = takenFileBuffer();
    MessageText& message = taken.message;
    // The blank-line state carries from one file of the area to the next.
    BlankLineState blank;
    std::string filePath;
    int filesRewritten = 0;
    bool stopArea = false;
    const MessageFileName* reached = nullptr;
    // The area's path stands in the log once, before its first line.
    bool areaPathQueued = areaPathLogged;
    const auto queueAreaPathOnce = [&] {
        if (!areaPathQueued) {
            queueAreaPath(batch, path);
            areaPathQueued = true;
        }
    };

    for (const MessageFileName& file : files) {
        if (stopArea) {
            break;
        }
        reached = &file;
        filePath.assign(directory);
        filePath += '\\';
        filePath += file.name;
        if (const int error = takeReadAhead(ahead, taken, true); error != 0) {
            closeHostFile(message.file);
            // A file the board removed since the listing has nothing left to
            // trim; any other is tried again by the next run.
            if (error != ENOENT) {
                queueAreaPathOnce();
                reportUnreadableFile(batch, filePath, hostErrorText(error), area, file.number);
            }
            continue;
        }
        std::int64_t messagesSeen = 0;
        std::size_t at = 0;
        ScanEnd end =
            taken.kept.judged
                ? settleKeptAhead(taken.kept, file.number, blank, progressWindow, messagesSeen)
            : taken.scan.judged ? settleScanAhead(message.text, taken.scan, at, file.number, blank,
                                                  rules, progressWindow, messagesSeen)
            : message.textPending ? scanMessageBytes(message, at, file.number, blank, rules,
                                                     progressWindow, messagesSeen)
                                  : scanMessageText(message.text, at, file.number, blank, rules,
                                                    progressWindow, messagesSeen);
        if (end == ScanUnwanted && file.caseTwin) {
            // A twin is never rewritten: said once, then read on, so its
            // messages count as any file's.
            showFatalBox(FatalBoxOpen, filePath);
            while (end == ScanUnwanted) {
                end = scanMessageText(message.text, at, file.number, blank, rules, progressWindow,
                                      messagesSeen);
            }
        }
        if (end == ScanKeyPressed) {
            stopArea = true;
            clearProgressRows(progressWindow);
            queueAreaPathOnce();
            if (!runState.earlyExitRequested) {
                queueLogText(batch, "  F1 (skip message area) Pressed\n");
            }
        } else if (end == ScanUnwanted) {
            queueAreaPathOnce();
            ++filesRewritten;
            // The rewrite reads the whole text and counts its messages.
            messagesSeen = 0;
            showTrimming(progressWindow);
            const MessageFileRef ref{filePath, *hostDirectory, file.name, file.number};
            forgetChangedPreparation(taken);
            const RewriteResult result = trimMessageFile(message, taken.rewrite, ref, blank, rules,
                                                         progressWindow, batch, area);
            clearTrimming(progressWindow);
            if (result == RewriteDirectoryRefused) {
                // Every other file of the area would fail the same way.
                stopArea = true;
            } else if (result == RewriteDiskFull) {
                runState.diskFull = true;
                stopArea = true;
            }
        }
        // Prepared ahead for a file the area stopped before.
        discardPreparedRewrite(taken.rewrite);
        runStats.messagesProcessed += messagesSeen;
        collectCommits();
        if (batchFull(batch)) {
            startCommit(batch);
        }
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
    }
    closeHostFile(message.file);
    discardPreparedRewrite(taken.rewrite);
    releaseLargeMessageText(message);
    releaseLargePreparedRewrite(taken.rewrite);
    // The files read ahead and never taken (a key stopped the area, or the
    // disk became full), and the next area's with them; with no next area
    // read ahead, the readers are done.
    if (stopArea || !readAheadHasNext(ahead)) {
        stopReadAhead(ahead);
    }
    readersStopped.areaEnded = true;
    if (runState.diskFull) {
        commitRewrites(batch);
        reportStderrLine("the disk is full: no further message file was rewritten");
        exitProgram(ExitRewriteFailed);
    }
    if (keepLastChecked && reached != nullptr && !preview) {
        commits.committed = storeAreaPointer;
        commits.areaPath.assign(path);
        commits.storedPointer = storedPointer;
        commits.reached = reached->number;
        commits.areaPathLogged = areaPathQueued;
        storePointerOnCommitThread(commits, filesRewritten > 0, std::move(pointerHostPath));
    }
    endAreaAfterCommits();
}
