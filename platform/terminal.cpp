#include "platform/terminal.h"

#include "platform/breaks.h"
#include "platform/clock.h"
#include "platform/keydecoder.h"
#include "platform/screen.h"
#include "platform/termframe.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// At most one frame in this time while the program works; a key wait and
// the end of the program show the screen at once.
constexpr std::int64_t FrameIntervalMs = 40;

struct Terminal {
    bool started = false;
    bool presenting = false;     // stdout is a terminal that shows the screen
    bool keyboardRaw = false;    // stdin is a terminal whose settings were changed
    bool suspended = false;      // a child program has the terminal
    bool dumb = false;           // stdout is a terminal that cannot place the cursor
    bool noticeShown = false;    // the terminal shows the too-small notice
    bool errorsOnScreen = false; // stderr is the terminal that shows the screen
    termios saved{};             // the keyboard terminal's settings at start
    termios raw{};
    TermDialect dialect = DialectXterm;
    TermSize size{};
    bool shownKnown = false; // `shown` is what the terminal shows
    TermPicture shown{};
    TermPicture next{};
    std::uint64_t presentedChanges = 0;
    std::int64_t lastFrameMs = 0;
};

Terminal term;
bool atExitRegistered = false;
std::string deferredMessages; // for standard error once the terminal is back

// What standard error was told while it went elsewhere than the screen's
// terminal (a file, a pipe), for the terminal once the program gives it back:
// the first lines, and how many more there were.
constexpr std::size_t ShownBelowScreenMax = 20;
std::string belowScreen;
std::size_t belowScreenLines = 0;
std::size_t belowScreenLeftOut = 0;

// Set by signal handlers, served at the next present.
volatile std::sig_atomic_t resizePending = 0;
volatile std::sig_atomic_t stopPending = 0;
volatile std::sig_atomic_t continuePending = 0;

// What a fatal signal's handler needs, in plain memory: it may only make
// async-signal-safe calls (write, tcsetattr, ioctl, raise).
volatile std::sig_atomic_t fatalRestoreOutput = 0;
volatile std::sig_atomic_t fatalRestoreKeyboard = 0;
std::array<char, 64> fatalRestoreBytes{};
std::size_t fatalRestoreLength = 0;
termios fatalSavedTermios{};

// Every signal whose default action ends the program, but for the breaks
// (SIGINT, SIGTERM, SIGHUP), SIGPIPE (ignored) and SIGXFSZ (ignored by the
// file layer, so that a full disk is a failed write).
constexpr std::array FatalSignals = {SIGSEGV,   SIGABRT, SIGBUS,  SIGFPE,  SIGILL,   SIGQUIT,
                                     SIGTRAP,   SIGSYS,  SIGXCPU, SIGUSR1, SIGUSR2,  SIGALRM,
                                     SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

struct SavedAction {
    int sig;
    struct sigaction action;
};
std::array<SavedAction, FatalSignals.size() + 4> savedActions{};
std::size_t savedActionCount = 0;

bool outputFailureTold = false;

void tellOutputFailure(int error) {
    if (outputFailureTold) {
        return;
    }
    outputFailureTold = true;
    std::array<char, 256> text{};
    std::string line = "standard output cannot be written (";
    line += ::strerror_r(error, text.data(), text.size());
    line += "); what the screen showed is missing from it";
    reportStderrLine(line);
}

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            poll(&out, 1, 100);
        } else {
            // The terminal is gone (hung up, closed), or the pipe or file
            // standard output leads to cannot take more (a reader gone, a full
            // disk, /dev/full): nothing more is shown, and standard error says
            // so once, since the screen or the final screen's text is missing.
            const int error = n < 0 ? errno : EIO;
            term.presenting = false;
            fatalRestoreOutput = 0;
            tellOutputFailure(error);
            return;
        }
    }
}

extern "C" void onResizeSignal(int) {
    resizePending = 1;
}
extern "C" void onStopSignal(int) {
    stopPending = 1;
}
extern "C" void onContinueSignal(int) {
    continuePending = 1;
}

extern "C" void onFatalSignal(int sig) {
    int savedErrno = errno;
    if (fatalRestoreOutput) {
        ssize_t ignored = write(STDOUT_FILENO, fatalRestoreBytes.data(), fatalRestoreLength);
        (void)ignored;
        ioctl(STDOUT_FILENO, KIOCSOUND, 0);
    }
    if (fatalRestoreKeyboard) {
        tcsetattr(STDIN_FILENO, TCSANOW, &fatalSavedTermios);
    }
    errno = savedErrno;
    // SA_RESETHAND put the default action back: the signal ends the program
    // as it would have without this handler.
    raise(sig);
}

