// The trimming run's outer loop over the area directory GTMDIR.BBS.
#pragma once

#include "trim/rules.h"

#include <string>

// Processes the areas of the area directory, or those of them that /AREA:
// chose, each with the run's rules.
void scanAreaDirectory(const TrimRules& rules);

// The area directory the run reads: the file /GTM: named, else GtHome
// "GTMDIR.BBS".
std::string areaDirectoryFile();
// Whether an area line of the area directory is one that /AREA: chose.
// True as well when the directory cannot be opened: the run then says so.
bool areaDirectoryHoldsChosenArea();
