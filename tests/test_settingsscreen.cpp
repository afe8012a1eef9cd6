// The settings screen driven by scripted keys: the fields' editing keys, the
// moves between fields, the help windows, the save prompt and what a save
// writes, the list editor and the shell reached from it.
#include "config/configload.h"
#include "config/dosshell.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "config/settingsscreen.h"
#include "platform/breaks.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Keys = std::vector<KeyCode>;

// A key code is compared whole: the low byte is the character and the high byte tells apart keys
// that give the same one. Upper and lower case letters of one key differ in the low byte alone,
// 0x1559 against 0x1579, so both have to be tried.
constexpr KeyCode KeyY = 0x1559;
constexpr KeyCode Keyy = 0x1579;
constexpr KeyCode KeyN = 0x314E;
constexpr KeyCode Keyn = 0x316E;
constexpr KeyCode KeyC = 0x2E43;
constexpr KeyCode Keyc = 0x2E63;
constexpr KeyCode KeyX = 0x2D78;
constexpr KeyCode KeyPlus = 0x0D2B;
constexpr KeyCode KeyPadPlus = 0x4E2B;
constexpr KeyCode KeyMinus = 0x0C2D;
constexpr KeyCode KeyPadMinus = 0x4A2D;
// Shares its low byte, 0x31, with Key1. A screen that looked at the character alone would take it
// for a typed digit, and KeyTable expects it to be ignored on a number.
constexpr KeyCode KeyPad1 = 0x4F31; // "1" of the numeric pad
constexpr KeyCode Key0 = 0x0B30;
constexpr KeyCode Key1 = 0x0231;
constexpr KeyCode Key7 = 0x0837;
constexpr KeyCode Key8 = 0x0938;
constexpr KeyCode Key9 = 0x0A39;

// Where the screen shows the values: numeric field k at screen columns 66 to
// 68 of row 10 + k, the keep switch at column 67 of row 13.
constexpr int ValueColumn = 66;
constexpr int FirstValueRow = 10;
constexpr int KeepColumn = 67;
constexpr int KeepRow = 13;
constexpr std::uint8_t ValueAttr = 0x1E;     // yellow on blue
constexpr std::uint8_t HighlightAttr = 0x71; // blue on light grey

// Takes plain ints so that a case can start from values no field can display, such as 1000 or -5.
// The leading 101 is also the first number of the saved record, seen as the bytes 101, 0 at the
// start of the file.
TrimSettings record(int top, int sequential, int origin, char keep) {
    return {101, static_cast<std::int16_t>(top), static_cast<std::int16_t>(sequential),
            static_cast<std::int16_t>(origin), keep};
}

// Reads the three cells as they are, blanks included, so a field after a deletion compares as "23
// " and not as "23".
std::string fieldText(int field) {
    std::string out;
    for (int c = 0; c < 3; ++c) {
        out.push_back(static_cast<char>(screenCell(ValueColumn + c, FirstValueRow + field).ch));
    }
    return out;
}

char keepText() {
    return static_cast<char>(screenCell(KeepColumn, KeepRow).ch);
}

// Field 3 is the keep switch, which has a single cell in another column. A numeric field is
// represented by its first digit's cell, so the highlight is judged from that cell alone.
Cell valueCell(int field) {
    return field == 3 ? screenCell(KeepColumn, KeepRow)
                      : screenCell(ValueColumn, FirstValueRow + field);
}

// The highlighted field, or -1 when none or more than one is.
int highlightedField() {
    int found = -1;
    for (int f = 0; f < 4; ++f) {
        if (valueCell(f).attr == HighlightAttr) {
            // A second highlighted field gives -1 too, so a move that lights the new field without
            // restoring the old one fails the test instead of reporting the first one found.
            if (found >= 0) {
                return -1;
            }
            found = f;
        }
    }
    return found;
}

// The screen column where a row's cells spell the text, or 0.
int columnOf(int row, std::string_view text) {
    // Columns count from 1, which leaves 0 free to mean "not found". The bound keeps the last
    // compared cell on the screen: a text of 35 characters is tried up to ScreenColumns - 34.
    for (int start = 1; start + static_cast<int>(text.size()) - 1 <= ScreenColumns; ++start) {
        bool match = true;
        for (std::size_t i = 0; i < text.size() && match; ++i) {
            match = screenCell(start + static_cast<int>(i), row).ch ==
                    static_cast<unsigned char>(text[i]);
        }
        if (match) {
            return start;
        }
    }
    return 0;
}

// Tells that a text is somewhere on the screen, not where. It suits checks that a window is open
// or gone; checks of position go through screenRowText, screenCell or columnOf.
bool screenShows(std::string_view text) {
    return screenText().find(text) != std::string::npos;
}

// The screen runs until the keys run out (code 7) or the save prompt ends
// it; the record and the virtual screen show where it stopped.
class SettingsScreenTest : public ::testing::Test {
  protected:
    // The order of these members matters: cnf is built from home.dir and settings refers into
    // config, so home and config have to be declared, and thus initialised, before them.
    TempGtHome home{"screen"};
    fs::path cnf = home.dir / "TANDRIX" / "VELDRAN.CNF";
    Configuration config;
    // A reference, not a copy: what the screen changes in the configuration is what the assertions
    // read after a run.
    TrimSettings& settings = config.settings;

    void SetUp() override {
        resetPlatformDouble();
        // The configuration file's directory has to exist before a save can create the file. The
        // file itself is not created, so a test that needs earlier contents writes them first.
        fs::create_directories(home.dir / "TANDRIX");
        home.use();
    }
    // The shell hook outlives the fixture object, so it is cleared after each test; otherwise
    // recordingShell would stay installed for tests that never asked for it.
    void TearDown() override { setDosShellHooks({}); }

