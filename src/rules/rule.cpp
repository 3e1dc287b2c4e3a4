/*
 * Moves timer rules along their own grids and answers questions about a chain. AdvanceOne and
 * RewindTo act on one rule through its kind's virtual steps. The other methods follow Next, which
 * owns the rest.
 */
#include "rules/rule.h"

namespace klumet {

CRule::~CRule() {
    // Each rule gives up its Next before it is deleted, so its own destructor finds nothing left
    // to walk.
    std::unique_ptr<CRule> Rest = std::move(Next);
    while (Rest) Rest = std::move(Rest->Next);
}

void CRule::AdvanceOne(EpochSeconds T) {
    const CStep Step = StartAfter(T);
    Start = Step.Start;
    // A next start equal to this one, as at MaxSeconds, leaves no step to take.
    if (Step.Next == Start) Done = true;
}

int64_t CRule::RewindTo(EpochSeconds Now) {
    const EpochSeconds Was = Start;
    // Whole periods counted at once; the calendar kinds step (a clock is
    // rarely more than some years ahead).
    if (Kind() == EKind::Periodical) {
        const int64_t Step = int64_t{Start} - PreviousStartFrom(Start);
        // Start 1000, Step 100 and Now 750 go back 250 / 100 * 100 = 200, to 800.
        if (Step > 0 && int64_t{Start} - Step >= Now)
            Start = static_cast<EpochSeconds>(Start - (int64_t{Start} - Now) / Step * Step);
    }
    for (int Guard = 0; Guard < 100000; ++Guard) {
        const EpochSeconds Previous = PreviousStartFrom(Start);
        if (Previous >= Start || Previous < Now) break;
        Start = Previous;
    }
    if (Start != Was) Done = false;
    return int64_t{Was} - Start;
}

void CRule::Advance(EpochSeconds T) {
    ForEachFromTail(this, [T](CRule& R) { R.AdvanceOne(T); });
}

void CRule::CatchUp(EpochSeconds T) {
    // Stopping short of T by this rule's Window keeps an open occurrence: with T 1000 and Window
    // 60, a start at 950 stays.
    if (AddClamped(Start, Window) <= T) Advance(AddClamped(T, -int64_t{Window}));
}

EpochSeconds CRule::EarliestStart() const {
    EpochSeconds Earliest = Start;
    for (const CRule* R = Next.get(); R != nullptr; R = R->Next.get())
        if (R->Start < Earliest) Earliest = R->Start;
    return Earliest;
}

bool CRule::InWindow(EpochSeconds T) const {
    for (const CRule* R = this; R != nullptr; R = R->Next.get())
        if (R->Start <= T && T < AddClamped(R->Start, R->Window)) return true;
    return false;
}

} // namespace klumet
