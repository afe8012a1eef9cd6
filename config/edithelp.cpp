/*
 * Draws one help popup at a time over an editor's screen. A topic number selects an entry in a
 * constant table, which gives the frame's corners and the fixed text rows; the window is filled,
 * shown, held until a key arrives and closed. The character chart has no fixed rows there, so its
 * title and rows are built from the code range on every call. Nothing is remembered between calls.
 */
#include "config/edithelp.h"

#include "platform/keys.h"
#include "twin/markup.h"
#include "twin/palette.h"
#include "twin/window.h"

#include <array>
#include <span>
#include <string_view>

namespace {

constexpr int HelpBackground = PaletteAlarm;

constexpr std::array<TextRow, 11> generalLines{{
    {ColumnCentre, 1, PaletteText, "This Menu Is Used To Edit The Listing Of Text Strings To Be"},
    {ColumnCentre, 2, PaletteText, "Removed From The Text Of Messages.  You May Enter Up To 1000"},
    {ColumnCentre, 3, PaletteText, "Items To Be Automatically Removed From The Message Text.  The"},
    {ColumnCentre, 4, PaletteText,
     "Strings Will Be Searched For In A //YCase Sensitive //WManner,"},
    {ColumnCentre, 5, PaletteText,
     "Therefore You Must Enter Your Search Text EXACTLY As It Will Be"},
    {ColumnCentre, 6, PaletteText, "Found In The Message.  All Keyboard Characters Are Allowed In"},
    {ColumnCentre, 7, PaletteText,
     "The Search String.  You May Also Enter Extended Ascii Characters"},
    {ColumnCentre, 8, PaletteText, "From The Keyboard By Holding Down The ALT Key While Typing In"},
    {ColumnCentre, 9, PaletteText, "The DECIMAL Equivalant Of The Extended ASCII Character On The"},
    {ColumnCentre, 10, PaletteText, "Numeric Pad Of Your Keyboard.  Press F3 To View A Listing Of"},
    {ColumnCentre, 11, PaletteText, "Extended ASCII Characters And Decimal Equivalants."},
}};

// The first key of a row takes its yellow from the row's own PaletteAccent, so only the second one
// needs a //Y after the //W text. The last line stands on row 13, the last inner row of a frame
// from 7 to 21; a further line needs a taller popup as well as a larger array.
constexpr std::array<TextRow, 12> listKeyLines{{
    {ColumnCentre, 1, PaletteText, "Active Key Help"},
    {1, 3, PaletteAccent, "ESC   //WExit Edit List Config    //YF1    //WGeneral Help"},
    {1, 4, PaletteAccent, "F2    //WActive Key Help          //YF3    //WExtended Ascii Chart"},
    {1, 5, PaletteAccent, "F4    //WCopy Line (Duplicate)    //YF5    //WInsert Blank Line"},
    {1, 6, PaletteAccent, "F6    //WDelete To EOL            //YF7    //WDelete Line"},
    {1, 7, PaletteAccent, "F8    //WEdit Current Comment     //YF9    //WDos Shell"},
    {1, 8, PaletteAccent, "F10   //WLoad Default Config      //YDEL   //WDelete Char At Cursor"},
    {1, 9, PaletteAccent, "INS   //WToggle INS Mode On/Off   //YALT S //WSort List"},
    {1, 10, PaletteAccent, "HOME  //WBeginning Of Line        //YEND   //WEnd Of Line"},
    {1, 11, PaletteAccent, "PgUp  //WTop Of Page              //YPgDn  //WBottom Of Page"},
    {1, 12, PaletteAccent, "^PUp  //WTop Of List              //Y^PDn  //WBottom Of List"},
    {ColumnCentre, 13, PaletteAccent, "ALT+NUMBER //WExtended ASCII Character (//YF3 For List//W)"},
}};

constexpr std::array<TextRow, 6> commentKeyLines{{
    {ColumnCentre, 1, PaletteText, "Active Key Help"},
    {1, 3, PaletteAccent, "ESC  //WReturn To Edit List       //YF1   //WKey Help"},
    {1, 4, PaletteAccent, "F3   //WExtended Ascii Chart      //YF6   //WDelete To EOL"},
    {1, 5, PaletteAccent, "INS  //WToggle INS Mode On/Off    //YDEL  //WDelete Char At Cursor"},
    {1, 6, PaletteAccent, "HOME //WBeginning Of Line         //YEND  //WEnd Of Line"},
    {ColumnCentre, 7, PaletteAccent, "ALT+NUMBER //WExtended ASCII Character (//YF3 For List//W)"},
}};

// The chart's title joins the single frame line through the CP437 tees.
constexpr std::string_view chartTitle =
    "\xB4 //CDecimal and Character Equivalant Extended ASCII //W\xC3";

// Twelve full rows of ten and a last one of eight hold the 128 codes from 127 to 254. The row
// count is not derived, so it must change with the range.
constexpr int ChartRows = 13;
constexpr int ChartFirstCode = 127;
constexpr int ChartLastCode = 254; // 255 is a blank and not listed
// Ten codes of five columns, nine spaces between them and one extra for the gap make 60, exactly
// the inner width between frame columns 10 and 71.
constexpr int ChartCodesPerRow = 10;

// The corners are screen positions of the frame itself, so the text has two rows and two columns
// less. The span owns nothing: its rows must outlive the table.
struct HelpPopup {
    int topic;
    int left;
    int top;
    int right;
    int bottom;
    std::span<const TextRow> lines;
};

constexpr std::array<HelpPopup, 4> helpPopups{{
    {HelpGeneral, 5, 8, 74, 20, generalLines},
    {HelpListKeys, 10, 7, 71, 21, listKeyLines},
    {HelpCharacterChart, 10, 7, 71, 21, {}},
    {HelpCommentKeys, 10, 7, 71, 16, commentKeyLines},
}};

} // namespace

