#include "events/event.h"

#include <algorithm>

namespace klumet {

std::unique_ptr<CEvent> CEvent::Create(std::string Name) {
    auto Event = std::make_unique<CEvent>();
    Event->Name = std::move(Name);
    return Event;
}

void CEvent::AddRule(std::unique_ptr<CRule> Rule) {
    Rule->Next = std::move(Rules);
    Rules = std::move(Rule);
}

size_t CEvent::RuleCount() const {
    size_t N = 0;
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) ++N;
    return N;
}

CEvent::CRewind CEvent::RewindTo(EpochSeconds Now, bool MoveRules) {
    CRewind R;
    if (LastPerformed > Now) LastPerformed = Now, R.LastRun = true;
    if (MoveRules)
        for (CRule* Rule = Rules.get(); Rule != nullptr; Rule = Rule->Next.get())
            if (const int64_t Moved = Rule->RewindTo(Now); Moved > 0)
                ++R.Rules, R.Longest = std::max(R.Longest, Moved);
    return R;
}

EpochSeconds CEvent::NextDue(EpochSeconds Now) const {
    if (Off) return MaxSeconds;
    const int64_t Free = std::max<int64_t>(int64_t{LastPerformed} + Pause, Now);
    int64_t Due = MaxSeconds;
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) {
        const int64_t Open = std::max<int64_t>(R->Start, Free);
        if (Open < int64_t{R->Start} + R->Window) Due = std::min(Due, Open);
    }
    return static_cast<EpochSeconds>(Due);
}

int64_t CEvent::NextLook(EpochSeconds Now) const {
    // A rule that can rise stands past Now after an evaluation; one that
    // cannot (once) opens no new window, so only its pause can end there.
    if (Off) return INT64_MAX;
    const int64_t Free = std::max<int64_t>(int64_t{LastPerformed} + Pause, int64_t{Now} + 1);
    int64_t At = INT64_MAX;
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) {
        if (R->Start > Now)
            At = std::min<int64_t>(At, R->Start);
        else if (Free < int64_t{R->Start} + R->Window)
            At = std::min(At, Free);
    }
    return At;
}

CProcessResult CEvent::Process(EpochSeconds Now, CPassContext& Context) {
    CProcessResult Result;
    if (!Rules || Off) { // switched off: its lines stay as they are
        Result.Wait = MaxSeconds;
        return Result;
    }
    if (!Resumed) {
        // The last run in the file moves the rules past it, as the pass that
        // made it did: a restart whose file holds a run but not the rules'
        // next starts (an edit during the run) must not run the job again.
        Resumed = true;
        if (LastPerformed != 0 && LastPerformed <= Now) Rules->Advance(LastPerformed);
    }
    Rules->CatchUp(Now);
    if (Rules->InWindow(Now) && AddClamped(LastPerformed, Pause) <= Now) {
        // Once the operator has asked us to end, no further command starts and
        // this event stays as it was, so that its run is not lost.
        if (Context.Stopping()) {
            Result.Wait = AddClamped(Rules->EarliestStart(), -int64_t{Now});
            return Result;
        }
        LastPerformed = Now;
        if (std::string Outcome = Context.RunJob(*this, Now); !Outcome.empty())
            LastResult = std::move(Outcome);
        Result.Ran = true;
    }
    Rules->Advance(Now);
    Result.Wait = AddClamped(Rules->EarliestStart(), -int64_t{Now});
    return Result;
}

} // namespace klumet
