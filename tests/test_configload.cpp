// The configuration loader's roads end to end: a missing file, a short one,
// older versions with the update question answered either way, merging, and
// a file that can be neither opened nor created.
#include "config/configload.h"
#include "config/confignotices.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "run/log.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Keys = std::vector<KeyCode>;

// The low byte of each code is the ASCII letter, 0x4E for N and 0x6E for n, while the high byte is
// the same for both cases of a letter. The dialog compares whole codes, so 0x004E does not count
// as N in KeysChooseOrSwap.
constexpr KeyCode KeyN = 0x314E;
constexpr KeyCode Keyn = 0x316E;
constexpr KeyCode KeyY = 0x1559;
constexpr KeyCode Keyy = 0x1579;
constexpr KeyCode KeyX = 0x2D78;

// Builds the start of a configuration file from the encoder's own bytes, so the tests hold no byte
// layout of their own. Four 16-bit numbers take 8 bytes and the keep character is the ninth. A
// size of 8 therefore drops just the keep character, which gives the record of version 100;
// smaller sizes make damaged headers. The size must not exceed the encoded record, as the end
// iterator is not checked.
Bytes header(std::int16_t version, std::int16_t top, std::int16_t seq, std::int16_t origin,
             char keep, std::size_t size = 9) {
    const auto a = encodeTrimSettings({version, top, seq, origin, keep});
    return Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(size));
}

// Appends one search entry as it lies in the file: text, then comment, each exactly SearchTextMax
// characters plus a NUL. The resize pads short strings with spaces and would silently cut longer
// ones. Nothing else separates records, so a field of another length would shift all that follow
// it.
void appendRecord(Bytes& b, std::string_view text, std::string_view comment) {
    for (std::string_view s : {text, comment}) {
        std::string f(s);
        f.resize(SearchTextMax, ' ');
        f.push_back('\0');
        b.insert(b.end(), f.begin(), f.end());
    }
}

// Gives the texts in list order, without the padding at the end. Leading spaces stay because they
// are part of an entry, as in "  ---". For a text of spaces alone find_last_not_of gives npos, and
// npos + 1 wraps to 0, so the result is an empty string.
Strings listTexts(const SearchList& list) {
    Strings out;
    for (SearchItem* i = list.head; i != nullptr; i = i->next) {
        std::string_view t = searchString(*i->text);
        out.emplace_back(t.substr(0, t.find_last_not_of(' ') + 1));
    }
    return out;
}

// Returns the comment of the first entry whose unpadded text is equal. The "<missing>" mark keeps
// an absent entry apart from one with an empty comment, so one comparison can check both presence
// and comment.
std::string commentOf(const SearchList& list, std::string_view text) {
    for (SearchItem* i = list.head; i != nullptr; i = i->next) {
        std::string_view t = searchString(*i->text);
        if (t.substr(0, t.find_last_not_of(' ') + 1) == text) {
            std::string_view c = searchString(*i->comment);
            return std::string(c.substr(0, c.find_last_not_of(' ') + 1));
        }
    }
    return "<missing>";
}

