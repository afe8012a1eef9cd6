// The trimming run's outer loop over the area directory GTMDIR.BBS.
#pragma once

#include "trim/rules.h"
#include "twin/window.h"

#include <string>

// Processes the areas of the area directory, or those of them that /AREA:
// chose, each with the run's rules. The rewrites of the last area are on the
// disk when it returns; when it ends the program, finishTrimmingRun brings
// them there.
void scanAreaDirectory(const TrimRules& rules);

// Undoes the kept run of runState.undoStamp (the last one kept in the
// chosen areas when it is empty) in each chosen area that holds it
// (trim/undo), with the locks, screens, log and exit codes of a trimming run.
void undoKeptRun(const TrimRules& rules);

// The end of a trimming run's background work, however the run ended (it
// does nothing when no run was made): the reading ahead is given up, what
// waits for its commit is committed, every commit is finished and reported,
// the originals board nodes still hold open are followed to their end
// (saying so on the progress window, when it is given), and every original
// is closed (freeing its blocks), so the exit report counts what stands and
// measures the free space as it will be.
void finishTrimmingRun(TextWindow* progress = nullptr);

// The area directory the run reads: the file /GTM: named, else GtHome
// "GTMDIR.BBS".
std::string areaDirectoryFile();
// Whether an area line of the area directory is one that /AREA: chose.
// True as well when the directory cannot be opened: the run then says so.
bool areaDirectoryHoldsChosenArea();
