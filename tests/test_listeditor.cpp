// The search-list editor against the virtual screen with scripted keys:
// moving by entry and by page, the page size by screen height, editing in
// place, copy, insert, delete, defaults, sorting, the 1000/1001-entry
// limits, the nested comment editor and help, and out of memory.
#include "config/dosshell.h"
#include "config/lineedit.h"
#include "config/listeditor.h"
#include "config/searchlist.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/support/failing_new.h"

namespace {

// These three attributes are how readView tells the select bar, a row with an entry and an empty
// row apart. A change of the window's colours has to be made here too.
constexpr std::uint8_t BarAttr = 0x71;
constexpr std::uint8_t RowAttr = 0x1F;
constexpr std::uint8_t BlankRowAttr = 0x10;

// Four digits with leading zeros give every name up to 9999 the same 10 characters and make the
// order of the texts that of the numbers.
std::string entryName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "Entry %04d", n);
    return name;
}

// Twelve characters, which is why the tests read columns 4 to 15 of the comment row to compare
// one.
std::string commentName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "Comment %04d", n);
    return name;
}

// The text without the blanks that pad the buffer to its full length; a buffer of blanks only
// gives an empty string.
std::string trimmed(const SearchText& buffer) {
    const std::string_view s = searchString(buffer);
    const std::size_t last = s.find_last_not_of(' ');
    return std::string(last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1));
}

