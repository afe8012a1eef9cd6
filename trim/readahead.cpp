#include "trim/readahead.h"

#include "trim/filebudget.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <utility>

namespace {

// A reader takes one read's worth of a file first; a larger file is read on
// whole once the readers' byte budget has room for it, so the files waiting
// hold little memory.
constexpr std::int64_t ReadAheadBytes = 32 * 1024;
// What large files may hold at once in the slots: their text and new text.
constexpr std::int64_t LargeFileBytesMax = 8 * 1024 * 1024;
// The allocator's arenas, the main thread's among them, once readers run.
constexpr int ReaderArenas = 2;
// Texts up to this size come from the arenas, which keep up to this much
// room let go. A larger text has a mapping of its own, given back whole when
// the text goes: large texts of many sizes in the arenas would leave holes
// that no later text fits, and the run would hold several megabytes more
// than its texts (the pages of a mapping cost little beside the reading of
// a text that large).
constexpr int ArenaTextMost = 256 * 1024;
constexpr int ArenaKeptMost = 32 * 1024 * 1024;
// A reader writes the work file of a new text at least this large itself;
// a smaller one the main thread writes, since the creation of a file in a
// directory waits on every other creation and rename there, and a few
// kilobytes to write gain nothing from being written on another thread.
constexpr std::size_t WriteAheadMin = 64 * 1024;
// A file at least this large is judged, and its rewrite prepared, a piece
// at a time, rather than held whole.
constexpr std::size_t ReadInPiecesMin = WriteAheadMin;
// A text buffer grown beyond this for one file is let go before it goes
// back round.
constexpr std::size_t KeptTextMax = 32 * 1024;
// The most threads that read, each taking the next file of the listing as
// it is free. A machine with few processors gets fewer (one less than it
// has, at least one), so the main thread keeps one to itself.
constexpr std::size_t ReadersMax = 8;
// Up to this many processors the files are read inline.
constexpr std::size_t InlineProcessorsMost = 2;
// A listing of up to this many files is read inline.
constexpr std::size_t InlineListingMost = 8;
// An area taken up ahead holds its message directory and a short listing's
// files.
static_assert(AreaAheadFiles >= 1 + InlineListingMost);

// The processors the run may use (its affinity, which taskset and cgroup
// CPU sets narrow), else those of the machine.
std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

std::size_t readerThreads() {
    const std::size_t processors = usableProcessors();
    return std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, ReadersMax);
}

bool reserveBytes(ReadAhead& ahead, std::int64_t bytes) {
    std::int64_t left = ahead.bytesLeft.load();
    while (left >= bytes) {
        if (ahead.bytesLeft.compare_exchange_weak(left, left - bytes)) {
            return true;
        }
    }
    return false;
}

// Wakes the readers waiting for the budget, after what they wait for has
// changed: the lock makes sure none has looked and not yet begun to wait.
// The budget, the item taken next and the count of waiters change and are
// read in one order by every thread, so a waiter that counted itself before
// it looked is seen here, or it sees the change.
void wakeBudgetWaiters(ReadAhead& ahead) {
    if (ahead.bytesAwaited.load() == 0) {
        return;
    }
    { const std::lock_guard<std::mutex> lock(ahead.budgetMutex); }
    ahead.budgetFreed.notify_all();
}

// Gives the slot's share back to the budget; true when it held any.
bool returnBytes(ReadAhead& ahead, ReadAheadSlot& slot) {
    const std::int64_t bytes = std::exchange(slot.reservedBytes, 0);
    if (bytes == 0) {
        return false;
    }
    ahead.bytesLeft.fetch_add(bytes);
    return true;
}

void releaseBytes(ReadAhead& ahead, ReadAheadSlot& slot) {
    if (returnBytes(ahead, slot)) {
        wakeBudgetWaiters(ahead);
    }
}

