// What a run does with the configuration file it finds: the notices, the
// update question and the settings screen around the file's codec
// (config/settings). Start-up calls one of the two loaders once per run.
#pragma once

#include "config/settings.h"

// The configuration of a run, its list trimmed for matching. Returns only
// when the file was read normally: the current version, or an older one whose
// update the operator declined. A missing or damaged file gets the defaults
// written, the read-error notice and the settings screen; an older file whose
// update is accepted gets its list merged with the defaults and the settings
// screen; both end there (editConfiguration). A file that can be neither
// opened nor read ends with the open box and ExitConfigFile.
Configuration loadConfiguration();
// The configuration for a preview, which writes nothing and opens no screen:
// a file that is missing or damaged gives the defaults in memory, and one of
// an older version is read as it is (its list not merged with the new
// defaults); standard error says so. A file that cannot be read ends the
// program as for loadConfiguration.
Configuration loadConfigurationForPreview();
// The settings screen on a configuration, then the save when the operator
// asks for it; ends the program with ExitNormal (ExitConfigFile when the save
// fails).
[[noreturn]] void editConfiguration(Configuration& config);
