// The export checked by the engines' own tools: the next 50 moments of each
// exported schedule, from systemd-analyze and from the cron library
// cron-parser, against the rule's own next 50 starts, in five zones, for a
// table of rules and a few thousand random ones (first starts behind, less
// than a step ahead, one to two steps ahead and more), and against klumet's
// own runs for events under every pause; every unit passes systemd-analyze
// verify, loads with klumet's words, and every CronJob the Kubernetes schema.
#include "check/config_check.h"
#include "check/export_rules.h"
#include "check/export_units.h"
#include "config/config_loader.h"
#include "e2e_support.h"
#include "host/posix_clock.h"
#include "rules/day_range_kind.h"
#include "rules/month_kinds.h"
#include "rules/rule_kinds.h"
#include "test_zones.h"

#include <algorithm>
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

std::string Quoted(const std::string& Text) {
    std::string Out = "'";
    for (char C : Text) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Out + "'";
}

struct CCase {
    std::unique_ptr<CRule> Rule;
    std::string What;
};

// "YYYY-MM-DD HH:MM:SS" of klumet's local seconds.
std::string Shown(EpochSeconds T) {
    const CDateTime D = DecodeSeconds(T);
    char Text[32];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(D.Year),
                  D.Month, D.Day, D.Hour, D.Minute, D.Second);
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
std::vector<std::string> AwayFromJumps(std::vector<std::string> Moments,
                                       const std::set<std::string>& Days, size_t Count = SIZE_MAX) {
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
    const int64_t End = int64_t{MaxSeconds} + 86400; // klumet's clock ends in 2038
    for (int64_t J = Zone.NextJump(Utc, End); J != INT64_MAX; J = Zone.NextJump(J, End))
        for (int64_t T : {J - 1, J})
            Days.insert(Shown(static_cast<EpochSeconds>(Zone.LocalAt(T))).substr(0, 10));
    return Days;
}

// Where a random first start lies: behind now (the rule has caught up), less
// than a step ahead, between one and two steps ahead, or some steps ahead.
EpochSeconds Drawn(std::mt19937& Rng, EpochSeconds Now, EpochSeconds Behind, int64_t Step) {
    const auto Part = [&] { return static_cast<EpochSeconds>(Rng() % Step); };
    switch (Rng() % 4) {
    case 0:
        return Behind;
    case 1:
        return Now + Part();
    case 2:
        return static_cast<EpochSeconds>(Now + Step + Part());
    default:
        return static_cast<EpochSeconds>(Now + Step * (2 + Rng() % 6) + Part());
    }
}

