#include "trim/area.h"

#include "platform/dosfs.h"
#include "platform/keys.h"
#include "run/exit.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "trim/rules.h"
#include "twin/markup.h"
#include "twin/popup.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <limits>
#include <unordered_map>

namespace {

constexpr std::string_view PointerFileName = "VELDRAN.CTL";
constexpr std::string_view MessageDirectory = "GTMSGS";
constexpr std::string_view WorkFilePattern = "*.$H$";

constexpr int ProgressBackground = 1;
constexpr int ResettingRow = 7;
constexpr int TrimmingRow = 8;
constexpr int ChangeRow = 9;

std::string pointerPath(std::string_view areaPath) {
    std::string path(areaPath);
    path += PointerFileName;
    return path;
}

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

void logAreaPath(std::string_view path) {
    std::string line(path);
    line += '\n';
    logWrite(line);
}

// A name as the case-insensitive lookup of names sees it: the letters A to Z
// in one case, every other byte as it is.
std::string foldedName(std::string_view name) {
    std::string folded(name);
    for (char& ch : folded) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return folded;
}

// The name without its extension: a work file and its message file share it.
std::string_view baseName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// How many of the names share each base name, case aside.
std::unordered_map<std::string, int> baseNameCounts(const std::vector<std::string>& names) {
    std::unordered_map<std::string, int> counts;
    for (const std::string& name : names) {
        ++counts[foldedName(baseName(name))];
    }
    return counts;
}

void putBackOriginals(const std::string& directory, const std::vector<std::string>& workNames) {
    if (workNames.empty()) {
        return;
    }
    const std::unordered_map<std::string, int> workBases = baseNameCounts(workNames);
    const std::unordered_map<std::string, int> messageBases =
        baseNameCounts(dosFindFiles(directory, "*.MES"));
    for (const std::string& name : workNames) {
        const std::string_view base = baseName(name);
        const std::string folded = foldedName(base);
        const auto messages = messageBases.find(folded);
        const bool ambiguous =
            workBases.at(folded) > 1 || (messages != messageBases.end() && messages->second > 1);
        const std::string workPath = directory + "\\" + name;
        std::string messagePath = directory + "\\";
        messagePath += base;
        messagePath += ".MES";
        // Left in place, the work file also keeps any rewrite of its message
        // file from replacing it.
        if (ambiguous || !dosRename(workPath, messagePath)) {
            showFatalBox(FatalBoxOpen, workPath);
        }
    }
}

} // namespace

int pollProcessingKeys() {
    if (!keyWaiting()) {
        return KeyNone;
    }
    KeyCode last = 0;
    while (keyWaiting()) {
        last = readKey();
    }
    if (last == KeyEsc) {
        openPopup(28, 6, 52, 8, 4, 15, FrameDouble, 8);
        centreLine("One Moment Please..");
        runState.earlyExitRequested = true;
        return KeyExit;
    }
    if (last == KeyF1) {
        return KeySkipArea;
    }
    return KeyNone;
}