    // The screen on the configuration, and the save when it is asked for.
    int run(const TrimSettings& start, const Keys& keys) {
        // Only the settings are replaced. The search list in config stays as the test left it, so
        // a test fills the list before calling run, and one that loops has to clear it between
        // passes.
        settings = start;
        scriptKeys(keys);
        // A script without an ending always comes back as ExitInputEnded, with the virtual screen
        // frozen at the moment the next key was wanted. ExitNormal therefore means that the save
        // prompt was answered with Yes or No.
        return exitCodeOf([&] { editConfiguration(config); });
    }

    // Numeric field under the cursor, and the edit position there.
    int cursorField() const { return cursorRow() - FirstValueRow; }
    // Meaningful on a numeric field only, where it runs from 0 to 2. On the keep switch the cursor
    // is at column 67 and this would give 1, which is why KeyTable compares the raw column there.
    int cursorPosition() const { return cursorColumn() - ValueColumn; }
};

TEST_F(SettingsScreenTest, OpensWithTheRecordsValuesAndTheFirstFieldSelected) {
    // With no keys at all the run stops at the first read, so the assertions see the screen
    // exactly as it was first drawn.
    EXPECT_EQ(run(record(0, 2, 3, 'Y'), {}), ExitInputEnded);
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_EQ(fieldText(0), "000");
    EXPECT_EQ(fieldText(1), "002");
    EXPECT_EQ(fieldText(2), "003");
    EXPECT_EQ(keepText(), 'Y');
    EXPECT_EQ(highlightedField(), 0);
    for (int f = 1; f < 4; ++f) {
        EXPECT_EQ(valueCell(f).attr, ValueAttr) << f;
    }
    EXPECT_EQ(cursorColumn(), 66);
    EXPECT_EQ(cursorRow(), 10);
    EXPECT_EQ(cursorShape(), CursorNormal);
    // The cursor moves inside the settings window's interior.
    EXPECT_EQ(textWindowLeft(), 7);
    // The frame runs from column 6, row 7 to column 74, row 17, so the interior is columns 7 to 73
    // and rows 8 to 16.
    EXPECT_EQ(textWindowTop(), 8);
    EXPECT_EQ(textWindowRight(), 73);
    EXPECT_EQ(textWindowBottom(), 16);
}

TEST_F(SettingsScreenTest, LayoutOfLabelsTitleAndKeyLine) {
    run(record(0, 2, 3, 'Y'), {});
    const std::vector<std::pair<int, std::string>> rows{
        {2, "VELDRAN 1.10"},
        {10, "Maximum Blank Lines To Allow At Top Of Message.....[000]"},
        {11, "Maximum Sequential Blank Lines To Allow............[002]"},
        {12, "Maximum Total Origin Lines To Allow................[003]"},
        {13, "Keep Last Checked Message Pointer?..................[Y]"},
        {15, "F1 Help  F2 Active Keys  F3 Edit Remove List"},
    };
    // The search accepts the text anywhere in its row; the exact columns are pinned by the single
    // cells checked below.
    for (const auto& [row, text] : rows) {
        EXPECT_NE(screenRowText(row).find(text), std::string::npos) << row;
    }
    // Labels start at print column 6: screen column 13, white on blue, the
    // dots light cyan and the brackets white.
    EXPECT_EQ(screenCell(13, 10).ch, ' ');
    // The first label is 46 characters and 5 dots long. Starting at column 14 it puts the first
    // dot at 60, the bracket at 65 and the digits at 66 to 68, which is where ValueColumn comes
    // from.
    EXPECT_EQ(screenCell(14, 10).ch, 'M');
    EXPECT_EQ(screenCell(14, 10).attr, 0x1F);
    EXPECT_EQ(screenCell(60, 10).ch, '.');
    EXPECT_EQ(screenCell(60, 10).attr, 0x1B);
    EXPECT_EQ(screenCell(65, 10).ch, '[');
    EXPECT_EQ(screenCell(65, 10).attr, 0x1F);
    // Frames and shadows: the settings window double-framed, the title single.
    EXPECT_EQ(screenCell(6, 7).ch, 0xC9);
    EXPECT_EQ(screenCell(74, 17).ch, 0xBC);
    EXPECT_EQ(screenCell(30, 1).ch, 0xDA);
    EXPECT_EQ(screenCell(30, 1).attr, 0x1E);
    EXPECT_EQ(screenCell(76, 17).attr, 0x08) << "grey shadow";
    // The key line: keys yellow, their meaning light cyan.
    const int f1 = static_cast<int>(screenRowText(15).find("F1")) + 1;
    // The offset found in the row string counts from 0 and screen columns from 1, hence the added
    // 1. Three columns further on is the "H" of "Help", the first letter of the meaning.
    EXPECT_EQ(screenCell(f1, 15).attr, 0x1E);
    EXPECT_EQ(screenCell(f1 + 3, 15).attr, 0x1B);
}

// One row of KeyTable: the record to start from and the keys, then what must be seen when the keys
// run out. For the keep field, number 3, position is not looked at and stands as 0.
struct KeyCase {
    const char* what;
    TrimSettings start;
    Keys keys;
    std::array<const char*, 3> fields;
    char keep;
    int field;
    int position; // on a numeric field
};

