// The configuration loader on arbitrary VELDRAN.CNF files, in a GT home of
// its own under the temporary directory.
//
// Input: the first byte's bits 0-1 give how many scripted keys follow (0 to
// 3), bit 2 leaves the file missing; then one byte per key, an index into
// ScriptedKeys (the update question's answers and a few settings-screen
// keys); the rest is the file. When the scripted keys run out, a screen that
// waits for one ends the program with ExitInputEnded, as a closed keyboard
// input does.
//
// Invariants:
// - the loader returns, or ends inside the settings screen (ExitInputEnded,
//   or ExitNormal after a save), never with an error for a readable file;
// - the search list it returns is a well-formed chain of at most 1001
//   entries, each text at most 73 characters;
// - when it returns, the record has the current version, its limits as
//   stored where they are within 0-999 and their defaults (0, 2, 3) where not,
//   and the list holds the file's entries as stored (at most 1001, trailing
//   spaces dropped);
// - the file is left as it was or replaced by a whole file as the saver
//   writes it (a missing one never left missing or empty), and no work file
//   VELDRAN.$$$ is left beside it;
// - the file's codec alone: what it decodes, encoded as the saver writes it,
//   decodes again to the same record and the texts that are saved.
#include "config/configload.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "fuzz/fuzzcheck.h"
#include "platform/dosfs.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "run/runstate.h"
#include "tests/support/platform_double.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::array<KeyCode, 10> ScriptedKeys{
    0x314E,   // N: keep the older list as stored
    0x316E,   // n
    0x1559,   // Y: merge the new default texts
    0x1579,   // y
    KeyEnter, // the notice's key; the update question's current button
    KeyLeft,  // the update question's other button
    KeyEsc,   // the settings screen's leave question
    KeyDown,  // the next settings field
    0x0D2B,   // '+' on a settings field
    0x0C2D,   // '-'
};

struct Home {
    fs::path root;
    fs::path dir;
    fs::path file;
    fs::path work;
};

