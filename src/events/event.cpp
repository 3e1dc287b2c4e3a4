#include "events/event.h"

#include <algorithm>

namespace klumet {

bool ReadStillRunning(std::string_view Word, EStillRunning& Policy) {
    for (const EStillRunning P : {EStillRunning::Wait, EStillRunning::Skip, EStillRunning::Replace})
        if (Word == StillRunningWord(P)) return Policy = P, true;
    Policy = EStillRunning::Wait;
    return false;
}

std::string_view StillRunningWord(EStillRunning Policy) {
    switch (Policy) {
    case EStillRunning::Skip:
        return "skip";
    case EStillRunning::Replace:
        return "replace";
    default:
        return "wait";
    }
}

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
    if (Idle() || !Rules) return MaxSeconds;
    // The rules as an evaluation at Now finds them, whether or not this
    // pass has come to the event yet: moved past the last run on the first
    // evaluation, then caught up. Stepping on from where a step ended is the
    // step to the later moment, so one step from each start does.
    const bool Resuming = !Resumed && LastPerformed != 0 && LastPerformed <= Now;
    EpochSeconds Past = Resuming ? LastPerformed : MinSeconds;
    auto StartOf = [&Past](const CRule& R) { return R.StartAfter(Past).Start; };
    if (AddClamped(StartOf(*Rules), Rules->Window) <= Now)
        Past = std::max(Past, AddClamped(Now, -int64_t{Rules->Window}));
    const int64_t Free = std::max<int64_t>(int64_t{LastPerformed} + Pause, Now);
    int64_t Due = MaxSeconds;
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) {
        const EpochSeconds Start = StartOf(*R);
        const int64_t Open = std::max<int64_t>(Start, Free);
        if (Open < int64_t{Start} + R->Window) Due = std::min(Due, Open);
    }
    return static_cast<EpochSeconds>(Due);
}

bool CEvent::MayRunAfter(EpochSeconds Now) const {
    if (Idle() || !Rules) return false;
    // A head rule whose window is empty catches the chain up past the pass
    // and its window's length (if negative) ahead. Once that has begun, a
    // head that moves at most a second more than that a step, and always by
    // the same step (once, periodical), does so at every pass, or at a pass
    // that its last catch-up leaves no rule that moves on a window at.
    const CRule& Head = *Rules;
    const bool Even = Head.Kind() == EKind::Once || Head.Kind() == EKind::Periodical;
    const bool Blocks = Even && Head.Window <= 0 &&
                        AddClamped(Head.Start, Head.Window) <= int64_t{Now} + 1 &&
                        int64_t{Head.NextStart()} - Head.Start <= 1 - int64_t{Head.Window};
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) {
        if (R->Window <= 0) continue;
        if (R->NextStart() > R->Start ? !Blocks
                                      : AddClamped(R->Start, R->Window) > int64_t{Now} + 1)
            return true;
    }
    return false;
}

int64_t CEvent::NextLook(EpochSeconds Now) const {
    if (Idle() || !Rules) return INT64_MAX;
    const int64_t Free = std::max<int64_t>(int64_t{LastPerformed} + Pause, int64_t{Now} + 1);
    int64_t At = INT64_MAX;
    // A head rule with a negative window catches the chain up ahead of the
    // pass: the first moment that moves a rule, on the head's own start or
    // on a rule's that it reaches (a head that no longer moves).
    if (const int32_t W = Rules->Window; W < 0) {
        int64_t Moves = INT64_MAX;
        for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get())
            if (int64_t{R->Start} + W > Now) Moves = std::min(Moves, int64_t{R->Start} + W);
        At = std::max(int64_t{Rules->Start} + W, Moves);
    }
    // A rule that can rise stands past Now after an evaluation; one that
    // cannot (once) opens no new window, so only its pause can end there.
    // A rule behind the head whose window is empty never runs the job, and
    // where it stands moves nothing else: its starts are no moments to look.
    for (const CRule* R = Rules.get(); R != nullptr; R = R->Next.get()) {
        if (R->Window <= 0 && R != Rules.get()) continue;
        if (R->Start > Now)
            At = std::min<int64_t>(At, R->Start);
        else if (Free < int64_t{R->Start} + R->Window)
            At = std::min(At, Free);
    }
    return At;
}

CProcessResult CEvent::Process(EpochSeconds Now, CPassContext& Context) {
    CProcessResult Result;
    if (!Rules || Idle()) { // switched off: its lines stay as they are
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
        const bool Stopping = Context.Stopping();
        const EHold Held = Stopping ? EHold::Wait : Context.Hold(*this);
        if (Held == EHold::Wait) {
            Result.Wait = AddClamped(Rules->EarliestStart(), -int64_t{Now});
            Result.Held = !Stopping;
            return Result;
        }
        if (Held == EHold::Run) {
            LastPerformed = Now;
            if (std::string Outcome = Context.RunJob(*this, Now); !Outcome.empty())
                LastResult = std::move(Outcome);
            Result.Ran = true;
        }
    }
    Rules->Advance(Now);
    Result.Wait = AddClamped(Rules->EarliestStart(), -int64_t{Now});
    return Result;
}

} // namespace klumet
