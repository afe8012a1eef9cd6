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

OptString env(const char* name) {
    const char* v = std::getenv(name);
    return v ? OptString(v) : std::nullopt;
}

void setEnv(const char* name, const OptString& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// What the shell's stand-in saw while it ran.
struct Seen {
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
    seen.rowsBlank = true;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
            seen.rowsBlank = seen.rowsBlank && screenCell(column, row) == Cell{' ', 0x07};
        }
    }
    seen.lowerRowsKept = screenHeight() <= 25 || screenCell(1, screenHeight()).ch == 'x';
    seen.attribute = textAttribute();
    seen.textArea = {textWindowLeft(), textWindowTop(), textWindowRight(), textWindowBottom()};
    consoleWrite("C:\\GT>dir\nVolume in drive C\n");
}

class DosShellTest : public ::testing::Test {
  protected:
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
            EXPECT_EQ(screenCell(1, 26).ch, 'x');
            EXPECT_EQ(screenCell(80, 50).ch, 'x');
        }
    }
}

TEST_F(DosShellTest, WithoutATerminalNoShellTakesTheInput) {
    const fs::path marker = dir / "started";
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

void realShell() {
    runInteractiveShell();
}

TEST_F(DosShellTest, StartsShellInteractivelyWithTheReminderInItsPrompt) {
    const fs::path out = dir / "out";
    const std::string record = "{ echo \"args=$*\"; echo \"PROMPT=$PROMPT\"; printf 'PS1=%s|' "
                               "\"$PS1\"; echo; } > '" +
                               out.string() + "'\n";
    setEnv("SHELL", writeShell(record).string());
    setEnv("PROMPT", "$P$G");

    const std::vector<std::pair<OptString, std::string>> cases{
        {std::nullopt, "PS1=EXIT Returns To VELDRAN\n$ |"},
        {"my> ", "PS1=EXIT Returns To VELDRAN\nmy> |"},
    };
    for (const auto& [ps1, expected] : cases) {
        setEnv("PS1", ps1);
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

TEST_F(DosShellTest, ReportsAShellThatCannotStart) {
    setEnv("SHELL", (dir / "no such shell").string());
    EXPECT_FALSE(runInteractiveShell());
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
    serviceBreaks();
    // The interrupt key reaches the whole foreground group, this program too.
    setEnv("SHELL", writeShell("kill -INT $PPID\nkill -QUIT $PPID\n").string());
    EXPECT_TRUE(runInteractiveShell());
    EXPECT_FALSE(breakPending());
    // Afterwards Ctrl-C is a break again.
    std::raise(SIGINT);
    EXPECT_TRUE(breakPending());
    serviceBreaks();
    EXPECT_FALSE(breakPending());
    setBreakHandler(nullptr);
}

} // namespace
