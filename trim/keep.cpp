/*
 * Keeps the originals of rewritten message files in a folder for each run under the area's keep
 * directory, and reads such runs back. For each commit, keepOriginals makes the run's folder on
 * first need, gives each original a second name there or copies it, and then writes one list of
 * the files with their sizes and the digest of the new text. KeepFolder carries the folder's path,
 * its count of lists and any failure from one commit to the next. A list is written after its
 * originals are in place, and readKeptRun accepts a folder only when at least one list in it is
 * whole.
 */
#include "trim/keep.h"

#include "platform/hostfiles.h"
#include "run/runstate.h"
#include "trim/messagetext.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::string_view ListPrefix = "KEPT.";
constexpr std::string_view ListWorkName = "KEPT.$$$";
constexpr std::string_view ListFirstLine = "VELDRAN KEPT ORIGINALS";
constexpr std::string_view ListLastLine = "end";
constexpr std::size_t CopyChunk = 256 * 1024;

std::string_view lastName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The work name begins like a list's name, so it is ruled out here: a list still being written is
// neither counted nor read.
bool isListName(std::string_view name) {
    return name.starts_with(ListPrefix) && name != ListWorkName;
}

// Brings the directory's own entries to the disk, which a sync of the files in it does not
// promise.
int syncDirectory(const std::string& path) {
    HostFile directory;
    if (const int error = openHostDirectory(directory, path); error != 0) {
        return error;
    }
    return syncHost(directory);
}

// Removes what the folder holds (its lists first), then the folder.
void removeRunFolder(const std::string& runDirectory, const std::vector<std::string>& keep) {
    std::vector<std::string> names;
    if (listHostDirectory(runDirectory, names) != 0) {
        return;
    }
    // With the lists gone first, a removal cut short leaves a folder that readKeptRun refuses, not
    // a run whose list names files that are missing.
    std::stable_partition(names.begin(), names.end(), isListName);
    for (const std::string& name : names) {
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
            removeHostFile(joinHostPath(runDirectory, name));
        }
    }
    // The result is not looked at, since names in `keep` or a failed removal may leave the folder
    // in use.
    removeHostDirectory(runDirectory);
}

// The area's VELDRAN.OLD made where it is missing, the folders of runs
// before the newest n - 1 pruned, and this run's folder made.
void makeRunFolder(KeepFolder& keep) {
    const std::string keepDirectory = joinHostPath(keep.areaDirectory, KeepDirectoryName);
    if (const int error = makeHostDirectory(keepDirectory); error != 0 && error != EEXIST) {
        keep.failure = keepDirectory + ": " + hostErrorText(error);
        return;
    }
    std::vector<std::string> names;
    listHostDirectory(keepDirectory, names);
    // Only names shaped like a stamp may be pruned; whatever else stands in the directory is left
    // alone.
    std::erase_if(names, [](const std::string& name) { return !isKeepStamp(name); });
    // The stamp's fields run from year to millisecond at fixed widths, so the order of the text is
    // the order of time.
    std::sort(names.begin(), names.end());
    // With keepRuns at 3, two earlier folders may stay beside the new one: of five, the first
    // three are removed. Values of 1 and below leave none.
    const std::size_t older = static_cast<std::size_t>(std::max(runState.keepRuns - 1, 0));
    if (names.size() > older) {
        for (std::size_t i = 0; i + older < names.size(); ++i) {
            removeRunFolder(joinHostPath(keepDirectory, names[i]), {});
        }
    }
    const std::string runDirectory = joinHostPath(keepDirectory, runState.keepStamp);
    if (const int error = makeHostDirectory(runDirectory); error == EEXIST) {
        // Made by this run already: an area listed twice. Its lists go on.
        std::vector<std::string> kept;
        listHostDirectory(runDirectory, kept);
        // The numbering goes on from the lists found: after two of them the next is KEPT.0003.
        keep.lists = static_cast<int>(std::count_if(kept.begin(), kept.end(), isListName));
    } else if (error != 0) {
        keep.failure = runDirectory + ": " + hostErrorText(error);
        return;
    }
    syncDirectory(keepDirectory);
    // Set last, because a path here tells the callers that the folder is ready.
    keep.runDirectory = runDirectory;
}