// On a reader: waits until the budget has room for the bytes of item
// `index`, or the item is the one the main thread takes next (then it takes
// them whatever the budget holds: the files after it free their room only
// once it is taken). False when the readers are stopped meanwhile.
bool awaitBytes(ReadAhead& ahead, std::size_t index, std::int64_t bytes) {
    if (reserveBytes(ahead, bytes)) {
        return true;
    }
    std::unique_lock<std::mutex> lock(ahead.budgetMutex);
    ahead.bytesAwaited.fetch_add(1);
    bool reserved = false;
    ahead.budgetFreed.wait(lock, [&] {
        if (ahead.givingUp.load()) {
            return true;
        }
        if (reserveBytes(ahead, bytes)) {
            reserved = true;
        } else if (ahead.nextTaken.load() == index) {
            ahead.bytesLeft.fetch_sub(bytes);
            reserved = true;
        }
        return reserved;
    });
    ahead.bytesAwaited.fetch_sub(1);
    return reserved;
}

std::uint64_t packedItems(std::size_t first, std::size_t end) {
    return static_cast<std::uint64_t>(first) << 32 | static_cast<std::uint32_t>(end);
}

// The listing the readers' item belongs to: one of the two in hand holds it.
const ReadAheadListing& listingOf(const ReadAhead& ahead, std::size_t index) {
    for (const ReadAheadListing& listing : ahead.listings) {
        const std::uint64_t items = listing.items.load();
        if (index >= (items >> 32) && index < (items & 0xFFFF'FFFFu)) {
            return listing;
        }
    }
    // Never: an item is made only while its listing is in hand.
    std::terminate();
}

const ReadAheadFile& fileOf(const ReadAheadListing& listing, std::size_t index) {
    return listing.files[index - static_cast<std::size_t>(listing.items.load() >> 32)];
}

// A listing no longer in hand: no reader looks at it once its items are
// none, and its files may then go.
void forgetListing(ReadAheadListing& listing) {
    listing.items.store(0);
    listing.number = 0;
    listing.files.clear();
    listing.hostDirectory.clear();
    listing.openedIn = nullptr;
    closeHostFile(listing.handle);
    listing.judging = AheadJudging{};
}

// The readers' own handle on the listing's message directory, where it is
// held open; without one (no directory, no descriptor left) they open the
// files by their paths.
void openListingIn(ReadAheadListing& listing, const HostFile* directory) {
    listing.openedIn = nullptr;
    if (directory != nullptr && directory->fd >= 0 &&
        openHostDirectoryHandle(listing.handle, *directory) == 0) {
        listing.openedIn = &listing.handle;
    }
}

// The place of a listing's file, for its opening.
MessageFilePlace placeOf(const ReadAheadListing& listing, const std::string& name,
                         std::string& path) {
    if (listing.openedIn != nullptr) {
        return {*listing.openedIn, name};
    }
    path = joinHostPath(listing.hostDirectory, name);
    return {path};
}

void startReaders(ReadAhead& ahead) {
    if (ahead.readers) {
        return;
    }
    const std::size_t slots = runFileBudget().readAheadSlots;
    ahead.slots = std::vector<ReadAheadSlot>(slots);
    // The reader threads share two arenas of the allocator: a large
    // text one thread lets go is then there for the next, where an arena
    // of each thread's own would keep the largest texts each ever held.
    // A text of up to ArenaTextMost comes from the arenas too, and the room
    // it leaves stays there for the next: room given back would be paged in
    // and zeroed by the kernel anew for every file.
    static const bool arenasShared = mallopt(M_ARENA_MAX, ReaderArenas) == 1 &&
                                     mallopt(M_MMAP_THRESHOLD, ArenaTextMost) == 1 &&
                                     mallopt(M_TRIM_THRESHOLD, ArenaKeptMost) == 1;
    static_cast<void>(arenasShared);
    ahead.readers.emplace(slots, readerThreads());
    ahead.bytesLeft.store(LargeFileBytesMax);
}

void readIntoSlot(ReadAhead& ahead, std::size_t index);

// The listing's files become the readers' next items: a run of items begun
// afresh when the readers have none in hand, else the one in hand lengthened.
void giveReaders(ReadAhead& ahead, ReadAheadListing& listing) {
    const std::size_t count = listing.files.size();
    if (!ahead.readersBusy) {
        ahead.nextTaken.store(0);
        listing.items.store(packedItems(0, count));
        ahead.itemsGiven = count;
        ahead.readersBusy = true;
        ahead.readers->start(count, [&ahead](std::size_t index) { readIntoSlot(ahead, index); });
        return;
    }
    listing.items.store(packedItems(ahead.itemsGiven, ahead.itemsGiven + count));
    ahead.itemsGiven += count;
    ahead.readers->extend(ahead.itemsGiven);
}

// The rest of a large file is read too, once the budget has room for it, so
// that it can be judged here. False when it stays for the main thread to
// read: it is no regular file, or the readers stop meanwhile.
bool readRestAhead(ReadAhead& ahead, std::size_t index, ReadAheadSlot& slot) {
    MessageText& message = slot.file.message;
    FileStamp stamp;
    if (stampHost(message.file, stamp) != 0 || !stamp.regular) {
        return false;
    }
    // Its text and some slack; its new text, if it needs one, asks again.
    const std::int64_t bytes = stamp.size + ReadAheadBytes;
    if (!awaitBytes(ahead, index, bytes)) {
        return false;
    }
    slot.reservedBytes = bytes;
    // Room for all of it at once: a text grown by doubling may hold near
    // twice what it reads. Its DOS text is never longer than its bytes.
    message.text.reserve(static_cast<std::size_t>(stamp.size));
    slot.error = readMessageRest(message);
    return slot.error == 0;
}

// A large file judged a piece at a time, and where it needs a rewrite, its
// rewrite's file work done the same way (prepareRewriteInPieces): the
// reader never holds it whole. What stays in the slot is the text the main
// thread settles, up to the end of the first line that is neither blank nor
// a separator line, and the open file. False where it is left to be read
// whole (it could not be read, or its rewrite not prepared), the text then
// read again from its start as the first reading read it, or where that
// fails, with `readError` said.
bool judgeAheadInPieces(const ReadAheadListing& listing, const ReadAheadFile& listed,
                        AheadFile& file, int& readError) {
    MessageText& message = file.message;
    const TrimRules& rules = *listing.judging.rules;
    ScanAheadPieces scan;
    startScanAhead(file.scan, scan);
    std::string kept;
    bool keptWhole = false;
    const int error = readMessageInPieces(
        message, {[&](std::string_view lines, bool last) {
                      const std::size_t pieceStart = scan.pieceStart;
                      const bool more =
                          scanAheadPiece(lines, last, listed.number, rules, file.scan, scan);
                      if (!keptWhole) {
                          std::size_t end = lines.size();
                          if (!scan.inPrefix) {
                              end = lines.find('\n', file.scan.prefixEnd - pieceStart);
                              end = end == std::string_view::npos ? lines.size() : end + 1;
                              keptWhole = true;
                          }
                          kept.append(lines.substr(0, end));
                      }
                      return more;
                  },
                  [](std::string_view) {}});
    if (error == 0 && file.scan.unwanted) {
        const RewriteTarget target{listing.hostDirectory, listed.name, listed.number, false,
                                   listing.judging.keepDigests};
        if (!prepareRewriteInPieces(message, target, rules, file.rewrite)) {
            discardPreparedRewrite(file.rewrite);
        }
    }
    if (error != 0 || (file.scan.unwanted && file.rewrite.stage != PreparedWritten)) {
        file.scan.judged = false;
        readError = readMessageAgain(message, ReadAheadBytes);
        return false;
    }
    message.text = std::move(kept);
    message.tail.clear();
    message.complete = true;
    // What the text holds is not the file's text: a rewrite the main thread
    // prepares must read it again.
    message.readStartNs = std::numeric_limits<std::int64_t>::min();
    return true;
}

// Whether a file read in part is judged a piece at a time: it is large, it
// may be rewritten, and its rewrite is no preview.
bool judgedInPieces(const ReadAheadListing& listing, const ReadAheadFile& listed,
                    const MessageText& message) {
    if (message.complete || listing.judging.rules == nullptr || listed.caseTwin ||
        listing.judging.preview) {
        return false;
    }
    FileStamp stamp;
    return stampHost(message.file, stamp) == 0 && stamp.regular &&
           stamp.size >= static_cast<std::int64_t>(ReadInPiecesMin);
}

// A file the main thread reads inline, read in part: for the scan (which
// settles a file from what was judged of it, `judged`) a large one is
// judged, and its rewrite prepared, a piece at a time, as a reader would do
// it; any other is read on to its end.
int readInlineRest(const ReadAheadListing& listing, const ReadAheadFile& listed, AheadFile& taken,
                   bool judged) {
    if (taken.message.complete) {
        return 0;
    }
    if (judged && judgedInPieces(listing, listed, taken.message)) {
        int readError = 0;
        if (judgeAheadInPieces(listing, listed, taken, readError)) {
            return 0;
        }
        if (readError != 0) {
            return readError;
        }
    }
    return readMessageRest(taken.message);
}

// A file read whole is judged for any blank-line state, and where it needs
// a rewrite in any case, the rewrite's file work is done. A large file is
// judged a piece at a time.
void judgeAhead(ReadAhead& ahead, std::size_t index, ReadAheadSlot& slot) {
    AheadFile& file = slot.file;
    const ReadAheadListing& listing = listingOf(ahead, index);
    const ReadAheadFile& listed = fileOf(listing, index);
    if (judgedInPieces(listing, listed, file.message)) {
        int readError = 0;
        if (judgeAheadInPieces(listing, listed, file, readError)) {
            return;
        }
        if (readError != 0) {
            slot.error = readError;
            return;
        }
    }
    if (!file.message.complete && !readRestAhead(ahead, index, slot)) {
        return;
    }
    const TrimRules& rules = *listing.judging.rules;
    scanMessageAhead(file.message.text, listed.number, rules, file.scan);
    if (!file.scan.unwanted || listed.caseTwin) {
        return;
    }
    const RewriteTarget target{listing.hostDirectory, listed.name, listed.number,
                               listing.judging.preview, listing.judging.keepDigests};
    const bool writeWork = file.message.text.size() >= WriteAheadMin;
    if (slot.reservedBytes > 0 && !rewritesInPieces(file.message.text.size(), target, writeWork)) {
        // The new text of a large file held whole needs its room in the
        // budget too.
        const auto text = static_cast<std::int64_t>(file.message.text.size());
        const std::int64_t more =
            text + text / 16 + static_cast<std::int64_t>(file.message.tail.size()) + ReadAheadBytes;
        if (!awaitBytes(ahead, index, more)) {
            return;
        }
        slot.reservedBytes += more;
    }
    prepareRewrite(file.message, target, rules, writeWork, file.rewrite);
    if (slot.reservedBytes > 0 && file.rewrite.stage == PreparedWritten) {
        // The new text waits in its work file, and of the text the main
        // thread needs only the lines it settles: a large text goes now,
        // with its room in the budget, rather than once the file is taken.
        letWrittenTextGo(file.message, file.rewrite, file.scan.prefixEnd);
        releaseBytes(ahead, slot);
    }
}

// On a reader: the file the main thread left in the slot is closed, the
// next one read into it.
void readIntoSlot(ReadAhead& ahead, std::size_t index) {
    ReadAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    AheadFile& file = slot.file;
    closeHostFile(file.message.file);
    discardPreparedRewrite(file.rewrite);
    file.scan.judged = false;
    file.kept.judged = false;
    const ReadAheadListing& listing = listingOf(ahead, index);
    try {
        std::string path;
        const MessageFilePlace place = placeOf(listing, fileOf(listing, index).name, path);
        if (listing.judging.rules == nullptr) {
            slot.error = readMessageStart(file.message, place, ReadAheadBytes);
            return;
        }
        // Most files need nothing from whatever blank-line state they begin
        // with: those are judged from their bytes, and the main thread needs
        // neither their DOS text nor their descriptor. The others are judged
        // from their DOS text.
        const TrimRules& rules = *listing.judging.rules;
        bool kept = false;
        // A larger file that is not kept is read from its start again by
        // judgeAhead, whole or a piece at a time.
        slot.error = readMessageUnlessKept(
            file.message, place, 0, ReadAheadBytes,
            [&](std::string_view piece, bool first, bool last) {
                return judgeKeptAheadPiece(piece, first, last, rules, file.kept);
            },
            kept);
        if (slot.error != 0) {
            return;
        }
        if (kept) {
            closeHostFile(file.message.file);
            return;
        }
        judgeAhead(ahead, index, slot);
    } catch (const std::bad_alloc&) {
        // Left for the main thread, which reads and judges it itself.
        discardPreparedRewrite(file.rewrite);
        file.scan.judged = false;
        file.kept.judged = false;
        file.message.complete = false;
        if (slot.error == 0) {
            slot.error = ENOMEM;
        }
    }
}

void forgetAhead(AheadFile& file) {
    file.scan.judged = false;
    file.kept.judged = false;
    discardPreparedRewrite(file.rewrite);
}

} // namespace

