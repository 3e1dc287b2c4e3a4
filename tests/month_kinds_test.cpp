// The kinds that choose days of a month by a rule: their starts across month
// ends and leap years, their counted catch-up against the walk, and their
// timer lines read and written back.
#include "config/config_format.h"
#include "rules/month_kinds.h"
#include "test_time.h"
#include "walk_rule.h"

#include <gtest/gtest.h>
#include <random>

namespace klumet {
namespace {

// The timer value goes through the same reader as a line of the config file, so the tests exercise
// the parsing too. The callers that step a rule check the pointer for null first.
std::unique_ptr<CRule> Rule(const std::string& Value) {
    CQuietReader Quiet;
    return ReadTimerValue(Value, Quiet);
}

// Puts a start and a fixed second field of 3600 before the kind: a start of 100 and "lastday" give
// "100,3600,lastday".
std::string V(EpochSeconds Start, const std::string& Rest) {
    return std::to_string(Start) + ",3600," + Rest;
}

struct CStartsCase {
    const char* Name;
    std::string Value;
    std::vector<EpochSeconds> Starts; // the rule's successive starts after its own
};
// GoogleTest finds this by the type's namespace, so it must stay beside CStartsCase; a failing
// case then shows its name, not its raw bytes.
void PrintTo(const CStartsCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class MonthKinds : public ::testing::TestWithParam<CStartsCase> {};

TEST_P(MonthKinds, StepFromMonthToMonth) {
    auto R = Rule(GetParam().Value);
    ASSERT_NE(R, nullptr);
    std::vector<EpochSeconds> Got;
    for (size_t I = 0; I < GetParam().Starts.size(); ++I) {
        // Each step begins at the start the last one reached, so one wrong month also spoils the
        // entries after it. The expected list sets the number of steps.
        R->Advance(R->Start);
        Got.push_back(R->Start);
    }
    EXPECT_EQ(Got, GetParam().Starts);
}

// The number after "lastday" counts back from the month's end: with 2, February 2027 gives 28 - 2,
// the 26th. In "nthweekday" the first number is which one, -1 being the last, and the second the
// weekday, with 1 for Monday and 5 for Friday. The names become test names, so they must be unique
// and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Calendar, MonthKinds,
    ::testing::Values(CStartsCase{"LastDayThroughALeapFebruary",
                                  V(At(2024, 1, 31, 18), "lastday"),
                                  {At(2024, 2, 29, 18), At(2024, 3, 31, 18), At(2024, 4, 30, 18)}},
                      CStartsCase{"LastDayThroughACommonFebruary",
                                  V(At(2027, 1, 31, 18), "lastday"),
                                  {At(2027, 2, 28, 18), At(2027, 3, 31, 18)}},
                      CStartsCase{"TwoDaysBeforeTheLast",
                                  V(At(2027, 1, 29, 6), "lastday,2"),
                                  {At(2027, 2, 26, 6), At(2027, 3, 29, 6), At(2027, 4, 28, 6)}},
                      // A start written on another day: its month's day when still to come.
                      CStartsCase{"LastDayFromAnyStart",
                                  V(At(2027, 12, 3, 6), "lastday"),
                                  {At(2027, 12, 31, 6), At(2028, 1, 31, 6)}},
                      CStartsCase{"FirstMonday",
                                  V(At(2027, 1, 4, 9), "nthweekday,1,1"),
                                  {At(2027, 2, 1, 9), At(2027, 3, 1, 9), At(2027, 4, 5, 9)}},
                      CStartsCase{"FourthThursday",
                                  V(At(2027, 11, 25, 12), "nthweekday,4,4"),
                                  {At(2027, 12, 23, 12), At(2028, 1, 27, 12)}},
                      CStartsCase{"LastFriday",
                                  V(At(2027, 1, 29, 17), "nthweekday,-1,5"),
                                  {At(2027, 2, 26, 17), At(2027, 3, 26, 17), At(2027, 4, 30, 17)}},
                      CStartsCase{"FirstAndFifteenth",
                                  V(At(2027, 1, 1, 6), "monthdays,1,15"),
                                  {At(2027, 1, 15, 6), At(2027, 2, 1, 6), At(2027, 2, 15, 6)}},
                      // The 31st only in the months that have it, as cron runs it.
                      CStartsCase{"TheThirtyFirstSkipsShortMonths",
                                  V(At(2027, 1, 31, 6), "monthdays,31"),
                                  {At(2027, 3, 31, 6), At(2027, 5, 31, 6), At(2027, 7, 31, 6),
                                   At(2027, 8, 31, 6)}},
                      CStartsCase{"TheTwentyNinthSkipsACommonFebruary",
                                  V(At(2027, 1, 29, 0), "monthdays,29"),
                                  {At(2027, 3, 29), At(2027, 4, 29)}},
                      CStartsCase{"ADayListInAnyOrder",
                                  V(At(2027, 2, 28, 23, 59, 59), "monthdays,30,1"),
                                  {At(2027, 3, 1, 23, 59, 59), At(2027, 3, 30, 23, 59, 59)}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The counted catch-up lands where the walk does, over gaps of up to a
// lifetime, starts on and off their days, and the ends of the range.
TEST(MonthKinds, CountedEqualsWalkAtRandom) {
    // The seed is fixed, so a failure comes back on the next run with the same library.
    std::mt19937_64 Rng(2027);
    const auto Between = [&Rng](int64_t Lo, int64_t Hi) {
        return std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng);
    };
    // Numbers out of range are here on purpose, such as "lastday,40", "nthweekday,9,12" and
    // "monthdays,0": the count and the walk must agree on them too. "lastday,27" reaches the edge,
    // the 1st of a February with 28 days.
    const char* Rests[] = {"lastday",         "lastday,1",       "lastday,27",
                           "lastday,40",      "nthweekday,1,0",  "nthweekday,4,6",
                           "nthweekday,-1,3", "nthweekday,9,12", "monthdays,1,15",
                           "monthdays,31",    "monthdays,29,30", "monthdays,1,2,3,28,29,30,31",
                           "monthdays,0"};
    for (int I = 0; I < 20000; ++I) {
        const EpochSeconds Start = Clamp(Between(MinSeconds, MaxSeconds));
        // One round in ten spans up to 68 years, the others up to three, which keeps the walk
        // short. A gap below zero puts T before the rule's own start. The product needs 64 bits:
        // 68 * 366 * 86400 is 2150323200, more than the 2147483647 a 32-bit number holds.
        const int64_t Gap = I % 10 == 0 ? Between(-86400 * 400, int64_t{68} * 366 * 86400)
                                        : Between(-86400, int64_t{3} * 366 * 86400);
        // Added in 64 bits and clamped afterwards, so a start near either end of the range can
        // have a gap that points beyond it.
        const EpochSeconds T = Clamp(int64_t{Start} + Gap);
        const std::string Rest = Rests[Rng() % std::size(Rests)];
        const auto R =
            Rule(std::to_string(Start) + "," + std::to_string(Between(-5, 9000)) + "," + Rest);
        ASSERT_NE(R, nullptr) << Rest;
        // Both work from the same rule and the same T, so StartAfter must leave the rule as it
        // found it, or the walk would begin elsewhere.
        const CRule::CStep Counted = R->StartAfter(T), Walk = WalkStartAfter(*R, T);
        // The round, the kind, the start and T are printed, enough to build the failing case by
        // hand.
        ASSERT_EQ(Counted.Start, Walk.Start)
            << I << " " << Rest << " start " << Start << " T " << T;
        ASSERT_EQ(Counted.Next, Walk.Next) << I << " " << Rest;
    }
}

// A step back is the step forward undone, for a start on the rule's day.
TEST(MonthKinds, PreviousUndoesNext) {
    for (const char* Rest :
         {"lastday", "lastday,3", "nthweekday,2,1", "nthweekday,-1,0", "monthdays,5,31"}) {
        auto R = Rule(V(At(2026, 1, 1, 7, 30), Rest));
        ASSERT_NE(R, nullptr) << Rest;
        // 1 January 2026 is on none of these rules' days, and only a start on such a day can be
        // stepped back to. The first advance puts it on one: "lastday" moves to the 31st,
        // "monthdays,5,31" to the 5th.
        R->Advance(R->Start);
        for (int I = 0; I < 30; ++I) {
            const EpochSeconds Next = R->NextStartFrom(R->Start);
            // Start moves on only after this check, since it is the value the step back must
            // return to.
            EXPECT_EQ(R->PreviousStartFrom(Next), R->Start) << Rest << " " << FormatTimestamp(Next);
            R->Start = Next;
        }
    }
}

// Each reads and writes back as given; numbers out of range are noted.
TEST(MonthKinds, TimerLinesReadAndWriteBack) {
    for (const char* Value : {"100,60,lastday", "100,60,lastday,2", "100,60,nthweekday,1,1",
                              "100,60,nthweekday,-1,5", "100,60,monthdays,1,15,31"}) {
        std::string Out;
        // The text must come back unchanged, so a plain "lastday" may not gain a ",0" on the way.
        AppendTimerValue(Out, *Rule(Value));
        EXPECT_EQ(Out, Value);
    }
    // Keeps what the reader notes, so the test can tell a value taken with a remark from one taken
    // in silence.
    struct CNotes : CFieldReader {
        bool Listening() const override { return true; }
        void Note(const std::string& M) override { Heard += M + "\n"; }
        std::string Heard;
    };
    // One step past each limit: 28 days before the last would be day 0 of a short February, there
    // is no weekday number 0 in a month, the third value lacks its weekday, and no month has a
    // 32nd.
    for (const char* Value : {"100,60,lastday,28", "100,60,nthweekday,0,1", "100,60,nthweekday,1",
                              "100,60,monthdays,32"}) {
        CNotes Notes;
        // A bad number is noted but still yields a rule; the timer line is not thrown away.
        EXPECT_NE(ReadTimerValue(Value, Notes), nullptr) << Value;
        EXPECT_FALSE(Notes.Heard.empty()) << Value;
    }
}

} // namespace
} // namespace klumet
