#include "trim/arealine.h"

namespace {

// Characters GT puts in front of an area's path to flag the area's kind.
constexpr std::string_view PathMarkers = "~^<#$";
// Characters GT uses for colour and macro codes in descriptions; they are
// never shown.
constexpr std::string_view DescriptionDropped = "&[]$%~";

constexpr bool isPathEnd(char ch) {
    return ch == ' ' || ch == ',';
}

} // namespace

AreaLineResult readAreaLine(std::string_view line, AreaEntry& entry) {
    // A line without its line feed can only be the file's last one.
    const bool endsInLineFeed = !line.empty() && line.back() == '\n';
    if (endsInLineFeed) {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '.' || line.front() == ' ') {
        return AreaLineIgnored;
    }
    // The first field (the area's number) is not needed.
    std::size_t at = line.find(' ');
    if (at == std::string_view::npos) {
        return AreaLineIgnored;
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    while (at < line.size() && PathMarkers.find(line[at]) != std::string_view::npos) {
        ++at;
    }
    // The line end always ends the path, so a line of markers alone names no
    // directory (and never reaches into the next line).
    if (at == line.size()) {
        return AreaLineIgnored;
    }
    // The first character after the markers belongs to the path whatever it is.
    const std::size_t pathStart = at++;
    while (at < line.size() && !isPathEnd(line[at])) {
        ++at;
    }
    const std::string_view path = line.substr(pathStart, at - pathStart);
    if (at < line.size() && line[at] == ',') {
        while (at < line.size() && line[at] != ' ') {
            ++at;
        }
    }
    // GT has not finished writing a last line whose second field runs into
    // the end of the file.
    if (at == line.size() && !endsInLineFeed) {
        return AreaLineIgnored;
    }
    const bool closed = path.back() == '\\' || path.back() == '/';
    if (path.size() + (closed ? 0 : 1) > AreaPathMax) {
        return AreaLinePathTooLong;
    }
    entry.path.assign(path);
    if (!closed) {
        entry.path += '\\';
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    entry.description.clear();
    for (; at < line.size() && entry.description.size() < AreaDescriptionMax; ++at) {
        if (DescriptionDropped.find(line[at]) == std::string_view::npos) {
            entry.description += line[at];
        }
    }
    return AreaLineTaken;
}
