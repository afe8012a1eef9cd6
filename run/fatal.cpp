#include "run/fatal.h"

#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "platform/terminal.h"
#include "run/runstate.h"
#include "twin/markup.h"
#include "twin/noticeline.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <optional>
#include <span>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A box's texts as rows of its window, and the row that names the file the
// box is about (a path is printed as typed, without colour codes).
struct FatalBox {
    int code;
    std::span<const TextRow> rows;
    int pathRow;
    int toneStep;
    int waitMs;
};

// The pathRow of a box that names no file.
constexpr int NoPathRow = 0;
constexpr int BoxBackground = PaletteAlarm;
constexpr int PathForeground = PaletteText;

constexpr std::array openRows = {
    TextRow{ColumnCentre, 2, PaletteAccent, "Unable To Open"},
};
constexpr std::array gtPathRows = {
    TextRow{ColumnCentre, 2, PaletteText, "GTPATH Environment Variable"},
    TextRow{ColumnCentre, 3, PaletteText, "Has Not Been Set"},
};
constexpr std::array saveRows = {
    TextRow{ColumnCentre, 1, PaletteText + ColourBlink, "ERROR"},
    TextRow{ColumnCentre, 2, PaletteAccent, "Unable To Save Configuration To"},
};
constexpr std::array logRows = {
    TextRow{ColumnCentre, 1, PaletteAccent, "Unable To Open Veldran Log File"},
    TextRow{ColumnCentre, 3, PaletteAccent, "Logging Will Not Be Activated This Session"},
};

constexpr std::array gtHomeRows = {
    TextRow{ColumnCentre, 2, PaletteAccent, "Unable To Open The GT Home Directory (GTPATH)"},
};
constexpr std::array homeInUseRows = {
    TextRow{ColumnCentre, 1, PaletteAccent, "Another Trimming Run Is Working On This GT Home"},
    TextRow{ColumnCentre, 3, PaletteAccent, "Nothing Was Changed"},
};
constexpr std::array areaInUseRows = {
    TextRow{ColumnCentre, 1, PaletteAccent, "Another Trimming Run Is Working On This Area"},
    TextRow{ColumnCentre, 3, PaletteAccent, "The Run Stops Before It"},
};
constexpr std::array bothKeptRows = {
    TextRow{ColumnCentre, 1, PaletteAccent, "Message File Changed After An Unfinished Rewrite"},
    TextRow{ColumnCentre, 3, PaletteAccent, "Both Are Kept, The Original Beside It"},
};

constexpr std::array fatalBoxes = {
    FatalBox{FatalBoxOpen, openRows, 3, 75, 4500},
    FatalBox{FatalBoxGtPath, gtPathRows, NoPathRow, 50, 3500},
    FatalBox{FatalBoxSave, saveRows, 3, 75, 4500},
    FatalBox{FatalBoxLog, logRows, 2, 75, 6500},
    FatalBox{FatalBoxGtHome, gtHomeRows, 3, 50, 3500},
    FatalBox{FatalBoxHomeInUse, homeInUseRows, 2, 75, 4500},
    FatalBox{FatalBoxAreaInUse, areaInUseRows, 2, 75, 4500},
    FatalBox{FatalBoxBothKept, bothKeptRows, 2, 75, 4500},
};

const FatalBox* findFatalBox(int code) {
    for (const FatalBox& box : fatalBoxes) {
        if (box.code == code) {
            return &box;
        }
    }
    return nullptr;
}

// A "Name: N kB" field of a /proc file, read without the heap (which may be
// the very thing that ran out) into a buffer the read cannot overrun.
bool readProcKilobytes(const char* file, const char* field, std::uint64_t& bytes) {
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::array<char, 4096> text{};
    std::size_t length = 0;
    while (length < text.size() - 1) {
        ssize_t got = ::read(fd, text.data() + length, text.size() - 1 - length);
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text[length] = '\0';
    const char* line = std::strstr(text.data(), field);
    if (line == nullptr) {
        return false;
    }
    unsigned long long kilobytes = 0;
    if (std::sscanf(line + std::strlen(field), " %llu kB", &kilobytes) != 1) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
    return true;
}

// What a limit of the process still lets it take: the soft limit less what
// the process holds of it already (its address space, or its data).
bool leftUnderLimit(int resource, const char* usedField, std::uint64_t& bytes) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    std::uint64_t used = 0;
    if (!readProcKilobytes("/proc/self/status", usedField, used)) {
        return false;
    }
    const std::uint64_t allowed = limit.rlim_cur;
    bytes = allowed > used ? allowed - used : 0;
    return true;
}