void installHandler(int sig, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (savedActionCount < savedActions.size()) {
        savedActions[savedActionCount].sig = sig;
        sigaction(sig, &action, &savedActions[savedActionCount].action);
        ++savedActionCount;
    } else {
        sigaction(sig, &action, nullptr);
    }
}

// A signal the program was started with ignored stays ignored: a handler that
// restores and re-raises would make it fatal.
bool ignoredAtStart(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// With standard input, output or error closed, the next files opened would
// get their numbers: the keyboard would read keys out of the area directory
// and the final screen would land in a message file. /dev/null takes their
// place, so that the keyboard input counts as ended and the output goes
// nowhere.
void reserveStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void restoreHandlers() {
    while (savedActionCount > 0) {
        --savedActionCount;
        sigaction(savedActions[savedActionCount].sig, &savedActions[savedActionCount].action,
                  nullptr);
    }
}

TermSize querySize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        return {ws.ws_col, ws.ws_row};
    }
    return {ScreenColumns, 25};
}

// The terminal's size, and the screen's height with it: a terminal that
// shrinks below the screen's rows gets the next smaller layout in place of a
// notice asking for the rows it no longer has, and one that grows gets the
// taller layout it now has room for.
void takeTerminalSize() {
    term.size = querySize();
    screenSetRows(screenRowsFor(term.size.rows));
}

// Raw keyboard mode: every key as it is typed, no echo; Ctrl-C stays the
// interrupt signal, so that it is a break as on DOS, and the terminal's
// suspend key (Ctrl-Z) stays the stop signal, so that it suspends the program
// as it does any full-screen program. Ctrl-\ is an ordinary key (no core dump
// from the keyboard); Ctrl-V and Ctrl-O lose their special meaning with
// IEXTEN; carriage returns stay carriage returns (Enter). Keys from a pipe
// never pass through these settings: there 0x1A is the Ctrl-Z key.
termios rawMode(const termios& saved) {
    termios raw = saved;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    return raw;
}

// Puts the program's modes on the terminal: raw keyboard, the start
// sequences, and a full redraw at the next present.
void enterProgramModes() {
    if (term.keyboardRaw) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &term.raw);
    }
    if (term.presenting) {
        takeTerminalSize();
        writeAll(terminalSetupSequence(term.dialect));
    }
    term.shownKnown = false;
    term.noticeShown = false;
}

// Gives the terminal back as it was at start. The cursor stays where the
// last frame put it.
void leaveProgramModes() {
    if (term.presenting) {
        writeAll(terminalRestoreSequence(term.dialect));
        ioctl(STDOUT_FILENO, KIOCSOUND, 0);
    }
    if (term.keyboardRaw) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &term.saved);
    }
}

// The screen stays on the terminal, and whatever comes next (the shell's
// prompt, a message) starts at column 1 of the line below it: the cursor goes
// to the first column of the screen's last row shown, and a line feed takes it
// one further, scrolling the terminal up by one line when the screen fills it.
// Sent after the restore list, so that a scrolled-in line gets the terminal's
// own colours.
void leaveCursorBelowScreen() {
    if (term.presenting) {
        int rows = std::min(term.size.rows, screenHeight());
        writeAll("\x1b[" + std::to_string(rows) + ";1H\n");
    }
}

// Stops the program as the stop signal's default action does, so that the
// shell's job control has the terminal until `fg`. A program whose shell has
// no job control (an orphaned process group) is not stopped by the kernel and
// carries on at once. While it is stopped the continue signal is let in, so
// that its handler has run before the program goes on.
void stopAsByDefault() {
    struct sigaction standard {};
    struct sigaction own {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, &own);
    sigset_t stopAndContinue;
    sigset_t before;
    sigemptyset(&stopAndContinue);
    sigaddset(&stopAndContinue, SIGTSTP);
    sigaddset(&stopAndContinue, SIGCONT);
    pthread_sigmask(SIG_UNBLOCK, &stopAndContinue, &before);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
}

