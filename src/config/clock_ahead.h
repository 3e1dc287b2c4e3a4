// A clock that was ahead: what it left in the file (rules moved on too far,
// last runs in the future) is put back relative to the present, so that it
// neither silences the schedule nor holds a job back.
#pragma once

#include "config/config.h"
#include "reports/report.h"

namespace klumet {

// At the first pass (WentBack false) and whenever the clock has gone back
// since the last one (WentBack true). Rules move only on evidence of a clock
// that was ahead (the clock went back, or the file's lastwrite or a last run
// lies after Now): a start far ahead may be the user's own. Shown is how far
// past Now the local clock read already, in the first pass through an hour
// the clocks repeat (0 outside one): what was written then is past. An
// event of another zone is set against its own local time at the real
// moment Utc.
report::CClockRewound RewindClockAhead(CConfig& Config, EpochSeconds Now, bool WentBack,
                                       int64_t Shown = 0, int64_t Utc = CEvent::NoUtc);

} // namespace klumet
