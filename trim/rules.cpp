#include "trim/rules.h"

#include "config/searchlist.h"
#include "platform/dosfs.h"
#include "run/exit.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/area.h"
#include "twin/markup.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>

namespace {

constexpr std::string_view SeparatorStart = "\x18SOM";
constexpr std::string_view OriginStart = ".ORIGIN";
// ESC "[" opens an ANSI colour sequence; ESC "[0m" sets the colours back.
constexpr std::string_view ColourSequenceStart = "\x1b[";
constexpr std::string_view ColourReset = "\x1b[0m";
constexpr std::string_view WorkExtension = ".$H$";

constexpr std::int64_t OriginLineWidth = 80;
// Digits of a message file's number that GT writes.
constexpr std::size_t FileNumberDigits = 5;
// A slot number is one digit in GT's files; a damaged separator line with a
// long run of digits must not overflow the message number.
constexpr std::int64_t SlotMagnitudeMax = 1'000'000'000'000;

// Rows and colours of the progress window.
constexpr int ProgressBackground = 1;
constexpr int MessageNumberColumn = 36;
constexpr int MessageNumberRow = 6;
constexpr int ChangeRow = 9;
constexpr int ChangeForeground = 14;

// Kept work files are released early once this many, or this much of the
// originals' text, wait for the sync, so that an area of many large files
// never holds a second copy of all of them on the disk.
constexpr std::size_t KeptFilesMax = 1000;
constexpr std::uint64_t KeptBytesMax = 64ull << 20;

constexpr bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The blanks a "%d" conversion passes over.
constexpr bool isConversionBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The search texts grouped by their first two bytes, so a line is compared
// only with the texts it can begin with. Most default texts begin with a
// blank, so the first byte alone would hardly narrow them down. A text of one
// byte stands in its own group.
struct SearchIndex {
    std::array<std::vector<std::string>, 256> oneByte;
    std::unordered_map<std::uint16_t, std::vector<std::string>> byFirstTwo;
};

constexpr std::uint16_t firstTwo(std::string_view text) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(text[0]) << 8 |
                                      static_cast<unsigned char>(text[1]));
}

SearchIndex searchIndex;

std::string_view fileNamePart(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What a removed line looks like on the screen: a NUL would end the text
// there, so it is shown as the blank it looks like on the PC screen.
std::string_view shownLine(std::string_view line, std::string& shown) {
    if (line.find('\0') == std::string_view::npos) {
        return line;
    }
    shown.assign(line);
    for (char& ch : shown) {
        if (ch == '\0') {
            ch = ' ';
        }
    }
    return shown;
}

// The first change of a message logs its number and counts it once.
void recordChange(std::int64_t number, bool& changeRecorded) {
    if (changeRecorded) {
        return;
    }
    logPrintf("  Message # %" PRId64 "\n", number);
    ++runStats.messagesChanged;
    changeRecorded = true;
}

void logRemovedLine(std::string_view line) {
    logWrite(line);
    // The last line of a file may have no line feed; the next log line must
    // still stand on its own.
    if (line.empty() || line.back() != '\n') {
        logWrite("\n");
    }
}

// The messages of a file whose rewrite could not start are counted from the
// file as it stands.
void countMessagesOf(std::string_view path) {
    TextReader reader;
    if (!openTextReader(reader, path)) {
        return;
    }
    std::string line;
    while (readTextLine(reader, line)) {
        if (isSeparatorLine(line)) {
            ++runStats.messagesProcessed;
        }
    }
    closeTextReader(reader);
}

// After a failed rewrite: the work file takes the message file's name again,
// replacing whatever part of the new file was written.
int restoreOriginal(std::string_view messagePath, const std::string& workPath,
                    std::string_view boxPath) {
    dosRename(workPath, messagePath);
    showFatalBox(FatalBoxOpen, boxPath);
    return 1;
}

// A file system synced in a release, and whether that worked.
struct SyncedDevice {
    dev_t device;
    bool synced;
};

// The file systems of one release: each is synced once. Files of one message
// directory come one after another and share theirs, so the directory is
// looked up only when it changes.
struct ReleaseSyncs {
    std::vector<SyncedDevice> devices;
    std::string lastDirectory;
    const SyncedDevice* lastDevice = nullptr;
};

std::string_view directoryPart(std::string_view path) {
    return path.substr(0, path.size() - fileNamePart(path).size());
}

const SyncedDevice* syncedDeviceOf(std::string_view messagePath, ReleaseSyncs& syncs) {
    const std::string_view directory = directoryPart(messagePath);
    if (syncs.lastDevice != nullptr && directory == syncs.lastDirectory) {
        return syncs.lastDevice;
    }
    const std::optional<std::string> host = hostPath(messagePath);
    struct stat status {};
    if (!host || ::stat(host->c_str(), &status) != 0) {
        return nullptr;
    }
    auto known = std::find_if(syncs.devices.begin(), syncs.devices.end(),
                              [&](const SyncedDevice& d) { return d.device == status.st_dev; });
    if (known == syncs.devices.end()) {
        syncs.devices.push_back({status.st_dev, dosSyncFileSystem(messagePath)});
        known = syncs.devices.end() - 1;
    }
    syncs.lastDirectory.assign(directory);
    syncs.lastDevice = &*known;
    return syncs.lastDevice;
}

// Whether the new message file is on the disk: its file system synced, or
// else the file synced by itself together with the directory entry that
// names it.
bool newFileOnDisk(const WorkFile& file, ReleaseSyncs& syncs) {
    const SyncedDevice* device = syncedDeviceOf(file.messagePath, syncs);
    if (device != nullptr && device->synced) {
        return true;
    }
    BinaryFile written;
    if (!openBinaryFile(written, file.messagePath, BinaryRead)) {
        return false;
    }
    const bool synced = syncBinary(written);
    if (!closeBinaryFile(written) || !synced) {
        return false;
    }
    const std::string_view path = file.messagePath;
    const std::size_t slash = path.find_last_of("\\/");
    return dosSyncDirectory(slash == std::string_view::npos ? std::string_view(".")
                                                            : path.substr(0, slash + 1));
}

} // namespace

