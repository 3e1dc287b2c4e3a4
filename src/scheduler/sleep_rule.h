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

} // namespace klumet
