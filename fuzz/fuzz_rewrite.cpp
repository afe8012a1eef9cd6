// The rewrite of message files on arbitrary text, in an area of its own
// under the temporary directory. Whatever the text, the limits and the faults,
// afterwards:
// - the area's GTMSGS directory holds the message files and nothing else (no
//   work file of any name is left);
// - each message file holds its original bytes or its trimmed text, the text
//   trimMessageText makes of it;
// - a trimmed text is DOS text whose lines are the original's lines in order,
//   some left out and over-long origin lines cut, with every separator line
//   ("\x18SOM...") of the original still there, unchanged and in order,
//   followed by the original's bytes from its first Ctrl-Z on, unchanged (the
//   text before them holds no Ctrl-Z);
// - a trimmed text is trimmed already: trimming it again changes nothing;
// - the DOS text of the bytes, read in two pieces over a buffer that held an
//   older text, is the bytes without carriage returns up to the first Ctrl-Z.
//
// The rewrite is reached through its two entry points, trimMessageFile with a
// RewriteBatch committed by commitRewrites, and processArea, which also
// cleans up what a crash left. The checks know no work file's name; the
// leftovers that setUpArea puts down do (".$N$" of a rewrite cut short, and
// ".$H$" of older versions, which renamed the original away first).
//
// Input: seven header bytes, then the text.
//   0: bit 0 through processArea (else trimMessageFile on the first file);
//      bit 1 a second message file (processArea); bit 2 a file-size limit
//      while rewriting, so that writing the new text fails part way; bit 3
//      keepLastChecked "Y"; bit 4 an older version's leftover of the first
//      file: its original as ".$H$", part of its trimmed text under its name;
//      bit 5 a cut-short rewrite's leftover: part of the trimmed text as
//      ".$N$" (both leftovers through processArea)
//   1, 2, 3: maxTopBlankLines (0-3), maxSequentialBlankLines (0-3),
//      maxOriginLines (0-4, 0 cuts nothing)
//   4: the file-size limit, in 64-byte steps (64 to 16384 bytes)
//   5: where the second file's text begins, as a share of the text
//   6: how much of the trimmed text a leftover holds, as a share of its
//      length (255: all of it); where the bytes read in two pieces split, as
//      a share of the text
#include "config/searchlist.h"
#include "config/settings.h"
#include "fuzz/fuzzcheck.h"
#include "platform/dosfs.h"
#include "platform/programexit.h"
#include "run/report.h"
#include "run/runstate.h"
#include "tests/support/keptbytes.h"
#include "tests/support/platform_double.h"
#include "trim/area.h"
#include "trim/areascan.h"
#include "trim/dostext.h"
#include "trim/messagetext.h"
#include "trim/rewrite.h"
#include "trim/rules.h"
#include "trim/scanahead.h"
#include "trim/trimmedtext.h"
#include "trim/workfiles.h"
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
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t HeaderSize = 7;
constexpr std::uint8_t ThroughArea = 1;
constexpr std::uint8_t SecondFile = 2;
constexpr std::uint8_t SizeLimit = 4;
constexpr std::uint8_t KeepPointer = 8;
constexpr std::uint8_t OlderLeftover = 16;
constexpr std::uint8_t CutShortLeftover = 32;

constexpr std::string_view FirstName = "00001.MES";
constexpr std::string_view SecondName = "00002.MES";
constexpr std::string_view OlderWorkName = "00001.$H$";
constexpr std::string_view CutShortWorkName = "00001.$N$";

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
    SearchList list;
};

