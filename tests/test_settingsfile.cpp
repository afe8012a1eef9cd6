// The configuration file: the record's bytes, what a save writes and skips,
// reading back what was written, the sizes, damaged files, and saves that
// fail without harming the configuration already on the disk.
#include "config/configload.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The length comes from the view, so NULs inside the string are copied too.
void append(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

// The header is made with the program's own encoder. That encoder is held against literal bytes in
// the TrimSettingsRecord test, which is why the other tests can build on it.
Bytes header(std::int16_t version, std::int16_t top, std::int16_t seq, std::int16_t origin,
             char keep) {
    const auto a = encodeTrimSettings({version, top, seq, origin, keep});
    return Bytes(a.begin(), a.end());
}

// A 74-byte field as this program writes it: padded, NUL in byte 73.
std::string paddedField(std::string_view s) {
    std::string f(s);
    f.resize(SearchTextMax, ' ');
    f.push_back('\0');
    return f;
}

// One record is two fields of 74 bytes, 148 in all. The text "one" takes 3 letters, 70 spaces and
// a NUL.
void appendRecord(Bytes& b, std::string_view text, std::string_view comment) {
    append(b, paddedField(text));
    append(b, paddedField(comment));
}

Strings listTexts(const SearchList& list) {
    Strings out;
    for (SearchItem* i = list.head; i != nullptr; i = i->next) {
        out.push_back(std::string(searchString(*i->text)));
    }
    return out;
}

Strings listComments(const SearchList& list) {
    Strings out;
    for (SearchItem* i = list.head; i != nullptr; i = i->next) {
        out.push_back(std::string(searchString(*i->comment)));
    }
    return out;
}

// The code counts only when returned is false. A call that returns normally leaves it at -1.
struct Outcome {
    bool returned = false;
    int code = -1;
};

// Only ProgramExit is turned into an outcome. Any other exception passes through to the test
// framework and fails the test.
template <typename Fn> Outcome run(Fn fn) {
    Outcome o;
    try {
        fn();
        o.returned = true;
    } catch (const ProgramExit& e) {
        o.code = e.code;
    }
    return o;
}

class ConfigFileTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared: dir needs home, both file paths need
    // dir, and settings needs config. Changing the order would use a member before it exists.
    TempGtHome home{"cnf"};
    fs::path dir = home.dir / "TANDRIX";
    fs::path cnf = dir / "VELDRAN.CNF";
    fs::path work = dir / "VELDRAN.$$$";
    Configuration config;
    // A reference into config. It stays good when config is assigned anew, as an assignment
    // replaces the contents and not the object.
    TrimSettings& settings = config.settings;

    // A derived fixture must call this before it saves anything, because a save ends the program
    // when the directory does not exist.
    void SetUp() override {
        resetPlatformDouble();
        fs::create_directory(dir);
        home.use();
    }

    // Starting from a new configuration keeps entries of an earlier call out of the file.
    // Afterwards config holds the list as the save left it, which some tests go on to examine or
    // extend.
    void saveList(const TrimSettings& s,
                  const std::vector<std::pair<std::string, std::string>>& l) {
        config = Configuration{};
        for (const auto& [t, c] : l) {
            appendSearchItem(config.list, t, c);
        }
        settings = s;
        saveConfiguration(config);
    }

    Outcome load() {
        // Emptied first, so that values left by a save cannot pass for values that were read. If
        // the load ends the program, the assignment in the lambda never happens and config stays
        // as it is here.
        config = Configuration{};
        return run([&] { config = loadConfiguration(); });
    }
};