bool isSeparatorLine(std::string_view line) {
    return line.starts_with(SeparatorStart);
}

bool isOriginLine(std::string_view line) {
    return line.starts_with(OriginStart);
}

bool isBlankLine(std::string_view text) {
    for (char ch : text) {
        if (ch == '\n') {
            return true;
        }
        if (ch != ' ') {
            return false;
        }
    }
    return true;
}

std::int64_t separatorSlot(std::string_view line) {
    std::size_t at = SeparatorStart.size();
    while (at < line.size() && isConversionBlank(line[at])) {
        ++at;
    }
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+')) {
        negative = line[at] == '-';
        ++at;
    }
    std::int64_t slot = 0;
    for (; at < line.size() && isDigit(line[at]); ++at) {
        slot = std::min(SlotMagnitudeMax, slot * 10 + (line[at] - '0'));
    }
    return negative ? -slot : slot;
}

std::optional<std::int64_t> messageFileNumber(std::string_view name) {
    if (name.empty() || !isDigit(name.front())) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (std::size_t at = 0; at < name.size() && at < FileNumberDigits && isDigit(name[at]); ++at) {
        number = number * 10 + (name[at] - '0');
    }
    return number;
}

std::int64_t messageNumber(std::int64_t fileNumber, std::int64_t slot) {
    return (fileNumber - 1) * 10 + slot + 1;
}

std::int64_t originLengthLimit(const TrimSettings& settings) {
    return settings.maxOriginLines >= 1 ? settings.maxOriginLines * OriginLineWidth : 0;
}

void cutOriginLine(std::string& line, std::int64_t limit) {
    line.resize(static_cast<std::size_t>(limit - 2));
    if (line.find(ColourSequenceStart) != std::string::npos) {
        line.resize(static_cast<std::size_t>(limit - 6));
        line += ColourReset;
    }
    line += '\n';
}

bool testBlankLine(BlankLineState& state, bool blank, const TrimSettings& settings) {
    if (!blank) {
        state.blankRun = 0;
        state.atMessageTop = false;
        return false;
    }
    ++state.blankRun;
    return (state.atMessageTop && settings.maxTopBlankLines < state.blankRun) ||
           settings.maxSequentialBlankLines < state.blankRun;
}

