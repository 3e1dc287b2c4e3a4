// What one pass of the main loop decides, apart from running the jobs and
// rewriting the file: a clock that went back moves the rules, the events
// that may be due are evaluated, and the sleep follows from their waits.
// The scheduler makes its passes through it, and so does the checker, on a
// clock of its own, to list when jobs would run.
#pragma once

#include "config/config.h"
#include "reports/report.h"
#include "scheduler/due_events.h"

#include <cstdint>
#include <functional>

namespace klumet {

class CLoopPass {
  public:
    struct CResult {
        CDueEvents::CPassResult Looked;
        int32_t Sleep = 0;   // the smallest wait, capped by the check interval, floored at 0
        int32_t Spacing = 1; // seconds from this pass's second to the next pass's
    };
    // At the start of a pass at Now: a clock that was ahead when the file was
    // written (the first pass), or that has gone back since the last pass,
    // must not silence the schedule or hold a job back. What moved, to tell.
    // Utc is the pass's real moment, for the events of other zones.
    report::CClockRewound Begin(CConfig& Config, EpochSeconds Now, int64_t Utc = CEvent::NoUtc);
    // Evaluates every event that may be due at Now through Jobs, until Stop.
    CResult Evaluate(CConfig& Config, EpochSeconds Now, CPassContext& Jobs,
                     const std::function<bool()>& Stop, int64_t Utc = CEvent::NoUtc);
    // The events were replaced (a reload): their order is taken afresh.
    void Reset() { DueEvents.Reset(); }

  private:
    CDueEvents DueEvents;
    EpochSeconds PreviousNow = MinSeconds; // the last pass's time
};

} // namespace klumet
