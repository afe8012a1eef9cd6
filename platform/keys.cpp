#include "platform/keys.h"

#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/keydecoder.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/service.h"
#include "platform/terminal.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

// A trimming run polls the keyboard once per message line; the input is
// looked at no more often than this.
constexpr std::int64_t KeyLookIntervalMs = 5;
// A caller that reads the shift state over and over is waiting for a key
// (the editors' cursor-shape loop); each such read waits this long for input
// instead of spinning.
constexpr int ShiftPollWaitMs = 10;

struct Keyboard {
    bool started = false;
    bool scripted = false;
    std::vector<KeyCode> script;
    std::size_t scriptPos = 0;
    std::deque<KeyCode> queue; // decoded, not yet taken
    KeyDecoder decoder;
    bool inputEnded = false;
    bool looked = false;
    std::int64_t lastLookMs = 0;
    std::int64_t lastShiftReadMs = 0;
    std::uint8_t shift = 0; // the BIOS shift-state byte
    unsigned stopSignalsSeen = stopSignalCount();
};

Keyboard keyboard;

// Puts the keyboard back to its state at program start. The record is made
// anew in place: assigning a fresh record trips a false uninitialised-use
// warning of the optimiser on the decoder's string.
void resetKeyboard() {
    std::destroy_at(&keyboard);
    std::construct_at(&keyboard);
}

// The signals whose handlers change what a key wait must do: breaks, resize,
// stop and continue. They are held back between the last look at their flags
// and the wait, which lets them in atomically (ppoll), so none is missed.
sigset_t wakeSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) {
        sigaddset(&set, sig);
    }
    return set;
}

void ensureStarted() {
    if (!keyboard.started && !keyboard.scripted) {
        startKeyboard(isatty(STDIN_FILENO) == 1);
    }
}

void decoded(const std::vector<KeyCode>& keys) {
    keyboard.queue.insert(keyboard.queue.end(), keys.begin(), keys.end());
}

// Reads what stdin has (after poll said so) and decodes it.
void readInput() {
    std::array<char, 4096> buffer{};
    ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    std::vector<KeyCode> keys;
    if (n > 0) {
        feedKeyBytes(keyboard.decoder, {buffer.data(), static_cast<std::size_t>(n)}, monotonicMs(),
                     keys);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of a pipe or file, a hung-up terminal, a closed stdin.
        keyboard.inputEnded = true;
        finishKeyBytes(keyboard.decoder, keys);
    }
    decoded(keys);
}

// One look at stdin, waiting at most timeoutMs (-1: until something
// happens). With signals set, they are let in only during the wait.
void lookAtInput(int timeoutMs, const sigset_t* signalsDuringWait) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    int ready = ppoll(&in, 1, timeoutMs < 0 ? nullptr : &timeout, signalsDuringWait);
    if (ready > 0) {
        if (in.revents & POLLNVAL) {
            keyboard.inputEnded = true;
            std::vector<KeyCode> keys;
            finishKeyBytes(keyboard.decoder, keys);
            decoded(keys);
        } else {
            readInput();
        }
    }
    std::vector<KeyCode> keys;
    expireKeyBytes(keyboard.decoder, monotonicMs(), keys);
    decoded(keys);
}

// Holds the wake signals back for its lifetime; the mask is put back also
// when the break handler ends the program from inside the wait.
struct WakeSignalsHeld {
    sigset_t before;
    WakeSignalsHeld() {
        sigset_t wake = wakeSignals();
        pthread_sigmask(SIG_BLOCK, &wake, &before);
    }
    ~WakeSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    WakeSignalsHeld(const WakeSignalsHeld&) = delete;
    WakeSignalsHeld& operator=(const WakeSignalsHeld&) = delete;
};

// A key wait of a screen laid out at this count of height changes ends when
// the height changes; no count: the wait goes on whatever the height.
bool heightChanged(std::optional<std::uint64_t> laidOutAt) {
    return laidOutAt && screenHeightChanges() != *laidOutAt;
}

// Waits for input up to limitMs (-1: no limit) with the screen current,
// serving breaks and terminal signals that arrive meanwhile. A screen laid
// out before the height changed is not shown: the wait ends at once, so that
// it can lay itself out anew first.
void waitForInput(int limitMs, std::optional<std::uint64_t> laidOutAt = std::nullopt) {
    WakeSignalsHeld held;
    serviceBreaks();
    terminalTakeSignals();
    if (heightChanged(laidOutAt)) {
        return;
    }
    terminalPresent(true);
    if (keyboard.queue.empty() && !breakPending()) {
        std::int64_t decoderMs = keyDecoderWaitMs(keyboard.decoder, monotonicMs());
        int timeoutMs = limitMs;
        if (decoderMs >= 0 && (timeoutMs < 0 || decoderMs < timeoutMs)) {
            timeoutMs = static_cast<int>(decoderMs);
        }
        lookAtInput(timeoutMs, &held.before);
    }
}

