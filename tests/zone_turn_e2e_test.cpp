// The real klumet on an accelerated clock (libfaketime, 360 times as fast)
// through the nights the clocks change in 2027, with a daily job at 02:30
// (01:30 in New York's repeated hour) and one every 15 minutes, each writing
// `date +%s.%N`: the daily job runs once, in the first pass through a repeated
// hour or when the clocks resume after a skipped one, and the quarter-hourly
// one every 900 real seconds through the change.
#include "e2e_support.h"
#include "host/posix_clock.h"
#include "rules/time_base.h"
#include "test_zones.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

struct CChangeNight {
    const char* Name;
    const char* Tz;
    int64_t Jump;         // the real moment the clocks change
    int Month, Day, Hour; // the local hour they repeat or skip
};
void PrintTo(const CChangeNight& C, std::ostream* Os) {
    *Os << C.Name;
}
class DaylightRun : public ::testing::TestWithParam<CChangeNight> {};

double TrueNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_P(DaylightRun, ADailyJobRunsOnceAndAQuarterHourlyOneKeepsRealTime) {
    const CChangeNight& N = GetParam();
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    if (access((std::string("/usr/share/zoneinfo/") + N.Tz).c_str(), R_OK) != 0)
        GTEST_SKIP() << "needs tzdata";
    const CZoneScope Scope(N.Tz);
    const CPosixZone Zone;
    ASSERT_EQ(Zone.NextJump(N.Jump - 86400, N.Jump + 1), N.Jump);
    const bool Back = Zone.LocalAt(N.Jump) < Zone.LocalAt(N.Jump - 1);
    const int64_t Speed = 360, From = N.Jump - 1920; // 2 minutes before the first 30
    // The slack of a run's moment: half a second of the true clock, for a
    // loaded machine; far less than the hour a wrong turn would move a run.
    const int64_t Slack = 180;
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[daily]\r\ncommand=date +%s.%N >> "
                        "daily.txt\r\ntimer=" +
                            std::to_string(EncodeSeconds(2027, N.Month, N.Day, N.Hour, 30)) +
                            ",3600,periodical,86400\r\n\r\n[quarter]\r\ncommand=date +%s.%N >> "
                            "quarter.txt\r\ntimer=" +
                            std::to_string(Zone.LocalAt(N.Jump - 1500)) +
                            ",900,periodical,900\r\n");
    K.Env.push_back("TZ=" + std::string(N.Tz));
    K.Env.push_back("NO_FAKE_STAT=1");
    K.Env.push_back("LD_PRELOAD=" + Preload);
    // klumet alone on the fast clock, its monotonic one too, so that its
    // sleeps are as fast; the jobs write the true time, which the test
    // turns into klumet's (a clock shared with them hangs on a file that a
    // process of the same number may have left behind).
    K.Env.push_back("FAKETIME_ONLY_CMDS=klumet");
    const double Began = TrueNow();
    const int64_t Ahead = From - static_cast<int64_t>(Began);
    K.Env.push_back("FAKETIME=+" + std::to_string(Ahead) + " x" + std::to_string(Speed));
    K.Start(KLUMET_BINARY, {"--log"});
    const pid_t Pid = K.Pid;
    const auto Moments = [&](const std::string& Name) {
        std::vector<int64_t> Out;
        std::istringstream In(K.Get(Name));
        for (double T; In >> T;)
            Out.push_back(static_cast<int64_t>(Began + Ahead + (T - Began) * Speed));
        return Out;
    };
    const auto Quarter = [&] { return Moments("quarter.txt"); };
    // The fifth quarter-hourly run comes after the second 02:30.
    const bool Ran = K.WaitUntil([&] { return Quarter().size() >= 5; }, 60000, 20000);
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    // libfaketime's clock, shared with the jobs, is left behind under klumet's pid.
    std::error_code Ignored;
    for (const char* Name : {"/dev/shm/faketime_shm_", "/dev/shm/sem.faketime_sem_"})
        std::filesystem::remove(Name + std::to_string(Pid), Ignored);
    ASSERT_TRUE(Ran) << K.Output() << K.Get("quarter.txt");
    const std::vector<int64_t> Daily = Moments("daily.txt"), Runs = Quarter();
    // Once: in the first pass through the repeated hour, or when the clocks
    // resume after the skipped one.
    ASSERT_EQ(Daily.size(), 1u) << K.Output();
    EXPECT_NEAR(Daily[0], Back ? N.Jump - 1800 : N.Jump, Slack) << K.Output();
    EXPECT_NEAR(Runs[0], N.Jump - 1500, Slack) << K.Output();
    for (size_t I = 1; I < Runs.size(); ++I)
        EXPECT_NEAR(Runs[I] - Runs[I - 1], 900, Slack) << I << "\n" << K.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Nights, DaylightRun,
    ::testing::Values(CChangeNight{"BerlinBack", "Europe/Berlin", 1824944400, 10, 31, 2},
                      CChangeNight{"BerlinForward", "Europe/Berlin", 1806195600, 3, 28, 2},
                      CChangeNight{"NewYorkBack", "America/New_York", 1825567200, 11, 7, 1},
                      CChangeNight{"NewYorkForward", "America/New_York", 1805007600, 3, 14, 2}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace klumet