// Joins single keys and repeated or typed runs into one script, in the order given.
std::vector<KeyCode> keys(std::initializer_list<std::vector<KeyCode>> parts) {
    std::vector<KeyCode> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<KeyCode> times(KeyCode key, int n) {
    return std::vector<KeyCode>(n, key);
}

std::vector<KeyCode> typed(std::string_view text) {
    std::vector<KeyCode> out;
    for (char ch : text) {
        out.push_back(asciiKeyCode(ch));
    }
    return out;
}

// The entry rows the list window should have. The argument is the height the screen settled on,
// not the terminal's: a terminal of 45 rows counts as 43 here, and one of 30 rows as 25.
int pageRowsFor(int screenRows) {
    return screenRows == 50 ? 40 : screenRows == 43 ? 30 : 15;
}

// One byte for each cell, both end columns included. Blanks and codes above 0x7F stay as they are,
// so the result can be compared with the bytes of an entry.
std::string rowBytes(int row, int from, int to) {
    std::string out;
    for (int column = from; column <= to; ++column) {
        out += static_cast<char>(screenCell(column, row).ch);
    }
    return out;
}

// What the list window shows of the editor's state.
struct View {
    // The current entry and the total as the counter in the bottom frame prints them, not as the
    // list has them; the tests compare both.
    int item = 0;
    int total = 0;
    // Counted from 1 at the top of the page; 0 means that no bar was found.
    int barRow = 0;
    int entryRows = 0; // rows that hold an entry (the rest are blanked)
};

// Rebuilds the editor's state from the screen alone and checks on the way that the page is well
// formed: one bar at most, no gap between entries, and nothing left in the empty rows. The counter
// stands one row below the page, so with 15 entry rows it is read from row 22.
View readView(int pageRows) {
    View view;
    const std::string counter = screenRowText(pageRows + 7);
    // The scan starts at the word itself, past the frame characters in front of it.
    std::sscanf(counter.c_str() + counter.find("Item"), "Item %d of %d", &view.item, &view.total);
    for (int row = 1; row <= pageRows; ++row) {
        // Page row 1 is screen row 7. Column 4 is the first cell inside the frame, and its
        // attribute decides for the whole row.
        const std::uint8_t attr = screenCell(4, 6 + row).attr;
        if (attr == BarAttr) {
            EXPECT_EQ(view.barRow, 0) << "two select bars";
            view.barRow = row;
        }
        if (attr == BarAttr || attr == RowAttr) {
            // The count has to be one behind at every entry row. With entries on rows 1 and 2, a
            // blank row 3 and an entry on row 4, it would be 2 where 3 is expected.
            EXPECT_EQ(view.entryRows, row - 1) << "a gap in the page";
            view.entryRows = row;
        } else {
            EXPECT_EQ(attr, BlankRowAttr);
            EXPECT_EQ(rowBytes(6 + row, 4, 76), std::string(73, ' '));
        }
    }
    return view;
}

std::string shownText(int row) {
    const std::string bytes = rowBytes(6 + row, 4, 76);
    // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the result is empty.
    return bytes.substr(0, bytes.find_last_not_of(' ') + 1);
}

// Each test edits a list of its own.
class ListEditor : public testing::Test {
  protected:
    SearchList list;

    void SetUp() override { resetPlatformDouble(25); }

    // Starts by clearing the list, so a test can call it again for each case. Entry n gets number
    // n in both its text and its comment, which lets a test see where an entry went.
    void makeList(int entries) {
        clearSearchList(list);
        for (int n = 1; n <= entries; ++n) {
            appendSearchItem(list, entryName(n), commentName(n));
        }
    }

    void makeList(const std::vector<std::pair<std::string, std::string>>& entries) {
        clearSearchList(list);
        for (const auto& [text, comment] : entries) {
            appendSearchItem(list, text, comment);
        }
    }

    // The texts read from the list itself, in its order and without padding, for comparison with
    // what the screen shows. A blank entry gives an empty string through the same wrap from npos
    // to 0 as in shownText.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (SearchItem* item = list.head; item != nullptr; item = item->next) {
            const std::string_view s = searchString(*item->text);
            out.emplace_back(s.substr(0, s.find_last_not_of(' ') + 1));
        }
        return out;
    }

    // Counts from 0, unlike the entry numbers on the screen: itemAt(1) is "Entry 0002". Past the
    // end it gives null, so a test that dereferences the result must know that the entry exists.
    SearchItem* itemAt(int index) {
        SearchItem* item = list.head;
        for (int i = 0; i < index && item != nullptr; ++i) {
            item = item->next;
        }
        return item;
    }

    // Every next link has its prev link back, and the head has none.
    void expectLinksSound() {
        ASSERT_NE(list.head, nullptr);
        EXPECT_EQ(list.head->prev, nullptr);
        int n = 0;
        // The bound of 2000 lies well above the 1001 entries of the longest list here and ends the
        // walk should the links ever form a ring.
        for (SearchItem* item = list.head; item->next != nullptr && n < 2000;
             item = item->next, ++n) {
            ASSERT_EQ(item->next->prev, item) << "at entry " << n;
        }
    }

    // Runs the editor on the keys. The keys usually run out with the editor
    // still open, so that its screen can be read; the result is then
    // ExitInputEnded, and -1 when the editor returned.
    int runEditor(const std::vector<KeyCode>& script) {
        // The list is a member and keeps what the editor did to it, even when the exit comes as an
        // exception out of the middle of the editor. A later call goes on from that list unless
        // the test makes a new one.
        scriptKeys(script);
        try {
            runSearchListEditor(list);
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
};

// The numbers of one case hang together: item is topEntry + barRow - 1. The bar on row 15 of a
// page that starts with entry 2 stands on entry 16.
struct NavigationCase {
    const char* what;
    int screenRows;
    int entries;
    std::vector<KeyCode> script;
    int item; // 1-based current entry after the keys
    int barRow;
    int topEntry; // entry number on row 1
    int entryRows;
};

// Where the page jumps land with 15 rows: PgDn adds 15 and does nothing if that is past the end,
// as from entry 6 of 20. PgUp takes off 16: two PgDn and ten Downs reach entry 41, and PgUp goes
// to 25. Ctrl-PgDn on 20 entries starts the page at 20 - 15 + 1 = 6.
const std::vector<NavigationCase> navigationCases = {
    {"a short list", 25, 3, {}, 1, 1, 1, 3},
    {"Down moves the bar", 25, 5, times(KeyDown, 2), 3, 3, 1, 5},
    {"Enter is Down", 25, 5, {KeyEnter}, 2, 2, 1, 5},
    {"Down past the end appends a blank entry", 25, 5, times(KeyDown, 5), 6, 6, 1, 6},
    {"Down on the last page row scrolls", 25, 20, times(KeyDown, 15), 16, 15, 2, 15},
    {"Up on the first entry does nothing", 25, 5, {KeyUp}, 1, 1, 1, 5},
    {"Up moves the bar", 25, 5, {KeyDown, KeyDown, KeyUp}, 2, 2, 1, 5},
    {"Up from row 1 draws the page from the new entry",
     25,
     35,
     {KeyCtrlPgDn, KeyUp},
     20,
     1,
     20,
     15},
    {"PgDn from the first entry", 25, 20, {KeyPgDn}, 16, 1, 16, 5},
    {"PgDn without a page ahead does nothing", 25, 20, keys({times(KeyDown, 5), {KeyPgDn}}), 6, 6,
     1, 15},
    {"PgDn onto the last entry", 25, 16, {KeyPgDn}, 16, 1, 16, 1},
    {"PgUp goes back a page and one more", 25, 60,
     keys({{KeyPgDn, KeyPgDn}, times(KeyDown, 10), {KeyPgUp}}), 25, 1, 25, 15},
    {"PgUp within the first page goes to the first entry", 25, 20,
     keys({times(KeyDown, 10), {KeyPgUp}}), 1, 1, 1, 15},
    {"PgUp stops early at the first entry", 25, 40, {KeyPgDn, KeyPgUp}, 1, 1, 1, 15},
    {"PgUp on the first entry does nothing", 25, 20, {KeyPgUp}, 1, 1, 1, 15},
    {"Ctrl-PgDn shows the last page, bar on top", 25, 20, {KeyCtrlPgDn}, 6, 1, 6, 15},
    {"Ctrl-PgDn on a list shorter than a page", 25, 10, {KeyCtrlPgDn}, 1, 1, 1, 10},
    {"Ctrl-PgDn on one entry", 25, 1, {KeyCtrlPgDn}, 1, 1, 1, 1},
    {"Ctrl-PgUp goes to the first entry",
     25,
     40,
     {KeyCtrlPgDn, KeyDown, KeyDown, KeyCtrlPgUp},
     1,
     1,
     1,
     15},
    {"43 rows give 30 entry rows", 43, 50, times(KeyDown, 30), 31, 30, 2, 30},
    {"50 rows give 40 entry rows", 50, 50, {}, 1, 1, 1, 40},
    {"Ctrl-PgDn on 50 rows", 50, 50, {KeyCtrlPgDn}, 11, 1, 11, 40},
};

TEST_F(ListEditor, Navigation) {
    for (const NavigationCase& c : navigationCases) {
        SCOPED_TRACE(c.what);
        // Replaces the 25-row screen from SetUp by one of the case's height; it has to come before
        // the editor runs, which lays out its window by that height.
        resetPlatformDouble(c.screenRows);
        makeList(c.entries);
        ASSERT_EQ(runEditor(c.script), ExitInputEnded);
        const int pageRows = pageRowsFor(c.screenRows);
        const View view = readView(pageRows);
        EXPECT_EQ(view.item, c.item);
        // The counter is held against the list and not against the case's entries, because Down on
        // the last entry may have appended one.
        EXPECT_EQ(view.total, countSearchItems(list));
        EXPECT_EQ(view.barRow, c.barRow);
        EXPECT_EQ(view.entryRows, c.entryRows);
        // Consecutive entries from the top row on; appended entries are blank.
        for (int row = 1; row <= view.entryRows; ++row) {
            const int n = c.topEntry + row - 1;
            // Numbers above the case's count are entries the keys appended. Five Downs on five
            // entries show a sixth row, which must be blank yet count as an entry.
            EXPECT_EQ(shownText(row), n <= c.entries ? entryName(n) : "") << "row " << row;
        }
        // The cursor stands on edit column 1 of the bar row.
        EXPECT_EQ(cursorColumn(), 4);
        EXPECT_EQ(cursorRow(), 6 + c.barRow);
        expectLinksSound();
    }
}

// A terminal resized while the editor is open: the screen takes the height
// the terminal now holds and the list window its page for that height, with
// the current entry, its edit column and, where the page has it, the bar's
// row kept. A resize under a help window is laid out once the help closes.
TEST_F(ListEditor, AResizedTerminalGetsThePageOfItsHeight) {
    struct ResizeCase {
        // A resize case starts on startRows and ends on screenRows; the fields below screenRows
        // describe the page after the last resize.
        const char* what;
        int startRows;
        int entries;
        std::vector<KeyCode> script;
        int screenRows;
        int item;
        int barRow;
        int topEntry;
        int entryRows;
    };
    // A resize is put into the script like a key, so its place among the keys decides what the
    // editor is doing when the terminal changes.
    const KeyCode to30 = scriptedResize(30);
    const KeyCode to50 = scriptedResize(50);
    // The bar keeps its row if the new page has it and otherwise goes to the last row. Entry 21 on
    // row 21 of a 40-row page moves to row 15 of the small one, so the page starts at 21 - 15 + 1
    // = 7. Growing back keeps row 15 and top entry 7. If both resizes come before the editor
    // looks, it never sees the small page, and row 21 and top entry 1 stay.
    const std::vector<ResizeCase> cases = {
        {"50 -> 30 rows: the 25-row page, the bar on its last row", 50, 60,
         keys({times(KeyDown, 20), {KeyRight, KeyRight, to30}}), 25, 21, 15, 7, 15},
        {"50 -> 30 rows with the bar near the top: it stays", 50, 60,
         keys({times(KeyDown, 3), {KeyRight, KeyRight, to30}}), 25, 4, 4, 1, 15},
        {"25 -> 50 rows: the 40-row page", 25, 60,
         keys({times(KeyDown, 10), {KeyRight, KeyRight, to50}}), 50, 11, 11, 1, 40},
        {"50 -> 45 rows: the 43-row page", 50, 60,
         keys({times(KeyDown, 35), {KeyRight, KeyRight, scriptedResize(45)}}), 43, 36, 30, 7, 30},
        {"shrunk, laid out, grown back", 50, 60,
         keys({times(KeyDown, 20), {KeyRight, to30, KeyRight, to50}}), 50, 21, 15, 7, 40},
        {"shrunk and grown back before the editor looked: the rows lost are drawn again", 50, 60,
         keys({times(KeyDown, 20), {KeyRight, KeyRight, to30, to50}}), 50, 21, 21, 1, 40},
        {"grown on the last page", 25, 20, keys({{KeyCtrlPgDn, KeyRight, KeyRight, to50}}), 50, 6,
         1, 6, 15},
        {"a list shorter than the page",
         50,
         3,
         {KeyDown, KeyRight, KeyRight, to30},
         25,
         2,
         2,
         1,
         3},
        {"resized under a help window", 50, 60,
         keys({times(KeyDown, 20), {KeyRight, KeyRight, KeyF1, to30, KeyEsc}}), 25, 21, 15, 7, 15},
        {"resized in the comment editor", 50, 60,
         keys({times(KeyDown, 20), {KeyRight, KeyRight, KeyF8, to30, KeyEsc}}), 25, 21, 15, 7, 15},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlatformDouble(c.startRows);
        makeList(c.entries);
        ASSERT_EQ(runEditor(c.script), ExitInputEnded);
        // The height is checked first, since every row number below is worked out from it.
        ASSERT_EQ(screenHeight(), c.screenRows);
        const int pageRows = pageRowsFor(c.screenRows);
        const View view = readView(pageRows);
        EXPECT_EQ(view.item, c.item);
        EXPECT_EQ(view.barRow, c.barRow);
        EXPECT_EQ(view.entryRows, c.entryRows);
        for (int row = 1; row <= view.entryRows; ++row) {
            // No case here appends an entry, so each row counted must show a numbered name.
            EXPECT_EQ(shownText(row), entryName(c.topEntry + row - 1)) << "row " << row;
        }
        // The bottom frame and its shadow below the page, nothing under them.
        EXPECT_EQ(screenCell(77, pageRows + 7).ch, 0xBC);
        EXPECT_EQ(screenCell(78, pageRows + 8).ch, 0xDB);
        // After a change from the tall page to a short one, these rows could still hold parts of
        // the old window.
        for (int row = pageRows + 9; row <= c.screenRows; ++row) {
            EXPECT_EQ(screenRowText(row), "") << "row " << row;
        }
        EXPECT_EQ(rowBytes(2, 4, 15), commentName(c.item));
        // Each script has two Rights in all, which put the cursor on edit column 3, screen column
        // 6. In one case a resize falls between them, so the column has to last through it.
        EXPECT_EQ(cursorColumn(), 6);
        EXPECT_EQ(cursorRow(), 6 + c.barRow);
    }

    // What lay beneath comes back when the editor ends, at the new height.
    for (const KeyCode resize : {to30, to50}) {
        // The opposite height to the resize, so that one round shrinks the screen and the other
        // lets it grow.
        resetPlatformDouble(resize == to30 ? 50 : 25);
        makeList(60);
        // Written before the editor opens, so that its windows cover this text and have to give it
        // back.
        gotoXY(10, 10);
        consoleWrite("the settings screen");
        ASSERT_EQ(runEditor(keys({times(KeyDown, 20), {resize, KeyEsc}})), -1);
        // Nine empty rows, then nine blanks in front of column 10, and nothing below: neither
        // window may leave a cell behind at the new height.
        EXPECT_EQ(screenText(), std::string(9, '\n') + "         the settings screen\n");
    }
}

TEST_F(ListEditor, ScreenLayout) {
    makeList(3);
    ASSERT_EQ(runEditor({}), ExitInputEnded);
    // List window framed from row 6 to 22, its counter in the bottom line.
    EXPECT_EQ(screenCell(3, 6).ch, 0xC9);
    // The bottom corner is on row 22 because the frame starts on row 6 and holds 15 entry rows.
    // The shadow's corner is one cell further right and down.
    EXPECT_EQ(screenCell(77, 22).ch, 0xBC);
    EXPECT_EQ(screenCell(78, 23).ch, 0xDB); // grey shadow
    EXPECT_EQ(screenCell(3, 1).ch, 0xDA);
    EXPECT_EQ(screenCell(77, 3).ch, 0xD9);
    EXPECT_EQ(screenCell(4, 2).attr, 0x4F);
    EXPECT_NE(screenRowText(6).find("[ESC Exit  F1 Help  F2 Key Help  F3 ASCII Chart]"),
              std::string::npos);
    EXPECT_NE(screenRowText(22).find("═[ Item 1 of 3 Total ]═"), std::string::npos);
    // Both ends of the row are checked, since the bar has to span all 73 cells and not just the
    // text.
    EXPECT_EQ(screenCell(4, 7).attr, BarAttr);
    EXPECT_EQ(screenCell(76, 7).attr, BarAttr);
    EXPECT_EQ(screenCell(4, 8).attr, RowAttr);
    EXPECT_EQ(rowBytes(2, 4, 15), "Comment 0001");
    EXPECT_EQ(cursorShape(), CursorNormal);
}

TEST_F(ListEditor, CommentFollowsTheCurrentEntry) {
    makeList(20);
    // The current entry goes 1, 2, 3, back to 1 with PgUp, to 6 with Ctrl-PgDn and to 7 with Down,
    // so the comment has to follow single steps and jumps alike.
    ASSERT_EQ(runEditor({KeyDown, KeyDown, KeyPgUp, KeyCtrlPgDn, KeyDown}), ExitInputEnded);
    EXPECT_EQ(rowBytes(2, 4, 15), commentName(7));
}

TEST_F(ListEditor, AShorterCounterLeavesNothingBehind) {
    makeList(1000);
    // Ctrl-PgDn first makes the counter long, with entry 986 of 1000; F10 then replaces the list
    // by the 134 defaults and the counter gets shorter.
    ASSERT_EQ(runEditor({KeyCtrlPgDn, KeyF10}), ExitInputEnded);
    const std::string line = screenRowText(22);
    EXPECT_NE(line.find("═[ Item 1 of 134 Total ]═"), std::string::npos);
    // The first and the last bracket are the same one, so no end of the longer counter is left in
    // the frame.
    EXPECT_EQ(line.find('['), line.rfind('['));
    EXPECT_EQ(line.find(']'), line.rfind(']'));
}

TEST_F(ListEditor, DownStopsOnThe1001stEntry) {
    makeList(1000);
    // Ctrl-PgDn lands on 1000 - 15 + 1 = 986, and 14 Downs from there reach the last entry without
    // adding one.
    ASSERT_EQ(runEditor(keys({{KeyCtrlPgDn}, times(KeyDown, 14)})), ExitInputEnded);
    EXPECT_EQ(readView(15).item, 1000);
    EXPECT_EQ(countSearchItems(list), 1000);

    resetPlatformDouble(25);
    // The list is still the one of the first run with its 1000 entries. The fifteenth Down appends
    // entry 1001.
    ASSERT_EQ(runEditor(keys({{KeyCtrlPgDn}, times(KeyDown, 15)})), ExitInputEnded);
    View view = readView(15);
    EXPECT_EQ(view.item, 1001);
    EXPECT_EQ(view.total, 1001);

    resetPlatformDouble(25);
    // Now the list has 1001 entries, so Ctrl-PgDn lands on 987 and 14 Downs end on the last.
    // Enter, which works as Down, must not add another although this is the end of the list.
    ASSERT_EQ(runEditor(keys({{KeyCtrlPgDn}, times(KeyDown, 14), {KeyEnter}})), ExitInputEnded);
    view = readView(15);
    EXPECT_EQ(view.item, 1001);
    EXPECT_EQ(view.total, 1001);
    EXPECT_EQ(countSearchItems(list), 1001);
    expectLinksSound();
}

TEST_F(ListEditor, CopyAndInsertStopAt1000Entries) {
    struct Case {
        int entries;
        KeyCode key;
        int totalAfter;
    };
    // Copy and insert stop one entry earlier than Down: 999 grows to 1000, but 1000 stays. A list
    // that Down has already brought to 1001 is neither extended nor cut back.
    const Case cases[] = {
        {999, KeyF4, 1000},  {999, KeyF5, 1000},  {1000, KeyF4, 1000},
        {1000, KeyF5, 1000}, {1001, KeyF4, 1001}, {1001, KeyF5, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, key " << std::hex << c.key);
        resetPlatformDouble(25);
        makeList(c.entries);
        ASSERT_EQ(runEditor({c.key}), ExitInputEnded);
        EXPECT_EQ(countSearchItems(list), c.totalAfter);
        EXPECT_EQ(readView(15).total, c.totalAfter);
    }
}

TEST_F(ListEditor, CopyAndInsertAfterTheCurrentEntry) {
    // The current entry and its bar stay where they are, because the new entry goes in after it.
    // Two F4 on the first entry thus copy that same entry twice.
    struct Case {
        const char* what;
        std::vector<KeyCode> script;
        std::vector<std::string> texts;
        int item;
        int barRow;
    };
    const std::vector<Case> cases = {
        {"F4 on entry 3 of 5",
         {KeyDown, KeyDown, KeyF4},
         {"Entry 0001", "Entry 0002", "Entry 0003", "Entry 0003", "Entry 0004", "Entry 0005"},
         3,
         3},
        {"F5 on entry 3 of 5",
         {KeyDown, KeyDown, KeyF5},
         {"Entry 0001", "Entry 0002", "Entry 0003", "", "Entry 0004", "Entry 0005"},
         3,
         3},
        {"F5 on the last entry",
         {KeyCtrlPgDn, KeyDown, KeyDown, KeyDown, KeyDown, KeyF5},
         {"Entry 0001", "Entry 0002", "Entry 0003", "Entry 0004", "Entry 0005", ""},
         5,
         5},
        {"F4 twice on the first entry",
         {KeyF4, KeyF4},
         {"Entry 0001", "Entry 0001", "Entry 0001", "Entry 0002", "Entry 0003", "Entry 0004",
          "Entry 0005"},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlatformDouble(25);
        makeList(5);
        ASSERT_EQ(runEditor(c.script), ExitInputEnded);
        EXPECT_EQ(texts(), c.texts);
        const View view = readView(15);
        EXPECT_EQ(view.item, c.item);
        EXPECT_EQ(view.barRow, c.barRow);
        EXPECT_EQ(view.total, static_cast<int>(c.texts.size()));
        for (int row = 1; row <= view.entryRows; ++row) {
            // The longest list here has seven entries and fits on the page, so every row shown has
            // its text in the case.
            EXPECT_EQ(shownText(row), c.texts[row - 1]) << "row " << row;
        }
        expectLinksSound();
    }
    // The copy carries the comment too, in a buffer of its own.
    resetPlatformDouble(25);
    makeList(5);
    ASSERT_EQ(runEditor({KeyDown, KeyDown, KeyF4}), ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(3)->comment), commentName(3));
    // Separate buffers matter: if both entries shared one, editing the copy would change the
    // original as well.
    EXPECT_NE(itemAt(3)->comment.get(), itemAt(2)->comment.get());
    // The copy has to be padded to the full length too, as the editor works on columns up to 73.
    EXPECT_EQ(searchString(*itemAt(3)->text).size(), SearchTextMax);
    EXPECT_EQ(searchString(*itemAt(3)->comment).size(), SearchTextMax);
}

TEST_F(ListEditor, DeleteToEndOfLine) {
    makeList(3);
    // On column 1 F6 clears the comment along with the text, and the entry itself stays in the
    // list.
    ASSERT_EQ(runEditor({KeyDown, KeyF6}), ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(1)->text), "");
    EXPECT_EQ(trimmed(*itemAt(1)->comment), "");
    EXPECT_EQ(rowBytes(2, 4, 76), std::string(73, ' '));
    EXPECT_EQ(shownText(2), "");

    resetPlatformDouble(25);
    makeList(3);
    // Nine Rights lead to column 10, on the last digit of "Entry 0002". From there F6 takes only
    // the rest of the text and leaves the comment alone.
    ASSERT_EQ(runEditor(keys({{KeyDown}, times(KeyRight, 9), {KeyF6}})), ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(1)->text), "Entry 000");
    EXPECT_EQ(trimmed(*itemAt(1)->comment), commentName(2));
    EXPECT_EQ(shownText(2), "Entry 000");
    // The cursor stays on column 10.
    EXPECT_EQ(cursorColumn(), 13);
    EXPECT_EQ(cursorRow(), 8);
}

