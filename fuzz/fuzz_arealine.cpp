// The area-line reader on arbitrary area directories. The input is the file
// GTMDIR.BBS; its lines reach readAreaLine as the text reader delivers them,
// into one AreaEntry reused from line to line as the area scan does. A taken
// line must give an area record that fits: a path of at most AreaPathMax
// characters closed by a backslash or slash, a description of at most
// AreaDescriptionMax characters without GT's colour and macro characters.
// Any other result leaves the entry as it was.
#include "fuzz/fuzzcheck.h"
#include "trim/arealine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view DescriptionDropped = "&[]$%~";

void checkTaken(const AreaEntry& entry, std::string_view line) {
    const std::string& path = entry.path;
    fuzzCheck(!path.empty() && path.size() <= AreaPathMax, "area path within 85 characters");
    fuzzCheck(path.back() == '\\' || path.back() == '/', "area path closed by a separator");
    fuzzCheck(path.find('\n') == std::string::npos, "area path within its line");
    // The path comes from the line, its closing backslash perhaps added.
    const std::string_view named = std::string_view(path).substr(0, path.size() - 1);
    fuzzCheck(line.find(named) != std::string_view::npos, "area path taken from the line");

    const std::string& description = entry.description;
    fuzzCheck(description.size() <= AreaDescriptionMax, "description within 52 characters");
    fuzzCheck(description.find_first_of(DescriptionDropped) == std::string::npos,
              "description without colour and macro characters");
    fuzzCheck(description.find('\n') == std::string::npos, "description within its line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view directory(reinterpret_cast<const char*>(data), size);
    AreaEntry entry;
    for (const std::string& line : dosTextLines(directory)) {
        const AreaEntry before = entry;
        const AreaLineResult result = readAreaLine(line, entry);
        switch (result) {
        case AreaLineTaken:
            checkTaken(entry, line);
            break;
        case AreaLineIgnored:
        case AreaLinePathTooLong:
            fuzzCheck(entry.path == before.path && entry.description == before.description,
                      "a line not taken leaves the entry as it was");
            break;
        default:
            fuzzCheck(false, "a known result");
        }
    }
    return 0;
}
