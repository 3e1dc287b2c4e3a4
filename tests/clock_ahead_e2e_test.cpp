// A clock that was ahead when klumet last ran: the real binary under
// faketime.
#include "e2e_support.h"

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace klumet {
namespace {

// Three seconds of a clock a year ahead: the restart with the right clock
// puts the rules back, says so, and the job runs at its right time.
TEST(Clock, AYearAheadForThreeSecondsDoesNotSilenceTheSchedule) {
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    CKlumetProcess K;
    const long Now = static_cast<long>(time(nullptr));
    K.Put("klumet.cfg",
          "cmdparams=-c\r\n\r\n[job]\r\ncommand=echo >> runs.txt\r\npause=0\r\ntimer=" +
              std::to_string(Now - 3600) + ",600,periodical,5\r\n");
    K.Env.push_back("NO_FAKE_STAT=1"); // the file times stay true
    K.Env.push_back("FAKETIME=+365d");
    K.Env.push_back("LD_PRELOAD=" + Preload);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten", 5000)) << K.Output();
    K.Signal(SIGTERM);
    K.Wait();
    K.Env.resize(3);
    K.Put("runs.txt", "");
    K.Start();
    ASSERT_TRUE(K.WaitFor("the clock was ahead: ", 5000)) << K.Output();
    EXPECT_TRUE(K.WaitUntil([&] { return !K.Get("runs.txt").empty(); }, 8000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

} // namespace
} // namespace klumet