void prepareSearchTests() {
    for (std::vector<std::string>& texts : searchIndex.oneByte) {
        texts.clear();
    }
    searchIndex.byFirstTwo.clear();
    int visited = 0;
    for (const SearchItem* item = searchList.head; item != nullptr && visited < SearchListMax;
         item = item->next, ++visited) {
        const std::string_view text = item->text ? searchString(*item->text) : std::string_view{};
        if (text.empty()) {
            break;
        }
        if (text.size() == 1) {
            searchIndex.oneByte[static_cast<unsigned char>(text[0])].emplace_back(text);
        } else {
            searchIndex.byFirstTwo[firstTwo(text)].emplace_back(text);
        }
    }
}

bool matchesSearchList(std::string_view line) {
    if (line.empty()) {
        return false;
    }
    if (!searchIndex.oneByte[static_cast<unsigned char>(line[0])].empty()) {
        return true;
    }
    if (line.size() < 2 || searchIndex.byFirstTwo.empty()) {
        return false;
    }
    const auto group = searchIndex.byFirstTwo.find(firstTwo(line));
    if (group == searchIndex.byFirstTwo.end()) {
        return false;
    }
    for (const std::string& text : group->second) {
        if (line.starts_with(text)) {
            return true;
        }
    }
    return false;
}

KeptWorkFiles::~KeptWorkFiles() {
    // Reached with files still kept only on the way out of an exit (the normal
    // road releases them itself): the rewritten files must still reach the
    // disk before their originals go, and nothing here may end the program a
    // second time while it is already ending.
    try {
        releaseWorkFiles(*this);
    } catch (...) {
    }
}

void releaseWorkFiles(KeptWorkFiles& kept) {
    if (kept.files.empty() && kept.pointers.empty()) {
        return;
    }
    // The lines that tell what was removed reach the log before any original
    // is deleted.
    flushLogFile();
    std::vector<WorkFile> files;
    files.swap(kept.files);
    std::vector<PendingPointer> pointers;
    pointers.swap(kept.pointers);
    kept.bytes = 0;
    ++kept.releases;
    // Areas may lie on different file systems: each is synced once.
    ReleaseSyncs syncs;
    syncs.devices.reserve(files.size());
    for (const WorkFile& file : files) {
        if (newFileOnDisk(file, syncs)) {
            dosDelete(file.workPath);
        } else {
            restoreOriginal(file.messagePath, file.workPath, file.messagePath);
        }
    }
    for (const PendingPointer& pointer : pointers) {
        writePointerFile(pointer.areaPath, pointer.lastChecked);
    }
}

std::string workFilePath(std::string_view messagePath) {
    const std::string_view name = fileNamePart(messagePath);
    const std::size_t dot = name.rfind('.');
    const std::size_t baseEnd =
        messagePath.size() - name.size() + (dot == std::string_view::npos ? name.size() : dot);
    std::string work(messagePath.substr(0, baseEnd));
    work += WorkExtension;
    return work;
}

// A rewrite between the rename of the message file to its work file and the
// hand-over to the kept work files. Leaving that stretch any way the code
// does not handle itself (out of memory on a huge line, an exit) puts the
// original back under its name, so no message file is left half written.
struct RewriteInProgress {
    std::string_view messagePath;
    std::string_view workPath;
    bool settled = false;
    RewriteInProgress(std::string_view message, std::string_view work)
        : messagePath(message), workPath(work) {}
    RewriteInProgress(const RewriteInProgress&) = delete;
    RewriteInProgress& operator=(const RewriteInProgress&) = delete;
    ~RewriteInProgress() {
        if (settled) {
            return;
        }
        try {
            dosRename(workPath, messagePath);
        } catch (...) {
            // The work file stays; the next run puts it back.
        }
    }
};