// Each case starts a new screen and none contains ESC, so the edits are observed on the screen
// before any save has turned the fields into numbers.
TEST_F(SettingsScreenTest, KeyTable) {
    // Typing overwrites and advances, stopping at the last position: 7, 8, 9, 1 on "002" gives
    // "702", "782", "789", "781". Del closes the gap and fills with a blank at the end, so "123"
    // becomes "23 ", while Backspace steps left and blanks that character, so "123" becomes "1 3".
    // Plus and minus read the text as a number: "1 5" counts as 1 and becomes "002", " 15" becomes
    // "016". Minus stops at 0 on the top field and at 1 on the two others, but a sequential 0 is
    // not raised to 1.
    const std::vector<KeyCase> cases{
        {"digit on 002", record(0, 2, 3, 'Y'), {KeyDown, Key7}, {"000", "702", "003"}, 'Y', 1, 1},
        {"digits replace the third character",
         record(0, 2, 3, 'Y'),
         {KeyDown, Key7, Key8, Key9, Key1},
         {"000", "781", "003"},
         'Y',
         1,
         2},
        {"space stores a blank",
         record(123, 2, 3, 'Y'),
         {KeyRight, KeySpace},
         {"1 3", "002", "003"},
         'Y',
         0,
         2},
        {"del at position 0", record(123, 2, 3, 'Y'), {KeyDel}, {"23 ", "002", "003"}, 'Y', 0, 0},
        {"del in the middle keeps the position",
         record(123, 2, 3, 'Y'),
         {KeyRight, KeyDel},
         {"13 ", "002", "003"},
         'Y',
         0,
         1},
        {"backspace at position 2",
         record(123, 2, 3, 'Y'),
         {KeyRight, KeyRight, KeyBackspace},
         {"1 3", "002", "003"},
         'Y',
         0,
         1},
        {"backspace at position 0",
         record(123, 2, 3, 'Y'),
         {KeyBackspace},
         {"123", "002", "003"},
         'Y',
         0,
         0},
        {"left stops at 0",
         record(0, 2, 3, 'Y'),
         {KeyRight, KeyLeft, KeyLeft},
         {"000", "002", "003"},
         'Y',
         0,
         0},
        {"right stops at 2",
         record(0, 2, 3, 'Y'),
         {KeyRight, KeyRight, KeyRight},
         {"000", "002", "003"},
         'Y',
         0,
         2},
        {"plus", record(0, 2, 3, 'Y'), {KeyDown, KeyPlus}, {"000", "003", "003"}, 'Y', 1, 0},
        {"plus of the pad", record(0, 2, 3, 'Y'), {KeyPadPlus}, {"001", "002", "003"}, 'Y', 0, 0},
        {"plus stops at 999", record(999, 2, 3, 'Y'), {KeyPlus}, {"999", "002", "003"}, 'Y', 0, 0},
        {"plus keeps the position",
         record(5, 2, 3, 'Y'),
         {KeyRight, KeyRight, KeyPlus},
         {"006", "002", "003"},
         'Y',
         0,
         2},
        {"minus", record(7, 2, 3, 'Y'), {KeyMinus}, {"006", "002", "003"}, 'Y', 0, 0},
        {"minus of the pad",
         record(0, 2, 3, 'Y'),
         {KeyDown, KeyDown, KeyPadMinus},
         {"000", "002", "002"},
         'Y',
         2,
         0},
        {"minus stops at 0 on the top field",
         record(0, 2, 3, 'Y'),
         {KeyMinus},
         {"000", "002", "003"},
         'Y',
         0,
         0},
        {"minus stops at 1 on the sequential field",
         record(0, 1, 3, 'Y'),
         {KeyDown, KeyMinus},
         {"000", "001", "003"},
         'Y',
         1,
         0},
        {"minus stops at 1 on the origin field",
         record(0, 2, 1, 'Y'),
         {KeyUp, KeyUp, KeyMinus},
         {"000", "002", "001"},
         'Y',
         2,
         0},
        {"minus leaves 0 on the sequential field",
         record(0, 0, 3, 'Y'),
         {KeyDown, KeyMinus},
         {"000", "000", "003"},
         'Y',
         1,
         0},
        {"plus reads a number up to the first space",
         record(115, 2, 3, 'Y'),
         {KeyRight, KeySpace, KeyPlus},
         {"002", "002", "003"},
         'Y',
         0,
         2},
        {"plus reads a blank field as 0",
         record(5, 2, 3, 'Y'),
         {KeySpace, KeySpace, KeySpace, KeyPlus},
         {"001", "002", "003"},
         'Y',
         0,
         2},
        {"plus skips leading spaces",
         record(15, 2, 3, 'Y'),
         {KeySpace, KeyPlus},
         {"016", "002", "003"},
         'Y',
         0,
         1},
        {"letters and pad digits do nothing on a number",
         record(0, 2, 3, 'Y'),
         {KeyY, Keyn, KeyPad1, KeyX},
         {"000", "002", "003"},
         'Y',
         0,
         0},
        {"n on the keep field",
         record(0, 2, 3, 'Y'),
         {KeyUp, Keyn},
         {"000", "002", "003"},
         'N',
         3,
         0},
        {"Y on the keep field",
         record(0, 2, 3, 'N'),
         {KeyUp, KeyY},
         {"000", "002", "003"},
         'Y',
         3,
         0},
        {"plus toggles", record(0, 2, 3, 'Y'), {KeyUp, KeyPlus}, {"000", "002", "003"}, 'N', 3, 0},
        {"minus toggles back",
         record(0, 2, 3, 'Y'),
         {KeyUp, KeyMinus, KeyPadMinus},
         {"000", "002", "003"},
         'Y',
         3,
         0},
        {"toggle turns any other byte into Y",
         record(0, 2, 3, 'X'),
         {KeyUp, KeyPlus},
         {"000", "002", "003"},
         'Y',
         3,
         0},
        {"editing keys do nothing on the keep field",
         record(0, 2, 3, 'Y'),
         {KeyUp, Key1, Key0, KeySpace, KeyDel, KeyBackspace, KeyLeft, KeyRight},
         {"000", "002", "003"},
         'Y',
         3,
         0},
        {"down from the keep field wraps",
         record(0, 2, 3, 'Y'),
         {KeyUp, KeyDown},
         {"000", "002", "003"},
         'Y',
         0,
         0},
        {"enter from the keep field wraps",
         record(0, 2, 3, 'Y'),
         {KeyEnter, KeyEnter, KeyEnter, KeyEnter},
         {"000", "002", "003"},
         'Y',
         0,
         0},
        {"a new field starts at its first character",
         record(0, 2, 3, 'Y'),
         {KeyRight, KeyRight, KeyDown},
         {"000", "002", "003"},
         'Y',
         1,
         0},
        {"settings beyond three digits show at the bounds",
         record(1000, -5, 3, 'Y'),
         {},
         {"999", "000", "003"},
         'Y',
         0,
         0},
    };
    for (const KeyCase& c : cases) {
        resetPlatformDouble();
        home.use();
        // Input running out is the expected end. Any other code would mean that one of the editing
        // keys had left the screen.
        EXPECT_EQ(run(c.start, c.keys), ExitInputEnded) << c.what;
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(fieldText(f), c.fields[f]) << c.what << ", field " << f;
        }
        EXPECT_EQ(keepText(), c.keep) << c.what;
        // The switch is checked in the record as well as on the screen, because its keys change
        // the record at once. The limits behave otherwise: a start value of 1000 is displayed as
        // "999" while the record still holds 1000.
        EXPECT_EQ(settings.keepLastChecked, c.keep) << c.what;
        EXPECT_EQ(highlightedField(), c.field) << c.what;
        // The keep switch has one cell and no edit position, so the cursor is compared with its
        // fixed place instead.
        if (c.field == 3) {
            EXPECT_EQ(cursorColumn(), KeepColumn) << c.what;
            EXPECT_EQ(cursorRow(), KeepRow) << c.what;
        } else {
            EXPECT_EQ(cursorField(), c.field) << c.what;
            EXPECT_EQ(cursorPosition(), c.position) << c.what;
        }
        // Editing reaches the record's limits only through a save.
        EXPECT_EQ(settings.maxTopBlankLines, c.start.maxTopBlankLines) << c.what;
        EXPECT_EQ(settings.maxOriginLines, c.start.maxOriginLines) << c.what;
    }
}

