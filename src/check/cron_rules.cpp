#include "check/cron_rules.h"

#include <algorithm>

namespace klumet {

namespace {

constexpr int32_t Day = 86400;
constexpr int32_t LeapCycle = 1461 * Day; // 29 February to 29 February, up to 2100

// Every Step minutes of the day from First (a Step of 1440: once a day).
struct CGrid {
    int First, Step;
};

// The step of Values, when they are First, First + Step, ... filling Period
// evenly; 0 when they are not.
int EvenStep(const std::vector<int>& Values, int Period) {
    if (Values.empty() || Period % static_cast<int>(Values.size()) != 0) return 0;
    const int Step = Period / static_cast<int>(Values.size());
    if (Values[0] >= Step) return 0;
    for (size_t I = 0; I < Values.size(); ++I)
        if (Values[I] != Values[0] + static_cast<int>(I) * Step) return 0;
    return Step;
}

template <size_t N> std::vector<int> Set(const std::bitset<N>& Bits) {
    std::vector<int> Out;
    for (size_t I = 0; I < N; ++I)
        if (Bits[I]) Out.push_back(static_cast<int>(I));
    return Out;
}

class CWriter {
  public:
    CWriter(const CCronEntry& E, EpochSeconds From, const std::vector<CJumpSpan>& Spans)
        : Entry(E), Now(From), Jumps(Spans) {
        for (int H : Set(E.Hours))
            for (int M : Set(E.Minutes)) Times.push_back(H * 60 + M);
        std::sort(Times.begin(), Times.end());
    }

    std::vector<int> Times; // minutes of the day
    std::vector<std::string> Timers;

    // The window of occurrences at these minutes of the day: cron's minute,
    // or up to the minute after a skipped stretch they fall in.
    int32_t WindowAt(const std::vector<int>& Minutes) const {
        int32_t Window = 60;
        if (Entry.Wildcard()) return Window;
        for (const CJumpSpan& J : Jumps)
            for (int M : Minutes)
                if (J.Skipped && J.From <= M * 60 && M * 60 < J.To) Window = std::max(Window, J.To - M * 60 + 60);
        return Window;
    }

    void Add(int64_t Start, const std::vector<int>& Minutes, const std::string& Rest) {
        Timers.push_back(std::to_string(Start) + "," + std::to_string(WindowAt(Minutes)) + "," + Rest);
    }

    void Daily(const CGrid& G) {
        const int64_t Period = int64_t{G.Step} * 60;
        int64_t S = int64_t{Now} - Now % Day + G.First * 60;
        if (S <= Now) S += ((Now - S) / Period + 1) * Period;
        std::vector<int> Minutes;
        for (int M = G.First; M < 1440; M += G.Step) Minutes.push_back(M);
        Add(S, Minutes, "periodical," + std::to_string(Period));
    }

    void Weekly(int Minute) {
        std::string Days;
        for (int D : Set(Entry.Weekdays)) Days += (Days.empty() ? "" : ",") + std::to_string(D);
        for (int64_t K = 0; K <= 7; ++K) {
            const int64_t S = int64_t{Now} - Now % Day + K * Day + Minute * 60;
            if (S > Now && Entry.Weekdays[static_cast<size_t>(DayOfWeek(Clamp(S)))])
                return Add(S, {Minute}, "weekly," + Days);
        }
    }

    // The day of every month (up to the 28th), or of one month each year;
    // 29 February every fourth year.
    void OnDate(int Month, int Date, int Minute) {
        const CDateTime D = DecodeSeconds(Now);
        if (Month == 0) {
            int64_t S = EncodeSeconds(D.Year, D.Month, Date) + Minute * 60;
            if (S <= Now) S = EncodeSeconds(D.Year + (D.Month == 12), D.Month % 12 + 1, Date) + Minute * 60;
            return Add(S, {Minute}, "monthly");
        }
        int32_t Year = D.Year;
        const bool Leap = Month == 2 && Date == 29;
        while ((Leap && !IsLeapYear(Year)) || int64_t{EncodeSeconds(Year, Month, Date)} + Minute * 60 <= Now) ++Year;
        Add(int64_t{EncodeSeconds(Year, Month, Date)} + Minute * 60, {Minute},
            Leap ? "periodical," + std::to_string(LeapCycle) : "yearly");
    }

