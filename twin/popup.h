// Popups: boxes painted straight through the console's text output, for the
// notice shown while the program is about to end. They save nothing; the
// console text window is left on the box's interior. openPopup answers 0, as
// the toolkit's operations do when done; a box off the screen is drawn on the
// part that lies on it.
#pragma once

#include <string_view>

int openPopup(int left, int top, int right, int bottom, int background, int foreground, int frame,
              int shadowColour);
// Without a terminal that shows the screen the line also goes to standard
// error (twin/noticeline).
void centreLine(std::string_view text);
void centreLineFar(std::string_view text);