// The save prompt's keys: what each sequence chose.
enum Outcome { Saved, NotSaved, BackToEditing };

// Two observations tell the three outcomes apart. Saved and NotSaved both end with ExitNormal and
// differ in the file; NotSaved and BackToEditing both leave the file alone and differ in the exit
// code, since after a return to editing the script runs dry.
TEST_F(SettingsScreenTest, SavePromptKeys) {
    struct Case {
        Keys keys;
        Outcome outcome;
    };
    // The choices form a ring in the order No, Yes, Cancel, starting on Yes: Right leads to
    // Cancel, then No, then Yes again. A letter decides at once whatever is selected, so Right
    // followed by Y still saves. The code 0x0059 has the character "Y" with a zero high byte and
    // must not count as that key.
    const std::vector<Case> cases{
        {{KeyY}, Saved},
        {{Keyy}, Saved},
        {{KeyEnter}, Saved}, // Yes is selected at first
        {{KeyN}, NotSaved},
        {{Keyn}, NotSaved},
        {{KeyLeft, KeyEnter}, NotSaved},
        {{KeyLeft, KeyLeft, KeyEnter}, BackToEditing}, // from No round to Cancel
        {{KeyRight, KeyEnter}, BackToEditing},
        {{KeyRight, KeyRight, KeyEnter}, NotSaved}, // from Cancel round to No
        {{KeyRight, KeyRight, KeyRight, KeyEnter}, Saved},
        {{KeyC}, BackToEditing},
        {{Keyc}, BackToEditing},
        {{KeyX, KeyUp, KeySpace, 0x0059, KeyN}, NotSaved}, // others ignored
        {{KeyRight, KeyY}, Saved},
        {{KeyEsc}, BackToEditing},
        {{ScriptedBreak}, BackToEditing}, // Ctrl-C is ESC
        {{KeyRight, ScriptedBreak}, BackToEditing},
    };
    // Three bytes cannot be mistaken for a nine-byte record, so any write to the file shows.
    const Bytes before{1, 2, 3};
    for (const Case& c : cases) {
        resetPlatformDouble();
        home.use();
        writeBytes(cnf, before);
        // An edit comes first, raising the sequential limit from 2 to 3, so that a save can be
        // recognised by the new value and not merely by the file having been rewritten.
        Keys keys{KeyDown, KeyPlus, KeyEsc};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        const int code = run(record(0, 2, 3, 'Y'), keys);
        const Bytes after = readBytes<Bytes>(cnf);
        switch (c.outcome) {
        case Saved:
            EXPECT_EQ(code, ExitNormal) << c.keys.size();
            // Four 16-bit numbers, low byte first, then the keep letter: 101, 0, 3, 3 and "Y". The
            // list is empty here, so the file ends after these nine bytes and nothing of its old
            // contents remains.
            EXPECT_EQ(after, Bytes({101, 0, 0, 0, 3, 0, 3, 0, 'Y'})) << c.keys.size();
            break;
        case NotSaved:
            EXPECT_EQ(code, ExitNormal) << c.keys.size();
            EXPECT_EQ(after, before) << c.keys.size();
            break;
        case BackToEditing:
            EXPECT_EQ(code, ExitInputEnded) << c.keys.size();
            EXPECT_EQ(after, before) << c.keys.size();
            // The exit code alone would be the same if the script had run out with the prompt
            // still open; the missing question and the visible cursor show that editing had
            // resumed.
            EXPECT_FALSE(screenShows("Do You Wish To Save The")) << c.keys.size();
            EXPECT_EQ(cursorShape(), CursorNormal);
            break;
        }
    }
}

