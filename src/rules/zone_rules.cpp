#include "rules/zone_rules.h"

#include "rules/time_base.h"

#include <algorithm>
#include <array>

namespace klumet {

namespace {

// One end of daylight saving in a TZ rule: a day of the year and the local
// time of day at which the clocks change.
struct CChangeDay {
    enum EForm : uint8_t { Weekday, Julian, ZeroBased } Form = Weekday;
    int Month = 0, Week = 0, Day = 0; // Weekday: Mm.w.d; Julian: Jn; ZeroBased: n
    int64_t Time = 7200;              // seconds after midnight, local time in force
};

// The TZ rule: standard offset, and when there is daylight saving, its
// offset and the two days of change. Offsets are east of UTC, in seconds.
struct CTzRule {
    int64_t Std = 0, Dst = 0;
    bool HasDst = false;
    CChangeDay Start, End;
};

// A parser of the TZ form, with a cursor.
class CRuleText {
  public:
    explicit CRuleText(std::string_view S) : Text(S) {}
    bool Parse(CTzRule& R) {
        int64_t West = 0;
        if (!Name() || !Offset(West)) return false;
        R.Std = -West;
        if (AtEnd()) return true;
        if (!Name()) return false;
        R.HasDst = true;
        R.Dst = R.Std + 3600;
        if (!AtEnd() && Peek() != ',') {
            if (!Offset(West)) return false;
            R.Dst = -West;
        }
        if (AtEnd()) { // no days given: the rule of the United States
            R.Start = {CChangeDay::Weekday, 3, 2, 0, 7200};
            R.End = {CChangeDay::Weekday, 11, 1, 0, 7200};
            return true;
        }
        return Take(',') && Day(R.Start) && Take(',') && Day(R.End) && AtEnd();
    }

  private:
    std::string_view Text;
    size_t At = 0;
    bool AtEnd() const { return At >= Text.size(); }
    char Peek() const { return AtEnd() ? '\0' : Text[At]; }
    bool Take(char C) {
        if (Peek() != C) return false;
        ++At;
        return true;
    }
    static bool IsAlpha(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
    static bool IsDigit(char C) { return C >= '0' && C <= '9'; }
    // "CET", or "<+03>" quoted.
    bool Name() {
        const size_t From = At;
        if (Take('<')) {
            while (!AtEnd() && Peek() != '>') ++At;
            return Take('>') && At - From >= 5;
        }
        while (IsAlpha(Peek())) ++At;
        return At - From >= 3;
    }
    bool Number(int64_t& V, int64_t Max) {
        if (!IsDigit(Peek())) return false;
        V = 0;
        while (IsDigit(Peek())) {
            V = V * 10 + (Text[At++] - '0');
            if (V > Max) return false;
        }
        return true;
    }
    // [+-]hh[:mm[:ss]] as seconds; hours up to 167 (the TZif rules' own).
    bool Offset(int64_t& Seconds) {
        const int64_t Sign = Take('-') ? -1 : 1;
        if (Sign > 0) Take('+');
        int64_t H = 0, M = 0, S = 0;
        if (!Number(H, 167)) return false;
        if (Take(':') && (!Number(M, 59) || (Take(':') && !Number(S, 59)))) return false;
        Seconds = Sign * (H * 3600 + M * 60 + S);
        return true;
    }
    bool Day(CChangeDay& D) {
        int64_t A = 0, B = 0, C = 0;
        if (Take('M')) {
            if (!Number(A, 12) || A < 1 || !Take('.') || !Number(B, 5) || B < 1 || !Take('.') ||
                !Number(C, 6))
                return false;
            D = {CChangeDay::Weekday, int(A), int(B), int(C), 7200};
        } else if (Take('J')) {
            if (!Number(A, 365) || A < 1) return false;
            D = {CChangeDay::Julian, 0, 0, int(A), 7200};
        } else {
            if (!Number(A, 365)) return false;
            D = {CChangeDay::ZeroBased, 0, 0, int(A), 7200};
        }
        return !Take('/') || Offset(D.Time);
    }
};

// Local midnight (in klumet's seconds) of the day of change in Year.
int64_t DayOf(const CChangeDay& D, int32_t Year) {
    const int64_t Jan1 = WideSeconds(Year, 1, 1);
    switch (D.Form) {
    case CChangeDay::Julian: // 1 to 365, 29 February never counted
        return Jan1 + int64_t{D.Day - 1 + (IsLeapYear(Year) && D.Day >= 60 ? 1 : 0)} * 86400;
    case CChangeDay::ZeroBased:
        return Jan1 + int64_t{D.Day} * 86400;
    case CChangeDay::Weekday:
        break;
    }
    const int64_t First = WideSeconds(Year, D.Month, 1);
    const int64_t Days = First / 86400 - (First % 86400 < 0);
    const int FirstDay = static_cast<int>(((Days + 4) % 7 + 7) % 7); // 1970-01-01: a Thursday
    int64_t Day = (D.Day - FirstDay + 7) % 7 + int64_t{D.Week - 1} * 7;
    const int64_t Length = SecondsInMonth(Year, static_cast<uint8_t>(D.Month)) / 86400;
    while (Day >= Length) Day -= 7;
    return First + Day * 86400;
}

// The year (UTC) of a real moment.
int32_t YearOf(int64_t Utc) {
    return DecodeSeconds(Clamp(Utc)).Year;
}

class CRuleZone : public CZone {
  public:
    CRuleZone(CZoneData D, CTzRule R) : Data(std::move(D)), Rule(R) {}

