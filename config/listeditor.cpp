#include "config/listeditor.h"

#include "config/dosshell.h"
#include "config/edithelp.h"
#include "config/lineedit.h"
#include "config/searchlist.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "twin/markup.h"
#include "twin/noticeline.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace {

// Entry rows of the list window by screen height; any other height gets 15.
struct PageSize {
    int screenRows;
    int pageRows;
};
constexpr std::array<PageSize, 2> tallPages{{{50, 40}, {43, 30}}};
constexpr int DefaultPageRows = 15;

// The text area of the entry rows: edit column c of row r is screen column
// 3 + c, screen row 6 + r.
constexpr int EntryAreaLeft = 4;
constexpr int EntryAreaRight = 76;
constexpr int EntryAreaTop = 7;

// Down and Enter stop on the 1001st entry; F4 and F5 add none from 1000 on,
// so the list never outgrows what a walk over it covers.
constexpr int LastGrowingIndex = SearchListMax - 1;
constexpr int CopyLimit = SearchListMax - 1;

constexpr std::string_view titleText = "[//YESC //CExit  //YF1 //CHelp  //YF2 //CKey Help  //YF3 "
                                       "//CASCII Chart//W]";

enum SortChoice { ChoiceAscending = 0, ChoiceDescending = 1, ChoiceCancel = 2 };

struct SortButton {
    int column;
    std::string_view text;
};
constexpr std::array<SortButton, 3> sortButtons{{
    {2, " A//Yscending "},
    {13, " D//Yescending "},
    {25, " C//Yancel "},
}};

constexpr std::array<std::string_view, 3> sortQuestion{
    {"In What Order Would You", "Like To Sort The", "Search List??"}};

// Keys of the sort dialog that choose and confirm at once.
struct SortKey {
    KeyCode key;
    int choice;
};
constexpr std::array<SortKey, 7> sortKeys{{
    {KeySmallA, ChoiceAscending},
    {KeyCapitalA, ChoiceAscending},
    {KeySmallD, ChoiceDescending},
    {KeyCapitalD, ChoiceDescending},
    {KeySmallC, ChoiceCancel},
    {KeyCapitalC, ChoiceCancel},
    {KeyEsc, ChoiceCancel},
}};

struct ListEditor {
    SearchList* entries = nullptr; // the list being edited
    SearchItem* current = nullptr; // never null while the editor runs
    int index = 0;                 // 0-based position of the current entry
    int total = 0;
    int pageRows = DefaultPageRows;
    std::uint64_t laidOutAt = 0; // screenHeightChanges() when the windows were made
    int barRow = 1;
    int column = EditColumnFirst;
    TextWindow list;
    TextWindow comment;
};

std::unique_ptr<SearchText> makeBlankBuffer() {
    std::unique_ptr<SearchText> buffer;
    try {
        buffer = std::make_unique<SearchText>();
    } catch (const std::bad_alloc&) {
        reportSearchListOutOfMemory();
    }
    setBlankLine(*buffer);
    return buffer;
}

// Padded form for the editor: unlike the list's own padding, an empty string
// becomes 73 spaces too, so every entry can be edited up to column 73.
void padForEditing(std::unique_ptr<SearchText>& buffer) {
    if (buffer == nullptr) {
        buffer = makeBlankBuffer();
        return;
    }
    padSearchString(*buffer);
}

int pageRowsFor(int screenRows) {
    for (const PageSize& size : tallPages) {
        if (size.screenRows == screenRows) {
            return size.pageRows;
        }
    }
    return DefaultPageRows;
}

void placeCursor(const ListEditor& ed) {
    placeEditCursor(ed.column, ed.barRow);
}

void setEntryArea(const ListEditor& ed) {
    setTextWindow(EntryAreaLeft, EntryAreaTop, EntryAreaRight, EntryAreaTop + ed.pageRows - 1);
}

void drawRow(ListEditor& ed, int row, const SearchItem* item, bool bar) {
    if (item == nullptr) {
        clearRow(ed.list, row, PaletteScreen);
        return;
    }
    // Search texts are the operator's: codes in them are shown as typed. The
    // row is padded to its end so that a control byte that takes no cell
    // leaves nothing stale behind.
    printPlain(ed.list, ColumnLeftPad, row, bar ? PaletteBar : PaletteScreen,
               bar ? PaletteBarText : PaletteText, searchString(*item->text));
}

void drawBar(ListEditor& ed) {
    drawRow(ed, ed.barRow, ed.current, true);
}

// Rows below the bar, from an entry on: its successors follow, and rows past
// the end of the list are blanked.
void drawBelowBar(ListEditor& ed, const SearchItem* from) {
    for (int row = ed.barRow + 1; row <= ed.pageRows; ++row) {
        drawRow(ed, row, from, false);
        if (from != nullptr) {
            from = from->next;
        }
    }
}

