// A period inside hours of chosen days: its starts through a day, a week and
// its ends, its counted catch-up against the walk, and its timer line.
#include "config/config_format.h"
#include "rules/day_range_kind.h"
#include "test_time.h"
#include "walk_rule.h"

#include <gtest/gtest.h>
#include <random>

namespace klumet {
namespace {

std::unique_ptr<CRule> Rule(const std::string& Value) {
    CQuietReader Quiet;
    return ReadTimerValue(Value, Quiet);
}

std::vector<EpochSeconds> Starts(CRule& R, int Count) {
    std::vector<EpochSeconds> Out;
    for (int I = 0; I < Count; ++I) {
        R.Advance(R.Start);
        Out.push_back(R.Start);
    }
    return Out;
}

// Every 15 minutes from 09:00 to 17:00, Monday to Friday; 2027-01-08 is a
// Friday.
TEST(DayRange, RunsInsideItsHoursOnItsDays) {
    auto R =
        Rule(std::to_string(At(2027, 1, 8, 16, 30)) + ",900,dayrange,900,32400,61200,1,2,3,4,5");
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(Starts(*R, 4),
              (std::vector<EpochSeconds>{At(2027, 1, 8, 16, 45), At(2027, 1, 8, 17),
                                         At(2027, 1, 11, 9), At(2027, 1, 11, 9, 15)}));
}

TEST(DayRange, OddCorners) {
    struct CCase {
        const char* Name;
        std::string Value;
        std::vector<EpochSeconds> Starts;
    };
    const std::string Friday = std::to_string(At(2027, 1, 8, 0, 0, 10));
    for (const CCase& C : std::initializer_list<CCase>{
             // Every day, and a start before the hours: the day's first.
             {"EveryDay",
              Friday + ",60,dayrange,3600,0,7200",
              {At(2027, 1, 8, 1), At(2027, 1, 8, 2), At(2027, 1, 9, 0), At(2027, 1, 9, 1)}},
             // A period that does not reach the end exactly stops before it.
             {"ThePeriodStopsBeforeTheEnd",
              Friday + ",60,dayrange,7000,3600,18000,5",
              {At(2027, 1, 8, 1), At(2027, 1, 8, 2, 56, 40), At(2027, 1, 8, 4, 53, 20),
               At(2027, 1, 15, 1)}},
             // No period, or the end before the start: once a day, at its first time.
             {"NoPeriod",
              Friday + ",60,dayrange,0,3600,7200",
              {At(2027, 1, 8, 1), At(2027, 1, 9, 1)}},
             {"EndBeforeStart",
              Friday + ",60,dayrange,60,7200,3600,6",
              {At(2027, 1, 9, 2), At(2027, 1, 16, 2)}},
             // A start off the grid steps onto it.
             {"OffTheGrid",
              std::to_string(At(2027, 1, 8, 9, 7)) + ",60,dayrange,900,32400,36000",
              {At(2027, 1, 8, 9, 15), At(2027, 1, 8, 9, 30)}}}) {
        auto R = Rule(C.Value);
        ASSERT_NE(R, nullptr) << C.Name;
        EXPECT_EQ(Starts(*R, static_cast<int>(C.Starts.size())), C.Starts) << C.Name;
    }
}

TEST(DayRange, CountedEqualsWalkAtRandom) {
    std::mt19937_64 Rng(17);
    const auto Between = [&Rng](int64_t Lo, int64_t Hi) {
        return std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng);
    };
    const char* Days[] = {"", ",1,2,3,4,5", ",0", ",6", ",0,1,2,3,4,5,6", ",3,9"};
    for (int I = 0; I < 20000; ++I) {
        const EpochSeconds Start = Clamp(Between(MinSeconds, MaxSeconds));
        // The walk takes a step a start: keep the gaps to some thousands of them.
        const int64_t Period = I % 7 == 0 ? Between(-10, 10) : Between(300, 86400);
        const int64_t Gap = Between(-86400, int64_t{10} * 86400);
        const EpochSeconds T = Clamp(int64_t{Start} + Gap);
        const int64_t From = Between(-100, 86500), Until = Between(-100, 86500);
        const std::string Value = std::to_string(Start) + "," + std::to_string(Between(-5, 900)) +
                                  ",dayrange," + std::to_string(Period) + "," +
                                  std::to_string(From) + "," + std::to_string(Until) +
                                  Days[Rng() % std::size(Days)];
        const auto R = Rule(Value);
        ASSERT_NE(R, nullptr) << Value;
        const CRule::CStep Counted = R->StartAfter(T), Walk = WalkStartAfter(*R, T);
        ASSERT_EQ(Counted.Start, Walk.Start) << I << " " << Value << " T " << T;
        ASSERT_EQ(Counted.Next, Walk.Next) << I << " " << Value;
    }
    // At the ends of the range.
    for (const EpochSeconds T : {MaxSeconds - 1, MaxSeconds}) {
        const auto R = Rule(std::to_string(MaxSeconds - 86400 * 3) + ",60,dayrange,600,0,86399");
        const CRule::CStep Counted = R->StartAfter(T), Walk = WalkStartAfter(*R, T);
        EXPECT_EQ(Counted.Start, Walk.Start);
        EXPECT_EQ(Counted.Next, Walk.Next);
    }
}

TEST(DayRange, PreviousUndoesNext) {
    auto R = Rule(std::to_string(At(2027, 1, 8, 9)) + ",60,dayrange,900,32400,61200,1,2,3,4,5");
    for (int I = 0; I < 200; ++I) {
        const EpochSeconds Next = R->NextStartFrom(R->Start);
        EXPECT_EQ(R->PreviousStartFrom(Next), R->Start) << FormatTimestamp(Next);
        R->Start = Next;
    }
}

TEST(DayRange, TheTimerLineReadsAndWritesBack) {
    for (const char* Value :
         {"100,60,dayrange,900,32400,61200,1,2,3,4,5", "100,60,dayrange,60,0,3600"}) {
        std::string Out;
        AppendTimerValue(Out, *Rule(Value));
        EXPECT_EQ(Out, Value);
    }
}

} // namespace
} // namespace klumet