// A table of every kind, then random rules of the kinds that export.
std::vector<CCase> Rules(EpochSeconds Now, uint32_t Seed, int Random) {
    std::vector<CCase> Out;
    const EpochSeconds Day = Now / 86400 * 86400;
    auto Add = [&](std::unique_ptr<CRule> R, std::string What) {
        Out.push_back({std::move(R), std::move(What)});
    };
    Add(std::make_unique<CPeriodical>(Day + 9000, 900, 86400), "daily 02:30");
    Add(std::make_unique<CPeriodical>(Day + 120, 60, 300), "every 5 m from :02");
    Add(std::make_unique<CPeriodical>(Day + 7, 5, 15), "every 15 s from :07");
    Add(std::make_unique<CPeriodical>(Day + 3600 + 60 * 17, 600, 3 * 3600), "every 3 h from 01:17");
    Add(std::make_unique<CPeriodical>(Day - 86400 * 3 + 3600 * 6, 600, 7 * 86400),
        "weekly by period");
    Add(std::make_unique<CMonthly>(Day - 86400 * 20 + 3600 * 6, 7200), "monthly");
    Add(std::make_unique<CYearly>(Day - 86400 * 40 + 3600 * 18, 3600), "yearly");
    Add(std::make_unique<CWeekly>(Day + 3600 * 7 + 1800, 900, static_cast<uint8_t>(0b0101010)),
        "Mon, Wed, Fri");
    Add(std::make_unique<COnce>(Day + 86400 * 30 + 3600 * 9, 3600), "once");
    // Days that some months or years lack: kept, then carried, then stayed on.
    Add(std::make_unique<CMonthly>(EncodeSeconds(2028, 1, 31, 6, 0, 0), 600),
        "monthly on the 31st");
    Add(std::make_unique<CMonthly>(EncodeSeconds(2027, 3, 29, 23, 30, 0), 600),
        "monthly on the 29th");
    Add(std::make_unique<CMonthly>(EncodeSeconds(2026, 10, 30, 6, 0, 0), 600),
        "monthly on the 30th, behind");
    Add(std::make_unique<CYearly>(EncodeSeconds(2028, 2, 29, 12, 0, 0), 600),
        "yearly on 29 February");
    Add(std::make_unique<CYearly>(EncodeSeconds(2024, 2, 29, 12, 0, 0), 600),
        "yearly on 29 February, behind");
    // The kinds that choose days of a month, and hours of a day: each put on
    // its own grid, on its first start after some weeks back.
    auto Placed = [&](std::unique_ptr<CRule> R, std::string What) {
        R->Start -= 86400 * 40;
        R->Start = R->StartAfter(R->Start).Start; // its next start: on its day
        Add(std::move(R), std::move(What));
    };
    Placed(std::make_unique<CLastDay>(Day + 3600 * 18, 3600, 0), "last day of the month");
    Placed(std::make_unique<CLastDay>(Day + 3600 * 6 + 1800, 3600, 2), "two days before the last");
    Placed(std::make_unique<CNthWeekday>(Day + 3600 * 9, 3600, 1, 1), "first Monday");
    Placed(std::make_unique<CNthWeekday>(Day + 3600 * 12, 3600, 4, 4), "fourth Thursday");
    Placed(std::make_unique<CNthWeekday>(Day + 3600 * 9, 3600, -1, 5), "last Friday");
    Placed(std::make_unique<CNthWeekday>(Day + 3600 * 23 + 1800, 3600, -1, 0), "last Sunday");
    Placed(std::make_unique<CMonthDays>(Day + 3600 * 6, 3600, (1u << 1) | (1u << 15) | (1u << 31)),
           "the 1st, 15th and 31st");
    Placed(std::make_unique<CDayRange>(Day, 900, 900, 9 * 3600, 16 * 3600 + 2700, 0b0111110),
           "every 15 m from 09:00 to 16:45 on workdays");
    std::mt19937 Rng(Seed);
    const int Periods[] = {1,   2,    5,    10,   20,   30,    60,    120,   300,   600,
                           900, 1200, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 604800};
    const int64_t Month = 31 * 86400, Year = 366 * 86400, Week = 7 * 86400;
    for (int I = 0; I < Random; ++I) {
        const EpochSeconds Behind =
            Day - 86400 * 10 + static_cast<EpochSeconds>(Rng() % (86400 * 10));
        const auto Whole = [](EpochSeconds T) { return T - T % 60; };
        // Half the newer kinds' starts put on their days or grid.
        const auto Snapped = [&](std::unique_ptr<CRule> R, std::string What) {
            if (Rng() % 2) R->Start = R->StartAfter(R->Start).Start;
            Add(std::move(R), std::move(What));
        };
        switch (Rng() % 9) {
        case 5:
            Snapped(std::make_unique<CLastDay>(Whole(Drawn(Rng, Now, Behind, Month)), 600,
                                               static_cast<int32_t>(Rng() % 4)),
                    "random lastday");
            break;
        case 6: {
            const int32_t Which[] = {1, 2, 3, 4, -1};
            Snapped(std::make_unique<CNthWeekday>(Whole(Drawn(Rng, Now, Behind, Month)), 600,
                                                  Which[Rng() % 5],
                                                  static_cast<int32_t>(Rng() % 7)),
                    "random nthweekday");
            break;
        }
        case 7:
            Snapped(std::make_unique<CMonthDays>(Whole(Drawn(Rng, Now, Behind, Month)), 600,
                                                 static_cast<uint32_t>(Rng()) & 0xFFFFFFFEu),
                    "random monthdays");
            break;
        case 8: {
            // Hours that end on the last start of an hour, or anywhere.
            const int32_t Steps[] = {300, 600, 900, 1200, 1800, 3600};
            const int32_t Period = Steps[Rng() % 6], Minutes = Period / 60;
            const int32_t First = static_cast<int32_t>(Rng() % static_cast<uint32_t>(Minutes));
            const int32_t From = static_cast<int32_t>(Rng() % 12) * 3600 + First * 60;
            const int32_t Until = Rng() % 2 ? From / 3600 * 3600 +
                                                  static_cast<int32_t>(Rng() % 12) * 3600 +
                                                  First * 60 + (59 - First) / Minutes * Period
                                            : From + static_cast<int32_t>(Rng() % 40000);
            Snapped(std::make_unique<CDayRange>(Whole(Drawn(Rng, Now, Behind, Week)), 600, Period,
                                                From, Until, static_cast<uint8_t>(Rng() % 128)),
                    "random dayrange");
            break;
        }
        case 0: {
            const int Period = Periods[Rng() % 20];
            const EpochSeconds Start = Drawn(Rng, Now, Behind, Period);
            Add(std::make_unique<CPeriodical>(Rng() % 2 ? Whole(Start) : Start, 60, Period),
                "random periodical");
            break;
        }
        case 1: {
            const EpochSeconds Start = Whole(Drawn(Rng, Now, Behind, Month));
            Add(std::make_unique<CMonthly>(
                    Start - static_cast<EpochSeconds>(
                                86400 * (DecodeSeconds(Start).Day > 28 && Rng() % 2 ? 5 : 0)),
                    600),
                "random monthly");
            break;
        }
        case 2:
            Add(std::make_unique<CYearly>(Whole(Drawn(Rng, Now, Behind, Year)), 600),
                "random yearly");
            break;
        case 3:
            Add(std::make_unique<CWeekly>(Whole(Drawn(Rng, Now, Behind, Week)), 600,
                                          static_cast<uint8_t>(Rng() % 128)),
                "random weekly");
            break;
        default:
            Add(std::make_unique<COnce>(Now + 1 + static_cast<EpochSeconds>(Rng() % (86400 * 300)),
                                        600),
                "random once");
            break;
        }
    }
    return Out;
}

class EngineCheck : public ::testing::TestWithParam<CZoneCase> {};

