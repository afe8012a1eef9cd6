// The run-wide state every subsystem consults: the flags set by the command
// line and Ctrl-Break, the GT home directory and the area directory's name,
// and the names of the files under the GT home directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The area directory's name from /GTM: has room for 149 characters.
constexpr std::size_t AreaDirectoryPathMax = 149;

// Area numbers that /AREA: chose, from first to last, both included.
struct AreaRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const AreaRange&) const = default;
};

struct RunState {
    std::time_t startTime = 0;
    std::string gtHome;            // GTPATH upper-cased, ending in a backslash
    std::string gtHomeAsTyped;     // GTPATH as typed, ending in a backslash
    std::string areaDirectoryPath; // empty unless /GTM: set it
    bool earlyExitRequested = false;
    bool suppressExitReport = false;
    bool loggingOn = false;
    bool resetPointers = false;
    // /PREVIEW: the run judges, shows, logs and counts as a trimming run
    // would, and writes nothing but the log.
    bool preview = false;
    // /KEEP:<n>: the originals of this run's rewrites are kept for the last
    // n runs (0: none are kept), in a folder named by the run's stamp.
    int keepRuns = 0;
    std::string keepStamp;
    // /UNDO or /UNDO:<run stamp>: the kept run of that stamp (the last one
    // when none is given) is undone in place of a trimming run.
    bool undo = false;
    std::string undoStamp;
    // The areas /AREA: chose by the first field of their area lines; empty
    // when every area is processed.
    std::vector<AreaRange> chosenAreas;
    // Message files the trimming run could not rewrite and left as they were.
    std::int64_t rewritesLeftUnchanged = 0;
    // Areas whose message files could not be listed, message files that
    // could not be read, and pointer files that could not be stored: each is told when it happens,
    // and the run ends with the code that says not everything could be processed.
    std::int64_t areasUnreadable = 0;
    std::int64_t messageFilesUnreadable = 0;
    std::int64_t pointersNotStored = 0;
    // Rewritten message files whose original a board node held open longer
    // than the run waits, or whose lines it wrote there could not be added.
    std::int64_t heldOriginalsUnfollowed = 0;
    // Rewritten message files that lost lines a board node added to the
    // original between its check and its rename (they could not be added to
    // the new text).
    std::int64_t nodeLinesLost = 0;
    // Message directories whose renames could not be brought to the disk.
    std::int64_t directorySyncsFailed = 0;
    // Work files of unfinished rewrites that could not be repaired.
    std::int64_t workFilesNotRepaired = 0;
    // The disk filled up: no further file is rewritten in this run.
    bool diskFull = false;
};

extern RunState runState;

// The names under GtHome, each spelled here once: GT's area directory in
// GtHome itself, and the program's own data directory with the files it
// keeps there.
constexpr std::string_view AreaDirectoryName = "GTMDIR.BBS";
constexpr std::string_view DataDirectoryName = "TANDRIX";
constexpr std::string_view ConfigFileName = "VELDRAN.CNF";
constexpr std::string_view ConfigWorkFileName = "VELDRAN.$$$";
constexpr std::string_view LogFileName = "VELDRAN.LOG";
constexpr std::string_view LockFileName = "VELDRAN.LCK";

// Every path under GtHome is made here: GtHome followed by the relative
// path, or by a directory and a file in it joined by a backslash, as in
// GtHome + "TANDRIX\VELDRAN.LOG".
std::string gtHomePath(std::string_view relative);
std::string gtHomePath(std::string_view directory, std::string_view name);

// A path as a person is shown it (boxes, the help screen, standard error):
// the Linux path that is there, each existing name as it is spelled on the
// disk, and GtHome's part as GTPATH was typed, not upper-cased ("/srv/gt/
// TANDRIX/VELDRAN.LOG" for "/SRV/GT\TANDRIX\VELDRAN.LOG"). A path that
// cannot be mapped (a drive without its variable) is shown as it is written.
std::string shownPath(std::string_view path);
// A path as GT writes it (from GTMDIR.BBS), followed by the Linux path it
// leads to when that reads otherwise: "C:\GT\MSGS\AREA1\GTMSGS
// (/srv/bbs/GT/MSGS/AREA1/GTMSGS)".
std::string shownWithLinuxPath(std::string_view path);