TEST(TrimSettingsRecord, IsNineLittleEndianBytesWithoutPadding) {
    struct Case {
        TrimSettings record;
        Bytes bytes;
    };
    // Each number is stored low byte first: 999 is 0x03E7 and becomes E7 03, and -32768 becomes 00
    // 80. The keep character follows as a single ninth byte.
    const std::vector<Case> cases{
        {{101, 0, 2, 3, 'Y'}, {0x65, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x59}},
        {{100, 999, 1, 998, 'N'}, {0x64, 0x00, 0xE7, 0x03, 0x01, 0x00, 0xE6, 0x03, 0x4E}},
        {{-1, -32768, 0x1234, 32767, '\x80'},
         {0xFF, 0xFF, 0x00, 0x80, 0x34, 0x12, 0xFF, 0x7F, 0x80}},
    };
    for (const Case& c : cases) {
        const auto encoded = encodeTrimSettings(c.record);
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), c.bytes);
        const TrimSettings back = decodeTrimSettings(c.bytes);
        EXPECT_EQ(back.version, c.record.version);
        EXPECT_EQ(back.maxTopBlankLines, c.record.maxTopBlankLines);
        EXPECT_EQ(back.maxSequentialBlankLines, c.record.maxSequentialBlankLines);
        EXPECT_EQ(back.maxOriginLines, c.record.maxOriginLines);
        EXPECT_EQ(back.keepLastChecked, c.record.keepLastChecked);
    }
    // Eight bytes hold the four numbers but no keep character. The numbers must still be read, and
    // the missing character comes out as 0.
    const Bytes eight{0x64, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    EXPECT_EQ(decodeTrimSettings(eight).maxOriginLines, 3);
    EXPECT_EQ(decodeTrimSettings(eight).keepLastChecked, 0);
}

