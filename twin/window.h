// Text windows: framed, optionally shadowed boxes composed off screen in an
// image of their own, which save and restore the screen beneath them.
//
// Results, as everywhere in twin/: an operation that can be refused answers 0
// when done and 1 when refused (a window outside the screen, no memory for
// its image); the screens draw on without testing it, since a refused window
// takes no writes.
#pragma once

#include "platform/screen.h"

#include <vector>

enum FrameStyle { FrameNone = -1, FrameSingle = 1, FrameDouble = 2 };
enum ShadowKind { ShadowNone = 0, ShadowDim = 1, ShadowBlack = 2, ShadowGrey = 3 };
constexpr int ColourKeep = -1;

struct TextWindow {
    int left = 0;
    int top = 0;
    int right = 0;  // right frame edge, plus 2 with a shadow
    int bottom = 0; // bottom frame edge, plus 1 with a shadow
    std::vector<Cell> image;
    std::vector<Cell> saved;
    int shadow = ShadowNone;
    int frame = FrameNone;
    int visible = 0;
};

// The six frame characters of a style: single, double, or blanks for any
// other style. Popups draw their boxes with the same characters.
struct FrameGlyphs {
    std::uint8_t topLeft, horizontal, topRight, vertical, bottomLeft, bottomRight;
};
const FrameGlyphs& frameGlyphs(int style);

// The first shadow cell of a frame's bottom row, counted from 1: the truncated
// product of |right - left| and the double 0.15, which lies just below 0.15,
// so an exact multiple comes out one lower; at least 2. Popups share it.
int shadowStartColumn(int left, int right);

// The attribute of a background and foreground colour: foreground +
// (background AND 7) * 16, in 8 bits.
std::uint8_t cellAttribute(int background, int foreground);

int frameRight(const TextWindow& w);
int frameBottom(const TextWindow& w);
int innerWidth(const TextWindow& w);

// 0 created, 1 rejected (outside the screen) or out of memory.
int createWindow(TextWindow& w, int left, int top, int right, int bottom, int background,
                 int foreground, int frame, int shadow);
void showWindow(TextWindow& w);
void hideWindow(TextWindow& w);
void closeWindow(TextWindow& w);
int moveWindow(TextWindow& w, int left, int top);
int moveWindowNoRestore(TextWindow& w, int left, int top);
void recolourWindow(TextWindow& w, int background, int foreground);
void fillWindow(TextWindow& w, int foreground, unsigned char ch);
void clearWindow(TextWindow& w);
void setCornerChar(TextWindow& w, int corner, unsigned char ch);
void scrollWindow(TextWindow& w, int direction);

enum SnapshotMode { SnapshotSave = 1, SnapshotRestore = 2 };
// The one-slot whole-screen snapshot; returns the slot's cells or null.
const std::vector<Cell>* snapshotScreen(int mode);