TEST_F(ListEditor, DeleteEntry) {
    struct Case {
        const char* what;
        int entries;
        std::vector<KeyCode> script;
        std::vector<std::string> texts;
        int item;
        int barRow;
        int entryRows;
    };
    // After a delete the next entry moves up under the bar. Without a next one the entry before
    // becomes current: with 16 entries PgDn puts the last alone on row 1, and after F7 entry 15
    // stands there. The fourth F7 on a list of three finds a single blank entry and leaves it.
    const std::vector<Case> cases = {
        {"the last entry with the bar on row 4",
         4,
         {KeyDown, KeyDown, KeyDown, KeyF7},
         {"Entry 0001", "Entry 0002", "Entry 0003"},
         3,
         3,
         3},
        {"the first entry", 3, {KeyF7}, {"Entry 0002", "Entry 0003"}, 1, 1, 2},
        {"an entry in the middle",
         4,
         {KeyDown, KeyF7},
         {"Entry 0001", "Entry 0003", "Entry 0004"},
         2,
         2,
         3},
        {"the last entry with the bar on row 1",
         16,
         {KeyPgDn, KeyF7},
         {"Entry 0001", "Entry 0002", "Entry 0003", "Entry 0004", "Entry 0005", "Entry 0006",
          "Entry 0007", "Entry 0008", "Entry 0009", "Entry 0010", "Entry 0011", "Entry 0012",
          "Entry 0013", "Entry 0014", "Entry 0015"},
         15,
         1,
         1},
        {"the only entry stays as a blank one", 1, {KeyF7}, {""}, 1, 1, 1},
        {"every entry one after the other", 3, {KeyF7, KeyF7, KeyF7, KeyF7}, {""}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlatformDouble(25);
        makeList(c.entries);
        // The script ends with the editor open, so the list and the screen can be compared for the
        // same moment.
        ASSERT_EQ(runEditor(c.script), ExitInputEnded);
        EXPECT_EQ(texts(), c.texts);
        const View view = readView(15);
        EXPECT_EQ(view.item, c.item);
        EXPECT_EQ(view.total, static_cast<int>(c.texts.size()));
        EXPECT_EQ(view.barRow, c.barRow);
        EXPECT_EQ(view.entryRows, c.entryRows);
        expectLinksSound();
    }
    // The blank entry left in place has a blank comment as well.
    EXPECT_EQ(trimmed(*list.head->comment), "");
    EXPECT_EQ(rowBytes(2, 4, 76), std::string(73, ' '));
}

TEST_F(ListEditor, EditsTheTextInPlace) {
    makeList(3);
    // Overwriting puts "XY" over "En" in the list's own buffer. The change is there although the
    // editor has not been left: there is no separate step that stores it.
    ASSERT_EQ(runEditor(keys({{KeyDown}, typed("XY")})), ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(1)->text), "XYtry 0002");
    EXPECT_EQ(shownText(2), "XYtry 0002");
    EXPECT_EQ(screenCell(4, 8).attr, BarAttr);
    EXPECT_EQ(cursorColumn(), 6);
    EXPECT_EQ(cursorRow(), 8);
    EXPECT_EQ(cursorShape(), CursorNormal);

    resetPlatformDouble(25);
    makeList(3);
    // A script starts with the insert toggle off; Ins turns it on.
    ASSERT_EQ(runEditor(keys({{KeyIns}, typed("XY"), {KeyEnd, KeyBackspace, 0x00FE}})),
              ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(0)->text).substr(0, 12), "XYEntry 0001");
    // Compared as unsigned, because a plain char may be signed and would then give a negative
    // value.
    EXPECT_EQ(static_cast<unsigned char>((*itemAt(0)->text)[71]), 0xFE);
    EXPECT_EQ(screenCell(75, 7).ch, 0xFE);
    EXPECT_EQ(cursorShape(), CursorSolid);
    EXPECT_EQ(cursorColumn(), 76);
}

