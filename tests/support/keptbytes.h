// What the judge of a file's DOS text finds where the file may need
// nothing, beside which the judge of the file's bytes on the disk
// (judgeKeptDiskBytes) is checked.
#pragma once

#include "trim/rules.h"

#include <optional>
#include <string_view>

struct DosTextKept {
    bool needsNothing = true; // every line kept or a separator
    KeptBytes kept;           // the separator lines, where it needs nothing
    BlankLineState end;       // the state after the file, where it needs nothing
};

inline DosTextKept judgedDosTextKept(std::string_view dosText, BlankLineState state,
                                     const TrimRules& rules) {
    DosTextKept out;
    std::size_t at = 0;
    while (const std::optional<JudgedLine> line =
               nextJudgedLine(dosText, at, state, rules, PassScan)) {
        if (line->verdict != LineSeparator) {
            out.needsNothing = false;
            return out;
        }
        ++out.kept.separators;
        out.kept.lastSlot = separatorSlot(line->line);
    }
    out.end = state;
    return out;
}

// A carriage return with no line feed after it, which DOS text drops and
// the judge of the bytes leaves to the DOS text.
inline bool strayReturnIn(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
            return true;
        }
    }
    return false;
}
