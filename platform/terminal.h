// Presenting the virtual screen on the user's terminal.
//
// On a terminal (stdout is a tty): raw keyboard mode, ANSI/xterm sequences,
// CP437 shown as UTF-8 look-alikes, only changed cells written, one write per
// frame. A terminal smaller than the screen (80 columns and its rows) shows a
// notice saying so in place of the screen, until it is made large enough. Without one (cron, a
// pipe): no control sequences at all, and at the end the final screen is written to stdout as plain
// text.
#pragma once

#include <string>
#include <string_view>

// Takes the terminal's settings, picks the screen height (50 or 43 rows when
// the terminal has that many, else 25; a resize picks it again), starts the
// virtual screen and the keyboard, installs the signal handlers that restore
// the terminal.
void terminalStart();
bool terminalIsTty();
// Standard output is a terminal that cannot place the cursor (TERM=dumb): it
// counts as no terminal, and a screen that waits for keys cannot be used on it.
bool terminalIsDumb();
// Whether the screen reaches someone who can read it: a terminal shows it, or
// the program has not taken the terminal (the in-process tests, whose virtual
// screen stands for one). Without such a terminal (cron, a pipe, TERM=dumb)
// the error boxes neither sound nor wait, and what a box, notice or question
// says also goes to standard error.
bool screenIsShown();
// Serves a resize, stop or continue signal that came in, as terminalPresent
// does first: a key wait takes a new screen height before it shows a frame.
void terminalTakeSignals();
// Shows what changed. Without force, at most a few dozen frames a second are
// written; with force, the terminal is brought up to date now.
void terminalPresent(bool force);
// Restores every mode the program changed and leaves the final screen on the
// terminal with the cursor at column 1 of the line below it, where the shell's
// prompt then starts; without a terminal it writes the final screen as text.
void terminalFinish();
// Around a child program that uses the terminal itself (the shell of F9):
// normal modes back while it runs; afterwards raw mode again and a full redraw.
void terminalSuspend();
void terminalResume();

// A message for standard error. While standard error is the terminal that
// shows the screen, it would land in the middle of it: it waits until
// terminalFinish has given the terminal back and stands below the final
// screen, where the shell's prompt follows. Otherwise (a file, a pipe, no
// terminal at all) it is written at once, so that it is there even when the
// program is killed; and while a terminal shows the screen, a copy of it (of
// the first 20 such lines, with the count of the rest) is also written below
// the final screen, so that the sysop sees there what went wrong.
void reportAfterTerminal(std::string_view message);
// Whether standard error is the terminal that shows the screen, so that what
// is told there waits for the end of the program.
bool standardErrorShowsScreen();
// The program's line for standard error: StderrPrefix, the text, a line feed.
// A line that must be made without the heap starts with StderrPrefix itself.
constexpr const char* StderrPrefix = "veldran: ";
std::string stderrLine(std::string_view text);
// reportAfterTerminal of the stderrLine of the text.
void reportStderrLine(std::string_view text);