// What the codec makes of a file's bytes alone: the status, the record as
// the run uses it, where the entries start, and the damaged limits.
TEST(ConfigurationCodec, DecodesEachLayoutToItsStatusAndRecord) {
    const auto cut = [](const Bytes& b, std::size_t size) {
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size));
    };
    Bytes current = header(101, 4, 5, 6, 'N');
    appendRecord(current, "one", "first");
    // A version 100 record has no keep byte, so its entries begin at offset 8. Versions 99 and 101
    // have nine bytes before the first entry.
    Bytes older100 = cut(header(100, 4, 5, 6, 'N'), 8);
    appendRecord(older100, "one", "first");
    Bytes older99 = header(99, 4, 5, 6, 'N');
    appendRecord(older99, "one", "first");
    struct Case {
        const char* what;
        Bytes bytes;
        ConfigStatus status;
        TrimSettings settings;
        Strings texts; // trailing spaces dropped
        Strings repaired;
    };
    const TrimSettings defaults = defaultTrimSettings();
    // Eight bytes are too short for version 101 but complete for version 100, so the version has
    // to be looked at before the length is judged. Older files come back as version 101, with 'Y'
    // where version 100 stored no keep character, while a newer 300 is kept. A limit of 999 is
    // accepted, but -1 and 1000 are replaced by the default of their field.
    const std::vector<Case> cases{
        {"empty", {}, ConfigShort, defaults, {}, {}},
        {"a record cut short", cut(current, 8), ConfigShort, defaults, {}, {}},
        {"version 100 without entries", cut(older100, 8), ConfigOlder, {101, 4, 5, 6, 'Y'}, {}, {}},
        {"version 100, entries after 8 bytes",
         older100,
         ConfigOlder,
         {101, 4, 5, 6, 'Y'},
         {"one"},
         {}},
        {"version 99, entries after 9 bytes",
         older99,
         ConfigOlder,
         {101, 4, 5, 6, 'N'},
         {"one"},
         {}},
        {"current", current, ConfigCurrent, {101, 4, 5, 6, 'N'}, {"one"}, {}},
        {"newer", header(300, 4, 5, 6, 'N'), ConfigCurrent, {300, 4, 5, 6, 'N'}, {}, {}},
        {"damaged limits",
         header(101, -1, 1000, 999, 'Y'),
         ConfigCurrent,
         {101, 0, 2, 999, 'Y'},
         {},
         {"maxTopBlankLines -1 0", "maxSequentialBlankLines 1000 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StoredConfiguration stored = decodeConfiguration(c.bytes);
        EXPECT_EQ(stored.status, c.status);
        // Comparing the encoded bytes checks all five fields at once.
        EXPECT_EQ(encodeTrimSettings(stored.config.settings), encodeTrimSettings(c.settings));
        Strings repaired;
        for (const LimitRepair& r : stored.repairs) {
            // A repair is written as field, value found and value used, which gives
            // "maxSequentialBlankLines 1000 2".
            repaired.push_back(std::string(r.field) + " " + std::to_string(r.found) + " " +
                               std::to_string(r.used));
        }
        EXPECT_EQ(repaired, c.repaired);
        // A short file yields the full default list, so the empty texts of those cases are not
        // what the list holds, and the comparison below is passed over.
        if (c.status == ConfigShort) {
            EXPECT_EQ(countSearchItems(stored.config.list), DefaultSearchCount) << "the defaults";
            continue;
        }
        Strings texts;
        // Each text is a copy, so it can be shortened here. For a blank text the search gives
        // npos, and npos + 1 is 0, which erases everything.
        for (std::string text : listTexts(stored.config.list)) {
            texts.push_back(text.erase(text.find_last_not_of(' ') + 1));
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(ConfigFileTest, DefaultConfigurationIs19841BytesOfPaddedRecords) {
    config = defaultConfiguration();
    saveConfiguration(config);

    const Bytes file = readBytes<Bytes>(cnf);
    // 9 bytes of settings and 134 records of 148 bytes: 9 + 19832 = 19841.
    ASSERT_EQ(file.size(), 19841u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 9), header(101, 0, 2, 3, 'Y'));
    std::string previous;
    for (std::size_t r = 0; r < 134; ++r) {
        // Record 0 starts at byte 9, record 1 at byte 157, and so on in steps of 148.
        const auto* rec = reinterpret_cast<const char*>(file.data()) + 9 + r * 148;
        const std::string text(rec, 74);
        const std::string comment(rec + 74, 74);
        const std::string trimmed =
            text.substr(0, text.find_last_not_of(std::string(" \0", 2)) + 1);
        // Padding the trimmed text again must give the same 74 bytes, so the field holds spaces up
        // to byte 72 and a single NUL, with no leftover bytes between.
        EXPECT_EQ(text, paddedField(trimmed)) << r;
        EXPECT_EQ(comment[73], '\0');
        // An empty comment is written as NULs, so a byte other than NUL here shows that the record
        // has a comment and that it was padded to full length.
        EXPECT_NE(comment[72], '\0');
        // std::string compares its characters as unsigned bytes, as the list's sort does, so texts
        // with 0xFE come after those with ASCII in the same place. Strictly less also rules out
        // two equal records.
        EXPECT_LT(previous, trimmed) << "records in ascending order";
        previous = trimmed;
    }
    // The work file exists only during a save and must be gone after one that succeeded.
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(ConfigFileTest, WhatIsWrittenReadsBackTheSame) {
    const std::string longest(73, 'L');
    // The texts are out of order on purpose: neither saving nor loading may sort them.
    const std::vector<std::pair<std::string, std::string>> list{
        {"zeta last in order", "not sorted on reading"},
        {"  ---", "leading spaces kept"},
        {" \xFE GT", ""},
        {longest, longest},
        {"inner  spaces  kept", "  and   here  "},
        {"alpha", "one"},
    };
    saveList({101, 7, 12, 999, 'N'}, list);
    ASSERT_EQ(readBytes<Bytes>(cnf).size(), 9u + 6 * 148);

    const Outcome o = load();
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(settings.version, 101);
    EXPECT_EQ(settings.maxTopBlankLines, 7);
    EXPECT_EQ(settings.maxSequentialBlankLines, 12);
    EXPECT_EQ(settings.maxOriginLines, 999);
    EXPECT_EQ(settings.keepLastChecked, 'N');
    EXPECT_EQ(listTexts(config.list), (Strings{"zeta last in order", "  ---", " \xFE GT", longest,
                                               "inner  spaces  kept", "alpha"}));
    // The comment "  and   here  " comes back without its last two spaces. On disk they look the
    // same as the padding, so the trim on reading takes them too. Leading and inner spaces
    // survive.
    EXPECT_EQ(listComments(config.list), (Strings{"not sorted on reading", "leading spaces kept",
                                                  "", longest, "  and   here", "one"}));
}

TEST_F(ConfigFileTest, SaveSkipsEmptyOriginAndSeparatorTextsButGoesOn) {
    struct Case {
        std::string text;
        bool written;
    };
    // A text of one space is trimmed to nothing and counts as empty. The two markers are matched
    // at the start of the text only, so ".ORIGIN: 1:2/3" is skipped, while " .ORIGIN" with a space
    // before it is written.
    const std::vector<Case> cases{
        {" ", false},       {"", false},
        {".ORIGIN", false}, {".ORIGIN: 1:2/3", false},
        {"\x18SOM", false}, {"\x18SOM 42", false},
        {"abc", true},      {".origin", true}, // compared with case
        {" .ORIGIN", true}, {".ORIGI", true},
        {"\x18SO", true},   {"SOM", true},
    };
    std::vector<std::pair<std::string, std::string>> list;
    Strings expected;
    for (const Case& c : cases) {
        list.emplace_back(c.text, "comment");
        if (c.written) {
            expected.push_back(c.text);
        }
    }
    saveList(defaultTrimSettings(), list);
    const Bytes file = readBytes<Bytes>(cnf);
    // Six of the twelve cases are written, which makes 9 + 6 * 148 = 897 bytes. Entries to be
    // skipped stand before and between the others, so a save that stopped at the first of them
    // would fall short.
    ASSERT_EQ(file.size(), 9 + expected.size() * 148);
    Strings written;
    for (std::size_t off = 9; off < file.size(); off += 148) {
        // The string ends at the first NUL, which is byte 73 of the field, so the comment behind
        // it is not taken along.
        written.emplace_back(reinterpret_cast<const char*>(file.data() + off));
    }
    for (std::string& w : written) {
        w.erase(w.find_last_not_of(' ') + 1);
    }
    EXPECT_EQ(written, expected);
}

TEST_F(ConfigFileTest, ThreeEntriesOfWhichOneIsWrittenMake157Bytes) {
    // Only "abc" is written: 9 + 148 = 157.
    saveList(defaultTrimSettings(), {{" ", "blank"}, {"abc", "three"}, {".ORIGIN x", "origin"}});
    EXPECT_EQ(readBytes<Bytes>(cnf).size(), 157u);
}

TEST_F(ConfigFileTest, FieldsAreWrittenPaddedAndAnEmptyCommentAsNuls) {
    // The second comment is blank but not empty. It is trimmed before it is written, so it has to
    // come out as NULs as well.
    saveList(defaultTrimSettings(), {{"  ---", ""}, {"x", "   "}, {"y", "c"}});
    // An entry without a comment buffer is written as one with an empty comment.
    config.list.head->next->next->comment.reset();
    // The second save replaces the file that saveList wrote, in which the third record still had
    // the comment "c".
    saveConfiguration(config);
    const Bytes file = readBytes<Bytes>(cnf);
    ASSERT_EQ(file.size(), 9u + 3 * 148);
    const std::string first(reinterpret_cast<const char*>(file.data()) + 9, 74);
    // Five characters, 68 spaces and the NUL make up the 74 bytes.
    EXPECT_EQ(first, "  ---" + std::string(68, ' ') + '\0');
    for (std::size_t r = 0; r < 3; ++r) {
        const Bytes comment(file.begin() + 9 + r * 148 + 74, file.begin() + 9 + r * 148 + 148);
        EXPECT_EQ(comment, Bytes(74, 0)) << r;
    }
}

TEST_F(ConfigFileTest, SaveLeavesTheListPadded) {
    saveList(defaultTrimSettings(), {{"abc", "def"}, {"   ", "blank text"}});
    const SearchItem* first = config.list.head;
    // paddedField includes the NUL in its 74 bytes, but searchString does not count it, so only
    // the first 73 are compared.
    EXPECT_EQ(searchString(*first->text), paddedField("abc").substr(0, 73));
    EXPECT_EQ(searchString(*first->comment), paddedField("def").substr(0, 73));
    // A blank text became empty and stays so; its entry is left alone.
    EXPECT_EQ(searchString(*first->next->text), "");
}

TEST_F(ConfigFileTest, NewerVersionsReadAsCurrent) {
    for (std::int16_t version : {101, 102, 32767}) {
        Bytes file = header(version, 1, 2, 3, 'N');
        appendRecord(file, "one", "first");
        appendRecord(file, "two", "second");
        writeBytes(cnf, file);
        const Outcome o = load();
        ASSERT_TRUE(o.returned) << version;
        EXPECT_EQ(settings.version, version);
        EXPECT_EQ(settings.keepLastChecked, 'N');
        // The fields are padded in the file, yet the list holds them without the trailing spaces.
        EXPECT_EQ(listTexts(config.list), (Strings{"one", "two"}));
        EXPECT_EQ(listComments(config.list), (Strings{"first", "second"}));
        EXPECT_EQ(readBytes<Bytes>(cnf), file) << "a normal read writes nothing";
    }
}

TEST_F(ConfigFileTest, DamagedRecordsKeepWhatTheyHoldWithinTheirBuffers) {
    struct Case {
        const char* name;
        Bytes tail; // after the header
        Strings texts;
        Strings comments;
    };
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const auto concat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Bytes good;
    appendRecord(good, "next", "after");
    // With 74 letters and no NUL the field is full. Byte 73 is given up for the NUL, so 73 letters
    // remain.
    const std::string q(74, 'Q');
    const std::string c(74, 'C');
    // Fields have a fixed width, so a missing NUL in one must not shift the next: the record after
    // it still reads as "next" and "after". A file that ends early still gives an entry with the
    // bytes that were there, and its comment is empty if none were. An entry with an empty text is
    // kept on reading, although a save would skip it.
    const std::vector<Case> cases{
        {"text without NUL",
         concat(bytes(q + paddedField("ok")), good),
         {std::string(73, 'Q'), "next"},
         {"ok", "after"}},
        {"comment without NUL",
         concat(bytes(paddedField("t") + c), good),
         {"t", "next"},
         {std::string(73, 'C'), "after"}},
        {"ends inside the text",
         concat(good, bytes("partial   ")),
         {"next", "partial"},
         {"after", ""}},
        {"ends inside a text without NUL",
         bytes(std::string(40, 'P')),
         {std::string(40, 'P')},
         {""}},
        {"ends after the text", bytes(paddedField("alone")), {"alone"}, {""}},
        {"ends inside the comment", bytes(paddedField("t") + "half of it"), {"t"}, {"half of it"}},
        {"empty text",
         concat(bytes(std::string(74, '\0') + paddedField("orphan")), good),
         {"", "next"},
         {"orphan", "after"}},
    };
    for (const Case& k : cases) {
        const Bytes file = concat(header(101, 0, 2, 3, 'Y'), k.tail);
        writeBytes(cnf, file);
        const Outcome o = load();
        ASSERT_TRUE(o.returned) << k.name;
        EXPECT_EQ(listTexts(config.list), k.texts) << k.name;
        EXPECT_EQ(listComments(config.list), k.comments) << k.name;
        for (SearchItem* i = config.list.head; i != nullptr; i = i->next) {
            // The whole buffer is searched, because searchString stops after 73 bytes by itself
            // and would hide a missing NUL.
            EXPECT_NE(std::find(i->text->begin(), i->text->end(), '\0'), i->text->end());
            EXPECT_NE(std::find(i->comment->begin(), i->comment->end(), '\0'), i->comment->end());
        }
        // The damage is mended in memory only, and the file keeps its bytes.
        EXPECT_EQ(readBytes<Bytes>(cnf), file) << k.name;
    }
}

TEST_F(ConfigFileTest, RecordsBeyond1001AreLeftInTheFile) {
    Bytes file = header(101, 0, 2, 3, 'Y');
    // One record more than the list takes. The last is dropped from memory without an error, and
    // the file still holds it afterwards.
    for (int r = 1; r <= 1002; ++r) {
        appendRecord(file, "entry " + std::to_string(r), "comment " + std::to_string(r));
    }
    writeBytes(cnf, file);
    const Outcome o = load();
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(countSearchItems(config.list), 1001);
    const Strings texts = listTexts(config.list);
    ASSERT_EQ(texts.size(), 1001u);
    EXPECT_EQ(texts.front(), "entry 1");
    EXPECT_EQ(texts.back(), "entry 1001");
    EXPECT_EQ(readBytes<Bytes>(cnf), file);
}

TEST_F(ConfigFileTest, RandomBytesNeitherCrashNorGetWritten) {
    // The seed is fixed, so each run tests the same files and a failing round can be repeated by
    // its number.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        // The size lies between 9 and 512 bytes: always a whole header, then at most three full
        // records and part of a fourth.
        Bytes file(9 + random() % (3 * 148 + 60));
        for (unsigned char& b : file) {
            b = static_cast<unsigned char>(random());
        }
        if (round % 2 == 0) { // half of them current, the rest any version
            file[0] = 101;
            file[1] = 0;
        }
        writeBytes(cnf, file);
        resetPlatformDouble();
        home.use();
        // No keys: an older version's update question ends the run unanswered.
        const Outcome o = load();
        EXPECT_TRUE(o.returned || o.code == ExitInputEnded) << round;
        // The bytes are looked at instead of the round number, since a random header can also
        // happen to carry version 101.
        if (o.returned && file[0] == 101 && file[1] == 0) {
            EXPECT_EQ(countSearchItems(config.list),
                      static_cast<int>((file.size() - 9 + 147) / 148));
        }
        for (SearchItem* i = config.list.head; i != nullptr; i = i->next) {
            EXPECT_LE(searchString(*i->text).size(), SearchTextMax);
            // This holds only if the last character is not a space. For an empty text npos + 1 is
            // 0, which equals its size.
            EXPECT_EQ(searchString(*i->text).find_last_not_of(' ') + 1,
                      searchString(*i->text).size());
        }
        // Nothing may be written, not even when the run ended at the unanswered question.
        EXPECT_EQ(readBytes<Bytes>(cnf), file) << round;
    }
}

TEST_F(ConfigFileTest, UnreadableFileEndsWithTheOpenBoxAndWritesNothing) {
    // A directory in the file's place opens but cannot be read (or cannot be
    // opened at all): either way nothing may be written over it.
    fs::create_directory(cnf);
    const Outcome o = load();
    // A load that returned normally would leave the code at -1, so this also shows that the run
    // was ended.
    EXPECT_EQ(o.code, ExitConfigFile);
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_TRUE(fs::is_directory(cnf));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(soundedTones().size(), 10u);
}

// Starts each test with a good file on disk, whose bytes are kept in old, and a larger
// configuration in memory that has not been saved yet.
class SaveFailureTest : public ConfigFileTest {
  protected:
    Bytes old;
    void SetUp() override {
        ConfigFileTest::SetUp();
        saveList({101, 9, 8, 7, 'N'}, {{"old entry", "old comment"}, {"second", "two"}});
        old = readBytes<Bytes>(cnf);
        // Tones sounded up to here are dropped, so the ten that expectFailedSave counts come from
        // the failing save.
        platformDouble.tones.clear();
        // A bigger list to save in place of the old one.
        for (int i = 0; i < 50; ++i) {
            appendSearchItem(config.list, "new entry " + std::to_string(i), "new");
        }
    }
    void expectFailedSave(const Outcome& o) {
        EXPECT_EQ(o.code, ExitConfigFile);
        EXPECT_FALSE(fs::exists(work));
        const std::vector<int> tones = soundedTones();
        // On a mismatch this leaves the helper at once, so front() and back() are not called on an
        // empty vector.
        ASSERT_EQ(tones.size(), 10u);
        EXPECT_EQ(tones.front(), 800);
        EXPECT_EQ(tones.back(), 125);
    }
};

TEST_F(SaveFailureTest, FullDiskLeavesTheOldFileWhole) {
    // Writes past 1000 bytes fail, as on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 1000;
    // By default SIGXFSZ ends the process. While it is ignored, the write fails with an error that
    // the save can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Outcome o = run([&] { saveConfiguration(config); });
    // The limit is restored before the signal handler, so that no write can meet the small limit
    // while the default action is in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    expectFailedSave(o);
    // The old file has 9 + 2 * 148 = 305 bytes, and each of them must be the same as before.
    EXPECT_EQ(readBytes<Bytes>(cnf), old);
}

TEST_F(SaveFailureTest, MissingDirectoryEndsWithTheSaveBox) {
    // This removes the old file along with its directory. The save must not leave a new file there
    // either.
    fs::remove_all(dir);
    expectFailedSave(run([&] { saveConfiguration(config); }));
    EXPECT_FALSE(fs::exists(cnf));
}

TEST_F(SaveFailureTest, FileThatCannotBeReplacedStaysAsItWas) {
    fs::remove(cnf);
    fs::create_directory(cnf);
    // With a file inside, the directory can neither be replaced by a rename nor be deleted by a
    // plain remove, so the save has no way to put its file there.
    fs::path inside = cnf / "KEEP";
    writeBytes(inside, {1, 2, 3});
    expectFailedSave(run([&] { saveConfiguration(config); }));
    EXPECT_EQ(readBytes<Bytes>(inside), (Bytes{1, 2, 3}));
}

TEST_F(SaveFailureTest, LeftoverWorkFileFromAnEarlierSaveIsReplaced) {
    // The leftover is longer than the 7705 bytes of the new file. If it were overwritten without
    // being cut first, its tail would remain and the size check below would fail.
    writeBytes(work, Bytes(30000, 0xAA));
    const Outcome o = run([&] { saveConfiguration(config); });
    EXPECT_TRUE(o.returned);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(readBytes<Bytes>(cnf).size(), 9u + 52 * 148);
}

} // namespace
