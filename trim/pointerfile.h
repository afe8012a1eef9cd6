// The pointer file VELDRAN.CTL in each area's directory: two bytes, little
// endian, the number of the last message file examined. The next run starts
// with that file, since it may have gained messages. Results as in all of
// trim/: 0 or the error number, none for a pointer that cannot be read.
#pragma once

#include "platform/hostfiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string pointerFilePath(std::string_view areaPath);
// None when the pointer file is missing, unreadable or shorter than 2 bytes.
std::optional<std::uint16_t> readPointerFile(std::string_view areaPath);
// Stores the pointer so that whatever fails (and a crash at any moment)
// leaves either the old pointer or the new one, never a file cut short that
// would pass for a pointer: two bytes written over a pointer file of two
// bytes, a new file where none was (a file cut short reads as none), and
// anything else replaced through a work file beside it, brought to the disk
// and renamed over it. Returns 0, or the error number of the step that
// failed (what stood is then in place, a work file gone).
int writePointerFile(std::string_view areaPath, std::uint16_t lastChecked);
// readPointerFile for the area's Linux directory, on any thread. `hostPath`
// receives the pointer file's Linux path, as hostPath would answer it: the
// name that is there, or the name to make. `opened`, when given, is that
// directory open and not read from yet: the pointer is looked for in it.
std::optional<std::uint16_t> readPointerFileAt(const std::string& hostAreaDirectory,
                                               std::string& hostPath,
                                               const HostFile* opened = nullptr);
// The common cases of writePointerFile at the pointer file's Linux path
// (hostPath's answer for pointerFilePath), on any thread: two bytes written
// over a pointer file of two bytes, or a new file where none is. True when
// the pointer is stored; false when anything else stands under the name or a
// step failed, with what stood in place (a file it made is gone again), for
// writePointerFile to store it and tell why it could not.
bool writePointerFileAt(const std::string& hostPointerPath, std::uint16_t lastChecked);
void deletePointerFile(std::string_view areaPath);
