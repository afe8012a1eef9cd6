// Message files that a board node holds open while the run rewrites them.
//
// A rewrite takes a lease on the original's descriptor before its check and
// keeps it through the rename (platform/leases): the lease can be had only
// while nobody has the file open for writing, so a file a node holds open to
// write is never renamed away from under it, and a node that opens the file
// for writing meanwhile waits for the lease. Such an open had already looked
// the name up, so once the lease is let go it opens the original, which is no
// longer under the name. Those originals are followed here: what the node
// writes to one is added to the new message file as it comes, until nobody
// holds the original open for writing any more (the lease can be had again),
// or for at most a bound, after which the file is reported.
//
// The following runs on a background thread of its own; what it found is
// shown, logged and counted on the main thread (reportHeldOriginals).
#pragma once

#include "platform/hostfiles.h"
#include "twin/window.h"

#include <chrono>
#include <string>

// How long an original is followed after its new text took the name.
constexpr std::chrono::milliseconds HeldOriginalBound{60'000};

struct HeldOriginal {
    std::string messagePath;  // as the messages show it
    std::string hostMessage;  // the new message file
    HostFile original;        // its lease let go
    std::int64_t carried = 0; // the original's bytes the new file holds
};

// Follows the original from now on (on the follower's thread); may be
// called from any thread.
void followHeldOriginal(HeldOriginal held, std::chrono::milliseconds bound = HeldOriginalBound);
// On the main thread: reports what the follower gave up on (a node that
// kept the original open too long, lines that could not be added), without
// waiting. Each goes to standard error and the log and makes the run end
// with exit code 9.
void reportHeldOriginals();
// On the main thread at the end of a run: waits until every original is
// done with, saying so on the progress window while it is open (null when
// it is not), then reports.
void finishHeldOriginals(TextWindow* progress);
// Whether any original is still followed.
bool heldOriginalsFollowed();
