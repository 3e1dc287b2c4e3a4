/*
 * Turns a phrase such as "daily 09:00" into a timer value and its first start, and single moments
 * from text to seconds and back. TimerFromPhrase puts the lower-case words into a CParse, which
 * the branch for the kind then consumes; the branch settles Start and leaves in Make how to build
 * the rule. After it come the steps common to the kinds: the window, the check for words left
 * over, the range check and the writing of the rule. Start is kept in 64 bits until the range
 * check has passed.
 */
#include "check/timer_phrase.h"

#include "config/config_format.h"
#include "host/ascii.h"

#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <vector>

namespace klumet {

namespace {

std::vector<std::string> Words(std::string_view Text) {
    std::vector<std::string> Out;
    std::string Word;
    for (char C : Text) {
        if (C == ' ' || C == '\t') {
            if (!Word.empty()) Out.push_back(std::move(Word)), Word.clear();
        } else {
            Word += AsciiLower(C);
        }
    }
    if (!Word.empty()) Out.push_back(std::move(Word));
    return Out;
}

// Why a moment cannot be a start: it lies outside the seconds klumet counts.
std::string OutOfRange(int64_t T, const std::string& What = "the start") {
    if (T > MaxSeconds)
        return What + " lies beyond 2038-01-19 03:14:07, the last moment klumet knows";
    if (T < MinSeconds)
        return What + " lies before 1901-12-13 20:45:52, the first moment klumet knows";
    return {};
}

// Digits only, at most Max of them; -1 otherwise.
int64_t Digits(std::string_view S, size_t Max = 9) {
    // Nine digits stay below 2147483648, so the result fits 32 bits; a caller that allows 10 must
    // check the range itself. An empty text is -1, which is how a missing number or a trailing
    // comma is caught further on.
    if (S.empty() || S.size() > Max) return -1;
    int64_t V = 0;
    for (char C : S) {
        if (C < '0' || C > '9') return -1;
        V = V * 10 + (C - '0');
    }
    return V;
}

bool ParseDate(std::string_view S, int32_t& Y, int& M, int& D) {
    if (S.size() != 10 || S[4] != '-' || S[7] != '-') return false;
    const int64_t Year = Digits(S.substr(0, 4)), Month = Digits(S.substr(5, 2)),
                  Day = Digits(S.substr(8, 2));
    // A year after 2038 is read, and refused below with its reason.
    if (Year < 1901 || Month < 1 || Month > 12 || Day < 1) return false;
    // Compares days in seconds with the month's length: 29 February 2023 is 2505600 against
    // 2419200 and is refused. Y, M and D are written after the last check, so a failure leaves
    // them alone.
    if (Day * 86400 > SecondsInMonth(static_cast<int32_t>(Year), static_cast<uint8_t>(Month)))
        return false;
    Y = static_cast<int32_t>(Year), M = static_cast<int>(Month), D = static_cast<int>(Day);
    return true;
}

// Seconds since midnight of "HH:MM" or "HH:MM:SS" (the hour may have one
// digit: "2:30"); -1 when it is neither.
int32_t ParseClock(std::string_view Text) {
    std::string S;
    if (Text.size() > 1 && Text[1] == ':') S.push_back('0'); // "2:30"
    S.append(Text);
    // With the zero put in front, the length tells the two forms apart: 5 or 8 characters, with
    // the parts at fixed places. "24:00" and a second of 60 are refused below.
    if (S.size() != 5 && S.size() != 8) return -1;
    if (S[2] != ':' || (S.size() == 8 && S[5] != ':')) return -1;
    const int64_t H = Digits(S.substr(0, 2)), M = Digits(S.substr(3, 2)),
                  Sec = S.size() == 8 ? Digits(S.substr(6, 2)) : 0;
    if (H < 0 || H > 23 || M < 0 || M > 59 || Sec < 0 || Sec > 59) return -1;
    return static_cast<int32_t>(H * 3600 + M * 60 + Sec);
}

// Seconds of a unit letter; 0 when it is none.
int64_t UnitSeconds(char C) {
    switch (C) {
    case 's':
        return 1;
    case 'm':
        return 60;
    case 'h':
        return 3600;
    case 'd':
        return 86400;
    default:
        return 0;
    }
}

// "15m", "1h30m", "90" (seconds) and the like, in seconds; -1 when it is no
// duration.
int64_t ParseDuration(std::string_view S) {
    if (S.empty()) return -1;
    // Without a unit at the end the whole text must be a number of seconds, so "1h30" is refused
    // and not read as an hour and 30 seconds.
    if (UnitSeconds(S.back()) == 0) {
        const int64_t N = Digits(S);
        return N <= 0 || N > MaxSeconds ? -1 : N;
    }
    int64_t Seconds = 0;
    size_t I = 0;
    // Adds up pairs of number and letter: "1h30m" is 3600 + 1800 = 5400. A letter without digits
    // gives -1 from Digits. The sum is checked after each pair, and since one pair adds at most
    // 999999999 * 86400, 64 bits cannot overflow.
    while (I < S.size()) {
        size_t End = I;
        while (End < S.size() && S[End] >= '0' && S[End] <= '9') ++End;
        if (End == S.size() || UnitSeconds(S[End]) == 0) return -1;
        const int64_t N = Digits(S.substr(I, End - I));
        if (N < 0) return -1;
        Seconds += N * UnitSeconds(S[End]);
        if (Seconds > MaxSeconds) return -1;
        I = End + 1;
    }
    return Seconds > 0 ? Seconds : -1;
}

// A day by its name, whole or its first three letters (the words are lower
// case already), or by its number.
int DayNumber(std::string_view S) {
    for (int D = 0; D < 7; ++D) {
        const std::string Name = AsciiLower(DayName(D));
        if (S == Name || S == Name.substr(0, 3)) return D;
    }
    if (S.size() == 1 && S[0] >= '0' && S[0] <= '6') return S[0] - '0';
    return -1;
}

// "first" to "fourth" as 1 to 4, "last" as -1; 0 for any other word.
int NthWord(std::string_view S) {
    static const char* const Words[] = {"first", "second", "third", "fourth"};
    for (int N = 0; N < 4; ++N)
        if (S == Words[N]) return N + 1;
    return S == "last" ? -1 : 0;
}

// A day list into bits; 0 when it is not one.
uint8_t ParseDays(std::string_view S) {
    uint8_t Bits = 0;
    size_t I = 0;
    while (I <= S.size()) {
        const size_t Comma = std::min(S.find(',', I), S.size());
        const std::string_view Item = S.substr(I, Comma - I);
        const size_t Dash = Item.find('-');
        const int From = DayNumber(Item.substr(0, Dash));
        const int To = Dash == std::string_view::npos ? From : DayNumber(Item.substr(Dash + 1));
        if (From < 0 || To < 0) return 0;
        for (int D = From;; D = (D + 1) % 7) {
            Bits |= static_cast<uint8_t>(1u << D);
            if (D == To) break;
        }
        I = Comma + 1;
    }
    return Bits;
}

EpochSeconds Midnight(EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    return EncodeSeconds(D.Year, D.Month, D.Day);
}

// The words and the place reached in them. Take does not check for the end, so More has to be
// asked first. Fail keeps the first reason and returns false, so a reader can return it directly.
// Moment and TimeOfDay may have consumed words when they fail, and their callers give up then.
struct CParse {
    std::vector<std::string> W;
    size_t At = 0;
    std::string Error;
    bool More() const { return At < W.size(); }
    const std::string& Take() { return W[At++]; }
    bool Fail(std::string Why) {
        if (Error.empty()) Error = std::move(Why);
        return false;
    }
    bool Moment(int32_t& Y, int& M, int& D, int32_t& Clock, const char* What) {
        if (!More() || !ParseDate(Take(), Y, M, D))
            return Fail(std::string("expected a date YYYY-MM-DD ") + What);
        if (!More() || (Clock = ParseClock(Take())) < 0)
            return Fail("expected a time HH:MM or HH:MM:SS after the date");
        return true;
    }
    bool TimeOfDay(int32_t& Clock, const char* After) {
        if (!More() || (Clock = ParseClock(Take())) < 0)
            return Fail(std::string("expected a time HH:MM or HH:MM:SS after ") + After);
        return true;
    }
};

} // namespace

// Failure is told by Error; Value and First are written at the very end, after the last check, so
// a failed phrase leaves them at their defaults. Words left over are refused, so a branch must
// consume its own.
CTimerPhrase TimerFromPhrase(std::string_view Phrase, EpochSeconds Now) {
    CTimerPhrase Out;
    CParse P{Words(Phrase), 0, {}};
    const auto Failed = [&](std::string Why) {
        Out.Error = std::move(Why);
        return Out;
    };
    if (!P.More()) return Failed("expected once, every, hourly, daily, weekly, monthly or yearly");
    const std::string Kind = P.Take();
    const int64_t Today = Midnight(Now);
    int64_t Start = 0;
    int64_t Window = DefaultWindow;
    // The kind, made once start and window are known: it writes its own line.
    std::function<std::unique_ptr<CRule>(EpochSeconds, int32_t)> Make;
    int32_t Y = 0, Clock = 0;
    int M = 0, D = 0;

    if (Kind == "once") {
        if (P.More() && P.W[P.At] == "in") {
            ++P.At;
            const int64_t After = P.More() ? ParseDuration(P.Take()) : -1;
            if (After <= 0) return Failed("expected a duration after once in, such as 7d");
            Start = int64_t{Now} + After;
        } else {
            if (!P.Moment(Y, M, D, Clock, "after once (or in DURATION)")) return Failed(P.Error);
            Start = WideSeconds(Y, M, D) + int64_t{Clock};
        }
        Make = [](EpochSeconds S, int32_t W) { return std::make_unique<COnce>(S, W); };
    } else if (Kind == "every" || Kind == "hourly") {
        const int64_t Period = Kind == "hourly" ? 3600 : P.More() ? ParseDuration(P.Take()) : -1;
        if (Period <= 0)
            return Failed("expected a duration after every, such as 90s, 15m, 2h or 1d");
        // Without "from" the grid counts from midnight today: "every 15m" at 10:07 starts at
        // 10:15.
        int64_t Origin = Today;
        const size_t Dash = P.More() ? P.W[P.At].find('-') : std::string::npos;
        if (Dash != std::string::npos && Kind == "every") { // "every 15m 09:00-17:00 mon-fri"
            const std::string Range = P.Take();
            const int32_t First = ParseClock(std::string_view(Range).substr(0, Dash));
            const int32_t Last = ParseClock(std::string_view(Range).substr(Dash + 1));
            if (First < 0 || Last < First)
                return Failed("expected hours HH:MM-HH:MM, the first not after the last, after the "
                              "duration");
            const uint8_t Days = P.More() && P.W[P.At] != "window" ? ParseDays(P.Take()) : 0x7F;
            if (Days == 0) return Failed("expected days after the hours, such as mon-fri");
            // The default window is cut to the period, so that one start's window ends by the next
            // start.
            Window = std::min<int64_t>(Window, Period);
            // All seven days are written as none: every day.
            const uint8_t Written = Days == 0x7F ? 0 : Days;
            Make = [Period, First, Last, Written](EpochSeconds S, int32_t W) {
                return std::make_unique<CDayRange>(S, W, static_cast<int32_t>(Period), First, Last,
                                                   Written);
            };
            // The first start may lie on a later day or hour than now, so the rule itself finds
            // it: it is built more than a week back, with a window of 1 that serves just for this
            // search, and stepped forward from there.
            Start = Make(Clamp(Today - 8 * 86400), 1)->FirstStartFrom(Now);
        } else if (P.More() && P.W[P.At] == "from") {
            ++P.At;
            if (!P.Moment(Y, M, D, Clock, "after from")) return Failed(P.Error);
            Origin = WideSeconds(Y, M, D) + int64_t{Clock};
            if (const std::string Why = OutOfRange(Origin); !Why.empty()) return Failed(Why);
        }
        // Make is still empty unless hours were given. The division rounds up: with a period of
        // 900 and Now 1000 after the origin, (1000 + 899) / 900 is 2, so the start is 1800 after
        // it; a Now on the grid is kept.
        if (!Make) {
            // On the grid counted from the origin: the first point at or after now.
            Start = Origin >= Now ? Origin : Origin + (Now - Origin + Period - 1) / Period * Period;
            Window = std::min<int64_t>(Window, Period);
            Make = [Period](EpochSeconds S, int32_t W) {
                return std::make_unique<CPeriodical>(S, W, static_cast<int32_t>(Period));
            };
        }
    } else if (Kind == "daily") {
        if (!P.TimeOfDay(Clock, "daily")) return Failed(P.Error);
        Start = Today + Clock;
        if (Start < Now) Start += 86400;
        Make = [](EpochSeconds S, int32_t W) { return std::make_unique<CPeriodical>(S, W, 86400); };
    } else if (Kind == "weekly") {
        const uint8_t Days = P.More() ? ParseDays(P.Take()) : 0;
        if (Days == 0) return Failed("expected days after weekly, such as mon,wed,fri or mon-fri");
        if (!P.TimeOfDay(Clock, "the days")) return Failed(P.Error);
        // The first chosen day: the rule's first occurrence must be on one.
        for (int Ahead = 0; Ahead <= 7; ++Ahead) {
            // Eight days are tried, not seven: when today is the one chosen weekday and its time
            // has passed, the first match is Ahead 7.
            Start = Today + int64_t{Ahead} * 86400 + Clock;
            if ((Days &
                 (1u << DayOfWeek(static_cast<EpochSeconds>(Today + int64_t{Ahead} * 86400)))) &&
                Start >= Now)
                break;
        }
        Make = [Days](EpochSeconds S, int32_t W) { return std::make_unique<CWeekly>(S, W, Days); };
    } else if (Kind == "monthly") {
        // A rule of a new kind, made with a start some weeks back at the
        // time of day, is stepped to its first start at or after now.
        const auto FirstOf = [&](std::unique_ptr<CRule> R) { return R->FirstStartFrom(Now); };
        const int64_t Back = Today - 40 * 86400;
        const std::string What = P.More() ? P.Take() : "";
        const int Nth = NthWord(What);
        // Looks at the next word without taking it: "last" may be followed by a weekday or, for
        // the month's last day, by a time, and DayNumber gives -1 for a time.
        const int WeekDay = Nth != 0 && P.More() ? DayNumber(P.W[P.At]) : -1;
        if (WeekDay >= 0) { // "monthly first mon 09:00", "monthly last fri 17:00"
            ++P.At;
            if (!P.TimeOfDay(Clock, "the weekday")) return Failed(P.Error);
            Make = [Nth, WeekDay](EpochSeconds S, int32_t W) {
                return std::make_unique<CNthWeekday>(S, W, Nth, WeekDay);
            };
        } else if (What == "last" || What.rfind("last-", 0) == 0) { // "monthly last-2 18:00"
            const int64_t Before = What == "last" ? 0 : Digits(std::string_view(What).substr(5), 2);
            if (Before < 0 || Before > 27)
                return Failed("expected last or last-N with N from 1 to 27 after monthly");
            if (!P.TimeOfDay(Clock, "last")) return Failed(P.Error);
            Make = [Before](EpochSeconds S, int32_t W) {
                return std::make_unique<CLastDay>(S, W, static_cast<int32_t>(Before));
            };
        } else {
            uint32_t Days = 0;
            for (size_t I = 0; I <= What.size();) {
                const size_t Comma = std::min(What.find(',', I), What.size());
                const int64_t Day = Digits(std::string_view(What).substr(I, Comma - I), 2);
                if (Day < 1 || Day > 31)
                    return Failed("expected a day of the month 1 to 31, a list such as 1,15, last "
                                  "or a weekday such as first mon after monthly");
                Days |= 1u << Day;
                I = Comma + 1;
            }
            if (!P.TimeOfDay(Clock, "the day")) return Failed(P.Error);
            if (What.find(',') != std::string::npos) {
                Make = [Days](EpochSeconds S, int32_t W) {
                    return std::make_unique<CMonthDays>(S, W, Days);
                };
            } else {
                const int64_t Day = Digits(What, 2);
                // The first month that has the day, at or after now.
                CDateTime Cur = DecodeSeconds(static_cast<EpochSeconds>(Today));
                // Counts months from 0 to carry into the next year: November (11) and Step 3 give
                // (10 + 3) % 12 + 1 = 2 and 13 / 12 = 1, February of the year after. Months too
                // short for the day are passed over.
                for (int Step = 0; Step < 24; ++Step) {
                    const int Month = (Cur.Month - 1 + Step) % 12 + 1;
                    const int32_t Year = Cur.Year + (Cur.Month - 1 + Step) / 12;
                    if (Day * 86400 > SecondsInMonth(Year, static_cast<uint8_t>(Month))) continue;
                    Start = EncodeSeconds(Year, Month, static_cast<int>(Day)) + int64_t{Clock};
                    if (Start >= Now) break;
                }
                Make = [](EpochSeconds S, int32_t W) { return std::make_unique<CMonthly>(S, W); };
                if (Day >= 29)
                    Out.Warnings.push_back(
                        "day " + std::to_string(Day) +
                        ": in a month without it the rule carries into the next month and stays "
                        "on the day it carried to for good (the 31st after 31 January runs on 3 "
                        "March, then on the 3rd); choose a day up to 28 to keep the day, or "
                        "monthly last");
            }
        }
        // A throwaway rule is made just to ask its kind: a single day of the month has its Start
        // from the loop above already.
        if (Make(0, 1)->Kind() != EKind::Monthly) Start = FirstOf(Make(Clamp(Back + Clock), 1));
    } else if (Kind == "yearly") {
        const std::string Date = P.More() ? P.Take() : "";
        const int64_t Month = Date.size() == 5 && Date[2] == '-' ? Digits(Date.substr(0, 2)) : -1;
        const int64_t Day = Month > 0 ? Digits(Date.substr(3, 2)) : -1;
        if (Month < 1 || Month > 12 || Day < 1 ||
            Day * 86400 > SecondsInMonth(2000, static_cast<uint8_t>(Month)))
            return Failed("expected a date MM-DD after yearly, such as 12-24");
        if (!P.TimeOfDay(Clock, "the date")) return Failed(P.Error);
        const int32_t Year0 = DecodeSeconds(Now).Year;
        // Nine years bridge the longest gap between leap years, which is eight. For 02-29 asked in
        // 2025 the years 2025 to 2027 are skipped and 2028 is taken.
        for (int32_t Year = Year0; Year < Year0 + 9; ++Year) {
            if (Day * 86400 > SecondsInMonth(Year, static_cast<uint8_t>(Month))) continue;
            Start = EncodeSeconds(Year, static_cast<int>(Month), static_cast<int>(Day)) +
                    int64_t{Clock};
            if (Start >= Now) break;
        }
        Make = [](EpochSeconds S, int32_t W) { return std::make_unique<CYearly>(S, W); };
        if (Month == 2 && Day == 29)
            Out.Warnings.push_back("29 February: after a leap year the rule moves to 1 March "
                                   "and stays there for good");
    } else {
        return Failed("expected once, every, hourly, daily, weekly, monthly or yearly, not \"" +
                      Kind + "\"");
    }

    // Read after the branches, because the window comes last in the phrase whatever the kind; it
    // replaces the default, cut to the period or not.
    if (P.More() && P.W[P.At] == "window") {
        ++P.At;
        Window = P.More() ? ParseDuration(P.Take()) : -1;
        if (Window <= 0) return Failed("expected a duration after window, such as 15m");
    }
    if (P.More())
        return Failed("unexpected \"" + P.W[P.At] +
                      "\" at the end (only \"window DURATION\" may follow)");
    // Has to stand before the cast to EpochSeconds below, which could not hold a start past 2038.
    if (const std::string Why = OutOfRange(Start); !Why.empty()) return Failed(Why);

    if (Kind == "once" && Start + Window <= Now)
        Out.Warnings.push_back("that moment has passed: the rule will never run");

    Out.First = static_cast<EpochSeconds>(Start);
    AppendTimerValue(Out.Value, *Make(Out.First, static_cast<int32_t>(Window)));
    return Out;
}

// Reads a date and a time and nothing after them. Out is written on success alone. Why, which may
// be null, is filled for a moment out of range but not for a text of the wrong form.
bool ParseLocalTime(std::string_view Text, EpochSeconds& Out, std::string* Why) {
    CParse P{Words(Text), 0, {}};
    int32_t Y = 0, Clock = 0;
    int M = 0, D = 0;
    if (!P.Moment(Y, M, D, Clock, "") || P.More()) return false;
    const int64_t T = WideSeconds(Y, M, D) + int64_t{Clock};
    if (const std::string Range = OutOfRange(T, "the moment"); !Range.empty()) {
        if (Why) *Why = Range;
        return false;
    }
    Out = static_cast<EpochSeconds>(T);
    return true;
}

// Converts in the direction the text asks for: a whole number of seconds becomes a local time,
// other text is read as a local time and becomes seconds. "0" gives the text for 1970-01-01
// 00:00:00. Why is left alone when a number is out of range.
bool ConvertAt(std::string_view Text, std::string& Out, std::string* Why) {
    const bool Negative = !Text.empty() && Text[0] == '-';
    // Ten digits are needed for the lowest moment, -2147483648; the sign is taken off because
    // Digits accepts none. An empty text gives -1 and then fails in ParseLocalTime.
    const int64_t Magnitude = Digits(Text.substr(Negative ? 1 : 0), 10);
    if (Magnitude >= 0) {
        const int64_t T = Negative ? -Magnitude : Magnitude;
        if (T < MinSeconds || T > MaxSeconds) return false;
        Out = LocalTimeText(static_cast<EpochSeconds>(T));
        return true;
    }
    EpochSeconds T = 0;
    if (!ParseLocalTime(Text, T, Why)) return false;
    Out = std::to_string(T);
    return true;
}

std::string LocalTimeText(EpochSeconds T) {
    return FormatTimestamp(T, '-', ':');
}

} // namespace klumet
