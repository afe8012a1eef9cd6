#include "run/runstate.h"

#include "platform/dosfs.h"

#include <algorithm>
#include <optional>

RunState runState;

std::string gtHomePath(std::string_view relative) {
    std::string path = runState.gtHome;
    path += relative;
    return path;
}

std::string gtHomePath(std::string_view directory, std::string_view name) {
    std::string path = gtHomePath(directory);
    path += '\\';
    path += name;
    return path;
}

std::string shownPath(std::string_view path) {
    std::string written(path);
    // The typed form stands in only for the GtHome it was made into.
    if (path.starts_with(runState.gtHome) &&
        dosFoldedName(runState.gtHomeAsTyped) == dosFoldedName(runState.gtHome)) {
        written = runState.gtHomeAsTyped;
        written += path.substr(runState.gtHome.size());
    }
    std::optional<std::string> host = hostPath(written);
    if (!host) {
        return written;
    }
    // One slash between names ("/srv/gt/" typed, then GtHome's backslash),
    // and a directory named without the one it ends in.
    std::string shown;
    for (const char ch : *host) {
        if (ch != '/' || !shown.ends_with('/')) {
            shown += ch;
        }
    }
    if (shown.size() > 1 && shown.ends_with('/')) {
        shown.pop_back();
    }
    return shown;
}

std::string shownWithLinuxPath(std::string_view path) {
    const std::string found = shownPath(path);
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    while (slashed.size() > 1 && slashed.ends_with('/')) {
        slashed.pop_back();
    }
    std::string shown(path);
    if (found != slashed) {
        shown += " (";
        shown += found;
        shown += ')';
    }
    return shown;
}
