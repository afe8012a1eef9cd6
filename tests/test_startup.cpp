// Start-up: the argument table, GtHome from GTPATH, the help and invalid-
// parameter screens with their tones, the Ctrl-Break popup, and the exit
// codes and reports of whole start-ups.
#include "config/searchlist.h"
#include "config/settings.h"
#include "platform/breaks.h"
#include "platform/dosfs.h"
#include "platform/keys.h"
#include "platform/programexit.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "platform/terminal.h"
#include "run/log.h"
#include "run/report.h"
#include "run/runstate.h"
#include "start/startup.h"
#include "tests/support/fixture.h"
#include "tests/support/platform_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

#include "tests/support/failing_new.h"

namespace {

// Matching is by prefix and without regard to case: whatever follows the pattern is ignored, so
// /CONFIGURE counts as /CONFIG, while /CONF is shorter than the pattern and invalid. Bare CONFIG,
// RESET, HELP and ? are accepted, but L, NL and PREVIEW need a leading slash or dash.
TEST(ArgumentMatching, FirstPatternTheArgumentBeginsWithDecides) {
    struct Case {
        const char* argument;
        ArgumentAction action;
    };
    const Case cases[] = {
        {"/GTM:D:\\BBS\\OTHER.BBS", ArgumentAreaDirectory},
        {"/gtm:d:\\bbs\\other.bbs", ArgumentAreaDirectory},
        {"-GTM:x", ArgumentAreaDirectory},
        {"/GTM:", ArgumentAreaDirectory},
        {"/GTM", ArgumentInvalid}, // shorter than the pattern
        {"CONFIG", ArgumentConfig},
        {"config", ArgumentConfig},
        {"/CONFIG", ArgumentConfig},
        {"-Config", ArgumentConfig},
        {"/CONFIGURE", ArgumentConfig},
        {"/CONF", ArgumentInvalid},
        {"RESET", ArgumentReset},
        {"/reset", ArgumentReset},
        {"-RESET", ArgumentReset},
        {"/L", ArgumentLogAppend},
        {"-l", ArgumentLogAppend},
        {"/log", ArgumentLogAppend},
        {"/NL", ArgumentLogNew},
        {"/nl", ArgumentLogNew},
        {"-NLX", ArgumentLogNew},
        {"/PREVIEW", ArgumentPreview},
        {"-preview", ArgumentPreview},
        {"/PreviewAll", ArgumentPreview},
        {"/PREV", ArgumentInvalid},
        {"PREVIEW", ArgumentInvalid},
        {"/AREA:1,5-9", ArgumentAreaList},
        {"-area:", ArgumentAreaList},
        {"/AREA", ArgumentInvalid},
        {"/AREAS:1", ArgumentInvalid},
        {"/?", ArgumentHelp},
        {"-?", ArgumentHelp},
        {"?", ArgumentHelp},
        {"?XYZ", ArgumentHelp},
        {"/HELP", ArgumentHelp},
        {"-help", ArgumentHelp},
        {"HELP", ArgumentHelp},
        {"helpme", ArgumentHelp},
        {"/X", ArgumentInvalid},
        {"/H", ArgumentInvalid},
        {"L", ArgumentInvalid},
        {"NL", ArgumentInvalid},
        {"", ArgumentInvalid},
        {"/", ArgumentInvalid},
    };
    // EXPECT lets the loop go on after a wrong row, so one run lists all the rows that differ. The
    // quotes in the message keep the empty argument visible.
    for (const Case& c : cases) {
        EXPECT_EQ(matchArgument(c.argument), c.action) << "argument \"" << c.argument << "\"";
    }
}

// --help, -h and --version are the Linux forms: whole, with case, and
// wherever they stand; the first decides. The DOS forms and their
// abbreviations stay with the argument table.
TEST(LinuxForms, FirstHelpOrVersionAnywhereDecides) {
    // A case holds a whole command line, because position matters: in "/L /X -h" the request is
    // found behind two other arguments, and in "--version --help" the earlier one wins. "-help
    // --version" gives the version, since -help is no Linux form and is passed over.
    struct Case {
        std::vector<std::string_view> arguments;
        InfoRequest request;
    };
    const Case cases[] = {
        {{"--help"}, InfoUsage},
        {{"-h"}, InfoUsage},
        {{"--version"}, InfoVersion},
        {{"/L", "/X", "-h"}, InfoUsage},
        {{"--version", "--help"}, InfoVersion},
        {{"-help", "--version"}, InfoVersion},
        {{}, InfoNone},
        {{"-H"}, InfoNone},
        {{"--HELP"}, InfoNone},
        {{"--helpme"}, InfoNone},
        {{"-hx"}, InfoNone},
        {{"--version2"}, InfoNone},
        {{"-help"}, InfoNone}, // the help screen
        {{"/H"}, InfoNone},
        {{"/GTM:--help"}, InfoNone},
    };
    for (const Case& c : cases) {
        // The arguments are joined for the failure message alone; the empty command line shows
        // there as nothing.
        std::string shown;
        for (std::string_view a : c.arguments) {
            shown += std::string(a) + " ";
        }
        EXPECT_EQ(findInfoRequest(c.arguments), c.request) << shown;
    }
}

// The lines of a text, without their line feeds.
std::vector<std::string> textLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        // When no line feed is left, end is npos and end - begin is a huge count, which substr
        // cuts off at the end of the text. So "a\nb" gives "a" and "b", the last line being kept
        // although it is not terminated.
        const std::size_t end = text.find('\n', begin);
        lines.emplace_back(text.substr(begin, end - begin));
        if (end == std::string_view::npos) {
            break;
        }
        // After a final line feed begin equals the size and the loop stops, so "a\n" gives one
        // line and no empty one after it.
        begin = end + 1;
    }
    return lines;
}

