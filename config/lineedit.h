// Editing one line of the search list in place: the entry's text under the
// select bar or its comment. The line is a 74-byte buffer in padded form (73
// characters, the NUL in byte 73) and no key ever changes its length.
#pragma once

#include "config/searchlist.h"
#include "platform/keys.h"
#include "twin/palette.h"
#include "twin/window.h"

// The edit column: 1 to 73 are the characters; 74 is the end position on the
// NUL, which only Right from column 73 reaches.
constexpr int EditColumnFirst = 1;
constexpr int EditColumnLast = 73;
constexpr int EditColumnEnd = 74;

// The comment window's colours: the list editor opens it and draws the
// current entry's comment, the comment editor edits the comment in it.
constexpr int CommentBackground = PaletteAlarm;
constexpr int CommentForeground = PaletteText;

// What a key did to the line, so that the editor knows what to draw again.
enum LineEditResult {
    LineKeyIgnored = 0, // nothing changed
    LineKeyMoved = 1,   // only the edit column changed
    LineKeyChanged = 2, // the line's characters changed
};

// A key that stores a character: a printable ASCII character with a scan
// code, or any non-zero code without one (Alt and the numeric pad, or a
// terminal character that has a CP437 byte).
bool isCharacterKey(KeyCode key);

// Applies one key by the line-editing rules (Home, End, Left, Right,
// Backspace, Del, F6, Tab, Shift-Tab, character keys) to the line and the
// edit column. Other keys are ignored. Byte 73 keeps its NUL whatever comes.
LineEditResult editLineKey(SearchText& line, int& column, KeyCode key, bool insertMode);

// 73 spaces and the NUL in byte 73: a new blank entry's text or comment.
void setBlankLine(SearchText& line);
// From the edit column to the end of the line every character becomes a
// space (F6); the NUL in byte 73 stays.
void blankToEndOfLine(SearchText& line, int column);

// Insert mode is the keyboard's own insert toggle; the program keeps no flag.
bool insertModeOn();
// The cursor shows the mode: solid while inserting, an underline otherwise.
void showInsertModeCursor();
// The cursor on an edit column of the current text area's row. The end
// position has no cell of its own, so the cursor stays drawn on column 73.
void placeEditCursor(int column, int row);

// The comment editor (F8 of the list editor): edits the comment in place in
// the comment window's row 1 until ESC or Enter. The window stays on screen;
// the caller sets its own text area and cursor again afterwards.
void editCommentLine(TextWindow& commentWindow, SearchText& comment);