// A copy of the original as it was read, on the disk before the rename,
// where the file system cannot give the file a second name.
int copyOriginal(KeepRequest& file, const std::string& to) {
    HostFile copy;
    if (const int error = createHostFile(copy, to, file.stamp.mode); error != 0) {
        return error;
    }
    std::string buffer(CopyChunk, '\0');
    // The original's permissions, and as root its owner, as a rewrite gives.
    int error = copyHostMode(copy, file.stamp);
    // Reads by position up to the size in the stamp, so bytes added later are left out. An
    // original of 600 KiB goes over in pieces of 256, 256 and 88 KiB; a short read just moves `at`
    // on by what came.
    for (std::int64_t at = 0; at < file.stamp.size && error == 0;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(CopyChunk, file.stamp.size - at));
        const long got = readHostAt(*file.original, buffer.data(), want, at);
        if (got <= 0) {
            // No bytes before the stamped size means that the file has become shorter, and a copy
            // of it would not be whole.
            error = got < 0 ? errno : EIO;
            break;
        }
        error = writeHost(copy, buffer.data(), static_cast<std::size_t>(got));
        at += got;
    }
    if (error == 0) {
        error = syncHost(copy);
    }
    // The copy is closed in every case, but a failed close counts only when nothing failed before,
    // so the first error is the one reported.
    if (const int closed = closeHostFile(copy); error == 0) {
        error = closed;
    }
    if (error != 0) {
        // A partial copy must not stay under the original's name, where it would look like a kept
        // one.
        removeHostFile(to);
    }
    return error;
}

// A second name costs no copying, and it keeps the original's bytes reachable once a new file
// takes the message's own name. It is made from the open original, not from its path.
int keepOriginal(KeepRequest& file, const std::string& runDirectory) {
    const std::string to = joinHostPath(runDirectory, lastName(file.hostMessage));
    const int error = linkHostFile(*file.original, to);
    if (error == 0 || error == EEXIST) {
        // A name kept already: the same file rewritten twice in one run (an
        // area listed twice) keeps its first original, and is not rewritten
        // again.
        return error;
    }
    // Every other error of the link leads here, so a file counts as not kept only when the copy
    // fails as well.
    return copyOriginal(file, to);
}

// The words written here are the ones readPointerText takes back; the two must change together.
std::string pointerText(const KeptPointer& pointer) {
    switch (pointer.kind) {
    case KeptPointer::Number:
        return std::to_string(pointer.number);
    case KeptPointer::Missing:
        return "none";
    case KeptPointer::Untouched:
        break;
    }
    return "untouched";
}

std::optional<KeptPointer> readPointerText(std::string_view text) {
    if (text == "none") {
        return KeptPointer{KeptPointer::Missing, 0};
    }
    if (text == "untouched") {
        return KeptPointer{KeptPointer::Untouched, 0};
    }
    std::uint16_t number = 0;
    // The whole text has to be a number that fits 16 bits: "65535" is taken, while "65536", "12x"
    // and an empty text are refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return KeptPointer{KeptPointer::Number, number};
}

// One commit's list, whole or absent: written under a work name, brought to
// the disk and renamed; the folder's sync then takes the kept originals'
// names and the list's to the disk together.
int writeList(KeepFolder& keep, const std::string& text) {
    const std::string work = joinHostPath(keep.runDirectory, ListWorkName);
    // A work file left by an earlier attempt is cleared away before the new one is made.
    removeHostFile(work);
    HostFile file;
    int error = createHostFile(file, work, 0666);
    if (error == 0) {
        error = writeHost(file, text.data(), text.size());
        if (error == 0) {
            error = syncHost(file);
        }
        if (const int closed = closeHostFile(file); error == 0) {
            error = closed;
        }
    }
    char name[32];
    // With no lists yet the name is KEPT.0001. The prefix can go to %s only because it views a
    // whole literal, which ends in a null byte.
    std::snprintf(name, sizeof name, "%s%04d", ListPrefix.data(), keep.lists + 1);
    if (error == 0) {
        error = renameHostFile(work, joinHostPath(keep.runDirectory, name));
    }
    if (error == 0) {
        error = syncDirectory(keep.runDirectory);
    }
    if (error != 0) {
        removeHostFile(work);
        return error;
    }
    // Raised only on success, so a list that failed leaves its number to the next.
    ++keep.lists;
    return 0;
}