// The usage text tells every argument, each exit code on a line of its own
// in order, the files and the manual, in lines that fit 80 columns.
TEST(LinuxForms, UsageTextTellsEveryArgumentExitCodeAndFile) {
    const std::string_view text = usageText();
    // textLines drops the line feeds and cannot tell whether the last line had one, so this is
    // asked of the raw text.
    ASSERT_TRUE(text.ends_with("\n"));
    const std::vector<std::string> lines = textLines(text);
    // The blank behind most names is part of what is looked for: it keeps a longer word that
    // starts the same from counting, so "/UNDO " and "/UNDO:<stamp>" must both be there.
    const std::string_view told[] = {
        "/L ",           "/NL ",         "/RESET ",      "/GTM:<file> ",
        "/AREA:<list>",  "/PREVIEW ",    "/CONFIG ",     "/?, /HELP ",
        "--help, -h ",   "--version ",   "GTPATH ",      "VELDRAN_DRIVE_<X> ",
        "GTMDIR.BBS ",   "VELDRAN.CNF ", "VELDRAN.LOG ", "VELDRAN.LCK ",
        "VELDRAN.CTL ",  "man veldran",  "/KEEP:<n> ",   "/UNDO ",
        "/UNDO:<stamp>", "VELDRAN.OLD/",
    };
    for (std::string_view what : told) {
        EXPECT_NE(text.find(what), std::string_view::npos) << what;
    }
    std::vector<int> codes;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 79u) << line;
        // A tab is one byte in size() but may take up to eight columns on the screen, so the width
        // check above means something only while no line holds one.
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        // An exit-code line is known by two blanks and a digit in the third place. Two characters
        // are read from there and stoi stops at a blank, so "  4 ..." gives 4 and "  10 ..." gives
        // 10. The size check comes first and keeps the index and the substr inside the line.
        if (line.size() > 6 && line.starts_with("  ") && line[2] >= '0' && line[2] <= '9') {
            codes.push_back(std::stoi(line.substr(2, 2)));
        }
    }
    std::vector<int> expected;
    // The expected list is counted up from the first code to the last, which needs the exit codes
    // to be consecutive numbers. A code added behind ExitDumbTerminal is checked only once this
    // loop ends at it. Comparing the vectors also catches a code that is doubled or out of order.
    for (int code = ExitNormal; code <= ExitDumbTerminal; ++code) {
        expected.push_back(code);
    }
    EXPECT_EQ(codes, expected);
    EXPECT_TRUE(versionText().starts_with("veldran ")) << versionText();
    EXPECT_EQ(textLines(versionText()).size(), 1u);
}

// GTPATH set for one test and put back afterwards.
class Environment : public ::testing::Test {
  protected:
    // Empty when GTPATH was not set at all, which differs from a GTPATH set to an empty string;
    // TearDown needs that difference to put back the right one.
    std::optional<std::string> saved;
    void SetUp() override {
        if (const char* v = std::getenv("GTPATH")) {
            // The value is copied into a string, because a later setenv may invalidate the pointer
            // that getenv returned.
            saved = v;
        }
        resetPlatformDouble();
    }
    void TearDown() override {
        // A test may leave the log open through /L or /NL. TearDown runs before the members of a
        // derived fixture are destroyed, so the log is closed while its temporary home still
        // exists.
        closeLogFile();
        if (saved) {
            setenv("GTPATH", saved->c_str(), 1);
        } else {
            unsetenv("GTPATH");
        }
    }
};

using GtHome = Environment;

// Letters are raised to upper case and a backslash is added only where none ends the path:
// "c:\gt\" keeps its one, the empty value becomes a single backslash, and a Linux path gets a
// backslash too, not a slash.
TEST_F(GtHome, UpperCasedWithOneTrailingBackslash) {
    struct Case {
        const char* gtPath;
        const char* gtHome;
    };
    const Case cases[] = {
        {"C:\\GT", "C:\\GT\\"},
        {"c:\\gt\\", "C:\\GT\\"},
        {"", "\\"},
        {"/srv/bbs/gt", "/SRV/BBS/GT\\"},
        {"d:\\gt\\\xE4x", "D:\\GT\\\xE4X\\"}, // CP437 bytes keep their value
    };
    for (const Case& c : cases) {
        setenv("GTPATH", c.gtPath, 1);
        readGtHome();
        EXPECT_EQ(runState.gtHome, c.gtHome) << c.gtPath;
    }
}

