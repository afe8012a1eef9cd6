// The rewrite of message files on arbitrary text, in an area of its own
// under the temporary directory. Whatever the text, the limits and the faults,
// afterwards:
// - the area's GTMSGS directory holds the message files and nothing else (no
//   work file of any name is left);
// - each message file holds its original bytes or its trimmed text: DOS text
//   whose lines are the original's lines in order, some left out and
//   over-long origin lines cut, with every separator line ("\x18SOM...") of
//   the original still there, unchanged and in order;
// - a trimmed text is trimmed already: trimming it again changes nothing.
//
// The rewrite protocol is reached only through rewriteArea (the entry points
// trimMessageFile with its KeptWorkFiles and releaseWorkFiles, and
// processArea) and the leftover of an earlier run that setUpArea puts down
// (a ".$H$" work file holding the original beside a message file cut short).
// Those two are the places to adapt when the protocol changes; the checks
// know no work file's name.
//
// Input: seven header bytes, then the text.
//   0: bit 0 through processArea (else trimMessageFile on the first file);
//      bit 1 a second message file (processArea); bit 2 a file-size limit
//      while rewriting, so that writing the new text fails part way; bit 3
//      keepLastChecked "Y"; bit 4 a leftover of a cut-short rewrite of the
//      first file (processArea)
//   1, 2, 3: maxTopBlankLines (0-3), maxSequentialBlankLines (0-3),
//      maxOriginLines (0-4, 0 cuts nothing)
//   4: the file-size limit, in 64-byte steps (64 to 16384 bytes)
//   5: where the second file's text begins, as a share of the text
//   6: how much of the original the leftover's message file holds (standing
//      in for a new text written in part), as a share of its length
#include "config/searchlist.h"
#include "config/settings.h"
#include "fuzz/fuzzcheck.h"
#include "platform/dosfs.h"
#include "run/exit.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/platform_double.h"
#include "trim/area.h"
#include "trim/rules.h"
#include "twin/window.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t HeaderSize = 7;
constexpr std::uint8_t ThroughArea = 1;
constexpr std::uint8_t SecondFile = 2;
constexpr std::uint8_t SizeLimit = 4;
constexpr std::uint8_t KeepPointer = 8;
constexpr std::uint8_t Leftover = 16;

constexpr std::string_view FirstName = "00001.MES";
constexpr std::string_view SecondName = "00002.MES";
constexpr std::string_view LeftoverWorkName = "00001.$H$";

// Texts that reach every branch of the rules: tag lines, a bridge origin, a
// one-byte text, one that every origin line begins with (an origin line is
// cut, never removed) and one that every separator line begins with (a
// separator line is always kept).
constexpr std::string_view SearchTexts[] = {"---", " * Origin", "...", "X", ".O", "\x18"};

struct Area {
    fs::path root;
    fs::path messages;
    std::string areaPath; // as processArea takes it, ending in a backslash
    TextWindow progressWindow;
};

Area& area() {
    static Area a = [] {
        std::string pattern = (fs::temp_directory_path() / "veldran-fuzz-area-XXXXXX").string();
        fuzzCheck(mkdtemp(pattern.data()) != nullptr, "a temporary area");
        Area made;
        made.root = pattern;
        made.messages = made.root / "AREA" / "GTMSGS";
        fs::create_directories(made.messages);
        made.areaPath = (made.root / "AREA").string() + "\\";
        std::atexit([] { fs::remove_all(area().root); });
        return made;
    }();
    return a;
}

void setUp(Area& a) {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    resetPlatformDouble();
    runState.gtHome = a.root.string() + "/";
    for (std::string_view text : SearchTexts) {
        appendSearchItem(text, "");
    }
    prepareSearchTests();
    createWindow(a.progressWindow, 12, 2, 68, 12, 1, 15, FrameDouble, ShadowGrey);
    showWindow(a.progressWindow);
}

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> directoryNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isSeparator(std::string_view line) {
    return line.starts_with("\x18SOM");
}

// A kept line: the original's line as it was, or an origin line cut short
// (its kept part, perhaps a colour reset, and a line feed).
bool keptLine(std::string_view kept, std::string_view original) {
    if (kept == original) {
        return true;
    }
    if (!kept.starts_with(".ORIGIN") || !original.starts_with(".ORIGIN") || !kept.ends_with('\n') ||
        kept.size() >= original.size()) {
        return false;
    }
    std::string_view part = kept.substr(0, kept.size() - 1);
    if (!original.starts_with(part) && part.ends_with("\x1b[0m")) {
        part.remove_suffix(4);
    }
    return original.starts_with(part);
}

