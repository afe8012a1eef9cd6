// One line of the area directory GTMDIR.BBS read into a message area: the
// area's directory and the description shown while it is processed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest area path, its closing backslash included, and the most
// characters of a description that are kept.
constexpr std::size_t AreaPathMax = 85;
constexpr std::size_t AreaDescriptionMax = 52;

struct AreaEntry {
    std::string path; // ends in a backslash (or the slash of a Linux path)
    std::string description;
};

enum AreaLineResult {
    AreaLineTaken = 0,
    // An empty line, a comment (a full stop or a blank first), a line of one
    // field, a path of marker characters only, or a last line whose path
    // runs into the end of the file.
    AreaLineIgnored = 1,
    // The path does not fit an area record; cutting it would name some other
    // directory, so the line is passed over.
    AreaLinePathTooLong = 2,
};

// Reads one line as the text reader delivers it: with its line feed, or
// without one when it is the last line of the file and has none. The entry is
// filled only for AreaLineTaken; its strings are reused from line to line.
AreaLineResult readAreaLine(std::string_view line, AreaEntry& entry);
