#include "config/settings.h"

#include "platform/dosfs.h"
#include "platform/programexit.h"
#include "run/fatal.h"
#include "run/runstate.h"

#include <algorithm>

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

// One 74-byte field of an entry record from an offset on, as a buffer: a
// field that the end of the file cuts short still ends in a NUL after the
// bytes it holds; a field with no NUL at all reads as its first 73 bytes.
SearchText fieldAt(std::span<const unsigned char> bytes, std::size_t offset) {
    SearchText field{};
    if (offset < bytes.size()) {
        const std::size_t length = std::min(SearchTextSize, bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, field.begin());
    }
    return field;
}

// The file's entries from an offset on: at most 1001, up to the end of the
// file, each string as stored.
SearchList storedEntries(std::span<const unsigned char> bytes, std::size_t offset) {
    SearchList list;
    for (int read = 0; read < ConfigReadMax && offset < bytes.size(); ++read) {
        const SearchText text = fieldAt(bytes, offset);
        const SearchText comment = fieldAt(bytes, offset + SearchTextSize);
        appendSearchItem(list, searchString(text), searchString(comment));
        offset += ConfigRecordSize;
    }
    return list;
}

std::string_view withoutTrailingSpaces(std::string_view s) {
    const std::size_t lastKept = s.find_last_not_of(' ');
    return lastKept == std::string_view::npos ? std::string_view{} : s.substr(0, lastKept + 1);
}

// Whether the list already holds a text. Trailing spaces do not count, so a
// padded default and the same text stored unpadded are one entry.
bool listHoldsText(const SearchList& list, std::string_view text) {
    const std::string_view wanted = withoutTrailingSpaces(text);
    const SearchItem* item = list.head;
    for (int visited = 0; item != nullptr && visited < SearchListMax; ++visited) {
        if (item->text && withoutTrailingSpaces(searchString(*item->text)) == wanted) {
            return true;
        }
        item = item->next;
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

// Puts the bytes in place of the configuration file. The old file stays
// whole until the rename, which comes only after every byte of the new one
// reached the disk.
bool replaceConfigFile(const std::vector<unsigned char>& bytes, const std::string& workPath,
                       const std::string& path) {
    BinaryFile file;
    if (!openBinaryFile(file, workPath, BinaryCreate)) {
        return false;
    }
    bool ok = writeBinary(file, bytes.data(), bytes.size());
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

} // namespace

TrimSettings defaultTrimSettings() {
    return {ConfigVersion, 0, 2, 3, 'Y'};
}

Configuration defaultConfiguration() {
    Configuration config;
    config.settings = defaultTrimSettings();
    loadDefaultSearchList(config.list);
    sortSearchList(config.list, SortAscending);
    return config;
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

StoredConfiguration decodeConfiguration(std::span<const unsigned char> bytes) {
    StoredConfiguration stored;
    const bool noKeepFlag = bytes.size() >= TrimSettingsSizeNoKeepFlag &&
                            readInt16(bytes, 0) == ConfigVersionNoKeepFlag;
    // An 8-byte file of the version without the keep flag is that version's
    // record with an empty list, not a damaged record.
    if (bytes.size() < TrimSettingsSize && !noKeepFlag) {
        stored.status = ConfigShort;
        stored.config = defaultConfiguration();
        return stored;
    }
    TrimSettings& settings = stored.config.settings;
    std::size_t entries = TrimSettingsSize;
    if (noKeepFlag) {
        settings = decodeTrimSettings(bytes.first(TrimSettingsSizeNoKeepFlag));
        settings.keepLastChecked = 'Y';
        entries = TrimSettingsSizeNoKeepFlag;
    } else {
        settings = decodeTrimSettings(bytes.first(TrimSettingsSize));
    }
    stored.status = settings.version >= ConfigVersion ? ConfigCurrent : ConfigOlder;
    if (stored.status == ConfigOlder) {
        // The file itself keeps its version until it is saved.
        settings.version = ConfigVersion;
    }
    stored.repairs = repairOutOfRangeLimits(settings);
    stored.config.list = storedEntries(bytes, entries);
    return stored;
}

SearchList mergeWithDefaultList(const SearchList& stored) {
    SearchList merged;
    loadDefaultSearchList(merged);
    int read = 0;
    int added = 0;
    for (const SearchItem* item = stored.head; item != nullptr && read + added < ConfigMergeMax;
         item = item->next) {
        ++read;
        const std::string_view text = item->text ? searchString(*item->text) : std::string_view{};
        if (!listHoldsText(merged, text)) {
            appendSearchItem(merged, text,
                             item->comment ? searchString(*item->comment) : std::string_view{});
            ++added;
        }
    }
    sortSearchList(merged, SortAscending);
    return merged;
}

std::vector<unsigned char> encodeConfiguration(const TrimSettings& settings,
                                               const SearchList& list) {
    const auto header = encodeTrimSettings(settings);
    std::vector<unsigned char> bytes(header.begin(), header.end());
    const SearchItem* item = list.head;
    for (int visited = 0; item != nullptr && visited < SearchListMax; ++visited) {
        if (isSavedEntry(*item)) {
            bytes.insert(bytes.end(), item->text->begin(), item->text->end());
            // An empty comment is written as 74 NULs: no stale bytes of an
            // earlier comment reach the file.
            if (item->comment && (*item->comment)[0] != '\0') {
                bytes.insert(bytes.end(), item->comment->begin(), item->comment->end());
            } else {
                bytes.insert(bytes.end(), SearchTextSize, '\0');
            }
        }
        item = item->next;
    }
    return bytes;
}

void refuseConfigFile(const std::string& path) {
    runState.suppressExitReport = true;
    showFatalBox(FatalBoxOpen, shownPath(path));
    exitProgram(ExitConfigFile);
}

std::optional<std::vector<unsigned char>> readConfigFile(const std::string& path) {
    BinaryFile file;
    if (!openBinaryFile(file, path, BinaryRead)) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes(ConfigBytesMax);
    const long got = readBinary(file, bytes.data(), bytes.size());
    closeBinaryFile(file);
    if (got < 0) {
        refuseConfigFile(path);
    }
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

bool writeConfiguration(Configuration& config) {
    trimSearchList(config.list);
    padSearchList(config.list);
    const std::string workPath = configWorkPath();
    if (!replaceConfigFile(encodeConfiguration(config.settings, config.list), workPath,
                           configFilePath())) {
        dosDelete(workPath);
        return false;
    }
    return true;
}

void saveConfiguration(Configuration& config) {
    if (!writeConfiguration(config)) {
        showFatalBox(FatalBoxSave, shownPath(configFilePath()));
        exitProgram(ExitConfigFile);
    }
}
