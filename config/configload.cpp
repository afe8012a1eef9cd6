#include "config/configload.h"

#include "config/confignotices.h"
#include "config/settingsscreen.h"
#include "platform/dosfs.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "run/log.h"
#include "run/runstate.h"

#include <string>

namespace {

// A limit out of range means a damaged file; what was used in its place is
// said on standard error and in the log (opened by then when the command line
// asked for it), for the file stays as it is until the sysop saves.
void tellLimitsRepaired(const std::vector<LimitRepair>& repairs) {
    for (const LimitRepair& r : repairs) {
        const std::string what = std::string(r.field) + " " + std::to_string(r.found) +
                                 " is outside 0-" + std::to_string(LimitMax) + "; the default " +
                                 std::to_string(r.used) + " is used";
        reportStderrLine(shownPath(configFilePath()) + ": " + what);
        logWrite(std::string(ConfigFileName) + ": " + what + "\n");
    }
}

// The file as a run that may write finds it: its bytes decoded, or missing
// when it is not there or is there unreadable but writable (the defaults then
// take its place). A file that is there and can be neither read nor written
// ends the program.
StoredConfiguration readForRun(const std::string& path) {
    if (const auto bytes = readConfigFile(path)) {
        return decodeConfiguration(*bytes);
    }
    if (dosFileExists(path) && !dosFileWritable(path)) {
        refuseConfigFile(path);
    }
    // Nothing is created here: an empty file left behind would be taken for
    // a damaged one.
    return {ConfigMissing, defaultConfiguration(), {}};
}

// The defaults in place of a missing file, in its directory made when it is
// missing too. A file that cannot be made is the open box and exit code 1.
void writeDefaultsInPlaceOfMissing(Configuration& config, const std::string& path) {
    if (writeConfiguration(config)) {
        return;
    }
    dosMakeDirectory(configDirectoryPath());
    if (!writeConfiguration(config)) {
        refuseConfigFile(path);
    }
}

// The read-error notice over defaults already on the disk, then the settings
// screen. From the notice on this is a configuration run, which reports no
// statistics. When the keyboard input ends at the notice (cron, a pipe) the
// program ends there, and standard error says what became of the file: the
// next run finds the defaults and trims.
[[noreturn]] void noticeThenSettingsScreen(Configuration& config, std::string_view fourthLine) {
    runState.suppressExitReport = true;
    try {
        showReadErrorNotice(fourthLine);
    } catch (const ProgramExit& exit) {
        if (exit.code == ExitInputEnded) {
            reportStderrLine(shownPath(configFilePath()) +
                             " was missing or damaged: the defaults were written to it, and "
                             "`veldran /CONFIG` shows them");
        }
        throw;
    }
    editConfiguration(config);
}

} // namespace

void editConfiguration(Configuration& config) {
    // A break during the save is still the screen's ESC, not a stop.
    BreakActsAsEscape breakIsEscape;
    if (runSettingsScreen(config)) {
        saveConfiguration(config);
    }
    exitProgram(ExitNormal);
}

Configuration loadConfiguration() {
    // Its notices and question are the configuration's screens.
    BreakActsAsEscape breakIsEscape;
    const std::string path = configFilePath();
    StoredConfiguration stored = readForRun(path);
    Configuration& config = stored.config;
    switch (stored.status) {
    case ConfigMissing:
        // The defaults reach the disk before the notice waits, so that a run
        // killed there, or one whose keyboard input has ended, leaves a whole
        // configuration for the next run.
        writeDefaultsInPlaceOfMissing(config, path);
        noticeThenSettingsScreen(config, ReadErrorNewFile);
    case ConfigShort:
        saveConfiguration(config);
        noticeThenSettingsScreen(config, ReadErrorShortFile);
    case ConfigOlder:
        tellLimitsRepaired(stored.repairs);
        setCursorShape(CursorHidden);
        if (askUpdateQuestion()) {
            config.list = mergeWithDefaultList(config.list);
            editConfiguration(config);
        }
        break;
    case ConfigCurrent:
        tellLimitsRepaired(stored.repairs);
        break;
    }
    trimSearchList(config.list);
    return std::move(config);
}

Configuration loadConfigurationForPreview() {
    const std::string path = configFilePath();
    const auto bytes = readConfigFile(path);
    StoredConfiguration stored =
        bytes ? decodeConfiguration(*bytes)
              : StoredConfiguration{ConfigMissing, defaultConfiguration(), {}};
    Configuration& config = stored.config;
    if (stored.status == ConfigMissing || stored.status == ConfigShort) {
        trimSearchList(config.list);
        reportStderrLine(shownPath(path) + " " +
                         (stored.status == ConfigMissing ? "cannot be opened" : "is damaged") +
                         ": the preview uses the default settings and search list, and "
                         "writes no configuration");
        return std::move(config);
    }
    tellLimitsRepaired(stored.repairs);
    if (stored.status == ConfigOlder) {
        reportStderrLine(shownPath(path) +
                         " was written by an older version: the preview reads its list as it "
                         "is and does not offer to update it");
    }
    trimSearchList(config.list);
    return std::move(config);
}