const Home& home() {
    static const Home h = [] {
        std::string pattern = (fs::temp_directory_path() / "veldran-fuzz-cnf-XXXXXX").string();
        fuzzCheck(mkdtemp(pattern.data()) != nullptr, "a temporary GT home");
        Home made;
        made.root = pattern;
        made.dir = made.root / "TANDRIX";
        made.file = made.dir / "VELDRAN.CNF";
        made.work = made.dir / "VELDRAN.$$$";
        return made;
    }();
    return h;
}

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int16_t int16At(std::string_view bytes, std::size_t offset) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                   static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::string_view withoutTrailingSpaces(std::string_view s) {
    const std::size_t last = s.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

// The texts of the entry records from an offset on, as the loader reads
// them: at most 1001 records; a record cut short by the file's end still
// counts when its text field has a byte; a text ends at its NUL or after 73
// bytes.
std::vector<std::string> storedTexts(std::string_view file, std::size_t offset) {
    std::vector<std::string> texts;
    while (texts.size() < static_cast<std::size_t>(ConfigReadMax) && offset < file.size()) {
        std::string_view field = file.substr(offset, SearchTextSize);
        field = field.substr(0, std::min(field.find('\0'), SearchTextMax));
        texts.emplace_back(withoutTrailingSpaces(field));
        offset += ConfigRecordSize;
    }
    return texts;
}

std::vector<std::string> listTexts(const SearchList& list) {
    std::vector<std::string> texts;
    const SearchItem* previous = nullptr;
    const SearchItem* item = list.head;
    for (; item != nullptr && texts.size() <= static_cast<std::size_t>(SearchListMax);
         item = item->next) {
        fuzzCheck(item->prev == previous, "the list's links agree");
        fuzzCheck(item->text != nullptr, "every entry has its text");
        const std::string_view text = searchString(*item->text);
        fuzzCheck(text.size() <= SearchTextMax, "a text within 73 characters");
        texts.emplace_back(text);
        previous = item;
    }
    fuzzCheck(item == nullptr && texts.size() <= static_cast<std::size_t>(SearchListMax),
              "at most 1001 entries");
    return texts;
}

// A whole file as the saver writes it: the current record, then complete
// entry records in padded form.
bool isSavedFile(std::string_view file) {
    if (file.size() < TrimSettingsSize ||
        (file.size() - TrimSettingsSize) % ConfigRecordSize != 0 ||
        (file.size() - TrimSettingsSize) / ConfigRecordSize >
            static_cast<std::size_t>(SearchListMax) ||
        int16At(file, 0) != ConfigVersion) {
        return false;
    }
    for (std::size_t at = TrimSettingsSize; at < file.size(); at += ConfigRecordSize) {
        if (file[at + SearchTextMax] != '\0') {
            return false;
        }
    }
    return true;
}

void checkReturned(const Configuration& config, std::string_view file) {
    const TrimSettings& settings = config.settings;
    fuzzCheck(file.size() >= TrimSettingsSizeNoKeepFlag, "returned only for a whole record");
    const std::int16_t version = int16At(file, 0);
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    TrimSettings expected =
        decodeTrimSettings(bytes.first(std::min(file.size(), TrimSettingsSize)));
    std::size_t entries = TrimSettingsSize;
    if (version == ConfigVersionNoKeepFlag) {
        expected.keepLastChecked = 'Y';
        entries = TrimSettingsSizeNoKeepFlag;
    }
    if (version < ConfigVersion) {
        expected.version = ConfigVersion;
    }
    // A limit no settings screen allows is damage; its default is used.
    const auto usable = [](std::int16_t stored, std::int16_t fallback) {
        return stored < 0 || stored > 999 ? fallback : stored;
    };
    expected.maxTopBlankLines = usable(expected.maxTopBlankLines, 0);
    expected.maxSequentialBlankLines = usable(expected.maxSequentialBlankLines, 2);
    expected.maxOriginLines = usable(expected.maxOriginLines, 3);
    fuzzCheck(settings.version >= ConfigVersion, "the record has the current version");
    fuzzCheck(settings.version == expected.version &&
                  settings.maxTopBlankLines == expected.maxTopBlankLines &&
                  settings.maxSequentialBlankLines == expected.maxSequentialBlankLines &&
                  settings.maxOriginLines == expected.maxOriginLines &&
                  settings.keepLastChecked == expected.keepLastChecked,
              "the record as stored");
    fuzzCheck(listTexts(config.list) == storedTexts(file, entries), "the list as stored");
}

void checkCodec(std::string_view file) {
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    StoredConfiguration stored = decodeConfiguration(bytes);
    listTexts(stored.config.list);
    // As the saver does: a text of spaces only becomes empty and is not saved.
    trimSearchList(stored.config.list);
    padSearchList(stored.config.list);
    const std::vector<unsigned char> encoded =
        encodeConfiguration(stored.config.settings, stored.config.list);
    fuzzCheck(isSavedFile(std::string_view(reinterpret_cast<const char*>(encoded.data()),
                                           encoded.size())) ||
                  stored.config.settings.version != ConfigVersion,
              "encoded as the saver writes");
    StoredConfiguration again = decodeConfiguration(encoded);
    fuzzCheck(encodeTrimSettings(again.config.settings) ==
                  encodeTrimSettings(stored.config.settings),
              "the record decodes as encoded");
    // Blank texts and the message base's own lines are not saved.
    std::vector<std::string> kept;
    for (const std::string& text : listTexts(stored.config.list)) {
        const std::string_view t = withoutTrailingSpaces(text);
        if (!t.empty() && !t.starts_with(".ORIGIN") && !t.starts_with("\x18SOM")) {
            kept.emplace_back(t);
        }
    }
    std::vector<std::string> back;
    for (const std::string& text : listTexts(again.config.list)) {
        back.emplace_back(withoutTrailingSpaces(text));
    }
    fuzzCheck(back == kept, "the saved texts decode as encoded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Home& h = home();
    const std::size_t keyCount = std::min<std::size_t>(data[0] & 3, size - 1);
    const bool missing = (data[0] & 4) != 0;
    std::vector<KeyCode> keys;
    for (std::size_t i = 0; i < keyCount; ++i) {
        keys.push_back(ScriptedKeys[data[1 + i] % ScriptedKeys.size()]);
    }
    const std::string_view file(reinterpret_cast<const char*>(data + 1 + keyCount),
                                size - 1 - keyCount);

    const RemovedAfterInput scratch(h.root);
    fs::create_directories(h.root);
    if (!missing) {
        fs::create_directories(h.dir);
        std::ofstream(h.file, std::ios::binary)
            .write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    resetPlatformDouble();
    runState.gtHome = h.root.string() + "/";
    dosForgetNames();
    scriptKeys(keys);

    Configuration config;
    bool returned = false;
    int code = -1;
    try {
        config = loadConfiguration();
        returned = true;
    } catch (const ProgramExit& e) {
        code = e.code;
    }

    fuzzCheck(returned || code == ExitInputEnded || code == ExitNormal,
              "returns or ends inside the settings screen");
    if (returned) {
        fuzzCheck(!missing, "a missing file never returns");
        checkReturned(config, file);
    }
    // A missing file gets the defaults, whole, before the notice waits.
    const std::string after = readBytes(h.file);
    fuzzCheck((!missing && after == file) || isSavedFile(after),
              "the file as it was or whole as saved");
    fuzzCheck(!fs::exists(h.work), "no work file left");

    checkCodec(file);
    return 0;
}
