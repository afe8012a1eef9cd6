// What every fuzz target shares: a failed invariant stops the fuzzer with a
// crash, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Ends the process with abort() when the invariant does not hold, whatever
// the build type (assert() would vanish under NDEBUG).
inline void fuzzCheck(bool holds, std::string_view what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()),
                     what.data());
        std::abort();
    }
}

// A target's scratch directory is removed after each input: libFuzzer ends
// without running the program's exit handlers, so nothing would remove it
// at the end.
struct RemovedAfterInput {
    std::filesystem::path path;
    explicit RemovedAfterInput(std::filesystem::path removed) : path(std::move(removed)) {}
    RemovedAfterInput(const RemovedAfterInput&) = delete;
    RemovedAfterInput& operator=(const RemovedAfterInput&) = delete;
    ~RemovedAfterInput() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The text of a DOS text file as GT's readers see it: carriage returns are
// dropped and a Ctrl-Z byte ends the data. Each line keeps its line feed; the
// last has none when the data does not end in one.
inline std::vector<std::string> dosTextLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : bytes) {
        if (ch == '\x1a') {
            break;
        }
        if (ch == '\r') {
            continue;
        }
        line += ch;
        if (ch == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}
