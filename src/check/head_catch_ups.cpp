#include "check/head_catch_ups.h"

#include "scheduler/sleep_rule.h"

#include <algorithm>

namespace klumet {

int64_t SkipCatchUps(CEvent& E, int64_t Pass, int64_t Limit, int32_t CheckInterval) {
    CRule& Head = *E.Rules;
    const int64_t First = Head.Start, W = Head.Window, Step = int64_t{Head.NextStart()} - First;
    // From each of the passes at the head's starts, the check interval's
    // steps must come to no pass at or after the next catch-up moment before
    // the next start, which would catch the chain up less far.
    if (Head.Kind() != EKind::Periodical || W >= 0 || First <= Pass || Step <= 1 - W ||
        Step > MaxSeconds ||
        FirstPassFrom(0, static_cast<int32_t>(Step), CheckInterval, Step + W) != Step)
        return First;
    // The passes at First + (K - 1) Step for K = 1, 2, ..., clear of the clamp.
    Limit = std::min<int64_t>(Limit, int64_t{MaxSeconds} - Step + W);
    if (Limit < First + Step) return First;
    int64_t Passes = (Limit - First) / Step + 1;
    for (CRule* R = Head.Next.get(); R != nullptr; R = R->Next.get()) {
        if (R->Done || R->Start < First) return First;
        // From where it stands, the rule waits for the first catch-up that
        // reaches it, and moves past that catch-up's reach.
        for (int64_t S = R->Start;;) {
            const int64_t Index = (S - First) / Step + 1; // the last pass at or before S
            if (Index >= Passes) break;
            const int64_t Reach = First + (Index - 1) * Step - W;
            if (S > Reach) { // a pass at S, before the head's next start
                Passes = Index;
                break;
            }
            S = R->StartAfter(Clamp(Reach)).Start;
            if (S <= Reach) { // it stops rising there (once)
                Passes = Index;
                break;
            }
        }
    }
    if (Passes < 2) return First;
    const int64_t Last = First + (Passes - 2) * Step; // the last catch-up skipped
    E.Rules->Advance(Clamp(Last - W));
    return Last + Step;
}

} // namespace klumet
