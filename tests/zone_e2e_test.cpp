// The real klumet while its zone file is swapped: the next pass reads the
// clock in the new zone, says so, and a job due there runs.
#include "e2e_support.h"
#include "klumet_features.h"
#include "rules/time_base.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

struct CZoneCase {
    const char* Name;
    bool EtcLocaltime; // TZ unset, /etc/localtime bound to the test's file
    bool Log;          // a log, whose watch sees the change: no pass comes before the job
};
void PrintTo(const CZoneCase& C, std::ostream* Os) {
    *Os << C.Name;
}
class ZoneSwap : public ::testing::TestWithParam<CZoneCase> {};

TEST_P(ZoneSwap, IsSeenAtTheNextPassAndTheRulesFollowIt) {
    const bool Etc = GetParam().EtcLocaltime;
    if (access("/usr/share/zoneinfo/Etc/GMT-1", R_OK) != 0) GTEST_SKIP() << "needs tzdata";
    if (GetParam().Log && !KLUMET_HAVE_INOTIFY && !KLUMET_HAVE_KQUEUE)
        GTEST_SKIP() << "built without a file watch (no inotify, no kqueue): with --log the zone's "
                        "change is seen at the next look, cfgcheck seconds later";
    if (Etc && (geteuid() != 0 || ExitOf("unshare --mount true 2>/dev/null") != 0))
        GTEST_SKIP()
            << "needs root and unshare --mount to give klumet an /etc/localtime of its own";
    CKlumetProcess K;
    const std::string Zone = K.Dir + "/zone";
    K.Put("zone", CScratchDir::Read("/usr/share/zoneinfo/UTC"));
    // An hour old: a write now gives it another time, to the second too.
    const timespec Old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, Zone.c_str(), Old, 0);
    // Due in an hour in UTC, and at once an hour east of it.
    const long Soon = static_cast<long>(time(nullptr)) + 3600;
    const bool Log = GetParam().Log;
    K.Put("klumet.cfg", std::string("cmdparams=-c\r\ncfgcheck=") + (Log ? "3600" : "1") +
                            "\r\n\r\n[soon]\r\ncommand=true\r\ntimer=" + std::to_string(Soon) +
                            ",600,once\r\n");
    std::vector<std::string> Args;
    if (Log) Args.push_back("--log");
    if (Etc) {
        Args.insert(Args.begin(),
                    {"--mount", "--propagation", "private", "sh", "-c",
                     "mount --bind \"$1\" /etc/localtime && shift && exec \"$0\" \"$@\"",
                     KLUMET_BINARY, Zone});
        K.Start("/usr/bin/unshare", Args);
    } else {
        K.Env.push_back("TZ=:" + Zone);
        K.Start(KLUMET_BINARY, Args);
    }
    ASSERT_TRUE(K.WaitFor(Log ? "next: [soon]" : "s till next possible event")) << K.Output();
    const std::string Started = Log ? "[soon] started" : " \xFE [soon]\r\n";
    EXPECT_EQ(K.Output().find(Started), std::string::npos) << K.Output();
    const std::string East = CScratchDir::Read("/usr/share/zoneinfo/Etc/GMT-1");
    if (Etc) {
        K.Put("zone", East); // in place: the bound file stays
    } else {
        K.Put("zone.new", East);
        ASSERT_EQ(rename((Zone + ".new").c_str(), Zone.c_str()), 0);
    }
    EXPECT_TRUE(K.WaitFor("the time zone changed (" + (Etc ? std::string("/etc/localtime") : Zone) +
                          "): the local time is read in the new zone"))
        << K.Output();
    EXPECT_TRUE(K.WaitFor(Started)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneSwap,
                         ::testing::Values(CZoneCase{"TzNamesAFile", false, false},
                                           CZoneCase{"EtcLocaltime", true, false},
                                           CZoneCase{"TzNamesAFileInALog", false, true},
                                           CZoneCase{"EtcLocaltimeInALog", true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The real checker on the nights the clocks go back in 2027, as a user runs
// it: a daily start in the repeated hour is listed once and not warned of;
// hourly and quarter-hourly rules keep their pace through both passes.
struct CBackNight {
    const char* Tz;
    int Day, Month; // of the change
    int Hour;       // where the repeated hour begins
};
void PrintTo(const CBackNight& C, std::ostream* Os) {
    *Os << C.Tz;
}
class DaylightListing : public ::testing::TestWithParam<CBackNight> {};

TEST_P(DaylightListing, ListsARepeatedHourAsTheLoopRunsIt) {
    const CBackNight& N = GetParam();
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    const std::string Zone = std::string("/usr/share/zoneinfo/") + N.Tz;
    if (access(Zone.c_str(), R_OK) != 0) GTEST_SKIP() << "needs tzdata";
    const auto At = [&N](int D, int H, int M) {
        return std::to_string(EncodeSeconds(2027, N.Month, D, H, M));
    };
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n[daily]\r\ncommand=x\r\ntimer=" + At(N.Day - 1, N.Hour, 30) +
                ",3600,periodical,86400\r\n\r\n[hourly]\r\ncommand=x\r\ntimer=" + At(N.Day, 0, 0) +
                ",3600,periodical,3600\r\n\r\n[quarter]\r\ncommand=x\r\ntimer=" +
                At(N.Day, N.Hour, 0) + ",900,periodical,900\r\n");
    const std::string Fake = "cd " + Dir.Path + " && TZ=" + N.Tz +
                             " NO_FAKE_STAT=1 LD_PRELOAD=" + Preload + " FAKETIME='@2027-" +
                             std::to_string(N.Month) + "-" + std::to_string(N.Day - 2) +
                             " 12:00:00' COMSPEC=/bin/sh ";
    EXPECT_EQ(ExitOf(Fake + KLUMET_CHECK_BINARY " klumet.cfg > out.txt 2>&1"), 0)
        << Dir.Get("out.txt");
    const std::string Out = Dir.Get("out.txt");
    // How often Text stands in the listing of the event Name.
    const auto Count = [&Out](const std::string& Name, const std::string& Text) {
        const size_t From = Out.find("\n[" + Name + "]"), To = Out.find("\n[", From + 1);
        const std::string Part = Out.substr(From, To == std::string::npos ? To : To - From);
        size_t Times = 0;
        for (size_t I = Part.find(Text); I != std::string::npos; I = Part.find(Text, I + 1))
            ++Times;
        return Times;
    };
    char Day[32], Hour[32];
    std::snprintf(Day, sizeof Day, "2027/%02d/%02d %02d:30:00", N.Month, N.Day, N.Hour);
    std::snprintf(Hour, sizeof Hour, "2027/%02d/%02d %02d:00:00", N.Month, N.Day, N.Hour);
    const std::string Second = " (the second time this hour: the clocks went back)\n";
    EXPECT_EQ(Count("daily", std::string("runs at: ") + Day), 1u) << Out;
    EXPECT_EQ(Count("daily", Second), 0u) << Out;
    for (const char* Paced : {"hourly", "quarter"}) {
        EXPECT_EQ(Count(Paced, std::string("runs at: ") + Hour + "\n"), 1u) << Out;
        EXPECT_EQ(Count(Paced, std::string("runs at: ") + Hour + Second), 1u) << Out;
    }
    EXPECT_EQ(Out.find("runs twice"), std::string::npos) << Out;
    // The phrase of the issue: no warning of a second run.
    EXPECT_EQ(ExitOf(Fake + KLUMET_CHECK_BINARY " --timer 'daily 02:30' > timer.txt 2>&1"), 0)
        << Dir.Get("timer.txt");
    EXPECT_EQ(Dir.Get("timer.txt").find("runs twice"), std::string::npos) << Dir.Get("timer.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DaylightListing,
    ::testing::Values(CBackNight{"Europe/Berlin", 31, 10, 2},
                      CBackNight{"America/New_York", 7, 11, 1}),
    [](const auto& Info) {
        return std::string(Info.param.Tz).substr(std::string(Info.param.Tz).find('/') + 1);
    });

} // namespace
} // namespace klumet