// systemd-analyze's next elapses of each case's expressions, merged: the
// moments up to where the first of its cut lists ends. The errors, if any.
std::vector<std::vector<std::string>>
SystemdElapses(const std::vector<std::vector<std::string>>& Cases, const std::string& Zone,
               int64_t Base, std::string& Errors) {
    const std::string Calendar = "TZ=" + Zone +
                                 " systemd-analyze calendar --iterations=50 --base-time=@" +
                                 std::to_string(Base);
    std::vector<std::string> Quotes;
    for (const auto& Expressions : Cases)
        for (const std::string& E : Expressions) Quotes.push_back(Quoted(E + " " + Zone));
    // systemd-analyze takes a while per expression: four of them at once,
    // their outputs read in the order of the expressions.
    constexpr size_t Parts = 4;
    CScratchDir Dir;
    std::string Command, Outputs;
    for (size_t Part = 0; Part < Parts; ++Part) {
        std::string Line = Calendar;
        for (size_t I = Part * Quotes.size() / Parts; I < (Part + 1) * Quotes.size() / Parts; ++I)
            Line += " " + Quotes[I];
        const std::string Output = Quoted(Dir / ("part" + std::to_string(Part)));
        Command += Line + " > " + Output + " 2>&1 & ";
        Outputs += " " + Output;
    }
    const std::string Out = OutputOf(Command + "wait; cat" + Outputs);
    // Each expression's block begins with its normalized form.
    std::vector<std::vector<std::string>> Blocks;
    std::istringstream In(Out);
    for (std::string L; std::getline(In, L);) {
        if (L.find("ailed") != std::string::npos || L.find("rror") != std::string::npos)
            Errors += L + "\n";
        if (L.find("Normalized form:") != std::string::npos) Blocks.emplace_back();
        const size_t At =
            L.find("Next elapse: ") != std::string::npos ? L.find("Next elapse: ") + 13
            : L.find("Iter. #") != std::string::npos     ? L.find(": ", L.find("Iter. #")) + 2
                                                         : std::string::npos;
        if (At == std::string::npos || Blocks.empty() || L.size() < At + 23) continue;
        Blocks.back().push_back(L.substr(At + 4, 19)); // after the weekday
    }
    std::vector<std::vector<std::string>> Merged;
    size_t Next = 0;
    for (const auto& Expressions : Cases) {
        std::set<std::string> All;
        std::string Limit = "9999";
        for (size_t K = 0; K < Expressions.size() && Next < Blocks.size(); ++K, ++Next) {
            All.insert(Blocks[Next].begin(), Blocks[Next].end());
            if (Blocks[Next].size() == 50) Limit = std::min(Limit, Blocks[Next].back());
        }
        Merged.emplace_back(All.begin(), All.upper_bound(Limit));
        if (Merged.back().size() > 50) Merged.back().resize(50);
    }
    if (Next != Blocks.size() || Merged.size() != Cases.size())
        Errors += "blocks and expressions differ\n";
    return Merged;
}

TEST_P(EngineCheck, SystemdGivesTheRulesOwnStarts) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    const CZoneScope Zone(GetParam().Tz);
    const int64_t Utc = 1804000000 + 1; // 2027-03-02, a whole second after
    const EpochSeconds Now = static_cast<EpochSeconds>(CPosixZone().LocalAt(Utc));
    const auto Cases = Rules(Now, 7, 700);
    std::vector<const CCase*> Exported;
    std::vector<std::vector<std::string>> Expressions;
    size_t Bounded = 0;
    for (const CCase& C : Cases) {
        const CSchedule S = ScheduleOf(*C.Rule, EEngine::Systemd, Now);
        if (!C.What.starts_with("random")) { // the table's, each one systemd can say
            EXPECT_EQ(S.Refused, "") << C.What;
        }
        if (!S.Refused.empty()) continue;
        Exported.push_back(&C);
        Expressions.push_back(S.Expressions);
        Bounded += S.Expressions.size() > 1;
    }
    ASSERT_GT(Exported.size(), 400u);
    ASSERT_GT(Bounded, 100u); // first starts a step or more ahead, and weekly ones off their days
    std::string Errors;
    const auto Elapses = SystemdElapses(Expressions, GetParam().Name, Utc - 1, Errors);
    ASSERT_EQ(Errors, "");
    const std::set<std::string> Days = JumpDays(Utc);
    for (size_t I = 0; I < Exported.size(); ++I) {
        std::string What = Exported[I]->What + " from " + Shown(Exported[I]->Rule->Start) + ":";
        for (const std::string& E : Expressions[I]) What += " " + E;
        ExpectSame(Elapses[I], *Exported[I]->Rule, Now, Days, What);
    }
}

bool HasCronParser() {
    return ExitOf("command -v node > /dev/null") == 0 &&
           std::filesystem::exists(NodeModules + "/cron-parser");
}

// cron-parser's runs for each line of Input ("BASE<TAB>ZONE<TAB>N<TAB>SCHEDULE").
std::vector<std::vector<std::string>> CronRuns(const std::string& Input) {
    CScratchDir Dir;
    Dir.Put("in.txt", Input);
    std::istringstream In(
        OutputOf("node " KLUMET_NODE_DIR "/cron_next.js < " + Quoted(Dir / "in.txt")));
    std::vector<std::vector<std::string>> Out;
    for (std::string L; std::getline(In, L);) {
        Out.emplace_back();
        std::istringstream Fields(L);
        for (std::string F; std::getline(Fields, F, '\t');) Out.back().push_back(F);
    }
    return Out;
}

TEST_P(EngineCheck, CronParserGivesTheRulesOwnStarts) {
    if (ExitOf("command -v node > /dev/null") != 0) GTEST_SKIP() << "node is missing";
    if (!std::filesystem::exists(NodeModules + "/cron-parser"))
        GTEST_SKIP() << "cron-parser is not installed in " << NodeModules;
    const CZoneScope Zone(GetParam().Tz);
    const int64_t Utc = 1804000000 + 1;
    const EpochSeconds Now = static_cast<EpochSeconds>(CPosixZone().LocalAt(Utc));
    const auto Cases = Rules(Now, 11, 330);
    std::vector<const CCase*> Exported;
    std::string Input;
    for (const CCase& C : Cases) {
        const CSchedule S = ScheduleOf(*C.Rule, EEngine::Cron, Now);
        if (!S.Refused.empty()) continue;
        Exported.push_back(&C);
        // A yearly rule's moments after 2038 are not klumet's: cron-parser is slow to reach them.
        const int Count = C.Rule->Kind() == EKind::Yearly ? 12 : 50;
        Input += std::to_string(Utc - 1) + "\t" + GetParam().Name + "\t" + std::to_string(Count) +
                 "\t" + S.Expressions[0] + "\n";
    }
    ASSERT_GT(Exported.size(), 60u);
    const auto Runs = CronRuns(Input);
    ASSERT_EQ(Runs.size(), Exported.size());
    const std::set<std::string> Days = JumpDays(Utc);
    for (size_t I = 0; I < Exported.size(); ++I) {
        const std::vector<std::string>& Theirs = Runs[I];
        ExpectSame(Theirs, *Exported[I]->Rule, Now, Days,
                   Exported[I]->What + " from " + Shown(Exported[I]->Rule->Start) + ": " +
                       ScheduleOf(*Exported[I]->Rule, EEngine::Cron, Now).Expressions[0]);
    }
}