std::optional<std::uint16_t> readPointerFile(std::string_view areaPath) {
    BinaryFile file;
    if (!openBinaryFile(file, pointerPath(areaPath), BinaryRead)) {
        return std::nullopt;
    }
    std::array<unsigned char, 2> bytes{};
    const long got = readBinary(file, bytes.data(), bytes.size());
    closeBinaryFile(file);
    // A pointer cut short is no pointer: the whole area is read again.
    if (got != static_cast<long>(bytes.size())) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool writePointerFile(std::string_view areaPath, std::uint16_t lastChecked) {
    BinaryFile file;
    if (!openBinaryFile(file, pointerPath(areaPath), BinaryReadWrite)) {
        return false;
    }
    const std::array<unsigned char, 2> bytes = {static_cast<unsigned char>(lastChecked & 0xFF),
                                                static_cast<unsigned char>(lastChecked >> 8)};
    const bool written = seekBinary(file, 0) && writeBinary(file, bytes.data(), bytes.size());
    return closeBinaryFile(file) && written;
}

std::vector<MessageFileName> listMessageFiles(std::string_view areaPath, std::int64_t lastChecked) {
    std::vector<std::string> names = dosFindFiles(messageDirectoryPath(areaPath), "*.MES");
    const std::unordered_map<std::string, int> bases = baseNameCounts(names);
    std::vector<MessageFileName> files;
    for (std::string& name : names) {
        const std::optional<std::int64_t> number = messageFileNumber(name);
        if (number && *number >= lastChecked) {
            const bool twin = bases.at(foldedName(baseName(name))) > 1;
            files.push_back({std::move(name), *number, twin});
        }
    }
    // Of too many files the lowest are taken, so the pointer stored after
    // them never passes a file that was not examined.
    if (files.size() > MessageFilesMax) {
        std::nth_element(files.begin(), files.begin() + MessageFilesMax, files.end(), nameBefore);
        files.resize(MessageFilesMax);
    }
    std::sort(files.begin(), files.end(), nameBefore);
    return files;
}

int processArea(std::string_view path, const TrimSettings& settings, TextWindow& progressWindow) {
    KeptWorkFiles kept;
    processArea(path, settings, progressWindow, kept);
    releaseWorkFiles(kept);
    return 0;
}

int processArea(std::string_view path, const TrimSettings& settings, TextWindow& progressWindow,
                KeptWorkFiles& kept) {
    prepareSearchTests();
    const std::string directory = messageDirectoryPath(path);
    std::vector<std::string> workNames = dosFindFiles(directory, WorkFilePattern);
    // When the area directory names this directory a second time (an area
    // listed twice, or two areas sharing one directory), work files of this
    // run's own rewrites stand here, waiting for the sync. They are no
    // leftovers: released first, they are never put back over their new
    // files, and the pointers that waited for them are stored.
    if (!workNames.empty() && !kept.files.empty()) {
        releaseWorkFiles(kept);
        workNames = dosFindFiles(directory, WorkFilePattern);
    }
    putBackOriginals(directory, workNames);
    if (runState.resetPointers) {
        printMarkup(progressWindow, ColumnCentre, ResettingRow, ProgressBackground, 15,
                    "Resetting Pointers");
        dosDelete(pointerPath(path));
        clearRow(progressWindow, ResettingRow, ProgressBackground);
    }
    const bool keepLastChecked = settings.keepLastChecked == 'Y';
    std::optional<std::uint16_t> storedPointer;
    if (keepLastChecked) {
        storedPointer = readPointerFile(path);
    }
    const std::vector<MessageFileName> files = listMessageFiles(path, storedPointer.value_or(0));
    if (files.empty()) {
        return 0;
    }

    const std::int64_t originLimit = originLengthLimit(settings);
    // Whether rewrites of this area are still waiting in the kept files when
    // it ends: they were added after the area began, or after a release
    // during it.
    const std::uint64_t releasesBefore = kept.releases;
    const std::size_t keptBefore = kept.files.size();
    // The blank-line state carries from one file of the area to the next.
    BlankLineState blank;
    std::string line;
    line.reserve(500);
    std::string filePath;
    int filesRewritten = 0;
    bool stopArea = false;
    const MessageFileName* reached = nullptr;

    for (const MessageFileName& file : files) {
        if (stopArea) {
            break;
        }
        reached = &file;
        filePath.assign(path);
        filePath += MessageDirectory;
        filePath += '\\';
        filePath += file.name;
        TextReader reader;
        if (!openTextReader(reader, filePath)) {
            showFatalBox(FatalBoxOpen, filePath);
            continue;
        }
        std::int64_t messagesSeen = 0;
        bool twinRefused = false;
        while (!stopArea && readTextLine(reader, line)) {
            if (isSeparatorLine(line)) {
                ++messagesSeen;
                printMarkupFormatted(progressWindow, 36, 6, ProgressBackground, 14, "%" PRId64 "  ",
                                     messageNumber(file.number, separatorSlot(line)));
                blank.atMessageTop = true;
                continue;
            }
            const bool lineIsBlank = isBlankLine(line);
            bool unwanted = testBlankLine(blank, lineIsBlank, settings);
            // The scan asks for a rewrite only when an origin line is longer
            // than the limit, and tests origin lines against the search list
            // too; the rewrite cuts from the limit on and never removes one.
            if (!unwanted && originLimit > 0 && isOriginLine(line) &&
                static_cast<std::int64_t>(line.size()) > originLimit) {
                unwanted = true;
            }
            if (!unwanted && !lineIsBlank) {
                unwanted = matchesSearchList(line);
            }
            if (pollProcessingKeys() != KeyNone) {
                stopArea = true;
                clearRow(progressWindow, ResettingRow, ProgressBackground);
                clearRow(progressWindow, TrimmingRow, ProgressBackground);
                if (filesRewritten == 0) {
                    logAreaPath(path);
                }
                if (!runState.earlyExitRequested) {
                    logWrite("  F1 (skip message area) Pressed\n");
                }
            }
            if (unwanted && !stopArea && file.caseTwin) {
                // The file is read on, so its messages count as any file's.
                if (!twinRefused) {
                    showFatalBox(FatalBoxOpen, workFilePath(filePath));
                    twinRefused = true;
                }
            } else if (unwanted && !stopArea) {
                if (filesRewritten == 0) {
                    logAreaPath(path);
                }
                ++filesRewritten;
                // The rewrite reads the whole file and counts its messages.
                messagesSeen = 0;
                closeTextReader(reader);
                printMarkup(progressWindow, ColumnCentre, TrimmingRow, ProgressBackground, 15,
                            "Currently Trimming Unwanted Text");
                trimMessageFile(filePath, settings, progressWindow, kept);
                clearRow(progressWindow, TrimmingRow, ProgressBackground);
                clearRow(progressWindow, ChangeRow, ProgressBackground);
                break;
            }
        }
        runStats.messagesProcessed += messagesSeen;
        closeTextReader(reader);
        if (runState.earlyExitRequested) {
            exitProgram(ExitEarly);
        }
    }

    if (keepLastChecked && reached != nullptr) {
        // A pointer holds 16 bits; beyond that the highest it can hold makes
        // the next run start at or before the file reached.
        const auto lastChecked = static_cast<std::uint16_t>(
            std::min<std::int64_t>(reached->number, std::numeric_limits<std::uint16_t>::max()));
        const bool rewritesPending =
            kept.releases == releasesBefore ? kept.files.size() > keptBefore : !kept.files.empty();
        if (rewritesPending) {
            kept.pointers.push_back({std::string(path), lastChecked});
        } else if (storedPointer != lastChecked) {
            writePointerFile(path, lastChecked);
        }
    }
    return 0;
}
