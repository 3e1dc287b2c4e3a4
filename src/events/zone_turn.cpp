#include "events/zone_turn.h"

#include "rules/day_range_kind.h"
#include "rules/rule_kinds.h"

#include <algorithm>

namespace klumet {

int32_t PaceStep(const CRule& R) {
    if (R.Kind() == EKind::Periodical) {
        const int32_t Period = static_cast<const CPeriodical&>(R).Period;
        return Period > 0 && Period < 86400 ? Period : 0;
    }
    if (R.Kind() == EKind::DayRange) {
        // As the range's grid: more than one start a day.
        const auto& D = static_cast<const CDayRange&>(R);
        const int32_t From = std::clamp(D.From, 0, 86399);
        return D.Period > 0 && std::min(D.Until, 86399) - From >= D.Period ? D.Period : 0;
    }
    return 0;
}

bool KeepsPace(const CEvent& E) {
    for (const CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get())
        if (PaceStep(*R) != 0) return true;
    return false;
}

bool RunsAgainWhenBack(const CEvent& E, const CRule& R, int64_t Back) {
    if (E.Pause >= Back) return false;
    return PaceStep(R) != 0 || (R.Kind() == EKind::Once && KeepsPace(E));
}

namespace {

// Whether R is under way: the start before the one it waits for came by
// Since. A start set ahead is no step of a pace, and keeps its local time.
bool UnderWay(const CRule& R, int64_t Since) {
    return int64_t{R.PreviousStartFrom(R.Start)} <= Since;
}

} // namespace

size_t FollowZoneTurn(CEvent& E, EpochSeconds Now, int64_t Turn, EpochSeconds Previous) {
    if (E.Off || !KeepsPace(E)) return 0; // switched off: its lines stay as they are
    // What the clock would show now without the turn, or the last pass's
    // time where it was set back besides.
    const int64_t Since = std::max<int64_t>(int64_t{Now} - Turn, Previous);
    // The pause ends at the same real moment as before the change.
    if (E.LastPerformed != 0)
        E.LastPerformed = Clamp(std::min<int64_t>(int64_t{E.LastPerformed} + Turn, Now));
    if (Turn >= 0) {
        // Forward: a periodical rule under way whose step divides the jump
        // keeps its real-time grid, which is its own moved by the jump; a
        // skipped start whose window holds the end of the gap would run off
        // it, early. The others catch up as after any gap (a day range as a
        // crontab's hours run, a skipped start at the end of the gap), and
        // one not yet begun keeps its local start.
        for (CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get())
            if (const int32_t Step = PaceStep(*R); R->Kind() == EKind::Periodical && Step != 0 &&
                                                   Turn % Step == 0 && !R->Done &&
                                                   UnderWay(*R, Since))
                R->AdvanceOne(Clamp(int64_t{R->Start} + Turn - 1));
        return 0;
    }
    size_t Moved = 0;
    for (CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get())
        if (PaceStep(*R) != 0 && UnderWay(*R, Since) && R->RewindTo(Now) > 0) ++Moved;
    return Moved;
}

} // namespace klumet