TEST_F(GtHome, MissingShowsTheBoxAndEndsWithCodeFour) {
    unsetenv("GTPATH");
    // exitCodeOf runs the function and hands back the code with which it ended the program, so the
    // test itself can go on and look at what was left behind.
    EXPECT_EQ(exitCodeOf(readGtHome), ExitNoGtPath);
    EXPECT_EQ(soundedTones().size(), 15u);
    // Fifteen tones of 50 ms make 750, and the wait that follows adds 3500, so the clock stands at
    // 4250. It is the double's clock; no real time passes.
    EXPECT_EQ(platformDouble.nowMs, 15 * 50 + 3500);
    EXPECT_FALSE(runState.suppressExitReport) << "the exit report still runs";
}

// The help and invalid screens' window from (5,5) to (77,20): its interior
// row, window rows counting from the top frame row.
std::string usageRow(int row) {
    std::string text;
    // The frame stands in columns 5 and 77, which leaves the 71 columns between them. Row 0 is the
    // top frame row on screen row 5, so row 2 is read from screen row 7.
    for (int column = 6; column <= 76; ++column) {
        text += static_cast<char>(screenCell(column, row + 5).ch);
    }
    // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps round to 0, so the
    // result is the empty string. The check of the empty row 12 relies on this.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string trimmedLeft(const std::string& s) {
    // The string needs at least one character that is not a blank: without one the position is
    // npos and substr throws std::out_of_range, which ends the test as failed.
    return s.substr(s.find_first_not_of(' '));
}

// The background is the high half of a screen attribute, 0x10 for blue and 0x40 for red, and is
// combined with the text colours in the checks. An empty tone list stands for a screen that makes
// no sound.
struct UsageCase {
    int kind;
    int exitCode;
    std::string title;
    std::uint8_t background;
    std::vector<int> tones;
};

TEST_F(Environment, UsageScreensShowTheArgumentsInTheirColours) {
    const std::vector<UsageCase> cases = {
        {UsageHelp, ExitNormal, "Help Requested", 0x10, {}},
        {UsageInvalid,
         ExitInvalidParameter,
         "Invalid Command Line Parameter",
         0x40,
         {800, 725, 650, 575, 500, 425, 350, 275, 200, 125}},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Screen, tones and clock start afresh for each case; otherwise the window drawn for the
        // case before could satisfy the checks of this one.
        resetPlatformDouble();
        runState.gtHome = "C:\\GT\\";
        EXPECT_EQ(exitCodeOf([&] { showUsageScreen(c.kind); }), c.exitCode);
        EXPECT_TRUE(runState.suppressExitReport);
        EXPECT_EQ(soundedTones(), c.tones);
        if (!c.tones.empty()) {
            // Switching the speaker off is recorded as a tone of 0 hertz, which soundedTones
            // leaves out, so it has to be looked for in the full record. Ten tones of 50 ms give
            // the 500 ms on the clock.
            EXPECT_EQ(platformDouble.tones.back().hertz, 0) << "the speaker is silenced";
            EXPECT_EQ(platformDouble.nowMs, 500);
        }

        EXPECT_EQ(screenCell(5, 5), (Cell{0xDA, static_cast<std::uint8_t>(c.background | 0x0F)}));
        // Headings are compared without their left margin, whereas the argument rows below keep
        // their two leading blanks, since there the columns themselves matter.
        EXPECT_EQ(trimmedLeft(usageRow(2)), c.title);
        EXPECT_EQ(trimmedLeft(usageRow(3)), "The Valid Command Line Arguments Are As Follows:");
        EXPECT_EQ(usageRow(5), "  /CONFIG          Edit The VELDRAN Configuration");
        EXPECT_EQ(usageRow(6),
                  "  /GTM:<FILENAME>  Read From An Alternate GTMDIR.BBS (path required)");
        EXPECT_EQ(usageRow(7), "  /L               Start Logging, Append To Log If Already Exists");
        EXPECT_EQ(usageRow(8), "  /NL              Start Logging, Erase Old Log And Start New Log");
        EXPECT_EQ(usageRow(9), "  /?              Display This Help Screen");
        EXPECT_EQ(usageRow(10), "  /PREVIEW         Show What A Run Would Remove, Change Nothing");
        EXPECT_EQ(usageRow(11), "  /AREA:<LIST>     Process Only These Areas (e.g. 1,5-9)");
        EXPECT_EQ(usageRow(12), "") << "/RESET is not listed";
        EXPECT_EQ(trimmedLeft(usageRow(13)), "If Logging Is Turned On, The Log File Will Be:");
        EXPECT_EQ(trimmedLeft(usageRow(14)), "C:\\GT\\TANDRIX\\VELDRAN.LOG");

        // Options white, explanations yellow, "(path required)" white again.
        std::uint8_t bg = c.background;
        // Column 8 is the first character of an option: the interior starts at column 6 and two
        // blanks come first. The explanation starts 17 columns further on, as "/CONFIG" and its
        // ten blanks make 17.
        EXPECT_EQ(screenCell(8, 10).attr, bg | 0x0F);
        EXPECT_EQ(screenCell(8 + 17, 10).attr, bg | 0x0E);
        // Thirty-five characters into the explanation is the "p" of "(path required)", just behind
        // its opening bracket.
        EXPECT_EQ(screenCell(8 + 17 + 35, 11).attr, bg | 0x0F);
        // The explanation of /? starts one column further left than the others: two characters and
        // fourteen blanks make 16.
        EXPECT_EQ(screenCell(8 + 16, 14).attr, bg | 0x0E);
        EXPECT_EQ(screenCell(8 + 17 + 25, 16).attr, bg | 0x0F) << "(e.g. 1,5-9) is white";
    }
}

