// Without a terminal that shows the screen (cron, a pipe): every error box,
// notice and question is also one line on standard error, and the boxes
// neither sound nor wait. On a shown screen the boxes keep their tones and
// waits and still say their line on standard error; notices and questions,
// which end no run, say nothing there.
#include "config/confignotices.h"
#include "config/listeditor.h"
#include "config/searchlist.h"
#include "config/settings.h"
#include "config/settingsscreen.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/runstate.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"
#include "twin/markup.h"
#include "twin/noticeline.h"
#include "twin/popup.h"
#include "twin/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Keys = std::vector<KeyCode>;
using Texts = std::vector<std::string_view>;

constexpr KeyCode Keyn = 0x316E;
constexpr KeyCode Keyc = 0x2E63;

// The program as cron runs it: standard input /dev/null, standard output and
// error files, the terminal layer started on them (so it sees no terminal).
// Standard error's text is kept when the record goes.
class WithoutTerminal {
  public:
    explicit WithoutTerminal(std::string& errText) : errText(errText) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedIn = dup(STDIN_FILENO);
        savedOut = dup(STDOUT_FILENO);
        savedErr = dup(STDERR_FILENO);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        close(in);
        out = tempFile();
        err = tempFile();
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        terminalStart();
    }
    ~WithoutTerminal() {
        terminalFinish();
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedIn, STDIN_FILENO);
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedIn);
        close(savedOut);
        close(savedErr);
        errText = readWhole(err);
        close(out);
        close(err);
    }
    WithoutTerminal(const WithoutTerminal&) = delete;
    WithoutTerminal& operator=(const WithoutTerminal&) = delete;

  private:
    static int tempFile() {
        char name[] = "/tmp/veldran-noscreenXXXXXX";
        int fd = mkstemp(name);
        unlink(name);
        return fd;
    }
    static std::string readWhole(int fd) {
        std::string text;
        lseek(fd, 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    std::string& errText;
    int savedIn, savedOut, savedErr;
    int out = -1;
    int err = -1;
};

// Runs the call on the shown (virtual) screen; what it wrote to standard
// error comes back.
std::string stderrOnShownScreen(const std::function<void()>& call) {
    testing::internal::CaptureStderr();
    exitCodeOf(call);
    return testing::internal::GetCapturedStderr();
}

std::string stderrWithoutTerminal(const std::function<void()>& call, const Keys& keys = {}) {
    std::string errText;
    {
        WithoutTerminal cron(errText);
        scriptKeys(keys);
        exitCodeOf(call);
    }
    return errText;
}

TEST(NoticeLine, TextsInOrderCodesOutPathAsTyped) {
    struct Case {
        const char* name;
        Texts texts;
        std::string_view path;
        std::string line;
    };
    const std::vector<Case> cases{
        {"one text and a path",
         {"Unable To Open"},
         "C:\\GT\\GTMDIR.BBS",
         "veldran: Unable To Open: C:\\GT\\GTMDIR.BBS\n"},
        {"rows joined, no path",
         {"GTPATH Environment Variable", "Has Not Been Set"},
         "",
         "veldran: GTPATH Environment Variable Has Not Been Set\n"},
        {"colour codes out, codes in the path kept",
         {"F1 //CHelp  //YF2"},
         "C:\\A//W\\B",
         "veldran: F1 Help  F2: C:\\A//W\\B\n"},
        {"blank texts and outer blanks skipped, controls out",
         {"", "  \nOne Moment  ", "   "},
         "",
         "veldran: One Moment\n"},
        {"a path alone", {}, "/srv/gt", "veldran: /srv/gt\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noticeLine(c.texts, c.path), c.line) << c.name;
    }
    const Texts buttons{" N//Yo ", " Y//Yes ", " C//Yancel "};
    EXPECT_EQ(noticeChoices(buttons), "(No / Yes / Cancel)");
}

struct BoxCase {
    int code;
    std::string line;
    int toneCount; // on a shown screen
};

TEST(BoxesWithoutTerminal, OneLineOnStandardErrorNoToneNoWait) {
    const std::string path = "C:\\GT\\TANDRIX\\VELDRAN.CNF";
    const std::vector<BoxCase> cases{
        {FatalBoxOpen, "veldran: Unable To Open: " + path + "\n", 10},
        {FatalBoxGtPath, "veldran: GTPATH Environment Variable Has Not Been Set\n", 15},
        {FatalBoxSave, "veldran: ERROR Unable To Save Configuration To: " + path + "\n", 10},
        {FatalBoxLog,
         "veldran: Unable To Open Veldran Log File Logging Will Not Be Activated This Session: " +
             path + "\n",
         10},
    };
    for (const BoxCase& c : cases) {
        resetPlatformDouble();
        // On the shown screen the box keeps its tones and wait, and its line
        // still reaches standard error (below the final screen on a terminal).
        EXPECT_EQ(stderrOnShownScreen([&] { showFatalBox(c.code, path); }), c.line) << c.code;
        EXPECT_EQ(static_cast<int>(soundedTones().size()), c.toneCount) << c.code;
        EXPECT_GT(platformDouble.nowMs, 3000) << "the box waited on the shown screen";

        resetPlatformDouble();
        std::string before;
        std::string after;
        const std::string err = stderrWithoutTerminal([&] {
            putPlainAt(1, 12, ColourBlack, ColourWhite, "under the box");
            before = screenText();
            showFatalBox(c.code, path);
            after = screenText();
        });
        EXPECT_EQ(err, c.line) << c.code;
        EXPECT_TRUE(soundedTones().empty()) << c.code;
        EXPECT_EQ(platformDouble.nowMs, 0) << "no wait without a terminal: " << c.code;
        EXPECT_EQ(after, before) << "the box is taken down again: " << c.code;
    }
    resetPlatformDouble();
    EXPECT_EQ(stderrWithoutTerminal([] { showFatalBox(3, "x"); }), "") << "no box, no line";
}

// The out-of-memory report is one line on standard error like every box:
// the size asked for (when known) and the room left; on the shown screen it
// stays on the screen alone.
TEST(BoxesWithoutTerminal, OutOfMemoryReportIsOneLine) {
    struct Case {
        std::size_t size;
        std::string begins;
    };
    const Case cases[] = {
        {4096, "veldran: An Error Occurred Allocating 4096 Bytes Of Memory; Memory Available For "
               "Allocation: "},
        {0, "veldran: An Error Occurred Allocating Memory; Memory Available For Allocation: "},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        // The report stays on the shown screen, and standard error, not that
        // screen's terminal here, has the line as well.
        const std::string shown = stderrOnShownScreen([&] { reportOutOfMemory(c.size); });
        EXPECT_EQ(shown.rfind(c.begins, 0), 0u) << shown;
        EXPECT_EQ(screenRowText(5), std::string(23, ' ') + "An Error Occurred Allocating");
        resetPlatformDouble();
        const std::string err = stderrWithoutTerminal([&] { reportOutOfMemory(c.size); });
        ASSERT_EQ(err.rfind(c.begins, 0), 0u) << err;
        const std::string figure = err.substr(c.begins.size());
        EXPECT_TRUE(figure.ends_with(" Bytes\n")) << err;
        EXPECT_NE(figure.find_first_of("123456789"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

class NoticesWithoutTerminal : public ::testing::Test {
  protected:
    TempGtHome home{"noscreen"};
    void SetUp() override {
        resetPlatformDouble();
        home.use();
    }
};

TEST_F(NoticesWithoutTerminal, EveryNoticeAndQuestionIsOneLine) {
    struct Case {
        const char* name;
        std::function<void()> call;
        Keys keys;
        std::string line;
    };
    Configuration config;
    config.settings = defaultTrimSettings();
    const std::vector<Case> cases{
        {"read-error notice",
         [] { showReadErrorNotice(ReadErrorNewFile); },
         {KeyEnter},
         "veldran: An Error Occurred Reading Your Configuration File The Default Configuration "
         "Has Been Loaded. Press ENTER To Edit The Config\n"},
        {"update question",
         [] { askUpdateQuestion(); },
         {Keyn},
         "veldran: Your Config Was Written By A Previous Version Of VELDRAN.  Would You Like To "
         "Update Your Search List With New Items In The Default Search Listing? (No / Yes)\n"},
        {"save question",
         [&] { runSettingsScreen(config); },
         {KeyEsc, Keyn},
         "veldran: Do You Wish To Save The Changes Back To Your Configuration File? "
         "(No / Yes / Cancel)\n"},
        {"sort question",
         [&] { runSearchListEditor(config.list); },
         {KeyAltS, Keyc, KeyEsc},
         "veldran: In What Order Would You Like To Sort The Search List?? "
         "(Ascending / Descending / Cancel)\n"},
        {"popup notice",
         [] {
             openPopup(28, 6, 52, 8, ColourRed, ColourWhite, FrameDouble, ColourDarkGrey);
             centreLine("One Moment Please..");
         },
         {},
         "veldran: One Moment Please..\n"},
    };
    for (const Case& c : cases) {
        resetPlatformDouble();
        home.use();
        scriptKeys(c.keys);
        EXPECT_EQ(stderrOnShownScreen(c.call), "") << c.name;
        EXPECT_EQ(scriptedKeysLeft(), 0u) << c.name;

        resetPlatformDouble();
        home.use();
        EXPECT_EQ(stderrWithoutTerminal(c.call, c.keys), c.line) << c.name;
    }
}

} // namespace