bool readWhole(const std::string& path, std::string& bytes) {
    HostFile file;
    FileStamp stamp;
    // Only a regular file is read, and only one that gives as many bytes as its size says; a short
    // read is a failure.
    if (openHostRead(file, path) != 0 || stampHost(file, stamp) != 0 || !stamp.regular) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(stamp.size));
    const long got = readHostAt(file, bytes.data(), bytes.size(), 0);
    return got == stamp.size;
}

// A list's lines into the run; false when it is not whole.
bool readList(std::string_view text, KeptRun& run) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Each line of a list ends in a line feed, the last one too, so text after the final line
        // feed marks a list that was cut short.
        if (end == std::string_view::npos) {
            return false;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // The shortest list has three lines: the heading, the pointer and the end line. One without
    // files is valid, as keepPointerOnly writes it.
    if (lines.size() < 3 || lines.front() != ListFirstLine || lines.back() != ListLastLine ||
        !lines[1].starts_with("pointer ")) {
        return false;
    }
    const std::optional<KeptPointer> pointer = readPointerText(lines[1].substr(8));
    if (!pointer) {
        return false;
    }
    // Files are gathered here first and go into the run only when each line has proved good, so a
    // refused list leaves the run as it was.
    std::vector<KeptFile> files;
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        std::string_view line = lines[i];
        KeptFile file;
        std::int64_t* sizes[] = {&file.originalSize, &file.newSize};
        for (std::int64_t* size : sizes) {
            const auto [end, error] =
                std::from_chars(line.data(), line.data() + line.size(), *size);
            // Each number must be followed by a blank. The end of the line is tested before the
            // byte is looked at, as nothing may be read past it.
            if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
                return false;
            }
            line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
        }
        // The digest is hexadecimal without a prefix, as keepOriginals writes it:
        // "00000000000000ff" reads as 255.
        const auto [end, error] =
            std::from_chars(line.data(), line.data() + line.size(), file.newDigest, 16);
        if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
            return false;
        }
        line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
        // The name is the rest of the line, so blanks in it are kept. It must be a single name
        // within a folder, hence no slash.
        if (line.empty() || line.find('/') != std::string_view::npos) {
            return false;
        }
        file.name = line;
        files.push_back(std::move(file));
    }
    // Each list read sets the pointer anew, so the pointer of the last good one stands, while the
    // files add up over the lists.
    run.pointer = *pointer;
    for (KeptFile& file : files) {
        run.files.push_back(std::move(file));
    }
    return true;
}

} // namespace

// The time is UTC, so stamps keep their order when local time is set back. Nine seconds past 07:08
// with 42 milliseconds ends the stamp in 070809-042.
std::string keepStampNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

// Tests the shape alone: a month of 99 passes. That is enough to tell run folders from other names
// and to let them sort as text.
bool isKeepStamp(std::string_view name) {
    constexpr std::string_view Shape = "00000000-000000-000";
    if (name.size() != Shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (Shape[i] == '-' ? name[i] != '-' : !digit) {
            return false;
        }
    }
    return true;
}

std::uint64_t keptTextDigest(std::string_view bytes) {
    return textDigest(bytes, {});
}