// The log path on the help screen is the Linux path that is there: names
// that exist as they are spelled on the disk, the rest as GTPATH was typed
// (not upper-cased), and a path on a drive without its variable as written,
// "//" in it no colour code.
TEST_F(Environment, UsageScreenShowsTheLogPathThatIsThere) {
    TempDir dir{"usage"};
    fs::create_directories(dir.path / "Board" / "tandrix");
    fs::create_directories(dir.path / "Fresh");
    const std::string board = (dir.path / "Board").string();
    // The variable for drive Q: is removed for the length of the test, so a value in the
    // environment of whoever runs it cannot turn the last case into a mapped path.
    const ScopedEnv unmapped("VELDRAN_DRIVE_Q", std::nullopt);
    struct Case {
        std::string gtPath;
        std::string shown;
    };
    // In the first case "tandrix" exists and is shown as the disk spells it, while VELDRAN.LOG
    // does not and keeps its capitals. BOARD finds the directory Board, and the slash typed at its
    // end is not doubled. Fresh has no subdirectory, so TANDRIX is shown as the program writes it.
    // Q:\Gt//W keeps its backslashes and its mixed case.
    const Case cases[] = {
        {board, board + "/tandrix/VELDRAN.LOG"},
        {(dir.path / "BOARD").string() + "/", board + "/tandrix/VELDRAN.LOG"},
        {(dir.path / "Fresh").string(), (dir.path / "Fresh").string() + "/TANDRIX/VELDRAN.LOG"},
        {"Q:\\Gt//W", "Q:\\Gt//W\\TANDRIX\\VELDRAN.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gtPath);
        resetPlatformDouble();
        dosForgetNames();
        setenv("GTPATH", c.gtPath.c_str(), 1);
        readGtHome();
        exitCodeOf([] { showUsageScreen(UsageHelp); });
        EXPECT_EQ(trimmedLeft(usageRow(14)), c.shown);
    }
}

// A GTPATH that names no directory is told as what it is, in one line on
// standard error and its own box, before any argument opens a file under it
// (the log of /L here), and the program ends as without GTPATH.
TEST_F(Environment, GtPathNamingNoDirectoryIsToldAsSuchAndEndsWithCodeFour) {
    TempDir dir{"nohome"};
    writeBytes(dir.path / "a file", "x");
    const ScopedEnv unmapped("VELDRAN_DRIVE_Q", std::nullopt);
    const std::string missing = (dir.path / "Missing").string();
    const std::string file = (dir.path / "a file").string();
    struct Case {
        std::string gtPath;
        std::string told; // after "GTPATH names no directory: "
    };
    // What is told depends on the kind of failure: a Linux path is followed by the system's
    // reason, a drive without a directory by the variable that would map it, and a relative path
    // by the current directory from which it was looked up.
    const Case cases[] = {
        {missing, missing + ": No such file or directory"},
        {file, file + ": Not a directory"},
        {"Q:\\GT", "Q:\\GT\\: drive Q: is not mapped to a directory (set VELDRAN_DRIVE_Q)"},
        {"no-such-home", "no-such-home: from the current directory " + fs::current_path().string() +
                             ": No such file or directory"},
    };
    const std::vector<std::string_view> arguments = {"/L"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gtPath);
        resetPlatformDouble();
        dosForgetNames();
        setenv("GTPATH", c.gtPath.c_str(), 1);
        // Google Test allows one capture of standard error at a time, so each round must end its
        // own with GetCapturedStderr before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(runProgram(arguments), ExitNoGtPath);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "veldran: GTPATH names no directory: " + c.told + "\n");
        EXPECT_EQ(soundedTones().size(), 15u) << "the GT home's box, not the log's";
        EXPECT_FALSE(logIsOpen());
        EXPECT_FALSE(fs::exists(missing)) << "nothing was made";
    }
    // The break handler is global and outlives the run, so it is taken out again lest a later test
    // have its breaks answered by it.
    setBreakHandler(nullptr);
}