// The trimmed text of an original: see the file's opening comment.
bool isTrimmedText(std::string_view original, std::string_view text) {
    const std::vector<std::string> lines = dosTextLines(text);
    std::string encoded;
    for (const std::string& line : lines) {
        encoded += line;
        if (line.ends_with('\n')) {
            encoded.insert(encoded.size() - 1, 1, '\r');
        }
    }
    if (encoded != text) {
        return false; // a rewrite writes DOS text and nothing else
    }
    const std::vector<std::string> originalLines = dosTextLines(original);
    std::size_t at = 0;
    for (const std::string& line : lines) {
        while (at < originalLines.size() && !keptLine(line, originalLines[at])) {
            if (isSeparator(originalLines[at])) {
                return false; // a separator line left out
            }
            ++at;
        }
        if (at == originalLines.size()) {
            return false;
        }
        ++at;
    }
    for (; at < originalLines.size(); ++at) {
        if (isSeparator(originalLines[at])) {
            return false;
        }
    }
    return true;
}

struct Limit {
    rlimit before{};
    bool set = false;
    explicit Limit(rlim_t bytes) {
        if (bytes == 0 || getrlimit(RLIMIT_FSIZE, &before) != 0) {
            return;
        }
        rlimit limited = before;
        limited.rlim_cur = std::min(bytes, before.rlim_max);
        set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~Limit() {
        if (set) {
            setrlimit(RLIMIT_FSIZE, &before);
        }
    }
};

// One trimming of the area as the run does it, under a file-size limit when
// one is given. Nothing may end the program.
void rewriteArea(Area& a, bool throughArea, const TrimSettings& settings, rlim_t sizeLimit) {
    try {
        if (throughArea) {
            Limit limit(sizeLimit);
            processArea(a.areaPath, settings, a.progressWindow);
        } else {
            KeptWorkFiles kept;
            {
                Limit limit(sizeLimit);
                trimMessageFile((a.messages / FirstName).string(), settings, a.progressWindow,
                                kept);
            }
            releaseWorkFiles(kept);
        }
    } catch (const ProgramExit&) {
        fuzzCheck(false, "the rewrite does not end the program");
    }
    dosForgetNames();
}

// The message files and what a cut-short rewrite of an earlier run may have
// left: the original in the work file, part of the new text under the
// message file's name.
void setUpArea(Area& a, const std::vector<std::pair<std::string_view, std::string_view>>& files,
               bool leftover, std::size_t leftoverLength) {
    fs::remove_all(a.messages);
    fs::remove(a.root / "AREA" / "VELDRAN.CTL");
    fs::create_directories(a.messages);
    for (const auto& [name, text] : files) {
        writeBytes(a.messages / name, text);
    }
    if (leftover) {
        const std::string_view original = files.front().second;
        writeBytes(a.messages / LeftoverWorkName, original);
        writeBytes(a.messages / FirstName, original.substr(0, leftoverLength));
    }
    dosForgetNames();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderSize) {
        return 0;
    }
    Area& a = area();
    setUp(a);
    const std::uint8_t flags = data[0];
    const bool leftover = (flags & Leftover) != 0;
    const bool throughArea = (flags & ThroughArea) != 0 || leftover;
    const bool second = (flags & SecondFile) != 0 && throughArea;
    const rlim_t sizeLimit = (flags & SizeLimit) != 0 ? (data[4] + 1u) * 64u : 0;
    TrimSettings settings = defaultTrimSettings();
    settings.maxTopBlankLines = static_cast<std::int16_t>(data[1] % 4);
    settings.maxSequentialBlankLines = static_cast<std::int16_t>(data[2] % 4);
    settings.maxOriginLines = static_cast<std::int16_t>(data[3] % 5);
    settings.keepLastChecked = (flags & KeepPointer) != 0 ? 'Y' : 'N';

    const std::string_view text(reinterpret_cast<const char*>(data + HeaderSize),
                                size - HeaderSize);
    const std::size_t split = second ? text.size() * data[5] / 255 : text.size();
    std::vector<std::pair<std::string_view, std::string_view>> files{
        {FirstName, text.substr(0, split)}};
    if (second) {
        files.emplace_back(SecondName, text.substr(split));
    }
    const std::size_t leftoverLength = text.substr(0, split).size() * data[6] / 255;

    runStats = RunStats{};
    platformDouble.tones.clear();
    setUpArea(a, files, leftover, leftoverLength);
    rewriteArea(a, throughArea, settings, sizeLimit);

    std::vector<std::string> expectedNames;
    for (const auto& [name, original] : files) {
        expectedNames.emplace_back(name);
    }
    std::vector<std::string> names = directoryNames(a.messages);
    fuzzCheck(names == expectedNames, "the message files and no work file");

    std::vector<std::pair<std::string_view, std::string>> trimmed;
    for (const auto& [name, original] : files) {
        std::string after = readBytes(a.messages / name);
        fuzzCheck(after == original || isTrimmedText(original, after),
                  "a message file holds its original or its trimmed text");
        if (after != original) {
            trimmed.emplace_back(name, std::move(after));
        }
    }

    // Trimming a trimmed text again changes nothing.
    for (const auto& [name, once] : trimmed) {
        setUpArea(a, {{FirstName, once}}, false, 0);
        rewriteArea(a, false, settings, 0);
        fuzzCheck(readBytes(a.messages / FirstName) == once, "a trimmed text stays as it is");
        names = directoryNames(a.messages);
        fuzzCheck(names == std::vector<std::string>{std::string(FirstName)},
                  "no work file after trimming again");
    }
    return 0;
}