// The OnCalendar= expressions of an exported timer, without the zone.
std::vector<std::string> CalendarsOf(const std::string& Timer) {
    std::vector<std::string> Out;
    std::istringstream In(Timer);
    for (std::string L; std::getline(In, L);)
        if (L.starts_with("OnCalendar=")) Out.push_back(L.substr(11, L.rfind(' ') - 11));
    return Out;
}

CExportSettings SettingsAt(EEngine Engine, int64_t Utc, const CZone& Zone,
                           const std::string& Name) {
    CExportSettings S;
    S.Engine = Engine;
    S.Folder = "/srv/jobs";
    S.Comspec = "/bin/sh";
    S.ZoneName = Name;
    S.Image = "debian:12";
    S.Check.Zone = &Zone;
    S.Check.Utc = Utc;
    S.Check.Now = static_cast<EpochSeconds>(Zone.LocalAt(Utc));
    return S;
}

// Random events of every kind, with first starts behind and ahead, and
// every kind of pause (0, 1, just below, at and above the window or the
// period): each is exported only where systemd's elapses are klumet's own
// runs, as klumet-check's simulation gives them; a once rule exactly when
// klumet runs it once.
TEST_P(EngineCheck, EventsUnderEveryPauseRunAsKlumetRunsThemOrAreRefused) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    const CZoneScope Scope(GetParam().Tz);
    const CPosixZone Zone;
    const int64_t Utc = 1804000000 + 1;
    const CExportSettings S = SettingsAt(EEngine::Systemd, Utc, Zone, GetParam().Name);
    const EpochSeconds Now = S.Check.Now;
    std::mt19937 Rng(23);
    std::string Text = "cmdparams=-c\r\n";
    std::vector<bool> Once;
    for (int I = 0; I < 100; ++I) {
        const bool IsOnce = I % 2 == 0;
        const int Windows[] = {1, 2, 60, 3600, 86400};
        const int Periods[] = {300, 3600, 86400};
        const int64_t Step = IsOnce ? Windows[Rng() % 5] : Periods[Rng() % 3];
        const int64_t Opened = IsOnce ? Step : 1 + Rng() % Step;
        // Every tenth a window of 0 or less, which klumet never opens.
        const int64_t Closed[] = {0, -1, -Step};
        const int64_t Window = I % 10 == 9 ? Closed[(I / 10) % 3] : Opened;
        const int64_t Pauses[] = {0, 1, 2, Step - 1, Step, Step + 1, 10, 100000};
        const int64_t Pause = Pauses[Rng() % 8];
        // A once rule within the year klumet-check lists, or years ahead.
        const int64_t Ahead = Rng() % 3 == 0 ? 86400 * (400 + Rng() % 3500) : Rng() % (86400 * 200);
        const EpochSeconds Start =
            IsOnce
                ? static_cast<EpochSeconds>(Now + 1 + Ahead)
                : Drawn(Rng, Now, Now - 86400 * 3 + static_cast<EpochSeconds>(Rng() % 86400), Step);
        Text += "\r\n[e" + std::to_string(I) + "]\r\ncommand=x\r\npause=" + std::to_string(Pause) +
                "\r\ntimer=" + std::to_string(Start) + "," + std::to_string(Window) +
                (IsOnce ? ",once" : ",periodical," + std::to_string(Step)) + "\r\n";
        Once.push_back(IsOnce);
    }
    std::vector<CExportFile> Files;
    std::string Said;
    ExportSchedule("klumet.cfg", Text, S, Files, Said);
    CConfig Config = LoadConfig(Text);
    CCheckSettings Many = S.Check;
    Many.Runs = 50;
    Many.Horizon = MaxSeconds - Now; // to the end of klumet's clock, where the far ones run
    const auto Runs = RunsOf(Config, Many);
    std::vector<size_t> Exported;
    std::vector<std::vector<std::string>> Expressions;
    for (size_t I = 0; I < Runs.size(); ++I) {
        const std::string Unit = "klumet-e" + std::to_string(I) + ".timer";
        const auto Timer = std::find_if(Files.begin(), Files.end(),
                                        [&](const CExportFile& F) { return F.Name == Unit; });
        const bool Refused =
            Said.find("[e" + std::to_string(I) + "]: ") != std::string::npos &&
            Said.find("[e" + std::to_string(I) + "]: exported") == std::string::npos;
        ASSERT_NE(Timer == Files.end(), !Refused) << I << "\n" << Said;
        if (Once[I]) {
            EXPECT_EQ(Refused, Runs[I].size() != 1) << "once rule e" << I << "\n" << Text;
        }
        if (Runs[I].empty()) {
            EXPECT_TRUE(Refused) << "e" << I << " never runs\n" << Said;
        }
        if (Refused) continue;
        Exported.push_back(I);
        Expressions.push_back(CalendarsOf(Timer->Text));
    }
    ASSERT_GT(Exported.size(), 20u);
    ASSERT_LT(Exported.size(), 80u);
    std::string Errors;
    const auto Elapses = SystemdElapses(Expressions, GetParam().Name, Utc - 1, Errors);
    ASSERT_EQ(Errors, "");
    const std::set<std::string> Days = JumpDays(Utc);
    // Within klumet-check's year ahead, without the run at once in a window
    // open now (klumet runs it, the timer starts after it).
    const std::string Horizon = Shown(static_cast<EpochSeconds>(Now + 360 * 86400));
    for (size_t K = 0; K < Exported.size(); ++K) {
        std::vector<std::string> Klumet, Engine;
        for (const EpochSeconds T : Runs[Exported[K]])
            if (T != Now) Klumet.push_back(Shown(T));
        for (const std::string& T : Elapses[K])
            if (T != Shown(Now) && T < Horizon) Engine.push_back(T);
        std::erase_if(Klumet, [&](const std::string& T) { return T >= Horizon; });
        auto Theirs = AwayFromJumps(Engine, Days), Ours = AwayFromJumps(Klumet, Days);
        const size_t N = std::min(Theirs.size(), Ours.size());
        if (Runs[Exported[K]].size() == 50 || Elapses[K].size() == 50)
            Theirs.resize(N), Ours.resize(N);
        size_t Apart = 0;
        while (Apart < Theirs.size() && Apart < Ours.size() && Theirs[Apart] == Ours[Apart])
            ++Apart;
        EXPECT_EQ(Theirs, Ours) << "e" << Exported[K] << ": " << Expressions[K][0] << "; apart at "
                                << Apart << ": "
                                << (Apart < Theirs.size() ? Theirs[Apart] : "(end)") << " against "
                                << (Apart < Ours.size() ? Ours[Apart] : "(end)") << "\n"
                                << Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, EngineCheck,
                         ::testing::Values(CZoneCase{"UTC0", "Etc/UTC"},
                                           CZoneCase{"Europe/Berlin", "Europe/Berlin"},
                                           CZoneCase{"America/New_York", "America/New_York"},
                                           CZoneCase{"Australia/Lord_Howe", "Australia/Lord_Howe"},
                                           CZoneCase{"Asia/Kolkata", "Asia/Kolkata"}),
                         ZoneTestName);