// Standard output sent to a file while the record lives, and read back.
class StdoutToFile {
  public:
    StdoutToFile() : file(std::tmpfile()) {
        // Text still in stdio's buffer belongs to the old standard output. Without this flush it
        // would come out after the switch and stand at the head of the captured text.
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(fileno(file), STDOUT_FILENO);
    }
    ~StdoutToFile() {
        // Does nothing when text() has already put standard output back; it serves the case in
        // which the record goes away without having been read.
        restore();
        std::fclose(file);
    }
    // A copy would close the same saved descriptor and the same file a second time.
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    std::string text() {
        // Restoring comes first because it flushes what the program printed into the file. The
        // capture ends with this call: output printed afterwards goes to the real standard output.
        restore();
        std::string out;
        // The duplicated descriptor shares its position with the file, so after the program's
        // writing it stands at the end and reading would find nothing.
        std::rewind(file);
        for (int ch = std::fgetc(file); ch != EOF; ch = std::fgetc(file)) {
            out += static_cast<char>(ch);
        }
        return out;
    }

  private:
    void restore() {
        // -1 marks standard output as already put back, which makes a second call harmless. The
        // flush has to precede dup2, or the buffered text would miss the file.
        if (saved >= 0) {
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            saved = -1;
        }
    }
    std::FILE* file;
    int saved = -1;
};

