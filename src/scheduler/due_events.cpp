#include "scheduler/due_events.h"

#include <algorithm>

namespace klumet {

namespace {

template <class T> bool LaterFirst(const T& A, const T& B) {
    return A.Start > B.Start; // std::push_heap keeps the largest on top: invert
}

// The moment Later of an event evaluated at At, in klumet's local time of a
// pass at Now (real moment Utc). An event of another zone counts its own
// seconds: the same length of real time, up to its zone's next jump, where
// it is looked at again.
int64_t InPassTime(const CEvent& E, EpochSeconds At, EpochSeconds Now, int64_t Utc, int64_t Later) {
    if (E.ZoneRules == nullptr || Utc == CEvent::NoUtc || Later == INT64_MAX) return Later;
    int64_t Ahead = Later - At;
    if (Ahead > 0) Ahead = std::min(Ahead, E.ZoneRules->NextJump(Utc, Utc + Ahead) - Utc);
    return int64_t{Now} + Ahead;
}

} // namespace

CDueEvents::CPassResult CDueEvents::Pass(std::vector<std::unique_ptr<CEvent>>& Events,
                                         EpochSeconds Now, CPassContext& Context,
                                         const std::function<bool()>& Stop, int64_t Utc) {
    if (Fresh) {
        Later.clear();
        Always.clear();
        for (uint32_t I = 0; I < Events.size(); ++I) Always.push_back({MinSeconds, I});
        Fresh = false;
    }
    Due.swap(Always);
    Always.clear();
    while (!Later.empty() && Later.front().Start <= Now) {
        std::pop_heap(Later.begin(), Later.end(), LaterFirst<CEntry>);
        Due.push_back(Later.back());
        Later.pop_back();
    }
    std::sort(Due.begin(), Due.end(),
              [](const CEntry& A, const CEntry& B) { return A.Index < B.Index; });

    CPassResult R;
    size_t Done = 0;
    for (; Done < Due.size(); ++Done) {
        if (Stop()) break;
        CEvent& Event = *Events[Due[Done].Index];
        const EpochSeconds At = Event.NowIn(Now, Utc);
        const CProcessResult P = Event.Process(At, Context);
        R.Ran = R.Ran || P.Ran;
        if (!Event.Rules || Event.Idle()) continue; // never due, and never changes
        const CEntry Next{Clamp(InPassTime(Event, At, Now, Utc, int64_t{At} + P.Wait)),
                          Due[Done].Index};
        // A head rule with a negative window catches its chain up ahead of
        // the pass time: such a chain moves at passes before any of its starts.
        if (Next.Start > Now && Event.Rules->Window >= 0) {
            Later.push_back(Next);
            std::push_heap(Later.begin(), Later.end(), LaterFirst<CEntry>);
        } else {
            Always.push_back(Next);
            // One that waits for a running job is looked at after its end.
            if (P.Held) {
                if (R.Held == nullptr) R.Held = &Event;
                continue;
            }
            if (const int64_t Look = InPassTime(Event, At, Now, Utc, Event.NextLook(At));
                Look < R.NextLook)
                R.NextLook = static_cast<EpochSeconds>(Look), R.Next = &Event;
        }
    }
    // Those a stop left out are looked at by the next pass.
    for (; Done < Due.size(); ++Done) Always.push_back({MinSeconds, Due[Done].Index});

    if (!Later.empty()) {
        if (Later.front().Start < R.NextLook)
            R.NextLook = Later.front().Start, R.Next = Events[Later.front().Index].get();
        R.SmallestWait = Clamp(int64_t{Later.front().Start} - Now);
    }
    for (const CEntry& E : Always)
        R.SmallestWait = std::min(R.SmallestWait, Clamp(int64_t{E.Start} - Now));
    return R;
}

} // namespace klumet
