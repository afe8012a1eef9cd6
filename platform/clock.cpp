#include "platform/clock.h"

#include <time.h>

namespace {

ClockHooks clockHooks;

} // namespace

// The coarse clock is read from the vDSO without a system call; its few
// milliseconds of resolution are enough for key timeouts and frame pacing,
// and the keyboard poll of a trimming run reads it once per message line.
std::int64_t monotonicMs() {
    if (clockHooks.monotonic) {
        return clockHooks.monotonic();
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::time_t calendarNow() {
    if (clockHooks.calendar) {
        return clockHooks.calendar();
    }
    return std::time(nullptr);
}

std::tm localCalendar(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void setClockHooks(const ClockHooks& hooks) {
    clockHooks = hooks;
}