std::string characterChartRow(int row) {
    std::string text;
    if (row < 1 || row > ChartRows) {
        return text;
    }
    const int first = ChartFirstCode + ChartCodesPerRow * (row - 1);
    // Row 3 runs from 147 to 156. Row 13 starts at 247 and would run on to 256, which does not fit
    // a byte, so it is cut at 254.
    const int last = row == ChartRows ? ChartLastCode : first + ChartCodesPerRow - 1;
    if (row == ChartRows) {
        // The short last row lines up under the columns of the full rows.
        text = "      ";
    }
    // The first number carries no colour code and relies on the caller to start the row in
    // PaletteText.
    for (int code = first; code <= last; ++code) {
        if (code != first) {
            text += " //W";
            if (code - first == 4) {
                // The wider gap splits a row into groups of four and six.
                text += ' ';
            }
        }
        text += std::to_string(code);
        text += " //Y";
        // This is the raw CP437 byte, not UTF-8. From 127 on it is never a slash, so it cannot be
        // taken for the start of a colour code.
        text += static_cast<char>(code);
    }
    return text;
}

void showEditorHelp(int topic) {
    const HelpPopup* popup = nullptr;
    for (const HelpPopup& candidate : helpPopups) {
        if (candidate.topic == topic) {
            popup = &candidate;
        }
    }
    // Leaving before readKey keeps a pending key for the editor.
    if (popup == nullptr) {
        return;
    }

    TextWindow window;
    if (createWindow(window, popup->left, popup->top, popup->right, popup->bottom, HelpBackground,
                     PaletteText, FrameSingle, ShadowDim) != 0) {
        return;
    }
    // Prints nothing for the chart, whose span is empty.
    printTextRows(window, popup->lines, HelpBackground);
    if (topic == HelpCharacterChart) {
        printMarkup(window, ColumnCentre, 0, HelpBackground, PaletteText, chartTitle);
        for (int row = 1; row <= ChartRows; ++row) {
            printMarkup(window, ColumnLeft, row, HelpBackground, PaletteText,
                        characterChartRow(row));
        }
    }
    showWindow(window);
    readKey();
    closeWindow(window);
}