int trimMessageFile(std::string_view messagePath, const TrimSettings& settings,
                    TextWindow& progressWindow, KeptWorkFiles& kept) {
    const std::string workPath = workFilePath(messagePath);
    // A work file already there holds an original that is not yet back under
    // its name; it must never be replaced.
    if (!dosRenameNew(messagePath, workPath)) {
        showFatalBox(FatalBoxOpen, workPath);
        countMessagesOf(messagePath);
        return 1;
    }
    RewriteInProgress inProgress(messagePath, workPath);
    TextReader original;
    if (!openTextReader(original, workPath)) {
        inProgress.settled = true;
        showFatalBox(FatalBoxOpen, workPath);
        dosRename(workPath, messagePath);
        countMessagesOf(messagePath);
        return 1;
    }
    TextWriter rewritten;
    if (!openTextWriter(rewritten, messagePath, TextCreate)) {
        inProgress.settled = true;
        closeTextReader(original);
        dosDelete(messagePath);
        restoreOriginal(messagePath, workPath, messagePath);
        countMessagesOf(messagePath);
        return 1;
    }
    dosCopyFileMode(original, rewritten);

    // A name without a number is taken as the first file.
    const std::int64_t fileNumber = messageFileNumber(fileNamePart(messagePath)).value_or(1);
    const std::int64_t originLimit = originLengthLimit(settings);
    BlankLineState blank;
    std::int64_t number = 0;
    // Lines before the first separator line belong to no message, so a change
    // there logs and counts no message.
    bool changeRecorded = true;
    std::string line;
    line.reserve(500);
    std::string shown;
    std::uint64_t bytesRead = 0;

    while (readTextLine(original, line)) {
        bytesRead += line.size();
        if (isSeparatorLine(line)) {
            ++runStats.messagesProcessed;
            number = messageNumber(fileNumber, separatorSlot(line));
            changeRecorded = false;
            blank.atMessageTop = true;
            writeText(rewritten, line);
            printMarkupFormatted(progressWindow, MessageNumberColumn, MessageNumberRow,
                                 ProgressBackground, ChangeForeground, "%" PRId64 "  ", number);
            continue;
        }
        const bool lineIsBlank = isBlankLine(line);
        const BlankLineState before = blank;
        bool unwanted = testBlankLine(blank, lineIsBlank, settings);
        if (isOriginLine(line)) {
            if (originLimit > 0 && static_cast<std::int64_t>(line.size()) >= originLimit) {
                clearRow(progressWindow, ChangeRow, ProgressBackground);
                printMarkup(progressWindow, ColumnCentre, ChangeRow, ProgressBackground,
                            ChangeForeground, "Excessive .ORIGIN Line Length");
                recordChange(number, changeRecorded);
                logWrite("Excessive .ORIGIN Line Length\n");
                cutOriginLine(line, originLimit);
                ++runStats.matchesIdentified;
            }
            writeText(rewritten, line);
            continue;
        }
        if (!unwanted && !lineIsBlank) {
            unwanted = matchesSearchList(line);
        }
        if (!unwanted) {
            writeText(rewritten, line);
            continue;
        }
        ++runStats.matchesIdentified;
        recordChange(number, changeRecorded);
        clearRow(progressWindow, ChangeRow, ProgressBackground);
        if (lineIsBlank) {
            printMarkup(progressWindow, ColumnCentre, ChangeRow, ProgressBackground,
                        ChangeForeground, "Too Many Sequential Blank Lines");
            logWrite("Too Many Sequential Blank Lines\n");
        } else {
            // A removed line neither ends the top of the message nor breaks a
            // run of blank lines.
            blank = before;
            printMarkup(progressWindow, ColumnCentre, ChangeRow, ProgressBackground,
                        ChangeForeground, shownLine(line, shown));
            logRemovedLine(line);
        }
    }

    // A read error means the new file lacks the rest of the original, and a
    // write error (a full disk, a file size limit) that it lacks part of what
    // was written: either way the original goes back.
    const bool readWhole = !original.failed;
    closeTextReader(original);
    const bool writtenWhole = closeTextWriter(rewritten, false);
    if (!readWhole || !writtenWhole) {
        inProgress.settled = true;
        return restoreOriginal(messagePath, workPath, messagePath);
    }
    kept.files.push_back({std::string(messagePath), workPath});
    inProgress.settled = true;
    kept.bytes += bytesRead;
    if (kept.files.size() >= KeptFilesMax || kept.bytes >= KeptBytesMax) {
        releaseWorkFiles(kept);
    }
    if (runState.earlyExitRequested) {
        exitProgram(ExitEarly);
    }
    return 0;
}
