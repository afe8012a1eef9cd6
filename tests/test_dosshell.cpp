// F9's shell: PROMPT as the child sees it and as it is afterwards, the rows
// cleared around it, the real start of $SHELL, and the interrupt key that
// belongs to the shell while it runs.
#include "config/dosshell.h"
#include "platform/breaks.h"
#include "platform/screen.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "twin/markup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using OptString = std::optional<std::string>;

// Checks runDosShell and runInteractiveShell through what a started shell sees and what is left
// afterwards. A test first sets the environment and, where it needs one, a hook, then runs the
// shell and compares. The hook recordingShell notes its surroundings in the global seen, while
// scripts named by SHELL write theirs to files in the fixture's scratch directory. Environment,
// hooks and signal handling belong to the whole process, so the fixture saves three variables
// before each test and puts them back, with the hooks emptied, after it.
OptString env(const char* name) {
    const char* v = std::getenv(name);
    return v ? OptString(v) : std::nullopt;
}

// An unset value removes the variable, while an empty string leaves it present but empty. The
// PROMPT and SHELL cases depend on that difference.
void setEnv(const char* name, const OptString& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// What the shell's stand-in saw while it ran.
struct Seen {
    // The defaults are failing values, so a hook that never ran cannot pass the checks.
    int calls = 0;
    OptString prompt;
    bool rowsBlank = false;
    bool lowerRowsKept = false;
    std::uint8_t attribute = 0;
    std::array<int, 4> textArea{};
};
Seen seen;

void recordingShell() {
    ++seen.calls;
    seen.prompt = env("PROMPT");
    // Starts true and is combined with each cell, so one cell that is not a grey-on-black space
    // makes it false for good.
    seen.rowsBlank = true;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            seen.rowsBlank = seen.rowsBlank && screenCell(column, row) == Cell{' ', 0x07};
        }
    }
    // With 25 rows there is nothing below the cleared area and this holds at once; with 50 it
    // looks for the 'x' the test put in row 50.
    seen.lowerRowsKept = screenHeight() <= 25 || screenCell(1, screenHeight()).ch == 'x';
    seen.attribute = textAttribute();
    seen.textArea = {textWindowLeft(), textWindowTop(), textWindowRight(), textWindowBottom()};
    // Leaves text on the screen, so that blank rows afterwards prove a second clearing and not
    // just the first.
    consoleWrite("C:\\GT>dir\nVolume in drive C\n");
}

class DosShellTest : public ::testing::Test {
  protected:
    // Member initialisers run before SetUp and the test body, so these hold the values from before
    // the test changed them.
    OptString savedPrompt = env("PROMPT");
    OptString savedShell = env("SHELL");
    OptString savedPs1 = env("PS1");
    TempDir scratch{"shell"};
    fs::path dir = scratch.path;

    void SetUp() override {
        resetPlatformDouble();
        seen = {};
    }
    void TearDown() override {
        setDosShellHooks({});
        setEnv("PROMPT", savedPrompt);
        setEnv("SHELL", savedShell);
        setEnv("PS1", savedPs1);
    }

    // A shell stand-in that writes its arguments and environment to a file.
    fs::path writeShell(const std::string& body) {
        const fs::path script = dir / "shell.sh";
        // The temporary stream is closed at the end of the statement, so the script is complete
        // before it is made executable and run. A second call overwrites the first script.
        std::ofstream(script) << "#!/bin/sh\n" << body;
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
};

TEST_F(DosShellTest, PromptCarriesTheReminderAndIsRestored) {
    struct Case {
        OptString before;
        std::string child;
    };
    // Empty and unset give the child the same PROMPT but must come back as different states
    // afterwards.
    const std::vector<Case> cases{
        {"$P$G", "EXIT Returns To VELDRAN$_$P$G"},
        {"", "EXIT Returns To VELDRAN$_"},
        {std::nullopt, "EXIT Returns To VELDRAN$_"},
        {"$N$G $T", "EXIT Returns To VELDRAN$_$N$G $T"},
    };
    setDosShellHooks({recordingShell});
    for (const Case& c : cases) {
        seen = {};
        setEnv("PROMPT", c.before);
        runDosShell();
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.prompt, c.child) << c.before.value_or("<unset>");
        EXPECT_EQ(env("PROMPT"), c.before) << "PROMPT afterwards";
    }
}

