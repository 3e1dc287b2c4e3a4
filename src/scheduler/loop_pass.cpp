#include "scheduler/loop_pass.h"

#include "config/clock_ahead.h"
#include "scheduler/sleep_rule.h"

namespace klumet {

report::CClockRewound CLoopPass::Begin(CConfig& Config, EpochSeconds Now) {
    report::CClockRewound R;
    if (Now < PreviousNow || PreviousNow == MinSeconds) {
        DueEvents.Reset(); // rules may move back
        R = RewindClockAhead(Config, Now, PreviousNow != MinSeconds);
    }
    PreviousNow = Now;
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
