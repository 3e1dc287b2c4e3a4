/*
 * Checks how timer rules move their start times, using fixed dates, rules linked into chains, and
 * random inputs. The chain tests follow the order of one pass: CatchUp drops occurrences whose
 * window is over, InWindow tells whether the current one is open, and Advance then moves past the
 * pass time. The kind tests pin the calendar arithmetic of single rules and the reading of day
 * lists. StartAfter jumps straight to its result, so the last group compares it with
 * WalkStartAfter, which serves as the slow reference, up to both ends of the time range.
 */
#include "config/config_format.h"
#include "rules/rule_kinds.h"
#include "test_time.h"
#include "walk_rule.h"

#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <vector>

namespace klumet {
namespace {

// Successive starts of a rule, as Advance moves it one occurrence at a time.
std::vector<EpochSeconds> Starts(CRule& R, int Count) {
    std::vector<EpochSeconds> Out;
    for (int I = 0; I < Count; ++I) {
        // Advance goes strictly past its argument, so passing the rule's own start moves it by
        // exactly one occurrence. The start the rule came with is therefore not in the result, and
        // R is left at the last one.
        R.Advance(R.Start);
        Out.push_back(R.Start);
    }
    return Out;
}

TEST(RuleModel, WorkedExampleOfAPeriodicalRule) {
    struct CRow {
        EpochSeconds Pass;
        bool InWindow;
        EpochSeconds StartAfter;
        int32_t Wait;
    };
    // Both scenarios begin alike and differ only in the last pass. At 00:30 on the 3rd the
    // one-hour window is open, and 84600 s (23.5 h) remain to the 4th. At 01:30 it is over, so
    // CatchUp has already moved to the 4th, 81000 s away.
    for (const auto& Rows :
         {std::vector<CRow>{{At(2024, 1, 1), true, At(2024, 1, 2), 86400},
                            {At(2024, 1, 3, 0, 30), true, At(2024, 1, 4), 84600}},
          std::vector<CRow>{{At(2024, 1, 1), true, At(2024, 1, 2), 86400},
                            {At(2024, 1, 3, 1, 30), false, At(2024, 1, 4), 81000}}}) {
        // A new rule for each scenario, but one rule for all its rows: the second pass starts from
        // the January 2 start that the first one left.
        CPeriodical R(At(2024, 1, 1), 3600, 86400);
        for (const CRow& Row : Rows) {
            R.CatchUp(Row.Pass);
            // Must be asked between CatchUp and Advance: after Advance the start lies later than
            // the pass, and the window would look closed.
            EXPECT_EQ(R.InWindow(Row.Pass), Row.InWindow) << FormatTimestamp(Row.Pass);
            R.Advance(Row.Pass);
            EXPECT_EQ(R.Start, Row.StartAfter) << FormatTimestamp(Row.Pass);
            EXPECT_EQ(R.EarliestStart() - Row.Pass, Row.Wait);
        }
    }
}

TEST(RuleModel, AdvanceMovesPastTButNotFurther) {
    CPeriodical R(1000, 10, 100);
    R.Advance(1000); // a start equal to T moves on
    EXPECT_EQ(R.Start, 1100);
    R.Advance(1050); // a start already later stays
    EXPECT_EQ(R.Start, 1100);
    R.Advance(1399);
    EXPECT_EQ(R.Start, 1400);
    EXPECT_FALSE(R.Done);
}

TEST(RuleModel, RulesThatStopMoving) {
    // A period of 0 can't lead anywhere, so the rule is done even when T is before its start. A
    // negative period leads backwards: the start stays, yet the rule doesn't count as done.
    CPeriodical Zero(500, 60, 0);
    Zero.Advance(0); // before its occurrence
    EXPECT_TRUE(Zero.Done);
    EXPECT_EQ(Zero.Start, 500);
    CPeriodical Backwards(500, 60, -5);
    Backwards.Advance(10000);
    EXPECT_FALSE(Backwards.Done);
    EXPECT_EQ(Backwards.Start, 500);
    // A once rule behaves like a periodical one whose step is minus its window. Window 0 gives a
    // step of 0 and ends the rule, window 60 steps backwards and leaves the start alone, and
    // window -7 goes 500, 507, 514, 521.
    COnce Empty(500, 0);
    Empty.Advance(400);
    EXPECT_TRUE(Empty.Done);
    EXPECT_FALSE(Empty.InWindow(500));
    COnce Long(500, 60);
    Long.Advance(1000);
    EXPECT_FALSE(Long.Done);
    EXPECT_EQ(Long.Start, 500);
    // The window is half open: 500 + 60 = 560 is the first second outside it.
    EXPECT_TRUE(Long.InWindow(559));
    EXPECT_FALSE(Long.InWindow(560));
    COnce Negative(500, -7); // steps forward by 7 without ever being in its window
    Negative.Advance(520);
    EXPECT_EQ(Negative.Start, 521);
    EXPECT_FALSE(Negative.InWindow(521));
}

// Takes ownership of both and replaces whatever followed Head, so a longer chain is built from its
// end, with the inner Chain call as Second.
std::unique_ptr<CRule> Chain(std::unique_ptr<CRule> Head, std::unique_ptr<CRule> Second) {
    Head->Next = std::move(Second);
    return Head;
}

TEST(RuleModel, CatchUpLooksAtTheHeadOnly) {
    // Only the second rule's window has ended: nothing moves.
    auto C = Chain(std::make_unique<CPeriodical>(1000, 600, 3600),
                   std::make_unique<CPeriodical>(900, 10, 3600));
    // The head's window runs to 1600, so it is still open at 1000. The second rule's ended at 910,
    // but that alone doesn't trigger a catch-up; Advance, in contrast, moves both rules.
    C->CatchUp(1000);
    EXPECT_EQ(C->Next->Start, 900);
    C->Advance(1000);
    EXPECT_EQ(C->Start, 4600);
    EXPECT_EQ(C->Next->Start, 4500);
}

TEST(RuleModel, CatchUpUsesTheHeadsWindowForTheWholeChain) {
    // Head window 100 ended at 1100; T - 100 = 1950: the second rule's occurrence
    // at 1900 is skipped although its own window (1000 s) is still open at 2050.
    auto C = Chain(std::make_unique<CPeriodical>(1000, 100, 5000),
                   std::make_unique<CPeriodical>(1900, 1000, 5000));
    C->CatchUp(2050);
    EXPECT_EQ(C->Start, 6000);
    EXPECT_EQ(C->Next->Start, 6900);
    EXPECT_FALSE(C->InWindow(2050));
}

TEST(RuleModel, WindowZeroCatchesUpAtItsStart) {
    CPeriodical R(1000, 0, 60);
    R.CatchUp(999);
    EXPECT_EQ(R.Start, 1000);
    // With window 0 the window ends at the second it starts, so a pass at 1000 already finds it
    // over and the occurrence is skipped.
    R.CatchUp(1000);
    EXPECT_EQ(R.Start, 1060);
}

TEST(RuleModel, EarliestStartCountsStoppedRulesInThePast) {
    auto C = Chain(std::make_unique<CPeriodical>(5000, 10, 60), std::make_unique<COnce>(100, 50));
    // The periodical rule moves to 6020, while the once rule would step back by 50 and so stays at
    // 100. The minimum is taken over the whole chain, stopped rules included.
    C->Advance(6000);
    EXPECT_EQ(C->EarliestStart(), 100);
}

TEST(RuleModel, AMillionRuleChainNeedsNoDeepStack) {
    std::unique_ptr<CRule> Head;
    for (int I = 0; I < 1000000; ++I) {
        auto R = std::make_unique<CPeriodical>(I, 10, 1000000);
        // Each new rule goes in front, so rule 999999 ends up as the head and rule 0 as the tail.
        R->Next = std::move(Head);
        Head = std::move(R);
    }
    // The head's window is long over, so the chain moves past 2000000 - 10 = 1999990. That puts
    // rule 0 at 2000000, and the Advance to the same second then takes it to 3000000.
    Head->CatchUp(2000000);
    Head->Advance(2000000);
    // Rule 0 sat on 2000000 and moved on; rule 1 is next, at 2000001.
    EXPECT_EQ(Head->EarliestStart(), 2000001);
    EXPECT_FALSE(Head->InWindow(1));
    std::string Text;
    AppendTimerLines(Text, Head.get());
    // Written from the tail: the rule added first comes first.
    EXPECT_EQ(Text.substr(0, 40), "timer=3000000,10,periodical,1000000\r\ntim");
    // Freeing the chain is part of the check: if each rule's destructor simply destroyed the next,
    // the calls would nest a million deep.
    Head.reset();
}

// The walk from the tail gives every rule once, the last of the chain
// first, whatever the chain's length against the pieces it is read in.
TEST(RuleModel, TheWalkFromTheTailGivesEveryRuleOnceInReverse) {
    // The lengths sit just below, on and just above multiples of 256, where an error at the edge
    // of a piece would lose or repeat a rule. Length 0 passes a null head, which must give no
    // rules.
    for (const int Length : {0, 1, 2, 255, 256, 257, 511, 512, 513, 1000, 65537}) {
        std::unique_ptr<CRule> Head;
        for (int I = 0; I < Length; ++I) {
            auto R = std::make_unique<COnce>(I, 1);
            R->Next = std::move(Head);
            Head = std::move(R);
        }
        std::vector<EpochSeconds> Seen, Want(static_cast<size_t>(Length));
        std::iota(Want.begin(), Want.end(), 0); // the tail holds rule 0
        ForEachFromTail(Head.get(), [&Seen](const CRule& R) { Seen.push_back(R.Start); });
        EXPECT_EQ(Seen, Want) << Length;
        Seen.clear();
        CFromTail<const CRule> Cursor(Head.get());
        while (const CRule* R = Cursor.Next()) Seen.push_back(R->Start);
        EXPECT_EQ(Seen, Want) << Length;
    }
}

TEST(RuleModel, WriteTimerGoesFromTheTailAndSkipsFinishedOnceRules) {
    auto C = Chain(std::make_unique<CYearly>(3, 30),
                   Chain(std::make_unique<COnce>(2, 0),
                         std::make_unique<CWeekly>(1, 10, ReadDayList("3,1,3"))));
    // The starts are already later than 0 and stay put. The call is there to mark the once rule
    // with window 0 as done, which is what keeps it out of the text.
    C->Advance(0);
    std::string Text;
    AppendTimerLines(Text, C.get());
    EXPECT_EQ(Text, "timer=1,10,weekly,1,3\r\ntimer=3,30,yearly\r\n");
}

TEST(RuleKinds, Monthly) {
    // A day the next month lacks carries over: February 31, 2024 is 2 days past the 29th, so March
    // 2. The rule then keeps the 2nd and doesn't return to the 31st.
    CMonthly R(At(2024, 1, 31, 10), 60);
    EXPECT_EQ(Starts(R, 3), (std::vector<EpochSeconds>{At(2024, 3, 2, 10), At(2024, 4, 2, 10),
                                                       At(2024, 5, 2, 10)}));
    EXPECT_EQ(CMonthly(At(2023, 1, 30, 9), 1).NextStart(), At(2023, 3, 2, 9));
    EXPECT_EQ(CMonthly(At(2024, 1, 30, 9), 1).NextStart(), At(2024, 3, 1, 9));
    EXPECT_EQ(CMonthly(At(2024, 12, 15, 9), 1).NextStart(), At(2025, 1, 15, 9));
}

TEST(RuleKinds, YearlyFromTheTwentyNinthOfFebruary) {
    // February 29, 2025 carries to March 1, and later steps count from there, so even the leap
    // year 2028 gives March 1.
    CYearly R(At(2024, 2, 29, 6, 30), 60);
    EXPECT_EQ(Starts(R, 4),
              (std::vector<EpochSeconds>{At(2025, 3, 1, 6, 30), At(2026, 3, 1, 6, 30),
                                         At(2027, 3, 1, 6, 30), At(2028, 3, 1, 6, 30)}));
}

TEST(RuleKinds, Weekly) {
    CWeekly TueFri(At(2024, 1, 1, 8), 60, ReadDayList("2,5")); // Monday
    EXPECT_EQ(Starts(TueFri, 3),
              (std::vector<EpochSeconds>{At(2024, 1, 2, 8), At(2024, 1, 5, 8), At(2024, 1, 9, 8)}));
    const EpochSeconds Tuesday = At(2024, 1, 30, 20, 15);
    EXPECT_EQ(CWeekly(Tuesday, 1, ReadDayList("5")).NextStart(), At(2024, 2, 2, 20, 15));
    // With no day chosen the rule falls back to the same weekday a week later.
    EXPECT_EQ(CWeekly(Tuesday, 1, ReadDayList("")).NextStart(), At(2024, 2, 6, 20, 15));
    EXPECT_EQ(CWeekly(Tuesday, 1, ReadDayList("0,1,2,3,4,5,6")).NextStart(),
              At(2024, 1, 31, 20, 15));
    EXPECT_EQ(CWeekly(At(2024, 1, 6, 12), 1, ReadDayList("0")).NextStart(),
              At(2024, 1, 7, 12)); // Saturday to Sunday
}

TEST(RuleKinds, DayLists) {
    struct CCase {
        const char* List;
        uint8_t Days;
    };
    // Bit N stands for day N, with 0 for Sunday. An empty or unreadable item between commas counts
    // as day 0, so "2," gives days 2 and 0, while a wholly empty list gives no day. Numbers
    // outside 0 to 6 are dropped. A blank is accepted before a number but not after it.
    for (const CCase& C :
         {CCase{"2,", 0b101}, CCase{"1,,3", 0b1011}, CCase{"1,3,", 0b1011}, CCase{"7", 0},
          CCase{"-1", 0}, CCase{"300", 0}, CCase{"", 0}, CCase{"3,1,3", 0b1010},
          CCase{" 4", 0b10000}, CCase{"4 ", 0b1}, CCase{"x", 0b1}, CCase{",", 0b1}})
        EXPECT_EQ(ReadDayList(C.List), C.Days) << '"' << C.List << '"';
}

TEST(RuleKinds, PeriodicalStaysOnItsGrid) {
    CPeriodical R(At(2024, 1, 1, 0, 17), 60, 3600);
    R.Advance(At(2024, 6, 1, 12, 0));
    EXPECT_EQ(R.Start, At(2024, 6, 1, 12, 17));
    R.Advance(At(2024, 6, 1, 12, 17));
    EXPECT_EQ(R.Start, At(2024, 6, 1, 13, 17));
}

// Every kind's jump lands where the plain walk does, Done flag included.
TEST(RuleKinds, JumpEqualsWalk) {
    std::mt19937 Rng(42);
    auto Pick = [&Rng](std::initializer_list<int64_t> Ends) {
        std::vector<int64_t> E(Ends);
        // Each value falls within 5000000 s after one of the given ends, so starts and times
        // cluster where clamping and sign changes matter. The cast to a signed type keeps the sum
        // from being done in unsigned arithmetic, since some ends are negative.
        const int64_t Lo = E[Rng() % E.size()], Hi = Lo + static_cast<int64_t>(Rng() % 5000000);
        return Clamp(std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng));
    };
    int Compared = 0;
    for (int I = 0; I < 20000; ++I) {
        const EpochSeconds Start =
            Pick({0, 1700000000, MaxSeconds - 4000000, MinSeconds, -3000000});
        const EpochSeconds T = Pick({0, 1700000000, MaxSeconds - 4000000, Start, MinSeconds});
        const int32_t Window = static_cast<int32_t>(static_cast<int64_t>(Rng() % 20001) - 10000);
        const int32_t Period = static_cast<int32_t>(static_cast<int64_t>(Rng() % 200001) - 1000);
        std::unique_ptr<CRule> R;
        switch (I % 5) {
        case 0:
            R = std::make_unique<COnce>(Start, Window);
            break;
        case 1:
            R = std::make_unique<CPeriodical>(Start, Window, Period);
            break;
        case 2:
            R = std::make_unique<CMonthly>(Start, Window);
            break;
        case 3:
            R = std::make_unique<CYearly>(Start, Window);
            break;
        default:
            R = std::make_unique<CWeekly>(Start, Window, ReadDayList(std::to_string(Rng() % 7)));
            break;
        }
        // The walk may take millions of steps; keep those that take at most 200000.
        if (R->Start <= T && I % 5 <= 1) {
            // Widened before the sign is changed, so the negation can't overflow. Only the once
            // and periodical kinds can have steps of a few seconds; the calendar kinds step by at
            // least a day.
            const int64_t Step = I % 5 == 0 ? -int64_t{Window} : Period;
            if (Step > 0 && (int64_t{T} - R->Start) / Step > 200000) continue;
        }
        const CRule::CStep Jump = R->StartAfter(T), Walk = WalkStartAfter(*R, T);
        ASSERT_EQ(Jump.Start, Walk.Start) << I << " start " << Start << " T " << T;
        // Next equal to Start means that the rule can't move any more, which is what Done records.
        ASSERT_EQ(Jump.Next == Jump.Start, Walk.Next == Walk.Start) << I;
        ++Compared;
    }
    // Guards the filter above: if it skipped too many of the 20000 rules, the test would pass
    // while comparing little.
    EXPECT_GT(Compared, 15000);
}

// The calendar kinds count their steps; each hard case lands where the walk
// does, with the same next start and the same end at the limit.
struct CCountCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* Name;
    int Kind; // 0 monthly, 1 yearly, 2 weekly
    EpochSeconds Start;
    EpochSeconds T;
    const char* Days = "";
    EpochSeconds Expected = 0; // worked out by hand where given
};

