/*
 * Keeps the fakes' state in one global record: the speaker hooks add tones and bells to it, and
 * the speaker's wait moves nowMs, which both clocks read and which stamps the tones. Only that
 * wait moves time forward.
 */
#include "tests/support/platform_double.h"

#include "platform/clock.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "run/runstate.h"

PlatformDouble platformDouble;

namespace {

void recordSound(int hertz) {
    platformDouble.tones.push_back({hertz, platformDouble.nowMs});
}
void recordSilence() {
    platformDouble.tones.push_back({0, platformDouble.nowMs});
}
void advanceClock(int ms) {
    platformDouble.nowMs += ms;
}
void recordBell() {
    ++platformDouble.bells;
}
std::int64_t virtualMonotonic() {
    return platformDouble.nowMs;
}
std::time_t virtualCalendar() {
    // Whole seconds only: 1999 ms adds 1.
    return 836384700 + platformDouble.nowMs / 1000;
}

} // namespace

void resetPlatformDouble(int rows) {
    platformDouble = PlatformDouble{};
    screenInit(rows);
    setSpeakerHooks({recordSound, recordSilence, advanceClock, recordBell});
    setClockHooks({virtualMonotonic, virtualCalendar});
    scriptKeys({});
    runState = RunState{};
}

std::vector<int> soundedTones() {
    std::vector<int> out;
    for (const Tone& t : platformDouble.tones) {
        // recordSilence stores 0 hertz as its mark.
        if (t.hertz != 0) {
            out.push_back(t.hertz);
        }
    }
    return out;
}
