// The loop's first pass at or after a moment, counted, against the passes
// stepped one by one.
#include "scheduler/sleep_rule.h"

#include <gtest/gtest.h>

#include <random>

namespace klumet {
namespace {

TEST(SleepRule, TheFirstPassFromAMomentIsThePassesSteppedOneByOne) {
    std::mt19937 Rng(3);
    auto Pick = [&Rng](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(Rng); };
    for (int Case = 0; Case < 20000; ++Case) {
        const int64_t Pass = 1000000;
        const int32_t Interval = Pick(1, 3) == 1 ? 1 : Pick(1, 900);
        // No start moves before the earliest, which moves at the pass there;
        // one at or before the pass never moves (it did not at that pass).
        const int64_t Earliest = Pass + Pick(-100, 5000);
        // Far beyond the earliest start too, where the passes stop there.
        const bool Far = Earliest > Pass + 1 && Pick(0, 50) == 0;
        const int64_t Moment = Far ? INT64_MAX : Pass + Pick(-10, 6000);
        int64_t T = Pass;
        do T += PassSpacing(SleepSeconds(static_cast<int32_t>(Earliest - T), Interval));
        while (T < Moment && (T < Earliest || Earliest <= Pass));
        ASSERT_EQ(FirstPassFrom(Pass, static_cast<int32_t>(Earliest - Pass), Interval, Moment), T)
            << "interval " << Interval << ", earliest +" << Earliest - Pass << ", moment +"
            << Moment - Pass;
    }
}

} // namespace
} // namespace klumet
