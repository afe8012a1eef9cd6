#include "trim/messagetext.h"

#include "trim/dostext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

// The digest's functions compiled in here, from xxHash's header alone.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// What one read takes at most, into a buffer each reading thread keeps:
// the readers each hold one, so it stays small beside a message file.
constexpr std::size_t ReadChunk = 48 * 1024;
// A buffer grown beyond this for one large file is let go afterwards.
constexpr std::size_t KeptBufferMax = 4 * 1024 * 1024;
// A file read a piece at a time takes at least this much with each read.
constexpr std::size_t PieceReadLeast = 4 * 1024;

// The most one read takes.
std::size_t chunkSize(const std::string& raw) {
    return std::max(ReadChunk, raw.capacity());
}

// Takes the chunk just read into `raw` into the text as DOS text, or into
// the tail after a Ctrl-Z.
void takeChunk(MessageText& message, const std::string& raw, long got) {
    // Before its first bytes, the text holds the last file's text: its room
    // is used again as it is, not made anew.
    const std::size_t textEnd = message.bytesRead == 0 ? 0 : message.text.size();
    message.bytesRead += got;
    const std::string_view bytes(raw.data(), static_cast<std::size_t>(got));
    if (message.endedAtCtrlZ) {
        message.tail.append(bytes);
    } else {
        bool endedAtCtrlZ = false;
        writeDosText(message.text, textEnd, bytes, endedAtCtrlZ);
        if (endedAtCtrlZ) {
            message.endedAtCtrlZ = true;
            message.tail.append(bytesFromCtrlZ(bytes));
        }
    }
}

// Reads the next chunk, at most `want` bytes, into `text` as DOS text; 0
// bytes at the end.
long readChunk(MessageText& message, std::string& raw, std::size_t want) {
    raw.resize(chunkSize(raw));
    const long got = readHost(message.file, raw.data(), want);
    if (got < 0) {
        if (message.bytesRead == 0) {
            message.text.clear();
        }
        return got;
    }
    takeChunk(message, raw, got);
    return got;
}

// Each thread that reads message files has its own.
std::string& rawBuffer() {
    thread_local std::string raw;
    return raw;
}

// The text is emptied by the first chunk read (readChunk), or by a failure
// to open the file.
void startText(MessageText& message) {
    // Bytes after a Ctrl-Z are rare: a large buffer of them is not passed on
    // from file to file.
    if (message.tail.capacity() > ReadChunk) {
        std::string().swap(message.tail);
    }
    message.tail.clear();
    message.bytesRead = 0;
    message.endedAtCtrlZ = false;
    message.complete = false;
    message.textPending = false;
    message.readStartNs = fileSystemClockNs();
}

// Reads chunks until the end of the file, a Ctrl-Z, or at least `upTo` bytes.
int readChunks(MessageText& message, std::int64_t upTo) {
    std::string& raw = rawBuffer();
    for (;;) {
        const auto room = static_cast<std::uint64_t>(upTo - message.bytesRead);
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(chunkSize(raw), std::max<std::uint64_t>(room, 1)));
        const long got = readChunk(message, raw, want);
        if (got < 0) {
            return errno;
        }
        // A regular file gives less than asked only at its end; the rewrite
        // makes sure of it before it replaces anything.
        if (static_cast<std::size_t>(got) < want || message.endedAtCtrlZ) {
            message.complete = true;
            return 0;
        }
        if (message.bytesRead >= upTo) {
            return 0;
        }
    }
}

int openMessageFile(HostFile& file, const MessageFilePlace& place) {
    return place.directory != nullptr ? openHostReadIn(file, *place.directory, place.name)
                                      : openHostRead(file, place.name);
}

// Opens the file for its first read, of at most `firstRead` bytes (0: a
// buffer's worth): `want`, into this thread's buffer.
int openForFirstRead(MessageText& message, const MessageFilePlace& place, std::size_t firstRead,
                     std::size_t& want) {
    startText(message);
    if (const int error = openMessageFile(message.file, place); error != 0) {
        message.text.clear();
        return error;
    }
    std::string& raw = rawBuffer();
    raw.resize(chunkSize(raw));
    want = firstRead > 0 ? std::min(firstRead, raw.size()) : raw.size();
    return 0;
}

} // namespace