// The expected order of a list made from the defaults: by byte value, with bytes from 0x80 up
// after ASCII whether or not char is signed. The comparison of std::string orders bytes the same
// way, so the plain std::is_sorted in the merging test agrees with it.
Strings sortedDefaults() {
    Strings out;
    for (const DefaultSearchEntry& e : defaultSearchEntries) {
        out.emplace_back(e.text);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    return out;
}

bool screenShows(std::string_view text) {
    return screenText().find(text) != std::string::npos;
}

// Rows count from 1 to screenHeight() inclusive. Tests use this to prove that a window has been
// taken down again, or that none was opened.
bool screenIsBlank() {
    for (int row = 1; row <= screenHeight(); ++row) {
        if (!screenRowText(row).empty()) {
            return false;
        }
    }
    return true;
}

// A load ends in one of two ways: it returns, and code stays -1, or it throws ProgramExit, and
// code holds the exit code while returned stays false.
struct Outcome {
    bool returned = false;
    int code = -1;
};

// Runs the real loader against a temporary home directory, scripted keys and a screen kept in
// memory. A test usually writes a file, calls load() with the keys the user would press, then
// looks at the outcome, the screen and the bytes left on the disk. When the scripted keys run out,
// the program ends with ExitInputEnded. Tests use that to stop it at a chosen window and inspect
// what has happened by then.
class ConfigLoadTest : public ::testing::Test {
  protected:
    // The order of these members matters: dir is built from home, cnf from dir, and settings is
    // bound to config, so each must come after what it uses.
    TempGtHome home{"load"};
    fs::path dir = home.dir / "TANDRIX";
    fs::path cnf = dir / "VELDRAN.CNF";
    Configuration config;
    // A reference into config. Assigning a new Configuration to config changes the object in
    // place, so the reference stays valid and shows the latest load.
    TrimSettings& settings = config.settings;

    // Tests that loop over cases repeat these two calls in this order at the start of a pass, so
    // that keys, screen and run state of one case do not reach the next.
    void SetUp() override {
        resetPlatformDouble();
        home.use();
    }

    void writeConfig(const Bytes& b) {
        fs::create_directories(dir);
        writeBytes(cnf, b);
    }

    Outcome load(const Keys& keys) {
        scriptKeys(keys);
        // Cleared first, so that a load ending in ProgramExit cannot leave the result of an
        // earlier load for the checks to find.
        config = Configuration{};
        Outcome o;
        try {
            config = loadConfiguration();
            // Reached only when the loader did not throw. Exceptions other than ProgramExit are
            // not caught and fail the test.
            o.returned = true;
        } catch (const ProgramExit& e) {
            o.code = e.code;
        }
        return o;
    }

    // What the file on the disk holds now.
    StoredConfiguration saved() const { return decodeConfiguration(readBytes<Bytes>(cnf)); }

    // The parameter hides the fixture's member of the same name. This lets the check serve both
    // for settings just loaded and for those decoded from the file.
    static void expectDefaultRecord(const TrimSettings& settings) {
        EXPECT_EQ(settings.version, 101);
        EXPECT_EQ(settings.maxTopBlankLines, 0);
        EXPECT_EQ(settings.maxSequentialBlankLines, 2);
        EXPECT_EQ(settings.maxOriginLines, 3);
        EXPECT_EQ(settings.keepLastChecked, 'Y');
    }
};

TEST_F(ConfigLoadTest, MissingFileGetsTheDefaultsOnTheDiskBeforeTheNoticeWaits) {
    // The first pass has no TANDRIX directory, so the loader must create it as well as the file;
    // the second has the directory but no file.
    for (bool withDirectory : {false, true}) {
        resetPlatformDouble();
        home.use();
        fs::remove_all(dir);
        if (withDirectory) {
            fs::create_directories(dir);
        }
        testing::internal::CaptureStderr();
        const Outcome o = load({}); // the keyboard input ends at the notice
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.code, ExitInputEnded) << withDirectory;
        EXPECT_TRUE(runState.suppressExitReport) << "no statistics for a configuration run";
        for (std::string_view line :
             {"An Error Occurred Reading", "Your Configuration File", "The Default Configuration",
              "Has Been Loaded. Press", "ENTER To Edit The Config"}) {
            EXPECT_TRUE(screenShows(line)) << line;
        }
        const Bytes file = readBytes<Bytes>(cnf);
        // ASSERT rather than EXPECT, because the next line takes the first 9 bytes and needs them
        // to exist. The size is the 9-byte header plus 19832 bytes of default entries. The notice
        // is still unanswered at this point, so the save cannot depend on a key being pressed.
        ASSERT_EQ(file.size(), 19841u) << "whole while the notice waits: " << withDirectory;
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 9), header(101, 0, 2, 3, 'Y'));
        EXPECT_FALSE(fs::exists(dir / "VELDRAN.$$$"));
        EXPECT_EQ(err, "veldran: " + cnf.string() +
                           " was missing or damaged: the defaults were "
                           "written to it, and `veldran /CONFIG` shows them\n");

        // The next run reads them and goes on to trim.
        const Outcome next = load({});
        EXPECT_TRUE(next.returned) << withDirectory;
        expectDefaultRecord(settings);
        EXPECT_EQ(listTexts(config.list), sortedDefaults());
    }
}

