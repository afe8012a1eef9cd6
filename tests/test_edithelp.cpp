// The editor's help popups: their places and texts, the character chart of
// codes 127 to 254, the key that closes a popup, and the screen put back.
#include "config/edithelp.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "tests/support/platform_double.h"
#include "twin/markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Shows a popup with no key to close it: the keys run out while it waits,
// so its picture stays on the screen to be read.
void showOpen(int topic) {
    scriptKeys({});
    try {
        showEditorHelp(topic);
    } catch (const ProgramExit& e) {
        // Pinning the exit code keeps a ProgramExit raised for another reason from passing as a
        // popup that waited for its key.
        EXPECT_EQ(e.code, ExitInputEnded);
        return;
    }
    ADD_FAILURE() << "the popup did not wait for a key";
}

// The cells of a screen row between two columns as CP437 bytes.
std::string rowBytes(int row, int from, int to) {
    std::string out;
    // Both ends are included, so columns 12 to 14 give three bytes, and index i of the result is
    // screen column from + i.
    for (int column = from; column <= to; ++column) {
        out += static_cast<char>(screenCell(column, row).ch);
    }
    return out;
}

TEST(CharacterChart, RowsFollowTheCodes) {
    const std::string first = characterChartRow(1);
    // //Y and //W switch the colour and take no column: these 20 bytes show as "127", a character,
    // "128" and a character, with single blanks between.
    EXPECT_EQ(first.substr(0, 20), "127 //Y\x7F //W128 //Y\x80");
    for (int row = 1; row <= 12; ++row) {
        SCOPED_TRACE(row);
        const std::string text = characterChartRow(row);
        // Ten codes go to a row, so row 2 starts at 137 and row 12 runs from 237 to 246.
        const int firstCode = 127 + 10 * (row - 1);
        // Ten entries of five columns, nine single gaps and one extra blank after the fourth entry
        // make 60.
        EXPECT_EQ(markupWidth(text), 60);
        EXPECT_EQ(text.substr(0, 3), std::to_string(firstCode));
        // Together with the next check this pins the row to its own ten codes: row 1 must hold 136
        // and must not hold 137.
        EXPECT_NE(text.find(std::to_string(firstCode + 9) + " //Y"), std::string::npos);
        EXPECT_EQ(text.find(std::to_string(firstCode + 10) + " //Y"), std::string::npos);
        // The last character ends the row.
        EXPECT_EQ(static_cast<unsigned char>(text.back()), firstCode + 9);
    }
    // The short row has eight codes: six leading blanks, 40 columns of entries, seven gaps and the
    // extra blank make 54.
    const std::string last = characterChartRow(13);
    EXPECT_EQ(markupWidth(last), 54);
    EXPECT_EQ(last.substr(0, 9), "      247");
    EXPECT_EQ(static_cast<unsigned char>(last.back()), 254);
    // A row past the end gives an empty string rather than an error.
    EXPECT_EQ(characterChartRow(14), "");
}

TEST(CharacterChart, TheWideGapFollowsTheFourthCode) {
    // Row 2 starts at 137, so 0x8C (140) is its fourth code and 0x8D (141) its fifth. The extra
    // blank stands after the //W, and the next check shows that the following gap is back to one
    // blank.
    EXPECT_NE(characterChartRow(2).find("\x8C //W 141 //Y\x8D"), std::string::npos);
    EXPECT_NE(characterChartRow(2).find("\x8D //W142"), std::string::npos);
}