TEST_F(ListEditor, TextsAreShownAsTyped) {
    // Text with slashes and a byte above 0x7F has to reach the screen one byte to one cell, and
    // the slashes must not change the colour of the bar.
    makeList({{"//YHello", "a //Rred comment"}, {" \xFE GT", "x"}});
    ASSERT_EQ(runEditor({}), ExitInputEnded);
    EXPECT_EQ(shownText(1), "//YHello");
    EXPECT_EQ(screenCell(4, 7).attr, BarAttr);
    EXPECT_EQ(screenCell(5, 7).attr, BarAttr);
    EXPECT_EQ(shownText(2), " \xFE GT");
    EXPECT_EQ(rowBytes(2, 4, 19), "a //Rred comment");
}

TEST_F(ListEditor, EndPositionIgnoresHelpAndTyping) {
    makeList(3);
    // End and Right reach the end position, and the five keys after them must neither store
    // anything nor open a popup.
    ASSERT_EQ(runEditor({KeyEnd, KeyRight, asciiKeyCode('x'), KeyTab, KeyF1, KeyF2, KeyF3}),
              ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(0)->text), "Entry 0001");
    EXPECT_EQ(screenText().find("Active Key Help"), std::string::npos);
    EXPECT_EQ(screenText().find("This Menu Is Used"), std::string::npos);
    EXPECT_EQ(screenText().find("Decimal and Character"), std::string::npos);
    // The end position has no cell: the cursor stays drawn on column 73.
    EXPECT_EQ(cursorColumn(), 76);
    EXPECT_EQ(cursorRow(), 7);
}

