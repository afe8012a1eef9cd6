// The settings record and the configuration file GtHome + "TANDRIX\VELDRAN.CNF".
//
// The file is the 9-byte record as held in memory (16-bit fields little-
// endian, no padding), then one 148-byte record per search entry: the text and
// the comment, each 74 bytes in padded form. No count and no trailer.
//
// Here are the file's codec (bytes in, a configuration value and a status
// out, and back), its reading and its safe save. What a run does with what it
// finds (notices, the update question, the settings screen) is in
// config/configload.
#pragma once

#include "config/searchlist.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr std::int16_t ConfigVersion = 101;
// Files of this version have an 8-byte record without keepLastChecked.
constexpr std::int16_t ConfigVersionNoKeepFlag = 100;
constexpr std::size_t TrimSettingsSize = 9;
constexpr std::size_t TrimSettingsSizeNoKeepFlag = 8;
constexpr std::size_t ConfigRecordSize = 148;
// The most entries read from a file or merged into the default list.
constexpr int ConfigReadMax = 1001;
constexpr int ConfigMergeMax = 1000;

struct TrimSettings {
    std::int16_t version = 0;
    std::int16_t maxTopBlankLines = 0;
    std::int16_t maxSequentialBlankLines = 0;
    std::int16_t maxOriginLines = 0;
    char keepLastChecked = 0;
};

// What the configuration file holds: the record and the search list.
struct Configuration {
    TrimSettings settings;
    SearchList list;
};

TrimSettings defaultTrimSettings();
// The default record and the default list sorted ascending, padded: what
// takes the place of a missing or damaged file.
Configuration defaultConfiguration();
std::string configDirectoryPath();
std::string configFilePath();
// The file a save writes before it takes the configuration's place.
std::string configWorkPath();

// The three limits are 0 to 999, as the settings screen keeps them. A value
// outside that range can only come from a damaged or foreign file.
constexpr int LimitMax = 999;
struct LimitRepair {
    std::string_view field; // the record's field name
    int found;
    int used; // the field's default
};
// Sets every limit outside 0-999 to its default (maxTopBlankLines 0,
// maxSequentialBlankLines 2, maxOriginLines 3); one entry per field set.
std::vector<LimitRepair> repairOutOfRangeLimits(TrimSettings& settings);

// The record as the file stores it, and back. Decoding takes the four 16-bit
// fields from the first 8 bytes and keepLastChecked from byte 8 when given;
// with only 8 bytes keepLastChecked is left 0.
std::array<unsigned char, TrimSettingsSize> encodeTrimSettings(const TrimSettings& settings);
TrimSettings decodeTrimSettings(std::span<const unsigned char> bytes);

// What the bytes of a configuration file are found to be.
enum ConfigStatus {
    ConfigCurrent, // the current version (or a newer one)
    ConfigMissing, // no file to read: the defaults
    ConfigShort,   // too short for its record: the defaults
    ConfigOlder,   // written by an older version; read as the current one reads it
};

// A configuration file decoded. For ConfigCurrent and ConfigOlder the record
// is the stored one, with the current version and with every limit outside
// 0-999 set to its default (repairs says which, and what the file held), and
// the list holds the stored entries in file order, each string as stored up
// to its NUL (at most 1001 entries, at most 73 characters each). For
// ConfigMissing and ConfigShort the configuration is defaultConfiguration().
struct StoredConfiguration {
    ConfigStatus status = ConfigMissing;
    Configuration config;
    std::vector<LimitRepair> repairs;
};
// Decodes the bytes of a file. A version-100 file has an 8-byte record
// without keepLastChecked (taken as "Y"), and its entries start after it; an
// 8-byte file of that version is its record with no entries. Below version
// 100 the record is 9 bytes as in the current version. A record the file's
// end cuts short still becomes an entry with what it holds.
StoredConfiguration decodeConfiguration(std::span<const unsigned char> bytes);
// The most bytes decodeConfiguration reads: the record and 1001 entries.
constexpr std::size_t ConfigBytesMax = TrimSettingsSize + ConfigReadMax * ConfigRecordSize;

// The default list, padded, with the older file's entries whose texts it
// lacks (trailing spaces not counting) appended in file order, until the
// entries looked at and the entries added come to 1000 together; sorted
// ascending. A default entry keeps its own comment.
SearchList mergeWithDefaultList(const SearchList& stored);

// The file's bytes for a record and a list in padded form: the record, then
// each entry that is saved (not blank, not beginning with ".ORIGIN" or the
// message separator) as its two 74-byte buffers, at most 1001 entries looked
// at. An empty comment is written as 74 NULs.
std::vector<unsigned char> encodeConfiguration(const TrimSettings& settings,
                                               const SearchList& list);

// The configuration file's bytes (at most ConfigBytesMax); none when it
// cannot be opened for reading. A file that is there and cannot be read ends
// the program with the open box and ExitConfigFile, before anything is
// written, so that an unreadable file is never taken for a short one.
std::optional<std::vector<unsigned char>> readConfigFile(const std::string& path);
// Writes the record and the search list (leaving the list padded). The file
// is replaced only once the new one is whole on the disk; false when that
// could not be done (the work file is gone again, the old file as it was).
bool writeConfiguration(Configuration& config);
// As writeConfiguration; when the file cannot be written the save box is
// shown and the program ends with ExitConfigFile.
void saveConfiguration(Configuration& config);
// A configuration that can be neither read nor replaced: the open box with
// its path, and the program ends with ExitConfigFile without a report.
[[noreturn]] void refuseConfigFile(const std::string& path);