int readMessageText(MessageText& message, const MessageFilePlace& place) {
    return readMessageStart(message, place, std::numeric_limits<std::int64_t>::max());
}

int readMessageStart(MessageText& message, const MessageFilePlace& place, std::int64_t upTo) {
    startText(message);
    if (const int error = openMessageFile(message.file, place); error != 0) {
        message.text.clear();
        return error;
    }
    return readChunks(message, upTo);
}

int readMessageBytes(MessageText& message, const MessageFilePlace& place, std::int64_t upTo) {
    std::size_t want = 0;
    if (const int error = openForFirstRead(message, place, 0, want); error != 0) {
        return error;
    }
    std::string& raw = rawBuffer();
    const long got = readHost(message.file, raw.data(), want);
    if (got < 0) {
        message.text.clear();
        return errno;
    }
    if (static_cast<std::size_t>(got) == want) {
        // More may follow: the text is made as the reading goes on.
        takeChunk(message, raw, got);
        return message.bytesRead >= upTo && !message.endedAtCtrlZ ? 0 : readChunks(message, upTo);
    }
    message.bytesRead = got;
    message.complete = true;
    std::string_view bytes(raw.data(), static_cast<std::size_t>(got));
    if (const std::string_view fromCtrlZ = bytesFromCtrlZ(bytes); !fromCtrlZ.empty()) {
        message.endedAtCtrlZ = true;
        message.tail.append(fromCtrlZ);
        bytes.remove_suffix(fromCtrlZ.size());
    }
    message.text.assign(bytes);
    message.textPending = true;
    return 0;
}

int readMessageUnlessKept(MessageText& message, const MessageFilePlace& place, std::int64_t upTo,
                          std::size_t firstRead, const KeptPieceJudge& keptPiece, bool& kept) {
    kept = false;
    std::size_t want = 0;
    if (const int error = openForFirstRead(message, place, firstRead, want); error != 0) {
        return error;
    }
    std::string& raw = rawBuffer();
    std::size_t held = 0;
    std::int64_t bytesRead = 0;
    bool first = true;
    for (;;) {
        const long got = readHost(message.file, raw.data() + held, want);
        if (got < 0) {
            message.text.clear();
            return errno;
        }
        bytesRead += got;
        held += static_cast<std::size_t>(got);
        // A regular file gives less than asked only at its end; a file whose
        // bytes change meanwhile is told by the rewrite, which a kept file
        // never has.
        bool last = static_cast<std::size_t>(got) < want;
        std::string_view bytes(raw.data(), held);
        if (const std::string_view fromCtrlZ = bytesFromCtrlZ(bytes); !fromCtrlZ.empty()) {
            bytes.remove_suffix(fromCtrlZ.size());
            last = true;
        }
        if (first && last) {
            // The whole file in one read: judged, and made into its DOS
            // text where it is not kept.
            message.bytesRead = bytesRead;
            message.complete = true;
            if (held > bytes.size()) {
                message.endedAtCtrlZ = true;
                message.tail.append(raw.data() + bytes.size(), held - bytes.size());
            }
            if (keptPiece(bytes, true, true)) {
                kept = true;
                message.text.clear();
                return 0;
            }
            bool endedAtCtrlZ = false;
            writeDosText(message.text, 0, bytes, endedAtCtrlZ);
            return 0;
        }
        // A larger file is judged a piece at a time, each up to its last
        // line feed; the part line after it begins the next piece.
        const std::size_t feed = last ? bytes.size() : bytes.rfind('\n');
        if (feed == std::string_view::npos ||
            !keptPiece(bytes.substr(0, last ? feed : feed + 1), first, last)) {
            break;
        }
        if (last) {
            // What the scan needs of a kept file is found; its text and the
            // bytes from a Ctrl-Z on are no one's concern.
            kept = true;
            message.bytesRead = bytesRead;
            message.complete = true;
            message.text.clear();
            return 0;
        }
        first = false;
        const std::size_t carried = held - (feed + 1);
        std::memmove(raw.data(), raw.data() + feed + 1, carried);
        held = carried;
        want = raw.size() - held;
    }
    // Not kept whatever the state, or a line longer than a read: read again
    // from the start, as readMessageStart reads it.
    const std::int64_t readStartNs = message.readStartNs;
    if (const int error = rewindHost(message.file); error != 0) {
        message.text.clear();
        return error;
    }
    startText(message);
    message.readStartNs = readStartNs;
    if (upTo == 0) {
        message.text.clear();
        return 0;
    }
    return readChunks(message, upTo);
}

