/*
 * Reduces a window's texts or button labels to the characters they print, trims and joins them,
 * and reports the resulting notice only while no screen is shown.
 */
#include "twin/noticeline.h"

#include "platform/terminal.h"
#include "twin/markup.h"

namespace {

// The result points into the argument's characters, which must outlive it; "  No " has first 2 and
// last 3, so length 2.
std::string_view withoutOuterBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string noticeLine(std::span<const std::string_view> texts, std::string_view path) {
    std::string said;
    for (std::string_view text : texts) {
        const std::string shown = shownText(text, true);
        const std::string_view kept = withoutOuterBlanks(shown);
        if (!kept.empty()) {
            if (!said.empty()) {
                said += ' ';
            }
            said += kept;
        }
    }
    // With no text kept, the path stands alone, without the colon.
    if (!path.empty()) {
        if (!said.empty()) {
            said += ": ";
        }
        said += path;
    }
    return stderrLine(said);
}

std::string noticeChoices(std::span<const std::string_view> buttons) {
    std::string choices = "(";
    for (std::string_view button : buttons) {
        if (choices.size() > 1) {
            choices += " / ";
        }
        // The temporary string lasts until this statement ends, so the trimmed view is still valid
        // while it is appended.
        choices += withoutOuterBlanks(shownText(button, true));
    }
    choices += ')';
    return choices;
}

void tellWithoutScreen(std::span<const std::string_view> texts, std::string_view path) {
    if (!screenIsShown()) {
        reportAfterTerminal(noticeLine(texts, path));
    }
}
