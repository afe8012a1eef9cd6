#include "trim/dostext.h"

#include "trim/bytemask.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char CtrlZ = 0x1A;

} // namespace

bool appendDosText(std::string& text, std::string_view raw) {
    const std::size_t ctrlZ = raw.find(CtrlZ);
    const std::string_view data = ctrlZ == std::string_view::npos ? raw : raw.substr(0, ctrlZ);
    const std::size_t start = text.size();
    text.resize(start + data.size());
    char* const out = text.data() + start;
    std::size_t kept = 0;
    std::size_t at = 0;
    // Each piece between carriage returns is moved as a whole chunk, which
    // is cheaper than a copy of its own length; the bytes past the piece are
    // written over by the next. A chunk is taken only while two chunks of
    // bytes are left, so no move reads past the data or writes past the room
    // made for it (the text never outgrows its bytes).
    while (data.size() - at >= 2 * ByteMaskWidth) {
        const char* const chunk = data.data() + at;
        std::size_t from = 0;
        for (std::uint64_t returns = byteMaskOf(chunk, ByteMaskWidth, '\r'); returns != 0;
             returns &= returns - 1) {
            const auto cr = static_cast<std::size_t>(std::countr_zero(returns));
            std::memcpy(out + kept, chunk + from, ByteMaskWidth);
            kept += cr - from;
            from = cr + 1;
        }
        std::memcpy(out + kept, chunk + from, ByteMaskWidth);
        kept += ByteMaskWidth - from;
        at += ByteMaskWidth;
    }
    // The rest, a piece at a time.
    while (at < data.size()) {
        const std::size_t cr = data.find('\r', at);
        const std::size_t stop = cr == std::string_view::npos ? data.size() : cr;
        std::memcpy(out + kept, data.data() + at, stop - at);
        kept += stop - at;
        at = stop + 1;
    }
    text.resize(start + kept);
    return ctrlZ == std::string_view::npos;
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