// The report reaches standard error as one line, as every box does, unless
// standard error is the terminal where the report itself stays on the
// screen; it is formatted and written without the heap.
void tellOutOfMemoryOnStandardError(std::size_t size, std::uint64_t available) {
    if (standardErrorShowsScreen()) {
        return;
    }
    std::array<char, 160> line{};
    int length = 0;
    if (size != 0) {
        length = std::snprintf(line.data(), line.size(),
                               "%sAn Error Occurred Allocating %zu Bytes Of Memory; Memory "
                               "Available For Allocation: %" PRIu64 " Bytes\n",
                               StderrPrefix, size, available);
    } else {
        length = std::snprintf(line.data(), line.size(),
                               "%sAn Error Occurred Allocating Memory; Memory Available "
                               "For Allocation: %" PRIu64 " Bytes\n",
                               StderrPrefix, available);
    }
    if (length > 0) {
        const ssize_t ignored =
            ::write(STDERR_FILENO, line.data(),
                    std::min(static_cast<std::size_t>(length), line.size() - 1));
        (void)ignored;
    }
}

// The box with its tones and wait where someone reads the screen, taken
// down again. Without such a screen it neither sounds nor waits, so that a
// run with thousands of failing files is not kept waiting for hours.
void drawFatalBox(const FatalBox& box, std::string_view path) {
    TextWindow w;
    bool drawn =
        createWindow(w, 5, 10, 77, 15, BoxBackground, PaletteText, FrameSingle, ShadowDim) == 0;
    if (drawn) {
        printTextRows(w, box.rows, BoxBackground);
        if (box.pathRow != NoPathRow) {
            // A file name is shown as typed: "//" in it changes no colour.
            printPlain(w, ColumnCentre, box.pathRow, BoxBackground, PathForeground, path);
        }
        showWindow(w);
    }
    if (screenIsShown()) {
        playFallingTones(box.toneStep);
        delayMs(box.waitMs);
    }
    if (drawn) {
        closeWindow(w);
    }
}

} // namespace

void playFallingTones(int step) {
    for (int hertz = 800; hertz > step; hertz -= step) {
        speakerSound(hertz);
        delayMs(50);
    }
    speakerSilence();
}

void showFatalBox(int code, std::string_view path) {
    const FatalBox* box = findFatalBox(code);
    if (box == nullptr) {
        return;
    }
    // The box goes after its wait; its line stays, told before the wait so
    // that a run killed meanwhile has said it.
    std::vector<std::string_view> texts;
    for (const TextRow& row : box->rows) {
        texts.push_back(row.text);
    }
    reportAfterTerminal(noticeLine(texts, box->pathRow != NoPathRow ? path : std::string_view{}));
    drawFatalBox(*box, path);
}

void showFatalBoxOnScreen(int code, std::string_view path) {
    const FatalBox* box = findFatalBox(code);
    if (box != nullptr && screenIsShown()) {
        drawFatalBox(*box, path);
    }
}

void* allocOrExit(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        reportOutOfMemory(size);
    }
    return block;
}

std::uint64_t availableMemoryBytes() {
    // The least of what the machine has free and what each limit of the
    // process still allows: a run under "ulimit -v" is told its own room.
    std::optional<std::uint64_t> least;
    std::uint64_t bytes = 0;
    if (readProcKilobytes("/proc/meminfo", "MemAvailable:", bytes)) {
        least = bytes;
    }
    if (leftUnderLimit(RLIMIT_AS, "VmSize:", bytes)) {
        least = std::min(least.value_or(bytes), bytes);
    }
    if (leftUnderLimit(RLIMIT_DATA, "VmData:", bytes)) {
        least = std::min(least.value_or(bytes), bytes);
    }
    return least.value_or(mallinfo2().fordblks);
}

void reportOutOfMemory(std::size_t size) {
    // The report replaces the whole screen, whatever console window a popup
    // left behind.
    setTextWindow(1, 1, screenWidth(), screenHeight());
    textBackground(PaletteConsole);
    textColour(PaletteAccent);
    clearTextWindow();
    consoleWrite("\a\a\n\n\n\r                       ****************************\n\r");
    textColour(PaletteText);
    consoleWrite("                       An Error Occurred Allocating\n\r");
    std::array<char, 96> line{};
    if (size != 0) {
        std::snprintf(line.data(), line.size(),
                      "                            %zu Bytes Of Memory\n\r", size);
    } else {
        std::snprintf(line.data(), line.size(), "                                   Memory\n\r");
    }
    consoleWrite(line.data());
    consoleWrite("                     Memory Available For Allocation\n\r");
    const std::uint64_t available = availableMemoryBytes();
    std::snprintf(line.data(), line.size(),
                  "                                 %" PRIu64 " Bytes\n\r", available);
    consoleWrite(line.data());
    textColour(PaletteAccent);
    consoleWrite("                       ****************************\n\n\r");
    tellOutOfMemoryOnStandardError(size, available);
    runState.suppressExitReport = true;
    exitProgram(ExitOutOfMemory);
}
