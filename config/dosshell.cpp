#include "config/dosshell.h"

#include "platform/screen.h"
#include "platform/terminal.h"
#include "twin/palette.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// "$_" is a line break in PROMPT's language, so a DOS-style interpreter shows
// the reminder above the operator's usual prompt.
constexpr std::string_view PromptReminder = "EXIT Returns To VELDRAN$_";
constexpr const char* PromptName = "PROMPT";
// The shell's rows: the 80 x 25 screen, also when the screen has more rows.
constexpr int ShellRows = 25;
constexpr int ShellForeground = PaletteConsoleText;
constexpr int ShellBackground = PaletteConsole;
constexpr const char* FallbackShell = "/bin/sh";
constexpr const char* DefaultPs1 = "$ ";

// ECMA-48: cursor to the top-left corner (CUP), then erase the display (ED 2).
constexpr std::string_view ClearTerminal = "\x1b[H\x1b[2J";

// The reminder stands in bash's prompt as it is: none of the characters that
// bash's prompt expands (backslash escapes, parameters, commands, the history
// number) may be in it.
constexpr bool isPlainPromptText(std::string_view text) {
    return text.find_first_of("\\$`!") == std::string_view::npos;
}
static_assert(isPlainPromptText(ShellReminder));

// Signals the child must get with their default action, whatever this program
// does with them (an ignored signal stays ignored across exec).
constexpr int childDefaultSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGTSTP,
                                       SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGXFSZ};

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// PROMPT is put back exactly as it was, unset included, also when the shell's
// starter ends the program.
struct PromptRestore {
    std::optional<std::string> old;
    explicit PromptRestore(std::optional<std::string> value) : old(std::move(value)) {}
    ~PromptRestore() {
        if (old) {
            ::setenv(PromptName, old->c_str(), 1);
        } else {
            ::unsetenv(PromptName);
        }
    }
    PromptRestore(const PromptRestore&) = delete;
    PromptRestore& operator=(const PromptRestore&) = delete;
};

// The child's environment: this program's, with PS1 carrying the reminder on
// a line of its own above the operator's prompt when reminderInPs1 is set.
std::vector<std::string> childEnvironment(bool reminderInPs1) {
    std::vector<std::string> entries;
    std::string ps1 = std::string("PS1=") + ShellReminder + "\n";
    bool ps1Seen = false;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (reminderInPs1 && entry.starts_with("PS1=")) {
            ps1 += entry.substr(4);
            ps1Seen = true;
            continue;
        }
        entries.emplace_back(entry);
    }
    if (!reminderInPs1) {
        return entries;
    }
    if (!ps1Seen) {
        ps1 += DefaultPs1;
    }
    entries.push_back(std::move(ps1));
    return entries;
}

// The text in single quotes for a POSIX shell: nothing in it is expanded.
std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char ch : text) {
        if (ch == '\'') {
            quoted += "'\\''";
        } else {
            quoted += ch;
        }
    }
    quoted += '\'';
    return quoted;
}

// bash's start-up file for the shell of F9, in place of ~/.bashrc: the system
// file (/etc/bash.bashrc on Debian) that bash reads before it and ~/.bashrc
// itself set PS1, so the reminder is put at the head of the prompt they leave.
// Nothing from outside is written into it: the home directory and the prompt
// are bash's own values when it runs.
std::string bashStartText() {
    return "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n"
           "PS1=" +
           shellQuoted(ShellReminder) + "$'\\n'\"$PS1\"\n";
}

// The start-up file made for one shell, removed when the shell has ended.
struct BashStartFile {
    std::string path; // empty: none could be made
    BashStartFile() = default;
    BashStartFile(const BashStartFile&) = delete;
    BashStartFile& operator=(const BashStartFile&) = delete;
    ~BashStartFile() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

// Made in $TMPDIR (else /tmp), readable by the operator only.
void makeBashStartFile(BashStartFile& file) {
    const std::optional<std::string> tmpdir = environmentValue("TMPDIR");
    std::string path =
        (tmpdir && !tmpdir->empty() ? *tmpdir : std::string("/tmp")) + "/veldran-bashrc-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    file.path = path;
    const std::string text = bashStartText();
    bool written = true;
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 || !written) {
        ::unlink(file.path.c_str());
        file.path.clear();
    }
}

