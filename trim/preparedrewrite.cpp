#include "trim/preparedrewrite.h"

#include "trim/keep.h"
#include "trim/workfiles.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

// The digest of the new text as it goes to its work file in pieces, the
// same as keptTextDigest of it whole.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// A stamp taken while a board node keeps appending is tried this often.
constexpr int ReadWholeTries = 4;

// Buffers grown beyond this for one file are let go afterwards.
constexpr std::size_t KeptTextMax = 4 * 1024 * 1024;

// A new text at least this large goes to its work file in pieces of this
// size as it is made, rather than whole once it is made: it is never held
// whole beside its original, and each piece is written while it is still in
// the processor's cache.
constexpr std::size_t WorkPieceBytes = 64 * 1024;

// What a directory gives a file this run creates in it with a given mode:
// the permission bits (after the umask or the directory's default ACL),
// owner and group. Learnt from the first work file a thread makes in the
// directory, so a rewrite changes only what differs from the original, most
// often nothing.
struct CreatedFileLook {
    std::string directory;
    std::uint32_t requestedMode = 0;
    FileStamp created;
    bool known = false;
};

int giveOriginalsMode(HostFile& work, std::string_view directory, const FileStamp& original) {
    thread_local CreatedFileLook look;
    const std::uint32_t requested = original.mode & 07777;
    if (!look.known || look.directory != directory || look.requestedMode != requested) {
        look.known = false;
        if (const int error = stampHost(work, look.created); error != 0) {
            return error;
        }
        look.directory.assign(directory);
        look.requestedMode = requested;
        look.known = true;
    }
    return matchHostMode(work, original, look.created);
}

// Reads on until the text, the size and the modification time agree, so the
// check before the rename compares with exactly what was trimmed.
int readWhole(MessageText& message, FileStamp& stamp) {
    bool readAgain = false;
    for (int tries = 0; tries < ReadWholeTries; ++tries) {
        if (const int error = stampHost(message.file, stamp); error != 0) {
            return error;
        }
        if (!stamp.regular) {
            return EINVAL;
        }
        // The text may have been read a while ago, ahead of the scan: a file
        // modified since its reading began is read again (once), so what is
        // trimmed is what the stamp describes.
        if (!readAgain && stamp.modifiedNs >= message.readStartNs) {
            readAgain = true;
            if (const int error = readMessageAgain(message); error != 0) {
                return error;
            }
            continue;
        }
        // Read to the end, past a Ctrl-Z too: the bytes after it are kept.
        if (stamp.size == message.bytesRead) {
            return 0;
        }
        if (stamp.size < message.bytesRead) {
            return ESTALE;
        }
        if (const int error = readMessageRest(message); error != 0) {
            return error;
        }
    }
    return EAGAIN;
}

// The original's permissions, then the new text; the work file is closed
// whatever happens. Returns 0 or the first error number.
int writeWorkFile(HostFile& work, std::string_view directory, const FileStamp& original,
                  std::string_view text) {
    int error = giveOriginalsMode(work, directory, original);
    if (error == 0) {
        error = writeHost(work, text.data(), text.size());
    }
    if (const int closed = closeHostFile(work); error == 0) {
        error = closed;
    }
    return error;
}

} // namespace

WorkFileClaim::WorkFileClaim(WorkFileClaim&& other) noexcept
    : path(std::exchange(other.path, {})) {}

WorkFileClaim& WorkFileClaim::operator=(WorkFileClaim&& other) noexcept {
    if (this != &other) {
        discard();
        path = std::exchange(other.path, {});
    }
    return *this;
}

WorkFileClaim::~WorkFileClaim() {
    discard();
}

void WorkFileClaim::claim(std::string hostPath) {
    discard();
    path = std::move(hostPath);
}

void WorkFileClaim::discard() {
    if (!path.empty()) {
        removeHostFile(path);
        path.clear();
    }
}

void WorkFileClaim::handOver() {
    path.clear();
}

bool WorkFileClaim::claimed() const {
    return !path.empty();
}

std::string readFailureText(int error) {
    if (error == ESTALE || error == EAGAIN) {
        return "changed while it was read";
    }
    if (error == EINVAL) {
        return "not a regular file";
    }
    return hostErrorText(error);
}

