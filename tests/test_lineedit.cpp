// Line editing of a search text or comment: the key rules on a 73-character
// line, the end position on column 74, insert and overwrite, which keys store
// a character, and the comment editor's own key loop on the screen.
#include "config/lineedit.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "tests/support/platform_double.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives a line in the form the editors work on: the text, blanks up to SearchTextMax and a zero
// byte behind them. The text must not be longer than SearchTextMax, or the fill would start behind
// its own end. "abc" fills bytes 0 to 2 and leaves 70 blanks in bytes 3 to 72.
SearchText paddedLine(std::string_view text) {
    SearchText line{};
    storeSearchString(line, text);
    std::fill(line.begin() + text.size(), line.begin() + SearchTextMax, ' ');
    line[SearchTextMax] = '\0';
    return line;
}

std::string lineText(const SearchText& line) {
    return std::string(searchString(line));
}

// The string counterpart of paddedLine, so that an expected text can be written without its
// trailing blanks and still be compared over the whole line. An edit that leaves something behind
// the visible text therefore fails the comparison.
std::string padded(std::string_view text) {
    std::string out(text);
    out.resize(SearchTextMax, ' ');
    return out;
}

// 26 + 26 + 10 letters and digits and 11 signs make exactly 73 characters. None is a blank and
// none occurs twice, so a character lost, shifted or blanked anywhere in the line shows in the
// comparison.
const std::string fullLine =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,-";

// One key sequence with the line and cursor before and after it. Columns count from 1, so column n
// is byte n - 1 of the line; 74 is the end position, which has no byte to edit.
struct EditCase {
    const char* what;
    std::string start;
    int column;
    bool insert;
    std::vector<KeyCode> keys;
    std::string expected; // padded to 73 before comparing
    int expectedColumn;
};

// One key code for each character, in order, as asciiKeyCode builds it.
std::vector<KeyCode> typed(std::string_view text) {
    std::vector<KeyCode> keys;
    for (char ch : text) {
        keys.push_back(asciiKeyCode(ch));
    }
    return keys;
}

std::vector<KeyCode> repeated(KeyCode key, int times) {
    return std::vector<KeyCode>(times, key);
}