// A stop signal, from the suspend key (Ctrl-Z) or from elsewhere (kill -TSTP),
// suspends cleanly: the terminal is given back first, with the cursor below
// the screen, and when the program continues its modes return and the screen
// is drawn again. A continue after a stop the program did not see (SIGSTOP)
// does the same.
void serveTerminalSignals() {
    if (stopPending) {
        stopPending = 0;
        if (!term.suspended) {
            leaveProgramModes();
            leaveCursorBelowScreen();
            stopAsByDefault();
            continuePending = 0;
            enterProgramModes();
        }
    }
    if (continuePending) {
        continuePending = 0;
        if (!term.suspended) {
            enterProgramModes();
        }
    }
    if (resizePending) {
        resizePending = 0;
        if (term.presenting) {
            takeTerminalSize();
            term.shownKnown = false;
            term.noticeShown = false;
        }
    }
}

void pictureOfScreen(TermPicture& picture) {
    picture.rows = screenHeight();
    screenReadRect(1, 1, ScreenColumns, picture.rows, picture.cells.data());
    picture.cursorColumn = cursorColumn();
    picture.cursorRow = cursorRow();
    picture.shape = cursorShape();
}

void finishAtExit() {
    terminalFinish();
}

// Whether standard error leads to the terminal that standard output shows
// the screen on: the same character device.
bool standardErrorIsOutputTerminal() {
    struct stat out {};
    struct stat err {};
    return isatty(STDERR_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
           fstat(STDERR_FILENO, &err) == 0 && S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) &&
           out.st_rdev == err.st_rdev;
}

// A copy of a message told at once on standard error, for the terminal below
// the final screen; a run with thousands of failures shows the first of them
// there and says how many more standard error holds.
void keepForBelowScreen(std::string_view message) {
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t end = message.find('\n', at);
        end = end == std::string_view::npos ? message.size() : end + 1;
        if (belowScreenLines < ShownBelowScreenMax) {
            belowScreen += message.substr(at, end - at);
            ++belowScreenLines;
        } else {
            ++belowScreenLeftOut;
        }
        at = end;
    }
}

// The copy below the final screen, on the terminal itself, where the shell's
// prompt then follows.
void writeBelowScreen() {
    if (belowScreen.empty()) {
        return;
    }
    std::string text = std::move(belowScreen);
    if (!text.ends_with('\n')) {
        text += '\n';
    }
    if (belowScreenLeftOut > 0) {
        text += stderrLine(std::to_string(belowScreenLeftOut) +
                           " more line(s) of this run are on standard error");
    }
    writeAll(text);
    belowScreen.clear();
    belowScreenLines = 0;
    belowScreenLeftOut = 0;
}

bool isLinuxConsole(const char* termName) {
    return termName != nullptr && std::string_view(termName).starts_with("linux");
}

} // namespace

void terminalStart() {
    if (term.started) {
        return;
    }
    term = Terminal{};
    term.started = true;
    reserveStandardDescriptors();
    const char* termName = std::getenv("TERM");
    // A "dumb" terminal cannot place the cursor: it counts as no terminal and
    // gets the text at the end.
    term.dumb =
        isatty(STDOUT_FILENO) == 1 && termName != nullptr && std::string_view(termName) == "dumb";
    term.presenting = isatty(STDOUT_FILENO) == 1 && !term.dumb;
    term.errorsOnScreen = term.presenting && standardErrorIsOutputTerminal();
    belowScreen.clear();
    belowScreenLines = 0;
    belowScreenLeftOut = 0;
    term.dialect = isLinuxConsole(termName) ? DialectLinuxConsole : DialectXterm;
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &term.saved) == 0) {
        term.keyboardRaw = true;
        term.raw = rawMode(term.saved);
        fatalSavedTermios = term.saved;
        fatalRestoreKeyboard = 1;
    }
    if (term.presenting) {
        // A fatal signal may come in the middle of a frame: CAN first ends
        // an escape sequence cut short, so that the terminal takes the
        // restore list as it is.
        std::string restore = "\x18";
        restore += terminalRestoreSequence(term.dialect);
        fatalRestoreLength = std::min(restore.size(), fatalRestoreBytes.size());
        std::memcpy(fatalRestoreBytes.data(), restore.data(), fatalRestoreLength);
        fatalRestoreOutput = 1;
        term.size = querySize();
    }
    screenInit(term.presenting ? screenRowsFor(term.size.rows) : 25);
    startKeyboard(term.keyboardRaw);

    installBreakSignals();
    for (int sig : FatalSignals) {
        if (!ignoredAtStart(sig)) {
            installHandler(sig, onFatalSignal, SA_RESETHAND | SA_NODEFER);
        }
    }
    // No SA_RESTART: a key wait must wake up to redraw.
    installHandler(SIGWINCH, onResizeSignal, 0);
    // A stop signal ignored from the start (the program is meant to run on
    // unstopped) stays ignored, the suspend key's included.
    if (!ignoredAtStart(SIGTSTP)) {
        installHandler(SIGTSTP, onStopSignal, 0);
    }
    installHandler(SIGCONT, onContinueSignal, 0);
    // A reader that went away (`veldran /? | head -1`) is a failed write, not
    // the end of the program.
    installHandler(SIGPIPE, SIG_IGN, 0);
    if (!atExitRegistered) {
        atExitRegistered = true;
        std::atexit(finishAtExit);
    }
    resizePending = 0;
    stopPending = 0;
    continuePending = 0;
    enterProgramModes();
}

