// The pointer file VELDRAN.CTL in each area's directory: two bytes, little
// endian, the number of the last message file examined. The next run starts
// with that file, since it may have gained messages. Results as in all of
// trim/: 0 or the error number, none for a pointer that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string pointerFilePath(std::string_view areaPath);
// None when the pointer file is missing, unreadable or shorter than 2 bytes.
std::optional<std::uint16_t> readPointerFile(std::string_view areaPath);
// Stores the pointer through a work file beside it, brought to the disk and
// renamed over the pointer file, so that whatever fails (and a crash at any
// moment) leaves either the old pointer or the new one, never a file cut
// short. Returns 0, or the error number of the step that failed (the old
// pointer is then in place, the work file gone).
int writePointerFile(std::string_view areaPath, std::uint16_t lastChecked);
void deletePointerFile(std::string_view areaPath);