// A limit outside 0-999 is damage: that field's default is used, standard
// error and the log say so, and the file stays as it is.
TEST_F(ConfigLoadTest, LimitOutsideZeroTo999IsDamagedAndItsDefaultIsUsed) {
    // The member pointer lets one loop damage each limit in turn and find the same field again in
    // the loaded settings.
    struct Field {
        const char* name;
        std::int16_t TrimSettings::*field;
        int defaultValue;
    };
    const std::vector<Field> fields{
        {"maxTopBlankLines", &TrimSettings::maxTopBlankLines, 0},
        {"maxSequentialBlankLines", &TrimSettings::maxSequentialBlankLines, 2},
        {"maxOriginLines", &TrimSettings::maxOriginLines, 3},
    };
    for (const Field& f : fields) {
        // 0 and 999 are the accepted ends of the range, and -1 and 1000 lie just outside them. The
        // other two show that values further below zero are treated alike.
        for (int value : {-26944, -3, -1, 0, 999, 1000}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(value));
            resetPlatformDouble();
            home.use();
            // These values all differ from the defaults 0, 2, 3 and 'Y', so a loader that replaced
            // the whole record instead of the one bad field would be noticed.
            TrimSettings stored{101, 5, 6, 7, 'N'};
            stored.*f.field = static_cast<std::int16_t>(value);
            const auto a = encodeTrimSettings(stored);
            Bytes file(a.begin(), a.end());
            appendRecord(file, "kept", "as it is");
            writeConfig(file);
            // Logging is switched on after the reset, and the log is opened after writeConfig has
            // made the directory it lies in. It is closed again before it is read, so that the
            // whole text is on the disk.
            runState.loggingOn = true;
            openLogFile(LogNew);

            testing::internal::CaptureStderr();
            const Outcome o = load({});
            const std::string err = testing::internal::GetCapturedStderr();
            closeLogFile();
            std::string log = readBytes(dir / "VELDRAN.LOG");
            // If the log had no line end, find would give npos and npos + 1 is 0. Nothing would be
            // erased and the comparison below would fail on the leftover text.
            log.erase(0, log.find('\n') + 1); // the first line, with the start time

            ASSERT_TRUE(o.returned);
            const bool damaged = value < 0 || value > 999;
            EXPECT_EQ(settings.*f.field, damaged ? f.defaultValue : value);
            // Puts the stored value back into a copy and compares the whole encoding. With
            // maxTopBlankLines stored as 1000, the load gives 0, 6, 7, 'N'; after 1000 is restored
            // the bytes must equal the file's header, which proves the other fields were left
            // alone.
            TrimSettings others = settings;
            others.*f.field = stored.*f.field;
            EXPECT_EQ(encodeTrimSettings(others), a) << "the other fields as stored";
            const std::string what = std::string(f.name) + " " + std::to_string(value) +
                                     " is outside 0-999; the default " +
                                     std::to_string(f.defaultValue) + " is used";
            EXPECT_EQ(err, damaged ? "veldran: " + cnf.string() + ": " + what + "\n" : "");
            // The log names the file without its path and ends lines with CR LF, whereas standard
            // error gives the full path and a bare LF.
            EXPECT_EQ(log, damaged ? "VELDRAN.CNF: " + what + "\r\n" : "");
            EXPECT_EQ(readBytes<Bytes>(cnf), file) << "changed only by a save";
            EXPECT_EQ(listTexts(config.list), Strings{"kept"});
        }
    }
}