std::unique_ptr<CRule> MakeCalendar(int Kind, EpochSeconds Start, int32_t Window,
                                    const char* Days) {
    if (Kind == 0) return std::make_unique<CMonthly>(Start, Window);
    if (Kind == 1) return std::make_unique<CYearly>(Start, Window);
    return std::make_unique<CWeekly>(Start, Window, ReadDayList(Days));
}

class CountedTest : public ::testing::TestWithParam<CCountCase> {};

TEST_P(CountedTest, EqualsTheWalk) {
    const CCountCase& C = GetParam();
    const auto R = MakeCalendar(C.Kind, C.Start, 60, C.Days);
    const CRule::CStep Counted = R->StartAfter(C.T), Walk = WalkStartAfter(*R, C.T);
    EXPECT_EQ(Counted.Start, Walk.Start) << FormatTimestamp(Walk.Start);
    EXPECT_EQ(Counted.Next, Walk.Next);
    // 0 means that no date was given; a case that really expects second 0 would get only the
    // comparison with the walk.
    if (C.Expected != 0) {
        EXPECT_EQ(Counted.Start, C.Expected) << FormatTimestamp(Counted.Start);
    }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CCountCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const CCountCase& C, std::ostream* Os) {
    *Os << C.Name;
}

INSTANTIATE_TEST_SUITE_P(
    HardCases, CountedTest,
    ::testing::Values(
        // The 31st carries past February into March and stays on the 3rd
        // (the 2nd in a leap year), then counts months.
        CCountCase{"ThirtyFirstAcrossACommonFebruary", 0, At(2023, 1, 31, 6), At(2023, 3, 10), "",
                   At(2023, 4, 3, 6)},
        CCountCase{"ThirtyFirstAcrossALeapFebruary", 0, At(2024, 1, 31, 6), At(2030, 7, 1), "",
                   At(2030, 7, 2, 6)},
        CCountCase{"ThirtyFirstIntoAThirtyDayMonth", 0, At(2023, 3, 31, 6), At(2040, 1, 1)},
        CCountCase{"Thirtieth", 0, At(2023, 1, 30, 23, 59, 59), At(2031, 2, 28, 23, 59, 59), "",
                   At(2031, 3, 2, 23, 59, 59)},
        CCountCase{"TwentyNinthThroughLeapYears", 0, At(2000, 1, 29), At(2003, 5, 5)},
        CCountCase{"TwentyNinthOfFebruaryMonthly", 0, At(2000, 2, 29, 12), At(2037, 12, 31)},
        CCountCase{"MonthlyBefore1970", 0, At(1901, 12, 31, 12), At(1969, 12, 31, 23, 59, 59)},
        CCountCase{"MonthlyTEqualToAStart", 0, At(2020, 1, 15, 8), At(2025, 6, 15, 8), "",
                   At(2025, 7, 15, 8)},
        CCountCase{"MonthlyGapOfNothing", 0, At(2020, 1, 15, 8), At(2020, 1, 15, 7), "",
                   At(2020, 1, 15, 8)},
        CCountCase{"MonthlyGapOfOne", 0, At(2020, 1, 15, 8), At(2020, 1, 15, 8), "",
                   At(2020, 2, 15, 8)},
        CCountCase{"MonthlyReachesTheLimit", 0, At(2000, 1, 19, 3, 14, 8), MaxSeconds},
        CCountCase{"MonthlyEndsAtTheLimit", 0, At(2037, 12, 19, 3, 14, 7), MaxSeconds - 1},
        CCountCase{"LeapDayYearly", 1, At(2000, 2, 29, 18), At(2030, 1, 1), "", At(2030, 3, 1, 18)},
        CCountCase{"LeapDayYearlyOverCenturies", 1, At(1904, 2, 29), At(2037, 6, 1)},
        CCountCase{"YearlyBefore1970", 1, At(1901, 12, 24, 18), At(1969, 12, 24, 18), "",
                   At(1970, 12, 24, 18)},
        CCountCase{"YearlyEndsAtTheLimit", 1, At(1938, 1, 19, 3, 14, 7), MaxSeconds},
        CCountCase{"YearlyPastTheLimit", 1, At(1938, 1, 19, 3, 14, 8), MaxSeconds},
        CCountCase{"WeeklyOneDay", 2, At(2001, 1, 1, 7, 30), At(2026, 12, 22), "3",
                   At(2026, 12, 23, 7, 30)},
        CCountCase{"WeeklyAllDays", 2, At(2001, 1, 1, 7, 30), At(2026, 12, 22, 7, 30),
                   "0,1,2,3,4,5,6", At(2026, 12, 23, 7, 30)},
        CCountCase{"WeeklyNoDays", 2, At(2001, 1, 1, 7, 30), At(2026, 12, 22), ""},
        CCountCase{"WeeklyRepeatsAndOutOfRange", 2, At(2001, 1, 3), At(2026, 12, 22), "5,5,9,-1,1"},
        CCountCase{"WeeklyStartNotOnAChosenDay", 2, At(2025, 1, 2, 9), At(2025, 1, 2, 9), "1",
                   At(2025, 1, 6, 9)},
        CCountCase{"WeeklyBefore1970", 2, At(1901, 12, 14), At(1969, 12, 31), "0,6"},
        CCountCase{"WeeklyToTheLimit", 2, At(2037, 1, 1), MaxSeconds, "2"},
        CCountCase{"WeeklyFromTheLowestSecond", 2, MinSeconds, MaxSeconds - 5, "4"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A hundred thousand random rules, gaps of up to 68 years, against the walk.
TEST(RuleKinds, CountedEqualsWalkAtRandom) {
    std::mt19937_64 Rng(2026);
    const auto Between = [&Rng](int64_t Lo, int64_t Hi) {
        return std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng);
    };
    const char* DayLists[] = {"", "0", "6", "1,3,5", "0,1,2,3,4,5,6", "2,2", "9", "1,,4", "3,7,-2"};
    for (int I = 0; I < 100000; ++I) {
        const int Kind = I % 3;
        const EpochSeconds Start = Clamp(Between(MinSeconds, MaxSeconds));
        // I % 10 and I % 3 share no factor, so the short gaps reach all three kinds. The product
        // is 2150323200, too large for 32 bits, hence int64_t.
        const int64_t Gap = I % 10 == 0 ? Between(-86400 * 400, 86400 * 400)
                                        : Between(-86400, int64_t{68} * 366 * 86400);
        const EpochSeconds T = Clamp(int64_t{Start} + Gap);
        const int32_t Window = static_cast<int32_t>(Between(-100, 100000));
        const auto R = MakeCalendar(Kind, Start, Window, DayLists[Rng() % std::size(DayLists)]);
        const CRule::CStep Counted = R->StartAfter(T), Walk = WalkStartAfter(*R, T);
        ASSERT_EQ(Counted.Start, Walk.Start)
            << I << " kind " << Kind << " start " << Start << " T " << T;
        ASSERT_EQ(Counted.Next, Walk.Next) << I; // and so the same Done
    }
}

TEST(RuleKinds, NearTheLimitRulesStopAtTheLastSecond) {
    CPeriodical R(MaxSeconds - 10, 5, 7);
    // The steps go from MaxSeconds - 10 to MaxSeconds - 3, and the next would pass the end by 4,
    // so it is clamped to MaxSeconds. No later start exists, and the rule is done.
    R.Advance(MaxSeconds - 1);
    EXPECT_EQ(R.Start, MaxSeconds);
    EXPECT_TRUE(R.Done);
    CPeriodical Wide(MaxSeconds - 10, MaxSeconds, 7);
    EXPECT_TRUE(Wide.InWindow(MaxSeconds - 1)); // Start + Window is clamped, not wrapped
    EXPECT_FALSE(CPeriodical(MinSeconds, -5, 1).InWindow(MinSeconds));
}

TEST(RuleKinds, CatchingUpFromNineteenSeventyIsImmediate) {
    CPeriodical R(0, 1, 1);
    // Walking would take about 1.8 billion one-second steps. The window of 1 makes CatchUp move
    // past 1766399999, so it lands on the pass time itself.
    R.CatchUp(1766400000);
    EXPECT_EQ(R.Start, 1766400000);
    R.Advance(1766400000);
    EXPECT_EQ(R.Start, 1766400001);
}

} // namespace
} // namespace klumet