ReadAhead& runReadAhead() {
    static ReadAhead ahead;
    static const bool decided = [] {
        ahead.readInline = usableProcessors() <= InlineProcessorsMost;
        return true;
    }();
    static_cast<void>(decided);
    return ahead;
}

namespace {

void giveUpAwaitedBytes(ReadAhead& ahead) {
    ahead.givingUp.store(true);
    { const std::lock_guard<std::mutex> lock(ahead.budgetMutex); }
    ahead.budgetFreed.notify_all();
}

} // namespace

ReadAhead::~ReadAhead() {
    giveUpAwaitedBytes(*this);
}

void stopReadAhead(ReadAhead& ahead) {
    ahead.listingInline = false;
    ahead.preRead.clear();
    if (ahead.readers) {
        // A reader waiting for the budget gives up its file.
        giveUpAwaitedBytes(ahead);
        ahead.readers->stop();
        ahead.givingUp.store(false);
        ahead.readersBusy = false;
        ahead.itemsGiven = 0;
        // The files read ahead and not taken, and those taken before that
        // the readers have not closed yet, are closed by the closing
        // threads: an area's end need not wait for as many closes as there
        // are slots.
        std::vector<HostFile> left;
        for (ReadAheadSlot& slot : ahead.slots) {
            if (slot.file.message.file.fd >= 0) {
                left.push_back(std::move(slot.file.message.file));
            }
            forgetAhead(slot.file);
            releaseBytes(ahead, slot);
            slot.error = 0;
        }
        closeHostFilesLater(left, runFileBudget().closeBacklog);
    }
    // No reader looks at a listing any more.
    for (ReadAheadListing& listing : ahead.listings) {
        forgetListing(listing);
    }
}