TEST_F(ConfigLoadTest, DamagedLimitsOfAnOlderFileGetTheirDefaultsToo) {
    // Each of the three limits is out of range, and the 8-byte record has no keep character. The
    // result must therefore be the full default record, with one line on standard error for each
    // limit.
    Bytes file = header(100, -1, 1000, -26944, 'Y', 8);
    writeConfig(file);
    testing::internal::CaptureStderr();
    const Outcome o = load({Keyn});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(o.returned);
    expectDefaultRecord(settings);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(ConfigLoadTest, CtrlCClosesTheNoticeAsEscDoes) {
    // Ctrl-C on the notice, then ESC and No on the settings screen.
    const Outcome o = load({ScriptedBreak, KeyEsc, Keyn});
    EXPECT_EQ(o.code, ExitNormal);
    EXPECT_EQ(scriptedKeysLeft(), 0u);
    EXPECT_FALSE(screenShows("One Moment Please"));
}

// A file the run cannot read gets the defaults when the run can write it, and
// ends with the open box, untouched, when it cannot. Root reads and writes
// every file, so the load runs in a child that has given root up.
TEST_F(ConfigLoadTest, UnreadableFileThatCanBeWrittenGetsTheDefaults) {
    // The exit code tells the two outcomes apart. ExitInputEnded means the defaults were saved and
    // the notice waits for a key; ExitConfigFile means the file could not be opened or replaced,
    // and its 9 bytes must still be there.
    struct Case {
        const char* what;
        fs::perms perms;
        int code;
        std::uintmax_t sizeAfter;
    };
    const std::vector<Case> cases{
        {"write only", fs::perms::owner_write, ExitInputEnded, 19841},
        {"neither read nor write", fs::perms::none, ExitConfigFile, 9},
    };
    constexpr uid_t Nobody = 65534;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(header(101, 7, 7, 7, 'N'));
        fs::permissions(cnf, c.perms);
        // Giving up root cannot be undone in the process, so it is done in a child and the parent
        // keeps its rights for the checks and the cleanup. The child leaves through _exit, which
        // runs no destructors or exit handlers, so it neither cleans up the shared directory nor
        // reports test results of its own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0) {
                // The new user must own the directories to work in them, and the file so that the
                // owner permission bits set above apply to it. This has to happen while the
                // process is still root.
                for (const fs::path& p : {home.root, home.dir, dir, cnf}) {
                    if (chown(p.c_str(), Nobody, Nobody) != 0) {
                        _exit(100);
                    }
                }
                // The user id goes last: after setuid the process would no longer have the right
                // to change its groups or group id.
                if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) {
                    _exit(101);
                }
            }
            const Outcome o = load({});
            const bool notice = screenShows("Has Been Loaded. Press");
            // The child's own EXPECT results would be lost to the parent, so everything is packed
            // into the exit status. The notice must be on the screen exactly when the defaults
            // could be written.
            _exit(o.code == c.code && notice == (c.code == ExitInputEnded) ? 0 : 102);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "100, 101: root not given up; 102: wrong outcome";
        EXPECT_EQ(fs::file_size(cnf), c.sizeAfter);
        EXPECT_FALSE(fs::exists(dir / "VELDRAN.$$$"));
        // The next pass creates its file anew instead of writing into one that still has this
        // case's permissions.
        fs::remove(cnf);
    }
}

TEST_F(ConfigLoadTest, MissingFileGetsDefaultsSavedThenTheSettingsScreen) {
    const Outcome o = load({KeyEnter});
    EXPECT_EQ(o.code, ExitInputEnded); // the keys ran out in the settings screen
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_FALSE(screenShows("An Error Occurred Reading"));
    EXPECT_TRUE(screenShows("Keep Last Checked Message Pointer?"));
    const Bytes file = readBytes<Bytes>(cnf);
    ASSERT_EQ(file.size(), 19841u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 9), header(101, 0, 2, 3, 'Y'));
    EXPECT_EQ(listTexts(saved().config.list), sortedDefaults());
}

TEST_F(ConfigLoadTest, ShortHeaderGetsDefaultsSavedBeforeTheNotice) {
    const Bytes full = header(101, 5, 6, 7, 'N');
    // Eight bytes are still too short here, because the version is 101 and its record has nine.
    // The same length under version 100 is a complete record, as
    // EightByteFileOfVersion100IsItsRecordWithAnEmptyList shows. Sizes 0 and 1 do not even hold
    // the whole version number.
    for (std::size_t size = 0; size <= 8; ++size) {
        resetPlatformDouble();
        home.use();
        Bytes file(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        writeConfig(file);
        testing::internal::CaptureStderr();
        const Outcome o = load({});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.code, ExitInputEnded) << size;
        EXPECT_EQ(fs::file_size(cnf), 19841u) << size;
        EXPECT_NE(err.find("VELDRAN.CNF was missing or damaged: the defaults were written"),
                  std::string::npos)
            << err;
        // The notice for a short file has two spaces where the one for a file that cannot be
        // opened has a full stop. The pair of checks thus proves which of the two was shown.
        EXPECT_TRUE(screenShows("Has Been Loaded  Press")) << size;
        EXPECT_FALSE(screenShows("Has Been Loaded. Press"));
        const StoredConfiguration written = saved();
        expectDefaultRecord(written.config.settings);
        EXPECT_EQ(listTexts(written.config.list), sortedDefaults()) << size;
    }
}

