// Time: a monotonic millisecond clock for timing decisions, and calendar time.
#pragma once

#include <cstdint>
#include <ctime>

// Milliseconds from an arbitrary start; cheap (no system call on Linux).
std::int64_t monotonicMs();
std::time_t calendarNow();
std::tm localCalendar(std::time_t t);

struct ClockHooks {
    std::int64_t (*monotonic)() = nullptr;
    std::time_t (*calendar)() = nullptr;
};
void setClockHooks(const ClockHooks& hooks);
