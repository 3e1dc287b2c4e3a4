// The wall-clock moments the POSIX clock finds for a local time.
#include "host/posix_clock.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace klumet {
namespace {

// The local moment's real time: the end of the gap when the clocks skip it,
// the first of the two when they repeat it.
TEST(Clock, ARealMomentIsFoundForEveryLocalTime) {
    const char* Old = std::getenv("TZ");
    const std::string Saved = Old != nullptr ? Old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct CCase {
        int64_t Local;
        time_t Utc;
    };
    // Local seconds as klumet counts them (the local fields as if UTC).
    for (const CCase& C : {
             CCase{1806195600, 1806192000}, // 2027-03-28 01:00 local = 00:00 UTC
             CCase{1806201000, 1806195600}, // 02:30 does not exist: 03:00 local = 01:00 UTC
             CCase{1806202800, 1806195600}, // 03:00 local = 01:00 UTC
             CCase{1824949800, 1824942600}, // 2027-10-31 02:30, first time = 00:30 UTC
             CCase{1824955200, 1824951600}, // 04:00 local = 03:00 UTC
         })
        EXPECT_EQ(PosixRealTimeOf(C.Local), C.Utc) << C.Local;
    if (Old != nullptr)
        setenv("TZ", Saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace klumet