    int64_t LocalAt(int64_t Utc) const override { return Utc + OffsetAt(Utc); }

    int64_t NextJump(int64_t Utc, int64_t Limit) const override {
        // The changes of the list first (those that move the clock), then
        // the rule's, year by year.
        auto It = std::upper_bound(Data.Times.begin(), Data.Times.end(), Utc);
        for (; It != Data.Times.end() && *It <= Limit; ++It) {
            const size_t I = static_cast<size_t>(It - Data.Times.begin());
            const int64_t Was = I == 0 ? Data.Before : Data.Offsets[I - 1];
            if (Data.Offsets[I] != Was) return *It;
        }
        if (It != Data.Times.end() || !Rule.HasDst) return INT64_MAX;
        const int64_t From = Data.Times.empty() ? Utc : std::max(Utc, Data.Times.back());
        for (int32_t Y = YearOf(From) - 1; Y <= YearOf(std::min(Limit, int64_t{MaxSeconds})) + 1;
             ++Y) {
            int64_t Best = INT64_MAX;
            for (const int64_t J : Changes(Y))
                if (J > From && J > Utc) Best = std::min(Best, J);
            if (Best != INT64_MAX) return Best <= Limit ? Best : INT64_MAX;
        }
        return INT64_MAX;
    }

  private:
    CZoneData Data;
    CTzRule Rule;

    // The real moments at which daylight saving begins and ends in Year.
    std::array<int64_t, 2> Changes(int32_t Year) const {
        return {DayOf(Rule.Start, Year) + Rule.Start.Time - Rule.Std,
                DayOf(Rule.End, Year) + Rule.End.Time - Rule.Dst};
    }

    int64_t OffsetAt(int64_t Utc) const {
        const auto It = std::upper_bound(Data.Times.begin(), Data.Times.end(), Utc);
        if (It == Data.Times.begin()) return Data.Times.empty() ? RuleOffset(Utc) : Data.Before;
        if (It != Data.Times.end() || Data.Rule.empty())
            return Data.Offsets[It - Data.Times.begin() - 1];
        return RuleOffset(Utc);
    }

    int64_t RuleOffset(int64_t Utc) const {
        if (!Rule.HasDst) return Rule.Std;
        const auto [Begins, Ends] = Changes(YearOf(Utc));
        // North of the equator the summer lies within the year, south of it
        // across its turn.
        const bool Summer =
            Begins < Ends ? Begins <= Utc && Utc < Ends : !(Ends <= Utc && Utc < Begins);
        return Summer ? Rule.Dst : Rule.Std;
    }
};

} // namespace

std::unique_ptr<CZone> MakeZone(CZoneData Data, std::string& Why) {
    CTzRule Rule;
    const bool Fixed = Data.Rule.empty();
    if (Fixed) {
        // No rule: the last offset holds after the last change.
        Rule.Std = Data.Offsets.empty() ? Data.Before : Data.Offsets.back();
    } else if (!CRuleText(Data.Rule).Parse(Rule)) {
        Why = "its rule \"" + Data.Rule + "\" cannot be read";
        return nullptr;
    }
    if (Data.Times.size() != Data.Offsets.size() ||
        !std::is_sorted(Data.Times.begin(), Data.Times.end())) {
        Why = "its changes are out of order";
        return nullptr;
    }
    return std::make_unique<CRuleZone>(std::move(Data), Rule);
}

std::unique_ptr<CZone> ZoneOfRule(std::string_view Rule, std::string& Why) {
    if (Rule.empty()) {
        Why = "an empty rule cannot be read";
        return nullptr;
    }
    CZoneData Data;
    Data.Rule = std::string(Rule);
    return MakeZone(std::move(Data), Why);
}

} // namespace klumet