    // Every chosen day of the month, in every chosen month.
    void ByDate(bool EveryMonth) {
        static const int Lengths[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int Date : Set(Entry.Days)) {
            if (Date == 0) continue;
            if (EveryMonth && Date <= 28) {
                for (int M : Times) OnDate(0, Date, M);
                continue;
            }
            for (int Month = 1; Month <= 12; ++Month)
                if (Entry.Months[static_cast<size_t>(Month)] && Date <= Lengths[Month])
                    for (int M : Times) OnDate(Month, Date, M);
        }
    }

    // Every day: grids of the day where the times make them.
    void EveryDay() {
        if (const int Step = EvenStep(Times, 1440); Step != 0) return Daily({Times[0], Step});
        const std::vector<int> Hours = Set(Entry.Hours);
        const int HourStep = EvenStep(Hours, 24);
        for (int M : Set(Entry.Minutes)) {
            if (HourStep != 0) {
                Daily({Hours[0] * 60 + M, HourStep * 60});
                continue;
            }
            for (int H : Hours) Daily({H * 60 + M, 1440});
        }
    }

  private:
    const CCronEntry& Entry;
    EpochSeconds Now;
    const std::vector<CJumpSpan>& Jumps;
};

CCronRules Refuse(std::string Why) {
    CCronRules R;
    R.Refused = std::move(Why);
    return R;
}

} // namespace

CCronRules RulesOf(const CCronEntry& E, EpochSeconds Now, const std::vector<CJumpSpan>& Jumps) {
    CWriter W(E, Now, Jumps);
    const bool AllDays = E.Days.count() == 31, AllWeekdays = E.Weekdays.count() == 7;
    const bool AllMonths = E.Months.count() == 12;
    const bool Both = E.DayStar || E.WeekdayStar; // cron's rule: both must hold
    const bool EveryDay = Both ? AllDays && AllWeekdays : AllDays || AllWeekdays;
    const bool ByWeekday = !EveryDay && (Both ? AllDays : true);
    const bool ByDate = !EveryDay && (Both ? AllWeekdays : true);
    if (!EveryDay && !ByWeekday && !ByDate)
        return Refuse("it runs only where the day of the month and the day of the week both hold (one of "
                      "the two fields begins with *, so cron needs both): klumet has no rule for that");
    if (ByWeekday && !AllMonths)
        return Refuse("days of the week in chosen months only: klumet's weekly rule runs in every month");
    // A date of every month up to the 28th is one monthly rule per time; a
    // later one, or the days of chosen months, one yearly rule per month.
    const size_t Count = W.Times.size() *
                         (EveryDay ? (AllMonths ? 1 : E.Months.count() * 31)
                                   : (ByWeekday ? 1 : 0) + (ByDate ? E.Days.count() * (AllMonths ? 7 : 12) : 0));
    if (Count > MaxTimers * 4)
        return Refuse("it needs about " + std::to_string(Count) + " timer lines; the import writes at most " +
                      std::to_string(MaxTimers));
    if (EveryDay && AllMonths) W.EveryDay();
    if (EveryDay && !AllMonths) {
        CCronEntry Dated = E;
        Dated.Days.set().reset(0);
        CWriter All(Dated, Now, Jumps);
        All.ByDate(false);
        W.Timers = std::move(All.Timers);
    }
    if (ByWeekday)
        for (int M : W.Times) W.Weekly(M);
    if (ByDate) W.ByDate(AllMonths);
    if (W.Timers.size() > MaxTimers)
        return Refuse("it needs " + std::to_string(W.Timers.size()) + " timer lines; the import writes at most " +
                      std::to_string(MaxTimers));
    if (W.Timers.empty()) return Refuse("it never runs: no chosen month has a chosen day");
    CCronRules R;
    R.Timers = std::move(W.Timers);
    std::stable_sort(R.Timers.begin(), R.Timers.end(), [](const std::string& A, const std::string& B) {
        return std::stoll(A) < std::stoll(B);
    });
    // The shortest time between two of its times of the day.
    int Gap = 1440;
    for (size_t I = 0; I < W.Times.size(); ++I)
        Gap = std::min(Gap, I + 1 < W.Times.size() ? W.Times[I + 1] - W.Times[I] : 1440 - W.Times[I] + W.Times[0]);
    if (!E.Wildcard())
        for (const CJumpSpan& J : Jumps)
            for (int M : W.Times)
                if (!J.Skipped && J.From <= M * 60 && M * 60 < J.To) R.Pause = std::min(3600, Gap * 60);
    return R;
}

} // namespace klumet
