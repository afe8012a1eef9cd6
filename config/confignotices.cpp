/*
 * Both notices take the same path: the lines go into a framed window, the same text goes to
 * tellWithoutScreen, keys are read, and the window is closed. If createWindow fails, only the
 * drawing and closing are skipped, so the operator's key is still awaited. In the update question
 * one local flag holds the answer; the buttons are drawn from it, and a key table decides whether
 * a key changes it, ends the question or does nothing.
 */
#include "config/confignotices.h"

#include "platform/keys.h"
#include "twin/markup.h"
#include "twin/noticeline.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <array>
#include <span>
#include <string>

namespace {

constexpr int NoticeBackground = PaletteAlarm;
constexpr int NoticeForeground = PaletteText;

// Rows count from 1, so the question's four lines end on row 4 and leave row 5 empty above the
// buttons; a sixth line would land on ButtonRow.
void printNoticeLines(TextWindow& w, std::span<const std::string_view> lines) {
    int row = 1;
    for (std::string_view line : lines) {
        printMarkup(w, ColumnCentre, row++, NoticeBackground, PaletteAccent, line);
    }
}

// The question's two buttons on row 6. The selected one is black with its
// letter yellow; the other red with its letter white.
struct UpdateButton {
    int column;
    std::string_view selected;
    std::string_view other;
};
constexpr int ButtonRow = 6;
// Both forms of a button must have the same length, because a swap draws one straight over the
// other without erasing.
constexpr UpdateButton NoButton{15, " N//Wo ", " N//Yo "};
constexpr UpdateButton YesButton{22, " Y//Wes ", " Y//Yes "};

void drawButton(TextWindow& w, const UpdateButton& button, bool selected) {
    if (selected) {
        printMarkup(w, button.column, ButtonRow, PaletteAlarmChosen, PaletteAccent,
                    button.selected);
    } else {
        printMarkup(w, button.column, ButtonRow, NoticeBackground, NoticeForeground, button.other);
    }
}

enum UpdateAction { ActionNo, ActionYes, ActionSwap, ActionChoose };
struct UpdateKey {
    KeyCode key;
    UpdateAction action;
};
// Whole keyboard codes: a letter counts by its small and its capital code.
constexpr std::array<UpdateKey, 7> UpdateKeys{{
    {KeyCapitalN, ActionNo},
    {KeySmallN, ActionNo},
    {KeyCapitalY, ActionYes},
    {KeySmallY, ActionYes},
    {KeyLeft, ActionSwap},
    {KeyRight, ActionSwap},
    {KeyEnter, ActionChoose},
}};

} // namespace

void showReadErrorNotice(std::string_view fourthLine) {
    const std::array<std::string_view, 5> lines{
        "An Error Occurred Reading", "Your Configuration File", "The Default Configuration",
        fourthLine, "ENTER To Edit The Config"};
    TextWindow w;
    const bool created = createWindow(w, 22, 9, 58, 15, NoticeBackground, NoticeForeground,
                                      FrameSingle, ShadowGrey) == 0;
    if (created) {
        printNoticeLines(w, lines);
        showWindow(w);
    }
    tellWithoutScreen(lines);
    readKey();
    if (created) {
        closeWindow(w);
    }
}

bool askUpdateQuestion() {
    constexpr std::array<std::string_view, 4> lines{
        "Your Config Was Written By A Previous", "Version Of VELDRAN.  Would You Like",
        "To Update Your Search List With New", "Items In The Default Search Listing?"};
    TextWindow w;
    const bool created = createWindow(w, 19, 9, 61, 16, NoticeBackground, NoticeForeground,
                                      FrameSingle, ShadowGrey) == 0;
    // Yes is selected at the start, so Enter alone accepts the update.
    bool yes = true;
    if (created) {
        printNoticeLines(w, lines);
        drawButton(w, NoButton, !yes);
        drawButton(w, YesButton, yes);
        showWindow(w);
    }
    const std::array<std::string_view, 2> buttons{NoButton.other, YesButton.other};
    const std::string choices = noticeChoices(buttons);
    // The last element is only a view into choices, which therefore has to stay a named string
    // while question is in use.
    const std::array<std::string_view, 5> question{lines[0], lines[1], lines[2], lines[3], choices};
    tellWithoutScreen(question);
    for (;;) {
        const KeyCode key = readKey();
        const UpdateKey* match = nullptr;
        for (const UpdateKey& k : UpdateKeys) {
            if (k.key == key) {
                match = &k;
            }
        }
        // Keys outside the table, Escape among them, leave the question open and the selection as
        // it was.
        if (match == nullptr) {
            continue;
        }
        // With two buttons either arrow is a plain flip, kept even when no window shows it.
        if (match->action == ActionSwap) {
            yes = !yes;
            if (created) {
                drawButton(w, NoButton, !yes);
                drawButton(w, YesButton, yes);
            }
            continue;
        }
        // A letter overrides the selection and ends the question without Enter: Left then Enter
        // returns false, but Left then Y returns true.
        if (match->action != ActionChoose) {
            yes = match->action == ActionYes;
        }
        break;
    }
    if (created) {
        closeWindow(w);
    }
    return yes;
}
