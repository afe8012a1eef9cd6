#include "trim/dostext.h"

#include "trim/bytemask.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char CtrlZ = 0x1A;

} // namespace

std::size_t writeDosText(std::string& text, std::size_t start, std::string_view raw,
                         bool& endedAtCtrlZ) {
    // The text never outgrows its bytes: room for all of them, where only
    // room the text lacks is made (and filled) anew.
    if (text.size() < start + raw.size()) {
        text.resize(start + raw.size());
    }
    const std::size_t kept = writeDosTextAt(text.data() + start, raw, endedAtCtrlZ);
    text.resize(start + kept);
    return kept;
}

std::size_t writeDosTextAt(char* out, std::string_view raw, bool& endedAtCtrlZ) {
    std::size_t kept = 0;
    std::size_t at = 0;
    endedAtCtrlZ = false;
    // Each piece between carriage returns is moved as a whole chunk, which
    // is cheaper than a copy of its own length; the bytes past the piece are
    // written over by the next. A chunk is taken only while two chunks of
    // bytes are left, so no move reads past the bytes or writes past the
    // room made for them. A chunk with a Ctrl-Z is left to the bytes one
    // at a time.
    while (raw.size() - at >= 2 * ByteMaskWidth) {
        const char* const chunk = raw.data() + at;
        std::uint64_t returns = 0;
        if (byteMasksOf(chunk, '\r', CtrlZ, returns)) {
            break;
        }
        std::size_t from = 0;
        for (; returns != 0; returns &= returns - 1) {
            const auto cr = static_cast<std::size_t>(std::countr_zero(returns));
            std::memcpy(out + kept, chunk + from, ByteMaskWidth);
            kept += cr - from;
            from = cr + 1;
        }
        std::memcpy(out + kept, chunk + from, ByteMaskWidth);
        kept += ByteMaskWidth - from;
        at += ByteMaskWidth;
    }
    // The rest, a piece at a time, up to a Ctrl-Z.
    std::string_view rest = raw.substr(at);
    if (const std::size_t ctrlZ = rest.find(CtrlZ); ctrlZ != std::string_view::npos) {
        rest = rest.substr(0, ctrlZ);
        endedAtCtrlZ = true;
    }
    for (std::size_t piece = 0; piece < rest.size();) {
        const std::size_t cr = rest.find('\r', piece);
        const std::size_t stop = cr == std::string_view::npos ? rest.size() : cr;
        std::memcpy(out + kept, rest.data() + piece, stop - piece);
        kept += stop - piece;
        piece = stop + 1;
    }
    return kept;
}

bool appendDosText(std::string& text, std::string_view raw) {
    bool endedAtCtrlZ = false;
    writeDosText(text, text.size(), raw, endedAtCtrlZ);
    return !endedAtCtrlZ;
}

std::string_view bytesFromCtrlZ(std::string_view raw) {
    const std::size_t ctrlZ = raw.find(CtrlZ);
    return ctrlZ == std::string_view::npos ? std::string_view{} : raw.substr(ctrlZ);
}

DosTextParts splitDosText(std::string_view raw) {
    DosTextParts parts;
    appendDosText(parts.text, raw);
    parts.tail = bytesFromCtrlZ(raw);
    return parts;
}

void appendDosLine(std::string& out, std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        out.append(line.data(), line.size() - 1);
        out += "\r\n";
    } else {
        out.append(line);
    }
}

void appendDosLines(std::string& out, std::string_view lines) {
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t feed = lines.find('\n', at);
        if (feed == std::string_view::npos) {
            out.append(lines.data() + at, lines.size() - at);
            return;
        }
        out.append(lines.data() + at, feed - at);
        out += "\r\n";
        at = feed + 1;
    }
}
