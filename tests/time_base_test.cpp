/*
 * Checks the conversion between calendar fields and seconds since 1970 in two ways: against known
 * dates, and against WalkEncode and WalkDecode, a second count of the same seconds that the direct
 * arithmetic must equal. The known dates pin the leap years, the carry of fields past their range,
 * the clamping at both ends and the days before 1970; the comparison covers the month boundaries
 * and a repeatable random sample. The remaining tests cover the text forms: timestamps as written,
 * and integers as ParseInt reads them, where text it does not accept gives 0.
 */
#include "config/number_text.h"
#include "rules/time_base.h"
#include "test_names.h"
#include "walk_calendar.h"

#include <gtest/gtest.h>
#include <random>

namespace klumet {
namespace {

// Takes the same arguments as EncodeSeconds, so that a test can hand one list of fields to both.
// The fields are bytes, so a day or an hour of up to 255 reaches the walk uncut.
EpochSeconds WalkEncode(int32_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute,
                        uint8_t Second) {
    return WalkEncode(CDateTime{Year, Month, Day, Hour, Minute, Second});
}

TEST(Calendar, LeapYears) {
    for (int32_t Y : {2000, 2024, 1996, 2400}) EXPECT_TRUE(IsLeapYear(Y)) << Y;
    // 1900 and 2100 divide by 4 and by 100 but not by 400, so they are common years; 2000 and 2400
    // above divide by 400 and are leap years.
    for (int32_t Y : {1900, 2023, 2100, 1970}) EXPECT_FALSE(IsLeapYear(Y)) << Y;
    EXPECT_EQ(SecondsInMonth(2024, 2), 29 * 86400);
    EXPECT_EQ(SecondsInMonth(2023, 2), 28 * 86400);
    EXPECT_EQ(SecondsInYear(2024), 366 * 86400);
}

TEST(Calendar, EncodeCases) {
    EXPECT_EQ(EncodeSeconds(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(EncodeSeconds(2038, 1, 19, 3, 14, 7), 2147483647);
    // A day past the month's end carries on into the next month: February 2024 has 29 days, so its
    // 31st is 2 March, while 29 February 2023 is one day too far and gives 1 March.
    EXPECT_EQ(EncodeSeconds(2024, 2, 31, 10, 0, 0), EncodeSeconds(2024, 3, 2, 10, 0, 0));
    EXPECT_EQ(EncodeSeconds(2023, 2, 29, 12, 0, 0), EncodeSeconds(2023, 3, 1, 12, 0, 0));
    EXPECT_EQ(DecodeSeconds(EncodeSeconds(2024, 2, 29, 12, 0, 0)),
              (CDateTime{2024, 2, 29, 12, 0, 0}));
    // Day 0 is the last day of the month before; hours past 23 carry too.
    EXPECT_EQ(EncodeSeconds(2024, 3, 0, 8, 0, 0), EncodeSeconds(2024, 2, 29, 8, 0, 0));
    EXPECT_EQ(EncodeSeconds(2024, 1, 1, 25, 0, 0), EncodeSeconds(2024, 1, 2, 1, 0, 0));
    // The largest value a byte holds, in four fields at once: day 255 of 2024 is 11 September, 255
    // hours add 10 days and 15 hours, 255 minutes 4:15 hours and 255 seconds 4:15 minutes, which
    // gives 2024-09-21 19:19:15.
    EXPECT_EQ(EncodeSeconds(2024, 1, 255, 255, 255, 255), WalkEncode(2024, 1, 255, 255, 255, 255));
}

TEST(Calendar, BeyondTheRangeClamps) {
    // The first second past 2147483647. Without the clamp a 32-bit count would wrap round to 1901.
    EXPECT_EQ(EncodeSeconds(2038, 1, 19, 3, 14, 8), MaxSeconds);
    EXPECT_EQ(EncodeSeconds(2100, 1, 1, 0, 0, 0), MaxSeconds);
    EXPECT_EQ(EncodeSeconds(1800, 1, 1, 0, 0, 0), MinSeconds);
}

TEST(Calendar, DecodeCases) {
    EXPECT_EQ(DecodeSeconds(86399), (CDateTime{1970, 1, 1, 23, 59, 59}));
    EXPECT_EQ(DecodeSeconds(86400), (CDateTime{1970, 1, 2, 0, 0, 0}));
    const EpochSeconds NewYear = EncodeSeconds(2024, 1, 1, 0, 0, 0);
    EXPECT_EQ(DecodeSeconds(NewYear - 1), (CDateTime{2023, 12, 31, 23, 59, 59}));
    EXPECT_EQ(DecodeSeconds(NewYear), (CDateTime{2024, 1, 1, 0, 0, 0}));
    EXPECT_EQ(DecodeSeconds(EncodeSeconds(2024, 1, 31, 10, 0, 0)),
              (CDateTime{2024, 1, 31, 10, 0, 0}));
}

TEST(Calendar, BeforeNineteenSeventyIsProlepticGregorian) {
    // Below zero the day must be rounded down: C++ division cuts -1 / 86400 to 0, which would be 1
    // January 1970, where second 86399 of day -1 is wanted.
    EXPECT_EQ(DecodeSeconds(-1), (CDateTime{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(DecodeSeconds(MinSeconds), (CDateTime{1901, 12, 13, 20, 45, 52}));
    EXPECT_EQ(EncodeSeconds(1969, 12, 31, 23, 59, 59), -1);
    EXPECT_EQ(FormatTimestamp(-86400), "1969/12/31 00:00:00");
    EXPECT_EQ(DayOfWeek(-1), 3); // Wednesday
}

TEST(Calendar, DirectArithmeticEqualsTheWalk) {
    // Every month boundary from 1970 to 2038, on both sides.
    for (int32_t Y = 1970; Y <= 2037; ++Y)
        for (uint8_t M = 1; M <= 12; ++M) {
            const EpochSeconds T = WalkEncode(Y, M, 1, 0, 0, 0);
            ASSERT_EQ(EncodeSeconds(Y, M, 1, 0, 0, 0), T) << Y << "-" << int(M);
            ASSERT_EQ(DecodeSeconds(T), WalkDecode(T)) << T;
            // At 1970-01-01 the second before would be -1; the comparison with the walk stays at 0
            // and later.
            if (T > 0) {
                ASSERT_EQ(DecodeSeconds(T - 1), WalkDecode(T - 1)) << T - 1;
            }
        }
    // A constant seed, so a failure comes back on the next run.
    std::mt19937 Rng(7);
    std::uniform_int_distribution<int32_t> AnyTime(0, MaxSeconds);
    for (int I = 0; I < 200000; ++I) {
        const EpochSeconds T = AnyTime(Rng);
        const CDateTime D = DecodeSeconds(T);
        ASSERT_EQ(D, WalkDecode(T)) << T;
        ASSERT_EQ(EncodeSeconds(D), T);
        // Day 0 to 39 and hour 0 to 29 go past both ends of a month and past the end of a day, so
        // the carry is compared too.
        const uint8_t Day = static_cast<uint8_t>(Rng() % 40),
                      Hour = static_cast<uint8_t>(Rng() % 30);
        // Keeps the carried date clear of the range's end: from January 2038 a day of 39 would
        // pass the last second, and the comparison would meet the clamp instead of the carry.
        if (D.Year < 2037) {
            ASSERT_EQ(EncodeSeconds(D.Year, D.Month, Day, Hour, D.Minute, D.Second),
                      WalkEncode(D.Year, D.Month, Day, Hour, D.Minute, D.Second));
        }
    }
}

TEST(Calendar, DayOfWeekStartsOnSunday) {
    EXPECT_EQ(DayOfWeek(0), 4);                                   // Thursday 1970-01-01
    EXPECT_EQ(DayOfWeek(EncodeSeconds(2024, 1, 1, 8, 0, 0)), 1);  // Monday
    EXPECT_EQ(DayOfWeek(EncodeSeconds(2024, 1, 7, 23, 0, 0)), 0); // Sunday
}

TEST(Timestamp, Format) {
    EXPECT_EQ(FormatTimestamp(0), "1970/01/01 00:00:00");
    EXPECT_EQ(FormatTimestamp(86400), "1970/01/02 00:00:00");
    EXPECT_EQ(FormatTimestamp(2147483647), "2038/01/19 03:14:07");
    EXPECT_EQ(FormatTimestamp(2147483647, '.', ':'), "2038.01.19 03:14:07");
    EXPECT_EQ(FormatTimestamp(MinSeconds).size(), 19u);
}

struct CParseCase {
    const char* Text;
    int32_t Value;
};

// GoogleTest finds this by its name and prints a case with it; otherwise it would print the
// struct's bytes, with a pointer in them that can differ from run to run.
void PrintTo(const CParseCase& C, std::ostream* Os) {
    *Os << '"' << C.Text << '"';
}

class ParseIntTest : public ::testing::TestWithParam<CParseCase> {};

TEST_P(ParseIntTest, Reads) {
    EXPECT_EQ(ParseInt(GetParam().Text), GetParam().Value) << '"' << GetParam().Text << '"';
}

// Blanks may lead but not trail, and a tab is no blank here. Hex is taken as a 32-bit pattern, so
// $FFFFFFFF is -1 and $80000000 the smallest value, while nine digits give 0. A decimal's
// magnitude must fit before its sign counts, so -2147483648 gives 0 as well. SpeltName keeps the
// names apart: CaseName would turn both "+7" and "-7" into "7", and GoogleTest wants each name
// once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIntTest,
    ::testing::Values(CParseCase{"  42", 42}, CParseCase{"42 ", 0}, CParseCase{"\t42", 0},
                      CParseCase{"+7", 7}, CParseCase{"-7", -7}, CParseCase{"$1F", 31},
                      CParseCase{"$1f", 31}, CParseCase{"$FFFFFFFF", -1},
                      CParseCase{"$80000000", MinSeconds}, CParseCase{"-$10", -16},
                      CParseCase{"$123456789", 0}, CParseCase{"2147483647", 2147483647},
                      CParseCase{"-2147483647", -2147483647}, CParseCase{"2147483648", 0},
                      CParseCase{"-2147483648", 0}, CParseCase{"99999999999999999999", 0},
                      CParseCase{"1e3", 0}, CParseCase{"0x10", 0}, CParseCase{"12abc", 0},
                      CParseCase{"3.5", 0}, CParseCase{"", 0}, CParseCase{"   ", 0},
                      CParseCase{"-", 0}, CParseCase{"$", 0}, CParseCase{"+-1", 0},
                      CParseCase{"007", 7}, CParseCase{"$A", 10}),
    [](const auto& Info) { return SpeltName(Info.param.Text); });

TEST(ParseInt, LooksAtTheFirst255CharactersOnly) {
    EXPECT_EQ(ParseInt(std::string(254, ' ') + "7"), 7);
    EXPECT_EQ(ParseInt(std::string(254, ' ') + "7x"), 7); // the "x" is past the look
    // Here the digit itself is character 256, so only blanks are read and the result is that of a
    // blank text.
    EXPECT_EQ(ParseInt(std::string(255, ' ') + "7"), 0);
}

} // namespace
} // namespace klumet