// The files the real klumet-check writes: units that systemd-analyze
// verify takes, CronJobs the Kubernetes schema takes, and every refusal
// with its reason.
TEST(Export, WritesUnitsAndCronJobsTheEnginesTakeAndRefusesWithReasons) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\ntimeout=600\r\n\r\n"
            "[backup]\r\ncommand=tar czf \"/tmp/b 100%.tgz\" $HOME; echo "
            "'done'\r\ntimer=1798079400,900,periodical,86400\r\n\r\n"
            "[five]\r\ncommand=echo five\r\ntimer=1798070400,60,periodical,300\r\n\r\n"
            "[weekdays]\r\ncommand=date\r\ntimer=1798099200,600,weekly,1,2,3,4,5\r\n\r\n"
            "[late month]\r\ncommand=x\r\ntimer=1798675200,600,monthly\r\n\r\n"
            "[paused]\r\ncommand=x\r\npause=3600\r\ntimer=1798070400,600,periodical,600\r\n\r\n"
            "[odd]\r\ncommand=x\r\ntimer=1798070400,600,periodical,700\r\n");
    const std::string Check =
        "cd " + Quoted(Dir.Path) + " && TZ=Europe/Berlin COMSPEC=/bin/sh " KLUMET_CHECK_BINARY;
    EXPECT_EQ(ExitOf(Check + " --export systemd units > systemd.txt"), 1);
    const std::string Said = Dir.Get("systemd.txt");
    for (const char* Line :
         {"klumet.cfg:20: [paused]: a pause of 3600 s changes when it runs, and a systemd timer "
          "has no pause; not exported",
          "klumet.cfg:27: [odd]: a period of 700 s does not divide an hour; not exported"})
        EXPECT_NE(Said.find(Line), std::string::npos) << Line << "\n" << Said;
    // A daily start in the hour that comes twice on the next fall-back day
    // runs once, as systemd runs it; a period shorter than a day keeps its
    // pace through both passes of that hour.
    EXPECT_EQ(Said.find("[backup]: exported, but on"), std::string::npos) << Said;
    EXPECT_TRUE(std::regex_search(
        Said, std::regex("klumet.cfg:10: \\[five\\]: exported, but on [0-9/]+ 02:00:00 "
                         "\\(an hour the clocks repeat\\) klumet runs it twice; systemd once\n")))
        << Said;
    // A monthly start on the 31st: its dates until a month lacks the day, then
    // the day it carried to.
    EXPECT_EQ(Said.find("[late month]: a monthly start"), std::string::npos) << Said;
    for (const char* F : {"klumet-backup.service", "klumet-backup.timer", "klumet-five.timer",
                          "klumet-weekdays.timer", "klumet-late_month.timer"})
        EXPECT_TRUE(std::filesystem::exists(Dir / ("units/" + std::string(F)))) << F << "\n"
                                                                                << Said;
    EXPECT_NE(
        Dir.Get("units/klumet-backup.timer").find("OnCalendar=*-*-* 02:30:00 Europe/Berlin\n"),
        std::string::npos);
    if (ExitOf("command -v systemd-analyze > /dev/null") == 0) {
        EXPECT_EQ(ExitOf("cd " + Quoted(Dir.Path) +
                         "/units && systemd-analyze verify *.service *.timer > ../verify.txt 2>&1"),
                  0)
            << Dir.Get("verify.txt");
    }

    EXPECT_EQ(ExitOf(Check + " --export kubernetes k8s > k8s.txt"), 2); // no image
    EXPECT_FALSE(std::filesystem::exists(Dir / "k8s"));
    EXPECT_EQ(ExitOf(Check + " --export kubernetes k8s --image busybox:1.36 > k8s.txt"), 1);
    EXPECT_NE(Dir.Get("k8s.txt").find(
                  "[paused]: a pause of 3600 s changes when it runs, and a CronJob has no pause"),
              std::string::npos)
        << Dir.Get("k8s.txt");
    EXPECT_NE(
        Dir.Get("k8s/klumet-backup.json")
            .find("\"schedule\":\"30 2 * * "
                  "*\",\"timeZone\":\"Europe/"
                  "Berlin\",\"startingDeadlineSeconds\":900,\"concurrencyPolicy\":\"Forbid\""),
        std::string::npos)
        << Dir.Get("k8s/klumet-backup.json");
    if (ExitOf("command -v node > /dev/null") == 0 &&
        std::filesystem::exists(NodeModules + "/kubernetes-models")) {
        EXPECT_EQ(ExitOf("node " KLUMET_NODE_DIR "/validate_cronjob.js " + Quoted(Dir.Path) +
                         "/k8s/*.json > " + Quoted(Dir / "valid.txt")),
                  0)
            << Dir.Get("valid.txt");
    }
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// The reproductions, at 2032-10-27 02:31:48 UTC: a rule every 15 minutes
// whose first start, 02:59, lies between one and two steps ahead, a daily
// one from the day after tomorrow and a weekly one from a day not its own.
// systemd's elapses of the exported timers are klumet's runs from the
// first; the CronJobs are refused, and cron-parser confirms the early run
// each reason names.
TEST(ExportAhead, TheFirstRunIsKlumetsInSystemdAndRefusedWithTheEarlyRunForCron) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    const CZoneScope Scope("UTC0");
    const CPosixZone Zone;
    const int64_t Utc = EncodeSeconds(2032, 10, 27, 2, 31, 48);
    const std::string Text =
        "cmdparams=-c\r\n\r\n[a]\r\ncommand=echo x\r\ntimer=1982458740,59,periodical,900\r\n\r\n"
        "[d]\r\ncommand=x\r\ntimer=" +
        std::to_string(EncodeSeconds(2032, 10, 29, 3, 0, 0)) +
        ",600,periodical,86400\r\n\r\n[w]\r\ncommand=x\r\ntimer=" +
        std::to_string(EncodeSeconds(2032, 10, 28, 6, 0, 0)) + ",600,weekly,1,3\r\n";
    CExportSettings S = SettingsAt(EEngine::Systemd, Utc, Zone, "Etc/UTC");
    std::vector<CExportFile> Files;
    std::string Said;
    EXPECT_EQ(ExportSchedule("klumet.cfg", Text, S, Files, Said), 0) << Said;
    CConfig Config = LoadConfig(Text);
    CCheckSettings Ten = S.Check;
    Ten.Runs = 10;
    const auto Runs = RunsOf(Config, Ten);
    std::vector<std::vector<std::string>> Expressions;
    for (const char* Name : {"klumet-a.timer", "klumet-d.timer", "klumet-w.timer"}) {
        const auto F = std::find_if(Files.begin(), Files.end(),
                                    [&](const CExportFile& X) { return X.Name == Name; });
        ASSERT_NE(F, Files.end()) << Name << "\n" << Said;
        Expressions.push_back(CalendarsOf(F->Text));
    }
    std::string Errors;
    const auto Elapses = SystemdElapses(Expressions, "Etc/UTC", Utc, Errors);
    ASSERT_EQ(Errors, "");
    const char* const First[] = {"2032-10-27 02:59:00", "2032-10-29 03:00:00",
                                 "2032-10-28 06:00:00"};
    for (size_t I = 0; I < 3; ++I) {
        std::vector<std::string> Klumet;
        for (const EpochSeconds T : Runs[I]) Klumet.push_back(Shown(T));
        ASSERT_FALSE(Klumet.empty());
        EXPECT_EQ(Klumet[0], First[I]);
        EXPECT_EQ(std::vector<std::string>(Elapses[I].begin(), Elapses[I].begin() + 10), Klumet)
            << Config.Events[I]->Name;
    }

    S.Engine = EEngine::Cron;
    Files.clear();
    Said.clear();
    EXPECT_EQ(ExportSchedule("klumet.cfg", Text, S, Files, Said), 1);
    EXPECT_TRUE(Files.empty());
    for (const char* Line :
         {"klumet.cfg:5: [a]: its first start, 2032/10/27 02:59:00, lies a step or more ahead: a "
          "cron schedule "
          "cannot begin on a date, and would run at 2032/10/27 02:44:00 first; not exported\n",
          "klumet.cfg:9: [d]: its first start, 2032/10/29 03:00:00, lies a step or more ahead: a "
          "cron schedule "
          "cannot begin on a date, and would run at 2032/10/27 03:00:00 first; not exported\n",
          "klumet.cfg:13: [w]: its first start, on Thursday 2032/10/28 06:00:00, is not on one of "
          "its days, and a "
          "cron schedule runs on its days only; not exported\n"})
        EXPECT_NE(Said.find(Line), std::string::npos) << Line << "\n" << Said;
    if (!HasCronParser()) GTEST_SKIP() << "cron-parser is not installed in " << NodeModules;
    // The early runs named are the plain schedules' first runs.
    std::string Input;
    for (size_t I = 0; I < 2; ++I)
        Input += std::to_string(Utc) + "\tEtc/UTC\t1\t" +
                 ScheduleOf(*Config.Events[I]->Rules, EEngine::Cron, Config.Events[I]->Rules->Start)
                     .Expressions[0] +
                 "\n";
    const auto Cron = CronRuns(Input);
    ASSERT_EQ(Cron.size(), 2u);
    EXPECT_EQ(Cron[0], std::vector<std::string>{"2032-10-27 02:44:00"});
    EXPECT_EQ(Cron[1], std::vector<std::string>{"2032-10-27 03:00:00"});
}

