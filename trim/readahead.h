// The message files of an area read ahead of the scan: while the main thread
// judges one file, background threads open and read the next ones, in the
// listing's order, into a few slots that go round (platform/background's
// OrderedReadAhead). Reading changes nothing, so a file read ahead but never
// taken (a key stopped the area) is only closed again.
//
// A file read ahead is taken with its descriptor still open, exactly as
// readMessageText leaves it; its text may be older than the file, which the
// rewrite checks before it trusts it (MessageText::readStartNs).
#pragma once

#include "platform/background.h"
#include "trim/messagetext.h"

#include <optional>
#include <string>
#include <vector>

struct ReadAheadSlot {
    MessageText message;
    int error = 0;
};

// The threads and slots stay for listing after listing, until the record
// goes; the slots, as many as the run's file budget allows, are made with the
// first listing.
struct ReadAhead {
    std::string hostDirectory;
    std::vector<std::string> names;
    std::vector<ReadAheadSlot> slots;
    std::optional<OrderedReadAhead> readers;
    // No reader threads: each file is read whole on the thread that takes
    // it, when it takes it. Where the run has one or two processors, a
    // reader would only take turns with the main thread and add the handing
    // over of every file.
    bool readInline = false;
    bool listingInline = false; // this listing is read inline (a short one is)
    std::size_t nextInline = 0; // the next file to read inline
};

// The run's reading ahead, which serves one area after the other; it reads
// inline where the run may use no more than two processors.
ReadAhead& runReadAhead();

// Begins reading the files (names in the Linux directory) in this order,
// giving up the listing before.
void startReadAhead(ReadAhead& ahead, std::string hostDirectory, std::vector<std::string> names);
// Whether the next file is read, so that takeReadAhead would not wait.
bool readAheadReady(const ReadAhead& ahead);
// The next file, read whole: its text and open descriptor go into `message`,
// whose previous file is closed by a reader. Returns 0 or the error number
// of its opening or reading, as readMessageText does.
int takeReadAhead(ReadAhead& ahead, MessageText& message);
// Gives up the listing: the readers finish the file at hand, and every file
// read ahead and not taken is closed.
void stopReadAhead(ReadAhead& ahead);
