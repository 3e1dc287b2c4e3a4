// The few steps of a rule that its kind walks rather than counts: shared by
// the kinds' counted catch-ups, which jump close to T and walk the rest.
#pragma once

#include "rules/rule.h"

namespace klumet {

// The walk goes on while the start still rises and has not passed T.
inline bool Rising(const CRule::CStep& At, EpochSeconds T) {
    return At.Next > At.Start && At.Start <= T;
}
// The walk's own steps from At to its end.
inline CRule::CStep WalkOn(const CRule& R, CRule::CStep At, EpochSeconds T) {
    while (Rising(At, T)) At = {At.Next, R.NextStartFrom(At.Next)};
    return At;
}
// The step that stands at S.
inline CRule::CStep StepAt(const CRule& R, EpochSeconds S) {
    return {S, R.NextStartFrom(S)};
}

} // namespace klumet
