// The originals a run's rewrites replace, kept so that the run can be undone
// (/KEEP:<n>, /UNDO).
//
// Each area keeps them in a folder beside GTMSGS, where GT never looks:
// VELDRAN.OLD/<run stamp>/ holds, under its own name, each original a
// rewrite of that run replaced (a second name of the very file that was
// read, so keeping costs no copy and no write; where the file system has no
// such names, a copy brought to the disk), and the lists KEPT.0001,
// KEPT.0002, ... (one for each commit of the area), which say for each file
// its original's size and the size and digest of the new text the rewrite
// wrote, and the area's pointer before the run. The originals and a commit's
// list are on the disk before the first of its renames, so a run that is cut
// short at any moment can be undone as far as it went. A list is written
// under a work name and renamed: it is whole or absent. A folder without a
// list is what a crash left of a run, or of its pruning or undoing: never
// undone, pruned by the next run that keeps.
//
// A run that keeps prunes the area's folders down to the newest n - 1 when
// it makes its own, so the originals of runs before the last n give their
// space back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostfiles.h"

constexpr std::string_view KeepDirectoryName = "VELDRAN.OLD";

// What an area's pointer was before a run: a number, no pointer file, or
// none that the run would store (the settings keep no pointer).
struct KeptPointer {
    enum Kind { Number, Missing, Untouched } kind = Untouched;
    std::uint16_t number = 0;
};

// One area's keeping in this run; made by the area's processing, used by
// the commits of its rewrites.
struct KeepFolder {
    bool wanted = false;       // the run keeps originals in this area
    std::string areaDirectory; // the area's Linux directory
    KeptPointer pointer;
    // Once the run's folder is made: its path, or why it could not be.
    std::string runDirectory;
    std::string failure;
    int lists = 0; // the lists written so far
};

// A kept original as its list tells it.
struct KeptFile {
    std::string name; // the message file's name in GTMSGS, as on the disk
    std::int64_t originalSize = 0;
    std::int64_t newSize = 0;
    std::uint64_t newDigest = 0;
};

// What a run folder holds that is needed to undo it.
struct KeptRun {
    KeptPointer pointer;
    std::vector<KeptFile> files;
};

// The run's stamp: the time it began keeping, in UTC to the millisecond,
// as 20261226-031500-123 (its order is that of the runs).
std::string keepStampNow();
bool isKeepStamp(std::string_view name);

// The digest the lists give of a new text.
std::uint64_t keptTextDigest(std::string_view bytes);

// One original a commit is about to replace.
struct KeepRequest {
    KeepFolder* folder = nullptr;
    HostFile* original = nullptr; // the descriptor it was read from
    std::string_view hostMessage; // the message file's Linux path
    FileStamp stamp;              // the original as it was read
    std::int64_t newSize = 0;
    std::uint64_t newDigest = 0;
    std::string failure; // set when it could not be kept
};

// The commit's keep step, after the work files are on the disk and before
// the first rename: each original is kept, and the lists written and
// brought to the disk; one that could not be kept gets the reason, so its
// file is not rewritten.
void keepOriginals(std::vector<KeepRequest>& requests);

// For an area the run stores a new pointer in without having kept an
// original there: a list that holds only the pointer before the run, so
// that an undo puts this area's pointer back too. Returns why it could not
// be kept; empty when it was, or when there was nothing to keep.
std::string keepPointerOnly(KeepFolder& keep);

// The area's run folder of that stamp.
std::string keptRunDirectory(std::string_view areaDirectory, std::string_view stamp);
// The stamps of the area's runs that can be undone (with a whole list), the
// oldest first.
std::vector<std::string> keptRunStamps(std::string_view areaDirectory);
// The run's lists read; none when it has no whole list.
std::optional<KeptRun> readKeptRun(const std::string& runDirectory);
// The run folder goes: its lists first (so it can no longer be undone),
// then its originals but those named in `keep`, then the folder if empty.
void removeKeptRun(const std::string& runDirectory, const std::vector<std::string>& keep = {});