TEST_F(ConfigLoadTest, OlderVersionDeclinedReadsTheEntriesAsStored) {
    // Version 100 has no keep character in the file, so 'Y' is supplied although header() was
    // given 'N'. The other old versions store nine bytes and the character is taken over as it is,
    // even an 'x'.
    struct Case {
        const char* name;
        Bytes header;
        char keep; // keepLastChecked afterwards
    };
    const std::vector<Case> cases{
        {"version 100, 8-byte record", header(100, 4, 5, 6, 'N', 8), 'Y'},
        {"version 99", header(99, 4, 5, 6, 'N'), 'N'},
        {"version 0", header(0, 4, 5, 6, 'Y'), 'Y'},
        {"version -7", header(-7, 4, 5, 6, 'x'), 'x'},
    };
    for (const Case& c : cases) {
        for (KeyCode no : {KeyN, Keyn}) {
            Bytes file = c.header;
            // The entries are deliberately out of order. Declining the update must keep the stored
            // order, while an accepted merge sorts the list.
            appendRecord(file, "zulu", "last letter");
            appendRecord(file, "  ---", "dashes");
            appendRecord(file, "alpha", "first letter");
            writeConfig(file);
            const Outcome o = load({no});
            ASSERT_TRUE(o.returned) << c.name;
            EXPECT_EQ(settings.version, 101) << c.name;
            EXPECT_EQ(settings.maxTopBlankLines, 4);
            EXPECT_EQ(settings.maxSequentialBlankLines, 5);
            EXPECT_EQ(settings.maxOriginLines, 6);
            EXPECT_EQ(settings.keepLastChecked, c.keep) << c.name;
            EXPECT_EQ(listTexts(config.list), (Strings{"zulu", "  ---", "alpha"})) << c.name;
            EXPECT_EQ(commentOf(config.list, "  ---"), "dashes");
            // Trimmed for matching, and the file itself untouched.
            EXPECT_EQ(searchString(*config.list.head->text), "zulu");
            // In memory the version is already 101, but the old file must stay byte for byte the
            // same, so the question will come up again on the next run.
            EXPECT_EQ(readBytes<Bytes>(cnf), file) << c.name;
            EXPECT_FALSE(screenShows("Your Config Was Written By A Previous"));
        }
    }
}

TEST_F(ConfigLoadTest, EightByteFileOfVersion100IsItsRecordWithAnEmptyList) {
    writeConfig(header(100, 1, 9, 4, 'N', 8));
    const Outcome o = load({Keyn});
    ASSERT_TRUE(o.returned);
    EXPECT_EQ(settings.maxSequentialBlankLines, 9);
    EXPECT_EQ(settings.keepLastChecked, 'Y');
    // The file ends right after the header. That is a valid empty list and not damage, so the
    // defaults are not put in its place.
    EXPECT_EQ(config.list.head, nullptr);
    EXPECT_EQ(fs::file_size(cnf), 8u);
}

TEST_F(ConfigLoadTest, MergingDefaultsKeepsTheDefaultComments) {
    Bytes file = header(100, 4, 5, 6, 'N', 8);
    for (const DefaultSearchEntry& e : defaultSearchEntries) {
        // Every default text is present under another comment. Merging must then add no entry, and
        // the comments of the defaults must win over those in the file.
        appendRecord(file, e.text, "old comment");
    }
    writeConfig(file);
    const Outcome o = load({KeyY});
    EXPECT_EQ(o.code, ExitInputEnded); // inside the settings screen
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_TRUE(screenShows("Keep Last Checked Message Pointer?"));
    EXPECT_EQ(readBytes<Bytes>(cnf), file) << "the merged list is saved only from the screen";

    // Saved from the screen: ESC, Yes.
    EXPECT_EQ(load({KeyY, KeyEsc, KeyY}).code, ExitNormal);
    const StoredConfiguration merged = saved();
    EXPECT_EQ(merged.status, ConfigCurrent);
    // The limits 4, 5 and 6 survive the merge. The version rises to 101, and the keep character
    // becomes 'Y' because the 8-byte record had none.
    EXPECT_EQ(encodeTrimSettings(merged.config.settings), encodeTrimSettings({101, 4, 5, 6, 'Y'}));
    EXPECT_EQ(listTexts(merged.config.list), sortedDefaults());
    EXPECT_EQ(commentOf(merged.config.list, " * GT"), "GT QWK Tag Line");
    EXPECT_EQ(commentOf(merged.config.list, "RBBS-UTI"), "Line Applied By RBBS Bridge");
}