TEST_F(SettingsScreenTest, SavePromptShowsYesSelected) {
    // The script ends on ESC itself, which leaves the prompt open for inspection.
    EXPECT_EQ(run(record(0, 2, 3, 'Y'), {KeyEsc}), ExitInputEnded);
    EXPECT_EQ(cursorShape(), CursorHidden);
    EXPECT_NE(screenRowText(10).find("Do You Wish To Save The"), std::string::npos);
    EXPECT_NE(screenRowText(11).find("Changes Back To Your"), std::string::npos);
    EXPECT_NE(screenRowText(12).find("Configuration File?"), std::string::npos);
    EXPECT_NE(screenRowText(14).find(" No    Yes    Cancel "), std::string::npos);
    // Print column c of the prompt from column 22 is screen column 23 + c.
    struct Expected {
        int column;
        char ch;
        std::uint8_t attr;
    };
    // In each choice the leading blank and the first letter are white and the rest is yellow.
    // Selection changes the background alone: the high half of the attribute is 1 on the selected
    // choice and 3 on the others, so "Y" is 0x1F while "N" is 0x3F.
    const std::vector<Expected> row14{
        {32, ' ', 0x3F}, {33, 'N', 0x3F}, {34, 'o', 0x3E},                  // No: on cyan
        {38, ' ', 0x1F}, {39, 'Y', 0x1F}, {40, 'e', 0x1E}, {42, ' ', 0x1E}, // Yes: on blue
        {45, ' ', 0x3F}, {46, 'C', 0x3F}, {47, 'a', 0x3E},                  // Cancel: on cyan
    };
    for (const Expected& e : row14) {
        EXPECT_EQ(screenCell(e.column, 14).ch, static_cast<std::uint8_t>(e.ch)) << e.column;
        EXPECT_EQ(screenCell(e.column, 14).attr, e.attr) << e.column;
    }
    EXPECT_EQ(screenCell(34, 10).attr, 0x3E) << "question yellow on cyan";
    EXPECT_EQ(screenCell(22, 9).ch, 0xDA);

    // A second run from a fresh screen moves the selection one step left. "N" and "Y" must
    // exchange backgrounds, which shows that the old choice is redrawn as well as the new one.
    resetPlatformDouble();
    home.use();
    run(record(0, 2, 3, 'Y'), {KeyEsc, KeyLeft});
    EXPECT_EQ(screenCell(33, 14).attr, 0x1F) << "No selected";
    EXPECT_EQ(screenCell(39, 14).attr, 0x3F);
}

TEST_F(SettingsScreenTest, CancelReturnsToTheSameFieldAndPosition) {
    // Down and Right put the cursor on the 5 of "456". ESC opens the prompt, c closes it, and the
    // 0 then replaces that 5 and moves the cursor on to position 2.
    EXPECT_EQ(run(record(123, 456, 789, 'Y'), {KeyDown, KeyRight, KeyEsc, Keyc, Key0}),
              ExitInputEnded);
    EXPECT_EQ(fieldText(1), "406") << "the digit lands where editing stopped";
    EXPECT_EQ(highlightedField(), 1);
    EXPECT_EQ(cursorPosition(), 2);
    EXPECT_EQ(cursorShape(), CursorNormal);
    // This cell held the "e" of "Yes" while the prompt was open and is blank in the settings
    // window.
    EXPECT_EQ(screenCell(40, 14).ch, ' ') << "the prompt is closed";
}

// A save reads the fields by the same rule as plus and minus: leading blanks are skipped, the
// number ends at the next blank and an empty field is 0. The origin limit is then raised to at
// least 1, while the top limit may stay 0.
TEST_F(SettingsScreenTest, YesStoresTheFieldsAsNumbers) {
    struct Case {
        const char* what;
        TrimSettings start;
        Keys edits;
        std::array<std::int16_t, 3> stored;
        char keep;
    };
    const std::vector<Case> cases{
        {"unchanged", record(0, 2, 3, 'Y'), {}, {0, 2, 3}, 'Y'},
        {"origin 000 stores 1",
         record(0, 2, 3, 'Y'),
         {KeyUp, KeyUp, Key0, Key0, Key0},
         {0, 2, 1},
         'Y'},
        {"three spaces store 0",
         record(12, 2, 3, 'Y'),
         {KeySpace, KeySpace, KeySpace},
         {0, 2, 3},
         'Y'},
        {"1, space, 5 stores 1", record(115, 2, 3, 'Y'), {KeyRight, KeySpace}, {1, 2, 3}, 'Y'},
        {"digits typed", record(0, 2, 3, 'Y'), {KeyDown, Key9, Key9, Key9}, {0, 999, 3}, 'Y'},
        {"keep switched off", record(0, 2, 3, 'Y'), {KeyUp, KeyN}, {0, 2, 3}, 'N'},
        {"a blank origin field stores 1",
         record(0, 2, 3, 'Y'),
         {KeyDown, KeyDown, KeyDel, KeyDel, KeyDel},
         {0, 2, 1},
         'Y'},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        home.use();
        // One entry in the list lets the size check prove that a save writes the list behind the
        // record and not the record alone.
        appendSearchItem(config.list, "ABC", "a comment");
        Keys keys = c.edits;
        keys.push_back(KeyEsc);
        keys.push_back(KeyY);
        // ASSERT is used here and for the size because the later checks depend on them: without a
        // completed save the file could be too short for the ranges taken from it.
        ASSERT_EQ(run(c.start, keys), ExitNormal) << c.what;
        EXPECT_EQ(settings.maxTopBlankLines, c.stored[0]) << c.what;
        EXPECT_EQ(settings.maxSequentialBlankLines, c.stored[1]) << c.what;
        EXPECT_EQ(settings.maxOriginLines, c.stored[2]) << c.what;
        const Bytes file = readBytes<Bytes>(cnf);
        ASSERT_EQ(file.size(), 9u + 148u) << c.what << ": the record, then the one entry";
        // The expected bytes come from the numbers in the case, not from the settings after the
        // run, so a wrong value in the record cannot hide itself in the comparison.
        const auto expected =
            encodeTrimSettings({101, c.stored[0], c.stored[1], c.stored[2], c.keep});
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 9), Bytes(expected.begin(), expected.end()))
            << c.what;
        EXPECT_EQ(std::string(file.begin() + 9, file.begin() + 12), "ABC") << c.what;
        // config lives through the whole loop. Without this the second case would save two
        // entries, 9 + 296 bytes, and fail the size check.
        clearSearchList(config.list);
    }
}

