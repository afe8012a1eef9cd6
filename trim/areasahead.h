// The areas after the one being processed, taken up on background threads
// while it is scanned, a few areas ahead: each area's message directory
// locked and listed, its pointer read, and the files of a short listing read,
// so that the main thread finds them ready in the area's turn and pays only
// for judging, showing and logging them. An area of many short listings is
// otherwise paced by their locks, listings, pointers and opens one after
// another.
//
// Nothing the run shows, logs or changes happens here. What an area's turn
// must settle itself (a lock held elsewhere or by this run, work files a
// crash left) leaves the area to its turn, as takeUpNextArea does; an area
// whose message directory is also another area's ahead is left to its turn
// too, so that the first of the two takes the lock first.
//
// On one or two processors, and under an open-file limit with no room for
// it, nothing is taken up ahead.
#pragma once

#include "platform/background.h"
#include "trim/area.h"
#include "trim/rules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct AreaAheadSlot {
    // Given by the main thread before the area is handed over: the area's
    // GTMSGS directory as its NextArea holds it open (which stays there, in
    // place, until the area is collected), and its Linux path.
    HostFile* lock = nullptr;
    std::string hostDirectory;
    // Made on a background thread.
    AreaTakenUp takenUp;
};

struct AreasAhead {
    std::vector<AreaAheadSlot> slots;
    std::optional<OrderedReadAhead> threads;
    const TrimRules* rules = nullptr;
    bool readPointers = false; // the settings keep pointers and no /RESET
    bool preview = false;
    std::size_t given = 0; // areas handed over
    std::size_t taken = 0; // areas collected
    // The message directories of the areas handed over and not collected.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> directories;

    AreasAhead() = default;
    // Gives up the areas not collected: returns once no thread works on one.
    ~AreasAhead();
    AreasAhead(const AreasAhead&) = delete;
    AreasAhead& operator=(const AreasAhead&) = delete;
};

// Starts the threads for a trimming run with these rules, where the run has
// room for them.
void startAreasAhead(AreasAhead& ahead, const TrimRules& rules);
// Whether more areas should be found ahead of their turn, with `foundAhead`
// found already (each holds its GTMSGS open, whether handed over or not):
// once a quarter of the room is free, until it is full, so that the threads
// are woken for several areas at once.
bool areasAheadWanted(const AreasAhead& ahead, std::size_t foundAhead, bool filling);
// Hands the area (found readable, its GTMSGS open) over, unless its message
// directory is that of an area handed over and not collected; the threads
// begin on it with handOverAreasAhead.
void takeUpAhead(AreasAhead& ahead, NextArea& area);
void handOverAreasAhead(AreasAhead& ahead);
// Waits until the area handed over is taken up and moves what was made into
// its takenUp; nothing for an area not handed over. Areas are collected in
// the order they were handed over, each before its NextArea moves.
void collectAreaAhead(NextArea& area);
