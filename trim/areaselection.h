// The areas a run is given with /AREA:<list>: numbers and ranges of the
// first field of the area lines of GTMDIR.BBS, as in "1,5-9".
#pragma once

#include "run/runstate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The highest number an area list may name.
constexpr std::int64_t AreaNumberMax = 65'535;

// Reads a list of numbers and ranges separated by commas into `ranges`
// (appended after what they hold). Returns what is wrong with it, for the
// operator, or nothing when it is a list; on a wrong list `ranges` is left
// as it was.
std::optional<std::string> readAreaList(std::string_view list, std::vector<AreaRange>& ranges);

// The number in the first field of an area line (up to its first blank):
// none when that field is not digits alone. A number past AreaNumberMax
// comes back as AreaNumberMax + 1, which no list names.
std::optional<std::int64_t> areaLineNumber(std::string_view line);

// Whether the area line is one of the chosen areas; every line is when none
// were chosen.
bool isAreaChosen(const std::vector<AreaRange>& chosen, std::string_view line);
