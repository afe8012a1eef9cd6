// The text of one message file, read whole into memory through a descriptor
// that stays open, so the rewrite works on the very bytes the scan judged and
// can tell afterwards whether a board node wrote to the file meanwhile.
//
// GT's files are DOS text (trim/dostext): every carriage return is dropped
// and a Ctrl-Z byte ends the data, so `text` holds lines ending in a bare line
// feed. The scan needs no more than that data; the rewrite reads on to the end
// of the file, for the bytes from the Ctrl-Z on that it keeps.
//
// Results, as everywhere in trim/: a step on a file answers 0 when done or
// the error number of what failed, so that the run can tell a full disk from
// other failures; an answer of more kinds is an enum (AreaLineResult,
// RewriteResult), and a value that may be missing an optional.
#pragma once

#include "platform/hostfiles.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

struct MessageText {
    HostFile file;
    std::string text;           // the DOS text read so far
    std::string tail;           // the bytes read from the first Ctrl-Z on, as they are
    std::int64_t bytesRead = 0; // raw bytes taken from the file
    bool endedAtCtrlZ = false;
    bool complete = false; // the text is whole: a read reached a Ctrl-Z or the end of the file
    // The clock of the file system's times when the reading began: a file
    // modified since then may differ from the text.
    std::int64_t readStartNs = 0;
    // Read by readMessageBytes in one read, its DOS text not made yet:
    // `text` holds the file's bytes up to a Ctrl-Z as they are on the disk
    // (makeDosText).
    bool textPending = false;
};

// Where a message file is opened: by its name in its message directory held
// open, which spares the kernel the walk of the whole path for every file, or
// by its Linux path where no directory is held. The names it refers to
// outlive the call it is made for.
struct MessageFilePlace {
    MessageFilePlace(const std::string& hostPath) : name(hostPath) {}
    MessageFilePlace(const HostFile& messageDirectory, const std::string& fileName)
        : directory(&messageDirectory), name(fileName) {}
    const HostFile* directory = nullptr;
    const std::string& name; // in `directory`, or the Linux path
};

// Opens the file and reads it: a file that fits the text's buffer costs one
// open and one read. Returns 0 or the error number; the buffer is kept from
// file to file.
int readMessageText(MessageText& message, const MessageFilePlace& place);
// The same, but stops after at least `upTo` bytes (complete stays false
// when more may follow).
int readMessageStart(MessageText& message, const MessageFilePlace& place, std::int64_t upTo);
// As readMessageText, but a file that fits one read is left as its bytes
// (textPending): a file that needs nothing is judged from them, and its DOS
// text is made only where it is needed. A file larger than one read is read
// on as its DOS text, up to at least `upTo` bytes (complete stays false when
// more may follow).
int readMessageBytes(MessageText& message, const MessageFilePlace& place,
                     std::int64_t upTo = std::numeric_limits<std::int64_t>::max());
// Judges a piece of a file's bytes (up to a Ctrl-Z) on the way to telling
// whether it needs nothing whatever blank-line state it begins with: each
// piece but the last ends just after a line feed.
using KeptPieceJudge = std::function<bool(std::string_view piece, bool first, bool last)>;
// As readMessageStart, but the file's bytes are first shown to `keptPiece`,
// the whole file at once where the first read (at most `firstRead` bytes,
// 0: a buffer's worth) takes it, else a read's worth at a time. A file it
// keeps to its end (true, and `kept`) has no text made, and only its
// descriptor stays open. A file it does not keep is read as
// readMessageStart reads it: a small one from the bytes read, a larger one
// again from its start; with an `upTo` of 0 a larger one is left to be read
// from its start, nothing of it read (complete stays false).
int readMessageUnlessKept(MessageText& message, const MessageFilePlace& place, std::int64_t upTo,
                          std::size_t firstRead, const KeptPieceJudge& keptPiece, bool& kept);
// Makes the DOS text of a file read as its bytes; nothing for one whose
// text is made.
void makeDosText(MessageText& message);
// Reads on until the end of the file, past a Ctrl-Z too, for a rewrite that
// must not replace a file it read only in part. Returns 0 or the error number.
int readMessageRest(MessageText& message);
// Reads the open file again from its beginning, whole, or up to at least
// `upTo` bytes (complete stays false when more may follow).
int readMessageAgain(MessageText& message,
                     std::int64_t upTo = std::numeric_limits<std::int64_t>::max());
// Reads the open file from its beginning a piece at a time, for a file too
// large to hold whole: its DOS text goes to `text` in pieces of up to a few
// dozen kilobytes, each but the last ending just after a line feed (a line
// longer than that comes whole), then the bytes from its first Ctrl-Z on go
// to `tail` as they are. Where `text` answers false the reading stops there
// (complete stays false). The text and tail held in `message` are left as
// they are; its count of bytes read and `complete` tell of this reading.
// Returns 0 or the error number.
struct MessagePieces {
    std::function<bool(std::string_view lines, bool last)> text;
    std::function<void(std::string_view bytes)> tail;
};
int readMessageInPieces(MessageText& message, const MessagePieces& pieces);
// Drops the text of an unusually large file, so its buffer is not held on.
void releaseLargeMessageText(MessageText& message);

// A 64-bit digest (xxHash's XXH3) of a file's DOS text and the bytes from its
// Ctrl-Z on, to tell whether a file's start is still what was read. It runs
// at the speed of memory: every rewritten text is digested once.
std::uint64_t textDigest(std::string_view text, std::string_view tail);