// The current entry on row 1 as the select bar and its successors below.
void drawPageFromCurrent(ListEditor& ed) {
    ed.barRow = 1;
    ed.column = EditColumnFirst;
    drawBar(ed);
    drawBelowBar(ed, ed.current->next);
}

void drawCounter(ListEditor& ed) {
    // The frame line goes back first: a shorter counter would otherwise leave
    // the ends of the longer one standing.
    const std::string frameLine(static_cast<std::size_t>(innerWidth(ed.list)), '\xCD');
    const int counterRow = ed.pageRows + 1;
    printPlain(ed.list, ColumnLeft, counterRow, PaletteScreen, PaletteText, frameLine);
    // The frame line's own character on both ends joins the counter to it.
    printMarkupFormatted(ed.list, ColumnCentre, counterRow, PaletteScreen, PaletteText,
                         "\xCD[ //YItem //W%d //Yof //W%d //YTotal //W]\xCD", ed.index + 1,
                         ed.total);
}

void drawComment(ListEditor& ed) {
    printPlain(ed.comment, ColumnLeftPad, 1, CommentBackground, CommentForeground,
               searchString(*ed.current->comment));
}

// The list after a change of its order or its contents: the first entry
// current on a fresh page.
void restartFromHead(ListEditor& ed) {
    ed.total = countSearchItems(*ed.entries);
    ed.current = ed.entries->head;
    ed.index = 0;
    drawPageFromCurrent(ed);
}

void moveDown(ListEditor& ed) {
    if (ed.index >= LastGrowingIndex) {
        return;
    }
    SearchItem* old = ed.current;
    if (old->next == nullptr) {
        appendSearchItem(*ed.entries, " ", " ");
        if (old->next == nullptr) {
            return;
        }
        setBlankLine(*old->next->text);
        setBlankLine(*old->next->comment);
        ++ed.total;
    }
    ed.current = old->next;
    ++ed.index;
    ed.column = EditColumnFirst;
    drawRow(ed, ed.barRow, old, false);
    if (ed.barRow == ed.pageRows) {
        scrollWindow(ed.list, 1);
    } else {
        ++ed.barRow;
    }
    drawBar(ed);
}

void moveUp(ListEditor& ed) {
    if (ed.index == 0 || ed.current->prev == nullptr) {
        return;
    }
    SearchItem* old = ed.current;
    ed.current = old->prev;
    --ed.index;
    ed.column = EditColumnFirst;
    if (ed.barRow > 1) {
        drawRow(ed, ed.barRow, old, false);
        --ed.barRow;
        drawBar(ed);
    } else {
        drawPageFromCurrent(ed);
    }
}

void pageDown(ListEditor& ed) {
    SearchItem* target = ed.current;
    for (int step = 0; step < ed.pageRows; ++step) {
        if (target->next == nullptr) {
            return;
        }
        target = target->next;
    }
    ed.current = target;
    ed.index += ed.pageRows;
    drawPageFromCurrent(ed);
}

// Goes back by a number of entries, stopping early at the first entry.
void stepBack(ListEditor& ed, int steps) {
    for (; steps > 0 && ed.current->prev != nullptr; --steps) {
        ed.current = ed.current->prev;
        --ed.index;
    }
}

void pageUp(ListEditor& ed) {
    if (ed.index == 0) {
        return;
    }
    if (ed.index < ed.pageRows) {
        ed.current = ed.entries->head;
        ed.index = 0;
    } else {
        // One entry further back than a page: the row that was on top of
        // the page before stays in view at its foot.
        stepBack(ed, ed.pageRows + 1);
    }
    drawPageFromCurrent(ed);
}

void firstEntry(ListEditor& ed) {
    ed.current = ed.entries->head;
    ed.index = 0;
    drawPageFromCurrent(ed);
}

void lastPage(ListEditor& ed) {
    SearchItem* last = ed.entries->head;
    int lastIndex = 0;
    while (last->next != nullptr && lastIndex < SearchListMax - 1) {
        last = last->next;
        ++lastIndex;
    }
    ed.current = last;
    ed.index = lastIndex;
    // The page ends with the last entry and the bar stands on its first row.
    stepBack(ed, ed.pageRows - 1);
    drawPageFromCurrent(ed);
}

// F4 copies the current entry, F5 makes a blank one; either goes right after
// the current entry, which stays under the bar.
void addAfterCurrent(ListEditor& ed, bool copy) {
    if (ed.total >= CopyLimit) {
        return;
    }
    std::unique_ptr<SearchItem> item = makeSearchItem();
    if (copy) {
        *item->text = *ed.current->text;
        *item->comment = *ed.current->comment;
    } else {
        setBlankLine(*item->text);
        setBlankLine(*item->comment);
    }
    SearchItem* added = item.release();
    added->next = ed.current->next;
    if (added->next != nullptr) {
        added->next->prev = added;
    }
    added->prev = ed.current;
    ed.current->next = added;
    ++ed.total;
    drawBar(ed);
    drawBelowBar(ed, added);
}