TEST(HelpPopup, PlacesAndTexts) {
    struct Case {
        int topic;
        int left, top, right, bottom;
        // A screen row, not one counted inside the popup: with the top at 8, row 9 is the first
        // line under the frame.
        int textRow;
        const char* text;
    };
    const Case cases[] = {
        {HelpGeneral, 5, 8, 74, 20, 9, "This Menu Is Used To Edit The Listing Of Text Strings"},
        {HelpGeneral, 5, 8, 74, 20, 19, "Extended ASCII Characters And Decimal Equivalants."},
        {HelpListKeys, 10, 7, 71, 21, 8, "Active Key Help"},
        {HelpListKeys, 10, 7, 71, 21, 16, "INS   Toggle INS Mode On/Off   ALT S Sort List"},
        {HelpListKeys, 10, 7, 71, 21, 20, "ALT+NUMBER Extended ASCII Character (F3 For List)"},
        {HelpCharacterChart, 10, 7, 71, 21, 7, "Decimal and Character Equivalant Extended ASCII"},
        {HelpCommentKeys, 10, 7, 71, 16, 10, "ESC  Return To Edit List       F1   Key Help"},
        {HelpCommentKeys, 10, 7, 71, 16, 14, "ALT+NUMBER Extended ASCII Character (F3 For List)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // showOpen leaves its popup on the screen, so without a reset the picture of one case
        // could satisfy the checks of the next.
        resetPlatformDouble(25);
        showOpen(c.topic);
        EXPECT_EQ(screenCell(c.left, c.top).ch, 0xDA);
        EXPECT_EQ(screenCell(c.right, c.bottom).ch, 0xD9);
        EXPECT_EQ(screenCell(c.left + 1, c.top + 1).attr, 0x4F);
        // The dim shadow keeps the characters and greys them.
        EXPECT_EQ(screenCell(c.right + 1, c.bottom + 1).attr, 0x07);
        // The text may stand anywhere in its row, so this pins the row and the wording but not the
        // column. The chart's title is looked for on row 7, which is the frame line itself.
        EXPECT_NE(screenRowText(c.textRow).find(c.text), std::string::npos);
    }
}

TEST(HelpPopup, KeyNamesAreYellowAndDescriptionsWhite) {
    resetPlatformDouble(25);
    showOpen(HelpListKeys);
    // Row 3 at column argument 1: "ESC" from screen column 12 on row 10.
    EXPECT_EQ(rowBytes(10, 12, 14), "ESC");
    EXPECT_EQ(screenCell(12, 10).attr, 0x4E);
    EXPECT_EQ(rowBytes(10, 18, 21), "Exit");
    EXPECT_EQ(screenCell(18, 10).attr, 0x4F);

    resetPlatformDouble(25);
    showOpen(HelpGeneral);
    // Reading from column 1 makes a found index one less than its screen column, hence the + 1
    // below.
    const std::string row = rowBytes(12, 1, 80);
    ASSERT_NE(row.find("Case Sensitive"), std::string::npos);
    const int at = static_cast<int>(row.find("Case Sensitive")) + 1;
    EXPECT_EQ(screenCell(at, 12).attr, 0x4E);
    // "Case Sensitive" is 14 characters long, so at - 2 and at + 15 each skip one cell next to the
    // words and land in the text around them, which must be white again.
    EXPECT_EQ(screenCell(at - 2, 12).attr, 0x4F);
    EXPECT_EQ(screenCell(at + 15, 12).attr, 0x4F);
}

TEST(HelpPopup, ChartOnScreen) {
    resetPlatformDouble(25);
    showOpen(HelpCharacterChart);
    // The title joins the frame line through the two tees.
    const std::string title = rowBytes(7, 11, 70);
    EXPECT_NE(title.find("\xB4 Decimal and Character Equivalant Extended ASCII \xC3"),
              std::string::npos);
    EXPECT_EQ(rowBytes(8, 11, 70), "127 \x7F 128 \x80 129 \x81 130 \x82  131 \x83 132 \x84 133 \x85"
                                   " 134 \x86 135 \x87 136 \x88");
    EXPECT_EQ(rowBytes(9, 11, 13), "137");
    // Chart row n is on screen row n + 7: row 12, starting at 237, is on 19 and the short row 13
    // on 20.
    EXPECT_EQ(rowBytes(19, 11, 13), "237");
    EXPECT_EQ(rowBytes(20, 11, 19), "      247");
    // From column 11, six leading blanks, seven entries of six columns with their gaps and the one
    // extra blank put the eighth number at column 60.
    EXPECT_EQ(rowBytes(20, 60, 62), "254");
    // Numbers white, characters yellow.
    EXPECT_EQ(screenCell(11, 8).attr, 0x4F);
    EXPECT_EQ(screenCell(15, 8).attr, 0x4E);
}

TEST(HelpPopup, AnyKeyClosesAndThePictureBeneathComesBack) {
    for (KeyCode key : {KeyEsc, KeyEnter, asciiKeyCode('x'), KeyF3}) {
        SCOPED_TRACE(key);
        resetPlatformDouble(25);
        setTextWindow(4, 7, 76, 21);
        gotoXY(30, 5);
        consoleWrite("text under the popup");
        // gotoXY counts from the window's corner: 12 + 4 - 1 and 9 + 7 - 1 give the screen
        // position 15, 15 checked at the end. In the same way the text above starts at column 33
        // of row 11, well inside the popup's area.
        gotoXY(12, 9);
        setCursorShape(CursorSolid);
        const std::string before = screenText();
        const Cell coloured = screenCell(33, 11);

        // The second key must still be there afterwards, which shows that the popup takes one key
        // and does not drain the rest.
        scriptKeys({key, asciiKeyCode('z')});
        showEditorHelp(HelpCharacterChart);
        EXPECT_EQ(scriptedKeysLeft(), 1u);
        EXPECT_EQ(screenText(), before);
        EXPECT_EQ(screenCell(33, 11), coloured);
        EXPECT_EQ(textWindowLeft(), 4);
        EXPECT_EQ(textWindowTop(), 7);
        EXPECT_EQ(textWindowRight(), 76);
        EXPECT_EQ(textWindowBottom(), 21);
        EXPECT_EQ(cursorColumn(), 15);
        EXPECT_EQ(cursorRow(), 15);
        EXPECT_EQ(cursorShape(), CursorSolid);
    }
}

TEST(HelpPopup, UnknownTopicShowsNothingAndTakesNoKey) {
    resetPlatformDouble(25);
    const std::string before = screenText();
    // A key is at hand so that a popup that waited by mistake would use it up and show in the
    // count.
    scriptKeys({KeyEsc});
    showEditorHelp(5);
    EXPECT_EQ(scriptedKeysLeft(), 1u);
    EXPECT_EQ(screenText(), before);
}

} // namespace
