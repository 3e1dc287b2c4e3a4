#include "config/clock_ahead.h"

#include <algorithm>

namespace klumet {

report::CClockRewound RewindClockAhead(CConfig& Config, EpochSeconds Now, bool WentBack,
                                       int64_t Shown, int64_t Utc) {
    report::CClockRewound R;
    const int64_t Past = int64_t{Now} + std::max<int64_t>(Shown, 0);
    // An event of another zone is set against its own local time.
    const auto PastOf = [&](const CEvent& E) {
        return E.ZoneRules != nullptr && Utc != CEvent::NoUtc ? int64_t{E.NowIn(Now, Utc)} : Past;
    };
    bool Ahead = WentBack || Config.LastWrite > Past;
    for (const auto& E : Config.Events) Ahead = Ahead || E->LastPerformed > PastOf(*E);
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
