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
    if (Turn != 0) {
        DueEvents.Reset(); // last runs and rules may move
        for (auto& E : Config.Events) FollowZoneTurn(*E, Now, Turn, PreviousNow);
    }
    // Back further than the zone's offset fell: the clock was ahead.
    if (First || int64_t{Now} < int64_t{PreviousNow} + std::min<int64_t>(Turn, 0)) {
        DueEvents.Reset(); // rules may move back
        R = RewindClockAhead(Config, Now, !First, First ? Shown : 0);
    }
    PreviousNow = Now;
    PreviousOffset = Offset;
    OffsetKnown = true;
    return R;
}

CLoopPass::CResult CLoopPass::Evaluate(CConfig& Config, EpochSeconds Now, CPassContext& Jobs,
                                       const std::function<bool()>& Stop) {
    CResult R;
    R.Looked = DueEvents.Pass(Config.Events, Now, Jobs, Stop);
    R.Sleep = SleepSeconds(R.Looked.SmallestWait, Config.CheckInterval);
    R.Spacing = PassSpacing(R.Sleep);
    return R;
}

} // namespace klumet
