// The undoing of a run whose originals were kept (/UNDO, trim/keep).
//
// For each original the run kept in an area, the message file as it now
// stands decides:
// - it still begins with the new text that run wrote (its size and digest):
//   the message file becomes the original followed by whatever was written
//   after that new text since (the board's new messages), through the same
//   work file, sync, check and rename as a rewrite;
// - it begins with the whole original: an undo cut short restored it
//   already, or the run never replaced it; nothing to do;
// - anything else (a message file changed in place, gone, or an original
//   that cannot be read): the file is left as it is, named on standard
//   error and in the log, and the run's folder stays with its original.
// Once the area's restorings are on the disk its pointer goes back to what
// it was before the run, and the run's folder goes when nothing of it is
// left. So an undo cut short at any moment is finished by the next.
#pragma once

#include "trim/rules.h"
#include "twin/window.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The newest run that can be undone in any of these areas (their Linux
// directories); none when there is none.
std::optional<std::string> lastKeptRun(const std::vector<std::string>& areaDirectories);

// Whether the area holds the kept run of that stamp.
bool areaHoldsKeptRun(std::string_view areaPath, std::string_view stamp);

// Undoes the run of that stamp in one area, its path ending in a backslash.
// Ends the program with ExitBaseInUse when another run holds the area.
void undoArea(std::string_view path, std::string_view stamp, const TrimRules& rules,
              TextWindow& progressWindow);
