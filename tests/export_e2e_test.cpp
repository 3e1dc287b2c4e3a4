// The export checked by the engines' own tools: the next 50 moments of each
// exported schedule, from systemd-analyze and from the cron library
// cron-parser, against the rule's own next 50 starts, in three zones, for a
// table of rules and a few thousand random ones; every unit passes
// systemd-analyze verify and every CronJob the Kubernetes schema.
#include "check/export_rules.h"
#include "e2e_support.h"
#include "host/posix_clock.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace klumet {
namespace {

const std::string NodeModules = KLUMET_NODE_DIR "/node_modules";

// A command's standard output.
std::string OutputOf(const std::string& Command) {
    std::string Out;
    FILE* P = popen(Command.c_str(), "r");
    if (P == nullptr) return Out;
    char Buffer[65536];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
    pclose(P);
    return Out;
}

std::string Quoted(const std::string& Text) {
    std::string Out = "'";
    for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Out + "'";
}

// The zone for the length of a test: TZ set, and put back.
class CZoneScope {
  public:
    explicit CZoneScope(const char* Zone) : Old(std::getenv("TZ") ? std::getenv("TZ") : ""), Had(std::getenv("TZ")) {
        setenv("TZ", Zone, 1);
        tzset();
    }
    ~CZoneScope() {
        if (Had)
            setenv("TZ", Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string Old;
    bool Had;
};

struct CCase {
    std::unique_ptr<CRule> Rule;
    std::string What;
};

// "YYYY-MM-DD HH:MM:SS" of klumet's local seconds.
std::string Shown(EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(D.Year), D.Month,
                  D.Day, D.Hour, D.Minute, D.Second);
    return Text;
}

// The rule's own next N starts from Now on.
std::vector<std::string> OwnStarts(const CRule& R, EpochSeconds Now, int N) {
    std::vector<std::string> Out;
    EpochSeconds T = R.Start >= Now ? R.Start : R.StartAfter(Now - 1).Start;
    for (int I = 0; I < N; ++I) {
        Out.push_back(Shown(T));
        const EpochSeconds Next = R.StartAfter(T).Start;
        if (Next <= T) break;
        T = Next;
    }
    return Out;
}

// Without the days on which the local clock jumps (there the engines and
// klumet may differ, with a warning) and the moments past 2038-01-19, which
// klumet's clock does not reach; at most Count.
std::vector<std::string> AwayFromJumps(std::vector<std::string> Moments, const std::set<std::string>& Days,
                                       size_t Count = SIZE_MAX) {
    std::erase_if(Moments, [&](const std::string& M) {
        return Days.count(M.substr(0, 10)) > 0 || M >= "2038-01-19";
    });
    if (Moments.size() > Count) Moments.resize(Count);
    return Moments;
}

// The engine's moments against the rule's own, away from the jumps.
void ExpectSame(const std::vector<std::string>& Theirs, const CRule& R, EpochSeconds Now,
                const std::set<std::string>& Days, const std::string& What) {
    const auto Engine = AwayFromJumps(Theirs, Days);
    EXPECT_EQ(Engine, AwayFromJumps(OwnStarts(R, Now, 80), Days, Engine.size())) << What;
}

std::set<std::string> JumpDays(int64_t Utc) {
    std::set<std::string> Days;
    const CPosixZone Zone;
    for (int64_t J = Zone.NextJump(Utc, Utc + 3 * 366 * 86400); J != INT64_MAX;
         J = Zone.NextJump(J, Utc + 3 * 366 * 86400))
        for (int64_t T : {J - 1, J}) Days.insert(Shown(static_cast<EpochSeconds>(Zone.LocalAt(T))).substr(0, 10));
    return Days;
}

// A table of every kind, then random rules of the kinds that export.
std::vector<CCase> Rules(EpochSeconds Now, uint32_t Seed, int Random) {
    std::vector<CCase> Out;
    const EpochSeconds Day = Now / 86400 * 86400;
    auto Add = [&](std::unique_ptr<CRule> R, std::string What) { Out.push_back({std::move(R), std::move(What)}); };
    Add(std::make_unique<CPeriodical>(Day + 9000, 900, 86400), "daily 02:30");
    Add(std::make_unique<CPeriodical>(Day + 120, 60, 300), "every 5 m from :02");
    Add(std::make_unique<CPeriodical>(Day + 7, 5, 15), "every 15 s from :07");
    Add(std::make_unique<CPeriodical>(Day + 3600 + 60 * 17, 600, 3 * 3600), "every 3 h from 01:17");
    Add(std::make_unique<CPeriodical>(Day - 86400 * 3 + 3600 * 6, 600, 7 * 86400), "weekly by period");
    Add(std::make_unique<CMonthly>(Day - 86400 * 20 + 3600 * 6, 7200), "monthly");
    Add(std::make_unique<CYearly>(Day - 86400 * 40 + 3600 * 18, 3600), "yearly");
    Add(std::make_unique<CWeekly>(Day + 3600 * 7 + 1800, 900, static_cast<uint8_t>(0b0101010)), "Mon, Wed, Fri");
    Add(std::make_unique<COnce>(Day + 86400 * 30 + 3600 * 9, 3600), "once");
    // The kinds that choose days of a month, and hours of a day: each put on
    // its own grid, on its first start after some weeks back.
    auto Placed = [&](std::unique_ptr<CRule> R, std::string What) {
        R->Start = R->StartAfter(Day - 86400 * 40).Start;
        Add(std::move(R), std::move(What));
    };
    Placed(std::make_unique<CLastDay>(Day + 3600 * 18, 3600, 0), "last day of the month");
    Placed(std::make_unique<CLastDay>(Day + 3600 * 6 + 1800, 3600, 2), "two days before the last");
    Placed(std::make_unique<CNthWeekday>(Day + 3600 * 9, 3600, 1, 1), "first Monday");
    Placed(std::make_unique<CNthWeekday>(Day + 3600 * 12, 3600, 4, 4), "fourth Thursday");
    Placed(std::make_unique<CMonthDays>(Day + 3600 * 6, 3600, (1u << 1) | (1u << 15) | (1u << 31)),
           "the 1st, 15th and 31st");
    Placed(std::make_unique<CDayRange>(Day, 900, 900, 9 * 3600, 16 * 3600 + 2700, 0b0111110),
           "every 15 m from 09:00 to 16:45 on workdays");
    std::mt19937 Rng(Seed);
    const int Periods[] = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 604800};
    for (int I = 0; I < Random; ++I) {
        const EpochSeconds Start = Day - 86400 * 10 + static_cast<EpochSeconds>(Rng() % (86400 * 10));
        const EpochSeconds Whole = Start - Start % 60;
        switch (Rng() % 5) {
        case 0: Add(std::make_unique<CPeriodical>(Rng() % 2 ? Whole : Start, 60, Periods[Rng() % 20]), "random periodical"); break;
        case 1: Add(std::make_unique<CMonthly>(Whole - static_cast<EpochSeconds>(86400 * (DecodeSeconds(Whole).Day > 28 ? 5 : 0)), 600), "random monthly"); break;
        case 2: Add(std::make_unique<CYearly>(Whole, 600), "random yearly"); break;
        case 3: Add(std::make_unique<CWeekly>(Whole, 600, static_cast<uint8_t>(1 + Rng() % 127)), "random weekly"); break;
        default: Add(std::make_unique<COnce>(Now + 1 + static_cast<EpochSeconds>(Rng() % (86400 * 300)), 600), "random once"); break;
        }
    }
    return Out;
}

struct CZoneCase {
    const char* Tz;       // as klumet runs under it
    const char* Name;     // the IANA name the export writes
};

class EngineCheck : public ::testing::TestWithParam<CZoneCase> {};

TEST_P(EngineCheck, SystemdGivesTheRulesOwnStarts) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0) GTEST_SKIP() << "systemd-analyze is missing";
    const CZoneScope Zone(GetParam().Tz);
    const int64_t Utc = 1804000000 + 1; // 2027-03-02, a whole second after
    const EpochSeconds Now = static_cast<EpochSeconds>(CPosixZone().LocalAt(Utc));
    const auto Cases = Rules(Now, 7, 700);
    std::vector<const CCase*> Exported;
    std::string Command = "TZ=" + std::string(GetParam().Name) + " systemd-analyze calendar --iterations=50 --base-time=@" +
                          std::to_string(Utc - 1);
    for (const CCase& C : Cases) {
        const CSchedule S = ScheduleOf(*C.Rule, EEngine::Systemd, Now);
        if (!S.Refused.empty()) continue;
        Exported.push_back(&C);
        Command += " " + Quoted(S.Expression + " " + GetParam().Name);
    }
    ASSERT_GT(Exported.size(), 400u);
    const std::string Out = OutputOf(Command + " 2>&1");
    // Each expression's block begins with its normalized form.
    std::vector<std::vector<std::string>> Elapses;
    std::istringstream In(Out);
    for (std::string L; std::getline(In, L);) {
        if (L.find("Normalized form:") != std::string::npos) Elapses.emplace_back();
        const size_t At = L.find("Next elapse: ") != std::string::npos ? L.find("Next elapse: ") + 13
                          : L.find("Iter. #") != std::string::npos   ? L.find(": ", L.find("Iter. #")) + 2
                                                                     : std::string::npos;
        if (At == std::string::npos || Elapses.empty() || L.size() < At + 23) continue;
        Elapses.back().push_back(L.substr(At + 4, 19)); // after the weekday
    }
    std::string Errors;
    std::istringstream Again(Out);
    for (std::string L; std::getline(Again, L);)
        if (L.find("ailed") != std::string::npos || L.find("rror") != std::string::npos) Errors += L + "\n";
    ASSERT_EQ(Elapses.size(), Exported.size()) << Errors;
    const std::set<std::string> Days = JumpDays(Utc);
    for (size_t I = 0; I < Exported.size(); ++I)
        ExpectSame(Elapses[I], *Exported[I]->Rule, Now, Days,
                   Exported[I]->What + ": " + ScheduleOf(*Exported[I]->Rule, EEngine::Systemd, Now).Expression);
}

