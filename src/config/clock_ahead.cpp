#include "config/clock_ahead.h"

#include <algorithm>

namespace klumet {

report::CClockRewound RewindClockAhead(CConfig& Config, EpochSeconds Now, bool WentBack,
                                       int64_t Utc) {
    report::CClockRewound R;
    bool Ahead = WentBack || Config.LastWrite > Now;
    for (const auto& E : Config.Events) Ahead = Ahead || E->LastPerformed > E->NowIn(Now, Utc);
    if (!Ahead) return R;
    for (auto& E : Config.Events) {
        const CEvent::CRewind Done = E->RewindTo(E->NowIn(Now, Utc), true);
        R.Rules += Done.Rules;
        R.LastRuns += Done.LastRun;
        R.Longest = std::max(R.Longest, Done.Longest);
    }
    return R;
}

} // namespace klumet
