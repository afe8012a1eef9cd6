// The red error boxes and the allocation guard.
#pragma once

#include <cstddef>
#include <string_view>

enum FatalBoxCode { FatalBoxOpen = 1, FatalBoxGtPath = 2, FatalBoxSave = 4, FatalBoxLog = 5 };

// Shows the box for the code with its tones and wait, then takes it down
// again; the caller decides what follows.
void showFatalBox(int code, std::string_view path);
// Memory that must not fail to come: on failure the out-of-memory report
// replaces the screen and the program ends with exit code 6.
void* allocOrExit(std::size_t size);
[[noreturn]] void reportOutOfMemory(std::size_t size);
