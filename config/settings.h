// The settings record and the configuration file GtHome + "TANDRIX\VELDRAN.CNF".
//
// The file is the 9-byte record as held in memory (16-bit fields little-
// endian, no padding), then one 148-byte record per search entry: the text and
// the comment, each 74 bytes in padded form. No count and no trailer.
#pragma once

#include <array>
#include <cstdint>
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

extern TrimSettings trimSettings;

TrimSettings defaultTrimSettings();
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

// Reads the configuration into the record and the search list. Returns only
// when the file was read normally; otherwise ends inside the settings screen,
// or with ExitConfigFile when the file can be neither opened nor read.
void loadConfiguration(TrimSettings& settings);
// The configuration for a preview, which writes nothing and opens no screen:
// a file that is missing or damaged gives the defaults in memory, and one of
// an older version is read as it is (its list not merged with the new
// defaults); standard error says so. A file that cannot be read ends the
// program as for loadConfiguration.
void loadConfigurationForPreview(TrimSettings& settings);
// Writes the record and the search list (leaving the list padded). The file
// is replaced only once the new one is whole on the disk; when it cannot be
// written the save box is shown and the program ends with ExitConfigFile.
void saveConfiguration(TrimSettings& settings);
