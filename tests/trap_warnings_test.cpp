/*
 * Feeds small configuration texts to CheckConfig under a fixed clock and compares what it says,
 * and the status it returns, with exact expected text. The table cases look only at the warnings,
 * which come before the listing; the last test looks into the listing itself. Both use the same
 * timer line, so that sections in one text fall due at the same moment.
 */
#include "check/config_check.h"
#include "rules/time_base.h"

#include <gtest/gtest.h>
#include <sstream>

namespace klumet {
namespace {

// Stays above Every10, which is built from it: globals in one source file are initialised in the
// order they are defined.
const EpochSeconds Now = EncodeSeconds(2024, 1, 1, 10, 0, 0);

// The checker's lines before its listing, and its exit status.
std::string Warnings(const std::string& Text, int& Status) {
    std::string Out;
    CCheckSettings S;
    S.Now = Now;
    Status = CheckConfig("f", Text, S, Out);
    // Without a listing, find gives npos and substr keeps the whole output, so a text that stops
    // the checker early still shows its messages.
    return Out.substr(0, Out.find("cmdparams: "));
}

struct CBesideCase {
    const char* Name;
    std::string Text;
    std::string Said; // empty: nothing
};
// GoogleTest finds this by its name and argument type, and prints the case's name instead of its
// raw bytes.
void PrintTo(const CBesideCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class JobsBesideWarnings : public ::testing::TestWithParam<CBesideCase> {};

TEST_P(JobsBesideWarnings, SayWhereARuleRunsLessOftenThanItReads) {
    int Status = -1;
    // Comes before the status check, because this call is what fills Status.
    EXPECT_EQ(Warnings(GetParam().Text, Status), GetParam().Said);
    EXPECT_EQ(Status, GetParam().Said.empty() ? 0 : 1);
}

// First due at Now and then every 10 s. Three sections with this line make 3 events due at
// 10:00:00: too many for jobs=2, just enough for jobs=3.
const std::string Every10 = "timer=" + std::to_string(Now) + ",10,periodical,10\r\n";
// Twice the 10 s period, and reported as 20 s. With pause=25 the starts fall on the 10 s grid at
// 30 s, beyond 20.3 s, so only the pause is warned of.
const std::string Took20 = "last-result=exit 0 after 20.3 s\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, JobsBesideWarnings,
    ::testing::Values(
        CBesideCase{"NoPolicyNoNumber", "[a]\r\ncommand=x\r\n" + Took20 + Every10, ""},
        CBesideCase{"APolicyOneJobAtATimeNeverUses",
                    "[a]\r\ncommand=x\r\nstill-running=skip\r\n" + Every10,
                    "f:3: still-running=skip does nothing without jobs= above 1: one job runs at "
                    "a time, and a run due during it waits\n"},
        CBesideCase{"AnUnknownPolicyWaits",
                    "jobs=2\r\n\r\n[a]\r\ncommand=x\r\nstill-running=later\r\n" + Every10,
                    "f:5: still-running=later is none of wait, skip, replace: the run waits\n"},
        CBesideCase{"SkipDropsTheNextRun",
                    "jobs=2\r\n\r\n[a]\r\ncommand=x\r\nstill-running=skip\r\n" + Took20 + Every10,
                    "f:5: its last run took 20 s, longer than the shortest time between its runs "
                    "(10 s): with still-running=skip a run like it drops the next one\n"},
        CBesideCase{"WaitMakesTheNextLate", "jobs=2\r\n\r\n[a]\r\ncommand=x\r\n" + Took20 + Every10,
                    "f:3: its last run took 20 s, longer than the shortest time between its runs "
                    "(10 s): a run like it makes the next one wait, late or not at all\n"},
        CBesideCase{"AShortRunSaysNothing",
                    "jobs=2\r\n\r\n[a]\r\ncommand=x\r\nstill-running=skip\r\nlast-result=exit 0 "
                    "after 9.9 s\r\n" +
                        Every10,
                    ""},
        CBesideCase{"APauseAsLongAsTheRunSaysNothingMore",
                    "jobs=2\r\n\r\n[a]\r\ncommand=x\r\npause=25\r\nstill-running=skip\r\n" +
                        Took20 + Every10,
                    "f:5: runs at most every 30 s because of pause=25, longer than every period "
                    "of its rules (up to 10 s)\n"},
        CBesideCase{
            "ReplaceSaysNothing",
            "jobs=2\r\n\r\n[a]\r\ncommand=x\r\nstill-running=replace\r\n" + Took20 + Every10, ""},
        CBesideCase{"MoreDueTogetherThanMayRun",
                    "jobs=2\r\n\r\n[a]\r\ncommand=x\r\n" + Every10 + "\r\n[b]\r\ncommand=x\r\n" +
                        Every10 + "\r\n[c]\r\ncommand=x\r\n" + Every10,
                    "f:1: 3 events are due at 2024/01/01 10:00:00, more than jobs=2: the others "
                    "wait until a job ends\n"},
        CBesideCase{"AsManyDueTogetherAsMayRun",
                    "jobs=3\r\n\r\n[a]\r\ncommand=x\r\n" + Every10 + "\r\n[b]\r\ncommand=x\r\n" +
                        Every10 + "\r\n[c]\r\ncommand=x\r\n" + Every10,
                    ""},
        CBesideCase{"NoJobsAtAll", "jobs=0\r\n\r\n[a]\r\ncommand=x\r\n" + Every10,
                    "f:1: jobs=0 runs one job at a time, as jobs=1 does\n"}));

// The listing names the number and the policy.
TEST(JobsBesideListing, NamesTheNumberAndThePolicy) {
    std::string Out;
    CCheckSettings S;
    S.Now = Now;
    CheckConfig("f", "jobs=4\r\n\r\n[a]\r\ncommand=x\r\nstill-running=replace\r\n" + Every10, S,
                Out);
    // The line breaks on both sides make the whole line match, not a part of a longer one.
    EXPECT_NE(Out.find("\njobs: 4 at once\n"), std::string::npos) << Out;
    EXPECT_NE(Out.find("\n  still running: replace\n"), std::string::npos) << Out;
}

} // namespace
} // namespace klumet
