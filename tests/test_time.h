// Local calendar times for tests, written as dates.
#pragma once

#include "rules/time_base.h"

namespace klumet {

inline EpochSeconds At(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0) {
    return EncodeSeconds(Y, Mo, D, H, Mi, S);
}

} // namespace klumet
