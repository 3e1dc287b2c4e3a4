/*
 * Checks how the configuration text is read, written back and patched, by comparing whole strings.
 * Texts go through LoadConfig, and the result is either described by Loaded or written again by
 * ConfigText. The KeepTest cases go further: Fill puts real times into a text with marks,
 * AfterOneRun lets a scheduler on a fake host run one job at T0, and the file it leaves must match
 * byte for byte. The string constants built around those marks stay unfilled until a test passes
 * them to Fill. The RecordRuns tests at the end merge new run times into a text that was edited in
 * the meantime.
 */
#include "check/trap_warnings.h"
#include "config/config_format.h"
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "config/run_merge.h"
#include "fakes.h"
#include "rules/rule_kinds.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace klumet {
namespace {

// The fake host stores the text under this name and the scheduler opens the same name, so both
// sides must go on using this one constant.
const std::string File = "klumet.cfg";

// Loads Text and describes what the scheduler holds, one line per item,
// rules in file order, so that a table of cases stays readable.
std::string Loaded(const std::string& Text) {
    const CConfig S = LoadConfig(Text);
    std::string Out =
        "cmdparams=" + S.CmdParams + "|cfgcheck=" + std::to_string(S.CheckInterval) + "\n";
    for (const auto& E : S.Events) {
        Out += "[" + E->Name + "] command=" + E->Command + "|pause=" + std::to_string(E->Pause) +
               "|last=" + std::to_string(E->LastPerformed) + "\n";
        std::string Timers;
        // The rule chain starts with the last timer line of the section, yet the lines come out in
        // file order, so the tables can list timers as the input has them.
        AppendTimerLines(Timers, E->Rules.get());
        // The writer's lines end in CR LF. Dropping the CR leaves plain LF ends, which match the
        // other lines built here.
        for (char C : Timers)
            if (C != '\r') Out += C;
    }
    return Out;
}

struct CLoadCase {
    // Becomes the suffix of the generated test's name, so it must be unique within its table and
    // hold only characters that GoogleTest accepts there, such as letters and digits.
    const char* Name;
    std::string Text;
    std::string Expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CLoadCase. It makes a failure show the case's name in place of a dump of the struct.
void PrintTo(const CLoadCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class LoadTest : public ::testing::TestWithParam<CLoadCase> {};

TEST_P(LoadTest, Reads) {
    EXPECT_EQ(Loaded(GetParam().Text), GetParam().Expected);
}

// The first line of Loaded for a text that sets neither global key: empty cmdparams and a cfgcheck
// of 1. A case that expects other globals spells out the whole line. CfgcheckBelowOne uses G as
// well, because -5 is raised to 1.
const std::string G = "cmdparams=|cfgcheck=1\n";

// Numbers may have blanks before them but not after: "pause= 5" gives 5, "pause=5 " gives 0, and
// "$A" is hexadecimal for 10. A day list comes out sorted and without duplicates, an empty item
// counts as day 0, and 7 and -1 are dropped, so "1,,3" reads as 0,1,3. A section that ends up with
// no valid timer line vanishes, which is why several cases expect G alone. The literals with \x1A
// are split in two because the escape would otherwise swallow the c and d after it as further hex
// digits.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        CLoadCase{"HeaderAndOnceAlone", "[x]\r\ntimer=once",
                  G + "[x] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"StartAndKind", "[x]\r\ntimer=500,once",
                  G + "[x] command=|pause=10|last=0\ntimer=500,0,once\n"},
        CLoadCase{"KindWordsAreExact", "[x]\r\ntimer=500,3600,Once\r\ntimer=1,2,weekly\r\n",
                  G + "[x] command=|pause=10|last=0\ntimer=1,2,weekly\n"},
        CLoadCase{"ASectionWithoutARuleIsDropped", "[x]\r\ntimer=500,3600,Once\r\ncommand=a", G},
        CLoadCase{"PeriodWithAFurtherCommaReadsZero", "[x]\r\ntimer=5,600,periodical,86400,1",
                  G + "[x] command=|pause=10|last=0\ntimer=5,600,periodical,0\n"},
        CLoadCase{
            "DayLists",
            "[x]\r\ntimer=0,1,weekly,3,1,3\r\ntimer=0,2,weekly,1,,3\r\ntimer=0,3,weekly,1,3,\r\n"
            "timer=0,4,weekly,7\r\ntimer=0,5,weekly,-1\r\ntimer=0,6,weekly\r\ntimer=0,7,weekly,",
            G + "[x] command=|pause=10|last=0\ntimer=0,1,weekly,1,3\ntimer=0,2,weekly,0,1,3\n"
                "timer=0,3,weekly,0,1,3\ntimer=0,4,weekly\ntimer=0,5,weekly\ntimer=0,6,"
                "weekly\ntimer=0,7,weekly\n"},
        CLoadCase{"PauseNumbers",
                  "[a]\r\npause= 5\r\ntimer=once\r\n\r\n[b]\r\npause=5 "
                  "\r\ntimer=once\r\n\r\n[c]\r\npause=$A\r\ntimer=once",
                  G + "[a] command=|pause=5|last=0\ntimer=0,0,once\n[b] "
                      "command=|pause=0|last=0\ntimer=0,0,once\n"
                      "[c] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"LastPerformedReadsBeforeTheFirstBlank",
                  "[a]\r\nlast-performed=77 (1970/01/01 "
                  "00:01:17)\r\ntimer=once\r\n\r\n[b]\r\nlast-performed= 77\r\ntimer=once",
                  G + "[a] command=|pause=10|last=77\ntimer=0,0,once\n[b] "
                      "command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"KeysAreCaseSensitiveValuesKeepTheirBlanks",
                  "[a]\r\nCommand=x\r\ncommand= y = z \r\ntimer=once",
                  G + "[a] command= y = z |pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"CmdParamsKeepsItsEquals", "cmdparams=/c a=b\r\n",
                  "cmdparams=/c a=b|cfgcheck=1\n"},
        CLoadCase{"CfgcheckBelowOne", "cfgcheck=-5\r\n", G},
        CLoadCase{"HeaderForms",
                  "[]\r\ntimer=once\r\n\r\n[b] \r\ntimer=once\r\n\r\n[a=b]\r\ntimer=once",
                  G + "[] command=|pause=10|last=0\ntimer=0,0,once\n[a=b] "
                      "command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"ASecondHeaderWithoutAnEmptyLineFillsTheFirst",
                  "[a]\r\ncommand=1\r\ntimer=once\r\n[b]\r\ncommand=2\r\n",
                  G + "[a] command=2|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"BlanksAndCommentsDoNotEndASection",
                  "[a]\r\n   \r\n; note\r\ncommand=x\r\ntimer=once",
                  G + "[a] command=x|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"ASemicolonAfterBlanksIsNoComment", "[a]\r\n ;command=x\r\ntimer=once",
                  G + "[a] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"CtrlZEndsTheText",
                  "[a]\r\ncommand=ab\x1A"
                  "cd\r\ntimer=once",
                  G},
        CLoadCase{"CtrlZMidLineKeepsTheLineBefore",
                  "[a]\r\ntimer=once\r\ncommand=ab\x1A"
                  "cd",
                  G + "[a] command=ab|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"ACtrlZFirstGivesNothing",
                  "\x1A"
                  "cfgcheck=5\r\n",
                  G},
        CLoadCase{"LfAloneEndsTheLineInATextWithoutCr", "cfgcheck=5\n[a]\ntimer=once\n",
                  "cmdparams=|cfgcheck=5\n[a] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"LfAloneIsPartOfTheLineBesideACr", "cfgcheck=5\r\n[a]\ntimer=once\n",
                  "cmdparams=|cfgcheck=5\n"},
        CLoadCase{"GlobalKeysInsideASectionDoNothing",
                  "[a]\r\ncfgcheck=7\r\ntimer=once\r\n\r\ncmdparams=-c\r\n",
                  "cmdparams=-c|cfgcheck=1\n[a] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"AGlobalKeyAfterTheLastSectionCounts", "[a]\r\ntimer=once\r\n\r\ncfgcheck=7",
                  "cmdparams=|cfgcheck=7\n[a] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{"SectionKeysOutsideAndTheLastOccurrence",
                  "command=x\r\ncfgcheck=3\r\ncfgcheck=4\r\n", "cmdparams=|cfgcheck=4\n"},
        CLoadCase{"AHeaderOnTheLastLine", "[a]", G},
        CLoadCase{"TrailingCommentsEndTheFile", "[a]\r\ntimer=once\r\n; one\r\n; two",
                  G + "[a] command=|pause=10|last=0\ntimer=0,0,once\n"},
        CLoadCase{
            "BlanksAndTabsAreFilteredFromKeysAndTimers",
            "cfg check = 9\r\n[a]\r\npause = 5\r\ntimer\t= 0, 600, periodical, 86400\r\n",
            "cmdparams=|cfgcheck=9\n[a] command=|pause=5|last=0\ntimer=0,600,periodical,86400\n"},
        CLoadCase{"TwoTimersKeepTheirOrder", "[a]\r\ntimer=1,0,monthly\r\ntimer=2,0,yearly",
                  G + "[a] command=|pause=10|last=0\ntimer=1,0,monthly\ntimer=2,0,yearly\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Each timer line is put in front of those read before it. The line starting at 2 is therefore the
// head and the one starting at 1 is its Next, and code that walks the chain meets the rules in
// reverse file order.
TEST(Loader, TheChainHeadIsTheLastTimerLine) {
    const CConfig S = LoadConfig("[a]\r\ntimer=1,0,monthly\r\ntimer=2,0,yearly\r\n");
    ASSERT_EQ(S.EventCount(), 1u);
    EXPECT_EQ(S.Events[0]->Rules->Start, 2);
    EXPECT_EQ(S.Events[0]->Rules->Next->Start, 1);
}

// The sections run from s0 to s100, so the hundredth event is s99 at index 99 and s100 is left
// out. The cmdparams line after it must still count: reaching the limit stops the adding of
// events, not the reading of the text.
TEST(Loader, HundredAndOneSectionsGiveTheFirstHundred) {
    std::string Text;
    for (int I = 0; I < 101; ++I) Text += "[s" + std::to_string(I) + "]\r\ntimer=once\r\n\r\n";
    Text += "cmdparams=-c\r\n";
    const CConfig S = LoadConfig(Text);
    EXPECT_EQ(S.EventCount(), 100u);
    EXPECT_EQ(S.Events[99]->Name, "s99");
    EXPECT_EQ(S.CmdParams, "-c");
}

// Nothing was written to the fake host's files, so the scheduler's constructor finds no file. It
// must still leave usable defaults, with no events and an interval of 1, and mark its stamp as not
// valid.
TEST(Loader, AFileThatCannotBeReadGivesNothing) {
    CFakeHost Host;
    CScheduler S(Host, File);
    EXPECT_EQ(S.Config.EventCount(), 0u);
    EXPECT_EQ(S.Config.CheckInterval, 1);
    EXPECT_FALSE(S.LastStamp.Valid);
}

TEST(Loader, VeryLongLines) {
    // 1 << 20 is 1048576 characters, enough to show that a line is not cut at some fixed buffer
    // length.
    const std::string Command(1 << 20, 'c');
    EXPECT_EQ(Loaded("[a]\r\ncommand=" + Command + "\r\ntimer=once"),
              G + "[a] command=" + Command + "|pause=10|last=0\ntimer=0,0,once\n");
}

// The writer's text for the three-rule example of the format description.
const std::string Example = "cmdparams=\r\n"
                            "lastwrite=1000\r\n"
                            "cfgcheck=60\r\n"
                            "\r\n"
                            "[a]\r\n"
                            "command=\r\n"
                            "pause=10\r\n"
                            "last-performed=978336000 (2001/01/01 08:00:00)\r\n"
                            "timer=978300000,3600,once\r\n"
                            "timer=978300000,600,periodical,86400\r\n"
                            "timer=978300000,3600,weekly,1,3,5\r\n"
                            "\r\n";

TEST(Writer, TheExampleReadsAndWritesBack) {
    const CConfig S = LoadConfig(Example);
    std::string Expected = Example;
    // The first "1000" in the example is the value of lastwrite, so find hits the right place.
    // That value is the only difference expected, because ConfigText writes its second argument
    // there and not what the file held.
    Expected.replace(Expected.find("1000"), 4, "2000");
    EXPECT_EQ(ConfigText(S, 2000), Expected);
}

// The fourth line is the empty one that closes the global part. It is written even when no section
// follows.
TEST(Writer, NoEventsGivesFourLines) {
    const CConfig S = LoadConfig("");
    EXPECT_EQ(ConfigText(S, 5), "cmdparams=\r\nlastwrite=5\r\ncfgcheck=1\r\n\r\n");
}

// The rewrite raises cfgcheck from 0 to 1, turns +$10 into 16, replaces the text in brackets with
// the real timestamp and shrinks two empty lines to one. The earlier command line stays beside the
// later one that counts. Missing keys are filled in with their defaults, as [only finished] shows.
TEST(Writer, WhatARewriteNormalises) {
    // Stands in for the default separators, so the date comes out as 1969.12.31 and not with
    // slashes.
    const CSeparators Dots{'.', ':'};
    CConfig S = LoadConfig(
        "cfgcheck=0\r\n[a]\r\ncommand=x\r\ncommand=y\r\npause=+$10\r\n"
        "last-performed=-86400 (old)\r\ntimer=1,2,weekly\r\ntimer=3,0,once\r\ntimer=4,5,yearly\r\n"
        "timer=6,7,periodical,-9\r\n\r\n\r\n[only finished]\r\ntimer=8,0,once\r\n");
    ASSERT_EQ(S.EventCount(), 2u);
    // Rules is never null here, since a section without a valid rule does not become an event.
    // After this step the once rules count as finished and get no timer line, while the weekly,
    // yearly and periodical ones keep theirs. The call on the chain head is enough: the once rule
    // of [a] sits further down the chain and is gone from the text too.
    for (auto& E : S.Events) E->Rules->Advance(0);
    const std::string Text = ConfigText(S, 9, Dots);
    EXPECT_EQ(Text, "cmdparams=\r\nlastwrite=9\r\ncfgcheck=1\r\n"
                    "[a]\r\ncommand=x\r\ncommand=y\r\npause=16\r\nlast-performed=-86400 "
                    "(1969.12.31 00:00:00)\r\n"
                    "timer=1,2,weekly\r\ntimer=4,5,yearly\r\ntimer=6,7,periodical,-9\r\n\r\n"
                    "[only finished]\r\ncommand=\r\npause=10\r\nlast-performed=0 (1970.01.01 "
                    "00:00:00)\r\n\r\n");
    // The section whose only rule was finished is no event at the next load.
    EXPECT_EQ(LoadConfig(Text).EventCount(), 1u);
}

// A file of the user's, one pass in which [a] runs at T0, and the file as the
// rewrite leaves it. {T} is T0, {TS} its timestamp, {N} the next day's T0,
// {M} the next midnight.
struct CKeepCase {
    const char* Name;
    // Both texts may hold the marks in braces. They pass through Fill before use, so a case can
    // speak of T0 without knowing its number.
    std::string Input;
    std::string Expected;
};
void PrintTo(const CKeepCase& C, std::ostream* Os) {
    *Os << C.Name;
}
// Two tests run over each case of this fixture, one with CR LF and one with LF alone, so a new
// case has to hold for both kinds of line end.
class KeepTest : public ::testing::TestWithParam<CKeepCase> {};

// The moment at which the fake clock stands during AfterOneRun. A timer starting at {T} is
// therefore due in that pass.
const EpochSeconds T0 = EncodeSeconds(2024, 1, 1, 10, 0, 0);

// Replaces the first hit of a mark until none is left, which ends because no value contains its
// own mark. The order of the marks does not matter: the closing brace keeps {T} from matching
// inside {TS}.
std::string Fill(std::string Text) {
    const std::pair<std::string, std::string> Marks[] = {
        {"{TS}", FormatTimestamp(T0)},
        {"{T}", std::to_string(T0)},
        {"{N}", std::to_string(T0 + 86400)},
        {"{M}", std::to_string(EncodeSeconds(2024, 1, 2))}};
    for (const auto& [Mark, Value] : Marks)
        for (size_t At; (At = Text.find(Mark)) != std::string::npos;)
            Text.replace(At, Mark.size(), Value);
    return Text;
}

// The file after one run of [a] at T0.
std::string AfterOneRun(const std::string& Input, CFakeRunner::CRun* Job = nullptr) {
    CFakeHost Host;
    // The clock, the environment and the file must be in place before the scheduler is created,
    // because its constructor already loads the file.
    Host.Clock.SetTime(T0);
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Files.Write(File, Input);
    // Allows a single sleep, so that Run comes back after one pass and does not go on waiting for
    // the next day's start.
    Host.Waiter.SleepLimit = 1;
    CScheduler S(Host, File);
    S.Run();
    // Each input must make exactly one job due. This check does not stop the function, so the next
    // line still has to make sure that a run exists before copying it.
    EXPECT_EQ(Host.Runner.Runs.size(), 1u);
    if (Job != nullptr && !Host.Runner.Runs.empty()) *Job = Host.Runner.Runs[0];
    // Gives the text as the scheduler's rewrite left it in the fake files, not the input that was
    // written above.
    return Host.Files.Text(File);
}

TEST_P(KeepTest, OneRunKeepsTheUsersLines) {
    EXPECT_EQ(AfterOneRun(Fill(GetParam().Input)), Fill(GetParam().Expected));
}

// An environment's items, as systemd's Environment= reads them: blanks apart,
// quotes around blanks, a backslash in quotes for the character after it.
TEST(Loader, EnvironmentItems) {
    // Collects what the reader reports about a bad item, so that the test can tell a silent skip
    // from one that was noted.
    struct CNotes : CFieldReader {
        bool Listening() const override { return true; }
        void Note(const std::string& M) override { Heard += M + "\n"; }
        std::string Heard;
    };
    struct CCase {
        const char* Text;
        std::vector<std::string> Items;
        // Says whether at least one note is expected, not how many. The case with 1A=x, NOEQ and
        // =v drops three items and still keeps OK=1, while an open quote leaves no item at all.
        bool Noted;
    };
    // The element type is spelled out because nested braces alone give the loop nothing to deduce
    // it from.
    for (const CCase& C : std::initializer_list<CCase>{
             {"A=1 B=2", {"A=1", "B=2"}, false},
             {"  PATH=/usr/local/bin:/usr/bin\tLANG=C.UTF-8 ",
              {"PATH=/usr/local/bin:/usr/bin", "LANG=C.UTF-8"},
              false},
             {"\"GREETING=hello world\" X=\"a\\\"b\"", {"GREETING=hello world", "X=a\"b"}, false},
             {"EMPTY= _under=x", {"EMPTY=", "_under=x"}, false},
             {"1A=x NOEQ =v OK=1", {"OK=1"}, true},
             {"A=\"open", {}, true}}) {
        // A new reader for each case, or the notes of an earlier case would make a later one look
        // as if it had been noted.
        CNotes Notes;
        EXPECT_EQ(ReadAssignments(C.Text, Notes), C.Items) << C.Text;
        EXPECT_EQ(!Notes.Heard.empty(), C.Noted) << C.Text << ": " << Notes.Heard;
    }
}

// The same file written with LF alone, as a Unix editor writes it, is read
// the same and keeps LF alone: no CR comes into it.
TEST_P(KeepTest, WithLfLineEndsTheSameAndNoCr) {
    // Erasing one character at the start of each CR LF removes just the CR. A CR that stands
    // without an LF stays, and the check below looks for it.
    auto Lf = [](std::string Text) {
        for (size_t At; (At = Text.find("\r\n")) != std::string::npos;) Text.erase(At, 1);
        return Text;
    };
    const std::string Input = Lf(Fill(GetParam().Input));
    // In a text that still holds a CR, an LF alone counts as part of the line, so such an input
    // would be read differently. An input without any LF has no line end that could be kept.
    if (Input.find('\r') != std::string::npos || Input.find('\n') == std::string::npos)
        GTEST_SKIP() << "not a file of whole lines";
    // The expected text is converted in the same way, so the lines the rewrite adds, such as
    // lastwrite and last-result, must also end in LF alone.
    EXPECT_EQ(AfterOneRun(Input), Lf(Fill(GetParam().Expected)));
}

// Due in the pass at T0, then every 86400 seconds. After the run the rewrite moves the start by
// one period, from {T} to {N}, which is the Moved line below.
const std::string Due = "timer={T},600,periodical,86400\r\n";
const std::string Moved = "timer={N},600,periodical,86400\r\n";
// What a rewrite puts at the top of a file without global lines. lastwrite equals {T} because the
// clock stands at T0 when the file is written.
const std::string Globals = "cmdparams=\r\nlastwrite={T}\r\ncfgcheck=1\r\n";
// The lines the rewrite gives an event after its run when the section had none of them: the
// default pause, the time of the run and its result.
const std::string Ran =
    "pause=10\r\nlast-performed={T} ({TS})\r\nlast-result=exit 0 after 0.0 s\r\n";

// A switched-off event is never run, and its lines stay as they were; the
// word the user wrote stays too.
TEST(SwitchedOff, AnEventSwitchedOffStaysAsItWasAndNeverRuns) {
    // The timer is due at T0 like that of [a], so only enabled=off keeps this event from running,
    // and AfterOneRun would report a second job. Its timer must also stay at T0 and not move to
    // the next day. The section already has the writer's keys and ends in an empty line, so it can
    // be compared as one block.
    const std::string Off = "[off]\r\ncommand=other\r\nenabled=off\r\npause=10\r\n"
                            "last-performed=0 (1970/01/01 00:00:00)\r\n" +
                            Fill(Due) + "\r\n";
    const std::string After = AfterOneRun(Off + "[a]\r\ncommand=run\r\n" + Fill(Due));
    EXPECT_EQ(After.substr(After.find("[off]"), Off.size()), Off) << After;
    // Switched on again, it is an event like any other.
    CConfig On = LoadConfig("[b]\r\nenabled=yes\r\n" + Fill(Due));
    // Must stop the test when it fails, since the next lines read Events[0].
    ASSERT_EQ(On.EventCount(), 1u);
    EXPECT_FALSE(On.Events[0]->Off);
    EXPECT_NE(ConfigText(On, 0).find("\r\nenabled=yes\r\n"), std::string::npos);
}

// A job runs in its folder with the file's variables and its own over them;
// the lines are written back as they were.
TEST(JobPlace, AJobGetsItsFolderAndItsVariables) {
    const std::string Text = "environment=PATH=/opt/bin A=global\r\n\r\n[a]\r\ncommand=run\r\n"
                             "folder=work/a\r\nenvironment=A=mine \"B=two words\"\r\n" +
                             Fill(Due);
    CFakeRunner::CRun Job;
    const std::string After = AfterOneRun(Text, &Job);
    EXPECT_EQ(Job.Place.Folder, "work/a");
    // The file's variables come first and the section's after them. Both A items are handed to the
    // runner, the section's being the later one, so the order of this list matters. The quotes
    // around "B=two words" are gone here but return in the written file.
    EXPECT_EQ(Job.Place.Environment,
              (std::vector<std::string>{"PATH=/opt/bin", "A=global", "A=mine", "B=two words"}));
    EXPECT_NE(After.find("\r\nfolder=work/a\r\nenvironment=A=mine \"B=two words\"\r\n"),
              std::string::npos)
        << After;
    EXPECT_NE(After.find("\r\nenvironment=PATH=/opt/bin A=global\r\n"), std::string::npos) << After;
}

// Builds the input or the expected file from one loop, so the two differ only where the rewrite
// acts. Section 0 runs and gets the Ran and Moved lines. Sections 1 to 99 already have the
// writer's form, and their timer starts in 2033, so they are not due. Section 100 lies beyond the
// limit of a hundred: its pause stays $10, where a scheduled event would get 16, and its timer
// stays at {T} although it is due.
std::string HundredAndOne(bool Rewritten) {
    std::string Text = Rewritten ? Globals + "\r\n" : "";
    for (int I = 0; I < 101; ++I) {
        Text += "[e" + std::to_string(I) + "]\r\ncommand=" + (I == 0 ? "run" : "") + "\r\n";
        if (I == 100)
            Text += "pause=$10\r\n" + Due; // not scheduled: kept as written
        else if (I == 0)
            Text += Rewritten ? Ran + Moved : Due;
        else
            Text += "pause=10\r\nlast-performed=0 (1970/01/01 00:00:00)\r\n"
                    "timer=2000000000,0,monthly\r\n";
        Text += "\r\n";
    }
    return Text;
}

// A changed value is written on the line that counted, and a missing key is inserted beside the
// section's other keys, ahead of timers that follow them. Whatever the loader ignored stays where
// it was. In KeysGivenTwiceAndNumbers the timer starting at $0 is not due at 10:00, as its 600
// seconds after midnight are over. It skips all missed days at once and lands on {M}, which is
// 19724 times 86400 or 1704153600.
INSTANTIATE_TEST_SUITE_P(
    Files, KeepTest,
    ::testing::Values(
        CKeepCase{
            "CommentsAtTheTopBetweenAndInside",
            "; my jobs\r\ncmdparams=\r\ncfgcheck=1\r\n\r\n; the first\r\n[a]\r\n; runs daily\r\n"
            "command=run\r\n" +
                Due + "\r\n; the end\r\n",
            "; my jobs\r\n" + Globals +
                "\r\n; the first\r\n[a]\r\n; runs daily\r\ncommand=run\r\n" + Ran + Moved +
                "\r\n; the end\r\n"},
        CKeepCase{"IgnoredLinesStayInTheirSection",
                  "[a]\r\ncommand=run\r\nTimer={T},600,once\r\ntimer={T},600,onse\r\ncfgcheck=5\r\n"
                  "stray\r\n" +
                      Due,
                  Globals +
                      "\r\n[a]\r\ncommand=run\r\nTimer={T},600,once\r\ntimer={T},600,onse\r\n"
                      "cfgcheck=5\r\nstray\r\n" +
                      Ran + Moved + "\r\n"},
        CKeepCase{
            "SectionsWithoutARuleStayWhole",
            "[old]\r\ncommand=keep me\r\ntimer=1,2,daily\r\n\r\n[a]\r\ncommand=run\r\n" + Due +
                "\r\n[empty]\r\n",
            Globals +
                "\r\n[old]\r\ncommand=keep me\r\ntimer=1,2,daily\r\n\r\n[a]\r\ncommand=run\r\n" +
                Ran + Moved + "\r\n[empty]\r\n\r\n"},
        CKeepCase{
            "KeysGivenTwiceAndNumbers",
            "cfgcheck=$10\r\ncfgcheck=+5\r\n[a]\r\ncommand=first\r\npause=+5\r\ncommand=run\r\n"
            "pause=$A\r\ntimer=$0,+600,periodical,86400\r\n" +
                Due,
            // The copies that do not count stay as they were written.
            "cfgcheck=$10\r\ncmdparams=\r\nlastwrite={T}\r\ncfgcheck=5\r\n[a]\r\ncommand=first\r\n"
            "pause=+5\r\ncommand=run\r\npause=10\r\nlast-performed={T} ({TS})\r\n"
            "last-result=exit 0 after 0.0 s\r\ntimer={M},600,periodical,86400\r\n" +
                Moved + "\r\n"},
        CKeepCase{"ExtraEmptyLinesCollapse",
                  "\r\n\r\ncmdparams=\r\n\r\n\r\n\r\n[a]\r\ncommand=run\r\n" + Due + "\r\n\r\n\r\n",
                  "\r\ncmdparams=\r\nlastwrite={T}\r\ncfgcheck=1\r\n\r\n[a]\r\ncommand=run\r\n" +
                      Ran + Moved + "\r\n"},
        CKeepCase{"OwnedLinesStayInTheUsersOrder",
                  "[a]\r\nlast-performed=5 (1970/01/01 00:00:05)\r\npause=10\r\ncommand=run\r\n" +
                      Due +
                      "\r\n[b]\r\ntimer=2000000000,0,monthly\r\ncommand=\r\npause=10\r\n"
                      "last-performed=0 (1970/01/01 00:00:00)\r\n",
                  Globals +
                      "\r\n[a]\r\nlast-performed={T} ({TS})\r\npause=10\r\ncommand=run\r\n"
                      "last-result=exit 0 after 0.0 s\r\n" +
                      Moved +
                      "\r\n[b]\r\ntimer=2000000000,0,monthly\r\ncommand=\r\npause=10\r\n"
                      "last-performed=0 (1970/01/01 00:00:00)\r\n\r\n"},
        CKeepCase{"TheHundredAndFirstSectionStays", HundredAndOne(false), HundredAndOne(true)},
        CKeepCase{
            "TheWritersOwnFormIsWrittenAsToday",
            Globals +
                "\r\n[a]\r\ncommand=run\r\npause=10\r\nlast-performed=5 (1970/01/01 00:00:05)\r\n" +
                Due + "\r\n",
            Globals + "\r\n[a]\r\ncommand=run\r\n" + Ran + Moved + "\r\n"},
        CKeepCase{"TextAfterCtrlZStays", "[a]\r\ncommand=run\r\n" + Due + "\x1A old tail\r\n",
                  Globals + "\r\n[a]\r\ncommand=run\r\n" + Ran + Moved + "\r\n\x1A old tail\r\n"},
        // Every newer key beside a comment: the section is no plain one.
        CKeepCase{"TheNewerKeysKeepTheOtherLines",
                  "[a]\r\n; mine\r\ncommand=run\r\nenabled=yes\r\nfolder=f\r\nenvironment=A=1\r\n"
                  "on-failure=x\r\n" +
                      Due,
                  Globals + "\r\n[a]\r\n; mine\r\ncommand=run\r\n" + Ran +
                      "enabled=yes\r\nfolder=f\r\nenvironment=A=1\r\non-failure=x\r\n" + Moved +
                      "\r\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The first text written is compared with the second, not with the input, because the first write
// already normalises: $3C becomes 60, for instance. A text the writer has produced must not change
// any further.
TEST(Writer, RoundTripGivesTheSameTextButLastwrite) {
    const CConfig First =
        LoadConfig("cmdparams= -c x\r\ncfgcheck=$3C\r\n[n]\r\ncommand= a;b \r\ntimer= 5 , 6 "
                   ", weekly , 6, 0\r\n"
                   "timer=-7,-8,periodical,$FF\r\ntimer=9,0,monthly\r\n\r\n");
    const std::string Once = ConfigText(First, 1);
    const CConfig Second = LoadConfig(Once);
    std::string Twice = ConfigText(Second, 2);
    // Both writes use a different time on purpose. The eleven characters of "lastwrite=2" are set
    // back, so any other difference fails the test.
    Twice.replace(Twice.find("lastwrite=2"), 11, "lastwrite=1");
    EXPECT_EQ(Twice, Once);
}

// A section's timers in a row take one entry of the layout, however many
// there are (a run longer than an entry holds goes on in the next): a
// rewrite still gives every line back in its place, and the checker still
// numbers each timer's line.
TEST(Writer, LongRunsOfTimersAreWrittenBackLineForLine) {
    std::string Text;
    std::vector<size_t> TimerLines;
    size_t Line = 0;
    // Adds one line and then counts it, so afterwards Line is the number of that line, counted
    // from 1.
    auto Put = [&](const std::string& Kept) { Text += Kept + "\r\n", ++Line; };
    auto Timers = [&](int Count) {
        for (int I = 0; I < Count; ++I) {
            Put("timer=" + std::to_string(1000 + Line) + ",600,once");
            TimerLines.push_back(Line);
        }
    };
    for (const char* L : {"cmdparams=-c", "lastwrite=1", "cfgcheck=60", "", "[a]", "command=x",
                          "pause=10", "last-performed=0 (1970/01/01 00:00:00)"})
        Put(L);
    Timers(3);
    Put("; mine");
    Timers(70000); // more than one entry holds
    Put("other=1");
    Timers(2);
    for (const char* L :
         {"", "[b]", "command=y", "pause=10", "last-performed=0 (1970/01/01 00:00:00)"})
        Put(L);
    Timers(1);
    Put("");
    const CConfig S = LoadConfig(Text);
    ASSERT_EQ(S.EventCount(), 2u);
    // The text has 70022 lines, of which 70006 are timers in four runs and 16 are others. Staying
    // under 30 entries is possible only if a run shares an entry, even with the long run split.
    EXPECT_LT(S.Layout.Lines.size(), 30u);
    // Compared around the first byte that differs: a diff of megabytes never ends.
    const std::string Written = ConfigText(S, 1);
    // Given both ends, mismatch stops at the end of the shorter text and does not read past it.
    const auto Differ = std::mismatch(Written.begin(), Written.end(), Text.begin(), Text.end());
    const size_t At = static_cast<size_t>(Differ.first - Written.begin());
    // Shows 80 characters starting 40 before the first difference, or from the beginning when it
    // comes early. For equal texts both windows are the last 40 characters. If one text is merely
    // cut short, the windows differ in length and the test still fails.
    EXPECT_EQ(Written.substr(At > 40 ? At - 40 : 0, 80), Text.substr(At > 40 ? At - 40 : 0, 80));
    std::vector<size_t> Numbered = LinesOfEvents(S)[0].Timers;
    const std::vector<size_t> OfB = LinesOfEvents(S)[1].Timers;
    // The lines of [a] and then those of [b] give one list in file order, the order in which
    // TimerLines was filled. The comment and the other key between the runs must have been counted
    // too.
    Numbered.insert(Numbered.end(), OfB.begin(), OfB.end());
    EXPECT_EQ(Numbered, TimerLines);
}

TEST(Writer, TheSmallestNumberSurvivesARewrite) {
    // Decimal cannot say -2147483648 in this format; it must not come back as 0.
    const CConfig S =
        LoadConfig("[a]\r\npause=$80000000\r\ntimer=-$80000000,$80000000,periodical,$80000000\r\n");
    // As a 32-bit number $80000000 is -2147483648, and its negation wraps to the same value.
    // -$80000000 and $80000000 therefore both come out as $80000000.
    const std::string Text = ConfigText(S, 0);
    EXPECT_NE(Text.find("pause=$80000000\r\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("timer=$80000000,$80000000,periodical,$80000000\r\n"), std::string::npos)
        << Text;
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// Only the last-performed lines of the events that ran change; every other
// byte of the edited text stays as the user wrote it.
TEST(RecordRuns, OnlyTheLastPerformedLinesOfTheEventsThatRanChange) {
    // The cases cut this text by position. The header and the next two lines take 5, 11 and 10
    // characters, so last-performed starts at 26, its value fills 41 to 43, and the line's CR is
    // at 50. A change to this text moves all of these numbers.
    const std::string Section = "[a]\r\ncommand=x\r\npause=10\r\nlast-performed=100 (old)\r\n"
                                "timer=1,600,periodical,60\r\n\r\n";
    const std::string Other = "[b]\r\ncommand=y\r\nlast-performed=7\r\ntimer=1,600,once\r\n";
    struct CCase {
        const char* Name;
        std::string Edited;
        std::string Expected;
        size_t Recorded;
        int Skipped; // -1 none, else the reason
    };
    // 500 seconds are 8 minutes and 20 seconds. The new timestamp also replaces the "(old)" that
    // stood behind the former value.
    const std::string Recorded = "last-performed=500 (1970/01/01 00:08:20)";
    // A run is recorded only where the section still exists under its name and still holds the
    // value known before the run. In the third case the file says 200 and not 100, so the user's
    // value wins and the run is reported as skipped. A section that has lost its last timer counts
    // as no section, as it does for the loader.
    for (const CCase& C : {
             CCase{"a comment added", "; mine\r\n" + Section + Other,
                   "; mine\r\n" + Section.substr(0, 26) + Recorded + Section.substr(50) + Other, 1,
                   -1},
             CCase{"renamed", "[c]" + Section.substr(3) + Other, "[c]" + Section.substr(3) + Other,
                   0, CRunMerge::NoSection},
             CCase{"set by the user", Section.substr(0, 41) + "200" + Section.substr(44) + Other,
                   Section.substr(0, 41) + "200" + Section.substr(44) + Other, 0,
                   CRunMerge::SetByUser},
             CCase{"no timer left", "[a]\r\ncommand=x\r\nlast-performed=100\r\n",
                   "[a]\r\ncommand=x\r\nlast-performed=100\r\n", 0, CRunMerge::NoSection},
         }) {
        // The event's name, the last-performed value known before the run, and the time of the
        // run.
        const CRunMerge M = RecordRuns(C.Edited, {{"a", 100, 500}}, {});
        EXPECT_EQ(M.Text, C.Expected) << C.Name;
        EXPECT_EQ(M.Recorded, C.Recorded) << C.Name;
        if (C.Skipped < 0) {
            EXPECT_TRUE(M.Skipped.empty()) << C.Name;
        } else {
            // Has to end the test on failure, because the next line reads the first element.
            ASSERT_EQ(M.Skipped.size(), 1u) << C.Name;
            EXPECT_EQ(M.Skipped[0].Why, C.Skipped) << C.Name;
        }
    }
}

// A section that never had the line gets it where the writer puts it.
TEST(RecordRuns, ASectionWithoutTheLineGetsItAfterItsEarlierKeys) {
    struct CCase {
        std::string Edited, Expected;
    };
    // The line goes after the keys that precede it in the writer's order, or straight after the
    // header when there are none. In the third case command follows the timer, so the new line
    // lands at the very end, and the unfinished last line first gets its line end. The former
    // value of 0 in the calls matches a section without the line.
    const std::string L = "last-performed=500 (1970/01/01 00:08:20)\r\n";
    for (const CCase& C : {
             CCase{"[a]\r\ncommand=x\r\npause=3\r\ntimer=1,600,once\r\n",
                   "[a]\r\ncommand=x\r\npause=3\r\n" + L + "timer=1,600,once\r\n"},
             CCase{"[a]\r\ntimer=1,600,once\r\n", "[a]\r\n" + L + "timer=1,600,once\r\n"},
             CCase{"[a]\r\ntimer=1,600,once\r\ncommand=x",
                   "[a]\r\ntimer=1,600,once\r\ncommand=x\r\n" + L},
         })
        EXPECT_EQ(RecordRuns(C.Edited, {{"a", 0, 500}}, {}).Text, C.Expected) << C.Edited;
    // An edit with LF line ends gets the line with an LF.
    EXPECT_EQ(RecordRuns("[a]\ntimer=1,600,once\ncommand=x", {{"a", 0, 500}}, {}).Text,
              "[a]\ntimer=1,600,once\ncommand=x\nlast-performed=500 (1970/01/01 00:08:20)\n");
}

// A key given twice: the later line counts, and it is the one that changes.
TEST(RecordRuns, TheLaterOfTwoLastPerformedLinesIsTheOneRecorded) {
    // The former value 100 stands on the second line only. If the first line were compared, its 1
    // would look like a value set by the user and nothing would be recorded.
    const std::string Text =
        "[a]\r\nlast-performed=1\r\nlast-performed=100\r\ntimer=1,600,once\r\n";
    EXPECT_EQ(RecordRuns(Text, {{"a", 100, 500}}, {}).Text,
              "[a]\r\nlast-performed=1\r\nlast-performed=500 (1970/01/01 00:08:20)\r\n"
              "timer=1,600,once\r\n");
}

} // namespace
} // namespace klumet