void deleteToEndOfLine(ListEditor& ed) {
    editLineKey(*ed.current->text, ed.column, KeyF6, false);
    if (ed.column == EditColumnFirst) {
        blankToEndOfLine(*ed.current->comment, EditColumnFirst);
    }
    drawBar(ed);
}

void deleteEntry(ListEditor& ed) {
    SearchItem* gone = ed.current;
    SearchItem* chosen = gone->next != nullptr ? gone->next : gone->prev;
    if (chosen == nullptr) {
        // The only entry: the editor needs one to stand on, so it stays as
        // a blank entry, which is never saved.
        setBlankLine(*gone->text);
        setBlankLine(*gone->comment);
        ed.column = EditColumnFirst;
        drawBar(ed);
        return;
    }
    if (chosen == gone->prev) {
        --ed.index;
        if (ed.barRow > 1) {
            --ed.barRow;
        }
    }
    removeSearchItem(*ed.entries, gone);
    --ed.total;
    ed.current = chosen;
    ed.column = EditColumnFirst;
    drawBar(ed);
    drawBelowBar(ed, chosen->next);
}

void loadDefaults(ListEditor& ed) {
    drawRow(ed, ed.barRow, ed.current, false);
    ed.current = nullptr;
    loadDefaultSearchList(*ed.entries);
    clearWindow(ed.list);
    sortSearchList(*ed.entries, SortAscending);
    restartFromHead(ed);
}

void drawSortButtons(TextWindow& dialog, int choice) {
    for (int i = 0; i < static_cast<int>(sortButtons.size()); ++i) {
        printMarkup(dialog, sortButtons[i].column, 5,
                    i == choice ? PaletteQuestionChosen : PaletteQuestion, PaletteText,
                    sortButtons[i].text);
    }
}

int askSortOrder() {
    TextWindow dialog;
    createWindow(dialog, 22, 9, 58, 15, PaletteQuestion, PaletteText, FrameSingle, ShadowDim);
    showWindow(dialog);
    for (std::size_t i = 0; i < sortQuestion.size(); ++i) {
        printMarkup(dialog, ColumnCentre, static_cast<int>(i) + 1, PaletteQuestion, PaletteAccent,
                    sortQuestion[i]);
    }
    std::array<std::string_view, 3> buttons{};
    for (std::size_t i = 0; i < sortButtons.size(); ++i) {
        buttons[i] = sortButtons[i].text;
    }
    const std::string buttonLine = noticeChoices(buttons);
    const std::array<std::string_view, 4> question{sortQuestion[0], sortQuestion[1],
                                                   sortQuestion[2], buttonLine};
    tellWithoutScreen(question);

    const int choices = static_cast<int>(sortButtons.size());
    int choice = ChoiceAscending;
    for (;;) {
        drawSortButtons(dialog, choice);
        const KeyCode key = readKey();
        if (key == KeyEnter) {
            break;
        }
        if (key == KeyLeft) {
            choice = (choice + choices - 1) % choices;
            continue;
        }
        if (key == KeyRight) {
            choice = (choice + 1) % choices;
            continue;
        }
        bool confirmed = false;
        for (const SortKey& sortKey : sortKeys) {
            if (sortKey.key == key) {
                choice = sortKey.choice;
                confirmed = true;
            }
        }
        if (confirmed) {
            break;
        }
    }
    closeWindow(dialog);
    return choice;
}

void sortList(ListEditor& ed) {
    setCursorShape(CursorHidden);
    const int choice = askSortOrder();
    if (choice == ChoiceCancel) {
        return;
    }
    TextWindow notice;
    createWindow(notice, 30, 12, 50, 14, PaletteAlarm, PaletteText, FrameSingle, ShadowDim);
    printMarkup(notice, ColumnCentre, 1, PaletteAlarm, PaletteAccent, "StandBy Sorting");
    showWindow(notice);
    sortSearchList(*ed.entries, choice == ChoiceAscending ? SortAscending : SortDescending);
    closeWindow(notice);
    restartFromHead(ed);
}

void runShell(ListEditor& ed) {
    runDosShell();
    showWindow(ed.list);
    showWindow(ed.comment);
    setEntryArea(ed);
}

void showHelp(ListEditor& ed, int topic) {
    if (ed.column >= EditColumnEnd) {
        return;
    }
    showEditorHelp(topic);
    drawBar(ed);
}

