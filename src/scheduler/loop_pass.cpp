#include "scheduler/loop_pass.h"

#include "config/clock_ahead.h"
#include "scheduler/sleep_rule.h"

namespace klumet {

report::CClockRewound CLoopPass::Begin(CConfig& Config, EpochSeconds Now, int64_t Utc) {
    report::CClockRewound R;
    if (Now < PreviousNow || PreviousNow == MinSeconds) {
        DueEvents.Reset(); // rules may move back
        R = RewindClockAhead(Config, Now, PreviousNow != MinSeconds, Utc);
    }
    PreviousNow = Now;
    return R;
}

CLoopPass::CResult CLoopPass::Evaluate(CConfig& Config, EpochSeconds Now, CPassContext& Jobs,
                                       const std::function<bool()>& Stop, int64_t Utc) {
    CResult R;
    R.Looked = DueEvents.Pass(Config.Events, Now, Jobs, Stop, Utc);
    R.Sleep = SleepSeconds(R.Looked.SmallestWait, Config.CheckInterval);
    R.Spacing = PassSpacing(R.Sleep);
    return R;
}

} // namespace klumet
