#include "trim/dostext.h"

namespace {

constexpr char CtrlZ = 0x1A;

} // namespace

bool appendDosText(std::string& text, std::string_view raw) {
    const std::size_t ctrlZ = raw.find(CtrlZ);
    const std::string_view data = ctrlZ == std::string_view::npos ? raw : raw.substr(0, ctrlZ);
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t cr = data.find('\r', at);
        const std::size_t stop = cr == std::string_view::npos ? data.size() : cr;
        text.append(data.data() + at, stop - at);
        at = stop + 1;
    }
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
