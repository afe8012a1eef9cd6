// The keyboard: bytes from a terminal or a pipe decoded into BIOS key codes,
// the scripted keyboard of the tests, the insert toggle, and Ctrl-Break
// handling at the service points.
#include "platform/breaks.h"
#include "platform/keydecoder.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/service.h"
#include "platform/speaker.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<KeyCode>;

// Everything in one piece at time 0, then the input's end.
Keys decodeAll(std::string_view bytes, bool fromPipe = false) {
    KeyDecoder decoder;
    decoder.fromPipe = fromPipe;
    Keys keys;
    feedKeyBytes(decoder, bytes, 0, keys);
    finishKeyBytes(decoder, keys);
    return keys;
}

struct DecodeCase {
    const char* what;
    std::string bytes;
    Keys keys;
};

std::string hexKeys(const Keys& keys) {
    std::string out;
    char buf[8];
    for (KeyCode k : keys) {
        std::snprintf(buf, sizeof buf, "%04X ", k);
        out += buf;
    }
    return out;
}

void expectCases(const std::vector<DecodeCase>& cases, bool fromPipe) {
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(hexKeys(decodeAll(c.bytes, fromPipe)), hexKeys(c.keys)) << c.what;
    }
}

TEST(KeyDecoder, TypedCharactersCarryUsKeyboardScanCodes) {
    expectCases(
        {
            {"small letter", "a", {0x1E61}},
            {"capital letter", "A", {0x1E41}},
            {"plus is shifted =", "+", {0x0D2B}},
            {"minus", "-", {0x0C2D}},
            {"digit one", "1", {0x0231}},
            {"digit zero", "0", {0x0B30}},
            {"space", " ", {KeySpace}},
            {"prompt letters",
             "YyNnCcDd",
             {0x1559, 0x1579, 0x314E, 0x316E, 0x2E43, 0x2E63, 0x2044, 0x2064}},
            {"punctuation", ";'`\\,./", {0x273B, 0x2827, 0x2960, 0x2B5C, 0x332C, 0x342E, 0x352F}},
            {"shifted punctuation", "~|<>?\"", {0x297E, 0x2B7C, 0x333C, 0x343E, 0x353F, 0x2822}},
            {"Enter sends CR", "\r", {KeyEnter}},
            {"Backspace as DEL", "\x7f", {KeyBackspace}},
            {"Backspace as BS", "\b", {KeyBackspace}},
            {"Tab", "\t", {KeyTab}},
            {"Ctrl-A", "\x01", {0x1E01}},
            {"Ctrl-Z is a key", "\x1a", {0x2C1A}},
            {"Ctrl-J from a terminal", "\n", {0x240A}},
            {"Ctrl-backslash", "\x1c", {0x2B1C}},
            {"a run of keys in one read", "ab1", {0x1E61, 0x3062, 0x0231}},
        },
        false);
}

