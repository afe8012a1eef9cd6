// The areas after the one being processed, taken up on background threads
// while it is scanned, a few areas ahead: each area's directory and message
// directory opened, the message directory locked and listed, its pointer
// read, and the files of a short listing read, so that the main thread finds
// them ready in the area's turn and pays only for judging, showing and
// logging them. An area of many short listings is otherwise paced by their
// opens, locks, listings, pointers and file reads one after another.
//
// Nothing the run shows, logs or changes happens here. What an area's turn
// must settle itself (a lock held elsewhere or by this run, work files a
// crash left) leaves the area to its turn, as takeUpNextArea does. So does
// an area whose message directory is also that of an area before it, not
// done with yet, so that the first of the two takes the lock first: that
// check is made in the areas' order. An area whose directories do not open
// as spelled (another case on the disk, missing, unreadable) is checked on
// the main thread when it is collected, since only the main thread searches
// names case-insensitively and says why an area cannot be read; the areas
// after it wait for that check before they lock.
//
// On one or two processors, and under an open-file limit with no room for
// it, nothing is taken up ahead.
#pragma once

#include "platform/background.h"
#include "trim/area.h"
#include "trim/rules.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A message directory by its device and inode.
using DirectoryIdentity = std::pair<std::uint64_t, std::uint64_t>;

struct AreaAheadSlot {
    // Given by the main thread: the area's path as the area directory lists
    // it.
    std::string areaPath;
    // Made on a background thread: its GTMSGS directory open, when the area's
    // directory and GTMSGS opened as spelled; what was taken up of it.
    bool opened = false;
    OpenedMessageDirectory directory;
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
    // The check for a message directory listed twice, area by area in their
    // order: the areas before `checked` are checked. `identities` holds, by
    // area number, the message directory of each area handed over and not
    // done with (none for one that cannot be read); `done` counts the areas
    // done with, in order.
    std::atomic<std::size_t> checked{0};
    std::mutex identitiesLock;
    std::vector<std::optional<DirectoryIdentity>> identities;
    std::size_t done = 0;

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
// found already and not done with: once a quarter of the room is free, until
// it is full, so that the threads are woken for several areas at once.
bool areasAheadWanted(const AreasAhead& ahead, std::size_t foundAhead, bool filling);
// Hands the area over, unopened (its path only), when the threads run and
// have room for it; the threads begin on it with handOverAreasAhead. False
// when the area is left to the main thread from the start: the caller
// checks it then.
bool takeUpAhead(AreasAhead& ahead, NextArea& area);
void handOverAreasAhead(AreasAhead& ahead);
// Waits until the area handed over is taken up and moves what was made into
// the area: its GTMSGS open and what was taken up. An area that did not open
// as spelled is checked here, `reason` then receiving why it cannot be read
// (empty when it can), as areaUnreadableReason says it. Nothing for an area
// not handed over. Areas are collected in the order they were handed over,
// each before its NextArea moves.
void collectAreaAhead(NextArea& area, std::string& reason);
// The area handed over first and not done with yet is done with: processed,
// or told it cannot be read. Its message directory no longer holds back an
// area after it that lists the same one.
void areaDoneAhead(AreasAhead& ahead);