void makeDosText(MessageText& message) {
    if (!message.textPending) {
        return;
    }
    // The bytes go to this thread's spare buffer, whose room the text takes
    // in turn.
    thread_local std::string bytes;
    bytes.swap(message.text);
    bool endedAtCtrlZ = false;
    writeDosText(message.text, 0, bytes, endedAtCtrlZ);
    message.textPending = false;
    if (bytes.capacity() > KeptBufferMax) {
        std::string().swap(bytes);
    }
}

int readMessageRest(MessageText& message) {
    makeDosText(message);
    std::string& raw = rawBuffer();
    for (;;) {
        const long got = readChunk(message, raw, chunkSize(raw));
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
    }
    message.complete = true;
    return 0;
}

int readMessageAgain(MessageText& message, std::int64_t upTo) {
    startText(message);
    if (const int error = rewindHost(message.file); error != 0) {
        message.text.clear();
        return error;
    }
    return readChunks(message, upTo);
}

int readMessageInPieces(MessageText& message, const MessagePieces& pieces) {
    if (const int error = rewindHost(message.file); error != 0) {
        return error;
    }
    message.bytesRead = 0;
    message.endedAtCtrlZ = false;
    message.complete = false;
    // This thread's buffer, grown only for a line longer than half of it,
    // and then let go again afterwards.
    std::string& buffer = rawBuffer();
    buffer.resize(chunkSize(buffer));
    const auto finish = [&buffer](int error) {
        if (buffer.size() > ReadChunk) {
            std::string().swap(buffer);
        }
        return error;
    };
    // The DOS text is made at the buffer's start, after the part line
    // carried over from the read before; the bytes are read into its far
    // end, where the text made from them cannot reach.
    std::size_t held = 0;
    bool textDone = false;
    for (;;) {
        const std::size_t want = textDone ? buffer.size() : (buffer.size() - held) / 2;
        if (!textDone && want < PieceReadLeast) {
            buffer.resize(2 * buffer.size());
            continue;
        }
        char* const rawAt = buffer.data() + buffer.size() - want;
        const long got = readHost(message.file, rawAt, want);
        if (got < 0) {
            return finish(errno);
        }
        message.bytesRead += got;
        const std::string_view raw(rawAt, static_cast<std::size_t>(got));
        if (textDone) {
            if (got == 0) {
                break;
            }
            pieces.tail(raw);
            continue;
        }
        bool endedAtCtrlZ = false;
        const std::size_t made = writeDosTextAt(buffer.data() + held, raw, endedAtCtrlZ);
        const std::string_view text(buffer.data(), held + made);
        if (got == 0 || endedAtCtrlZ) {
            textDone = true;
            message.endedAtCtrlZ = endedAtCtrlZ;
            if (!pieces.text(text, true)) {
                return finish(0);
            }
            if (endedAtCtrlZ) {
                pieces.tail(bytesFromCtrlZ(raw));
            }
            if (got == 0) {
                break;
            }
            continue;
        }
        const std::size_t feed = text.rfind('\n');
        if (feed == std::string_view::npos) {
            held = text.size();
            continue;
        }
        if (!pieces.text(text.substr(0, feed + 1), false)) {
            return finish(0);
        }
        held = text.size() - (feed + 1);
        std::memmove(buffer.data(), buffer.data() + feed + 1, held);
    }
    message.complete = true;
    return finish(0);
}

void releaseLargeMessageText(MessageText& message) {
    if (message.text.capacity() > KeptBufferMax) {
        std::string().swap(message.text);
    }
    if (rawBuffer().capacity() > KeptBufferMax) {
        std::string().swap(rawBuffer());
    }
}

std::uint64_t textDigest(std::string_view text, std::string_view tail) {
    // One run of bytes: the tail's leading Ctrl-Z, which no text holds,
    // marks where the text ended.
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, text.data(), text.size());
    XXH3_64bits_update(&state, tail.data(), tail.size());
    return XXH3_64bits_digest(&state);
}
