#include "platform/speaker.h"

#include "platform/breaks.h"
#include "platform/service.h"
#include "platform/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

SpeakerHooks speakerHooks;

enum SpeakerKind { SpeakerUnknown, SpeakerConsole, SpeakerBellOnly };

struct Speaker {
    SpeakerKind kind = SpeakerUnknown;
    bool sounding = false; // a tone series is under way
};

Speaker speaker;

// The PC speaker's timer runs at 1193180 Hz; KIOCSOUND takes its divisor.
constexpr long SpeakerTimerHz = 1193180;

// The PC speaker can be used when the terminal is a Linux virtual console and
// the kernel lets this user sound it; asking it for silence tells.
SpeakerKind speakerKind() {
    if (speaker.kind == SpeakerUnknown) {
        bool console = terminalIsTty() && ioctl(STDOUT_FILENO, KIOCSOUND, 0) == 0;
        speaker.kind = console ? SpeakerConsole : SpeakerBellOnly;
    }
    return speaker.kind;
}

void writeBell() {
    if (!terminalIsTty()) {
        return;
    }
    // The screen first, so that the bell comes with what it belongs to.
    terminalPresent(true);
    while (write(STDOUT_FILENO, "\a", 1) < 0 && errno == EINTR) {
    }
}

std::int64_t realMonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits sliced so that a break is handled and the screen keeps being shown
// while the program waits.
constexpr int DelaySliceMs = 10;

} // namespace

void speakerSound(int hertz) {
    if (speakerHooks.sound) {
        speakerHooks.sound(hertz);
        return;
    }
    if (hertz <= 0) {
        speakerSilence();
        return;
    }
    if (speakerKind() == SpeakerConsole) {
        ioctl(STDOUT_FILENO, KIOCSOUND, std::max(1L, SpeakerTimerHz / hertz));
    } else if (!speaker.sounding) {
        // Without a PC speaker a series of tones is one bell.
        writeBell();
    }
    speaker.sounding = true;
}

void speakerSilence() {
    if (speakerHooks.silence) {
        speakerHooks.silence();
        return;
    }
    if (speaker.sounding && speakerKind() == SpeakerConsole) {
        ioctl(STDOUT_FILENO, KIOCSOUND, 0);
    }
    speaker.sounding = false;
}

void delayMs(int milliseconds) {
    // What the program waits over (an error box, a notice) is shown at once.
    serviceBreaks();
    terminalPresent(true);
    if (speakerHooks.delay) {
        speakerHooks.delay(milliseconds);
        platformService();
        return;
    }
    std::int64_t end = realMonotonicMs() + std::max(0, milliseconds);
    for (;;) {
        std::int64_t left = end - realMonotonicMs();
        if (left <= 0) {
            break;
        }
        timespec slice{0, static_cast<long>(std::min<std::int64_t>(left, DelaySliceMs)) * 1000000L};
        nanosleep(&slice, nullptr);
        platformService();
    }
}

void speakerBell() {
    if (speakerHooks.bell) {
        speakerHooks.bell();
        return;
    }
    writeBell();
}

void setSpeakerHooks(const SpeakerHooks& hooks) {
    speakerHooks = hooks;
}