// A command line as systemd-analyze's dump writes it: words, quoted where
// needed, with C escapes ("\n", "\377", "\$").
std::vector<std::string> DumpedWords(const std::string& Line) {
    std::vector<std::string> Out;
    size_t I = 0;
    while (I < Line.size()) {
        while (I < Line.size() && Line[I] == ' ') ++I;
        if (I >= Line.size()) break;
        std::string W;
        bool Quoted = false;
        for (; I < Line.size() && (Quoted || Line[I] != ' '); ++I) {
            if (Line[I] == '"') {
                Quoted = !Quoted;
                continue;
            }
            if (Line[I] != '\\' || I + 1 >= Line.size()) {
                W += Line[I];
                continue;
            }
            const char E = Line[++I];
            const std::string Letters = "abfnrtv", Codes = "\a\b\f\n\r\t\v";
            if (Letters.find(E) != std::string::npos) {
                W += Codes[Letters.find(E)];
            } else if (E >= '0' && E <= '7' && I + 2 < Line.size()) {
                W += static_cast<char>((E - '0') * 64 + (Line[I + 1] - '0') * 8 +
                                       (Line[I + 2] - '0'));
                I += 2;
            } else {
                W += E;
            }
        }
        Out.push_back(W);
    }
    return Out;
}

// The hostile names, folders and commands of the unit tests, as systemd
// itself loads the units (systemd-analyze verify, its dump): exactly
// klumet's argv, folder and COMSPEC, and no setting the export did not write.
TEST(Export, HostileUnitsAsSystemdLoadsThem) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    struct CHostile {
        std::string Name, Command, Folder;
    };
    const CHostile Cases[] = {
        {"nightly\n[Service]\nExecStartPre=/bin/touch PWNED\n", "echo x", "/srv/jobs"},
        {"t\tq\"'%$HOME\\", "printf '%s\\n' \"a\tb\"\necho $HOME $$ ${USER} %n \\",
         "/srv/100% \"sure\" $x \xc3\xa9"},
        {"bytes", "echo \xff\xfe", "/srv/a\\b"},
    };
    CScratchDir Dir;
    std::vector<std::string> Units;
    const CPosixZone Zone;
    for (const CHostile& C : Cases) {
        CExportSettings S = SettingsAt(EEngine::Systemd, 1804000000, Zone, "Etc/UTC");
        S.Folder = C.Folder;
        std::vector<CExportFile> Files;
        std::string Said;
        ASSERT_EQ(ExportSchedule("klumet.cfg",
                                 "cmdparams=-c\r\n\r\n[" + C.Name + "]\r\ncommand=" + C.Command +
                                     "\r\ntimer=1803952800,600,periodical,86400\r\n",
                                 S, Files, Said),
                  0)
            << Said;
        ASSERT_EQ(Files.size(), 2u);
        Dir.Put(Files[0].Name, Files[0].Text);
        Units.push_back(Files[0].Name);
    }
    std::string Command =
        "cd " + Quoted(Dir.Path) + " && SYSTEMD_LOG_LEVEL=debug systemd-analyze verify";
    for (const std::string& U : Units) Command += " " + Quoted("./" + U);
    const std::string Out =
        OutputOf(Command + " 2> /dev/null"); // the dump, without the log around it
    for (size_t I = 0; I < Units.size(); ++I) {
        const size_t At = Out.find("-> Unit " + Units[I] + ":");
        ASSERT_NE(At, std::string::npos) << Units[I] << "\n" << Out.substr(0, 3000);
        const std::string Dump = Out.substr(At, Out.find("-> Unit ", At + 1) - At);
        const auto Value = [&](const std::string& Key) {
            const size_t K = Dump.find("\t" + Key + ": ");
            if (K == std::string::npos) return std::string("(none)");
            const size_t From = K + Key.size() + 3;
            return Dump.substr(From, Dump.find('\n', From) - From);
        };
        EXPECT_EQ(Value("WorkingDirectory"), Cases[I].Folder) << Units[I];
        EXPECT_EQ(Value("Environment"), "COMSPEC=/bin/sh") << Units[I];
        EXPECT_EQ(Dump.find("-> ExecStartPre:"), std::string::npos) << Dump;
        std::vector<std::string> Argv = DumpedWords(Value("Command Line"));
        for (std::string& W : Argv) { // at the start, "$$" gives "$"; any other "$" a variable
            std::string Run;
            for (size_t D = 0; D < W.size(); ++D)
                Run += W[D] != '$'       ? std::string(1, W[D])
                       : W[D + 1] == '$' ? std::string(1, W[D++])
                                         : "(variable)";
            W = Run;
        }
        EXPECT_EQ(Argv, (std::vector<std::string>{"/bin/sh", "-c", Cases[I].Command}))
            << Units[I] << "\n"
            << Value("Command Line");
    }
}

