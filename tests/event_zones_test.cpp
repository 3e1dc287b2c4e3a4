// Events in zones of their own beside those in klumet's: each event's rules
// count in its zone, whose changes of daylight saving move its runs in real
// time and nobody else's; an event whose zone is unknown is said at start
// and never runs, and the file keeps its lines.
#include "check/config_check.h"
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "config/event_zones.h"
#include "fakes.h"
#include "rules/clock.h"
#include "rules/zone_rules.h"
#include "scheduler/run_once.h"
#include "scheduler/scheduler.h"
#include "test_zones.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

std::unique_ptr<CZone> Rule(const char* Text) {
    std::string Why;
    return ZoneOfRule(Text, Why);
}

// A daily rule at Hour:00 from a day before the test's, in the local
// seconds of its zone.
std::string DailyAt(int Hour, int Year, int Month, int Day) {
    return std::to_string(EncodeSeconds(Year, Month, Day, Hour, 0, 0)) + ",60,periodical,86400";
}
std::string Daily0900(int Year, int Month, int Day) {
    return DailyAt(9, Year, Month, Day);
}

struct CRun {
    std::string Job;
    int64_t Utc; // the real moment of its start
    bool operator==(const CRun&) const = default;
};
void PrintTo(const CRun& R, std::ostream* Os) {
    *Os << R.Job << " at " << FormatTimestamp(Clamp(R.Utc)) << " UTC";
}

// The runs of the loop on the fake host whose clock reads in Zone, from the
// real moment Utc, until Count jobs have run.
std::vector<CRun> LoopRuns(CFakeHost& Host, const CZone& Zone, int64_t Utc, const std::string& Text,
                           size_t Count) {
    Host.Clock.FollowZone(Zone, Utc);
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Waiter.CanWatch = true;
    Host.Files.Write("klumet.cfg", Text);
    Host.Waiter.OnSleep = [&] {
        if (Host.Runner.Runs.size() >= Count) Host.Interrupts.Interrupt = true;
    };
    Host.Waiter.SleepLimit = 100000;
    std::vector<CRun> Runs;
    Host.Runner.OnRun = [&] {
        // The command names its event ("echo NAME").
        const std::string& Command = Host.Runner.Runs.back().Args.back();
        const CLocalTime L = Host.Clock.LocalDateTime();
        Runs.push_back({Command.substr(Command.rfind(' ') + 1), ToSeconds(L) - L.UtcOffset});
    };
    CScheduler S(Host, "klumet.cfg", CRunMode{EReportForm::Log, true});
    S.Run();
    return Runs;
}

// The real moment of a local time in a zone of a whole number of hours
// ahead of UTC.
int64_t Utc(int Year, int Month, int Day, int Hour, int Ahead) {
    return WideSeconds(Year, Month, Day, Hour) - int64_t{Ahead} * 3600;
}

