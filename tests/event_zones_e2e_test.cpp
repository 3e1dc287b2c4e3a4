// The real klumet on UTC with events of other zones: a job in Tokyo's zone
// runs at Tokyo's local time, beside one in klumet's; a zone that is not
// there is said at start and its job never runs; the checker refuses it.
#include "e2e_support.h"

#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <unistd.h>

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
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=3600\r\n\r\n" + Event("tokyo", "Asia/Tokyo", Tokyo) +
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

} // namespace
} // namespace klumet