// --help, -h and --version print their text and end with code 0 before
// anything else: with GTPATH or without, no screen, no tone, nothing made
// in the GT home, and arguments before them are not carried out.
TEST_F(Environment, HelpAndVersionPrintTheirTextBeforeAnythingElse) {
    TempGtHome home{"linux-forms", 'C'};
    struct Case {
        std::vector<std::string> arguments;
        bool gtPathSet;
        std::string output;
    };
    const Case cases[] = {
        {{"--help"}, true, std::string(usageText())},
        {{"-h"}, false, std::string(usageText())},
        {{"/NL", "/RESET", "--help"}, true, std::string(usageText())},
        {{"--version"}, false, versionText()},
        {{"/X", "--version"}, true, versionText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        resetPlatformDouble();
        if (c.gtPathSet) {
            setenv("GTPATH", "C:\\GT", 1); // drive C: leads to the home
        } else {
            unsetenv("GTPATH");
        }
        // The program name takes the first place, as in a real start. The pointers borrow the
        // strings of the case, which outlive the call.
        std::vector<char*> argv = {const_cast<char*>("veldran")};
        for (const std::string& a : c.arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        int code = -1;
        std::string output;
        {
            // The block ends the redirection before the checks, so their failure messages appear
            // on the real standard output and not in the captured text.
            StdoutToFile out;
            code = runMain(static_cast<int>(argv.size()), argv.data());
            output = out.text();
        }
        EXPECT_EQ(code, ExitNormal);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(screenText(), "") << "no screen was drawn";
        EXPECT_TRUE(platformDouble.tones.empty());
        EXPECT_TRUE(fs::is_empty(home.dir)) << "nothing was made in the GT home";
    }
}

TEST_F(Environment, CtrlBreakShowsThePopupAndAsksTheRunToEnd) {
    setBreakHandler(onCtrlBreak);
    raiseBreak();
    // raiseBreak only notes the break; the handler runs when breaks are serviced, so the popup and
    // the request to end can be looked for from here on.
    serviceBreaks(); // as inside the next platform call
    EXPECT_TRUE(runState.earlyExitRequested);
    EXPECT_EQ(onCtrlBreak(), 1) << "the program carries on";

    EXPECT_EQ(screenCell(28, 6), (Cell{0xC9, 0x4F}));
    EXPECT_EQ(screenCell(52, 8), (Cell{0xBC, 0x4F}));
    std::string row;
    // Columns 29 to 51 lie between the two frame columns, 23 in number: two blanks, the 19
    // characters of the message and two blanks again.
    for (int column = 29; column <= 51; ++column) {
        row += static_cast<char>(screenCell(column, 7).ch);
    }
    EXPECT_EQ(row, "  One Moment Please..  ");
    EXPECT_EQ(screenCell(31, 7).attr, 0x4F);
    EXPECT_EQ(screenCell(53, 7).ch, 0xDB) << "dark grey shadow";
    EXPECT_EQ(screenCell(53, 7).attr & 0x0F, 8);
    setBreakHandler(nullptr);
}

// GT home on drive C mapped to a fresh directory, for the arguments that
// open the log.
class Arguments : public Environment {
  protected:
    TempGtHome home{"start", 'C'};
    void SetUp() override {
        // The base set-up has to run first, so that it saves the outer GTPATH before use() leads
        // the program to this home.
        Environment::SetUp();
        home.use();
    }
    std::string logText() const { return readBytes(home.dir / "TANDRIX" / "VELDRAN.LOG"); }
};

TEST_F(Arguments, AreaDirectoryKeepsItsCaseAndTheLastOneCounts) {
    applyArgument("/gtm:d:\\bbs\\other.bbs");
    EXPECT_EQ(runState.areaDirectoryPath, "d:\\bbs\\other.bbs");
    // An argument with nothing behind the colon is accepted but leaves the path from the argument
    // before in place; it does not clear it.
    applyArgument("/GTM:");
    EXPECT_EQ(runState.areaDirectoryPath, "d:\\bbs\\other.bbs") << "an empty /GTM: changes nothing";
    applyArgument("-GTM:E:\\LAST.BBS");
    EXPECT_EQ(runState.areaDirectoryPath, "E:\\LAST.BBS");
    // Exactly the longest length is still taken whole; the next test goes one character beyond it.
    std::string longest(AreaDirectoryPathMax, 'x');
    applyArgument("/GTM:" + longest);
    EXPECT_EQ(runState.areaDirectoryPath, longest);
}

TEST_F(Arguments, AreaDirectoryNameTooLongIsRefused) {
    applyArgument("/GTM:E:\\LAST.BBS");
    std::string tooLong(AreaDirectoryPathMax + 1, 'x');
    EXPECT_EQ(exitCodeOf([&] { applyArgument("/GTM:" + tooLong); }), ExitInvalidParameter);
    // The refusal comes before anything is stored, so the earlier path survives it.
    EXPECT_EQ(runState.areaDirectoryPath, "E:\\LAST.BBS");
    EXPECT_EQ(trimmedLeft(usageRow(2)), "Invalid Command Line Parameter");
}

TEST_F(Arguments, ResetAndLogSwitchesSetTheirState) {
    applyArgument("reset");
    EXPECT_TRUE(runState.resetPointers);
    EXPECT_FALSE(runState.loggingOn);

    runState.startTime = 836384700; // 3 July 1996, 9:05 UTC
    // The line in the log is written in local time, so the zone is fixed as well as the start
    // time. Month, day and year follow each other, and the hour has no leading zero.
    setenv("TZ", "UTC", 1);
    tzset();
    applyArgument("/log");
    EXPECT_TRUE(runState.loggingOn);
    EXPECT_TRUE(logIsOpen());
    // The second switch comes while the log is already open and still adds a line of its own. The
    // log is closed before it is read, so that what was buffered has reached the disk.
    applyArgument("-l");
    closeLogFile();
    EXPECT_EQ(logText(), "Veldran Started: 7-03-1996 9:05\r\nVeldran Started: 7-03-1996 9:05\r\n");
    applyArgument("/nl");
    closeLogFile();
    EXPECT_EQ(logText(), "Veldran Started: 7-03-1996 9:05\r\n") << "/NL starts a new log";
}

TEST_F(Arguments, WholeStartUpsEndWithTheirCodesAndReports) {
    struct Case {
        std::vector<std::string_view> arguments;
        bool gtPathSet;
        int exitCode;
        bool statisticsShown;
    };
    // The first argument that ends the program decides: "help" wins over the /X behind it, and /X
    // hides the /RESET that follows. The last case shows that a missing GTPATH is noticed before
    // /? is looked at, and that this ending, unlike the usage screens, does print the statistics.
    const Case cases[] = {
        {{"/?"}, true, ExitNormal, false},
        {{"help", "/X"}, true, ExitNormal, false},
        {{"/X", "/RESET"}, true, ExitInvalidParameter, false},
        {{"/?"}, false, ExitNoGtPath, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        resetPlatformDouble();
        // The statistics are global, so counts from the round before would otherwise still be
        // there.
        runStats = RunStats{};
        if (c.gtPathSet) {
            setenv("GTPATH", "C:\\GT", 1);
        } else {
            unsetenv("GTPATH");
        }
        EXPECT_EQ(runProgram(c.arguments), c.exitCode);
        EXPECT_FALSE(runState.resetPointers) << "arguments after the end are never seen";
        EXPECT_EQ(screenText().find("Execution Statistics") != std::string::npos,
                  c.statisticsShown);
        EXPECT_EQ(cursorShape(), CursorNormal);
        EXPECT_EQ(cursorColumn(), 79);
        EXPECT_EQ(cursorRow(), 24);
    }
    setBreakHandler(nullptr);
}

// /AREA: takes numbers and ranges, one list after another; a wrong list, or
// one that names no area of the area directory, is the invalid-parameter
// screen before anything of the run has begun.
TEST_F(Arguments, AreaListsAddUpAndWrongOnesAreRefused) {
    applyArgument("/AREA:1,5-9");
    applyArgument("-area:3");
    // A single number is kept as a range with equal ends, and the lists stay in the order they
    // were given, neither sorted nor merged: 3 stands behind 5 to 9.
    EXPECT_EQ(runState.chosenAreas, (std::vector<AreaRange>{{1, 1}, {5, 9}, {3, 3}}));

    fs::create_directories(home.dir / "TANDRIX");
    writeBytes(home.dir / "GTMDIR.BBS", ". comment 2\r\n"
                                        "1 C:\\GT\\MSGS\\ONE General\r\n"
                                        "4 C:\\GT\\" +
                                            std::string(90, 'X') +
                                            " Too long\r\n"
                                            "x5 C:\\GT\\MSGS\\FIVE Odd\r\n");
    // The lists are refused for two kinds of reason: some cannot be read as numbers in range, such
    // as a reversed 9-5 or 65536, one more than 16 bits hold; the others are well formed but match
    // no usable line of the directory written above.
    const char* refused[] = {
        "/AREA:",    "/AREA:x",     "/AREA:1,",
        "/AREA:9-5", "/AREA:65536", "/AREA:2",   // only a comment holds a 2
        "/AREA:4",   "/AREA:5",     "/AREA:6-9", // too long a path; no number; none
    };
    for (const char* argument : refused) {
        SCOPED_TRACE(argument);
        resetPlatformDouble();
        home.use();
        runStats = RunStats{};
        // /L stands first so that a log exists in which a report could be found; /RESET stands
        // behind the refused list and is not reached.
        const std::vector<std::string_view> arguments = {"/L", argument, "/RESET"};
        EXPECT_EQ(runProgram(arguments), ExitInvalidParameter);
        EXPECT_EQ(trimmedLeft(usageRow(2)), "Invalid Command Line Parameter");
        EXPECT_EQ(logText().find("Statistics"), std::string::npos) << "no report";
        EXPECT_EQ(runStats.areasProcessed, 0);
        EXPECT_FALSE(fs::exists(home.dir / "MSGS")) << "no area was touched";
    }
    resetPlatformDouble();
    home.use();
    fs::create_directories(home.dir / "MSGS" / "ONE" / "GTMSGS");
    Configuration stored;
    stored.settings = defaultTrimSettings();
    loadDefaultSearchList(stored.list);
    saveConfiguration(stored);
    // A range need not match in full: no area has the number 0, but area 1 lies within 0-1, so the
    // run goes ahead and processes that one.
    const std::vector<std::string_view> chosen = {"/AREA:0-1"};
    EXPECT_EQ(runProgram(chosen), ExitNormal);
    EXPECT_EQ(runStats.areasProcessed, 1);
    setBreakHandler(nullptr);
}

// /PREVIEW is looked for first, so the log's first line tells a preview
// whichever argument comes first; the settings screen, which saves what it
// edits, is refused with it.
TEST_F(Arguments, PreviewOpensTheLogWithItsLineAndRefusesConfig) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The /X ends the program before /preview has its turn in the order of the arguments, yet the
    // log already opens with the preview line.
    const std::vector<std::string_view> logged = {"/L", "/X", "/preview"};
    EXPECT_EQ(runProgram(logged), ExitInvalidParameter);
    EXPECT_EQ(logText(),
              "Veldran Preview: Nothing Was Changed\r\nVeldran Started: 7-03-1996 9:05\r\n");

    for (const std::vector<std::string_view>& arguments :
         {std::vector<std::string_view>{"/PREVIEW", "/CONFIG"},
          std::vector<std::string_view>{"/CONFIG", "-PREVIEW"}}) {
        resetPlatformDouble();
        home.use();
        EXPECT_EQ(runProgram(arguments), ExitInvalidParameter);
        EXPECT_EQ(trimmedLeft(usageRow(2)), "Invalid Command Line Parameter");
        // The missing configuration file shows that the refusal came before the settings screen
        // could save, whichever of the two arguments stood first.
        EXPECT_FALSE(fs::exists(home.dir / "TANDRIX" / "VELDRAN.CNF"));
    }
    setBreakHandler(nullptr);
}

// Arguments take effect in their order: a log switch before /CONFIG opens
// the log first, and nothing after /CONFIG is looked at.
TEST_F(Arguments, LogSwitchBeforeConfigOpensTheLogAndTheSettingsScreenEndsUnreported) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("GTPATH", "C:\\GT", 1);
    fs::create_directories(home.dir / "TANDRIX");
    Configuration stored;
    stored.settings = defaultTrimSettings();
    loadDefaultSearchList(stored.list);
    saveConfiguration(stored);

    // The keys are queued before the start because the settings screen reads them while runProgram
    // is still working.
    scriptKeys({KeyEsc, asciiKeyCode('N')}); // leave the settings screen without saving
    // The two arguments behind /CONFIG would leave traces if they were carried out: /RESET would
    // set resetPointers, and /X would sound the tones of the invalid-parameter screen.
    std::vector<std::string_view> arguments = {"/L", "/CONFIG", "/RESET", "/X"};
    EXPECT_EQ(runProgram(arguments), ExitNormal);
    EXPECT_FALSE(runState.resetPointers);
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_EQ(logText(), "Veldran Started: 7-03-1996 9:05\r\n") << "no statistics block";
    EXPECT_FALSE(logIsOpen());
    EXPECT_EQ(screenText().find("Execution Statistics"), std::string::npos);
    EXPECT_TRUE(soundedTones().empty()) << "no invalid-parameter screen";
    EXPECT_EQ(cursorShape(), CursorNormal);
    setBreakHandler(nullptr);
}

// On a terminal that cannot place the cursor, /CONFIG says so and ends at once:
// no configuration is read or written and no key is awaited.
TEST_F(Arguments, ConfigOnADumbTerminalEndsWithCode10) {
    // Standard input and output must be real terminals here, so that it is TERM, and not a
    // redirection, which makes /CONFIG give up.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    // mkstemp writes the final name over the Xs, so it needs an array it may change. Once
    // unlinked, the file lives on through its descriptor and leaves nothing behind.
    char errName[] = "/tmp/veldran-dumbXXXXXX";
    int err = mkstemp(errName);
    unlink(errName);
    const std::string savedTerm = std::getenv("TERM") ? std::getenv("TERM") : "";
    setenv("TERM", "dumb", 1);
    std::fflush(stderr);
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Comes after the switch of descriptors and of TERM, since those are what it has to judge.
    terminalStart();
    const std::vector<std::string_view> arguments = {"/CONFIG"};
    const int code = runProgram(arguments);
    terminalFinish();
    // The real descriptors are back before the checks, so that failures are reported to whoever
    // runs the tests and not into the pseudo-terminal.
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    for (int fd : {savedIn, savedOut, savedErr, slave, master}) {
        close(fd);
    }
    setenv("TERM", savedTerm.c_str(), 1);
    std::string message(256, '\0');
    // pread starts at offset 0 whatever position the writing left. A failed read gives -1, which
    // max turns into 0, so the message is then empty instead of having an impossible length.
    message.resize(
        static_cast<std::size_t>(std::max<ssize_t>(pread(err, message.data(), 256, 0), 0)));
    close(err);

    EXPECT_EQ(code, ExitDumbTerminal);
    EXPECT_EQ(message, "veldran: /CONFIG needs a terminal that can place the cursor, and TERM=dumb "
                       "says this one cannot\n");
    EXPECT_FALSE(fs::exists(home.dir / "TANDRIX")) << "the configuration is not touched";
    EXPECT_TRUE(runState.suppressExitReport);
    setBreakHandler(nullptr);
}

TEST_F(Arguments, HeapRunningOutDuringStartUpEndsWithTheReportAndCodeSix) {
    // Long enough that reading it takes memory from the heap.
    setenv("GTPATH", "C:\\GT\\A\\VERY\\LONG\\HOME\\DIRECTORY", 1);
    std::vector<std::string_view> arguments = {"/L"};
    // The failing spell covers runProgram alone. The argument vector is built before it and the
    // checks come after it, because both may need memory themselves.
    failAllocations = true;
    int code = runProgram(arguments);
    failAllocations = false;
    EXPECT_EQ(code, ExitOutOfMemory);
    EXPECT_TRUE(runState.suppressExitReport);
    EXPECT_EQ(screenRowText(5), std::string(23, ' ') + "An Error Occurred Allocating");
    EXPECT_EQ(screenText().find("Execution Statistics"), std::string::npos);
    EXPECT_EQ(cursorShape(), CursorNormal);
    setBreakHandler(nullptr);
}

TEST_F(Arguments, CtrlBreakDuringTheGtPathBoxShowsThePopup) {
    unsetenv("GTPATH");
    // The break arrives while the box waits.
    static bool raised;
    raised = false;
    setSpeakerHooks({[](int hz) {
                         platformDouble.tones.push_back({hz, platformDouble.nowMs});
                     },
                     [] {
                         platformDouble.tones.push_back({0, platformDouble.nowMs});
                     },
                     [](int ms) {
                         platformDouble.nowMs += ms;
                         // The tones last 50 ms, so a longer wait is the one in which the box
                         // stands on the screen. The flag lets the break arrive once.
                         if (ms > 50 && !raised) {
                             raised = true;
                             raiseBreak();
                         }
                     },
                     [] {}});
    setBreakHandler(onCtrlBreak);
    // The break asks the run to end but does not replace the box's own ending: the exit code is
    // still the one for a missing GTPATH.
    EXPECT_EQ(exitCodeOf(readGtHome), ExitNoGtPath);
    EXPECT_TRUE(runState.earlyExitRequested);
    EXPECT_NE(screenRowText(7).find("One Moment Please.."), std::string::npos);
    setBreakHandler(nullptr);
}

} // namespace