TEST_F(SettingsScreenTest, NoKeepsTheFileAndTheLimits) {
    appendSearchItem(config.list, "ABC", "");
    // The 9 turns the top field into "904" on the screen, Up wraps to the keep switch and N
    // changes it; then ESC and N leave without saving. The limit must still be 4 afterwards.
    EXPECT_EQ(run(record(4, 5, 6, 'Y'), {Key9, KeyUp, KeyN, KeyEsc, KeyN}), ExitNormal);
    // No file was written beforehand, so its absence shows that the save was never started.
    EXPECT_FALSE(fs::exists(cnf));
    EXPECT_EQ(settings.maxTopBlankLines, 4);
    // The keep switch is changed in the record at once; the program ends
    // before anything could use it.
    EXPECT_EQ(settings.keepLastChecked, 'N');
}

// The help windows: what F1 shows on each field and F2 anywhere.
TEST_F(SettingsScreenTest, HelpKeysShowTheirTopicAndReturn) {
    // moves leads to the field, key opens the help, and row and text say where a line of that help
    // must appear.
    struct Case {
        Keys moves;
        int field;
        KeyCode key;
        int row;
        const char* text;
    };
    const std::vector<Case> cases{
        {{}, 0, KeyF1, 10, "This Is The Maximum Number Of Blank"},
        {{KeyDown}, 1, KeyF1, 9, "This Is The Maximum Number Of Sequential Blank"},
        {{KeyDown, KeyDown}, 2, KeyF1, 10, "This Is The Maximum Number Lines To Allow"},
        {{KeyUp}, 3, KeyF1, 9, "When This Is Y, Veldran Remembers The Last"},
        {{KeyDown, KeyDown}, 2, KeyF2, 9, "Active Key Help"},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        Keys keys = c.moves;
        // Right moves the cursor to position 1 on a numeric field, so that a return to position 0
        // would be noticed. On the keep switch it has no effect.
        keys.push_back(KeyRight);
        keys.push_back(c.key);
        // The first run stops while the help window waits for its key, so the window and the
        // hidden cursor can be examined.
        EXPECT_EQ(run(record(0, 2, 3, 'Y'), keys), ExitInputEnded);
        EXPECT_NE(screenRowText(c.row).find(c.text), std::string::npos) << c.text;
        EXPECT_EQ(cursorShape(), CursorHidden) << c.text;

        // Any key closes the help; the cursor is back where it was.
        resetPlatformDouble();
        const int fieldBefore = c.field;
        // The same script with one more key closes the window. X does nothing on any field, so if
        // it were passed on to the settings screen it would not disturb the result.
        keys.push_back(KeyX);
        EXPECT_EQ(run(record(0, 2, 3, 'Y'), keys), ExitInputEnded);
        EXPECT_FALSE(screenShows(c.text)) << c.text;
        EXPECT_EQ(cursorShape(), CursorNormal) << c.text;
        EXPECT_EQ(highlightedField(), fieldBefore) << c.text;
        if (fieldBefore < 3) {
            EXPECT_EQ(cursorPosition(), 1) << c.text;
            EXPECT_EQ(cursorField(), fieldBefore) << c.text;
        }
        // The help window lies over this label, so finding it whole shows that the covered cells
        // were put back.
        EXPECT_TRUE(screenShows("Maximum Blank Lines To Allow At Top Of Message")) << c.text;
    }
}

// Calls the help windows directly, with no settings screen beneath. The screen is blank before,
// which lets a test demand that it be blank again afterwards; no files are involved, so there is
// no temporary home.
class SettingsHelpTest : public ::testing::Test {
  protected:
    void SetUp() override { resetPlatformDouble(); }
};

// Help window from column 13, row 8: print column c is screen column 14 + c,
// row r is screen row 8 + r.
TEST_F(SettingsHelpTest, ActiveKeyHelpLayoutAndColours) {
    try {
        // With no key scripted, the wait inside the window ends in a ProgramExit and the window
        // stays on the virtual screen for the checks below. A normal return would mean that it had
        // not waited.
        showSettingsHelp(SettingsHelpKeys);
        ADD_FAILURE() << "returned without a key";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, ExitInputEnded);
    }
    const std::vector<std::pair<int, std::string>> rows{
        {9, "Active Key Help"},
        {11, "ESC  Exit Configuration     F1   Context Help"},
        {12, "F2   Active Key Help        F3   Edit Remove List"},
        {13, "F9   Dos Shell              + -  Increment/Decrement"},
        {16, "[ Press ENTER To Return ]"},
    };
    for (const auto& [row, text] : rows) {
        EXPECT_NE(screenRowText(row).find(text), std::string::npos) << row;
    }
    // Centred: offset (53 - 1) / 2 - (15 - 1) / 2 = 19, screen column 33.
    EXPECT_EQ(screenCell(33, 9).ch, 'A');
    EXPECT_EQ(screenCell(33, 9).attr, 0x4F);
    // Key rows start at print column 1: screen column 15, keys yellow, their
    // meaning white, all on red.
    EXPECT_EQ(screenCell(14, 11).ch, ' ');
    EXPECT_EQ(screenCell(15, 11).ch, 'E');
    EXPECT_EQ(screenCell(15, 11).attr, 0x4E);
    EXPECT_EQ(screenCell(20, 11).ch, 'E');
    EXPECT_EQ(screenCell(20, 11).attr, 0x4F);
    // These two cells hold the up and down arrows of the PC character set, codes below the blank,
    // so they are compared as cells and not as part of a row's text.
    EXPECT_EQ(screenCell(15, 14).ch, 0x18);
    EXPECT_EQ(screenCell(17, 14).ch, 0x19);
    EXPECT_EQ(screenCell(20, 14).ch, 'M');
    EXPECT_EQ(screenCell(13, 8).ch, 0xDA);
    EXPECT_EQ(screenCell(13, 8).attr, 0x4F);
}

