// What one pass of the main loop decides, apart from running the jobs and
// rewriting the file: a clock that went back, or a zone that changed its
// offset, moves the rules, the events that may be due are evaluated, and the
// sleep follows from their waits.
// The scheduler makes its passes through it, and so does the checker, on a
// clock of its own, to list when jobs would run.
#pragma once

#include "config/config.h"
#include "reports/report.h"
#include "scheduler/due_events.h"

#include <cstdint>
#include <functional>
#include <map>

namespace klumet {

class CLoopPass {
  public:
    struct CResult {
        CDueEvents::CPassResult Looked;
        int32_t Sleep = 0;   // the smallest wait, capped by the check interval, floored at 0
        int32_t Spacing = 1; // seconds from this pass's second to the next pass's
    };
    // At the start of a pass at Now, when the local clock is Offset seconds
    // ahead of UTC: a clock that was ahead when the file was written (the
    // first pass), or that has gone back since the last pass further than
    // the zone's offset fell, must not silence the schedule or hold a job
    // back. What moved on that account, to tell. A change of the offset
    // alone (daylight saving) is followed without a word. Shown: how far past
    // Now the local clock read already, in the first pass through an hour
    // the clocks repeat (0 outside one); the first pass takes a lastwrite or
    // last run in that span for the past. An event of a zone of its own
    // follows that zone's offset, at its local time of the pass.
    report::CClockRewound Begin(CConfig& Config, EpochSeconds Now, int64_t Offset,
                                int64_t Shown = 0);
    // Evaluates every event that may be due at Now through Jobs, until Stop;
    // an event of a zone of its own at its local time of the pass Begin
    // began (without one, at Now).
    CResult Evaluate(CConfig& Config, EpochSeconds Now, CPassContext& Jobs,
                     const std::function<bool()>& Stop);
    // No pass has begun yet.
    bool First() const { return PreviousNow == MinSeconds; }
    // The events were replaced (a reload), or the zone (its offset is no
    // daylight saving): their order is taken afresh.
    void Reset() {
        DueEvents.Reset();
        OffsetKnown = false;
    }

  private:
    CDueEvents DueEvents;
    EpochSeconds PreviousNow = MinSeconds; // the last pass's time
    int64_t PreviousOffset = 0;            // and the zone's offset then
    bool OffsetKnown = false;
    int64_t Utc = CEvent::NoUtc; // the real moment of the pass Begin began
    // The offsets of the events' own zones at the last pass.
    std::map<const CZone*, int64_t> ZoneOffsets;
};

} // namespace klumet
