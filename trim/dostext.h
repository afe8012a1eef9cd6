// GT's message files are DOS text. A reader in DOS text mode drops every
// carriage return and sees no data after a Ctrl-Z byte; a writer in that mode
// writes each line feed as carriage return, line feed. Here the message text
// is held as a reader sees it, lines ending in a bare line feed, and the bytes
// from the first Ctrl-Z on, which GT never shows, apart as they are: a
// rewrite keeps them unchanged after the new text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Turns raw bytes of a message file into its DOS text, appending to `text`;
// false once a Ctrl-Z has ended the data.
bool appendDosText(std::string& text, std::string_view raw);
// The same from `start` on, in place of whatever `text` held there (a
// buffer kept from file to file), `text` ending with the DOS text; gives its
// length. Only the room `text` lacks is made anew.
std::size_t writeDosText(std::string& text, std::size_t start, std::string_view raw,
                         bool& endedAtCtrlZ);
// The same into `out`, which has room for all of `raw` and does not overlap
// it; gives the DOS text's length.
std::size_t writeDosTextAt(char* out, std::string_view raw, bool& endedAtCtrlZ);

// The bytes from the first Ctrl-Z on; empty when there is none.
std::string_view bytesFromCtrlZ(std::string_view raw);

// A message file's bytes split as a rewrite takes them: the DOS text a reader
// sees, and the bytes from the first Ctrl-Z on (a view into the bytes).
struct DosTextParts {
    std::string text;
    std::string_view tail;
};
DosTextParts splitDosText(std::string_view raw);

// Appends a line as DOS text: its line feed as carriage return, line feed.
void appendDosLine(std::string& out, std::string_view line);
// Appends whole lines as DOS text, each line feed as carriage return, line
// feed.
void appendDosLines(std::string& out, std::string_view lines);

// The next line of a text from `at`, its line feed included (none on a last
// line without one); false at the end.
inline bool nextTextLine(std::string_view text, std::size_t& at, std::string_view& line) {
    if (at >= text.size()) {
        return false;
    }
    const std::size_t end = text.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    line = text.substr(at, stop - at);
    at = stop;
    return true;
}