// A listing is read inline where the run reads everything inline, and
// where it is short: a few files are read sooner than the readers would be
// woken for them and put to sleep.
void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<ReadAheadFile> files,
                    AheadJudging judging, const HostFile* directory) {
    stopReadAhead(ahead);
    ReadAheadListing& listing = ahead.listings[ahead.taking];
    listing.hostDirectory = std::move(hostDirectory);
    listing.files = std::move(files);
    listing.judging = judging;
    listing.number = ++ahead.listingsGiven;
    ahead.nextInline = 0;
    ahead.listingInline = readsInline(ahead, listing.files.size());
    if (ahead.listingInline) {
        listing.openedIn = directory != nullptr && directory->fd >= 0 ? directory : nullptr;
        return;
    }
    openListingIn(listing, directory);
    startReaders(ahead);
    giveReaders(ahead, listing);
}

bool readsInline(const ReadAhead& ahead, std::size_t files) {
    return ahead.readInline || files <= InlineListingMost;
}

void givePreReadFiles(ReadAhead& ahead, std::vector<PreReadFile> files) {
    if (ahead.listingInline && ahead.nextInline == 0 &&
        files.size() <= ahead.listings[ahead.taking].files.size()) {
        ahead.preRead = std::move(files);
    }
}

void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names,
                    const HostFile* directory) {
    std::vector<ReadAheadFile> files;
    files.reserve(names.size());
    for (std::string& name : names) {
        files.push_back({std::move(name), 0, false});
    }
    startReadAhead(ahead, std::move(hostDirectory), std::move(files), AheadJudging{}, directory);
}