// This table has to stay below fullLine: objects at namespace scope are constructed in the order
// of their definition within a file, and the rows copy from that string. Tab and Shift-Tab move by
// 8 and stop at the ends, so 64 gives 72 while 65 would give 73 and stops there; 9 gives 1, and 8
// also ends on 1.
const std::vector<EditCase> editCases = {
    {"overwrite abc on a blank line", "", 1, false, typed("abc"), "abc", 4},
    {"insert pushes the rest right", "abc", 1, true, typed("X"), "Xabc", 2},
    {"insert on a full line loses column 73", fullLine, 1, true, typed("X"),
     "X" + fullLine.substr(0, 72), 2},
    {"overwrite replaces in the middle", "abcdef", 3, false, typed("ZZ"), "abZZef", 5},
    {"typing on column 73 keeps replacing it", "", 73, false, typed("xyz"),
     std::string(72, ' ') + "z", 73},
    {"insert on column 73 moves nothing", fullLine, 73, true, typed("Q"),
     fullLine.substr(0, 72) + "Q", 73},
    {"Right from 73 reaches the end position", "abc", 73, false, {KeyRight}, "abc", 74},
    {"Right on the end position does nothing", "abc", 74, false, {KeyRight}, "abc", 74},
    {"typing on the end position is ignored", "abc", 74, false, typed("xy"), "abc", 74},
    {"inserting on the end position is ignored", fullLine, 74, true, typed("x"), fullLine, 74},
    {"Tab on the end position is ignored", "abc", 74, false, {KeyTab}, "abc", 74},
    {"Shift-Tab on the end position is ignored", "abc", 74, false, {KeyShiftTab}, "abc", 74},
    {"Del on the end position is ignored", fullLine, 74, false, {KeyDel}, fullLine, 74},
    {"Backspace from the end blanks column 73",
     fullLine,
     74,
     false,
     {KeyBackspace},
     fullLine.substr(0, 72) + " ",
     73},
    {"Left from the end goes to 73", "abc", 74, false, {KeyLeft}, "abc", 73},
    {"Left on column 1 does nothing", "abc", 1, false, {KeyLeft}, "abc", 1},
    {"Tab from 60 goes to 68", "", 60, false, {KeyTab}, "", 68},
    {"Tab from 65 stops on 73", "", 65, false, {KeyTab}, "", 73},
    {"Tab from 64 goes to 72", "", 64, false, {KeyTab}, "", 72},
    {"Shift-Tab from 9 goes to 1", "", 9, false, {KeyShiftTab}, "", 1},
    {"Shift-Tab from 16 goes to 8", "", 16, false, {KeyShiftTab}, "", 8},
    {"Shift-Tab from 8 goes to 1", "", 8, false, {KeyShiftTab}, "", 1},
    {"Backspace blanks the character left of the cursor",
     "abcdef",
     5,
     false,
     {KeyBackspace},
     "abc ef",
     4},
    {"Backspace on column 1 does nothing", "abc", 1, false, {KeyBackspace}, "abc", 1},
    {"Del closes the gap", "abc", 2, false, {KeyDel}, "ac", 2},
    {"Del on column 73 blanks it", fullLine, 73, false, {KeyDel}, fullLine.substr(0, 72) + " ", 73},
    {"Del on column 1 of a full line", fullLine, 1, false, {KeyDel}, fullLine.substr(1) + " ", 1},
    {"F6 on column 1 blanks the whole line", fullLine, 1, false, {KeyF6}, "", 1},
    {"F6 blanks from the cursor on", "abcdef", 3, false, {KeyF6}, "ab", 3},
    {"F6 on the end position blanks nothing", fullLine, 74, false, {KeyF6}, fullLine, 74},
    {"Home and End", "abc", 40, false, {KeyEnd}, "abc", 73},
    {"Home", "abc", 40, false, {KeyHome}, "abc", 1},
    {"Alt 175 on the numeric pad stores the byte", "", 1, false, {0x00AF}, "\xAF", 2},
    {"a CP437 character from the terminal", "", 1, true, {0x00FE, 0x00FE}, "\xFE\xFE", 3},
    {"a national character with a scan code is ignored", "abc", 1, false, {0x1A81}, "abc", 1},
    {"Ctrl-A is ignored", "abc", 1, true, {0x1E01}, "abc", 1},
    {"Alt-X is ignored", "abc", 1, true, {0x2D00}, "abc", 1},
    {"DEL with a scan code is ignored", "abc", 1, false, {0x0E7F}, "abc", 1},
    {"a zero key is ignored", "abc", 1, false, {0x0000}, "abc", 1},
    {"Space is a character", "abc", 1, true, {KeySpace}, " abc", 2},
    {"Up and F4 store nothing", "abc", 2, false, {KeyUp, KeyF4, KeyPgDn}, "abc", 2},
    {"run to the end and back", "abc", 1, false, repeated(KeyRight, 80), "abc", 74},
};

TEST(LineEditRules, KeySequencesGiveLinesAndColumns) {
    for (const EditCase& c : editCases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh line and column, because editLineKey changes both in place. The
        // column then carries over from key to key: "abc" typed on column 1 goes through 2 and 3
        // and ends on 4.
        SearchText line = paddedLine(c.start);
        int column = c.column;
        for (KeyCode key : c.keys) {
            editLineKey(line, column, key, c.insert);
        }
        EXPECT_EQ(lineText(line), padded(c.expected));
        EXPECT_EQ(column, c.expectedColumn);
        // Byte 73 is the terminator and not part of the text compared above, so it needs a check
        // of its own.
        EXPECT_EQ(line[SearchTextMax], '\0');
    }
}

// The result tells a cursor move from a changed text and from a key without effect. A movement key
// that has nowhere to go counts as ignored: Home reports a move from column 5, but not from column
// 1.
TEST(LineEditRules, ReportsWhatChanged) {
    struct Case {
        KeyCode key;
        int column;
        LineEditResult expected;
    };
    const Case cases[] = {
        {KeyRight, 5, LineKeyMoved},
        {KeyHome, 5, LineKeyMoved},
        {KeyHome, 1, LineKeyIgnored},
        {KeyEnd, 73, LineKeyIgnored},
        {KeyLeft, 1, LineKeyIgnored},
        {asciiKeyCode('q'), 5, LineKeyChanged},
        {KeyDel, 5, LineKeyChanged},
        {KeyF6, 74, LineKeyIgnored},
        {KeyF2, 5, LineKeyIgnored},
        {KeyTab, 73, LineKeyIgnored},
        {asciiKeyCode('q'), 74, LineKeyIgnored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " on " << std::dec << c.column);
        SearchText line = paddedLine("abcdef");
        // A copy, since the cases are const and the editor writes the new column back.
        int column = c.column;
        EXPECT_EQ(editLineKey(line, column, c.key, false), c.expected);
    }
}

