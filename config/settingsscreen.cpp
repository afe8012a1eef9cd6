#include "config/settingsscreen.h"

#include "config/dosshell.h"
#include "config/listeditor.h"
#include "platform/breaks.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "run/runstate.h"
#include "twin/markup.h"
#include "twin/noticeline.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The settings window spans columns 6 to 74 and rows 7 to 17; the cursor moves
// in its interior, so cursor positions below are relative to column 7, row 8.
constexpr int SettingsLeft = 6;
constexpr int SettingsTop = 7;
constexpr int SettingsRight = 74;
constexpr int SettingsBottom = 17;
constexpr int InteriorLeft = SettingsLeft + 1;
constexpr int InteriorTop = SettingsTop + 1;
constexpr int InteriorRight = SettingsRight - 1;
constexpr int InteriorBottom = SettingsBottom - 1;

constexpr int NumericFields = 3;
constexpr int KeepField = 3;
constexpr int FieldCount = 4;
constexpr int LastEditPosition = 2;
constexpr int FieldLength = 3;
constexpr int FieldMax = LimitMax;
constexpr int FirstFieldRow = 3;
constexpr int ValueColumn = 59;     // print column of the numeric values
constexpr int KeepValueColumn = 60; // print column of the keep switch
constexpr int ValueScreenColumn = SettingsLeft + 1 + ValueColumn;
constexpr int KeepScreenColumn = SettingsLeft + 1 + KeepValueColumn;

constexpr std::array<std::string_view, FieldCount> labels{{
    " Maximum Blank Lines To Allow At Top Of Message//C.....//W[   ]",
    " Maximum Sequential Blank Lines To Allow//C............//W[   ]",
    " Maximum Total Origin Lines To Allow//C................//W[   ]",
    " Keep Last Checked Message Pointer?//C..................//W[ ]",
}};
constexpr int LabelColumn = 6;
constexpr int KeyLineRow = 8;
constexpr std::string_view keyLine = "F1 //CHelp  //YF2 //CActive Keys  //YF3 //CEdit Remove List";

// "-" stops at these values: the top-of-message limit may be 0, the others
// not below 1 (a field already holding 0 stays there).
constexpr std::array<int, NumericFields> fieldMinimum{{0, 1, 1}};
constexpr int OriginField = 2;

// Three characters and a NUL, as "%-3.3d" writes a setting of 0 to 999.
using FieldText = std::array<char, FieldLength + 1>;

enum KeyAction {
    ActionIgnore,
    ActionDigit,
    ActionSpace,
    ActionBackspace,
    ActionDelete,
    ActionLeft,
    ActionRight,
    ActionIncrement,
    ActionDecrement,
    ActionToggle,
    ActionSetYes,
    ActionSetNo,
    ActionPreviousField,
    ActionNextField,
    ActionContextHelp,
    ActionKeyHelp,
    ActionListEditor,
    ActionShell,
    ActionSavePrompt,
};

// What each key does on a numeric field and on the keep field. Keys are
// compared as whole codes, so the digits of the numeric pad are not digits
// here, while "+" and "-" count from both the main keyboard and the pad.
struct KeyRule {
    KeyCode key;
    KeyAction numeric;
    KeyAction keep;
};
constexpr std::array<KeyRule, 31> keyRules{{
    {KeyDigit0, ActionDigit, ActionIgnore},
    {KeyDigit1, ActionDigit, ActionIgnore},
    {KeyDigit2, ActionDigit, ActionIgnore},
    {KeyDigit3, ActionDigit, ActionIgnore},
    {KeyDigit4, ActionDigit, ActionIgnore},
    {KeyDigit5, ActionDigit, ActionIgnore},
    {KeyDigit6, ActionDigit, ActionIgnore},
    {KeyDigit7, ActionDigit, ActionIgnore},
    {KeyDigit8, ActionDigit, ActionIgnore},
    {KeyDigit9, ActionDigit, ActionIgnore},
    {KeySpace, ActionSpace, ActionIgnore},
    {KeyBackspace, ActionBackspace, ActionIgnore},
    {KeyDel, ActionDelete, ActionIgnore},
    {KeyLeft, ActionLeft, ActionIgnore},
    {KeyRight, ActionRight, ActionIgnore},
    {KeyPlus, ActionIncrement, ActionToggle},
    {KeyPadPlus, ActionIncrement, ActionToggle},
    {KeyMinus, ActionDecrement, ActionToggle},
    {KeyPadMinus, ActionDecrement, ActionToggle},
    {KeyCapitalY, ActionIgnore, ActionSetYes},
    {KeySmallY, ActionIgnore, ActionSetYes},
    {KeyCapitalN, ActionIgnore, ActionSetNo},
    {KeySmallN, ActionIgnore, ActionSetNo},
    {KeyUp, ActionPreviousField, ActionPreviousField},
    {KeyDown, ActionNextField, ActionNextField},
    {KeyEnter, ActionNextField, ActionNextField},
    {KeyF1, ActionContextHelp, ActionContextHelp},
    {KeyF2, ActionKeyHelp, ActionKeyHelp},
    {KeyF3, ActionListEditor, ActionListEditor},
    {KeyF9, ActionShell, ActionShell},
    {KeyEsc, ActionSavePrompt, ActionSavePrompt},
}};