// klumet-check --export into a folder that does not exist yet, then again
// after an edit: the folder is made with its parents; the units of the
// event that went are removed with a line; nothing else in the folder is
// touched; a name too long for a unit is refused alone.
TEST(Export, AReExportLeavesExactlyTheNewSet) {
    CScratchDir Dir;
    const std::string Timer = "timer=1798070400,600,periodical,3600\r\n";
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[x]\r\ncommand=x\r\n" + Timer +
                              "\r\n[y]\r\ncommand=y\r\n" + Timer);
    const std::string Check =
        "cd " + Quoted(Dir.Path) + " && TZ=UTC0 COMSPEC=/bin/sh " KLUMET_CHECK_BINARY;
    EXPECT_EQ(ExitOf(Check + " --export systemd a/b/units > one.txt"), 0) << Dir.Get("one.txt");
    const auto Listed = [&] {
        std::set<std::string> Names;
        for (const auto& E : std::filesystem::directory_iterator(Dir / "a/b/units"))
            Names.insert(E.path().filename());
        return Names;
    };
    EXPECT_EQ(Listed(), (std::set<std::string>{"klumet-x.service", "klumet-x.timer",
                                               "klumet-y.service", "klumet-y.timer"}));
    for (const char* Other :
         {"a/b/units/other.service", "a/b/units/klumet-notes.txt", "a/b/units/klumet-z.json"})
        Dir.Put(Other, "mine\n");
    const std::string Long(300, 'n');
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[x]\r\ncommand=x\r\n" + Timer + "\r\n[" + Long +
                              "]\r\ncommand=y\r\n" + Timer + "\r\n[w]\r\ncommand=w\r\n" + Timer);
    EXPECT_EQ(ExitOf(Check + " --export systemd a/b/units > two.txt"), 1);
    const std::string Said = Dir.Get("two.txt");
    EXPECT_NE(Said.find("klumet.cfg:7: [" + Long +
                        "]: its name gives a unit name of 315 bytes, and systemd takes 255 at "
                        "most; not exported\n"),
              std::string::npos)
        << Said;
    EXPECT_NE(Said.find("removed a/b/units/klumet-y.service (of an earlier export)\nremoved "
                        "a/b/units/klumet-y.timer (of an earlier export)\n"),
              std::string::npos)
        << Said;
    EXPECT_EQ(Listed(),
              (std::set<std::string>{"klumet-w.service", "klumet-w.timer", "klumet-x.service",
                                     "klumet-x.timer", "other.service", "klumet-notes.txt",
                                     "klumet-z.json"}));
    EXPECT_EQ(Dir.Get("a/b/units/other.service"), "mine\n");
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// klumet runs in the folder where it finds ./klumet.cfg, also when that is a
// link to a file elsewhere: the jobs' WorkingDirectory= is that folder, and a
// job's own relative folder counts from it.
TEST(Export, AFileReachedByALinkGivesTheLinksFolder) {
    CScratchDir Dir;
    std::filesystem::create_directories(Dir / "real");
    std::filesystem::create_directories(Dir / "run");
    const std::string Timer = "timer=1798070400,600,periodical,3600\r\n";
    Dir.Put("real/klumet.cfg", "cmdparams=-c\r\n\r\n[here]\r\ncommand=pwd\r\n" + Timer +
                                   "\r\n[sub]\r\ncommand=pwd\r\nfolder=sub\r\n" + Timer);
    std::filesystem::create_symlink("../real/klumet.cfg", Dir / "run/klumet.cfg");
    const std::string Run = std::filesystem::canonical(Dir / "run").string();
    for (const std::string& File : {std::string(), std::string(" klumet.cfg"), " " + Run}) {
        EXPECT_EQ(ExitOf("cd " + Quoted(Run) +
                         " && TZ=UTC0 COMSPEC=/bin/sh " KLUMET_CHECK_BINARY
                         " --export systemd units" +
                         File + " > said.txt"),
                  0)
            << Dir.Get("run/said.txt");
        EXPECT_NE(Dir.Get("run/units/klumet-here.service").find("\nWorkingDirectory=" + Run + "\n"),
                  std::string::npos)
            << File << "\n"
            << Dir.Get("run/units/klumet-here.service");
        EXPECT_NE(
            Dir.Get("run/units/klumet-sub.service").find("\nWorkingDirectory=" + Run + "/sub\n"),
            std::string::npos)
            << File << "\n"
            << Dir.Get("run/units/klumet-sub.service");
    }
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// A name of no ASCII letter or digit names its CronJob klumet.json: a
// re-export without it removes that too, and leaves what is not klumet's.
TEST(Export, AReExportOfCronJobsLeavesExactlyTheNewSet) {
    CScratchDir Dir;
    const std::string Timer = "timer=1798070400,600,periodical,3600\r\n";
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[\xc3\xa9\xc3\xa9]\r\ncommand=x\r\n" + Timer +
                              "\r\n[y]\r\ncommand=y\r\n" + Timer);
    const std::string Check = "cd " + Quoted(Dir.Path) +
                              " && TZ=Europe/Berlin COMSPEC=/bin/sh " KLUMET_CHECK_BINARY
                              " --export kubernetes k8s --image debian:12 > said.txt";
    EXPECT_EQ(ExitOf(Check), 0) << Dir.Get("said.txt");
    EXPECT_TRUE(std::filesystem::exists(Dir / "k8s/klumet.json")) << Dir.Get("said.txt");
    Dir.Put("k8s/klumetish.json", "mine\n");
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[y]\r\ncommand=y\r\n" + Timer);
    EXPECT_EQ(ExitOf(Check), 0) << Dir.Get("said.txt");
    EXPECT_NE(Dir.Get("said.txt").find("removed k8s/klumet.json (of an earlier export)\n"),
              std::string::npos)
        << Dir.Get("said.txt");
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Dir / "k8s"))
        Names.insert(E.path().filename());
    EXPECT_EQ(Names, (std::set<std::string>{"klumet-y.json", "klumetish.json"}));
}

} // namespace
} // namespace klumet
