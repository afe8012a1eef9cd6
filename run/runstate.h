// The run-wide state every subsystem consults: the flags set by the command
// line and Ctrl-Break, the GT home directory and the area directory's name.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The area directory's name from /GTM: has room for 149 characters.
constexpr std::size_t AreaDirectoryPathMax = 149;

struct RunState {
    std::time_t startTime = 0;
    std::string gtHome;            // GTPATH upper-cased, ending in a backslash
    std::string areaDirectoryPath; // empty unless /GTM: set it
    bool earlyExitRequested = false;
    bool suppressExitReport = false;
    bool loggingOn = false;
    bool resetPointers = false;
    // Message files the trimming run could not rewrite and left as they were.
    std::int64_t rewritesLeftUnchanged = 0;
    // The disk filled up: no further file is rewritten in this run.
    bool diskFull = false;
};

extern RunState runState;