Area& area() {
    static Area a = [] {
        std::string pattern = (fs::temp_directory_path() / "veldran-fuzz-area-XXXXXX").string();
        fuzzCheck(mkdtemp(pattern.data()) != nullptr, "a temporary area");
        Area made;
        made.root = pattern;
        made.messages = made.root / "AREA" / "GTMSGS";
        made.areaPath = (made.root / "AREA").string() + "\\";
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
        appendSearchItem(a.list, text, "");
    }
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

// The text a rewrite makes of a message file's bytes.
std::string trimmedText(std::string_view bytes, const TrimRules& rules) {
    const DosTextParts parts = splitDosText(bytes);
    TrimmedText trimmed;
    trimMessageText(parts.text, parts.tail, 1, rules, trimmed);
    return trimmed.text;
}

// The verdicts other than LineKept with the place of their line, and the
// blank-line state after the last line.
struct Verdicts {
    std::vector<std::pair<std::size_t, LineVerdict>> found;
    BlankLineState end;
    bool operator==(const Verdicts&) const = default;
};

Verdicts lineByLine(std::string_view text, const TrimRules& rules, TrimPass pass) {
    Verdicts verdicts;
    std::size_t at = 0;
    std::string_view line;
    while (nextTextLine(text, at, line)) {
        const LineVerdict verdict = judgeLine(verdicts.end, line, rules, pass);
        if (verdict != LineKept) {
            verdicts.found.emplace_back(at, verdict);
        }
    }
    return verdicts;
}

// The judge of whole texts, and the judge of single lines with its shortcut
// for the lines it can only keep, give the verdicts of the judge of single
// lines without it, in both passes.
bool judgedAlike(std::string_view text, const TrimRules& rules) {
    TrimRules withoutShortcut = rules;
    withoutShortcut.keptByFirstTwo.reset();
    for (const TrimPass pass : {PassScan, PassRewrite}) {
        const Verdicts expected = lineByLine(text, withoutShortcut, pass);
        Verdicts whole;
        std::size_t at = 0;
        while (const std::optional<JudgedLine> judged =
                   nextJudgedLine(text, at, whole.end, rules, pass)) {
            whole.found.emplace_back(at, judged->verdict);
        }
        if (!(lineByLine(text, rules, pass) == expected) || !(whole == expected)) {
            return false;
        }
    }
    return true;
}

// The judge of a file's bytes as they are on the disk (up to the first
// Ctrl-Z) finds that the file needs nothing where the judge of its DOS text
// finds so, with the same state after it and the same separator lines, unless
// a carriage return stands where no line feed follows; it refuses every other
// file and leaves the state as it was.
bool diskBytesJudgedAlike(std::string_view bytes, const TrimRules& rules) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    // Inside a message after a blank line, as a file begins after another.
    const BlankLineState start{1, false};
    const DosTextKept expected = judgedDosTextKept(splitDosText(bytes).text, start, rules);
    const bool needsNothing = expected.needsNothing && !strayReturnIn(bytes);
    BlankLineState state = start;
    KeptBytes kept;
    if (!judgeKeptDiskBytes(bytes, state, rules, kept)) {
        return !needsNothing && state == start;
    }
    return needsNothing && state == expected.end && kept.separators == expected.kept.separators &&
           kept.lastSlot == expected.kept.lastSlot;
}

// A file judged kept whatever blank-line state it begins with is what the
// judge of its DOS text finds from a state at the top of a message and from
// one inside a message after blank lines.
bool keptAheadHoldsFromEveryState(std::string_view bytes, const TrimRules& rules) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    KeptAhead ahead;
    if (!judgeKeptAhead(bytes, rules, ahead)) {
        return true;
    }
    const std::string text = splitDosText(bytes).text;
    for (const BlankLineState start : {BlankLineState{0, true}, BlankLineState{2, false}}) {
        const DosTextKept expected = judgedDosTextKept(text, start, rules);
        if (!expected.needsNothing || stateAfterKeptAhead(ahead, start) != expected.end ||
            ahead.kept.separators != expected.kept.separators ||
            ahead.kept.lastSlot != expected.kept.lastSlot) {
            return false;
        }
    }
    return true;
}

