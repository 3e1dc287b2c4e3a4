// The zone's offset from UTC changed between two passes (a change of
// daylight saving): a start at a moment of the calendar runs once, however
// often the clock shows that moment; a period shorter than a day keeps its
// pace in real time.
#pragma once

#include "events/event.h"

#include <cstdint>

namespace klumet {

// The step of R's starts when they keep real-time pace: the period of a rule
// that starts more often than once a day (a periodical rule, a day range
// with more than one start a day); 0 for the others (once, the calendar
// kinds, periods of a day or more, a day range's single start a day).
int32_t PaceStep(const CRule& R);
// Whether some rule of E keeps pace: E's pause then counts in real time.
bool KeepsPace(const CEvent& E);

// Whether the clocks going back by Back seconds over a start of R make E run
// it a second time: a rule that keeps pace, or a once rule whose event counts
// its pause in real time, unless the pause spans the change.
bool RunsAgainWhenBack(const CEvent& E, const CRule& R, int64_t Back);

// The offset turned by Turn seconds (negative: the clocks went back) since
// the last pass, made at the local time Previous; Now is this pass's local
// time. An event whose rules keep pace moves its last run with the clock;
// when the clocks went back, its rules under way (not one whose start was
// set ahead) move back on their grid to their first start from Now, and when
// they went forward, its periodical rules under way whose step divides the
// jump move on by it. The other events stay: what ran in the first pass
// through a repeated hour does not run again. How many rules moved back.
size_t FollowZoneTurn(CEvent& E, EpochSeconds Now, int64_t Turn,
                      EpochSeconds Previous = MinSeconds);

} // namespace klumet