std::uint64_t readAheadNext(ReadAhead& ahead, std::string hostDirectory,
                            std::vector<ReadAheadFile> files, AheadJudging judging,
                            const HostFile* directory) {
    ReadAheadListing& next = ahead.listings[1 - ahead.taking];
    if (readsInline(ahead, files.size()) || next.number != 0) {
        return 0;
    }
    next.hostDirectory = std::move(hostDirectory);
    next.files = std::move(files);
    next.judging = judging;
    next.number = ++ahead.listingsGiven;
    openListingIn(next, directory);
    startReaders(ahead);
    giveReaders(ahead, next);
    return next.number;
}

bool takeUpReadAhead(ReadAhead& ahead, std::uint64_t listing) {
    if (listing == 0 || ahead.listings[1 - ahead.taking].number != listing) {
        return false;
    }
    // Every item of the listing taken from is taken: no reader looks at it.
    forgetListing(ahead.listings[ahead.taking]);
    ahead.taking = 1 - ahead.taking;
    ahead.listingInline = false;
    return true;
}

bool readAheadHasNext(const ReadAhead& ahead) {
    return ahead.listings[1 - ahead.taking].number != 0;
}

bool readAheadReady(const ReadAhead& ahead) {
    return ahead.listingInline || (ahead.readers && ahead.readers->ready());
}

