// The command lines of both programs: an option whose value would be lost
// (given twice, or where nothing reads it) is a mistake, said with its reason.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klumet {
namespace {

// One command line and what must come of it. Error is compared as a whole, so a change in the
// wording of a message has to be made here too.
struct COptionLine {
    const char* Name;
    bool Check; // klumet-check's line, else klumet's
    std::vector<std::string> Args;
    const char* Error; // "" when the line is good
};

class OptionLine : public ::testing::TestWithParam<COptionLine> {};

TEST_P(OptionLine, IsTakenOrRefusedWithItsReason) {
    const COptionLine& C = GetParam();
    // The two programs have parsers of their own that share one result type, so a single test body
    // serves both.
    const COptions O = C.Check ? ParseCheckOptions(C.Args) : ParseKlumetOptions(C.Args);
    // An empty Error marks a line that must be taken; if it is refused instead, the parser's
    // reason is printed.
    if (*C.Error == '\0') {
        EXPECT_EQ(O.Action, COptions::Run) << O.Error;
    } else {
        // The action is checked apart from the text: a message alone would not prove that the line
        // was refused.
        EXPECT_EQ(O.Action, COptions::Bad);
        EXPECT_EQ(O.Error, C.Error);
    }
}

// The joined form "--metrics=a" and the split form "--metrics a" count as the same option, so one
// of each is still twice, and so is the same value given again. --metrics and --run exclude each
// other in either order, which a parser that looks only at the options before the current one
// would miss. --status may be repeated, since it carries no value that could be lost, and --run
// takes --no-watch and --reload beside it without complaint. For --export the repeat is refused
// even though the directories differ. A new case needs a unique name of letters and digits,
// because the last argument turns it into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionLine,
    ::testing::Values(
        COptionLine{"Metrics", false, {"--log", "--metrics", "a.prom"}, ""},
        COptionLine{"MetricsTwice",
                    false,
                    {"--metrics", "a.prom", "--metrics=b.prom"},
                    "--metrics is given twice: give it once"},
        COptionLine{"MetricsJoinedTwice",
                    false,
                    {"--metrics=a.prom", "--metrics=a.prom"},
                    "--metrics is given twice: give it once"},
        COptionLine{"RunWithMetrics",
                    false,
                    {"--run", "job", "--metrics", "a.prom"},
                    "--metrics goes with the loop, not with --run"},
        COptionLine{"MetricsThenRun",
                    false,
                    {"--metrics=a.prom", "--run=job"},
                    "--metrics goes with the loop, not with --run"},
        COptionLine{"RunWithTheLoopsFlags", false, {"--no-watch", "--reload", "--run=job"}, ""},
        COptionLine{"RunTwice",
                    false,
                    {"--run=a", "--run", "b"},
                    "--run is given twice: it runs one event"},
        COptionLine{
            "CheckAtTwice", true, {"--at", "1", "--at", "2"}, "--at is given twice: give it once"},
        COptionLine{"CheckTimerTwice",
                    true,
                    {"--timer", "hourly", "--timer", "daily 03:00"},
                    "--timer is given twice: give it once"},
        COptionLine{"CheckImageTwice",
                    true,
                    {"--export", "kubernetes", "out", "--image", "a", "--image", "b"},
                    "--image is given twice: give it once"},
        COptionLine{"CheckExportTwice",
                    true,
                    {"--export", "systemd", "a", "--export", "systemd", "b"},
                    "--export is given twice: give it once"},
        COptionLine{"CheckImportTwice",
                    true,
                    {"--import", "crontab", "--import", "crontab"},
                    "--import is given twice: give it once"},
        COptionLine{"CheckStatusTwice", true, {"--status", "--status"}, ""},
        COptionLine{
            "CheckKubernetes", true, {"--export", "kubernetes", "out", "--image", "a"}, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace klumet