TEST_F(ConfigLoadTest, MergingAddsNewTextsOnceAndStopsAtOneThousand) {
    struct Case {
        const char* name;
        int newRecords;
        int duplicateRecords; // written before the new ones
        int added;
    };
    // The expected numbers fit a budget of 1000 in which a repeated text costs one and a new text
    // two. 600 new texts give 500, since 500 * 2 = 1000. After 990 duplicates 10 are left, enough
    // for 5 of the 20 new ones, and after 1000 duplicates nothing is left. The default entries
    // themselves do not count towards it.
    const std::vector<Case> cases{
        {"600 new", 600, 0, 500},
        {"10 new", 10, 0, 10},
        {"1000 duplicates first", 5, 1000, 0},
        {"990 duplicates first", 20, 990, 5},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        home.use();
        Bytes file = header(99, 0, 2, 3, 'Y');
        for (int d = 0; d < c.duplicateRecords; ++d) {
            // "..." is itself a default text, so these records are duplicates from the first one
            // on. Their comment must not replace the default's.
            appendRecord(file, "...", "not the default comment");
        }
        for (int n = 0; n < c.newRecords; ++n) {
            // Numbers from 1000 keep four digits, so the names sort in the order they were written
            // and the last one added is easy to work out.
            appendRecord(file, "new " + std::to_string(1000 + n), "mine");
        }
        writeConfig(file);
        const Outcome o = load({Keyy, KeyEsc, KeyY});
        EXPECT_EQ(o.code, ExitNormal) << c.name;
        // saved() returns a temporary, so the list is moved out of it before it is destroyed at
        // the end of the statement.
        const SearchList list = std::move(saved().config.list);
        EXPECT_EQ(countSearchItems(list), DefaultSearchCount + c.added) << c.name;
        EXPECT_EQ(commentOf(list, "new 1000"), c.added > 0 ? "mine" : "<missing>") << c.name;
        // Checks both sides of the cut: with 500 added, "new 1499" is the last one present and
        // "new 1500" must be missing. With none added this asks for "new 999", which was not
        // written in any case.
        EXPECT_EQ(commentOf(list, "new " + std::to_string(1000 + c.added - 1)),
                  c.added > 0 ? "mine" : "<missing>");
        EXPECT_EQ(commentOf(list, "new " + std::to_string(1000 + c.added)), "<missing>") << c.name;
        EXPECT_EQ(commentOf(list, "..."), "Starting Text Of Several Reader Quote Lines");
        const Strings texts = listTexts(list);
        EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end())) << c.name;
    }
}

TEST_F(ConfigLoadTest, MergingTakesARepeatedOldTextOnce) {
    Bytes file = header(100, 0, 2, 3, 'Y', 8);
    appendRecord(file, "MINE", "first comment");
    appendRecord(file, "MINE", "second comment");
    appendRecord(file, " * GT", "theirs");
    writeConfig(file);
    load({KeyEnter, KeyEsc, KeyY}); // Yes is selected at first; then saved
    const SearchList list = std::move(saved().config.list);
    EXPECT_EQ(countSearchItems(list), DefaultSearchCount + 1);
    // The first of two equal texts in the file wins, so the second comment is dropped and the list
    // grows by one. A text that is also a default keeps the default's comment instead.
    EXPECT_EQ(commentOf(list, "MINE"), "first comment");
    EXPECT_EQ(commentOf(list, " * GT"), "GT QWK Tag Line");
}

TEST_F(ConfigLoadTest, UnansweredUpdateQuestionSavesNothing) {
    Bytes file = header(100, 0, 2, 3, 'Y', 8);
    appendRecord(file, "kept", "as it is");
    writeConfig(file);
    // Set to a visible shape beforehand, so that the hidden cursor found afterwards must come from
    // the question.
    setCursorShape(CursorNormal);
    const Outcome o = load({});
    EXPECT_EQ(o.code, ExitInputEnded);
    EXPECT_EQ(cursorShape(), CursorHidden);
    for (std::string_view line :
         {"Your Config Was Written By A Previous", "Version Of VELDRAN.  Would You Like",
          "To Update Your Search List With New", "Items In The Default Search Listing?"}) {
        EXPECT_TRUE(screenShows(line)) << line;
    }
    EXPECT_EQ(readBytes<Bytes>(cnf), file);
    // The configuration file is the sole entry, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ConfigLoadTest, FileThatCanBeNeitherOpenedNorCreatedEndsWithCode1) {
    // Replaces the home directory set in SetUp with one that does not exist. The loader creates a
    // missing TANDRIX directory but not the home above it, so neither opening nor creating the
    // file can succeed.
    runState.gtHome = (home.dir / "no such directory").string() + "/";
    const Outcome o = load({KeyEnter});
    EXPECT_EQ(o.code, ExitConfigFile);
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_EQ(soundedTones().size(), 10u);
    EXPECT_FALSE(fs::exists(home.dir / "no such directory"));
    // Enter was scripted but not read: this error ends the run without waiting for a key.
    EXPECT_EQ(scriptedKeysLeft(), 1u);
}

