// The step-by-step walk that every kind's counted StartAfter must equal: the
// reference of the tests and the benchmarks, kept out of the product.
#pragma once

#include "rules/rule.h"

namespace klumet {

inline CRule::CStep WalkStartAfter(const CRule& R, EpochSeconds T) {
    EpochSeconds S = R.Start;
    EpochSeconds N = R.NextStartFrom(S);
    while (N > S && S <= T) {
        S = N;
        N = R.NextStartFrom(S);
    }
    return {S, N};
}

} // namespace klumet