// No key at any column, in either mode, may reach byte 73 or move the
// column out of 1 to 74.
TEST(LineEditRules, NoKeyLeavesTheLine) {
    // Movement, deletion and character keys together with the extremes of the plain byte codes:
    // 0x00FF, 0x0001 and the zero key.
    const std::vector<KeyCode> keys = {
        KeyHome, KeyEnd,      KeyLeft,  KeyRight,          KeyBackspace, KeyDel, KeyF6,
        KeyTab,  KeyShiftTab, KeySpace, asciiKeyCode('~'), 0x00FF,       0x0001, 0x0000,
    };
    // Both modes, 74 starting columns and 14 keys give 2072 single steps. Each starts from a full
    // line, where an insert or a delete that runs one byte too far would hit the terminator.
    for (bool insert : {false, true}) {
        for (int start = EditColumnFirst; start <= EditColumnEnd; ++start) {
            for (KeyCode key : keys) {
                SearchText line = paddedLine(fullLine);
                int column = start;
                editLineKey(line, column, key, insert);
                // ASSERT rather than EXPECT ends the test at the first bad step, so that one
                // mistake in the bounds does not print hundreds of failures.
                ASSERT_EQ(line[SearchTextMax], '\0') << key << " at " << start;
                ASSERT_GE(column, EditColumnFirst);
                ASSERT_LE(column, EditColumnEnd);
                ASSERT_EQ(searchString(line).size(), SearchTextMax) << key << " at " << start;
            }
        }
    }
}

TEST(LineEditRules, CharacterKeys) {
    struct Case {
        KeyCode key;
        bool stores;
    };
    // The low byte is the character and the high byte the scan code. With a scan code, the codes
    // from 0x20 to 0x7E shown here store, while control codes, 0x7F and 0x81 do not. Without one,
    // 0x01, 0xAF and 0xFF store as well; zero does not.
    const Case cases[] = {
        {0x1E61, true},  {0x0231, true},  {0x3920, true},  {0x2B5C, true},  {0x297E, true},
        {0x00AF, true},  {0x0001, true},  {0x00FF, true},  {0x1C0D, false}, {0x0F09, false},
        {0x1E01, false}, {0x0E7F, false}, {0x1A81, false}, {0x3B00, false}, {0x0000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isCharacterKey(c.key), c.stores) << std::hex << c.key;
    }
}

// The comment editor on a screen with the list editor's comment window.
class CommentEditor : public testing::Test {
  protected:
    void SetUp() override {
        resetPlatformDouble(25);
        // The frame takes columns 3 and 77 and rows 1 and 3, which leaves columns 4 to 76 of row
        // 2: exactly 73 cells for the line. Edit column n therefore stands on screen column n + 3.
        createWindow(window, 3, 1, 77, 3, 4, 15, FrameSingle, ShadowGrey);
        showWindow(window);
        comment = paddedLine("Line Applied By GT Reader");
    }
    // Runs the editor; returns the exit code when the keys ran out first.
    int edit(const std::vector<KeyCode>& keys) {
        // The script is the editor's only input. When it is used up, the next wait for a key ends
        // in ProgramExit, which is caught here so that the test can look at the screen as the
        // editor left it.
        scriptKeys(keys);
        try {
            editCommentLine(window, comment);
        } catch (const ProgramExit& e) {
            return e.code;
        }
        // Reached only when the editor returned by itself, on Esc or Enter.
        return -1;
    }
    // All 73 cells inside the frame as bytes, blanks included.
    std::string commentRow() {
        std::string out;
        for (int column = 4; column <= 76; ++column) {
            out += static_cast<char>(screenCell(column, 2).ch);
        }
        return out;
    }

    TextWindow window;
    SearchText comment;
};

TEST_F(CommentEditor, EscAndEnterBothReturn) {
    for (KeyCode end : {KeyEsc, KeyEnter}) {
        // The first pass has changed the comment, so it is set again for the second key.
        comment = paddedLine("Line Applied By GT Reader");
        std::vector<KeyCode> keys = typed("Tag");
        keys.push_back(end);
        keys.push_back(asciiKeyCode('z')); // must stay unread
        EXPECT_EQ(edit(keys), -1);
        // The one key left over is the "z": the editor stopped reading at the end key and did not
        // take one key too many.
        EXPECT_EQ(scriptedKeysLeft(), 1u);
        // Typing starts in overwrite mode on column 1, so "Tag" replaces "Lin" and the "e" of
        // "Line" stays. Esc keeps the edit just as Enter does.
        EXPECT_EQ(lineText(comment), padded("Tage Applied By GT Reader"));
    }
}