namespace {

// The text read whole for its rewrite; false, with the stage and error
// said, where it cannot be.
bool readWholeFor(MessageText& message, PreparedRewrite& out) {
    if (const int error = readWhole(message, out.stamp); error != 0) {
        out.stage = PreparedReadFailed;
        out.error = error;
        return false;
    }
    return true;
}

// The new text made from the text read whole.
void trimWholeText(MessageText& message, const RewriteTarget& target, const TrimRules& rules,
                   PreparedRewrite& out) {
    if (!readWholeFor(message, out)) {
        return;
    }
    trimMessageText(message.text, message.tail, target.fileNumber, rules, out.trimmed);
    out.newSize = static_cast<std::int64_t>(out.trimmed.text.size());
    out.digest = textDigest(message.text, message.tail);
    if (target.keepDigest) {
        out.newDigest = keptTextDigest(out.trimmed.text);
    }
    out.stage = PreparedTrimmed;
}

// The work file's path beside the message file.
void nameWorkFile(const RewriteTarget& target, PreparedRewrite& prepared) {
    prepared.hostWork.assign(target.hostDirectory);
    prepared.hostWork += '/';
    prepared.hostWork += workFileName(target.name);
}

// The new text on its way to its work file a piece at a time: its size, and
// its digest where /KEEP lists it, taken as it goes; the first error of a
// write kept, and nothing written once there is one (or no work file).
struct NewTextWriter {
    HostFile* work = nullptr;
    bool keepDigest = false;
    int error = 0;
    std::int64_t size = 0;
    XXH3_state_t digest{};

    NewTextWriter(HostFile* workFile, bool keep, int firstError)
        : work(workFile), keepDigest(keep), error(firstError) {
        XXH3_64bits_reset(&digest);
    }
    void write(std::string_view bytes) {
        size += static_cast<std::int64_t>(bytes.size());
        if (keepDigest) {
            XXH3_64bits_update(&digest, bytes.data(), bytes.size());
        }
        if (work != nullptr && error == 0) {
            error = writeHost(*work, bytes.data(), bytes.size());
        }
    }
    std::uint64_t digestMade() const { return keepDigest ? XXH3_64bits_digest(&digest) : 0; }
};

// The new text of a large file made straight into its work file, a piece at
// a time. The file is trimmed whole whatever becomes of the work file: its
// counts and log lines are the same either way.
void trimIntoWorkFile(MessageText& message, const RewriteTarget& target, const TrimRules& rules,
                      PreparedRewrite& out) {
    if (!readWholeFor(message, out)) {
        return;
    }
    out.digest = textDigest(message.text, message.tail);
    nameWorkFile(target, out);
    HostFile work;
    const int createError = createHostFile(work, out.hostWork, out.stamp.mode);
    int modeError = 0;
    if (createError == 0) {
        out.work.claim(out.hostWork);
        modeError = giveOriginalsMode(work, target.hostDirectory, out.stamp);
    }
    NewTextWriter writer(createError == 0 ? &work : nullptr, target.keepDigest, modeError);
    thread_local std::string piece;
    const NewTextPieces pieces{WorkPieceBytes, piece,
                               [&](std::string_view bytes) { writer.write(bytes); }};
    trimMessageText(message.text, message.tail, target.fileNumber, rules, out.trimmed, pieces);
    out.newSize = writer.size;
    out.newDigest = writer.digestMade();
    if (createError != 0) {
        out.stage = PreparedCreateFailed;
        out.error = createError;
        return;
    }
    int writeError = writer.error;
    if (const int closed = closeHostFile(work); writeError == 0) {
        writeError = closed;
    }
    if (writeError != 0) {
        out.work.discard();
        out.stage = PreparedWriteFailed;
        out.error = writeError;
        return;
    }
    out.stage = PreparedWritten;
}

// The new text of a file read a piece at a time goes to its work file in
// pieces of this size: the reader holds no more than a piece of each.
constexpr std::size_t ReadPieceWorkBytes = 48 * 1024;

// One reading of the whole file a piece at a time, each piece of its text
// trimmed as it comes and the new text written to a work file made afresh;
// the digests and the new size go to `out`. Returns 0 or the error number;
// the work file is removed again on an error.
int trimPiecesIntoWorkFile(MessageText& message, const RewriteTarget& target,
                           const TrimRules& rules, const FileStamp& original,
                           PreparedRewrite& out) {
    HostFile work;
    if (const int error = createHostFile(work, out.hostWork, original.mode); error != 0) {
        return error;
    }
    out.work.claim(out.hostWork);
    NewTextWriter writer(&work, target.keepDigest,
                         giveOriginalsMode(work, target.hostDirectory, original));
    XXH3_state_t digest;
    XXH3_64bits_reset(&digest);
    thread_local std::string piece;
    const NewTextPieces pieces{ReadPieceWorkBytes, piece,
                               [&](std::string_view bytes) { writer.write(bytes); }};
    TrimInPieces trim;
    startTrimInPieces(trim, target.fileNumber, rules, out.trimmed, pieces);
    const int readError =
        readMessageInPieces(message, {[&](std::string_view lines, bool) {
                                          XXH3_64bits_update(&digest, lines.data(), lines.size());
                                          trimTextPiece(trim, lines);
                                          return true;
                                      },
                                      [&](std::string_view bytes) {
                                          XXH3_64bits_update(&digest, bytes.data(), bytes.size());
                                          trimTailPiece(trim, bytes);
                                      }});
    if (readError == 0) {
        endTrimInPieces(trim);
    }
    int writeError = writer.error;
    if (const int closed = closeHostFile(work); writeError == 0) {
        writeError = closed;
    }
    if (const int error = readError != 0 ? readError : writeError; error != 0) {
        out.work.discard();
        return error;
    }
    out.digest = XXH3_64bits_digest(&digest);
    out.newSize = writer.size;
    out.newDigest = writer.digestMade();
    return 0;
}

} // namespace

