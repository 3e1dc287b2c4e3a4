#include "config/clock_ahead.h"

#include <algorithm>

namespace klumet {

report::CClockRewound RewindClockAhead(CConfig& Config, EpochSeconds Now, bool WentBack,
                                       int64_t Shown) {
    report::CClockRewound R;
    const int64_t Past = int64_t{Now} + std::max<int64_t>(Shown, 0);
    bool Ahead = WentBack || Config.LastWrite > Past;
    for (const auto& E : Config.Events) Ahead = Ahead || E->LastPerformed > Past;
    if (!Ahead) return R;
    for (auto& E : Config.Events) {
        const CEvent::CRewind Done = E->RewindTo(Now, true);
        R.Rules += Done.Rules;
        R.LastRuns += Done.LastRun;
        R.Longest = std::max(R.Longest, Done.Longest);
    }
    return R;
}

} // namespace klumet