bool isBash(std::string_view program) {
    const std::size_t slash = program.rfind('/');
    return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "bash";
}

int terminalFd() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (::isatty(fd)) {
            return fd;
        }
    }
    return -1;
}

// A shell with job control takes the terminal for its own process group and
// gives it back when it exits; one killed by a signal may not. Without the
// terminal this program would be stopped at its next terminal write.
void reclaimTerminal() {
    const int fd = terminalFd();
    if (fd < 0 || ::tcgetpgrp(fd) == ::getpgrp()) {
        return;
    }
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    ::tcsetpgrp(fd, ::getpgrp());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// While the shell runs, Ctrl-C and Ctrl-\ are the shell's: this program must
// not take them as a Ctrl-Break once the operator is back.
struct IgnoreInterrupts {
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    IgnoreInterrupts() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInt);
        sigaction(SIGQUIT, &ignore, &oldQuit);
    }
    ~IgnoreInterrupts() {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
    }
    IgnoreInterrupts(const IgnoreInterrupts&) = delete;
    IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;
};

void startShellOnTerminal() {
    if (!terminalIsTty()) {
        return;
    }
    terminalSuspend();
    writeAll(STDOUT_FILENO, ClearTerminal);
    runInteractiveShell();
    terminalResume();
}

DosShellHooks shellHooks;

} // namespace

void setDosShellHooks(const DosShellHooks& hooks) {
    shellHooks = hooks;
}

std::string shellProgram() {
    const std::optional<std::string> shell = environmentValue("SHELL");
    return shell && !shell->empty() ? *shell : std::string(FallbackShell);
}

bool runInteractiveShell() {
    // Everything the child needs is built before fork: after it, only calls
    // that are safe in a child of a possibly threaded process are made.
    const std::string program = shellProgram();
    BashStartFile startFile;
    if (isBash(program)) {
        makeBashStartFile(startFile);
    }
    const bool reminderInStartFile = !startFile.path.empty();
    std::vector<std::string> envEntries = childEnvironment(!reminderInStartFile);
    std::vector<char*> envp;
    for (std::string& entry : envEntries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program};
    if (reminderInStartFile) {
        arguments.insert(arguments.end(), {"--rcfile", startFile.path});
    }
    arguments.emplace_back("-i");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (!reminderInStartFile && ::isatty(STDOUT_FILENO)) {
        // A shell whose start-up file sets its own PS1 hides the prompt's
        // reminder, so it is shown once before the shell starts as well.
        writeAll(STDOUT_FILENO, std::string(ShellReminder) + "\n");
    }

    // The pipe closes unread when exec succeeds; a child that cannot exec the
    // shell writes a byte into it first.
    std::array<int, 2> execFailed{-1, -1};
    if (::pipe2(execFailed.data(), O_CLOEXEC) != 0) {
        return false;
    }
    IgnoreInterrupts ignoring;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(execFailed[0]);
        ::close(execFailed[1]);
        return false;
    }
    if (child == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int sig : childDefaultSignals) {
            sigaction(sig, &standard, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        environ = envp.data();
        ::execvp(argv[0], argv.data());
        const char failed = 1;
        [[maybe_unused]] const ssize_t n = ::write(execFailed[1], &failed, 1);
        ::_exit(127);
    }
    ::close(execFailed[1]);
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(execFailed[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(execFailed[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            break;
        }
    }
    reclaimTerminal();
    return got == 0;
}

void runDosShell() {
    setTextWindow(1, 1, ScreenColumns, ShellRows);
    textColour(ShellForeground);
    textBackground(ShellBackground);
    {
        PromptRestore restore{environmentValue(PromptName)};
        const std::string childPrompt = std::string(PromptReminder) + restore.old.value_or("");
        ::setenv(PromptName, childPrompt.c_str(), 1);
        clearTextWindow();
        (shellHooks.startShell != nullptr ? shellHooks.startShell : startShellOnTerminal)();
    }
    clearTextWindow();
}
