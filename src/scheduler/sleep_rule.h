// How long the main loop sleeps after a pass: the one rule, which the
// scheduler and the checker both take through the loop's pass.
#pragma once

#include <algorithm>
#include <cstdint>

namespace klumet {

// The smallest wait of the pass, capped by the check interval, then floored
// at 0: the sleep that the status line shows.
constexpr int32_t SleepSeconds(int32_t SmallestWait, int32_t CheckInterval) {
    return std::max<int32_t>(std::min(SmallestWait, CheckInterval), 0);
}

// Seconds from the start of one pass's second to the next pass: never two
// passes in one second.
constexpr int32_t PassSpacing(int32_t Sleep) {
    return std::max<int32_t>(Sleep, 1);
}

// The first pass at or after Moment of a loop whose pass at Pass found
// SmallestWait, or the pass at the earliest start if that comes first (it
// moves a start): each pass is PassSpacing(SleepSeconds(...)) after the one
// before, so the passes step by the check interval towards the earliest
// start. A start at or before Pass did not move at that pass and never will
// (a once rule): the passes then come every second. One a second ahead moves
// at the next pass, which sets the pace afresh.
constexpr int64_t FirstPassFrom(int64_t Pass, int32_t SmallestWait, int32_t CheckInterval,
                                int64_t Moment) {
    Moment = std::max(Moment, Pass + 1);
    if (SmallestWait <= 0) return Moment;
    const int64_t Earliest = Pass + SmallestWait;
    if (Moment >= Earliest) return Earliest;
    const int64_t Step = std::max<int32_t>(CheckInterval, 1);
    return std::min(Earliest, Pass + (Moment - Pass + Step - 1) / Step * Step);
}

} // namespace klumet