TEST_F(DosShellTest, ClearsTheFirst25RowsBeforeAndAfter) {
    for (int rows : {25, 50}) {
        resetPlatformDouble(rows);
        seen = {};
        // Window and colours differ from those expected inside the shell (1,1,80,25 and 0x07), so
        // a setting merely left alone would fail.
        setTextWindow(5, 5, 20, 10);
        textColour(14);
        textBackground(1);
        for (int row = 1; row <= rows; ++row) {
            putPlainAt(1, row, 1, 14, std::string(ScreenColumns, 'x'));
        }
        setDosShellHooks({recordingShell});
        runDosShell();
        EXPECT_TRUE(seen.rowsBlank) << rows;
        EXPECT_TRUE(seen.lowerRowsKept) << rows;
        EXPECT_EQ(seen.attribute, 0x07) << rows;
        EXPECT_EQ(seen.textArea, (std::array<int, 4>{1, 1, 80, 25})) << rows;
        EXPECT_EQ(screenRowText(1), "") << "what the shell left is cleared";
        EXPECT_EQ(screenRowText(2), "");
        if (rows > 25) {
            // The first row below the cleared area, then the last cell of the screen.
            EXPECT_EQ(screenCell(1, 26).ch, 'x');
            EXPECT_EQ(screenCell(80, 50).ch, 'x');
        }
    }
}

TEST_F(DosShellTest, WithoutATerminalNoShellTakesTheInput) {
    const fs::path marker = dir / "started";
    // No hook is set here. The script's only act is to create the marker, so a missing marker
    // means it never ran.
    setEnv("SHELL", writeShell("touch '" + marker.string() + "'\n").string());
    runDosShell();
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DosShellTest, ShellProgramFallsBackToBinSh) {
    const std::vector<std::pair<OptString, std::string>> cases{
        {std::nullopt, "/bin/sh"},
        {"", "/bin/sh"},
        {"/usr/bin/zsh", "/usr/bin/zsh"},
    };
    for (const auto& [shell, expected] : cases) {
        setEnv("SHELL", shell);
        EXPECT_EQ(shellProgram(), expected);
    }
}

// Drops the result of runInteractiveShell, giving a hook of the same form as recordingShell.
void realShell() {
    runInteractiveShell();
}

TEST_F(DosShellTest, StartsShellInteractivelyWithTheReminderInItsPrompt) {
    const fs::path out = dir / "out";
    // The bar after PS1 makes the prompt's trailing space visible to the comparison.
    const std::string record = "{ echo \"args=$*\"; echo \"PROMPT=$PROMPT\"; printf 'PS1=%s|' "
                               "\"$PS1\"; echo; } > '" +
                               out.string() + "'\n";
    setEnv("SHELL", writeShell(record).string());
    setEnv("PROMPT", "$P$G");

    // An unset PS1 becomes the reminder and "$ "; a set one keeps its text after the reminder.
    const std::vector<std::pair<OptString, std::string>> cases{
        {std::nullopt, "PS1=EXIT Returns To VELDRAN\n$ |"},
        {"my> ", "PS1=EXIT Returns To VELDRAN\nmy> |"},
    };
    for (const auto& [ps1, expected] : cases) {
        setEnv("PS1", ps1);
        // An old record must not satisfy this case if the shell fails to start.
        fs::remove(out);
        // Through runDosShell, so the child sees the PROMPT it sets.
        setDosShellHooks({realShell});
        runDosShell();
        const std::string text = readBytes(out);
        EXPECT_NE(text.find("args=-i\n"), std::string::npos) << text;
        EXPECT_NE(text.find("PROMPT=EXIT Returns To VELDRAN$_$P$G\n"), std::string::npos) << text;
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(env("PS1"), ps1) << "this program's PS1 is untouched";
    }
    EXPECT_EQ(env("PROMPT"), "$P$G");
}

