#include "rules/rule.h"

namespace klumet {

CRule::~CRule() {
    std::unique_ptr<CRule> Rest = std::move(Next);
    while (Rest) Rest = std::move(Rest->Next);
}

CRule::CStep CRule::WalkStartAfter(EpochSeconds T) const {
    EpochSeconds S = Start;
    EpochSeconds N = NextStartFrom(S);
    while (N > S && S <= T) {
        S = N;
        N = NextStartFrom(S);
    }
    return {S, N};
}

CRule::CStep CRule::StartAfter(EpochSeconds T) const {
    return WalkStartAfter(T);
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
    if (Clamp(int64_t{Start} + Window) <= T) Advance(Clamp(int64_t{T} - Window));
}

EpochSeconds CRule::EarliestStart() const {
    EpochSeconds Earliest = Start;
    for (const CRule* R = Next.get(); R != nullptr; R = R->Next.get())
        if (R->Start < Earliest) Earliest = R->Start;
    return Earliest;
}

bool CRule::InWindow(EpochSeconds T) const {
    for (const CRule* R = this; R != nullptr; R = R->Next.get())
        if (R->Start <= T && T < Clamp(int64_t{R->Start} + R->Window)) return true;
    return false;
}

void CRule::WriteTimer(std::string& Out) const {
    ForEachFromTail(this, [&Out](const CRule& R) { R.TimerLine(Out); });
}

void CRule::TimerPrefix(std::string& Out) const {
    Out += "timer=";
    AppendConfigNumber(Out, Start);
    Out += ',';
    AppendConfigNumber(Out, Window);
}

} // namespace klumet