TEST_F(CommentEditor, DrawsTheCommentAndPlacesTheCursor) {
    // A script starts with the insert toggle off; Ins turns it on.
    std::vector<KeyCode> keys = {KeyIns, KeyEnd, KeyLeft};
    // End and Left have put the cursor on column 72. "a" goes in there and moves the cursor to 73,
    // where "b" replaces the blank and the cursor stays.
    for (KeyCode key : typed("ab")) {
        keys.push_back(key);
    }
    keys.push_back(KeyHome);
    EXPECT_EQ(edit(keys), ExitInputEnded);
    // Inserting on column 72 pushed the blank in 72 onto 73; then "b" on 73.
    std::string expected = padded("Line Applied By GT Reader");
    // Bytes 71 and 72 are columns 72 and 73, drawn on screen columns 75 and 76.
    expected[71] = 'a';
    expected[72] = 'b';
    EXPECT_EQ(lineText(comment), expected);
    EXPECT_EQ(screenCell(75, 2).ch, 'a');
    EXPECT_EQ(screenCell(76, 2).ch, 'b');
    // The colours given to createWindow, background 4 and foreground 15, as one attribute byte.
    EXPECT_EQ(screenCell(76, 2).attr, 0x4F);
    EXPECT_EQ(commentRow().substr(0, 25), "Line Applied By GT Reader");
    // Home moved the cursor back to column 1 of the comment row.
    EXPECT_EQ(cursorColumn(), 4);
    EXPECT_EQ(cursorRow(), 2);
    EXPECT_EQ(cursorShape(), CursorSolid);
}

TEST_F(CommentEditor, CursorShapeFollowsInsertMode) {
    // With no keys at all, the editor still draws and sets its cursor before the first wait.
    EXPECT_EQ(edit({}), ExitInputEnded);
    EXPECT_EQ(cursorShape(), CursorNormal);
    // Ins is no command, but the toggle it turns over shows at the next wait.
    EXPECT_EQ(edit({KeyIns}), ExitInputEnded);
    EXPECT_EQ(cursorShape(), CursorSolid);
    EXPECT_EQ(lineText(comment), padded("Line Applied By GT Reader"));
}

TEST_F(CommentEditor, EndPositionKeepsTheCursorOnColumn73) {
    // End goes to 73 and Right to the end position 74, where "x" and Tab have no effect. Column 74
    // would fall on the frame in screen column 77, so the cursor stays drawn on 76.
    EXPECT_EQ(edit({KeyEnd, KeyRight, asciiKeyCode('x'), KeyTab}), ExitInputEnded);
    EXPECT_EQ(cursorColumn(), 76);
    EXPECT_EQ(cursorRow(), 2);
    EXPECT_EQ(lineText(comment), padded("Line Applied By GT Reader"));
}

TEST_F(CommentEditor, F2ShowsTheCommentKeyHelp) {
    // The keys run out while the popup waits, so its picture is on screen.
    EXPECT_EQ(edit({KeyF2}), ExitInputEnded);
    EXPECT_NE(screenText().find("Return To Edit List"), std::string::npos);
    // This line belongs to the list editor's key help; finding it here would mean that the wrong
    // popup had opened.
    EXPECT_EQ(screenText().find("Copy Line (Duplicate)"), std::string::npos);
}

TEST_F(CommentEditor, HelpPopupsAreIgnoredOnTheEndPosition) {
    // The same three keys open popups elsewhere on the line. Two different headings are looked
    // for, because the key help and the chart share no text tested here.
    EXPECT_EQ(edit({KeyEnd, KeyRight, KeyF1, KeyF2, KeyF3}), ExitInputEnded);
    EXPECT_EQ(screenText().find("Active Key Help"), std::string::npos);
    EXPECT_EQ(screenText().find("Decimal and Character"), std::string::npos);
}

TEST_F(CommentEditor, HelpClosesAndEditingGoesOn) {
    // A copy of a cell below the comment window, taken before the chart opens, to prove that
    // closing it puts the covered screen back.
    const Cell under = screenCell(20, 10);
    // Right moves to column 2, F3 opens the chart and Esc closes only that. "Q" then overwrites
    // the "i" of "Line" and Enter ends the editor, hence -1.
    EXPECT_EQ(edit({KeyRight, KeyF3, KeyEsc, asciiKeyCode('Q'), KeyEnter}), -1);
    // The key that closed the chart did not end the comment editor.
    EXPECT_EQ(lineText(comment), padded("LQne Applied By GT Reader"));
    EXPECT_EQ(screenCell(20, 10), under);
    EXPECT_EQ(screenCell(5, 2).ch, 'Q');
}

} // namespace