TEST(EventZones, EachEventRunsAtItsOwnZonesLocalTimeAcrossTheChanges) {
    const struct {
        const char* Name;
        const char* Klumets; // the rule of klumet's own zone
        std::string Text;
        int64_t From;
        std::vector<CRun> Expected;
        // In the file after: the zone's line, and the last run recorded in
        // its event's own local time.
        std::string ZoneLine;
        EpochSeconds LastRun;
    } Cases[] = {
        // klumet on UTC; one job at 09:00 of klumet's time, one at 09:00 in
        // Berlin, whose clocks go forward on 28 March 2027.
        {"Berlin's change beside UTC",
         "UTC0",
         "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[here]\r\ncommand=echo here\r\ntimer=" +
             Daily0900(2027, 3, 24) +
             "\r\n\r\n[berlin]\r\ncommand=echo berlin\r\ntz=Europe/Berlin\r\ntimer=" +
             Daily0900(2027, 3, 24) + "\r\n",
         Utc(2027, 3, 26, 0, 0),
         {{"berlin", Utc(2027, 3, 26, 9, 1)},
          {"here", Utc(2027, 3, 26, 9, 0)},
          {"berlin", Utc(2027, 3, 27, 9, 1)},
          {"here", Utc(2027, 3, 27, 9, 0)},
          {"berlin", Utc(2027, 3, 28, 9, 2)},
          {"here", Utc(2027, 3, 28, 9, 0)}},
         "tz=Europe/Berlin\r\ntimer=",
         EncodeSeconds(2027, 3, 28, 9, 0, 0)},
        // klumet in New York, whose clocks go forward on 14 March 2027; the
        // file's default zone is Tokyo's, and one event keeps klumet's zone.
        {"Tokyo beside New York's change",
         "EST5EDT,M3.2.0,M11.1.0",
         "cmdparams=-c\r\ncfgcheck=60\r\ntz=Asia/Tokyo\r\n\r\n[tokyo]\r\ncommand=echo "
         "tokyo\r\ntimer=" +
             Daily0900(2027, 3, 10) + "\r\n\r\n[here]\r\ncommand=echo here\r\ntz=\r\ntimer=" +
             Daily0900(2027, 3, 10) + "\r\n",
         Utc(2027, 3, 13, 0, 0),
         {{"tokyo", Utc(2027, 3, 13, 9, 9)},
          {"here", Utc(2027, 3, 13, 9, -5)},
          {"tokyo", Utc(2027, 3, 14, 9, 9)},
          {"here", Utc(2027, 3, 14, 9, -4)},
          {"tokyo", Utc(2027, 3, 15, 9, 9)},
          {"here", Utc(2027, 3, 15, 9, -4)}},
         "tz=\r\ntimer=",
         EncodeSeconds(2027, 3, 15, 9, 0, 0)},
        // klumet in Berlin, whose clocks go back an hour after a pass has
        // counted the wait to Tokyo's 11:00: the wait holds in real time.
        {"Tokyo beside Berlin's fall-back",
         "CET-1CEST,M3.5.0,M10.5.0/3",
         "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[tokyo]\r\ncommand=echo tokyo\r\ntz=Asia/Tokyo\r\n"
         "timer=" +
             DailyAt(11, 2027, 10, 29) + "\r\n",
         Utc(2027, 10, 30, 22, 0),
         {{"tokyo", Utc(2027, 10, 31, 11, 9)}, {"tokyo", Utc(2027, 11, 1, 11, 9)}},
         "tz=Asia/Tokyo\r\ntimer=",
         EncodeSeconds(2027, 11, 1, 11, 0, 0)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto Klumets = Rule(C.Klumets);
        CFakeHost Host;
        EXPECT_EQ(LoopRuns(Host, *Klumets, C.From, C.Text, C.Expected.size()), C.Expected);
        const std::string File = Host.Files.Text("klumet.cfg");
        EXPECT_NE(File.find(C.ZoneLine), std::string::npos) << File;
        EXPECT_NE(File.find("last-performed=" + std::to_string(C.LastRun)), std::string::npos)
            << File;
    }
}

// Berlin's clocks go back over 02:00-03:00 on 31 October 2027 while
// klumet's, on UTC, go on: Berlin's daily 02:30 runs once, and its every 15
// minutes keeps its pace in real time through the repeated hour.
TEST(EventZones, AnEventFollowsTheChangeOfItsOwnZoneOnly) {
    const auto Steady = Rule("UTC0");
    const std::string Text =
        "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[daily]\r\ncommand=echo daily\r\npause=0\r\n"
        "tz=Europe/Berlin\r\ntimer=" +
        std::to_string(EncodeSeconds(2027, 10, 29, 2, 30, 0)) +
        ",600,periodical,86400\r\n\r\n[quarter]\r\ncommand=echo quarter\r\npause=0\r\n"
        "tz=Europe/Berlin\r\ntimer=" +
        std::to_string(EncodeSeconds(2027, 10, 30, 0, 0, 0)) + ",60,periodical,900\r\n";
    const int64_t From = Utc(2027, 10, 30, 22, 0); // Berlin's midnight, summer time
    std::vector<CRun> Expected;
    for (int64_t T = From; T < From + 5 * 3600; T += 900) {
        if (T == Utc(2027, 10, 31, 0, 0) + 1800) Expected.push_back({"daily", T});
        Expected.push_back({"quarter", T});
    }
    CFakeHost Host;
    const auto Runs = LoopRuns(Host, *Steady, From, Text, Expected.size());
    EXPECT_EQ(Runs, Expected);
}

TEST(EventZones, AnUnknownZoneIsSaidAtStartAndItsEventNeverRuns) {
    const auto Steady = Rule("UTC0");
    const std::string Text =
        "cmdparams=-c\r\ncfgcheck=60\r\n\r\n"
        "[lost]\r\ncommand=echo lost\r\ntz=Mars/Olympus_Mons\r\ntimer=" +
        Daily0900(2027, 3, 24) +
        "\r\n\r\n[unsafe]\r\ncommand=echo unsafe\r\ntz=../../etc/passwd\r\n"
        "timer=" +
        Daily0900(2027, 3, 24) +
        "\r\n\r\n[here]\r\ncommand=echo here\r\ntimer=" + Daily0900(2027, 3, 24) + "\r\n";
    CFakeHost Host;
    const auto Runs = LoopRuns(Host, *Steady, Utc(2027, 3, 26, 0, 0), Text, 2);
    ASSERT_EQ(Runs.size(), 2u);
    for (const CRun& R : Runs) EXPECT_EQ(R.Job, "here");
    const std::string Said = Readable(Host.Console.Out);
    EXPECT_NE(Said.find("[lost] tz=Mars/Olympus_Mons: no such zone in /usr/share/zoneinfo: the "
                        "event does not run"),
              std::string::npos)
        << Said;
    EXPECT_NE(Said.find("[unsafe] tz=../../etc/passwd: a zone's name"), std::string::npos) << Said;
    const std::string File = Host.Files.Text("klumet.cfg");
    EXPECT_NE(File.find("tz=Mars/Olympus_Mons\r\n"), std::string::npos) << File;
    EXPECT_NE(File.find("tz=../../etc/passwd\r\n"), std::string::npos);
}

TEST(EventZones, AJobOfAnotherZoneIsReportedInKlumetsTimeAndRecordedInItsOwn) {
    // On the console the job's line carries klumet's time, as every line
    // there does, in a pass and in a run asked for now; the file records
    // Tokyo's.
    const auto Steady = Rule("UTC0");
    for (const bool AskedFor : {false, true}) {
        SCOPED_TRACE(AskedFor ? "klumet --run" : "a pass");
        CFakeHost Host;
        Host.Clock.FollowZone(*Steady, Utc(2027, 3, 26, 0, 0));
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
        Host.Files.Write("klumet.cfg", "cmdparams=-c\r\ncfgcheck=60\r\n\r\n[tokyo]\r\ncommand=x\r\n"
                                       "tz=Asia/Tokyo\r\ntimer=" +
                                           Daily0900(2027, 3, 25) + "\r\n");
        if (AskedFor) {
            EXPECT_EQ(RunOnce(Host, "klumet.cfg", "tokyo", {}), 0);
        } else {
            Host.Waiter.OnSleep = [&] {
                if (!Host.Runner.Runs.empty()) Host.Interrupts.Interrupt = true;
            };
            Host.Waiter.SleepLimit = 1000;
            CScheduler S(Host, "klumet.cfg");
            S.Run();
            EXPECT_NE(Host.Files.Text("klumet.cfg").find("(2027/03/26 09:00:00)"),
                      std::string::npos)
                << Host.Files.Text("klumet.cfg");
        }
        ASSERT_EQ(Host.Runner.Runs.size(), 1u);
        const std::string Said = Readable(Host.Console.Out);
        EXPECT_NE(Said.find("2027/03/26 00:00:00 # [tokyo]\nx\n"), std::string::npos) << Said;
    }
}

TEST(EventZones, EachNameIsOpenedOnceAndTheFilesDefaultFillsTheRest) {
    CConfig Config =
        LoadConfig("tz=America/New_York\r\n\r\n[a]\r\ntimer=once\r\n\r\n"
                   "[b]\r\ntz=Europe/Berlin\r\ntimer=once\r\n\r\n"
                   "[c]\r\ntimer=once\r\n\r\n[d]\r\ntz=Nowhere/Else\r\ntimer=once\r\n");
    const CFakeZones Zones;
    const auto Problems = OpenZones(Config, Zones);
    ASSERT_EQ(Problems.size(), 1u);
    EXPECT_EQ(Problems[0].Event, "d");
    EXPECT_EQ(Config.Zones.size(), 2u);
    EXPECT_EQ(Config.Events[0]->ZoneName, "America/New_York");
    EXPECT_EQ(Config.Events[0]->ZoneRules, Config.Events[2]->ZoneRules);
    EXPECT_EQ(Config.Events[1]->ZoneName, "Europe/Berlin");
    EXPECT_TRUE(Config.Events[3]->Idle());
    EXPECT_FALSE(Config.Events[0]->Idle());
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The checker's listing of events in three zones (klumet's in Berlin, one in
// New York, one in Tokyo) across both of the spring's changes gives the
// loop's runs on the fake host, each in its own zone's local time.
TEST(EventZones, TheListingGivesTheLoopsRunsInEachZone) {
    const auto Berlin = Rule("CET-1CEST,M3.5.0,M10.5.0/3");
    const int64_t From = Utc(2027, 3, 12, 0, 0);
    const std::string Text = "cmdparams=-c\r\ncfgcheck=60\r\n\r\n"
                             "[ny]\r\ncommand=echo ny\r\npause=0\r\ntz=America/New_York\r\ntimer=" +
                             std::to_string(EncodeSeconds(2027, 3, 10, 2, 30, 0)) +
                             ",3600,periodical,86400\r\n\r\n"
                             "[tokyo]\r\ncommand=echo tokyo\r\npause=0\r\ntz=Asia/Tokyo\r\ntimer=" +
                             std::to_string(EncodeSeconds(2027, 3, 10, 9, 0, 0)) +
                             ",60,periodical,43200\r\n\r\n"
                             "[here]\r\ncommand=echo here\r\npause=0\r\ntimer=" +
                             std::to_string(EncodeSeconds(2027, 3, 10, 2, 30, 0)) +
                             ",3600,periodical,86400\r\n";
    const size_t Days = 20;
    CFakeHost Host;
    const auto Loop = LoopRuns(Host, *Berlin, From, Text, 4 * Days);
    const CFakeZones Zones;
    CConfig Config = LoadConfig(Text);
    OpenZones(Config, Zones);
    CCheckSettings Settings;
    Settings.Zone = Berlin.get();
    Settings.Utc = From;
    Settings.Now = Clamp(Berlin->LocalAt(From));
    Settings.Runs = static_cast<int>(Days);
    const auto Listed = RunsOf(Config, Settings);
    // The loop's runs of each event, in that event's own local time.
    const std::map<std::string, size_t> Index = {{"ny", 0}, {"tokyo", 1}, {"here", 2}};
    std::vector<std::vector<EpochSeconds>> Ran(3);
    for (const CRun& R : Loop) {
        const CEvent& E = *Config.Events[Index.at(R.Job)];
        const int64_t Real = R.Utc;
        Ran[Index.at(R.Job)].push_back(E.ZoneRules ? Clamp(E.ZoneRules->LocalAt(Real))
                                                   : Clamp(Berlin->LocalAt(Real)));
    }
    for (size_t I = 0; I < 3; ++I) {
        SCOPED_TRACE(Config.Events[I]->Name);
        Ran[I].resize(std::min(Ran[I].size(), Listed[I].size()));
        ASSERT_GE(Ran[I].size(), I == 1 ? Days : Days - 2);
        EXPECT_EQ(std::vector<EpochSeconds>(Listed[I].begin(), Listed[I].begin() + Ran[I].size()),
                  Ran[I]);
    }
    // New York's 02:30 on the 14th falls in the hour its clocks skip: it
    // runs at 03:00 there, and Berlin's clock does nothing that night.
    EXPECT_NE(std::find(Listed[0].begin(), Listed[0].end(), EncodeSeconds(2027, 3, 14, 3, 0, 0)),
              Listed[0].end());
    EXPECT_NE(std::find(Listed[2].begin(), Listed[2].end(), EncodeSeconds(2027, 3, 14, 2, 30, 0)),
              Listed[2].end());
    // Berlin's on the 28th runs at its 03:00.
    EXPECT_NE(std::find(Listed[2].begin(), Listed[2].end(), EncodeSeconds(2027, 3, 28, 3, 0, 0)),
              Listed[2].end());
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// tz= lines, global and in a section, empty or not, in the writer's order
// or not, come back from a rewrite byte for byte, with CR LF line ends and
// with LF.
TEST(EventZones, TheZonesLinesComeBackFromARewriteAsTheyStood) {
    for (const char* End : {"\r\n", "\n"}) {
        const std::vector<std::string> Lines = {"cmdparams=-c",
                                                "lastwrite=1800000000",
                                                "cfgcheck=60",
                                                "tz=Asia/Tokyo",
                                                "",
                                                "[a]",
                                                "command=x",
                                                "pause=10",
                                                "last-performed=0 (1970/01/01 00:00:00)",
                                                "tz=Europe/Berlin",
                                                "timer=1800000000,60,periodical,86400",
                                                "",
                                                "[b]",
                                                "tz=",
                                                "command=y",
                                                "pause=10",
                                                "last-performed=0 (1970/01/01 00:00:00)",
                                                "timer=1800000000,60,once",
                                                "",
                                                "[c]",
                                                "command=z",
                                                "tz=Nowhere/Land",
                                                "pause=10",
                                                "last-performed=0 (1970/01/01 00:00:00)",
                                                "timer=1800000000,60,once",
                                                ""};
        std::string Text;
        for (const std::string& L : Lines) Text += L + End;
        const CConfig Config = LoadConfig(Text);
        ASSERT_EQ(Config.EventCount(), 3u);
        EXPECT_EQ(Config.Zone, "Asia/Tokyo");
        EXPECT_TRUE(Config.Events[1]->ZoneGiven);
        EXPECT_EQ(ConfigText(Config, 1800000000), Text);
    }
}

} // namespace
} // namespace klumet