TEST_P(EngineCheck, CronParserGivesTheRulesOwnStarts) {
    if (ExitOf("command -v node > /dev/null") != 0) GTEST_SKIP() << "node is missing";
    if (!std::filesystem::exists(NodeModules + "/cron-parser")) GTEST_SKIP() << "cron-parser is not installed in " << NodeModules;
    const CZoneScope Zone(GetParam().Tz);
    const int64_t Utc = 1804000000 + 1;
    const EpochSeconds Now = static_cast<EpochSeconds>(CPosixZone().LocalAt(Utc));
    const auto Cases = Rules(Now, 11, 120);
    std::vector<const CCase*> Exported;
    std::string Input;
    for (const CCase& C : Cases) {
        const CSchedule S = ScheduleOf(*C.Rule, EEngine::Cron, Now);
        if (!S.Refused.empty()) continue;
        Exported.push_back(&C);
        Input += std::to_string(Utc - 1) + "\t" + GetParam().Name + "\t50\t" + S.Expression + "\n";
    }
    ASSERT_GT(Exported.size(), 60u);
    CScratchDir Dir;
    Dir.Put("in.txt", Input);
    const std::string Out = OutputOf("node " KLUMET_NODE_DIR "/cron_next.js < " + Quoted(Dir / "in.txt"));
    std::istringstream In(Out);
    const std::set<std::string> Days = JumpDays(Utc);
    for (size_t I = 0; I < Exported.size(); ++I) {
        std::string L;
        ASSERT_TRUE(std::getline(In, L)) << Out.substr(0, 500);
        std::vector<std::string> Theirs;
        std::istringstream Fields(L);
        for (std::string F; std::getline(Fields, F, '\t');) Theirs.push_back(F);
        ExpectSame(Theirs, *Exported[I]->Rule, Now, Days,
                   Exported[I]->What + ": " + ScheduleOf(*Exported[I]->Rule, EEngine::Cron, Now).Expression);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, EngineCheck,
                         ::testing::Values(CZoneCase{"UTC0", "Etc/UTC"}, CZoneCase{"Europe/Berlin", "Europe/Berlin"},
                                           CZoneCase{"America/New_York", "America/New_York"}),
                         [](const auto& Info) {
                             std::string N = Info.param.Name;
                             std::erase_if(N, [](char C) { return !std::isalnum(static_cast<unsigned char>(C)); });
                             return N;
                         });

// The files the real klumet-check writes: units that systemd-analyze
// verify takes, CronJobs the Kubernetes schema takes, and every refusal
// with its reason.
TEST(Export, WritesUnitsAndCronJobsTheEnginesTakeAndRefusesWithReasons) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\ntimeout=600\r\n\r\n"
            "[backup]\r\ncommand=tar czf \"/tmp/b 100%.tgz\" $HOME; echo 'done'\r\ntimer=1798079400,900,periodical,86400\r\n\r\n"
            "[five]\r\ncommand=echo five\r\ntimer=1798070400,60,periodical,300\r\n\r\n"
            "[weekdays]\r\ncommand=date\r\ntimer=1798099200,600,weekly,1,2,3,4,5\r\n\r\n"
            "[late month]\r\ncommand=x\r\ntimer=1798675200,600,monthly\r\n\r\n"
            "[paused]\r\ncommand=x\r\npause=3600\r\ntimer=1798070400,600,periodical,600\r\n\r\n"
            "[odd]\r\ncommand=x\r\ntimer=1798070400,600,periodical,700\r\n");
    const std::string Check = "cd " + Quoted(Dir.Path) + " && TZ=Europe/Berlin COMSPEC=/bin/sh " KLUMET_CHECK_BINARY;
    EXPECT_EQ(ExitOf(Check + " --export systemd units > systemd.txt"), 1);
    const std::string Said = Dir.Get("systemd.txt");
    for (const char* Line : {"klumet.cfg:18: [late month]: a monthly start on the 31st carries into the next month",
                             "klumet.cfg:20: [paused]: a pause of 3600 s changes when it runs, and a systemd timer has no pause; not exported",
                             "klumet.cfg:27: [odd]: a period of 700 s is no whole divisor of an hour; not exported"})
        EXPECT_NE(Said.find(Line), std::string::npos) << Line << "\n" << Said;
    // A start in the hour that comes twice on the next fall-back day.
    EXPECT_TRUE(std::regex_search(Said, std::regex("klumet.cfg:6: \\[backup\\]: exported, but on [0-9/]+ 02:30:00 "
                                                   "\\(an hour the clocks repeat\\) klumet runs it twice; systemd once\n")))
        << Said;
    for (const char* F : {"klumet-backup.service", "klumet-backup.timer", "klumet-five.timer", "klumet-weekdays.timer"})
        EXPECT_TRUE(std::filesystem::exists(Dir / ("units/" + std::string(F)))) << F << "\n" << Said;
    EXPECT_NE(Dir.Get("units/klumet-backup.timer").find("OnCalendar=*-*-* 02:30:00 Europe/Berlin\n"), std::string::npos);
    if (ExitOf("command -v systemd-analyze > /dev/null") == 0) {
        EXPECT_EQ(ExitOf("cd " + Quoted(Dir.Path) + "/units && systemd-analyze verify *.service *.timer > ../verify.txt 2>&1"), 0)
            << Dir.Get("verify.txt");
    }

    EXPECT_EQ(ExitOf(Check + " --export kubernetes k8s > k8s.txt"), 2); // no image
    EXPECT_FALSE(std::filesystem::exists(Dir / "k8s"));
    EXPECT_EQ(ExitOf(Check + " --export kubernetes k8s --image busybox:1.36 > k8s.txt"), 1);
    EXPECT_NE(Dir.Get("k8s.txt").find("[paused]: a pause of 3600 s changes when it runs, and a CronJob has no pause"), std::string::npos)
        << Dir.Get("k8s.txt");
    EXPECT_NE(Dir.Get("k8s/klumet-backup.json").find("\"schedule\":\"30 2 * * *\",\"timeZone\":\"Europe/Berlin\",\"startingDeadlineSeconds\":900,\"concurrencyPolicy\":\"Forbid\""),
              std::string::npos)
        << Dir.Get("k8s/klumet-backup.json");
    if (ExitOf("command -v node > /dev/null") == 0 && std::filesystem::exists(NodeModules + "/kubernetes-models")) {
        EXPECT_EQ(ExitOf("node " KLUMET_NODE_DIR "/validate_cronjob.js " + Quoted(Dir.Path) + "/k8s/*.json > " + Quoted(Dir / "valid.txt")), 0)
            << Dir.Get("valid.txt");
    }
}

} // namespace
} // namespace klumet