// Kept outside the fixture because the shell hook is a plain function without access to the test
// object.
int shellsStarted = 0;
void countShell() {
    ++shellsStarted;
}

TEST_F(ListEditor, HelpCommentShellAndReturnKeepThePlace) {
    // With the hook in place F9 calls the counter, so the test can tell that the key got as far as
    // starting a shell.
    setDosShellHooks({countShell});
    // The screen and cursor before a nested step, and after it closed.
    const std::vector<KeyCode> place = {KeyDown, KeyDown, KeyRight, KeyRight};
    const std::vector<std::vector<KeyCode>> nested = {
        {KeyF1, KeyEsc}, {KeyF2, KeyEnter}, {KeyF3, asciiKeyCode('q')}, {KeyF8, KeyEsc}, {KeyF9},
    };
    makeList(5);
    // A run without a nested step gives the picture and cursor that each of the runs below must
    // match exactly.
    ASSERT_EQ(runEditor(place), ExitInputEnded);
    const std::string before = screenText();
    const int column = cursorColumn();
    const int row = cursorRow();
    EXPECT_EQ(column, 6);
    EXPECT_EQ(row, 9);
    for (const auto& step : nested) {
        SCOPED_TRACE(testing::Message() << std::hex << step[0]);
        resetPlatformDouble(25);
        makeList(5);
        // Each step opens something and closes it again, F9 returning by itself. The keys then run
        // out in the list editor and not in a popup.
        ASSERT_EQ(runEditor(keys({place, step})), ExitInputEnded);
        EXPECT_EQ(screenText(), before);
        EXPECT_EQ(cursorColumn(), column);
        EXPECT_EQ(cursorRow(), row);
        EXPECT_EQ(texts()[2], "Entry 0003");
    }
    // The hooks outlast this test's fixture, so they are taken out again here.
    setDosShellHooks({});
    // Only one of the five steps is F9, and it starts the shell once.
    EXPECT_EQ(shellsStarted, 1);
}