KeyCode take(KeyCode key) {
    if (key == KeyIns) {
        keyboard.shift ^= ShiftInsert; // the BIOS turns the insert toggle over
    }
    return key;
}

// Ctrl-C at its place in a script: a pending break, handled by the service
// call that follows. A resize at its place: the screen takes the height the
// terminal would give it.
void takeScriptedEvents() {
    while (keyboard.scripted && keyboard.scriptPos < keyboard.script.size()) {
        const KeyCode event = keyboard.script[keyboard.scriptPos];
        if (event == ScriptedBreak) {
            raiseBreak();
        } else if ((event & 0xFF00) == ScriptedResize) {
            screenSetRows(screenRowsFor(event & 0xFF));
        } else {
            return;
        }
        ++keyboard.scriptPos;
    }
}

[[noreturn]] void inputEnded() {
    reportStderrLine("a key was awaited, but the keyboard input (standard input) has ended");
    exitProgram(ExitInputEnded);
}

} // namespace

void startKeyboard(bool fromTerminal) {
    resetKeyboard();
    keyboard.started = true;
    keyboard.decoder.fromPipe = !fromTerminal;
    keyboard.decoder.escTimeoutMs = escTimeoutFromSetting(std::getenv("ESCDELAY"));
}

bool keyWaiting() {
    takeScriptedEvents();
    platformService();
    if (!keyboard.queue.empty()) {
        return true;
    }
    if (keyboard.scripted) {
        return keyboard.scriptPos < keyboard.script.size();
    }
    ensureStarted();
    if (keyboard.inputEnded) {
        return false;
    }
    std::int64_t now = monotonicMs();
    if (!keyboard.looked || now - keyboard.lastLookMs >= KeyLookIntervalMs) {
        keyboard.looked = true;
        keyboard.lastLookMs = now;
        lookAtInput(0, nullptr);
    }
    return !keyboard.queue.empty();
}

namespace {

std::optional<KeyCode> nextKey(std::optional<std::uint64_t> laidOutAt) {
    for (;;) {
        takeScriptedEvents();
        serviceBreaks();
        if (stopSignalCount() != keyboard.stopSignalsSeen) {
            // Asked from outside to stop (kill, a cron job being stopped)
            // while a screen waits for a key that would never come.
            terminalPresent(true);
            exitProgram(ExitEarly);
        }
        if (heightChanged(laidOutAt)) {
            return std::nullopt;
        }
        if (!keyboard.queue.empty()) {
            KeyCode key = keyboard.queue.front();
            keyboard.queue.pop_front();
            return take(key);
        }
        if (keyboard.scripted) {
            terminalPresent(true);
            if (keyboard.scriptPos < keyboard.script.size()) {
                return take(keyboard.script[keyboard.scriptPos++]);
            }
            exitProgram(ExitInputEnded);
        }
        ensureStarted();
        if (keyboard.inputEnded) {
            terminalPresent(true);
            inputEnded();
        }
        waitForInput(-1, laidOutAt);
    }
}

} // namespace

KeyCode readKey() {
    return *nextKey(std::nullopt);
}

std::optional<KeyCode> readKeyUnlessResized(std::uint64_t laidOutAt) {
    return nextKey(laidOutAt);
}

std::uint8_t shiftState() {
    if (!keyboard.scripted && keyboard.started && keyboard.queue.empty() && !keyboard.inputEnded) {
        std::int64_t now = monotonicMs();
        if (now - keyboard.lastShiftReadMs < 2) {
            waitForInput(ShiftPollWaitMs);
        }
        keyboard.lastShiftReadMs = now;
    }
    return keyboard.shift;
}

void pushKey(KeyCode key) {
    keyboard.queue.push_back(key);
}

// A script replaces any earlier one and starts with the insert toggle off.
void scriptKeys(const std::vector<KeyCode>& keys) {
    resetKeyboard();
    keyboard.scripted = true;
    keyboard.script = keys;
}

void scriptKeyText(std::string_view text) {
    std::vector<KeyCode> keys;
    keys.reserve(text.size());
    for (char ch : text) {
        keys.push_back(asciiKeyCode(ch));
    }
    scriptKeys(keys);
}

std::size_t scriptedKeysLeft() {
    return keyboard.scripted ? keyboard.script.size() - keyboard.scriptPos : 0;
}