// bash reads a start-up file made for it, in place of ~/.bashrc, and a real
// bash shows the reminder at the head of the prompt that ~/.bashrc sets, once.
// The stand-in named bash records how it was started, then runs the real bash
// on that file. Quotes and command substitutions in the home and temporary
// directories' names stay names.
TEST_F(DosShellTest, BashGetsTheReminderAtTheHeadOfThePromptItsStartUpFilesSet) {
    if (!fs::exists("/bin/bash")) {
        GTEST_SKIP() << "no /bin/bash";
    }
    // If a shell evaluated either path, a file named pwned would appear; the checks at the end of
    // each case look for it.
    const std::string odd = "x'y$(touch pwned)`touch pwned`";
    const fs::path home = dir / ("home" + odd);
    const fs::path tmp = dir / ("tmp" + odd);
    fs::create_directories(home);
    fs::create_directories(tmp);
    const fs::path fakeBash = dir / "bash";
    // It changes to its own directory first, so the relative names land in dir. The start-up file
    // is copied while the shell runs, because it is gone afterwards. The added -c prints the PS1
    // that bash holds once its start-up files have been read.
    std::ofstream(fakeBash)
        << "#!/bin/sh\n"
           "cd \"$(dirname \"$0\")\"\n"
           "printf '%s\\n' \"$@\" > args\n"
           "printf '%s' \"$PS1\" > envps1\n"
           "if [ \"$1\" = --rcfile ]; then cp \"$2\" startfile; fi\n"
           "/bin/bash \"$@\" -c 'printf \"%s\" \"$PS1\"' > ps1 2>/dev/null </dev/null\n";
    fs::permissions(fakeBash, fs::perms::owner_all);
    setEnv("SHELL", fakeBash.string());
    const OptString savedHome = env("HOME");
    const OptString savedTmpdir = env("TMPDIR");
    setEnv("HOME", home.string());
    setEnv("PS1", "env> ");
    const std::string reminder = std::string(ShellReminder) + "\n";

    struct Case {
        std::string what;
        OptString bashrc; // ~/.bashrc, none when unset
        fs::path tmpdir;
        bool startFile;
    };
    // In the last case TMPDIR names a directory that does not exist, so the reminder has to travel
    // in the PS1 variable instead.
    const std::vector<Case> cases{
        {"~/.bashrc sets PS1", "PS1='home> '\n", tmp, true},
        {"no ~/.bashrc", std::nullopt, tmp, true},
        {"no start-up file can be made", "PS1='home> '\n", dir / "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(home / ".bashrc");
        if (c.bashrc) {
            std::ofstream(home / ".bashrc") << *c.bashrc;
        }
        setEnv("TMPDIR", c.tmpdir.string());
        for (const char* name : {"args", "envps1", "startfile", "ps1"}) {
            fs::remove(dir / name);
        }
        EXPECT_TRUE(runInteractiveShell());
        const std::string args = readBytes(dir / "args");
        const std::string ps1 = readBytes(dir / "ps1");
        if (c.startFile) {
            const std::string prefix = "--rcfile\n" + c.tmpdir.string() + "/veldran-bashrc-";
            ASSERT_TRUE(args.starts_with(prefix) && args.ends_with("\n-i\n")) << args;
            // Cuts off "--rcfile" with its line feed (9 characters) and the closing line feed,
            // "-i" and line feed (4), leaving the path alone.
            const std::string path = args.substr(9, args.size() - 9 - 4);
            EXPECT_FALSE(fs::exists(path)) << "removed when the shell has ended";
            EXPECT_TRUE(fs::is_empty(c.tmpdir));
            EXPECT_NE(readBytes(dir / "startfile").find(". ~/.bashrc"), std::string::npos);
            EXPECT_EQ(readBytes(dir / "envps1"), "env> ") << "PS1 is passed on untouched";
            EXPECT_TRUE(ps1.starts_with(reminder)) << ps1;
            // Searching from position 1 passes over the reminder at position 0 and finds only a
            // repeat.
            EXPECT_EQ(ps1.find(ShellReminder, 1), std::string::npos) << "only once: " << ps1;
            // Without a ~/.bashrc the rest of the prompt depends on the machine's bash, so only
            // its head is checked.
            if (c.bashrc) {
                EXPECT_EQ(ps1, reminder + "home> ");
            }
        } else {
            EXPECT_EQ(args, "-i\n");
            EXPECT_EQ(readBytes(dir / "envps1"), reminder + "env> ");
        }
        EXPECT_FALSE(fs::exists(dir / "pwned"));
        EXPECT_FALSE(fs::exists(home / "pwned"));
    }
    setEnv("HOME", savedHome);
    setEnv("TMPDIR", savedTmpdir);
}

TEST_F(DosShellTest, ReportsAShellThatCannotStart) {
    setEnv("SHELL", (dir / "no such shell").string());
    EXPECT_FALSE(runInteractiveShell());
    // 127 is also the status shells give for a command not found, so it must not be mistaken for a
    // failed start.
    setEnv("SHELL", writeShell("exit 127\n").string());
    EXPECT_TRUE(runInteractiveShell()) << "a shell's own exit status is no start failure";
    setEnv("PROMPT", "$P$G");
    setEnv("SHELL", (dir / "no such shell").string());
    setDosShellHooks({realShell});
    runDosShell();
    EXPECT_EQ(env("PROMPT"), "$P$G") << "restored as after a normal EXIT";
}

int keepRunning() {
    return 1;
}

TEST_F(DosShellTest, InterruptWhileTheShellRunsIsNotABreak) {
    installBreakSignals();
    setBreakHandler(keepRunning);
    // Clears a break still pending, so the checks below see only this test's signals.
    serviceBreaks();
    // The interrupt key reaches the whole foreground group, this program too.
    setEnv("SHELL", writeShell("kill -INT $PPID\nkill -QUIT $PPID\n").string());
    // The script signals its parent, which is this test program. SIGQUIT would by default end it,
    // so getting past this line is part of the check.
    EXPECT_TRUE(runInteractiveShell());
    EXPECT_FALSE(breakPending());
    // Afterwards Ctrl-C is a break again.
    std::raise(SIGINT);
    // raise returns only after the signal handler has run, so the break can be checked at once.
    EXPECT_TRUE(breakPending());
    serviceBreaks();
    EXPECT_FALSE(breakPending());
    setBreakHandler(nullptr);
}

} // namespace
