// One message area: the listing of its message files GTMSGS\*.MES, the scan
// of each file to find out whether it holds anything unwanted, the rewrites,
// the keys that stop the area or the run, and its pointer file.
#pragma once

#include "platform/hostfiles.h"
#include "trim/readahead.h"
#include "trim/rules.h"
#include "twin/window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum ProcessingKey { KeyNone = 0, KeyExit = 1, KeySkipArea = 2 };

// The most message files an area's listing takes in one run.
constexpr std::size_t MessageFilesMax = 10'000;

struct MessageFileName {
    std::string name; // as stored on the disk
    std::int64_t number = 0;
    // Another message file's name differs from this one only in case. Both
    // would share one work file name, and the repair of an older version's
    // work file could not tell whose original it holds: such a file is read,
    // never rewritten.
    bool caseTwin = false;
};

// Locks an area's message directory (its Linux path; nothing without one)
// for as long as the descriptor is held; ends the program with
// ExitBaseInUse when another run holds it.
void lockMessageArea(HostFile& lock, const std::optional<std::string>& hostDirectory,
                     std::string_view shownDirectory);

// Takes the keys waiting, keeps the last: ESC asks the run to end (with the
// "One Moment Please.." popup), F1 to skip the rest of the area.
ProcessingKey pollProcessingKeys();

// The message files numbered from lastChecked on, in byte order of their
// names; of more than MessageFilesMax, the lowest in that order. Names that
// do not begin with a number are passed over; names that differ only in case
// are marked as twins.
// `numbered`, when given, receives how many such files the directory holds
// (more than the list when they are too many).
std::vector<MessageFileName> listMessageFiles(std::string_view areaPath, std::int64_t lastChecked,
                                              std::size_t* numbered = nullptr);
// The same, from a listing of the area's GTMSGS directory (dosListFiles).
std::vector<MessageFileName> messageFilesOfListing(const std::vector<std::string>& listing,
                                                   std::int64_t lastChecked,
                                                   std::size_t* numbered = nullptr);

// An area's GTMSGS directory, open, and its Linux path: the check that the
// area can be read opens it, and processArea's lock and listing use it.
struct OpenedMessageDirectory {
    HostFile directory;
    std::string hostPath;
};

// Why the area's message files cannot be listed: its directory or its GTMSGS
// directory missing, no directory, unreadable, or no Linux path for it at
// all (a drive without its VELDRAN_DRIVE_X, a NUL byte). The text names the
// Linux path tried (and the current directory a relative path was found
// from) or the variable to set. Empty when the files can be listed, a GTMSGS
// without any message file included; `opened`, when given, then receives the
// GTMSGS directory open.
std::string areaUnreadableReason(std::string_view areaPath,
                                 OpenedMessageDirectory* opened = nullptr);
// The area's own directory and its GTMSGS opened as spelled, with no
// case-insensitive search (dosOpenDirectoryAsSpelled), so on any thread:
// true with both open, in `areaDirectory` and `opened`; false when either
// does not open so, and only areaUnreadableReason can tell whether the area
// can be read.
bool openAreaAsSpelled(std::string_view areaPath, HostFile& areaDirectory,
                       OpenedMessageDirectory& opened);

// A message file, an area or a pointer file that could not be processed:
// its box (with boxPath) on a shown screen, its line on standard error at
// once (none when the text is empty: it was told already), and in the log,
// after the area's path when the area has logged nothing yet.
void reportAreaFailure(std::string_view areaPath, bool areaPathLogged, std::string_view logLine,
                       std::string_view errorText, std::string_view boxPath);

// An area taken up before its turn, while the area before it was processed
// (takeUpNextArea): its message directory locked and listed, its pointer
// read, its files perhaps read ahead already.
struct AreaTakenUp {
    // Locked, and its GTMSGS directory listed (the listing read from the
    // open directory, which holds no more to read).
    bool locked = false;
    std::vector<std::string> listing;
    // Its message files known, with no work file a crash left to repair
    // first; nothing of the rest without it.
    bool listed = false;
    std::vector<MessageFileName> files;
    std::size_t numbered = 0;
    std::optional<std::uint16_t> storedPointer;
    std::uint64_t readAhead = 0; // its listing with the readers (readAheadNext)
    // The first files of a short listing, read already (trim/areasahead),
    // and the Linux path of its pointer file as its reading found it.
    std::vector<PreReadFile> preRead;
    std::string pointerHostPath;
};

struct AreasAhead;

// The area after the one processed, as the run found it in the area
// directory and checked that it can be read.
struct NextArea {
    std::string path;
    OpenedMessageDirectory opened;
    AreaTakenUp takenUp;
    // Handed to the threads that take areas up ahead, and not collected yet
    // (collectAreaAhead).
    AreasAhead* takingUpIn = nullptr;
};

// Takes the next area up as far as it goes without anything the run shows,
// logs or changes, so that the readers read its files while the area before
// is still scanned: its message directory locked (until its turn) and
// listed, its pointer read, its files handed to the readers. A lock held
// elsewhere (or by this run, for an area listed twice), or work files a
// crash left there, whose repair is the area's own, leave it for its turn.
// Of an area taken up ahead already (trim/areasahead, and collected), only
// its files are handed to the readers.
void takeUpNextArea(NextArea& next, const TrimRules& rules);
// The part of a take-up that needs no thread of its own, on any thread: the
// area's GTMSGS (open in `lock`, at `hostDirectory`) locked unless another
// holds it, listed, and unless it holds work files a crash left, its pointer
// read where `readPointer` (with its Linux path) and its files from there on
// known. `areaDirectory`, when given, is the area's own directory open and
// not read from yet, where the pointer is looked for.
void takeUpListing(HostFile& lock, const std::string& hostDirectory, bool readPointer, bool preview,
                   AreaTakenUp& up, const HostFile* areaDirectory = nullptr);

// Processes one area, its path ending in a backslash. Ends the program with ExitEarly after a file
// when an early exit was requested, with ExitBaseInUse when another run holds the area, and with
// ExitRewriteFailed when the disk filled up. The area's last rewrites may still be on their way to
// the disk when it returns (finishCommits waits for them); its pointer is stored, and its lock let
// go, only once they are there. When it ends the program, what waits of the area is committed on
// the way out (finishTrimmingRun). The pointer never passes a file that could not be rewritten, so
// the next run tries it again.
//
// Before anything is read, what a rewrite cut short by a crash left in the
// area's GTMSGS directory is cleaned up (trim/workfiles).
// `opened`: the area's GTMSGS as the check just opened it; opened here when not.
// `takenUp`: what the area before took up of it. `next`, when given, is taken
// up once this area's own files are on their way (takeUpNextArea).
void processArea(std::string_view path, const TrimRules& rules, TextWindow& progressWindow,
                 OpenedMessageDirectory opened = {}, AreaTakenUp takenUp = {},
                 NextArea* next = nullptr);