TEST_F(ListEditor, HelpPopupsByKey) {
    struct Case {
        KeyCode key;
        const char* shown;
    };
    // Each text occurs in just one of the three popups tested here. They are compared letter by
    // letter, so the spelling has to be that of the screen.
    const Case cases[] = {
        {KeyF1, "This Menu Is Used To Edit"},
        {KeyF2, "Copy Line (Duplicate)"},
        {KeyF3, "Decimal and Character Equivalant"},
    };
    for (const Case& c : cases) {
        resetPlatformDouble(25);
        makeList(3);
        // The keys run out while the popup waits for one, which leaves it on the screen.
        ASSERT_EQ(runEditor({c.key}), ExitInputEnded);
        EXPECT_NE(screenText().find(c.shown), std::string::npos) << c.shown;
    }
}

TEST_F(ListEditor, CommentEditorEditsTheCurrentComment) {
    makeList(3);
    // In the comment editor "Tag" replaces "Com". Enter ends only that editor, and the Right after
    // it is read by the list editor, which moves to column 2, screen column 5.
    ASSERT_EQ(runEditor(keys({{KeyDown, KeyF8}, typed("Tag"), {KeyEnter, KeyRight}})),
              ExitInputEnded);
    EXPECT_EQ(trimmed(*itemAt(1)->comment), "Tagment 0002");
    EXPECT_EQ(rowBytes(2, 4, 15), "Tagment 0002");
    // Back in the list, the cursor moves over the text of the bar row again.
    EXPECT_EQ(cursorColumn(), 5);
    EXPECT_EQ(cursorRow(), 8);
    EXPECT_EQ(trimmed(*itemAt(1)->text), "Entry 0002");
}

