#include "check/cron_rules.h"

#include <algorithm>

namespace klumet {

namespace {

constexpr int32_t Day = 86400;
constexpr int32_t LeapCycle = 1461 * Day; // 29 February to 29 February, up to 2100

// Every Step minutes of the day from First up to Last (a Step of 1440: once
// a day).
struct CGrid {
    int First, Step, Last;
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

// Values (ascending) as runs of even steps, each taken as long as it goes,
// scaled to minutes of the day.
std::vector<CGrid> Runs(const std::vector<int>& V, int Scale, int Offset) {
    std::vector<CGrid> Out;
    for (size_t I = 0, J = 0; I < V.size(); I = J + 1) {
        J = I;
        if (I + 1 < V.size())
            for (J = I + 1; J + 1 < V.size() && V[J + 1] - V[J] == V[I + 1] - V[I];) ++J;
        Out.push_back({V[I] * Scale + Offset, J > I ? (V[I + 1] - V[I]) * Scale : 1440,
                       V[J] * Scale + Offset});
    }
    return Out;
}

template <size_t N> std::vector<int> Set(const std::bitset<N>& Bits) {
    std::vector<int> Out;
    for (size_t I = 0; I < N; ++I)
        if (Bits[I]) Out.push_back(static_cast<int>(I));
    return Out;
}

class CWriter {
  public:
    CWriter(const CCronEntry& E, EpochSeconds From, const std::vector<CJumpSpan>& Spans, bool Cron)
        : Entry(E), Now(From), Jumps(Spans), RunSkipped(Cron && !E.Wildcard()) {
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
        if (!RunSkipped) return Window;
        for (const CJumpSpan& J : Jumps)
            for (int M : Minutes)
                if (J.Skipped && J.From <= M * 60 && M * 60 < J.To)
                    Window = std::max(Window, J.To - M * 60 + 60);
        return Window;
    }

    void Add(int64_t Start, const std::vector<int>& Minutes, const std::string& Rest) {
        Timers.push_back(std::to_string(Start) + "," + std::to_string(WindowAt(Minutes)) + "," +
                         Rest);
    }

    // The occurrences of a grid within a day, as minutes.
    static std::vector<int> MinutesOf(const CGrid& G) {
        std::vector<int> Out;
        for (int M = G.First; M <= G.Last; M += G.Step) Out.push_back(M);
        return Out;
    }

    // A grid spread evenly over the whole day: one periodical rule.
    void Daily(const CGrid& G) {
        const int64_t Period = int64_t{G.Step} * 60;
        int64_t S = int64_t{Now} - Now % Day + G.First * 60;
        if (S <= Now) S += ((Now - S) / Period + 1) * Period;
        Add(S, MinutesOf(G), "periodical," + std::to_string(Period));
    }

    // A grid on chosen days of the week (all: every day): weekly for one
    // time, dayrange for more.
    void OnWeekdays(const CGrid& G, bool Every) {
        std::string Days;
        for (int D : Set(Entry.Weekdays)) Days += ',', Days += std::to_string(D);
        const std::vector<int> Minutes = MinutesOf(G);
        for (int64_t K = 0; K <= 7; ++K)
            for (int M : Minutes) {
                const int64_t S = int64_t{Now} - Now % Day + K * Day + M * 60;
                if (S <= Now ||
                    (!Every && !Entry.Weekdays[static_cast<size_t>(DayOfWeek(Clamp(S)))]))
                    continue;
                // Appended piece by piece: GCC 12 at -O3 warns falsely at "text" + ...
                std::string Rest = Minutes.size() == 1 ? "weekly" : "dayrange,";
                if (Minutes.size() == 1) return Every ? Daily(G) : Add(S, Minutes, Rest += Days);
                for (const int64_t F : {int64_t{G.Step} * 60, int64_t{G.First} * 60})
                    Rest += std::to_string(F), Rest += ',';
                Rest += std::to_string(G.Last * 60);
                if (!Every) Rest += Days;
                return Add(S, Minutes, Rest);
            }
    }

    // The chosen days of every month that has them, at one time.
    void MonthDays(int Minute) {
        std::string Days;
        for (int D : Set(Entry.Days))
            if (D > 0) Days += ',', Days += std::to_string(D);
        for (int64_t K = 0; K <= 400; ++K) {
            const int64_t S = int64_t{Now} - Now % Day + K * Day + Minute * 60;
            if (S > Now && Entry.Days[DecodeSeconds(Clamp(S)).Day])
                return Add(S, {Minute}, "monthdays" + Days);
        }
    }

    // The times of the day as grids: runs of minutes across the hours
    // where the minutes spread evenly over each hour, else runs of hours
    // for each minute; whichever needs fewer.
    std::vector<CGrid> Grids() const {
        const std::vector<int> Hours = Set(Entry.Hours), Minutes = Set(Entry.Minutes);
        std::vector<CGrid> ByMinute;
        for (int M : Minutes)
            for (const CGrid& G : Runs(Hours, 60, M)) ByMinute.push_back(G);
        const int Step = EvenStep(Minutes, 60);
        if (Step == 0) return ByMinute;
        std::vector<CGrid> ByHour;
        for (const CGrid& G : Runs(Hours, 1, 0)) {
            // Contiguous hours only: a gap of hours breaks the minutes' grid.
            if (G.Step != 1 && G.First != G.Last)
                for (int H = G.First; H <= G.Last; H += G.Step)
                    ByHour.push_back({H * 60 + Minutes[0], Step, H * 60 + Minutes.back()});
            else
                ByHour.push_back({G.First * 60 + Minutes[0], Step, G.Last * 60 + Minutes.back()});
        }
        for (CGrid& G : ByHour)
            if (G.First == G.Last) G.Step = 1440;
        return ByHour.size() < ByMinute.size() ? ByHour : ByMinute;
    }

