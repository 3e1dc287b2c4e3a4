// The real klumet while its zone file is swapped: the next pass reads the
// clock in the new zone, says so, and a job due there runs.
#include "e2e_support.h"
#include "klumet_features.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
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

} // namespace
} // namespace klumet
