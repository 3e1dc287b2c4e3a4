#include "rules/day_range_kind.h"

#include <algorithm>

namespace klumet {

namespace {

int64_t FloorDiv(int64_t A, int64_t B) {
    return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

// Whether day number D (counted from 1970-01-01, a Thursday) is chosen.
bool Chosen(uint8_t Days, int64_t D) {
    return Days == 0 || (Days & (1u << ((D % 7 + 7 + 4) % 7)));
}

} // namespace

// The grid of a day: From + k * Period for k >= 0 up to Until; one start at
// From where there is no such grid.
struct CGrid {
    int64_t From, Step, Count; // Count starts a day
    explicit CGrid(const CDayRange& R)
        : From(std::clamp(R.From, 0, 86399)), Step(R.Period > 0 ? R.Period : 86400),
          Count(R.Until >= From && R.Period > 0 ? (std::min(R.Until, 86399) - From) / Step + 1
                                                : 1) {}
};

EpochSeconds CDayRange::NextStartFrom(EpochSeconds T) const {
    const CGrid G(*this);
    int64_t Day = FloorDiv(T, 86400);
    const int64_t Tod = int64_t{T} - Day * 86400;
    if (Chosen(Days, Day)) {
        // The first grid point after T's time of day, on T's day.
        const int64_t K = Tod < G.From ? 0 : FloorDiv(Tod - G.From, G.Step) + 1;
        if (K < G.Count) return Clamp(Day * 86400 + G.From + K * G.Step);
    }
    for (int Ahead = 1; Ahead <= 7; ++Ahead) {
        ++Day;
        if (Chosen(Days, Day)) break;
    }
    return Clamp(Day * 86400 + G.From);
}

EpochSeconds CDayRange::PreviousStartFrom(EpochSeconds T) const {
    const CGrid G(*this);
    int64_t Day = FloorDiv(T, 86400);
    const int64_t Tod = int64_t{T} - Day * 86400;
    if (Chosen(Days, Day) && Tod > G.From) {
        // The last grid point before T's time of day, on T's day.
        const int64_t K = std::min(FloorDiv(Tod - G.From - 1, G.Step), G.Count - 1);
        return Clamp(Day * 86400 + G.From + K * G.Step);
    }
    for (int Back = 1; Back <= 7; ++Back) {
        --Day;
        if (Chosen(Days, Day)) break;
    }
    return Clamp(Day * 86400 + G.From + (G.Count - 1) * G.Step);
}

// After its first step the rule stands on its grid, and the walk visits
// every grid point in turn: the first one after T is where it ends.
CRule::CStep CDayRange::StartAfter(EpochSeconds T) const {
    const EpochSeconds After = NextStartFrom(Start);
    if (Start > T || After <= Start) return {Start, After};
    const EpochSeconds S = std::max(NextStartFrom(T), After);
    return {S, NextStartFrom(S)};
}

} // namespace klumet