TEST_F(SettingsHelpTest, FieldTopicsTextAndColours) {
    struct Case {
        int topic;
        int firstRow;
        std::vector<std::string> lines;
    };
    // Five-line texts start at row 10 and the seven-line one at row 9.
    const std::vector<Case> cases{
        {SettingsHelpTopTopic,
         10,
         {"This Is The Maximum Number Of Blank", "Lines That Veldran Will Allow At",
          "The Very Top Of A Message.  All Blank", "Lines In Excess Of This Number Will",
          "Be Removed From The Text Of The Message"}},
        {SettingsHelpSequentialTopic,
         9,
         {"This Is The Maximum Number Of Sequential Blank",
          "Lines That Veldran Will Allow A Message To",
          "Contain. Sequential Blank Lines In Excess Of This",
          "Number Will Be Removed From The Message Text",
          "NOTE: If This Number Is LESS Than Maximum Blank",
          "Lines At Top Of Message Entry, The Maximum Blank",
          "Lines At Top Of Message Entry Will Be Overridden"}},
        {SettingsHelpOriginTopic,
         10,
         {"This Is The Maximum Number Lines To Allow",
          "A .ORIGIN Line To Contain.  Any Text In Lines", "Exceeding This Value Will Be Removed.",
          "The Minimum Allowable Value For This Entry Is 001",
          ".ORIGIN Lines Cannot Be Completely Removed"}},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        try {
            // The exit for want of a key is expected here and dropped; the drawn window is what
            // the loop below examines.
            showSettingsHelp(c.topic);
        } catch (const ProgramExit&) {
        }
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const int row = c.firstRow + static_cast<int>(i);
            const int at = columnOf(row, c.lines[i]);
            // The column found is used for the next checks, and 0 is not a screen column, so the
            // test stops here when the line is missing.
            ASSERT_NE(at, 0) << c.topic << ": " << c.lines[i];
            // Centred in the 53 interior cells that start at column 14.
            const int width = static_cast<int>(c.lines[i].size());
            // For the 35 characters of the first line this gives 14 + 26 - 17 = 23. With an even
            // length the division rounds down: 32 characters give 14 + 26 - 15 = 25, leaving 11
            // cells on the left and 10 on the right.
            EXPECT_EQ(at, 14 + 26 - (width - 1) / 2) << c.lines[i];
            const std::uint8_t attr = screenCell(at, row).attr;
            // The one line beginning with "NOTE:" is yellow on red, the others are white on red.
            // The colour is read at the line's first character.
            const bool note = c.lines[i].starts_with("NOTE:");
            EXPECT_EQ(attr, note ? 0x4E : 0x4F) << c.lines[i];
        }
    }
}

TEST_F(SettingsHelpTest, AnyKeyClosesAndAnUnknownTopicShowsNothing) {
    for (KeyCode key : {KeyEnter, KeyEsc, KeyX, KeyF1}) {
        resetPlatformDouble();
        // Exactly one key is supplied. The call has to return normally with none left, so the
        // window took that key and asked for no second one.
        scriptKeys({key});
        showSettingsHelp(SettingsHelpKeepTopic);
        EXPECT_EQ(scriptedKeysLeft(), 0u);
        EXPECT_EQ(screenText().find_first_not_of(" \n"), std::string::npos)
            << "the screen beneath is back";
    }
    resetPlatformDouble();
    scriptKeys({KeyX});
    // No topic has the number 7. The call must return without drawing or reading, so the scripted
    // key is still there.
    showSettingsHelp(7);
    EXPECT_EQ(scriptedKeysLeft(), 1u) << "no window waited for a key";
    EXPECT_EQ(screenText().find_first_not_of(" \n"), std::string::npos);
}

// F3 and F9 leave the screen; afterwards the text area and the cursor are the
// settings screen's again.
TEST_F(SettingsScreenTest, ListEditorRunsAndTheCursorComesBack) {
    loadDefaultSearchList(config.list);
    // The first run ends inside the list editor, which is how its own key line can be seen.
    EXPECT_EQ(run(record(0, 2, 3, 'Y'), {KeyDown, KeyRight, KeyF3}), ExitInputEnded);
    EXPECT_TRUE(screenShows("ESC Exit")) << "the list editor is running";

    resetPlatformDouble();
    home.use();
    // Down and Right stand on the middle digit of "002"; after the editor is left with ESC, the 7
    // must land there, giving "072" and position 2.
    EXPECT_EQ(run(record(0, 2, 3, 'Y'), {KeyDown, KeyRight, KeyF3, KeyEsc, Key7}), ExitInputEnded);
    EXPECT_FALSE(screenShows("ESC Exit"));
    EXPECT_EQ(fieldText(1), "072") << "editing goes on at the same place";
    EXPECT_EQ(cursorPosition(), 2);
    EXPECT_EQ(cursorShape(), CursorNormal);
    // The text window is checked as well as the cursor, because later cursor moves are relative to
    // it and another screen's window would shift them.
    EXPECT_EQ(textWindowLeft(), 7);
    EXPECT_EQ(textWindowTop(), 8);
    EXPECT_EQ(textWindowRight(), 73);
    EXPECT_EQ(textWindowBottom(), 16);
}

// Counts calls of the handler below. It is a plain function without access to the fixture, so the
// count is kept at namespace level and set to 0 before each use.
int stopsGiven = 0;
int stopHandler() {
    ++stopsGiven;
    return 1;
}

