#include "run/fatal.h"

#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "run/runstate.h"
#include "twin/markup.h"
#include "twin/window.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

enum BoxRowKind { BoxRowEmpty, BoxRowText, BoxRowPath };

struct BoxRow {
    BoxRowKind kind = BoxRowEmpty;
    int foreground = ColourWhite;
    std::string_view text;
};

struct FatalBox {
    int code;
    std::array<BoxRow, 3> rows;
    int toneStep;
    int waitMs;
};

constexpr int BoxBackground = ColourRed;

constexpr std::array fatalBoxes = {
    FatalBox{FatalBoxOpen,
             {BoxRow{}, BoxRow{BoxRowText, ColourYellow, "Unable To Open"},
              BoxRow{BoxRowPath, ColourWhite, {}}},
             75,
             4500},
    FatalBox{FatalBoxGtPath,
             {BoxRow{}, BoxRow{BoxRowText, ColourWhite, "GTPATH Environment Variable"},
              BoxRow{BoxRowText, ColourWhite, "Has Not Been Set"}},
             50,
             3500},
    FatalBox{FatalBoxSave,
             {BoxRow{BoxRowText, ColourWhite + ColourBlink, "ERROR"},
              BoxRow{BoxRowText, ColourYellow, "Unable To Save Configuration To"},
              BoxRow{BoxRowPath, ColourWhite, {}}},
             75,
             4500},
    FatalBox{FatalBoxLog,
             {BoxRow{BoxRowText, ColourYellow, "Unable To Open Veldran Log File"},
              BoxRow{BoxRowPath, ColourWhite, {}},
              BoxRow{BoxRowText, ColourYellow, "Logging Will Not Be Activated This Session"}},
             75,
             6500},
};

const FatalBox* findFatalBox(int code) {
    for (const FatalBox& box : fatalBoxes) {
        if (box.code == code) {
            return &box;
        }
    }
    return nullptr;
}

// MemAvailable from /proc/meminfo, read without the heap (which may be the
// very thing that ran out) into a buffer the read cannot overrun.
bool readMemAvailable(std::uint64_t& bytes) {
    int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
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
    const char* line = std::strstr(text.data(), "MemAvailable:");
    if (line == nullptr) {
        return false;
    }
    unsigned long long kilobytes = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) != 1) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(kilobytes) * 1024;
    return true;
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
    TextWindow w;
    bool drawn =
        createWindow(w, 5, 10, 77, 15, BoxBackground, ColourWhite, FrameSingle, ShadowDim) == 0;
    if (drawn) {
        for (std::size_t i = 0; i < box->rows.size(); ++i) {
            const BoxRow& row = box->rows[i];
            int windowRow = static_cast<int>(i) + 1;
            if (row.kind == BoxRowText) {
                printMarkup(w, ColumnCentre, windowRow, BoxBackground, row.foreground, row.text);
            } else if (row.kind == BoxRowPath) {
                // A file name is shown as typed: "//" in it changes no colour.
                printPlain(w, ColumnCentre, windowRow, BoxBackground, row.foreground, path);
            }
        }
        showWindow(w);
    }
    playFallingTones(box->toneStep);
    delayMs(box->waitMs);
    if (drawn) {
        closeWindow(w);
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
    std::uint64_t bytes = 0;
    if (readMemAvailable(bytes)) {
        return bytes;
    }
    return mallinfo2().fordblks;
}

void reportOutOfMemory(std::size_t size) {
    // The report replaces the whole screen, whatever console window a popup
    // left behind.
    setTextWindow(1, 1, screenWidth(), screenHeight());
    textBackground(ColourBlack);
    textColour(ColourYellow);
    clearTextWindow();
    consoleWrite("\a\a\n\n\n\r                       ****************************\n\r");
    textColour(ColourWhite);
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
    std::snprintf(line.data(), line.size(),
                  "                                 %" PRIu64 " Bytes\n\r", availableMemoryBytes());
    consoleWrite(line.data());
    textColour(ColourYellow);
    consoleWrite("                       ****************************\n\n\r");
    runState.suppressExitReport = true;
    exitProgram(ExitOutOfMemory);
}
