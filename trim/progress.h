// The processing screen of a trimming run: the progress window with the
// area's description, the current message number and the change just made,
// and the key-help window below it. Both stay open for the whole run; on an
// early exit they stay under the statistics window.
#pragma once

#include "twin/window.h"

#include <cstdint>
#include <string_view>

struct ProcessingScreen {
    TextWindow progress;
    TextWindow keyHelp;
};

void openProcessingScreen(ProcessingScreen& screen);
void closeProcessingScreen(ProcessingScreen& screen);

// Row 5: the area's description (from the area directory: printed plain),
// and row 6's label for the message number.
void showAreaDescription(TextWindow& progress, std::string_view description);
// Row 6: the number of the message being read.
void showMessageNumber(TextWindow& progress, std::int64_t number);
// Row 7 while the area's pointer file is deleted.
void showResettingPointers(TextWindow& progress);
void clearResettingPointers(TextWindow& progress);
// Row 8 while a file is rewritten; clearing it clears row 9's last change too.
void showTrimming(TextWindow& progress);
void clearTrimming(TextWindow& progress);
// Row 8 at the end of a run while board nodes still hold originals of
// rewritten files open (cleared by clearTrimming).
void showWaitingForNodes(TextWindow& progress);
// Row 9: the change just made, a removed line shown through the colour-code
// printer (a NUL in it shows as the blank it looks like on the PC screen).
void showChange(TextWindow& progress, std::string_view text);
// Rows 7 and 8, when a key stops the area or the run.
void clearProgressRows(TextWindow& progress);

// The "One Moment Please.." popup over the processing screen, once ESC or
// Ctrl-Break has asked the run to end: it stays until the program ends.
void showOneMomentPlease();
