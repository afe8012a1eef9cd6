// The message files of an area read ahead of the scan: while the main thread
// settles one file, background threads open, read and judge the next ones,
// in the listing's order, into a few slots that go round (platform/
// background's OrderedReadAhead).
//
// A reader judges a file it has read whole for any blank-line state
// (trim/scanahead), and where the file needs a rewrite whatever that state,
// it does the rewrite's file work too (trim/preparedrewrite): the new text
// waits in its work file for the main thread, which shows, logs and counts
// it in file order. A file read ahead but never taken (a key stopped the
// area) is closed again and its work file removed, so reading ahead changes
// nothing that stays.
//
// A file read ahead is taken with its descriptor still open, as
// readMessageText leaves it; its text may be older than the file, which the
// rewrite checks before it trusts it (MessageText::readStartNs). A large file
// whose new text waits in its work file comes with the start of its text
// only, as far as the scan settles it with the area's blank-line state
// (letWrittenTextGo); a rewrite that cannot use the work file reads it again.
//
// While one area's files are taken, the next area's may be read already
// (readAheadNext): the readers go on from one listing into the next.
#pragma once

#include "platform/background.h"
#include "trim/messagetext.h"
#include "trim/preparedrewrite.h"
#include "trim/scanahead.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A message file as a reader leaves it: read, and where the listing is
// judged ahead, judged and perhaps rewritten into its work file.
struct AheadFile {
    MessageText message;
    ScanAhead scan;
    PreparedRewrite rewrite;
    KeptAhead kept; // read before its area's turn, and kept whatever the state
};

struct ReadAheadSlot {
    AheadFile file;
    int error = 0;
    std::int64_t reservedBytes = 0; // of the readers' byte budget, for a large file
};

// One file of a listing.
struct ReadAheadFile {
    std::string name;
    std::int64_t number = 0;
    bool caseTwin = false; // never rewritten, so never prepared
};

// A file of a short listing read before its area's turn (trim/areasahead),
// as a file read inline is: its bytes, or the start of its DOS text where it
// is larger; its descriptor open.
struct PreReadFile {
    MessageText message;
    int error = 0; // of its opening or reading
    // Judged kept whatever the blank-line state: its text and descriptor
    // are gone already.
    KeptAhead kept;
};

// What the readers need to judge a listing's files ahead; without rules they
// only read.
struct AheadJudging {
    const TrimRules* rules = nullptr;
    bool preview = false;
    bool keepDigests = false;
};

// A listing handed to the readers: its files are the items of the readers'
// run from `first` on, packed with its end into one word that a reader reads
// at once.
struct ReadAheadListing {
    std::string hostDirectory;
    // Where the files are opened: the message directory held open, else the
    // path. The readers have a handle of its own (`handle`), which no lock
    // hangs on; a listing read inline uses the area's lock itself, held by
    // the main thread all the while it reads the area.
    HostFile handle;
    const HostFile* openedIn = nullptr;
    std::vector<ReadAheadFile> files;
    AheadJudging judging;
    std::uint64_t number = 0;            // counted over the run; 0 while none
    std::atomic<std::uint64_t> items{0}; // first << 32 | end; none while equal
};

// The threads and slots stay for listing after listing, until the record
// goes; the slots, as many as the run's file budget allows, are made with the
// first listing. Two listings at most are in hand: the one taken from, and
// the next area's, which the readers read once the one before is read.
struct ReadAhead {
    std::array<ReadAheadListing, 2> listings;
    std::size_t taking = 0;     // listings[taking] is the one taken from
    std::size_t itemsGiven = 0; // items handed to the readers since they started
    bool readersBusy = false;   // the readers have a listing in hand
    std::uint64_t listingsGiven = 0;
    // The bytes large files may hold in the slots at once. A reader waits
    // for its large file's share; the file the main thread takes next is
    // read whatever the budget holds, so the scan never waits on a budget
    // that only the files after it hold.
    std::atomic<std::int64_t> bytesLeft{0};
    std::atomic<std::size_t> nextTaken{0}; // the item the main thread takes next
    std::atomic<bool> givingUp{false};     // a stop: readers wait for no budget
    std::atomic<int> bytesAwaited{0};      // readers waiting for the budget
    std::mutex budgetMutex;
    std::condition_variable budgetFreed;
    std::vector<ReadAheadSlot> slots;
    std::optional<OrderedReadAhead> readers;
    // No reader threads: each file is read whole on the thread that takes
    // it, when it takes it. Where the run has one or two processors, a
    // reader would only take turns with the main thread and add the handing
    // over of every file.
    bool readInline = false;
    bool listingInline = false; // this listing is read inline (a short one is)
    std::size_t nextInline = 0; // the next file to read inline
    // The first files of the inline listing, read before its turn.
    std::vector<PreReadFile> preRead;

    ReadAhead() = default;
    // A reader waiting for the budget gives up its file before the readers
    // end.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
};

// The run's reading ahead, which serves one area after the other; it reads
// inline where the run may use no more than two processors.
ReadAhead& runReadAhead();

// Begins reading the files (names in the Linux directory) in this order,
// giving up the listing before; with rules they are judged ahead too. The
// files are opened in `directory` where it is given: the area's message
// directory, held open until the area's files are taken.
void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<ReadAheadFile> files,
                    AheadJudging judging, const HostFile* directory = nullptr);
void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names,
                    const HostFile* directory = nullptr);
// Whether a listing of this many files is read inline, not by the readers.
bool readsInline(const ReadAhead& ahead, std::size_t files);
// The first files of the listing just started inline, read before its turn:
// takeReadAhead takes them in their place.
void givePreReadFiles(ReadAhead& ahead, std::vector<PreReadFile> files);
// Hands the readers the next listing, to read once the one in hand is read
// (the next area's files while this area is scanned). Returns its number for
// takeUpReadAhead, or 0 where it is not read ahead: the files are read
// inline (all of them, or a short listing's), or a next listing is in hand
// already.
std::uint64_t readAheadNext(ReadAhead& ahead, std::string hostDirectory,
                            std::vector<ReadAheadFile> files, AheadJudging judging,
                            const HostFile* directory = nullptr);
// Once every file of the listing in hand is taken: takes up the listing
// readAheadNext numbered, and true; false where it was given up meanwhile
// (a stop), and the caller starts it again.
bool takeUpReadAhead(ReadAhead& ahead, std::uint64_t listing);
// Whether a next listing is in hand, which stopReadAhead would give up.
bool readAheadHasNext(const ReadAhead& ahead);
// Whether the next file is read, so that takeReadAhead would not wait.
bool readAheadReady(const ReadAhead& ahead);
// The next file, read whole: its text and open descriptor go into `taken`,
// with what a reader judged and prepared of it (nothing of either where it
// was read inline); the previous file there is closed by a reader, and must
// hold no work file of its own any more. Returns 0 or the error number of
// its opening or reading, as readMessageText does. A large file judged a
// piece at a time comes with only the lines the scan settles, and where it
// needs a rewrite, its rewrite prepared (trim/scanahead).
// With bytesWillDo, a file read inline may come as its bytes alone
// (MessageText::textPending), for the scan to judge or make its DOS text,
// and a large one read inline is judged a piece at a time as on a reader.
int takeReadAhead(ReadAhead& ahead, AheadFile& taken, bool bytesWillDo = false);
// The same for the text alone; what was prepared of it is forgotten.
int takeReadAhead(ReadAhead& ahead, MessageText& message);
// Gives up the listing and the next one: the readers finish the file at
// hand, and every file read ahead and not taken is closed (by the closing
// threads), its work file removed.
void stopReadAhead(ReadAhead& ahead);
