#include "events/event.h"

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

CProcessResult CEvent::Process(EpochSeconds Now, CPassContext& Context) {
    CProcessResult Result;
    if (!Rules) {
        Result.Wait = MaxSeconds;
        return Result;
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
        Context.RunJob(*this, Now);
        Result.Ran = true;
    }
    Rules->Advance(Now);
    Result.Wait = AddClamped(Rules->EarliestStart(), -int64_t{Now});
    return Result;
}

} // namespace klumet