KeyAction actionFor(KeyCode key, int field) {
    for (const KeyRule& rule : keyRules) {
        if (rule.key == key) {
            return field == KeepField ? rule.keep : rule.numeric;
        }
    }
    return ActionIgnore;
}

struct SettingsScreen {
    Configuration* config = nullptr;
    TrimSettings* settings = nullptr;
    std::array<FieldText, NumericFields> fields{};
    int field = 0;
    int position = 0;
    TextWindow window;
    TextWindow title;
};

// Writes a value as the field shows it. A setting outside 0 to 999 can come
// from a damaged or foreign file; it is shown at the nearest bound, since the
// field has room for three digits only.
void writeField(FieldText& text, int value) {
    std::snprintf(text.data(), text.size(), "%-3.3d", std::clamp(value, 0, FieldMax));
}

// The number at the front of a field, leading spaces skipped; a field that
// holds no number reads as 0, as it is stored on saving.
int readField(const FieldText& text) {
    int value = 0;
    if (std::sscanf(text.data(), "%3d", &value) != 1) {
        return 0;
    }
    return value;
}

void editField(FieldText& text, int& position, KeyAction action, KeyCode key, int minimum) {
    switch (action) {
    case ActionDigit:
    case ActionSpace:
        text[position] = action == ActionDigit ? static_cast<char>(key & 0xFF) : ' ';
        position = std::min(position + 1, LastEditPosition);
        break;
    case ActionBackspace:
        if (position > 0) {
            --position;
            text[position] = ' ';
        }
        break;
    case ActionDelete:
        std::copy(text.begin() + position + 1, text.begin() + FieldLength, text.begin() + position);
        text[FieldLength - 1] = ' ';
        break;
    case ActionLeft:
        position = std::max(position - 1, 0);
        break;
    case ActionRight:
        position = std::min(position + 1, LastEditPosition);
        break;
    case ActionIncrement: {
        const int value = readField(text);
        writeField(text, value < FieldMax ? value + 1 : value);
        break;
    }
    case ActionDecrement: {
        const int value = readField(text);
        writeField(text, value > minimum ? value - 1 : value);
        break;
    }
    default:
        break;
    }
}

// "Y" becomes "N"; anything else, a damaged byte included, becomes "Y".
char toggledKeep(char keep) {
    return keep == 'Y' ? 'N' : 'Y';
}

// The cursor stands on the character being edited, or on the keep switch;
// gotoXY counts from the settings window's interior.
void placeCursor(const SettingsScreen& s) {
    const int row = SettingsTop + FirstFieldRow + s.field;
    const int column = s.field == KeepField ? KeepScreenColumn : ValueScreenColumn + s.position;
    gotoXY(column - InteriorLeft + 1, row - InteriorTop + 1);
}

void restoreTextArea(const SettingsScreen& s) {
    setTextWindow(InteriorLeft, InteriorTop, InteriorRight, InteriorBottom);
    placeCursor(s);
}

// The byte the keep switch shows: a control byte that takes no cell when
// printed would leave the field empty, so it shows as a blank.
char shownKeep(char keep) {
    constexpr std::array<char, 5> cellless{{'\0', '\a', '\b', '\n', '\r'}};
    return std::find(cellless.begin(), cellless.end(), keep) != cellless.end() ? ' ' : keep;
}

void drawValues(SettingsScreen& s) {
    for (int i = 0; i < FieldCount; ++i) {
        const bool current = i == s.field;
        const int background = current ? PaletteBar : PaletteScreen;
        const int foreground = current ? PaletteBarText : PaletteAccent;
        const int row = FirstFieldRow + i;
        if (i == KeepField) {
            printMarkupFormatted(s.window, KeepValueColumn, row, background, foreground, "%c",
                                 shownKeep(s.settings->keepLastChecked));
        } else {
            printPlain(s.window, ValueColumn, row, background, foreground,
                       std::string_view(s.fields[i].data(), FieldLength));
        }
    }
}

