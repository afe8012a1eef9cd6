// The settings record and the configuration file GtHome + "TANDRIX\VELDRAN.CNF".
#pragma once

#include <cstdint>
#include <string>

constexpr std::int16_t ConfigVersion = 101;
constexpr std::size_t TrimSettingsSize = 9;
constexpr std::size_t ConfigRecordSize = 148;

struct TrimSettings {
    std::int16_t version = 0;
    std::int16_t maxTopBlankLines = 0;
    std::int16_t maxSequentialBlankLines = 0;
    std::int16_t maxOriginLines = 0;
    char keepLastChecked = 0;
};

extern TrimSettings trimSettings;

TrimSettings defaultTrimSettings();
std::string configFilePath();
// Reads the configuration into the record and the search list. Returns only
// when the file was read normally; otherwise ends inside the settings screen.
void loadConfiguration(TrimSettings& settings);
void saveConfiguration(TrimSettings& settings);
