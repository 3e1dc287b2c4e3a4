/*
 * Turns one timer rule into a line of text. Describe picks the wording by the rule's kind, casts
 * to that kind's class for its own fields, and ends each line with the start and window that
 * FromAndWindow writes.
 */
#include "check/rule_words.h"

#include "rules/clock.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"

#include "rules/rule_kinds.h"
#include <algorithm>

namespace klumet {

namespace {

// "from <Start>, window <Window> s" (or another word than "from"), with a
// note when it never opens.
std::string FromAndWindow(const CRule& R, CSeparators Sep, const char* Word = "from") {
    std::string Out = Word;
    Out += ' ';
    Out += Timestamp(Sep, R.Start);
    Out += ", window ";
    Out += std::to_string(R.Window);
    Out += " s";
    if (R.Window <= 0) Out += " (never open)";
    return Out;
}

} // namespace

std::string Describe(const CRule& R, CSeparators Sep) {
    // A new kind needs a case of its own: whatever leaves the switch is cast to CWeekly below.
    switch (R.Kind()) {
    case EKind::Once:
        return "once: " + FromAndWindow(R, Sep, "at");
    case EKind::Periodical:
        return "periodical: every " + std::to_string(static_cast<const CPeriodical&>(R).Period) +
               " s " + FromAndWindow(R, Sep);
    case EKind::Monthly:
        return "monthly: " + FromAndWindow(R, Sep);
    case EKind::Yearly:
        return "yearly: " + FromAndWindow(R, Sep);
    case EKind::LastDay: {
        const int32_t Before = static_cast<const CLastDay&>(R).Before;
        return "monthly: the last day" +
               (Before > 0 ? ", " + std::to_string(Before) + (Before == 1 ? " day" : " days") +
                                 " before it"
                           : std::string()) +
               ", " + FromAndWindow(R, Sep);
    }
    case EKind::NthWeekday: {
        const auto& N = static_cast<const CNthWeekday&>(R);
        static const char* const Nth[] = {"last", "first", "second", "third", "fourth"};
        // An Nth outside 1 to 4 reads as "last", and the day is brought into 0 to 6 even when
        // negative: -1 becomes 6, 8 becomes 1.
        return std::string("monthly: the ") + Nth[N.Nth >= 1 && N.Nth <= 4 ? N.Nth : 0] + " " +
               DayName(((N.Day % 7) + 7) % 7) + ", " + FromAndWindow(R, Sep);
    }
    case EKind::MonthDays: {
        std::string Chosen;
        // Bit D stands for day D and bit 0 is not looked at: 32770, bits 1 and 15, gives "1, 15".
        for (int D = 1; D <= 31; ++D)
            if (static_cast<const CMonthDays&>(R).Days & (1u << D))
                Chosen += (Chosen.empty() ? "" : ", ") + std::to_string(D);
        if (Chosen.empty()) Chosen = "no day chosen, so it never moves";
        return "monthly: days " + Chosen + " (in the months that have them), " +
               FromAndWindow(R, Sep);
    }
    case EKind::DayRange: {
        const auto& D = static_cast<const CDayRange&>(R);
        const auto Clock = [](int32_t S) {
            // Formats the second of the day as a timestamp and keeps its clock part: 27000 gives
            // "07:30:00". The clamp keeps the value within one day, so 86400 shows as 23:59:59.
            return FormatTimestamp(std::clamp(S, 0, 86399), '-', ':').substr(11, 8);
        };
        std::string Chosen;
        for (int Day = 0; Day <= 6; ++Day)
            if (D.Days & (1u << Day))
                Chosen += std::string(Chosen.empty() ? "" : ", ") + DayName(Day);
        // An empty day mask means every day here, whereas in a weekly rule it means a step of 7
        // days.
        return "dayrange: every " + std::to_string(D.Period) + " s from " + Clock(D.From) + " to " +
               Clock(D.Until) + ", " + (Chosen.empty() ? "every day" : Chosen) + ", " +
               FromAndWindow(R, Sep);
    }
    case EKind::Weekly:
        break;
    }
    // Only the weekly kind breaks out of the switch, which is what makes this cast valid. Bits 0
    // to 6 are the days as DayName numbers them.
    const uint8_t Days = static_cast<const CWeekly&>(R).Days;
    std::string Chosen;
    for (int D = 0; D <= 6; ++D)
        if (Days & (1u << D)) Chosen += std::string(Chosen.empty() ? "" : ", ") + DayName(D);
    if (Chosen.empty()) Chosen = "no day chosen, so every 7 days";
    return "weekly: " + Chosen + ", " + FromAndWindow(R, Sep);
}

} // namespace klumet
