// A line verdict's name, for the messages of tests that compare verdicts.
#pragma once

#include "trim/rules.h"

inline const char* verdictName(LineVerdict verdict) {
    switch (verdict) {
    case LineSeparator:
        return "separator";
    case LineKept:
        return "kept";
    case LineBlankTooMany:
        return "blank too many";
    case LineSearchMatch:
        return "search match";
    case LineOriginTooLong:
        return "origin too long";
    }
    return "?";
}