TEST_F(ListEditor, DefaultEntries) {
    makeList(7);
    // The two Downs show that the current entry goes back to 1 when the list is replaced.
    ASSERT_EQ(runEditor({KeyDown, KeyDown, KeyF10}), ExitInputEnded);
    ASSERT_EQ(countSearchItems(list), DefaultSearchCount);
    const View view = readView(15);
    EXPECT_EQ(view.item, 1);
    EXPECT_EQ(view.total, 134);
    EXPECT_EQ(view.barRow, 1);
    EXPECT_EQ(view.entryRows, 15);
    const std::vector<std::string> shown = texts();
    for (std::size_t i = 1; i < shown.size(); ++i) {
        // No entry may be less than the one before it; equal neighbours are allowed. The bytes are
        // compared as unsigned, or codes from 0x80 on could count as negative and come before the
        // letters.
        EXPECT_FALSE(std::lexicographical_compare(
            shown[i].begin(), shown[i].end(), shown[i - 1].begin(), shown[i - 1].end(),
            [](char a, char b) {
                return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
            }))
            << shown[i - 1] << " before " << shown[i];
    }
    for (SearchItem* item = list.head; item != nullptr; item = item->next) {
        // The default texts have to be padded like typed ones before they can be edited.
        EXPECT_EQ(searchString(*item->text).size(), SearchTextMax);
        EXPECT_EQ(searchString(*item->comment).size(), SearchTextMax);
    }
    EXPECT_EQ(shownText(1), shown[0]);
    EXPECT_EQ(shownText(15), shown[14]);
}