void editText(ListEditor& ed, KeyCode key) {
    const LineEditResult result = editLineKey(*ed.current->text, ed.column, key, insertModeOn());
    if (result != LineKeyIgnored && key != KeyHome) {
        drawBar(ed);
    }
}

// Every entry in padded form, and one blank entry when the list is empty, so
// that there always is a current entry to stand on.
int prepareList(SearchList& list) {
    if (list.head == nullptr) {
        appendSearchItem(list, " ", " ");
    }
    int total = 0;
    for (SearchItem* item = list.head; item != nullptr && total < SearchListMax;
         item = item->next) {
        padForEditing(item->text);
        padForEditing(item->comment);
        ++total;
    }
    return total;
}

// One command of the key loop; false when the editor ends.
bool handleKey(ListEditor& ed, KeyCode key) {
    switch (key) {
    case KeyEsc:
        return false;
    case KeyEnter:
    case KeyDown:
        moveDown(ed);
        break;
    case KeyUp:
        moveUp(ed);
        break;
    case KeyPgDn:
        pageDown(ed);
        break;
    case KeyPgUp:
        pageUp(ed);
        break;
    case KeyCtrlPgUp:
        firstEntry(ed);
        break;
    case KeyCtrlPgDn:
        lastPage(ed);
        break;
    case KeyIns:
        // The keyboard has turned its insert toggle over; the next wait shows
        // the new mode in the cursor.
        break;
    case KeyF1:
        showHelp(ed, HelpGeneral);
        break;
    case KeyF2:
        showHelp(ed, HelpListKeys);
        break;
    case KeyF3:
        showHelp(ed, HelpCharacterChart);
        break;
    case KeyF4:
        addAfterCurrent(ed, true);
        break;
    case KeyF5:
        addAfterCurrent(ed, false);
        break;
    case KeyF6:
        deleteToEndOfLine(ed);
        break;
    case KeyF7:
        deleteEntry(ed);
        break;
    case KeyF8:
        editCommentLine(ed.comment, *ed.current->comment);
        setEntryArea(ed);
        break;
    case KeyF9:
        runShell(ed);
        break;
    case KeyF10:
        loadDefaults(ed);
        break;
    case KeyAltS:
        sortList(ed);
        break;
    default:
        editText(ed, key);
        break;
    }
    placeCursor(ed);
    return true;
}

// The list window and the comment window, composed for the screen's height:
// the list window holds as many entry rows as the height gives.
void createWindows(ListEditor& ed) {
    ed.pageRows = pageRowsFor(screenHeight());
    ed.laidOutAt = screenHeightChanges();
    createWindow(ed.list, 3, 6, 77, ed.pageRows + 7, PaletteScreen, PaletteText, FrameDouble,
                 ShadowGrey);
    createWindow(ed.comment, 3, 1, 77, 3, CommentBackground, CommentForeground, FrameSingle,
                 ShadowGrey);
    printMarkup(ed.list, ColumnCentre, 0, PaletteScreen, PaletteText, titleText);
    setEntryArea(ed);
}

void showWindows(ListEditor& ed) {
    placeCursor(ed);
    showWindow(ed.list);
    showWindow(ed.comment);
}

// The terminal changed the screen's height: both windows are made anew for
// it. The current entry and the edit column stay; the bar stays on its row,
// or on the last row of a shorter page, with the entries before the current
// one above it.
void layOutAnew(ListEditor& ed) {
    closeWindow(ed.comment);
    closeWindow(ed.list);
    createWindows(ed);
    ed.barRow = std::min(ed.barRow, ed.pageRows);
    const SearchItem* top = ed.current;
    int row = ed.barRow;
    while (row > 1 && top->prev != nullptr) {
        top = top->prev;
        --row;
    }
    ed.barRow -= row - 1;
    for (row = 1; row < ed.barRow; ++row, top = top->next) {
        drawRow(ed, row, top, false);
    }
    drawBar(ed);
    drawBelowBar(ed, ed.current->next);
    showWindows(ed);
}

} // namespace

void runSearchListEditor(SearchList& list) {
    ListEditor ed;
    ed.entries = &list;
    ed.total = prepareList(list);
    createWindows(ed);
    ed.current = list.head;
    ed.index = 0;
    drawPageFromCurrent(ed);
    showWindows(ed);

    for (;;) {
        if (ed.laidOutAt != screenHeightChanges()) {
            layOutAnew(ed);
        }
        drawCounter(ed);
        drawComment(ed);
        showInsertModeCursor();
        const std::optional<KeyCode> key = readKeyUnlessResized(ed.laidOutAt);
        if (key && !handleKey(ed, *key)) {
            break;
        }
    }

    closeWindow(ed.list);
    closeWindow(ed.comment);
    // The settings screen edits with the underline cursor whatever the
    // insert toggle says.
    setCursorShape(CursorNormal);
}