// A preview writes no configuration and opens no screen: a file that is
// missing or damaged gives the defaults in memory, an older one is read as
// it is without the question, and standard error says which.
TEST_F(ConfigLoadTest, PreviewUsesTheDefaultsInMemoryAndWritesNothing) {
    Bytes older = header(99, 4, 5, 6, 'N');
    appendRecord(older, "zulu", "last letter");
    appendRecord(older, "alpha", "first letter");
    Bytes current = header(101, 1, 3, 5, 'N');
    appendRecord(current, "kept", "as it is");
    Bytes outOfRange = header(101, 1, 3, 1200, 'N');
    appendRecord(outOfRange, "kept", "as it is");
    struct Case {
        std::string what;
        bool directory; // TANDRIX is there
        // No value means the file is absent, while an empty Bytes means a file of zero bytes. The
        // loader tells them apart as "cannot be opened" and "is damaged".
        std::optional<Bytes> file;
        TrimSettings settings;
        Strings texts;
        std::string told; // on standard error, after the file's path
    };
    const TrimSettings defaults = defaultTrimSettings();
    const std::string defaultsTold =
        ": the preview uses the default settings and search list, and writes no configuration\n";
    const std::vector<Case> cases{
        {"no data directory", false, std::nullopt, defaults, sortedDefaults(),
         " cannot be opened" + defaultsTold},
        {"no configuration file", true, std::nullopt, defaults, sortedDefaults(),
         " cannot be opened" + defaultsTold},
        {"an empty file", true, Bytes{}, defaults, sortedDefaults(), " is damaged" + defaultsTold},
        {"a header cut short", true, header(101, 4, 5, 6, 'N', 7), defaults, sortedDefaults(),
         " is damaged" + defaultsTold},
        {"an older version",
         true,
         older,
         {101, 4, 5, 6, 'N'},
         {"zulu", "alpha"},
         " was written by an older version: the preview reads its list as it is and does not "
         "offer to update it\n"},
        {"the current version", true, current, {101, 1, 3, 5, 'N'}, {"kept"}, ""},
        {"a limit out of range",
         true,
         outOfRange,
         {101, 1, 3, 3, 'N'},
         {"kept"},
         ": maxOriginLines 1200 is outside 0-999; the default 3 is used\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlatformDouble();
        home.use();
        // Set after the reset and again in each pass, as the reset starts every case from a fresh
        // state.
        runState.preview = true;
        fs::remove_all(dir);
        if (c.directory) {
            fs::create_directories(dir);
        }
        if (c.file) {
            writeBytes(cnf, *c.file);
        }
        testing::internal::CaptureStderr();
        // No keys are scripted and ProgramExit is not caught, so a window that waited for an
        // answer would fail the test.
        config = loadConfigurationForPreview();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told, c.told.empty() ? "" : "veldran: " + cnf.string() + c.told);
        EXPECT_EQ(encodeTrimSettings(settings), encodeTrimSettings(c.settings));
        EXPECT_EQ(listTexts(config.list), c.texts);
        // Reading head without a null check is fine because every case expects at least one text.
        EXPECT_EQ(searchString(*config.list.head->text), c.texts.front()) << "trimmed for matching";
        EXPECT_EQ(fs::exists(dir), c.directory);
        if (c.directory) {
            // Counts the directory's entries: one when the case wrote a file, otherwise none. This
            // catches a temporary file or a log as well as a new configuration.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                      c.file ? 1 : 0);
        }
        if (c.file) {
            EXPECT_EQ(readBytes<Bytes>(cnf), *c.file);
        }
        EXPECT_TRUE(screenIsBlank());
        EXPECT_FALSE(runState.suppressExitReport) << "the run goes on and reports";
    }
}