TEST_F(ListEditor, SortDialog) {
    struct Case {
        const char* what;
        std::vector<KeyCode> script;
        std::vector<std::string> texts;
        int item;
    };
    // The list starts as b, c, a, which is neither order, so both sorts change it. A sort goes
    // back to entry 1, while a cancel keeps the current entry. The choices run in a ring: Left
    // from the first reaches Cancel, and Right from there comes back to Ascending.
    const std::vector<Case> cases = {
        {"Enter sorts ascending", {KeyDown, KeyAltS, KeyEnter}, {"a", "b", "c"}, 1},
        {"a sorts ascending", {KeyAltS, 0x1E41}, {"a", "b", "c"}, 1},
        {"d sorts descending at once", {KeyDown, KeyAltS, 0x2064}, {"c", "b", "a"}, 1},
        {"Right then Enter sorts descending", {KeyAltS, KeyRight, KeyEnter}, {"c", "b", "a"}, 1},
        {"Left from Ascending is Cancel",
         {KeyDown, KeyAltS, KeyLeft, KeyEnter},
         {"b", "c", "a"},
         2},
        {"Right from Cancel is Ascending",
         {KeyAltS, KeyLeft, KeyRight, KeyEnter},
         {"a", "b", "c"},
         1},
        {"ESC leaves the list as it was", {KeyDown, KeyAltS, KeyEsc}, {"b", "c", "a"}, 2},
        {"C cancels", {KeyDown, KeyDown, KeyAltS, KeyCapitalC}, {"b", "c", "a"}, 3},
        {"other keys do nothing",
         {KeyAltS, KeyUp, asciiKeyCode('x'), KeySmallD},
         {"c", "b", "a"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlatformDouble(25);
        makeList({{"b", "comment b"}, {"c", "comment c"}, {"a", "comment a"}});
        ASSERT_EQ(runEditor(c.script), ExitInputEnded);
        EXPECT_EQ(texts(), c.texts);
        const View view = readView(15);
        EXPECT_EQ(view.item, c.item);
        // Three entries fit on the page, so the bar's row is also the number of the entry.
        EXPECT_EQ(view.barRow, c.item);
        for (int i = 0; i < 3; ++i) {
            // The comment has to travel with its text; sorting the texts alone would pass the
            // check above and fail here.
            EXPECT_EQ(trimmed(*itemAt(i)->comment), "comment " + c.texts[i]);
            EXPECT_EQ(shownText(i + 1), c.texts[i]);
        }
        // The dialog is gone.
        EXPECT_EQ(screenText().find("Search List??"), std::string::npos);
    }
}

TEST_F(ListEditor, SortDialogHighlightsTheChoice) {
    makeList(3);
    ASSERT_EQ(runEditor({KeyAltS}), ExitInputEnded);
    EXPECT_NE(screenRowText(10).find("In What Order Would You"), std::string::npos);
    EXPECT_NE(screenRowText(12).find("Search List??"), std::string::npos);
    EXPECT_EQ(cursorShape(), CursorHidden);
    // Ascending on blue, its first letter white and the rest yellow.
    EXPECT_EQ(rowBytes(14, 25, 35), " Ascending ");
    // The button starts with a blank, so its first letter is in column 26. Letter and rest share
    // the background and differ in the foreground only.
    EXPECT_EQ(screenCell(26, 14).attr, 0x1F);
    EXPECT_EQ(screenCell(27, 14).attr, 0x1E);
    // Only the background is compared: a neighbouring button must not have the highlight, whatever
    // its letter's colour.
    EXPECT_EQ(screenCell(37, 14).attr & 0xF0, 0x30);
    EXPECT_EQ(screenCell(49, 14).attr, 0x3F);

    resetPlatformDouble(25);
    makeList(3);
    // One Left moves the highlight round to the last button, and the first has to lose it.
    ASSERT_EQ(runEditor({KeyAltS, KeyLeft}), ExitInputEnded);
    EXPECT_EQ(rowBytes(14, 48, 55), " Cancel ");
    EXPECT_EQ(screenCell(49, 14).attr, 0x1F);
    EXPECT_EQ(screenCell(26, 14).attr, 0x3F);
}

TEST_F(ListEditor, EscapeRestoresTheScreenAndKeepsEntriesPadded) {
    // One entry lacks a comment and the other a text. Neither may be dropped when the editor ends,
    // since a comment alone is still an entry.
    makeList({{"abc", ""}, {"", "lonely comment"}});
    gotoXY(10, 10);
    consoleWrite("the settings screen");
    const std::string before = screenText();
    ASSERT_EQ(runEditor(keys({typed("Z"), {KeyEsc, asciiKeyCode('n')}})), -1);
    // The "n" stays unread: Esc ends the editor at once and asks nothing.
    EXPECT_EQ(scriptedKeysLeft(), 1u);
    EXPECT_EQ(screenText(), before);
    EXPECT_EQ(cursorShape(), CursorNormal);
    ASSERT_EQ(countSearchItems(list), 2);
    for (SearchItem* item = list.head; item != nullptr; item = item->next) {
        // The blanks that pad an entry are still there after the editor has returned, so a caller
        // must expect full-length texts.
        EXPECT_EQ(searchString(*item->text).size(), SearchTextMax);
        EXPECT_EQ(searchString(*item->comment).size(), SearchTextMax);
    }
    EXPECT_EQ(trimmed(*itemAt(0)->text), "Zbc");
    EXPECT_EQ(trimmed(*itemAt(1)->comment), "lonely comment");
}

TEST_F(ListEditor, AnEmptyListGetsOneBlankEntry) {
    clearSearchList(list);
    // The editor needs a current entry, so it makes one. Down does not append behind this lone
    // blank entry, F7 does not remove it, and the other keys find nothing to do; the total stays
    // 1.
    ASSERT_EQ(runEditor({KeyDown, KeyUp, KeyF7, KeyCtrlPgDn, KeyF6}), ExitInputEnded);
    ASSERT_EQ(countSearchItems(list), 1);
    const View view = readView(15);
    EXPECT_EQ(view.item, 1);
    EXPECT_EQ(view.total, 1);
    EXPECT_EQ(trimmed(*list.head->text), "");
}

TEST_F(ListEditor, OutOfMemoryWhileMakingAnEntry) {
    // Each script leads to one new entry: by copy, by insert, and by a second Down from the last
    // of two entries.
    for (const std::vector<KeyCode>& script :
         std::vector<std::vector<KeyCode>>{{KeyF4}, {KeyF5}, {KeyDown, KeyDown}}) {
        SCOPED_TRACE(testing::Message() << std::hex << script.back());
        resetPlatformDouble(25);
        makeList(2);
        testing::internal::CaptureStdout();
        // Set only after makeList, which needs entries of this very size. Failing by size lets
        // every other allocation of the editor go through.
        failAllocationOfSize = sizeof(SearchItem);
        const int code = runEditor(script);
        // Cleared before the checks, which may allocate. This line is reached even when the editor
        // ends the program, because runEditor catches that exit.
        failAllocationOfSize = 0;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a\a<<< OUT OF MEMORY >>>\n");
        EXPECT_EQ(code, ExitConfigFile);
        // The failed entry must not have been linked in halfway: the list is as long as before and
        // can still be walked in both directions.
        EXPECT_EQ(countSearchItems(list), 2);
        expectLinksSound();
    }
}

} // namespace