bool prepareRewriteInPieces(MessageText& message, const RewriteTarget& target,
                            const TrimRules& rules, PreparedRewrite& out) {
    discardPreparedRewrite(out);
    out.error = 0;
    FileStamp original;
    if (stampHost(message.file, original) != 0 || !original.regular) {
        return false;
    }
    nameWorkFile(target, out);
    // Read until the text read is what the file's stamp describes, as
    // readWhole reads a file held whole.
    bool readAgain = false;
    for (int tries = 0; tries < ReadWholeTries; ++tries) {
        const std::int64_t readStartNs = fileSystemClockNs();
        if (trimPiecesIntoWorkFile(message, target, rules, original, out) != 0) {
            return false;
        }
        FileStamp stamp;
        if (stampHost(message.file, stamp) != 0 || !stamp.regular) {
            out.work.discard();
            return false;
        }
        if (!readAgain && stamp.modifiedNs >= readStartNs) {
            readAgain = true;
            out.work.discard();
            continue;
        }
        if (stamp.size != message.bytesRead) {
            out.work.discard();
            continue;
        }
        out.stamp = stamp;
        out.stage = PreparedWritten;
        // What the text holds is not the file's text: anything that
        // prepares the file anew must read it again.
        message.readStartNs = std::numeric_limits<std::int64_t>::min();
        return true;
    }
    return false;
}

void prepareRewrite(MessageText& message, const RewriteTarget& target, const TrimRules& rules,
                    bool writeWork, PreparedRewrite& out) {
    out.work.discard();
    out.error = 0;
    out.digest = 0;
    out.newSize = 0;
    out.newDigest = 0;
    try {
        if (rewritesInPieces(message.text.size(), target, writeWork)) {
            trimIntoWorkFile(message, target, rules, out);
        } else {
            trimWholeText(message, target, rules, out);
            if (writeWork) {
                writePreparedRewrite(target, out);
            }
        }
    } catch (...) {
        // Out of memory on a huge line: the work file goes, the original
        // stays as it is.
        out.work.discard();
        out.stage = PreparedNone;
        throw;
    }
}

bool rewritesInPieces(std::size_t textBytes, const RewriteTarget& target, bool writeWork) {
    return writeWork && !target.preview && textBytes >= WorkPieceBytes;
}

void letWrittenTextGo(MessageText& message, PreparedRewrite& prepared, std::size_t keptBytes) {
    if (prepared.stage != PreparedWritten) {
        return;
    }
    keepStepLines(prepared.trimmed);
    const std::string_view text = message.text;
    const std::size_t lineEnd = text.find('\n', std::min(keptBytes, text.size()));
    std::string(text.substr(0, lineEnd == std::string_view::npos ? text.size() : lineEnd + 1))
        .swap(message.text);
    // What is left is no longer the file's text: anything that prepares the
    // file anew must read it again, whatever its times say.
    message.readStartNs = std::numeric_limits<std::int64_t>::min();
}

void writePreparedRewrite(const RewriteTarget& target, PreparedRewrite& prepared) {
    if (prepared.stage != PreparedTrimmed || target.preview) {
        return;
    }
    nameWorkFile(target, prepared);
    HostFile work;
    if (const int error = createHostFile(work, prepared.hostWork, prepared.stamp.mode);
        error != 0) {
        prepared.stage = PreparedCreateFailed;
        prepared.error = error;
        return;
    }
    prepared.work.claim(prepared.hostWork);
    if (const int error =
            writeWorkFile(work, target.hostDirectory, prepared.stamp, prepared.trimmed.text);
        error != 0) {
        prepared.work.discard();
        prepared.stage = PreparedWriteFailed;
        prepared.error = error;
        return;
    }
    prepared.stage = PreparedWritten;
}

void discardPreparedRewrite(PreparedRewrite& prepared) {
    prepared.work.discard();
    prepared.stage = PreparedNone;
}

void releaseLargePreparedRewrite(PreparedRewrite& prepared) {
    releaseLargePreparedRewrite(prepared, KeptTextMax);
}

void releaseLargePreparedRewrite(PreparedRewrite& prepared, std::size_t keptMax) {
    TrimmedText& trimmed = prepared.trimmed;
    if (trimmed.text.capacity() > keptMax) {
        std::string().swap(trimmed.text);
    }
    if (trimmed.log.capacity() > keptMax) {
        std::string().swap(trimmed.log);
    }
    if (trimmed.stepLines.capacity() > keptMax) {
        std::string().swap(trimmed.stepLines);
    }
    if (trimmed.steps.capacity() * sizeof(TextStep) > keptMax) {
        std::vector<TextStep>().swap(trimmed.steps);
    }
}