class UpdateQuestionTest : public ::testing::Test {
  protected:
    void SetUp() override { resetPlatformDouble(); }
};

// Yes is selected at the start. Left and Right both swap the two buttons, so one press of either
// selects No and a second returns to Yes. The letters answer at once without Enter and whatever is
// selected, as {KeyRight, KeyY} shows.
TEST_F(UpdateQuestionTest, KeysChooseOrSwap) {
    struct Case {
        Keys keys;
        bool yes;
    };
    const std::vector<Case> cases{
        {{KeyEnter}, true},
        {{KeyRight, KeyEnter}, false},
        {{KeyLeft, KeyEnter}, false},
        {{KeyLeft, KeyRight, KeyEnter}, true},
        {{KeyN}, false},
        {{Keyn}, false},
        {{KeyY}, true},
        {{Keyy}, true},
        {{KeyRight, KeyY}, true},
        {{KeyX, KeyEsc, KeyUp, 0x004E, KeyN}, false}, // others ignored, N by its whole code
        {{KeySpace, KeyTab, KeyEnter}, true},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        scriptKeys(c.keys);
        EXPECT_EQ(askUpdateQuestion(), c.yes) << c.keys.size();
        // This also guards the case with ignored keys: if 0x004E were taken for N, the answer
        // would still be false, but the final KeyN would be left unread.
        EXPECT_EQ(scriptedKeysLeft(), 0u);
        EXPECT_TRUE(screenIsBlank()) << "the question is closed";
    }
}

TEST_F(UpdateQuestionTest, SelectedButtonIsBlackWithAYellowLetter) {
    struct Cells {
        int column;
        char ch;
        std::uint8_t attr;
    };
    // Print column c of the window from column 19 is screen column 20 + c; the
    // buttons stand on screen row 15.
    const std::vector<Cells> yesSelected{{35, ' ', 0x4F}, {36, 'N', 0x4F}, {37, 'o', 0x4E},
                                         {38, ' ', 0x4E}, {42, ' ', 0x0E}, {43, 'Y', 0x0E},
                                         {44, 'e', 0x0F}, {46, ' ', 0x0F}};
    const std::vector<Cells> noSelected{{35, ' ', 0x0E}, {36, 'N', 0x0E}, {37, 'o', 0x0F},
                                        {38, ' ', 0x0F}, {42, ' ', 0x4F}, {43, 'Y', 0x4F},
                                        {44, 'e', 0x4E}, {46, ' ', 0x4E}};
    for (const auto& [keys, cells] :
         {std::pair{Keys{}, yesSelected}, std::pair{Keys{KeyRight}, noSelected},
          std::pair{Keys{KeyLeft, KeyLeft}, yesSelected}}) {
        resetPlatformDouble();
        scriptKeys(keys);
        // The scripts hold no Enter on purpose. An answer would close the window, whereas running
        // out of keys throws while it is still drawn, so its cells can be read afterwards.
        try {
            askUpdateQuestion();
            ADD_FAILURE() << "answered without Enter";
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, ExitInputEnded);
        }
        for (const Cells& c : cells) {
            EXPECT_EQ(screenCell(c.column, 15).ch, static_cast<std::uint8_t>(c.ch)) << c.column;
            EXPECT_EQ(screenCell(c.column, 15).attr, c.attr) << keys.size() << "/" << c.column;
        }
        // Question text: yellow on red.
        int firstLetter = 1;
        // Row 10 holds the line that starts with "Your", so its first Y marks the start of the
        // text. The bound stops the search at the last column if there is none, and the colour
        // check then looks at that cell.
        while (firstLetter < ScreenColumns && screenCell(firstLetter, 10).ch != 'Y') {
            ++firstLetter;
        }
        EXPECT_EQ(screenCell(firstLetter, 10).attr, 0x4E);
    }
}

TEST_F(UpdateQuestionTest, ReadErrorNoticeClosesOnAnyKey) {
    // Enter, ESC, a letter and a function key stand for the different kinds of key; each must take
    // the notice off the screen.
    for (KeyCode key : {KeyEnter, KeyEsc, KeyX, KeyF1}) {
        resetPlatformDouble();
        scriptKeys({key});
        showReadErrorNotice(ReadErrorShortFile);
        EXPECT_TRUE(screenIsBlank()) << key;
    }
}

} // namespace