// The bytes judged in two pieces, the first up to the first line feed from
// `cut` on, are judged as they are whole; only a first piece of separator
// lines alone makes the pieces give up.
bool keptInPiecesAsWhole(std::string_view bytes, std::size_t cut, const TrimRules& rules) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    const std::size_t feed = bytes.find('\n', cut);
    if (feed == std::string_view::npos || feed + 1 == bytes.size()) {
        return true;
    }
    KeptAhead whole;
    const bool kept = judgeKeptAhead(bytes, rules, whole);
    KeptAhead inPieces;
    if (!judgeKeptAheadPiece(bytes.substr(0, feed + 1), true, false, rules, inPieces) ||
        !judgeKeptAheadPiece(bytes.substr(feed + 1), false, true, rules, inPieces)) {
        KeptAhead first;
        return !kept ||
               (judgeKeptAhead(bytes.substr(0, feed + 1), rules, first) && first.separatorsOnly);
    }
    return kept && inPieces.judged && inPieces.state == whole.state &&
           inPieces.separatorsOnly == whole.separatorsOnly &&
           inPieces.kept.separators == whole.kept.separators &&
           inPieces.kept.lastSlot == whole.kept.lastSlot;
}

// The DOS text of the bytes made as a file is read, in pieces (two chunks,
// split at `split`) over a buffer that held an older text: the bytes without
// their carriage returns up to the first Ctrl-Z, whatever falls at a piece's
// edge or in the 64-byte steps.
bool dosTextAlike(std::string_view bytes, std::size_t split) {
    std::string expected;
    bool ended = false;
    for (const char ch : bytes) {
        if (ch == '\x1a') {
            ended = true;
            break;
        }
        if (ch != '\r') {
            expected += ch;
        }
    }
    std::string text(bytes.size() / 2 + 7, '#');
    bool endedAtCtrlZ = false;
    writeDosText(text, 0, bytes.substr(0, split), endedAtCtrlZ);
    if (!endedAtCtrlZ) {
        writeDosText(text, text.size(), bytes.substr(split), endedAtCtrlZ);
    }
    return text == expected && endedAtCtrlZ == ended;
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

// The bytes from the first Ctrl-Z on, which no DOS reader sees.
std::string_view afterCtrlZ(std::string_view bytes) {
    const std::size_t at = bytes.find('\x1a');
    return at == std::string_view::npos ? std::string_view{} : bytes.substr(at);
}

// What a trimmed text is made of: see the file's opening comment.
bool isTrimmedText(std::string_view original, std::string_view trimmed) {
    const std::string_view tail = afterCtrlZ(trimmed);
    if (tail != afterCtrlZ(original)) {
        return false; // the bytes after a Ctrl-Z dropped or changed
    }
    const std::string_view text = trimmed.substr(0, trimmed.size() - tail.size());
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

// The first file rewritten on its own, as the scan hands it over, and the
// batch committed as the end of an area does.
void rewriteFirstFile(Area& a, const TrimRules& rules) {
    const std::string path = (a.messages / FirstName).string();
    const std::string directory = a.messages.string();
    MessageText message;
    fuzzCheck(readMessageText(message, path) == 0, "the message file can be read");
    BlankLineState state;
    RewriteBatch batch;
    AreaRewrites rewrites;
    const MessageFileRef ref{path, directory, FirstName, 1};
    trimMessageFile(message, ref, state, rules, a.progressWindow, batch, rewrites);
    closeHostFile(message.file);
    commitRewrites(batch);
}

// One trimming as the run does it, under a file-size limit when one is
// given. Nothing may end the program.
void rewriteArea(Area& a, bool throughArea, const TrimRules& rules, rlim_t sizeLimit) {
    try {
        Limit limit(sizeLimit);
        if (throughArea) {
            processArea(a.areaPath, rules, a.progressWindow);
            // As the area scan does: the area's last commit may still be on
            // its way to the disk.
            finishTrimmingRun();
        } else {
            rewriteFirstFile(a, rules);
        }
    } catch (const ProgramExit&) {
        fuzzCheck(false, "the rewrite does not end the program");
    }
    dosForgetNames();
}

// The message files, and what a crash may have left of a rewrite of the
// first: part of its trimmed text as the older versions' message file beside
// the original in ".$H$", or as a new text in ".$N$" not yet renamed.
void setUpArea(Area& a, const std::vector<std::pair<std::string_view, std::string_view>>& files,
               std::uint8_t leftovers, std::string_view partial) {
    fs::remove_all(a.messages);
    fs::remove(a.root / "AREA" / "VELDRAN.CTL");
    fs::create_directories(a.messages);
    for (const auto& [name, text] : files) {
        writeBytes(a.messages / name, text);
    }
    if ((leftovers & OlderLeftover) != 0) {
        writeBytes(a.messages / OlderWorkName, files.front().second);
        writeBytes(a.messages / FirstName, partial);
    }
    if ((leftovers & CutShortLeftover) != 0) {
        writeBytes(a.messages / CutShortWorkName, partial);
    }
    dosForgetNames();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderSize) {
        return 0;
    }
    Area& a = area();
    const RemovedAfterInput scratch(a.root);
    setUp(a);
    const std::uint8_t flags = data[0];
    const std::uint8_t leftovers = flags & (OlderLeftover | CutShortLeftover);
    const bool throughArea = (flags & ThroughArea) != 0 || leftovers != 0;
    const bool second = (flags & SecondFile) != 0 && throughArea;
    const rlim_t sizeLimit = (flags & SizeLimit) != 0 ? (data[4] + 1u) * 64u : 0;
    TrimSettings settings = defaultTrimSettings();
    settings.maxTopBlankLines = static_cast<std::int16_t>(data[1] % 4);
    settings.maxSequentialBlankLines = static_cast<std::int16_t>(data[2] % 4);
    settings.maxOriginLines = static_cast<std::int16_t>(data[3] % 5);
    settings.keepLastChecked = (flags & KeepPointer) != 0 ? 'Y' : 'N';
    const TrimRules rules = prepareTrimRules(settings, a.list);

    const std::string_view text(reinterpret_cast<const char*>(data + HeaderSize),
                                size - HeaderSize);
    const std::size_t split = second ? text.size() * data[5] / 255 : text.size();
    std::vector<std::pair<std::string_view, std::string_view>> files{
        {FirstName, text.substr(0, split)}};
    if (second) {
        files.emplace_back(SecondName, text.substr(split));
    }
    std::vector<std::string> trimmed;
    for (const auto& [name, original] : files) {
        trimmed.push_back(trimmedText(original, rules));
        fuzzCheck(isTrimmedText(original, trimmed.back()),
                  "a trimmed text keeps the original's lines and every separator line");
        fuzzCheck(trimmedText(trimmed.back(), rules) == trimmed.back(),
                  "a trimmed text stays as it is when trimmed again");
        fuzzCheck(judgedAlike(splitDosText(original).text, rules),
                  "the judge of whole texts gives the verdicts of the judge of lines");
        fuzzCheck(diskBytesJudgedAlike(original, rules),
                  "the judge of the bytes on the disk agrees with the judge of their DOS text");
        fuzzCheck(keptAheadHoldsFromEveryState(original, rules),
                  "a file judged kept whatever the state is kept from every state");
        fuzzCheck(keptInPiecesAsWhole(original, original.size() * data[6] / 255, rules),
                  "a file judged kept in pieces is judged as it is whole");
        fuzzCheck(dosTextAlike(original, original.size() * data[6] / 255),
                  "the DOS text read in pieces is the bytes without carriage returns");
    }
    const std::string_view partial =
        std::string_view(trimmed.front()).substr(0, trimmed.front().size() * data[6] / 255);

    runStats = RunStats{};
    platformDouble.tones.clear();
    setUpArea(a, files, leftovers, partial);
    rewriteArea(a, throughArea, rules, sizeLimit);

    std::vector<std::string> expectedNames;
    for (const auto& [name, original] : files) {
        expectedNames.emplace_back(name);
    }
    fuzzCheck(directoryNames(a.messages) == expectedNames, "the message files and no work file");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string after = readBytes(a.messages / files[i].first);
        fuzzCheck(after == files[i].second || after == trimmed[i],
                  "a message file holds its original or its trimmed text");
    }
    return 0;
}
