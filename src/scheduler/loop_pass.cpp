#include "scheduler/loop_pass.h"

#include "config/clock_ahead.h"
#include "events/zone_turn.h"
#include "scheduler/sleep_rule.h"

#include <algorithm>

namespace klumet {

report::CClockRewound CLoopPass::Begin(CConfig& Config, EpochSeconds Now, int64_t Offset,
                                       int64_t Shown) {
    report::CClockRewound R;
    const bool First = PreviousNow == MinSeconds;
    const int64_t Turn = !First && OffsetKnown ? Offset - PreviousOffset : 0;
    const int64_t WasUtc = Utc; // the last pass's
    Utc = int64_t{Now} - Offset;
    // The waiting events' moments are klumet's local times: after a turn
    // they lie elsewhere in real time, whichever zone each counts in.
    if (Turn != 0) DueEvents.Reset();
    // Each event follows the turns of its own zone's offset.
    std::map<const CZone*, int64_t> Offsets;
    for (auto& E : Config.Events) {
        int64_t Turned = Turn;
        if (const CZone* Zone = E->ZoneRules) {
            const int64_t Its = Offsets.try_emplace(Zone, Zone->LocalAt(Utc) - Utc).first->second;
            const auto Was = ZoneOffsets.find(Zone);
            Turned = OffsetKnown && Was != ZoneOffsets.end() ? Its - Was->second : 0;
        }
        if (Turned == 0) continue;
        DueEvents.Reset(); // last runs and rules may move
        FollowZoneTurn(*E, E->NowIn(Now, Utc), Turned, E->NowIn(PreviousNow, WasUtc));
    }
    ZoneOffsets = std::move(Offsets);
    // Back further than the zone's offset fell: the clock was ahead.
    if (First || int64_t{Now} < int64_t{PreviousNow} + std::min<int64_t>(Turn, 0)) {
        DueEvents.Reset(); // rules may move back
        R = RewindClockAhead(Config, Now, !First, First ? Shown : 0, Utc);
    }
    PreviousNow = Now;
    PreviousOffset = Offset;
    OffsetKnown = true;
    return R;
}

CLoopPass::CResult CLoopPass::Evaluate(CConfig& Config, EpochSeconds Now, CPassContext& Jobs,
                                       const std::function<bool()>& Stop) {
    CResult R;
    R.Looked = DueEvents.Pass(Config.Events, Now, Jobs, Stop, Utc);
    R.Sleep = SleepSeconds(R.Looked.SmallestWait, Config.CheckInterval);
    R.Spacing = PassSpacing(R.Sleep);
    return R;
}

} // namespace klumet
