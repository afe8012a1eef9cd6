// The file work of a rewrite, apart from what it shows, logs and counts: the
// message file's text read whole and checked against its stamp, the new
// text made, and written to its work file with the original's permissions.
// It touches nothing but the files, so a reader thread does it ahead of the
// scan for a file it found to need a rewrite (trim/readahead), and the main
// thread does it itself for any other file it rewrites; trimMessageFile
// (trim/rewrite) then takes what was made, in file order.
//
// A work file made here is removed again unless the batch takes it: a file
// prepared ahead that is never rewritten (a key stopped the area, the disk
// became full before it) leaves nothing behind.
#pragma once

#include "platform/hostfiles.h"
#include "trim/messagetext.h"
#include "trim/trimmedtext.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A work file from its creation until the batch takes it.
class WorkFileClaim {
  public:
    WorkFileClaim() = default;
    WorkFileClaim(const WorkFileClaim&) = delete;
    WorkFileClaim& operator=(const WorkFileClaim&) = delete;
    WorkFileClaim(WorkFileClaim&& other) noexcept;
    WorkFileClaim& operator=(WorkFileClaim&& other) noexcept;
    ~WorkFileClaim();
    void claim(std::string hostPath);
    // Removes the work file, if one is claimed.
    void discard();
    // The batch has taken it: it is no longer removed.
    void handOver();
    bool claimed() const;

  private:
    std::string path;
};

enum PreparedStage {
    PreparedNone,         // nothing prepared for this file
    PreparedReadFailed,   // the file could not be read whole as its stamp describes it
    PreparedTrimmed,      // the new text is made (a preview goes no further)
    PreparedCreateFailed, // no work file could be made
    PreparedWriteFailed,  // the work file could not be written; it was removed
    PreparedWritten,      // the new text is in its work file
};

struct PreparedRewrite {
    PreparedStage stage = PreparedNone;
    int error = 0; // the error number of the failed stage
    FileStamp stamp;
    // The new text, its log lines and counts (made unless reading failed).
    TrimmedText trimmed;
    std::string hostWork;
    WorkFileClaim work;
    std::uint64_t digest = 0; // of the original's text and tail
    std::int64_t newSize = 0;
    std::uint64_t newDigest = 0; // of the new text, for /KEEP's lists
};

// What a rewrite's file work needs to know of the file and the run.
struct RewriteTarget {
    std::string_view hostDirectory;
    std::string_view name;
    std::int64_t fileNumber = 0;
    bool preview = false;    // a preview makes the new text but no work file
    bool keepDigest = false; // /KEEP lists the new text's digest
};

// Does the file work of a rewrite of the file whose text `message` holds,
// its descriptor open: reads it whole and makes the new text, then, with
// `writeWork`, writes it to its work file. The new text's buffers in `out`
// are kept from file to file.
void prepareRewrite(MessageText& message, const RewriteTarget& target, const TrimRules& rules,
                    bool writeWork, PreparedRewrite& out);
// The file work of a rewrite of a file too large to hold whole, done a
// piece at a time: the open file is read again from its start and each
// piece trimmed as it comes, its new text written straight to its work
// file. The text `message` holds is left as it is, whatever it holds. A
// file that changes while it is read is read again, as prepareRewrite reads
// it. False, with nothing prepared and no work file left, where the file
// could not be read, its work file made or written, or its text read as
// its stamp describes it: prepareRewrite, reading it whole, then tells why.
bool prepareRewriteInPieces(MessageText& message, const RewriteTarget& target,
                            const TrimRules& rules, PreparedRewrite& out);
// Whether prepareRewrite of a text this large makes its new text straight
// into the work file, a piece at a time, never holding it whole.
bool rewritesInPieces(std::size_t textBytes, const RewriteTarget& target, bool writeWork);
// Once the new text waits in its work file, the text it was made from is
// needed no further than `keptBytes` and the rest of that line (what the scan
// settles with the area's blank-line state): the rest goes, the steps' lines
// copied first, and a later preparation of the file reads it again whole.
void letWrittenTextGo(MessageText& message, PreparedRewrite& prepared, std::size_t keptBytes);
// Writes a new text made without its work file (PreparedTrimmed) to it; a
// preview writes nothing.
void writePreparedRewrite(const RewriteTarget& target, PreparedRewrite& prepared);
// Forgets what was prepared, removing its work file.
void discardPreparedRewrite(PreparedRewrite& prepared);
// Lets go of buffers grown unusually large for one file; with `keptMax`,
// of those grown beyond it.
void releaseLargePreparedRewrite(PreparedRewrite& prepared);
void releaseLargePreparedRewrite(PreparedRewrite& prepared, std::size_t keptMax);

// The reason a file that could not be read whole is left as it is.
std::string readFailureText(int error);