// A failure is set on the request it concerns and the others go on, so a caller has to look at
// each request afterwards. The lists hold pointers into `requests`, which must keep its size
// meanwhile.
void keepOriginals(std::vector<KeepRequest>& requests) {
    // The folders of the commit's areas, each with the list of its files.
    struct Listed {
        KeepFolder* keep;
        std::string text;
        std::vector<KeepRequest*> files;
    };
    std::vector<Listed> lists;
    for (KeepRequest& file : requests) {
        KeepFolder& keep = *file.folder;
        // The folder is made once. After a failure it is not tried again, and each later request
        // for the same folder fails with the same reason.
        if (keep.runDirectory.empty() && keep.failure.empty()) {
            makeRunFolder(keep);
        }
        if (!keep.failure.empty()) {
            file.failure = "its original could not be kept: " + keep.failure;
            continue;
        }
        if (const int error = keepOriginal(file, keep.runDirectory); error != 0) {
            file.failure = error == EEXIST
                               ? "its original is kept already by this run"
                               : "its original could not be kept: " + hostErrorText(error);
            continue;
        }
        // Files are grouped by their folder object, so a commit that spans several areas writes
        // one list for each.
        auto listed = std::find_if(lists.begin(), lists.end(),
                                   [&](const Listed& l) { return l.keep == &keep; });
        if (listed == lists.end()) {
            lists.push_back(
                {&keep,
                 std::string(ListFirstLine) + "\npointer " + pointerText(keep.pointer) + "\n",
                 {}});
            // Adding to the vector may move its elements, so the place is taken anew.
            listed = lists.end() - 1;
        }
        // Two numbers of up to 20 characters, 16 hexadecimal digits, three blanks and the closing
        // null come to 60, which fits. The name has no such bound and is added apart.
        char line[64];
        std::snprintf(line, sizeof line, "%lld %lld %016llx ",
                      static_cast<long long>(file.stamp.size), static_cast<long long>(file.newSize),
                      static_cast<unsigned long long>(file.newDigest));
        listed->text += line;
        listed->text += lastName(file.hostMessage);
        listed->text += '\n';
        listed->files.push_back(&file);
    }
    for (Listed& listed : lists) {
        listed.text += ListLastLine;
        listed.text += '\n';
        if (const int error = writeList(*listed.keep, listed.text); error != 0) {
            // Without its list a kept original could not be told from a stray file, so each file
            // on the failed list fails with it.
            for (KeepRequest* file : listed.files) {
                file->failure =
                    "the list of its kept original could not be written: " + hostErrorText(error);
            }
        }
    }
}

std::string keepPointerOnly(KeepFolder& keep) {
    // Nothing is to be done when keeping is off, when the pointer was not changed, or when a list
    // exists already, since each list carries a pointer line.
    if (!keep.wanted || keep.lists > 0 || keep.pointer.kind == KeptPointer::Untouched) {
        return {};
    }
    if (keep.runDirectory.empty() && keep.failure.empty()) {
        makeRunFolder(keep);
    }
    if (!keep.failure.empty()) {
        return keep.failure;
    }
    // A list of three lines without files, which readList takes as whole. An empty result means
    // success.
    const int error =
        writeList(keep, std::string(ListFirstLine) + "\npointer " + pointerText(keep.pointer) +
                            "\n" + std::string(ListLastLine) + "\n");
    return error == 0 ? std::string() : hostErrorText(error);
}

std::string keptRunDirectory(std::string_view areaDirectory, std::string_view stamp) {
    return joinHostPath(joinHostPath(areaDirectory, KeepDirectoryName), stamp);
}

std::vector<std::string> keptRunStamps(std::string_view areaDirectory) {
    std::vector<std::string> names;
    listHostDirectory(joinHostPath(areaDirectory, KeepDirectoryName), names);
    // A folder counts as a run only when its lists can be read, so one left half made or half
    // removed does not show. Each call therefore reads the lists of every stamped folder.
    std::erase_if(names, [&](const std::string& name) {
        return !isKeepStamp(name) || !readKeptRun(keptRunDirectory(areaDirectory, name));
    });
    // Oldest first, so the latest run is the last one.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<KeptRun> readKeptRun(const std::string& runDirectory) {
    std::vector<std::string> names;
    if (listHostDirectory(runDirectory, names) != 0) {
        return std::nullopt;
    }
    std::erase_if(names, [](const std::string& name) { return !isListName(name); });
    // Read in the order of their numbers, so that files come in the order of the commits.
    std::sort(names.begin(), names.end());
    KeptRun run;
    bool any = false;
    for (const std::string& name : names) {
        std::string text;
        // A list that cannot be read or is not whole is passed over, and the run is made of the
        // others.
        if (readWhole(joinHostPath(runDirectory, name), text) && readList(text, run)) {
            any = true;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    return run;
}

void removeKeptRun(const std::string& runDirectory, const std::vector<std::string>& keep) {
    removeRunFolder(runDirectory, keep);
    // The run's name stood in the parent directory, so that is the one to sync for the removal to
    // last.
    syncDirectory(std::string(runDirectory.substr(0, runDirectory.rfind('/'))));
}
