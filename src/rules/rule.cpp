#include "rules/rule.h"

namespace klumet {

CRule::~CRule() {
    std::unique_ptr<CRule> Rest = std::move(Next);
    while (Rest) Rest = std::move(Rest->Next);
}

void CRule::AdvanceOne(EpochSeconds T) {
    const CStep Step = StartAfter(T);
    Start = Step.Start;
    if (Step.Next == Start) Done = true;
}

void CRule::Advance(EpochSeconds T) {
    ForEachFromTail(this, [T](CRule& R) { R.AdvanceOne(T); });
}

void CRule::CatchUp(EpochSeconds T) {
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