// Ctrl-C anywhere in the configuration's screens is the ESC key there, and
// leaves nothing on the screen. Each sequence ends with "+" on the top field,
// ESC and Yes: the saved top limit of 1 shows that the screen had the keys
// again after the Ctrl-C.
TEST_F(SettingsScreenTest, CtrlCActsAsEscWhereItIsPressed) {
    struct Case {
        const char* where;
        Keys keys;
    };
    // Each Ctrl-C closes one level. The comment editor, the sort question and the editor's help
    // lie above the list editor, so those cases need two: one for the upper window and one for the
    // list editor. On the settings screen itself it opens the save question, and C then cancels
    // that.
    const std::vector<Case> cases{
        {"settings screen: the save question, then Cancel", {ScriptedBreak, KeyC}},
        {"save question: Cancel", {KeyEsc, ScriptedBreak}},
        {"list editor: back to the settings", {KeyF3, KeyDown, ScriptedBreak}},
        {"comment editor, then the list editor", {KeyF3, KeyF8, ScriptedBreak, ScriptedBreak}},
        {"sort question: Cancel", {KeyF3, KeyAltS, ScriptedBreak, ScriptedBreak}},
        {"list editor help", {KeyF3, KeyF1, ScriptedBreak, ScriptedBreak}},
        {"field help", {KeyF1, ScriptedBreak}},
        {"key help", {KeyF2, ScriptedBreak}},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        home.use();
        loadDefaultSearchList(config.list);
        // The handler is installed to prove that it is not called: a Ctrl-C taken as a key must
        // leave its count at 0.
        setBreakHandler(stopHandler);
        stopsGiven = 0;
        Keys keys = c.keys;
        // These keys reach the top field only if the Ctrl-C closed exactly as many levels as the
        // case intends. Plus makes the top limit 1, and ESC with Y saves it.
        keys.insert(keys.end(), {KeyPlus, KeyEsc, KeyY});
        EXPECT_EQ(run(record(0, 2, 3, 'Y'), keys), ExitNormal) << c.where;
        // Nothing may be left over: the program ended on the final Y and not on an earlier key.
        EXPECT_EQ(scriptedKeysLeft(), 0u) << c.where;
        const Bytes saved = readBytes<Bytes>(cnf);
        // The default list follows the record in the file, so the size is only required to cover
        // the nine bytes compared next.
        ASSERT_GE(saved.size(), 9u) << c.where;
        EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 9), Bytes({101, 0, 1, 0, 2, 0, 3, 0, 'Y'}))
            << c.where;
        EXPECT_FALSE(screenShows("One Moment Please")) << c.where;
        EXPECT_EQ(stopsGiven, 0) << "a Ctrl-C is no stop: " << c.where;
        // Empties the list so that the next pass loads the default entries into an empty one
        // again.
        clearSearchList(config.list);
    }
    // The handler is not tied to the fixture, so it is removed here to keep it out of later tests.
    setBreakHandler(nullptr);
}

TEST_F(SettingsScreenTest, StopFromOutsideStillEndsTheScreen) {
    setBreakHandler(stopHandler);
    stopsGiven = 0;
    installBreakSignals();
    // With no keys the screen could also end by running out of input, but that gives
    // ExitInputEnded. ExitEarly therefore shows that the stop was what ended it.
    scriptKeys({});
    settings = record(0, 2, 3, 'Y');
    const int code = exitCodeOf([&] {
        // The signal is raised inside the lambda, so that an exit is turned into a code wherever
        // it happens, in the raise or in the screen. That is why this test does not use run.
        raise(SIGTERM);
        runSettingsScreen(config);
    });
    EXPECT_EQ(code, ExitEarly);
    EXPECT_EQ(stopsGiven, 1) << "the handler outside the screens has the stop";
    setBreakHandler(nullptr);
}

// What the shell finds at the moment it runs. The prompt is optional so that an unset variable
// differs from an empty one.
struct ShellSeen {
    int calls = 0;
    std::optional<std::string> prompt;
    bool screenBlank = false;
};
// The hook takes no arguments and returns nothing, so it leaves its observations here.
ShellSeen shellSeen;

void recordingShell() {
    ++shellSeen.calls;
    // The variable has to be read during the call: the test compares the prompt the shell was
    // given, not what the environment holds after the return.
    const char* p = std::getenv("PROMPT");
    shellSeen.prompt = p ? std::optional<std::string>(p) : std::nullopt;
    shellSeen.screenBlank = screenText().find_first_not_of(" \n") == std::string::npos;
    // Leaves output on the console, so that the test can tell whether the settings screen's return
    // removes it.
    consoleWrite("C:\\GT>dir\n");
}

TEST_F(SettingsScreenTest, ShellRunsAndTheWindowsComeBack) {
    shellSeen = {};
    setDosShellHooks({recordingShell});
    setenv("PROMPT", "$P$G", 1);
    // Up wraps to the keep switch, F9 runs the shell there, Down wraps to the top field and Right
    // moves to position 1. The last two keys show that the screen takes input again after the
    // shell.
    EXPECT_EQ(run(record(0, 2, 3, 'Y'), {KeyUp, KeyF9, KeyDown, KeyRight}), ExitInputEnded);
    unsetenv("PROMPT");
    EXPECT_EQ(shellSeen.calls, 1);
    // The notice is put in front of the prompt already set, here "$P$G". In a DOS prompt string $_
    // starts a new line, so the notice stands on a line of its own.
    EXPECT_EQ(shellSeen.prompt, "EXIT Returns To VELDRAN$_$P$G");
    EXPECT_TRUE(shellSeen.screenBlank);
    EXPECT_FALSE(screenShows("C:\\GT>dir"));
    EXPECT_TRUE(screenShows("VELDRAN 1.10"));
    EXPECT_TRUE(screenShows("Keep Last Checked Message Pointer?"));
    EXPECT_EQ(fieldText(0), "000");
    EXPECT_EQ(highlightedField(), 0);
    EXPECT_EQ(cursorField(), 0);
    EXPECT_EQ(cursorPosition(), 1);
    EXPECT_EQ(textWindowLeft(), 7);
    EXPECT_EQ(textWindowBottom(), 16);
}

} // namespace
