// What a window tells the operator, as one line of standard error. Without a
// terminal that shows the screen (cron, a pipe, TERM=dumb) nobody reads the
// error boxes, notices and questions; the line stands in for them, so that a
// nightly run's mail says what went wrong. An error box says its line on a
// terminal too, for it is gone after its wait.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The stderrLine of the texts in the order they stand in the window (colour codes
// and controls left out, each without its outer blanks, blank ones skipped)
// separated by a space, then ": " and the path when there is one (as typed:
// "//" in it is no code), and a line feed.
std::string noticeLine(std::span<const std::string_view> texts, std::string_view path = {});
// The buttons of a question, as the line shows them: "(No / Yes / Cancel)".
std::string noticeChoices(std::span<const std::string_view> buttons);
// Writes the notice line to standard error when no terminal shows the screen;
// with one, the window speaks for itself and nothing is written.
void tellWithoutScreen(std::span<const std::string_view> texts, std::string_view path = {});
