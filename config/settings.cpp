#include "config/settings.h"

#include "config/confignotices.h"
#include "config/searchlist.h"
#include "config/settingsscreen.h"
#include "platform/dosfs.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/log.h"
#include "run/runstate.h"

#include <algorithm>

TrimSettings trimSettings;

namespace {

// The 16-bit fields of the record and their byte offsets in the file.
struct SettingsField {
    std::int16_t TrimSettings::*field;
    std::size_t offset;
};
constexpr std::array<SettingsField, 4> SettingsFields{{
    {&TrimSettings::version, 0},
    {&TrimSettings::maxTopBlankLines, 2},
    {&TrimSettings::maxSequentialBlankLines, 4},
    {&TrimSettings::maxOriginLines, 6},
}};
constexpr std::size_t KeepFlagOffset = 8;

// Entries that the saver never writes: the message-base's own lines, which
// a trimming run must not remove even if the operator typed them in.
constexpr std::array<std::string_view, 2> UnsavedPrefixes{".ORIGIN", "\x18SOM"};

std::int16_t readInt16(std::span<const unsigned char> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

// A configuration that can be neither read nor replaced: the open box, and
// the program ends without a report.
[[noreturn]] void refuseConfigFile(const std::string& path) {
    runState.suppressExitReport = true;
    showFatalBox(FatalBoxOpen, path);
    exitProgram(ExitConfigFile);
}

[[noreturn]] void reportUnreadable(BinaryFile& file, const std::string& path) {
    closeBinaryFile(file);
    refuseConfigFile(path);
}

// One 74-byte field of an entry record. The buffer is cleared first, so a
// field that the end of the file cuts short still ends in a NUL after the
// bytes it holds; a field with no NUL at all reads as its first 73 bytes.
// Returns the bytes read; a read error ends the program before anything is
// written, so that an unreadable file is never taken for a short one.
std::size_t readField(BinaryFile& file, const std::string& path, SearchText& field) {
    field.fill('\0');
    const long got = readBinary(file, field.data(), field.size());
    if (got < 0) {
        reportUnreadable(file, path);
    }
    return static_cast<std::size_t>(got);
}

std::string_view withoutTrailingSpaces(std::string_view s) {
    const std::size_t lastKept = s.find_last_not_of(' ');
    return lastKept == std::string_view::npos ? std::string_view{} : s.substr(0, lastKept + 1);
}

// Whether the list already holds a text. Trailing spaces do not count, so a
// padded default and the same text stored unpadded are one entry.
bool listHoldsText(std::string_view text) {
    const std::string_view wanted = withoutTrailingSpaces(text);
    const SearchItem* item = searchList.head;
    for (int visited = 0; item != nullptr && visited < SearchListMax; ++visited) {
        if (item->text && withoutTrailingSpaces(searchString(*item->text)) == wanted) {
            return true;
        }
        item = item->next;
    }
    return false;
}

// Appends the file's entries from the current position: at most 1001, up to
// the end of the file. A record the file's end cuts short still becomes an
// entry with what it holds.
void readEntries(BinaryFile& file, const std::string& path) {
    SearchText text;
    SearchText comment;
    for (int read = 0; read < ConfigReadMax; ++read) {
        if (readField(file, path, text) == 0) {
            break;
        }
        readField(file, path, comment);
        appendSearchItem(searchString(text), searchString(comment));
    }
}

// The older file's entries whose texts the default list lacks go to its end,
// until the records read and the entries added come to 1000 together.
void mergeEntries(BinaryFile& file, const std::string& path) {
    loadDefaultSearchList();
    SearchText text;
    SearchText comment;
    int read = 0;
    int added = 0;
    while (read + added < ConfigMergeMax) {
        if (readField(file, path, text) == 0) {
            break;
        }
        ++read;
        readField(file, path, comment);
        if (!listHoldsText(searchString(text))) {
            appendSearchItem(searchString(text), searchString(comment));
            ++added;
        }
    }
}

void putDefaults(TrimSettings& settings) {
    settings = defaultTrimSettings();
    loadDefaultSearchList();
    sortSearchList(SortAscending);
}

// Opens the file for reading: true. False when it is missing, or there but
// unreadable and writable; the defaults then take its place. A file that is
// there and can be neither read nor written ends the program. Nothing is
// created here: an empty file left behind would be taken for a damaged one.
bool openConfigFile(BinaryFile& file, const std::string& path) {
    if (openBinaryFile(file, path, BinaryRead)) {
        return true;
    }
    if (dosFileExists(path)) {
        if (!openBinaryFile(file, path, BinaryReadWrite)) {
            refuseConfigFile(path);
        }
        closeBinaryFile(file);
    }
    return false;
}

bool isSavedEntry(const SearchItem& item) {
    if (!item.text) {
        return false;
    }
    const std::string_view text = searchString(*item.text);
    return !text.empty() && std::none_of(UnsavedPrefixes.begin(), UnsavedPrefixes.end(),
                                         [&](std::string_view p) { return text.starts_with(p); });
}

// Writes the whole configuration to the work file and puts it in place of
// the configuration file. The old file stays whole until the rename, which
// comes only after every byte of the new one reached the disk.
bool writeConfigFile(const TrimSettings& settings, const std::string& workPath,
                     const std::string& path) {
    BinaryFile file;
    if (!openBinaryFile(file, workPath, BinaryCreate)) {
        return false;
    }
    const auto header = encodeTrimSettings(settings);
    bool ok = writeBinary(file, header.data(), header.size());

    std::array<char, ConfigRecordSize> record{};
    const SearchItem* item = searchList.head;
    for (int visited = 0; ok && item != nullptr && visited < SearchListMax; ++visited) {
        if (isSavedEntry(*item)) {
            std::copy(item->text->begin(), item->text->end(), record.begin());
            // An empty comment is written as 74 NULs: no stale bytes of an
            // earlier comment reach the file.
            auto commentField = record.begin() + SearchTextSize;
            if (item->comment && (*item->comment)[0] != '\0') {
                std::copy(item->comment->begin(), item->comment->end(), commentField);
            } else {
                std::fill(commentField, record.end(), '\0');
            }
            ok = writeBinary(file, record.data(), record.size());
        }
        item = item->next;
    }
    ok = ok && syncBinary(file);
    ok = closeBinaryFile(file) && ok;
    if (!ok || !dosRename(workPath, path)) {
        return false;
    }
    // The rename has happened; a directory that cannot be synced leaves the
    // new file in place all the same, so this result changes nothing.
    dosSyncDirectory(configDirectoryPath());
    return true;
}

// A limit out of range means a damaged file; what was used in its place is
// said on standard error and in the log (opened by then when the command line
// asked for it), for the file stays as it is until the sysop saves.
void tellLimitsRepaired(const std::vector<LimitRepair>& repairs) {
    for (const LimitRepair& r : repairs) {
        const std::string what = std::string(r.field) + " " + std::to_string(r.found) +
                                 " is outside 0-" + std::to_string(LimitMax) + "; the default " +
                                 std::to_string(r.used) + " is used";
        reportStderrLine(configFilePath() + ": " + what);
        logWrite(std::string(ConfigFileName) + ": " + what + "\n");
    }
}

// Writes the record and the list as saveConfiguration does; false when the
// new file could not be put in place (the work file is gone again).
bool writeConfiguration(TrimSettings& settings) {
    trimSearchList();
    padSearchList();
    const std::string workPath = configWorkPath();
    if (!writeConfigFile(settings, workPath, configFilePath())) {
        dosDelete(workPath);
        return false;
    }
    return true;
}

// The defaults in place of a missing file, in its directory made when it is
// missing too. A file that cannot be made is the open box and exit code 1.
void writeDefaultsInPlaceOfMissing(TrimSettings& settings, const std::string& path) {
    putDefaults(settings);
    if (writeConfiguration(settings)) {
        return;
    }
    dosMakeDirectory(configDirectoryPath());
    if (!writeConfiguration(settings)) {
        refuseConfigFile(path);
    }
}

// The read-error notice over defaults already on the disk, then the settings
// screen. From the notice on this is a configuration run, which reports no
// statistics. When the keyboard input ends at the notice (cron, a pipe) the
// program ends there, and standard error says what became of the file: the
// next run finds the defaults and trims.
[[noreturn]] void noticeThenSettingsScreen(TrimSettings& settings, std::string_view fourthLine) {
    runState.suppressExitReport = true;
    try {
        showReadErrorNotice(fourthLine);
    } catch (const ProgramExit& exit) {
        if (exit.code == ExitInputEnded) {
            reportStderrLine(configFilePath() +
                             " was missing or damaged: the defaults were written to it, and "
                             "`veldran /CONFIG` shows them");
        }
        throw;
    }
    runSettingsScreen(settings);
}

} // namespace

TrimSettings defaultTrimSettings() {
    return {ConfigVersion, 0, 2, 3, 'Y'};
}

std::string configDirectoryPath() {
    return gtHomePath(DataDirectoryName);
}
std::string configFilePath() {
    return gtHomePath(DataDirectoryName, ConfigFileName);
}
std::string configWorkPath() {
    return gtHomePath(DataDirectoryName, ConfigWorkFileName);
}

std::vector<LimitRepair> repairOutOfRangeLimits(TrimSettings& settings) {
    struct Limit {
        std::int16_t TrimSettings::*field;
        std::string_view name;
    };
    constexpr std::array<Limit, 3> limits{{
        {&TrimSettings::maxTopBlankLines, "maxTopBlankLines"},
        {&TrimSettings::maxSequentialBlankLines, "maxSequentialBlankLines"},
        {&TrimSettings::maxOriginLines, "maxOriginLines"},
    }};
    const TrimSettings defaults = defaultTrimSettings();
    std::vector<LimitRepair> repairs;
    for (const Limit& limit : limits) {
        const int value = settings.*limit.field;
        if (value < 0 || value > LimitMax) {
            settings.*limit.field = defaults.*limit.field;
            repairs.push_back({limit.name, value, defaults.*limit.field});
        }
    }
    return repairs;
}

std::array<unsigned char, TrimSettingsSize> encodeTrimSettings(const TrimSettings& settings) {
    std::array<unsigned char, TrimSettingsSize> bytes{};
    for (const SettingsField& f : SettingsFields) {
        const auto value = static_cast<std::uint16_t>(settings.*f.field);
        bytes[f.offset] = static_cast<unsigned char>(value & 0xFF);
        bytes[f.offset + 1] = static_cast<unsigned char>(value >> 8);
    }
    bytes[KeepFlagOffset] = static_cast<unsigned char>(settings.keepLastChecked);
    return bytes;
}

TrimSettings decodeTrimSettings(std::span<const unsigned char> bytes) {
    TrimSettings settings;
    if (bytes.size() < TrimSettingsSizeNoKeepFlag) {
        return settings;
    }
    for (const SettingsField& f : SettingsFields) {
        settings.*f.field = readInt16(bytes, f.offset);
    }
    if (bytes.size() > KeepFlagOffset) {
        settings.keepLastChecked = static_cast<char>(bytes[KeepFlagOffset]);
    }
    return settings;
}

// The settings record as the file holds it: a version-100 record has no
// keep switch (it counts as "Y"), and its entries start right after it.
static void decodeStoredSettings(TrimSettings& settings,
                                 const std::array<unsigned char, TrimSettingsSize>& header,
                                 BinaryFile& file, const std::string& path) {
    if (readInt16(header, 0) == ConfigVersionNoKeepFlag) {
        settings = decodeTrimSettings(std::span(header).first(TrimSettingsSizeNoKeepFlag));
        settings.keepLastChecked = 'Y';
        if (!seekBinary(file, TrimSettingsSizeNoKeepFlag)) {
            reportUnreadable(file, path);
        }
    } else {
        settings = decodeTrimSettings(header);
    }
}

void loadConfiguration(TrimSettings& settings) {
    // Its notices and question are the configuration's screens.
    BreakActsAsEscape breakIsEscape;
    const std::string path = configFilePath();
    BinaryFile file;
    if (!openConfigFile(file, path)) {
        // The defaults reach the disk before the notice waits, so that a run
        // killed there, or one whose keyboard input has ended, leaves a whole
        // configuration for the next run.
        writeDefaultsInPlaceOfMissing(settings, path);
        noticeThenSettingsScreen(settings, ReadErrorNewFile);
    }

    std::array<unsigned char, TrimSettingsSize> header{};
    const long got = readBinary(file, header.data(), header.size());
    if (got < 0) {
        reportUnreadable(file, path);
    }
    // An 8-byte file of the version without the keep flag is that version's
    // record with an empty list, not a damaged header.
    const bool olderRecordOnly = got == static_cast<long>(TrimSettingsSizeNoKeepFlag) &&
                                 readInt16(header, 0) == ConfigVersionNoKeepFlag;
    if (got < static_cast<long>(TrimSettingsSize) && !olderRecordOnly) {
        closeBinaryFile(file);
        putDefaults(settings);
        saveConfiguration(settings);
        noticeThenSettingsScreen(settings, ReadErrorShortFile);
    }

    if (readInt16(header, 0) >= ConfigVersion) {
        settings = decodeTrimSettings(header);
        tellLimitsRepaired(repairOutOfRangeLimits(settings));
        readEntries(file, path);
        closeBinaryFile(file);
        trimSearchList();
        return;
    }

    decodeStoredSettings(settings, header, file, path);
    settings.version = ConfigVersion;
    tellLimitsRepaired(repairOutOfRangeLimits(settings));

    setCursorShape(CursorHidden);
    if (!askUpdateQuestion()) {
        readEntries(file, path);
        closeBinaryFile(file);
        trimSearchList();
        return;
    }
    mergeEntries(file, path);
    closeBinaryFile(file);
    sortSearchList(SortAscending);
    runSettingsScreen(settings);
}

void saveConfiguration(TrimSettings& settings) {
    if (!writeConfiguration(settings)) {
        showFatalBox(FatalBoxSave, configFilePath());
        exitProgram(ExitConfigFile);
    }
}

void loadConfigurationForPreview(TrimSettings& settings) {
    const std::string path = configFilePath();
    auto useDefaults = [&](std::string_view what) {
        putDefaults(settings);
        trimSearchList();
        reportStderrLine(path + " " + std::string(what) +
                         ": the preview uses the default settings and search list, and "
                         "writes no configuration");
    };
    BinaryFile file;
    if (!openBinaryFile(file, path, BinaryRead)) {
        useDefaults("cannot be opened");
        return;
    }
    std::array<unsigned char, TrimSettingsSize> header{};
    const long got = readBinary(file, header.data(), header.size());
    if (got < 0) {
        reportUnreadable(file, path);
    }
    const std::int16_t version = readInt16(header, 0);
    const bool olderRecordOnly =
        got == static_cast<long>(TrimSettingsSizeNoKeepFlag) && version == ConfigVersionNoKeepFlag;
    if (got < static_cast<long>(TrimSettingsSize) && !olderRecordOnly) {
        closeBinaryFile(file);
        useDefaults("is damaged");
        return;
    }
    decodeStoredSettings(settings, header, file, path);
    tellLimitsRepaired(repairOutOfRangeLimits(settings));
    if (version < ConfigVersion) {
        // As a trimming run reads it when the update is declined.
        settings.version = ConfigVersion;
        reportStderrLine(path +
                         " was written by an older version: the preview reads its list as it "
                         "is and does not offer to update it");
    }
    readEntries(file, path);
    closeBinaryFile(file);
    trimSearchList();
}
