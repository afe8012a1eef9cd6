// The red error boxes and the allocation guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// The red error boxes. Beside the four of old, boxes with their own words for
// failures that "Unable To Open" would misname: a GT home that is no
// directory, a GT home or an area another trimming run is working on, and a
// message file kept beside the original of an unfinished rewrite.
enum FatalBoxCode {
    FatalBoxOpen = 1,
    FatalBoxGtPath = 2,
    FatalBoxSave = 4,
    FatalBoxLog = 5,
    FatalBoxGtHome = 11,
    FatalBoxHomeInUse = 12,
    FatalBoxAreaInUse = 13,
    FatalBoxBothKept = 14,
};

// Shows the box for the code with its tones and wait, then takes it down
// again; the caller decides what follows. Its texts and path are also one
// line of standard error (below the final screen while standard error is the
// screen's terminal). Without a terminal that shows the screen the box
// neither sounds nor waits.
void showFatalBox(int code, std::string_view path);
// The box for a failure the caller tells standard error in its own words:
// on a screen that someone reads it is shown with its tones and wait, and
// nothing of it goes to standard error; without one nothing is done. So each
// failure stays one line there.
void showFatalBoxOnScreen(int code, std::string_view path);
// The falling tones of the error boxes and the invalid-parameter screen: from
// 800 Hz down by the step while above it, 50 ms each, then silence.
void playFallingTones(int step);

// Memory that must not fail to come: on failure the out-of-memory report
// replaces the screen and the program ends with exit code 6. The block is
// released with std::free (HeapFree as a unique_ptr deleter).
void* allocOrExit(std::size_t size);
struct HeapFree {
    void operator()(void* block) const { std::free(block); }
};
// The out-of-memory report; a size of 0 stands for a request of unknown size
// (a container that could not grow). Without a terminal that shows it, it
// also goes to standard error as one line, as every box does.
[[noreturn]] void reportOutOfMemory(std::size_t size);
// What the report shows as still free: what the process may still allocate,
// the least of the system's MemAvailable figure of /proc/meminfo and what its
// limits on address space and data (RLIMIT_AS, RLIMIT_DATA) leave; the
// heap's own free bytes when none of them can be read.
std::uint64_t availableMemoryBytes();
