// Colour-coded text: "//" and a colour letter switch the foreground in mid-
// text and take no cell. Window rows count from the top frame row (row 0).
#pragma once

#include "twin/window.h"

#include <span>
#include <string>
#include <string_view>

enum PrintColumn {
    ColumnLeftPad = 200, // first interior cell, the rest of the row blanked
    ColumnLeft = 201,    // first interior cell
    ColumnCentre = 202,
    ColumnRight = 203,
};

// The colour a markup letter selects, or -1 when the letter makes no code.
int markupColour(unsigned char letter);
// The number of cells a text fills (codes and the skipped controls take none).
int markupWidth(std::string_view text);
int plainWidth(std::string_view text);
// The characters a print of the text puts into cells, in order: with markup,
// colour codes left out; line feeds, carriage returns, bells and backspaces
// left out always, and nothing after a NUL.
std::string shownText(std::string_view text, bool markup);

void printMarkup(TextWindow& w, int column, int row, int background, int foreground,
                 std::string_view text);
void printPlain(TextWindow& w, int column, int row, int background, int foreground,
                std::string_view text);
// printf-style formatting into at most 99 characters, then print.
void printMarkupFormatted(TextWindow& w, int column, int row, int background, int foreground,
                          const char* format, ...) __attribute__((format(printf, 6, 7)));
void printPlainFormatted(TextWindow& w, int column, int row, int background, int foreground,
                         const char* format, ...) __attribute__((format(printf, 6, 7)));
void clearRow(TextWindow& w, int row, int background);

// A fixed row of text in a window, as screens keep their texts in tables: its
// print column (one of the PrintColumn values or a cell offset), its window
// row, the colour it begins in, and the text with its colour codes.
struct TextRow {
    int column;
    int row;
    int foreground;
    std::string_view text;
};
// Prints each row of the table, colour codes and all, on the background.
void printTextRows(TextWindow& w, std::span<const TextRow> rows, int background);

void putMarkupAt(int column, int row, int background, int foreground, std::string_view text);
void putPlainAt(int column, int row, int background, int foreground, std::string_view text);
void putMarkupAtFormatted(int column, int row, int background, int foreground, const char* format,
                          ...) __attribute__((format(printf, 5, 6)));
void putPlainAtFormatted(int column, int row, int background, int foreground, const char* format,
                         ...) __attribute__((format(printf, 5, 6)));