bool terminalIsTty() {
    return term.started && term.presenting;
}

bool terminalIsDumb() {
    return term.started && term.dumb;
}

bool screenIsShown() {
    return !term.started || term.presenting;
}

void terminalTakeSignals() {
    if (term.started) {
        serveTerminalSignals();
    }
}

void terminalPresent(bool force) {
    if (!term.started) {
        return;
    }
    serveTerminalSignals();
    if (!term.presenting || term.suspended) {
        return;
    }
    // A terminal too small for the screen would show it cut off: it shows
    // the notice instead, until a resize makes room.
    if (terminalTooSmall(term.size, screenHeight())) {
        if (!term.noticeShown) {
            writeAll(renderTooSmallNotice(term.size, screenHeight()));
            term.noticeShown = true;
            term.shownKnown = false;
        }
        return;
    }
    term.noticeShown = false;
    std::uint64_t changes = screenChangeCount();
    if (term.shownKnown && changes == term.presentedChanges) {
        return;
    }
    std::int64_t now = monotonicMs();
    if (!force && term.shownKnown && now - term.lastFrameMs < FrameIntervalMs) {
        return;
    }
    pictureOfScreen(term.next);
    std::string frame = renderTermFrame(term.shownKnown ? &term.shown : nullptr, term.next,
                                        term.size, term.dialect);
    writeAll(frame);
    term.shown = term.next;
    term.shownKnown = true;
    term.presentedChanges = changes;
    term.lastFrameMs = now;
}

void terminalFinish() {
    if (!term.started) {
        return;
    }
    if (term.suspended) {
        terminalResume();
    }
    terminalPresent(true);
    leaveProgramModes();
    // On a terminal too small for it, the final screen is written as text in
    // place of the notice, lines wrapped as the terminal wraps them, so that
    // nothing of it (a run's statistics) is lost.
    const bool tooSmall = term.presenting && terminalTooSmall(term.size, screenHeight());
    if (tooSmall) {
        writeAll("\x1b[H\x1b[2J");
    } else {
        leaveCursorBelowScreen();
    }
    fatalRestoreOutput = 0;
    fatalRestoreKeyboard = 0;
    if (!term.presenting || tooSmall) {
        writeAll(screenText());
    }
    if (term.presenting) {
        writeBelowScreen();
    }
    // Still with SIGPIPE ignored: a reader of standard error that has gone
    // away must not turn the exit code into a death by signal.
    if (!deferredMessages.empty()) {
        std::fputs(deferredMessages.c_str(), stderr);
        std::fflush(stderr);
        deferredMessages.clear();
    }
    restoreHandlers();
    term.started = false;
}

void reportAfterTerminal(std::string_view message) {
    if (term.started && term.errorsOnScreen) {
        deferredMessages += message;
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    if (term.started && term.presenting) {
        keepForBelowScreen(message);
    }
}

bool standardErrorShowsScreen() {
    return term.started && term.errorsOnScreen;
}

std::string stderrLine(std::string_view text) {
    std::string line = StderrPrefix;
    line += text;
    line += '\n';
    return line;
}

void reportStderrLine(std::string_view text) {
    reportAfterTerminal(stderrLine(text));
}

void terminalSuspend() {
    if (!term.started || term.suspended) {
        return;
    }
    terminalPresent(true);
    leaveProgramModes();
    term.suspended = true;
}

void terminalResume() {
    if (!term.started || !term.suspended) {
        return;
    }
    term.suspended = false;
    enterProgramModes();
}