void openScreen(SettingsScreen& s) {
    createWindow(s.window, SettingsLeft, SettingsTop, SettingsRight, SettingsBottom, PaletteScreen,
                 PaletteText, FrameDouble, ShadowGrey);
    createWindow(s.title, 30, 1, 50, 3, PaletteScreen, PaletteAccent, FrameSingle, ShadowGrey);
    printMarkup(s.title, ColumnCentre, 1, PaletteScreen, PaletteText, "VELDRAN 1.10");
    for (int i = 0; i < FieldCount; ++i) {
        printMarkup(s.window, LabelColumn, FirstFieldRow + i, PaletteScreen, PaletteText,
                    labels[i]);
    }
    printMarkup(s.window, ColumnCentre, KeyLineRow, PaletteScreen, PaletteAccent, keyLine);
    showWindow(s.window);
    showWindow(s.title);
}

// The save prompt.

enum SaveChoice { ChoiceNo = 0, ChoiceYes = 1, ChoiceCancel = 2 };
constexpr int ChoiceCount = 3;

struct PromptButton {
    int column;
    std::string_view text;
};
constexpr std::array<PromptButton, ChoiceCount> promptButtons{{
    {9, " N//Yo "},
    {15, " Y//Yes "},
    {22, " C//Yancel "},
}};
constexpr std::array<std::string_view, 3> promptLines{{
    "Do You Wish To Save The",
    "Changes Back To Your",
    "Configuration File?",
}};
constexpr int ButtonRow = 5;

// Letters choose at once; Left and Right move the selection round the three
// buttons and Enter takes it.
enum PromptAction { PromptChoose, PromptPrevious, PromptNext, PromptTake };
struct PromptKey {
    KeyCode key;
    PromptAction action;
    int choice;
};
constexpr std::array<PromptKey, 10> promptKeys{{
    {KeyCapitalN, PromptChoose, ChoiceNo},
    {KeySmallN, PromptChoose, ChoiceNo},
    {KeyCapitalY, PromptChoose, ChoiceYes},
    {KeySmallY, PromptChoose, ChoiceYes},
    {KeyCapitalC, PromptChoose, ChoiceCancel},
    {KeySmallC, PromptChoose, ChoiceCancel},
    {KeyLeft, PromptPrevious, 0},
    {KeyRight, PromptNext, 0},
    {KeyEnter, PromptTake, 0},
    {KeyEsc, PromptChoose, ChoiceCancel}, // and Ctrl-C, which is ESC here
}};

void drawButtons(TextWindow& w, int selected) {
    for (int i = 0; i < ChoiceCount; ++i) {
        printMarkup(w, promptButtons[i].column, ButtonRow,
                    i == selected ? PaletteQuestionChosen : PaletteQuestion, PaletteText,
                    promptButtons[i].text);
    }
}

int askToSave() {
    setCursorShape(CursorHidden);
    TextWindow prompt;
    createWindow(prompt, 22, 9, 58, 15, PaletteQuestion, PaletteText, FrameSingle, ShadowDim);
    showWindow(prompt);
    for (std::size_t i = 0; i < promptLines.size(); ++i) {
        printMarkup(prompt, ColumnCentre, static_cast<int>(i) + 1, PaletteQuestion, PaletteAccent,
                    promptLines[i]);
    }
    std::array<std::string_view, ChoiceCount> buttons{};
    for (int i = 0; i < ChoiceCount; ++i) {
        buttons[i] = promptButtons[i].text;
    }
    const std::string choices = noticeChoices(buttons);
    const std::array<std::string_view, 4> question{promptLines[0], promptLines[1], promptLines[2],
                                                   choices};
    tellWithoutScreen(question);
    int selected = ChoiceYes;
    int chosen = -1;
    while (chosen < 0) {
        drawButtons(prompt, selected);
        const KeyCode key = readKey();
        for (const PromptKey& k : promptKeys) {
            if (k.key != key) {
                continue;
            }
            switch (k.action) {
            case PromptChoose:
                chosen = k.choice;
                break;
            case PromptPrevious:
                selected = (selected + ChoiceCount - 1) % ChoiceCount;
                break;
            case PromptNext:
                selected = (selected + 1) % ChoiceCount;
                break;
            case PromptTake:
                chosen = selected;
                break;
            }
        }
    }
    closeWindow(prompt);
    return chosen;
}

