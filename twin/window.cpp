#include "twin/window.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

namespace {

constexpr FrameGlyphs SingleGlyphs{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr FrameGlyphs DoubleGlyphs{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};
constexpr FrameGlyphs BlankGlyphs{0x20, 0x20, 0x20, 0x20, 0x20, 0x20};

// How a shadow kind paints a cell: its character (or the one found on screen)
// and its attribute, a colour on black.
struct ShadowPaint {
    bool keepChar;
    std::uint8_t ch;
    std::uint8_t attr;
};

constexpr std::array<ShadowPaint, 3> ShadowPaints{{
    {true, 0x00, ColourLightGrey}, // ShadowDim: what was on screen, in light grey
    {false, 0xDB, ColourBlack},    // ShadowBlack
    {false, 0xDB, ColourDarkGrey}, // ShadowGrey
}};

// Kinds outside the table reserve the shadow area but leave its cells as read.
void paintShadowCell(Cell& cell, int kind) {
    if (kind < ShadowDim || kind > ShadowGrey) {
        return;
    }
    const ShadowPaint& paint = ShadowPaints[static_cast<std::size_t>(kind - 1)];
    if (!paint.keepChar) {
        cell.ch = paint.ch;
    }
    cell.attr = paint.attr;
}

int rowCells(const TextWindow& w) {
    return w.right - w.left + 1;
}

std::size_t cellCount(const TextWindow& w) {
    return static_cast<std::size_t>(rowCells(w)) * static_cast<std::size_t>(w.bottom - w.top + 1);
}

// A window can be drawn on only while both buffers match its rectangle: a
// record whose creation failed, or that was closed, holds none.
bool usable(const TextWindow& w) {
    if (w.right < w.left || w.bottom < w.top || w.image.empty()) {
        return false;
    }
    std::size_t n = cellCount(w);
    return w.image.size() == n && w.saved.size() == n;
}

Cell& imageCell(TextWindow& w, int column, int row) {
    return w.image[static_cast<std::size_t>(row) * static_cast<std::size_t>(rowCells(w)) +
                   static_cast<std::size_t>(column)];
}

void drawImage(const TextWindow& w) {
    screenWriteRect(w.left, w.top, w.right, w.bottom, w.image.data());
}

void redrawIfVisible(const TextWindow& w) {
    if (w.visible == 1) {
        drawImage(w);
    }
}

// The right shadow's first frame row, counted from 1: the height times 0.2,
// truncated, at least 2.
int shadowStartRow(int top, int bottom) {
    return std::max(std::abs(bottom - top) / 5, 2);
}

// One frame row of the image: the two end characters and the fill between,
// clipped to the frame width so a one-column frame keeps its first cell.
void paintFrameRow(TextWindow& w, int row, int frameWidth, std::uint8_t first, std::uint8_t fill,
                   std::uint8_t last, std::uint8_t attr) {
    for (int column = 0; column < frameWidth; ++column) {
        std::uint8_t ch = column == 0 ? first : column == frameWidth - 1 ? last : fill;
        imageCell(w, column, row) = Cell{ch, attr};
    }
}

// Calls paint(cell) for each cell of the region that fill and clear work on:
// the whole framed area when the window has no frame, else the interior.
template <typename Paint> void forEachFillCell(TextWindow& w, Paint paint) {
    int inset = w.frame == FrameNone ? 0 : 1;
    int lastColumn = frameRight(w) - w.left - inset;
    int lastRow = frameBottom(w) - w.top - inset;
    for (int row = inset; row <= lastRow; ++row) {
        for (int column = inset; column <= lastColumn; ++column) {
            paint(imageCell(w, column, row));
        }
    }
}

struct Snapshot {
    std::vector<Cell> cells;
    bool held = false;
};

Snapshot snapshot;

} // namespace

const FrameGlyphs& frameGlyphs(int style) {
    return style == FrameSingle ? SingleGlyphs : style == FrameDouble ? DoubleGlyphs : BlankGlyphs;
}

int shadowStartColumn(int left, int right) {
    int n = std::abs(right - left);
    int truncated = n == 0 ? 0 : (15 * n - 1) / 100;
    return std::max(truncated, 2);
}

std::uint8_t cellAttribute(int background, int foreground) {
    return static_cast<std::uint8_t>(foreground + ((background & 7) << 4));
}

int frameRight(const TextWindow& w) {
    return w.shadow != ShadowNone ? w.right - 2 : w.right;
}
int frameBottom(const TextWindow& w) {
    return w.shadow != ShadowNone ? w.bottom - 1 : w.bottom;
}
int innerWidth(const TextWindow& w) {
    return frameRight(w) - w.left - 1;
}

int createWindow(TextWindow& w, int left, int top, int right, int bottom, int background,
                 int foreground, int frame, int shadow) {
    int width = screenWidth();
    int height = screenHeight();
    // An inverted rectangle has no cells to hold, so it is refused like one
    // that leaves the screen.
    if (left < 1 || top < 1 || right > width || bottom > height || right < left || bottom < top) {
        return 1;
    }
    w.left = left;
    w.top = top;
    w.right = right;
    w.bottom = bottom;
    w.visible = 0;
    int frameWidth = right - left + 1;
    int frameHeight = bottom - top + 1;

    int startRow = 0;
    int startColumn = 0;
    if (shadow != ShadowNone && right < width - 2 && bottom < height - 1) {
        w.right += 2;
        w.bottom += 1;
        startRow = shadowStartRow(top, bottom);
        startColumn = shadowStartColumn(left, right);
    } else {
        shadow = ShadowNone;
    }
    w.frame = frame == FrameSingle ? FrameSingle : frame == FrameDouble ? FrameDouble : FrameNone;
    w.shadow = shadow;

    try {
        std::vector<Cell> image(cellCount(w));
        std::vector<Cell> saved(cellCount(w));
        w.image = std::move(image);
        w.saved = std::move(saved);
    } catch (const std::bad_alloc&) {
        w.image = {};
        w.saved = {};
        return 1;
    }

    // Cells the window does not paint keep what the screen shows there.
    screenReadRect(w.left, w.top, w.right, w.bottom, w.image.data());

    std::uint8_t attr = cellAttribute(background, foreground);
    const FrameGlyphs& g = frameGlyphs(w.frame);
    bool shadowed = shadow != ShadowNone;
    for (int i = 1; i <= frameHeight; ++i) {
        int row = i - 1;
        if (i == 1) {
            paintFrameRow(w, row, frameWidth, g.topLeft, g.horizontal, g.topRight, attr);
        } else if (i == frameHeight) {
            paintFrameRow(w, row, frameWidth, g.bottomLeft, g.horizontal, g.bottomRight, attr);
        } else {
            paintFrameRow(w, row, frameWidth, g.vertical, 0x20, g.vertical, attr);
        }
        if (shadowed && i != 1 && (i == frameHeight || i >= startRow)) {
            paintShadowCell(imageCell(w, frameWidth, row), shadow);
            paintShadowCell(imageCell(w, frameWidth + 1, row), shadow);
        }
    }
    if (shadowed) {
        for (int cell = startColumn; cell <= frameWidth + 2; ++cell) {
            paintShadowCell(imageCell(w, cell - 1, frameHeight), shadow);
        }
    }

    screenReadRect(w.left, w.top, w.right, w.bottom, w.saved.data());
    return 0;
}

void showWindow(TextWindow& w) {
    if (!usable(w)) {
        return;
    }
    // A window already shown keeps the copy taken when it first came up, so
    // showing it again only redraws it.
    if (w.visible != 1) {
        screenReadRect(w.left, w.top, w.right, w.bottom, w.saved.data());
    }
    drawImage(w);
    w.visible = 1;
}

void hideWindow(TextWindow& w) {
    if (!usable(w)) {
        return;
    }
    screenWriteRect(w.left, w.top, w.right, w.bottom, w.saved.data());
    w.visible = 0;
}

void closeWindow(TextWindow& w) {
    if (usable(w) && w.visible == 1) {
        hideWindow(w);
    }
    w.visible = 0;
    w.image = {};
    w.saved = {};
}

namespace {

// Moving keeps the window's size, shadow included; the new rectangle must lie
// on the screen.
bool moveTarget(const TextWindow& w, int x, int y, int& newRight, int& newBottom) {
    newRight = w.right + (x - w.left);
    newBottom = w.bottom + (y - w.top);
    return usable(w) && x >= 1 && y >= 1 && newRight <= screenWidth() &&
           newBottom <= screenHeight();
}

void storeCorners(TextWindow& w, int x, int y, int newRight, int newBottom) {
    w.left = x;
    w.top = y;
    w.right = newRight;
    w.bottom = newBottom;
}

} // namespace

int moveWindow(TextWindow& w, int left, int top) {
    int newRight = 0;
    int newBottom = 0;
    if (!moveTarget(w, left, top, newRight, newBottom)) {
        return 1;
    }
    hideWindow(w);
    storeCorners(w, left, top, newRight, newBottom);
    showWindow(w);
    return 0;
}

int moveWindowNoRestore(TextWindow& w, int left, int top) {
    int newRight = 0;
    int newBottom = 0;
    if (!moveTarget(w, left, top, newRight, newBottom)) {
        return 1;
    }
    storeCorners(w, left, top, newRight, newBottom);
    showWindow(w);
    return 0;
}

void recolourWindow(TextWindow& w, int background, int foreground) {
    if (!usable(w)) {
        return;
    }
    std::uint8_t attr = cellAttribute(background, foreground);
    auto backgroundBits = static_cast<std::uint8_t>((background & 7) << 4);
    int lastColumn = frameRight(w) - w.left;
    int lastRow = frameBottom(w) - w.top;
    for (int row = 0; row <= lastRow; ++row) {
        bool edgeRow = row == 0 || row == lastRow;
        for (int column = 0; column <= lastColumn; ++column) {
            Cell& cell = imageCell(w, column, row);
            if (edgeRow || column == 0 || column == lastColumn) {
                cell.attr = attr;
            } else {
                // Interior text keeps its own colour on the new background.
                cell.attr = static_cast<std::uint8_t>((cell.attr & 0x0F) | backgroundBits);
            }
        }
    }
    redrawIfVisible(w);
}

void fillWindow(TextWindow& w, int foreground, unsigned char ch) {
    if (!usable(w)) {
        return;
    }
    forEachFillCell(w, [&](Cell& cell) {
        cell.ch = ch;
        if (foreground != ColourKeep) {
            cell.attr = static_cast<std::uint8_t>((cell.attr & 0xF0) + foreground);
        }
    });
    redrawIfVisible(w);
}

void clearWindow(TextWindow& w) {
    if (!usable(w)) {
        return;
    }
    forEachFillCell(w, [](Cell& cell) { cell.ch = 0x20; });
    redrawIfVisible(w);
}

void setCornerChar(TextWindow& w, int corner, unsigned char ch) {
    if (!usable(w) || corner < 1 || corner > 4) {
        return;
    }
    int column = corner == 1 || corner == 3 ? 0 : frameRight(w) - w.left;
    int row = corner == 1 || corner == 2 ? 0 : frameBottom(w) - w.top;
    imageCell(w, column, row).ch = ch;
    redrawIfVisible(w);
}

void scrollWindow(TextWindow& w, int direction) {
    if (!usable(w)) {
        return;
    }
    if (direction == 1) {
        int lastColumn = frameRight(w) - w.left - 1;
        int lastRow = frameBottom(w) - w.top - 1;
        for (int row = 2; row <= lastRow; ++row) {
            for (int column = 1; column <= lastColumn; ++column) {
                imageCell(w, column, row - 1) = imageCell(w, column, row);
            }
        }
        if (lastRow >= 1) {
            for (int column = 1; column <= lastColumn; ++column) {
                imageCell(w, column, lastRow).ch = 0x20;
            }
        }
    }
    redrawIfVisible(w);
}

const std::vector<Cell>* snapshotScreen(int mode) {
    int width = screenWidth();
    int height = screenHeight();
    switch (mode) {
    case SnapshotSave:
        snapshot = Snapshot{};
        try {
            snapshot.cells.resize(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height));
        } catch (const std::bad_alloc&) {
            snapshot = Snapshot{};
            return nullptr;
        }
        snapshot.held = true;
        screenReadRect(1, 1, width, height, snapshot.cells.data());
        return &snapshot.cells;
    case SnapshotRestore:
        // A slot taken on a screen of another size no longer matches the
        // screen's rectangle and is dropped unwritten.
        if (snapshot.held && snapshot.cells.size() == static_cast<std::size_t>(width) *
                                                          static_cast<std::size_t>(height)) {
            screenWriteRect(1, 1, width, height, snapshot.cells.data());
        }
        snapshot = Snapshot{};
        return nullptr;
    default:
        return snapshot.held ? &snapshot.cells : nullptr;
    }
}
