// The real klumet on UTC with events of other zones: a job in Tokyo's zone
// runs at Tokyo's local time, beside one in klumet's; a zone that is not
// there is said at start and its job never runs; the checker refuses it.
#include "e2e_support.h"
#include "host/posix_zones.h"
#include "rules/time_base.h"
#include "rules/zone_rules.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

TEST(EventZonesEnd, AJobOfAnotherZoneRunsAtThatZonesLocalTime) {
    if (access("/usr/share/zoneinfo/Asia/Tokyo", R_OK) != 0)
        GTEST_SKIP() << "needs tzdata (/usr/share/zoneinfo/Asia/Tokyo)";
    CKlumetProcess K;
    K.Env.push_back("TZ=UTC0");
    // Due in a second, as each zone's clock reads: counted in UTC, Tokyo's
    // start lies nine hours ahead and would not run.
    const long Utc = static_cast<long>(time(nullptr)) + 1, Tokyo = Utc + 9 * 3600;
    // Tokyo's next start comes first after both have run: hourly.
    const auto Event = [](const std::string& Name, const std::string& Zone, long Start) {
        return "[" + Name + "]\r\ncommand=echo " + Name + " ran\r\n" +
               (Zone.empty() ? "" : "tz=" + Zone + "\r\n") + "timer=" + std::to_string(Start) +
               ",60,periodical," + (Name == "tokyo" ? "3600" : "86400") + "\r\n\r\n";
    };
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=3600\r\n\r\n" +
                            Event("tokyo", "Asia/Tokyo", Tokyo) +
                            Event("lost", "Mars/Olympus_Mons", Utc) + Event("here", "", Utc));
    K.Start(KLUMET_BINARY, {"--log"});
    EXPECT_TRUE(K.WaitFor("[lost] tz=Mars/Olympus_Mons: no such zone in ")) << K.Output();
    ASSERT_TRUE(K.WaitFor("[tokyo]: tokyo ran", 10000)) << K.Output();
    ASSERT_TRUE(K.WaitFor("[here]: here ran", 10000)) << K.Output();
    ASSERT_TRUE(K.WaitFor("next: [tokyo] at ", 10000)) << K.Output();
    EXPECT_NE(K.Output().find(" Asia/Tokyo (in "), std::string::npos) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Output().find("lost ran"), std::string::npos) << K.Output();
    // The file keeps each zone's line, and Tokyo's last run in Tokyo's time.
    const std::string File = K.Get("klumet.cfg");
    EXPECT_NE(File.find("tz=Asia/Tokyo\r\n"), std::string::npos) << File;
    EXPECT_NE(File.find("tz=Mars/Olympus_Mons\r\n"), std::string::npos) << File;
    const size_t Last = File.find("last-performed=", File.find("[tokyo]"));
    ASSERT_NE(Last, std::string::npos) << File;
    const long Ran = std::stol(File.substr(Last + 15));
    EXPECT_GE(Ran, Tokyo - 1) << File;
    EXPECT_LT(Ran, Tokyo + 60) << File;
    // The checker refuses the zone that is not there, with its line.
    const std::string Check = "cd '" + K.Dir + "' && TZ=UTC0 COMSPEC=/bin/sh " KLUMET_CHECK_BINARY;
    EXPECT_EQ(ExitOf(Check + " >out.txt"), 1);
    const std::string Said = K.Get("out.txt");
    EXPECT_NE(Said.find("klumet.cfg:17: tz=Mars/Olympus_Mons: no such zone in "), std::string::npos)
        << Said;
    EXPECT_NE(Said.find("  zone: Asia/Tokyo"), std::string::npos) << Said;
}

// The exported timer of an event of another zone names that zone, and
// systemd's elapses of it, read in that zone, are the runs the listing gives
// there, while klumet's own zone is UTC.
TEST(EventZonesEnd, SystemdRunsTheExportedTimerAtTheListedTimesOfItsZone) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0)
        GTEST_SKIP() << "needs tzdata (/usr/share/zoneinfo/America/New_York)";
    CKlumetProcess K;
    // Daily at half past an hour six hours ahead in New York, from a start
    // long past: no window is open now, where klumet would run at once and
    // systemd first at the next start. Not in the hours the clocks skip or
    // repeat there.
    CZoneData Data;
    std::string Why;
    ASSERT_TRUE(CPosixZones().Read("America/New_York", Data, Why)) << Why;
    const auto NewYork = MakeZone(std::move(Data), Why);
    ASSERT_NE(NewYork, nullptr) << Why;
    int Hour = DecodeSeconds(Clamp(NewYork->LocalAt(time(nullptr) + 6 * 3600))).Hour;
    if (Hour == 1 || Hour == 2) Hour = 4;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[ny]\r\ncommand=true\r\ntz=America/New_York\r\n"
                        "timer=" +
                            std::to_string(EncodeSeconds(2020, 1, 1, Hour, 30, 0)) +
                            ",600,periodical,86400\r\n");
    const std::string In = "cd '" + K.Dir + "' && TZ=UTC0 COMSPEC=/bin/sh ";
    ASSERT_EQ(ExitOf(In + KLUMET_CHECK_BINARY " --export systemd units > export.txt 2>&1"), 0)
        << K.Get("export.txt");
    const std::string Timer = K.Get("units/klumet-ny.timer");
    const size_t At = Timer.find("OnCalendar=");
    ASSERT_NE(At, std::string::npos) << Timer;
    const std::string Calendar = Timer.substr(At + 11, Timer.find('\n', At) - At - 11);
    EXPECT_EQ(Calendar, std::string("*-*-* ") + char('0' + Hour / 10) + char('0' + Hour % 10) +
                            ":30:00 America/New_York");
    // Its status may be 1: a warning of a change of the clocks.
    ASSERT_GE(ExitOf(In + KLUMET_CHECK_BINARY " > listing.txt"), 0) << K.Get("listing.txt");
    ASSERT_EQ(ExitOf(In + "TZ=America/New_York systemd-analyze calendar --iterations=5 '" +
                     Calendar + "' > elapses.txt 2>&1"),
              0)
        << K.Get("elapses.txt");
    // "runs at: 2026/12/26 02:30:00" and "Next elapse: Sat 2026-12-26 02:30:00 EST".
    std::vector<std::string> Listed, Elapses;
    for (size_t P = 0; (P = K.Get("listing.txt").find("runs at: ", P)) != std::string::npos; P += 9)
        Listed.push_back(K.Get("listing.txt").substr(P + 9, 19));
    const std::string E = K.Get("elapses.txt");
    const std::regex Local("[A-Z][a-z]{2} ([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9:]{8}) E[SD]T");
    for (auto It = std::sregex_iterator(E.begin(), E.end(), Local); It != std::sregex_iterator();
         ++It)
        Elapses.push_back((*It)[1].str() + "/" + (*It)[2].str() + "/" + (*It)[3].str() + " " +
                          (*It)[4].str());
    std::sort(Elapses.begin(), Elapses.end());
    ASSERT_EQ(Listed.size(), 5u) << K.Get("listing.txt");
    EXPECT_EQ(Listed, Elapses) << K.Get("listing.txt") << E;
}

} // namespace
} // namespace klumet