// Only what the operator saves reaches the record's limits: each field read
// as a number (none reads as 0), and the origin limit at least 1, since an
// .ORIGIN line cannot be removed completely.
void storeFields(SettingsScreen& s) {
    TrimSettings& settings = *s.settings;
    settings.maxTopBlankLines = static_cast<std::int16_t>(readField(s.fields[0]));
    settings.maxSequentialBlankLines = static_cast<std::int16_t>(readField(s.fields[1]));
    settings.maxOriginLines =
        static_cast<std::int16_t>(std::max(readField(s.fields[OriginField]), 1));
}

// What the key loop goes on with after a key.
enum ScreenOutcome { ScreenStays, ScreenLeftUnsaved, ScreenLeftToSave };

ScreenOutcome leaveScreen(SettingsScreen& s) {
    const int choice = askToSave();
    if (choice == ChoiceCancel) {
        setCursorShape(CursorNormal);
        placeCursor(s);
        return ScreenStays;
    }
    if (choice == ChoiceYes) {
        storeFields(s);
        return ScreenLeftToSave;
    }
    return ScreenLeftUnsaved;
}

ScreenOutcome act(SettingsScreen& s, KeyCode key) {
    const KeyAction action = actionFor(key, s.field);
    switch (action) {
    case ActionIgnore:
        break;
    case ActionToggle:
        s.settings->keepLastChecked = toggledKeep(s.settings->keepLastChecked);
        break;
    case ActionSetYes:
        s.settings->keepLastChecked = 'Y';
        break;
    case ActionSetNo:
        s.settings->keepLastChecked = 'N';
        break;
    case ActionPreviousField:
        s.field = (s.field + FieldCount - 1) % FieldCount;
        s.position = 0;
        placeCursor(s);
        break;
    case ActionNextField:
        s.field = (s.field + 1) % FieldCount;
        s.position = 0;
        placeCursor(s);
        break;
    case ActionContextHelp:
    case ActionKeyHelp:
        setCursorShape(CursorHidden);
        showSettingsHelp(action == ActionContextHelp ? s.field : SettingsHelpKeys);
        setCursorShape(CursorNormal);
        break;
    case ActionListEditor:
        runSearchListEditor(s.config->list);
        // The editor may leave the cursor solid (its insert mode); here it
        // is always the normal shape.
        setCursorShape(CursorNormal);
        restoreTextArea(s);
        break;
    case ActionShell:
        runDosShell();
        showWindow(s.window);
        showWindow(s.title);
        restoreTextArea(s);
        break;
    case ActionSavePrompt:
        return leaveScreen(s);
    default:
        editField(s.fields[s.field], s.position, action, key, fieldMinimum[s.field]);
        placeCursor(s);
        break;
    }
    return ScreenStays;
}

// The handler a break goes to outside the configuration's screens.
BreakHandler outsideBreakHandler = nullptr;

int breakAsEscape() {
    if (breakIsStopSignal()) {
        return outsideBreakHandler != nullptr ? outsideBreakHandler() : 0;
    }
    pushKey(KeyEsc);
    return 1;
}

} // namespace

BreakActsAsEscape::BreakActsAsEscape() : before(setBreakHandler(breakAsEscape)) {
    if (before != breakAsEscape) {
        outsideBreakHandler = before;
    }
}

BreakActsAsEscape::~BreakActsAsEscape() {
    setBreakHandler(before);
}

void requireCursorTerminal() {
    if (terminalIsDumb()) {
        runState.suppressExitReport = true;
        reportStderrLine("/CONFIG needs a terminal that can place the cursor, and "
                         "TERM=dumb says this one cannot");
        exitProgram(ExitDumbTerminal);
    }
}

bool runSettingsScreen(Configuration& config) {
    requireCursorTerminal();
    BreakActsAsEscape breakIsEscape;
    runState.suppressExitReport = true;
    SettingsScreen s;
    s.config = &config;
    s.settings = &config.settings;
    const TrimSettings& settings = config.settings;
    writeField(s.fields[0], settings.maxTopBlankLines);
    writeField(s.fields[1], settings.maxSequentialBlankLines);
    writeField(s.fields[2], settings.maxOriginLines);
    openScreen(s);
    restoreTextArea(s);
    setCursorShape(CursorNormal);
    for (;;) {
        drawValues(s);
        const ScreenOutcome outcome = act(s, readKey());
        if (outcome != ScreenStays) {
            // The screen stays as it is: the program ends on it.
            return outcome == ScreenLeftToSave;
        }
    }
}