TEST(KeyDecoder, EscapeSequencesOfTheCommonTerminals) {
    expectCases(
        {
            {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {KeyUp, KeyDown, KeyRight, KeyLeft}},
            {"arrows in cursor-key mode", "\x1bOA\x1bOD", {KeyUp, KeyLeft}},
            {"Home/End xterm", "\x1b[H\x1b[F", {KeyHome, KeyEnd}},
            {"Home/End SS3", "\x1bOH\x1bOF", {KeyHome, KeyEnd}},
            {"Home/End tmux and console", "\x1b[1~\x1b[4~", {KeyHome, KeyEnd}},
            {"Home/End rxvt", "\x1b[7~\x1b[8~", {KeyHome, KeyEnd}},
            {"Ins Del PgUp PgDn",
             "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
             {KeyIns, KeyDel, KeyPgUp, KeyPgDn}},
            {"Ctrl-PgUp/PgDn xterm", "\x1b[5;5~\x1b[6;5~", {KeyCtrlPgUp, KeyCtrlPgDn}},
            {"Ctrl-PgUp/PgDn rxvt", "\x1b[5^\x1b[6^", {KeyCtrlPgUp, KeyCtrlPgDn}},
            {"Shift-PgUp rxvt is PgUp", "\x1b[5$", {KeyPgUp}},
            {"F1-F4 xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {KeyF1, KeyF2, KeyF3, KeyF4}},
            {"F1-F4 vt220/rxvt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {KeyF1, KeyF2, KeyF3, KeyF4}},
            {"F1-F5 Linux console",
             "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
             {KeyF1, KeyF2, KeyF3, KeyF4, KeyF5}},
            {"F5-F10",
             "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
             {KeyF5, KeyF6, KeyF7, KeyF8, KeyF9, KeyF10}},
            {"F11 F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
            {"Shift-Tab", "\x1b[Z", {KeyShiftTab}},
            {"Shift-Tab Linux console", "\x1b\t", {KeyShiftTab}},
            {"Ctrl-Up", "\x1b[1;5A", {0x8D00}},
            {"Shift-Right is Right", "\x1b[1;2C", {KeyRight}},
            {"Alt-Down", "\x1b[1;3B", {0xA000}},
            {"Shift-F1 xterm", "\x1b[1;2P", {0x5400}},
            {"Ctrl-F5", "\x1b[15;5~", {0x6200}},
            {"Alt-F10", "\x1b[21;3~", {0x7100}},
            {"keypad in application mode", "\x1bOk\x1bOm\x1bOy", {0x4E2B, 0x4A2D, 0x4939}},
            {"Alt-S", "\x1bs", {KeyAltS}},
            {"Alt-Shift-S", "\x1bS", {KeyAltS}},
            {"Alt-X", "\x1bx", {0x2D00}},
            {"Alt-1 and Alt-0", "\x1b\x31\x1b\x30", {0x7800, 0x8100}},
            {"ESC then a sequence", "\x1b\x1b[A", {KeyEsc, KeyUp}},
            {"keys around a sequence", "a\x1b[Bb", {0x1E61, KeyDown, 0x3062}},
            {"lone ESC at the end of input", "\x1b", {KeyEsc}},
        },
        false);
}

TEST(KeyDecoder, SequencesThatAreNoKeyAreDroppedNotTyped) {
    expectCases(
        {
            {"unknown tilde number", "\x1b[99~", {}},
            {"unknown final", "\x1b[5u", {}},
            {"SGR mouse report", "\x1b[<0;10;5M", {}},
            {"focus in and out", "\x1b[I\x1b[O", {}},
            {"cut short by another ESC", "\x1b[1;5\x1b[B", {KeyDown}},
            {"cut short by Enter", "\x1b[12\r", {KeyEnter}},
            {"incomplete CSI at the end", "\x1b[", {}},
            {"incomplete SS3 at the end", "\x1bO", {}},
            {"incomplete Linux console key", "\x1b[[", {}},
            {"over-long sequence, then a key", "\x1b[" + std::string(200, '1') + "~a", {0x1E61}},
        },
        false);
}

TEST(KeyDecoder, Utf8CharactersArriveAsCp437BytesWithScanCodeZero) {
    expectCases(
        {
            {"guillemet", "\xc2\xbb", {0x00AF}},
            {"e acute", "\xc3\xa9", {0x0082}},
            {"smiling face", "\xe2\x98\xba", {0x0001}},
            {"light shade", "\xe2\x96\x91", {0x00B0}},
            {"no-break space", "\xc2\xa0", {0x00FF}},
            {"euro sign has no CP437 byte", "\xe2\x82\xac", {}},
            {"emoji has no CP437 byte", "\xf0\x9f\x98\x80", {}},
            {"overlong slash", "\xc0\xaf", {}},
            {"surrogate", "\xed\xa0\x80", {}},
            {"stray continuation byte",
             "\x80"
             "a",
             {0x1E61}},
            {"truncated character, then a key",
             "\xe2\x98"
             "a",
             {0x1E61}},
            {"truncated at the end", "\xe2\x98", {}},
        },
        false);
}

TEST(KeyDecoder, PastedTextArrivesAsCharacterKeysOnly) {
    // Scan code 0, so that "y" in a prompt or "+" in the settings is no
    // command; Tab becomes a space, line breaks and controls are dropped.
    expectCases(
        {
            {"plain text", "\x1b[200~y+1\x1b[201~", {0x0079, 0x002B, 0x0031}},
            {"tab, line breaks, control",
             "\x1b[200~a\tb\r\nc\x01\x1b[201~",
             {0x0061, 0x0020, 0x0062, 0x0063}},
            {"UTF-8 inside", "\x1b[200~\xc2\xbb\x1b[201~", {0x00AF}},
            {"keys after the paste are keys again",
             "\x1b[200~y\x1b[201~y\x1b[A",
             {0x0079, 0x1579, KeyUp}},
            {"an arrow sequence inside is not a command", "\x1b[200~\x1b[A\x1b[201~", {0x0041}},
        },
        false);

    // The end marker split over two reads still ends the paste.
    KeyDecoder decoder;
    Keys keys;
    feedKeyBytes(decoder, "\x1b[200~a\x1b[20", 0, keys);
    feedKeyBytes(decoder, "1~y", 60, keys);
    EXPECT_EQ(hexKeys(keys), hexKeys({0x0061, 0x1579}));
}

TEST(KeyDecoder, PasteWithoutEndMarkerEndsAfterSilence) {
    KeyDecoder decoder;
    Keys keys;
    feedKeyBytes(decoder, "\x1b[200~ab", 0, keys);
    expireKeyBytes(decoder, KeyPasteTimeoutMs - 1, keys);
    EXPECT_TRUE(decoder.pasting);
    expireKeyBytes(decoder, KeyPasteTimeoutMs, keys);
    EXPECT_FALSE(decoder.pasting);
    feedKeyBytes(decoder, "y", KeyPasteTimeoutMs + 5, keys);
    EXPECT_EQ(hexKeys(keys), hexKeys({0x0061, 0x0062, 0x1579}));
}

TEST(KeyDecoder, LoneEscIsToldFromASequenceByTime) {
    struct TimedCase {
        const char* what;
        std::int64_t secondAt; // when "[A" follows the ESC sent at 0
        Keys keys;
    };
    const std::vector<TimedCase> cases = {
        {"sequence bytes soon after", 10, {KeyUp}},
        {"just inside the timeout", KeyEscTimeoutMs - 1, {KeyUp}},
        {"after the timeout: ESC, then typed text", KeyEscTimeoutMs, {KeyEsc, 0x1A5B, 0x1E41}},
    };
    for (const TimedCase& c : cases) {
        KeyDecoder decoder;
        Keys keys;
        feedKeyBytes(decoder, "\x1b", 0, keys);
        feedKeyBytes(decoder, "[A", c.secondAt, keys);
        EXPECT_EQ(hexKeys(keys), hexKeys(c.keys)) << c.what;
    }

    KeyDecoder decoder;
    Keys keys;
    EXPECT_EQ(keyDecoderWaitMs(decoder, 0), -1);
    feedKeyBytes(decoder, "\x1b", 100, keys);
    EXPECT_EQ(keyDecoderWaitMs(decoder, 110), KeyEscTimeoutMs - 10);
    expireKeyBytes(decoder, 100 + KeyEscTimeoutMs - 1, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(keyDecoderWaitMs(decoder, 100 + KeyEscTimeoutMs + 5), 0);
    expireKeyBytes(decoder, 100 + KeyEscTimeoutMs, keys);
    EXPECT_EQ(hexKeys(keys), hexKeys({KeyEsc}));
    EXPECT_EQ(keyDecoderWaitMs(decoder, 200), -1);
}

// ESCDELAY sets the wait as curses programs read it; a value that is no
// number of milliseconds keeps the default, and a huge one is held to a
// wait a person still takes for a key press.
TEST(KeyDecoder, EscDelaySetsTheWaitForTheRestOfASequence) {
    struct SettingCase {
        const char* value; // nullptr: ESCDELAY not set
        std::int64_t ms;
    };
    const std::vector<SettingCase> settings = {
        {nullptr, 100},
        {"", 100},
        {"250", 250},
        {"0", 0},
        {"007", 7},
        {"1000", 1000},
        {"1001", KeyEscTimeoutMaxMs},
        {"99999999999999999999999", KeyEscTimeoutMaxMs},
        {"-5", 100},
        {"+5", 100},
        {" 50", 100},
        {"50ms", 100},
        {"0x20", 100},
        {"1.5", 100},
        {"fast", 100},
    };
    for (const SettingCase& c : settings) {
        EXPECT_EQ(escTimeoutFromSetting(c.value), c.ms) << (c.value ? c.value : "(not set)");
    }

    // A slow link with ESCDELAY=300: the rest of a sequence 250 ms after its
    // ESC still makes the key, which the default wait would have split.
    struct TimedCase {
        std::int64_t waitMs;
        std::int64_t secondAt; // when "[A" follows the ESC sent at 0
        Keys keys;
    };
    const std::vector<TimedCase> cases = {
        {300, 250, {KeyUp}},
        {300, 299, {KeyUp}},
        {300, 300, {KeyEsc, 0x1A5B, 0x1E41}},
        {KeyEscTimeoutMs, 250, {KeyEsc, 0x1A5B, 0x1E41}},
        {0, 0, {KeyEsc, 0x1A5B, 0x1E41}},
    };
    for (const TimedCase& c : cases) {
        KeyDecoder decoder;
        decoder.escTimeoutMs = c.waitMs;
        Keys keys;
        feedKeyBytes(decoder, "\x1b", 0, keys);
        EXPECT_EQ(keyDecoderWaitMs(decoder, 0), c.waitMs);
        feedKeyBytes(decoder, "[A", c.secondAt, keys);
        EXPECT_EQ(hexKeys(keys), hexKeys(c.keys)) << c.waitMs << " ms, then " << c.secondAt;
    }
    // Without any wait, a sequence that arrives in one read is still a key.
    KeyDecoder decoder;
    decoder.escTimeoutMs = 0;
    Keys keys;
    feedKeyBytes(decoder, "\x1b[A\x1b", 0, keys);
    expireKeyBytes(decoder, 0, keys);
    EXPECT_EQ(hexKeys(keys), hexKeys({KeyUp, KeyEsc}));
}

TEST(KeyDecoder, IncompleteSequenceIsDroppedAtTheTimeout) {
    for (std::string_view start : {"\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x98"}) {
        KeyDecoder decoder;
        Keys keys;
        feedKeyBytes(decoder, start, 0, keys);
        expireKeyBytes(decoder, KeyEscTimeoutMs, keys);
        feedKeyBytes(decoder, "A", KeyEscTimeoutMs + 1, keys);
        EXPECT_EQ(hexKeys(keys), hexKeys({0x1E41})) << hexKeys(Keys(start.begin(), start.end()));
    }
}

TEST(KeyDecoder, SequenceSplitOverReadsIsOneKey) {
    KeyDecoder decoder;
    Keys keys;
    feedKeyBytes(decoder, "\x1b[", 0, keys);
    feedKeyBytes(decoder, "6;", 2, keys);
    feedKeyBytes(decoder, "5~", 4, keys);
    feedKeyBytes(decoder, "\xc2", 6, keys);
    feedKeyBytes(decoder, "\xbb", 8, keys);
    EXPECT_EQ(hexKeys(keys), hexKeys({KeyCtrlPgDn, 0x00AF}));
}

TEST(KeyDecoder, PipedInputAnswersPromptsLineByLine) {
    expectCases(
        {
            {"line feed is Enter", "n\n", {0x316E, KeyEnter}},
            {"CR LF is one Enter", "y\r\n", {0x1579, KeyEnter}},
            {"empty lines", "\n\n", {KeyEnter, KeyEnter}},
            {"ESC before a letter is ESC, then the letter", "\x1by", {KeyEsc, 0x1579}},
            {"sequences still decode", "\x1b[B\x1bOP", {KeyDown, KeyF1}},
            {"ESC at the end", "\x1b", {KeyEsc}},
        },
        true);
}

TEST(KeyDecoder, AsciiKeyCodeCoversScriptedText) {
    EXPECT_EQ(asciiKeyCode('a'), 0x1E61);
    EXPECT_EQ(asciiKeyCode('+'), 0x0D2B);
    EXPECT_EQ(asciiKeyCode('1'), 0x0231);
    EXPECT_EQ(asciiKeyCode('\n'), KeyEnter);
    EXPECT_EQ(asciiKeyCode('\r'), KeyEnter);
    EXPECT_EQ(asciiKeyCode('\x1b'), KeyEsc);
    EXPECT_EQ(asciiKeyCode('\t'), KeyTab);
    EXPECT_EQ(asciiKeyCode(static_cast<char>(0xAF)), 0x00AF);
}

// The screens match letters and digits by name; each name must be the code
// the keyboard sends for its character.
TEST(KeyDecoder, NamedLetterAndDigitKeysAreTheirCharactersCodes) {
    const std::vector<std::pair<KeyCode, char>> named{
        {KeySmallA, 'a'}, {KeyCapitalA, 'A'}, {KeySmallC, 'c'}, {KeyCapitalC, 'C'},
        {KeySmallD, 'd'}, {KeyCapitalD, 'D'}, {KeySmallN, 'n'}, {KeyCapitalN, 'N'},
        {KeySmallY, 'y'}, {KeyCapitalY, 'Y'}, {KeyDigit0, '0'}, {KeyDigit1, '1'},
        {KeyDigit2, '2'}, {KeyDigit3, '3'},   {KeyDigit4, '4'}, {KeyDigit5, '5'},
        {KeyDigit6, '6'}, {KeyDigit7, '7'},   {KeyDigit8, '8'}, {KeyDigit9, '9'},
        {KeyPlus, '+'},   {KeyMinus, '-'},
    };
    for (const auto& [key, ch] : named) {
        EXPECT_EQ(key, asciiKeyCode(ch)) << ch;
    }
}

// The scripted keyboard and the shift state.

int readExitCode() {
    try {
        readKey();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return -1;
}

TEST(ScriptedKeyboard, KeysComeInOrderThenInputEnds) {
    resetPlatformDouble();
    scriptKeyText("ab");
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(scriptedKeysLeft(), 2u);
    EXPECT_EQ(readKey(), 0x1E61);
    EXPECT_EQ(readKey(), 0x3062);
    EXPECT_FALSE(keyWaiting());
    EXPECT_EQ(readExitCode(), ExitInputEnded);
}

TEST(ScriptedKeyboard, AScriptReplacesTheLastOne) {
    resetPlatformDouble();
    scriptKeys({KeyF1, KeyF2});
    scriptKeys({KeyEsc});
    EXPECT_EQ(readKey(), KeyEsc);
    EXPECT_EQ(scriptedKeysLeft(), 0u);
}

TEST(ScriptedKeyboard, InsTogglesTheInsertBitWhenTaken) {
    resetPlatformDouble();
    scriptKeys({KeyIns, 0x1E61, KeyIns, KeyIns});
    EXPECT_EQ(shiftState() & ShiftInsert, 0);
    readKey();
    EXPECT_EQ(shiftState() & ShiftInsert, ShiftInsert);
    readKey();
    EXPECT_EQ(shiftState() & ShiftInsert, ShiftInsert);
    readKey();
    EXPECT_EQ(shiftState() & ShiftInsert, 0);
    readKey();
    EXPECT_EQ(shiftState() & ShiftInsert, ShiftInsert);
    // A new script starts with insert mode off.
    scriptKeys({});
    EXPECT_EQ(shiftState() & ShiftInsert, 0);
}

// Ctrl-Break: marked by the signal, handled at the next service call.

struct BreakLog {
    int calls = 0;
    int depth = 0;
    int deepest = 0;
    int result = 1;
    bool raiseOnFirstCall = false;
};
BreakLog breakLog;

int loggingBreakHandler() {
    ++breakLog.calls;
    ++breakLog.depth;
    breakLog.deepest = std::max(breakLog.deepest, breakLog.depth);
    if (breakLog.raiseOnFirstCall && breakLog.calls == 1) {
        raiseBreak();
        platformService(); // the handler draws, and drawing passes service points
    }
    --breakLog.depth;
    return breakLog.result;
}

class BreakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetPlatformDouble();
        breakLog = BreakLog{};
        serviceBreaks(); // nothing left over from an earlier test
        setBreakHandler(loggingBreakHandler);
    }
    void TearDown() override { setBreakHandler(nullptr); }
};

TEST_F(BreakTest, SignalOnlyMarksTheBreakUntilAServiceCall) {
    installBreakSignals();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        breakLog.calls = 0;
        std::raise(sig);
        EXPECT_TRUE(breakPending()) << sig;
        EXPECT_EQ(breakLog.calls, 0) << sig;
        platformService();
        EXPECT_EQ(breakLog.calls, 1) << sig;
        EXPECT_FALSE(breakPending()) << sig;
    }
}

TEST_F(BreakTest, EveryServicePointRunsTheHandlerOncePerBreak) {
    struct ServicePoint {
        const char* what;
        void (*call)();
    };
    const std::vector<ServicePoint> points = {
        {"key poll", [] { keyWaiting(); }},
        {"key read", [] { readKey(); }},
        {"wait", [] { delayMs(50); }},
        {"service call", [] { platformService(); }},
    };
    for (const ServicePoint& p : points) {
        breakLog.calls = 0;
        scriptKeys({KeyEsc});
        raiseBreak();
        raiseBreak();
        p.call();
        EXPECT_EQ(breakLog.calls, 2) << p.what;
        EXPECT_FALSE(breakPending()) << p.what;
    }
}

TEST_F(BreakTest, HandlerIsNeverNestedInsideItself) {
    breakLog.raiseOnFirstCall = true;
    raiseBreak();
    platformService();
    EXPECT_EQ(breakLog.calls, 2);
    EXPECT_EQ(breakLog.deepest, 1);
}

TEST_F(BreakTest, HandlerReturningZeroEndsTheRunEarly) {
    breakLog.result = 0;
    raiseBreak();
    int code = -1;
    try {
        platformService();
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, ExitEarly);
    EXPECT_FALSE(breakPending());
}

// SIGTERM and SIGHUP ask the program to stop. The handler lets it carry on,
// as after Ctrl-Break, so that a run ends at its next check; a screen that
// waits for a key would wait for ever, so the key wait ends the program. A
// Ctrl-C there stays a break the screen carries on after.
TEST_F(BreakTest, StopSignalEndsAKeyWaitOnceTheHandlerHasRun) {
    installBreakSignals();
    struct Case {
        const char* what;
        int sig;
        bool waitFirst; // the signal comes during a wait before the key wait
        int exitCode;   // -1: the key is read
    };
    const std::vector<Case> cases = {
        {"SIGTERM in a key wait", SIGTERM, false, ExitEarly},
        {"SIGHUP in a key wait", SIGHUP, false, ExitEarly},
        {"SIGTERM in a wait, then a key wait", SIGTERM, true, ExitEarly},
        {"Ctrl-C in a key wait", SIGINT, false, -1},
        {"Ctrl-C in a wait, then a key wait", SIGINT, true, -1},
    };
    for (const Case& c : cases) {
        breakLog.calls = 0;
        scriptKeys({KeyEsc});
        std::raise(c.sig);
        if (c.waitFirst) {
            delayMs(100);
        }
        int code = -1;
        try {
            EXPECT_EQ(readKey(), KeyEsc) << c.what;
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.exitCode) << c.what;
        EXPECT_EQ(breakLog.calls, 1) << c.what;
    }
    // A new keyboard counts only the signals that come after its start.
    scriptKeys({KeyEnter});
    EXPECT_EQ(readKey(), KeyEnter);
}

// A signal ignored when the program starts (nohup, a job in the background
// of a script) is still ignored afterwards.
TEST_F(BreakTest, SignalIgnoredAtStartStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    sigaction(SIGHUP, &ignore, &before);
    installBreakSignals();
    std::raise(SIGHUP);
    EXPECT_FALSE(breakPending());
    sigaction(SIGHUP, &before, nullptr);
    installBreakSignals();
    std::raise(SIGHUP);
    EXPECT_TRUE(breakPending());
    serviceBreaks();
}

// A key wait holds the break and terminal signals back while it looks at
// them; a break handler that ends the program from there must not leave them
// held back for the rest of the program (the exit report, the terminal's
// restore).
TEST_F(BreakTest, AKeyWaitEndedByTheBreakHandlerLetsSignalsInAgain) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int savedStdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    startKeyboard(false);
    breakLog.result = 0;
    raiseBreak();
    int code = -1;
    try {
        shiftState(); // read over and over, it waits for input
        shiftState();
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    close(fds[0]);
    close(fds[1]);
    scriptKeys({});
    EXPECT_EQ(code, ExitEarly);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) {
        EXPECT_FALSE(sigismember(&blocked, sig)) << sig;
    }
}

TEST_F(BreakTest, WaitStillTakesItsTime) {
    raiseBreak();
    delayMs(4500);
    EXPECT_EQ(platformDouble.nowMs, 4500);
    EXPECT_EQ(breakLog.calls, 1);
}

} // namespace