    // The day of one month each year; 29 February every fourth year.
    void OnDate(int Month, int Date, int Minute) {
        const CDateTime D = DecodeSeconds(Now);
        int32_t Year = D.Year;
        const bool Leap = Month == 2 && Date == 29;
        while ((Leap && !IsLeapYear(Year)) ||
               int64_t{EncodeSeconds(Year, Month, Date)} + Minute * 60 <= Now)
            ++Year;
        std::string Kind = Leap ? "periodical," : "yearly";
        if (Leap) Kind += std::to_string(LeapCycle);
        Add(int64_t{EncodeSeconds(Year, Month, Date)} + Minute * 60, {Minute}, Kind);
    }

    // Every chosen day of the month, in every chosen month.
    void ByDate(bool EveryMonth) {
        static const int Lengths[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (EveryMonth) {
            for (int M : Times) MonthDays(M);
            return;
        }
        for (int Date : Set(Entry.Days)) {
            if (Date == 0) continue;
            for (int Month = 1; Month <= 12; ++Month)
                if (Entry.Months[static_cast<size_t>(Month)] && Date <= Lengths[Month])
                    for (int M : Times) OnDate(Month, Date, M);
        }
    }

    // Every day: grids of the day where the times make them.
    void EveryDay() {
        if (const int Step = EvenStep(Times, 1440); Step != 0)
            return Daily({Times[0], Step, Times.back()});
        for (const CGrid& G : Grids()) OnWeekdays(G, true);
    }

    void ByWeekday() {
        for (const CGrid& G : Grids()) OnWeekdays(G, false);
    }

  private:
    const CCronEntry& Entry;
    EpochSeconds Now;
    const std::vector<CJumpSpan>& Jumps;
    bool RunSkipped; // cron runs a fixed-time line's skipped start when the clocks resume
};

CCronRules Refuse(std::string Why) {
    CCronRules R;
    R.Refused = std::move(Why);
    return R;
}

} // namespace

CCronRules RulesOf(const CCronEntry& E, EpochSeconds Now, const std::vector<CJumpSpan>& Jumps,
                   bool Cron) {
    CWriter W(E, Now, Jumps, Cron);
    const bool AllDays = E.Days.count() == 31, AllWeekdays = E.Weekdays.count() == 7;
    const bool AllMonths = E.Months.count() == 12;
    const bool Both = E.DayStar || E.WeekdayStar; // cron's rule: both must hold
    const bool EveryDay = Both ? AllDays && AllWeekdays : AllDays || AllWeekdays;
    const bool ByWeekday = !EveryDay && (Both ? AllDays : true);
    const bool ByDate = !EveryDay && (Both ? AllWeekdays : true);
    if (!EveryDay && !ByWeekday && !ByDate)
        return Refuse(std::string("it runs only where the day of the month and the day of the "
                                  "week both hold (") +
                      (Cron ? "one of the two fields begins with *, so cron needs both"
                            : "systemd needs both") +
                      "): klumet has no rule for that");
    if (ByWeekday && !AllMonths)
        return Refuse(
            "days of the week in chosen months only: klumet's weekly rule runs in every month");
    // A day of chosen months is one yearly rule per month, day and time.
    const size_t Count = W.Times.size() * (AllMonths ? 1 : E.Months.count() * 31);
    if (Count > MaxTimers * 4)
        return Refuse("it needs about " + std::to_string(Count) +
                      " timer lines; the import writes at most " + std::to_string(MaxTimers));
    if (EveryDay && AllMonths) W.EveryDay();
    if (EveryDay && !AllMonths) {
        CCronEntry Dated = E;
        Dated.Days.set().reset(0);
        CWriter All(Dated, Now, Jumps, Cron);
        All.ByDate(false);
        W.Timers = std::move(All.Timers);
    }
    if (ByWeekday) W.ByWeekday();
    if (ByDate) W.ByDate(AllMonths);
    if (W.Timers.size() > MaxTimers)
        return Refuse("it needs " + std::to_string(W.Timers.size()) +
                      " timer lines; the import writes at most " + std::to_string(MaxTimers));
    if (W.Timers.empty()) return Refuse("it never runs: no chosen month has a chosen day");
    CCronRules R;
    R.Timers = std::move(W.Timers);
    std::stable_sort(
        R.Timers.begin(), R.Timers.end(),
        [](const std::string& A, const std::string& B) { return std::stoll(A) < std::stoll(B); });
    // The shortest time between two of its times of the day.
    int Gap = 1440;
    for (size_t I = 0; I < W.Times.size(); ++I)
        Gap = std::min(Gap, I + 1 < W.Times.size() ? W.Times[I + 1] - W.Times[I]
                                                   : 1440 - W.Times[I] + W.Times[0]);
    if (!Cron || !E.Wildcard())
        for (const CJumpSpan& J : Jumps)
            for (int M : W.Times)
                if (!J.Skipped && J.From <= M * 60 && M * 60 < J.To)
                    R.Pause = std::min(3600, Gap * 60);
    return R;
}

} // namespace klumet
