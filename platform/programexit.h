// Ending the program. Every exit, whatever its code, unwinds to main, which
// then, one step after the other, finishes the trimming run's background work
// (the commits on their way), runs the exit report and restores the terminal;
// nothing of that is left to destructors on the way. It lives at the bottom
// so that every layer, the platform's own key waits and break handling among
// them, can end the program.
#pragma once

enum ExitCode {
    ExitNormal = 0,
    ExitConfigFile = 1,    // configuration cannot be opened, created or saved; list out of memory
    ExitAreaDirectory = 2, // the area directory cannot be opened
    ExitEarly = 3,         // ESC or Ctrl-Break during a run
    ExitNoGtPath = 4,      // GTPATH is not set
    ExitInvalidParameter = 5, // unknown command-line argument
    ExitOutOfMemory = 6,      // the allocation guard found no memory
    ExitInputEnded = 7,       // a key was awaited but the scripted keyboard input had ended
    ExitBaseInUse = 8,        // another trimming run is working on the same GT home
    // The run completed, but areas or message files could not be processed
    // (each is named on standard error and in the log).
    ExitRewriteFailed = 9,
    // The configuration's screens were asked for on a terminal that cannot
    // place the cursor (TERM=dumb).
    ExitDumbTerminal = 10,
};

struct ProgramExit {
    int code;
};

// Ends the program with the code: throws ProgramExit, which main catches.
[[noreturn]] void exitProgram(int code);