int takeReadAhead(ReadAhead& ahead, AheadFile& taken, bool bytesWillDo) {
    if (taken.rewrite.work.claimed()) {
        // Every work file is handed to the batch or removed before the next
        // file is taken; one still claimed here goes, never to be renamed.
        discardPreparedRewrite(taken.rewrite);
    }
    if (ahead.listingInline) {
        closeHostFile(taken.message.file);
        forgetAhead(taken);
        const ReadAheadListing& listing = ahead.listings[ahead.taking];
        const std::size_t at = ahead.nextInline++;
        const ReadAheadFile& listed = listing.files.at(at);
        try {
            if (at < ahead.preRead.size()) {
                // What goes back is the file before, closed: its room goes
                // with the listing.
                PreReadFile& read = ahead.preRead[at];
                std::swap(taken.message, read.message);
                taken.kept = read.kept;
                if (read.error != 0) {
                    return read.error;
                }
                if (!bytesWillDo) {
                    makeDosText(taken.message);
                }
                return readInlineRest(listing, listed, taken, bytesWillDo);
            }
            std::string path;
            const MessageFilePlace place = placeOf(listing, listed.name, path);
            if (!bytesWillDo) {
                return readMessageText(taken.message, place);
            }
            // A large file is read no further than its start here.
            const int error =
                readMessageBytes(taken.message, place, static_cast<std::int64_t>(ReadInPiecesMin));
            return error != 0 ? error : readInlineRest(listing, listed, taken, true);
        } catch (const std::bad_alloc&) {
            discardPreparedRewrite(taken.rewrite);
            taken.scan.judged = false;
            return ENOMEM;
        }
    }
    const std::size_t index = ahead.readers->take();
    ReadAheadSlot& slot = ahead.slots[index % ahead.slots.size()];
    if (taken.message.text.capacity() > KeptTextMax) {
        std::string().swap(taken.message.text);
    }
    // What goes back to the slot stays there while the slot waits: each of
    // many slots holding a large file's buffers would add up.
    releaseLargePreparedRewrite(taken.rewrite, KeptTextMax);
    // What the file before was judged must not stay in the slot.
    taken.kept.judged = false;
    std::swap(slot.file, taken);
    // The large file's memory is the main thread's now, until its next take;
    // a reader waiting for room for the next file may take it.
    ahead.nextTaken.store(index + 1);
    returnBytes(ahead, slot);
    wakeBudgetWaiters(ahead);
    const int error = slot.error;
    ahead.readers->release();
    if (error == 0 && !taken.message.complete) {
        return readMessageRest(taken.message);
    }
    return error;
}

int takeReadAhead(ReadAhead& ahead, MessageText& message) {
    AheadFile taken;
    std::swap(taken.message, message);
    const int error = takeReadAhead(ahead, taken);
    forgetAhead(taken);
    std::swap(taken.message, message);
    return error;
}
