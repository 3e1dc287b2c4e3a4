// The crontab import checked by engines of others: random crontab lines in
// three zones, whose imported files klumet's own listing runs exactly when
// the npm cron-parser runs the same lines (apart from the moments the
// import told of); Debian's real cron under faketime for a small table; and
// a crontab of five real lines imported, checked and run by klumet.
#include "check/config_check.h"
#include "check/cron_entry.h"
#include "check/crontab_import.h"
#include "check/timer_import.h"
#include "config/config_loader.h"
#include "e2e_support.h"
#include "host/posix_clock.h"
#include "test_zones.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace klumet {
namespace {

std::string Shown(EpochSeconds T) {
    return FormatTimestamp(T, '-', ':');
}

// The listing's settings: klumet started at the real moment Utc in Zone.
CCheckSettings ListingFrom(const CZone& Zone, int64_t Utc, int Runs, int64_t Horizon) {
    CCheckSettings Check;
    Check.Zone = &Zone;
    Check.Utc = Utc;
    Check.Now = static_cast<EpochSeconds>(Zone.LocalAt(Utc));
    Check.Runs = Runs;
    Check.Horizon = static_cast<int32_t>(Horizon);
    return Check;
}

// A random field: "*", steps over the whole or a range, values, ranges and
// lists, names where cron takes them.
std::string Field(std::mt19937& Rng, int Low, int High, int Star,
                  const char* const* Names = nullptr) {
    const auto Value = [&](int From) {
        const int V = From + static_cast<int>(Rng() % static_cast<unsigned>(High - From + 1));
        return Names != nullptr && Rng() % 3 == 0 && V - Low < 7 + 5 * (Low == 1)
                   ? std::string(Names[V - Low])
                   : std::to_string(V);
    };
    const auto Item = [&]() -> std::string {
        switch (Rng() % 5) {
        case 0:
            return "*/" +
                   std::to_string(2 + Rng() % static_cast<unsigned>(std::max(2, (High - Low) / 2)));
        case 1:
        case 2:
            return std::to_string(Low +
                                  static_cast<int>(Rng() % static_cast<unsigned>(High - Low + 1)));
        default: {
            const int A = Low + static_cast<int>(Rng() % static_cast<unsigned>(High - Low + 1));
            const int B = A + static_cast<int>(Rng() % static_cast<unsigned>(High - A + 1));
            return std::to_string(A) + "-" + std::to_string(B) +
                   (Rng() % 2 ? "/" + std::to_string(1 + Rng() % 4) : "");
        }
        }
    };
    if (static_cast<int>(Rng() % 100) < Star) return "*";
    std::string F = Rng() % 4 == 0 ? Value(Low) : Item();
    if (Rng() % 3 == 0) F += "," + Item();
    return F;
}

// From when a check lists its runs: a day in March, and three hours before
// each change of the clocks in the year after it (in a zone without any, a
// hundred and two hundred days on), so that twenty runs reach the changes.
std::vector<int64_t> Bases(const CZone& Zone, int64_t From) {
    std::vector<int64_t> Out{From};
    for (int64_t J = Zone.NextJump(From, From + 366 * 86400); J != INT64_MAX;
         J = Zone.NextJump(J, From + 366 * 86400))
        Out.push_back(J - 3 * 3600 - 1);
    if (Out.size() == 1) Out = {From, From + 100 * 86400, From + 200 * 86400};
    return Out;
}

const char* const Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                              "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const Days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Hundreds of lines, the late days of the month, the small hours of the
// changes of the clocks and both day fields drawn often. Lines where
// Debian's cron and cron-parser read the day fields differently (a field
// of all days not written "*", "*/N" beside the other day field, a stepped
// range of weekdays up to 7) are left out: there the two engines themselves
// disagree.
std::vector<std::string> RandomLines(uint32_t Seed, int Count) {
    std::mt19937 Rng(Seed);
    std::vector<std::string> Out;
    while (static_cast<int>(Out.size()) < Count) {
        std::string Minute = Field(Rng, 0, 59, 3),
                    Hour = Rng() % 3 == 0 ? std::to_string(1 + Rng() % 3) : Field(Rng, 0, 23, 30);
        if (Minute == "*" || Minute.rfind("*/", 0) == 0)
            Minute = std::to_string(Rng() % 60) + "-59/" + std::to_string(5 + Rng() % 20);
        const std::string Dom =
            Rng() % 4 == 0 ? std::to_string(28 + Rng() % 4) : Field(Rng, 1, 31, 55);
        const std::string Dow = Field(Rng, 0, 7, 60, Days);
        // cron-parser steps a range that ends on 7 as if it ended on 0 (it
        // runs "2-7/4" on Sundays); Debian's cron does not.
        if (Dow.find("-7/") != std::string::npos) continue;
        const std::string Line = Minute + " " + Hour + " " + Dom + " " +
                                 Field(Rng, 1, 12, 60, Months) + " " + Dow + " x";
        const CCronLine L = ReadCronLine(Line, false);
        if (L.Kind != CCronLine::Schedule) continue;
        const CCronEntry& E = L.Entry;
        const bool DebianBoth = E.DayStar || E.WeekdayStar;
        const bool ParserBoth = E.Days.count() == 31 || E.Weekdays.count() == 7;
        if (DebianBoth != ParserBoth && E.Days.count() != 31 && E.Weekdays.count() != 7) continue;
        if (DebianBoth != ParserBoth) continue;
        Out.push_back(Line);
    }
    return Out;
}

class CronParserCheck : public ::testing::TestWithParam<CZoneCase> {};

TEST_P(CronParserCheck, ImportedFilesRunWhenCronParserRunsTheLines) {
    const std::string Modules = KLUMET_NODE_DIR "/node_modules/cron-parser";
    if (ExitOf("command -v node > /dev/null") != 0) GTEST_SKIP() << "node is missing";
    if (!std::filesystem::exists(Modules))
        GTEST_SKIP() << "cron-parser is not installed in " << Modules;
    const CZoneScope Scope(GetParam().Tz);
    const CPosixZone Zone;
    const std::vector<int64_t> From = Bases(Zone, 1804000000 + 1); // 2027-03-02 on
    const int Years = 1, Runs = 20; // a year from March: both changes of the clocks
    struct CDone {
        std::string Line;
        std::vector<std::string> Listed;
        std::set<std::string> ToldDays;
        std::string End; // of the span klumet's runs were listed for
    };
    std::vector<CDone> Done;
    std::string Input;
    size_t Refused = 0;
    size_t Drawn = 0;
    for (const std::string& Line : RandomLines(11, 200)) {
        const int64_t Utc = From[Drawn++ % From.size()];
        CImportSettings S;
        S.Zone = &Zone;
        S.Utc = Utc;
        S.Years = Years;
        const CImport I = ImportCrontab(Line + "\n", S);
        if (I.File.find("; refused: ") != std::string::npos) {
            ++Refused;
            continue;
        }
        CConfig Config = LoadConfig(I.File);
        const CCheckSettings Check = ListingFrom(Zone, Utc, Runs, Years * 365 * 86400);
        // The same file run by a klumet started half a year later, its starts
        // far behind: still cron's runs (in UTC, where no clock jumps).
        if (std::string(GetParam().Name) == "Etc/UTC") {
            const int64_t Later = Utc + 200 * 86400 + 7777;
            CCheckSettings Behind = Check;
            Behind.Utc = Later;
            Behind.Now = static_cast<EpochSeconds>(Later);
            std::vector<std::string> Klumet, Cron;
            const auto Listed = RunsOf(Config, Behind);
            // klumet started within a minute runs its start late, as cron
            // started then would not: from the next minute on they agree.
            for (EpochSeconds T : Listed.at(0))
                if (T >= (Later / 60 + 1) * 60) Klumet.push_back(Shown(T));
            const CCronEntry E = ReadCronLine(Line, false).Entry;
            for (const CCronRun& R :
                 CronRuns(E, Zone, Later, Later + Check.Horizon, static_cast<size_t>(Runs)))
                Cron.push_back(Shown(R.Local));
            const size_t N = std::min(Cron.size(), Klumet.size()); // both may end at 20
            Cron.resize(N), Klumet.resize(N);
            EXPECT_EQ(Klumet, Cron) << Line << " from half a year later";
        }
        CDone D{Line,
                {},
                {},
                Shown(static_cast<EpochSeconds>(Zone.LocalAt(Utc + Years * 365 * 86400)))};
        const auto Listed = RunsOf(Config, Check);
        ASSERT_EQ(Listed.size(), 1u) << Line << "\n" << I.File;
        for (EpochSeconds T : Listed[0]) D.Listed.push_back(Shown(T));
        for (const CToldMoment& M : I.Told) D.ToldDays.insert(Shown(M.Local).substr(0, 10));
        // Two more than klumet's show whether cron-parser has more; a sparse
        // schedule's runs far ahead cost cron-parser a long search.
        Input += std::to_string(Utc) + "\t" + GetParam().Name + "\t" +
                 std::to_string(std::min<size_t>(Runs, D.Listed.size() + 2)) + "\t" +
                 Line.substr(0, Line.size() - 2) + "\n";
        Done.push_back(std::move(D));
    }
    ASSERT_GT(Done.size(), 100u) << Refused << " refused";
    CScratchDir Dir;
    Dir.Put("in.txt", Input);
    const std::string Out =
        OutputOf("node " KLUMET_NODE_DIR "/cron_next.js < '" + (Dir / "in.txt") + "'");
    std::istringstream In(Out);
    size_t Compared = 0;
    for (const CDone& D : Done) {
        std::string L;
        ASSERT_TRUE(std::getline(In, L)) << Out.substr(0, 500);
        std::vector<std::string> Theirs;
        std::istringstream Fields(L);
        for (std::string F; std::getline(Fields, F, '\t');)
            if (F < D.End) Theirs.push_back(F);
        const auto Away = [&](std::vector<std::string> V) {
            std::erase_if(
                V, [&](const std::string& M) { return D.ToldDays.count(M.substr(0, 10)) > 0; });
            return V;
        };
        // Both lists end with the span, or with their 20th run: then at the shorter one.
        std::vector<std::string> Mine = Away(D.Listed), Parser = Away(Theirs);
        if (D.Listed.size() == static_cast<size_t>(Runs)) {
            const size_t N = std::min(Mine.size(), Parser.size());
            Mine.resize(N), Parser.resize(N);
        }
        EXPECT_EQ(Mine, Parser) << D.Line;
        Compared += Mine.size();
    }
    EXPECT_GT(Compared, 1500u);
    EXPECT_GT(Refused, 10u); // the refusals are drawn too
}

INSTANTIATE_TEST_SUITE_P(Zones, CronParserCheck, ThreeZones(), ZoneTestName);

// systemd's own calendar (systemd-analyze calendar) in three zones: the
// import's account of it, and klumet's runs of each imported timer apart
// from the moments the import told of.
class SystemdCalendarCheck : public ::testing::TestWithParam<CZoneCase> {};

TEST_P(SystemdCalendarCheck, ImportedTimersRunWhenSystemdElapsesThem) {
    if (ExitOf("command -v systemd-analyze > /dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    const CZoneScope Scope(GetParam().Tz);
    const CPosixZone Zone;
    const char* const Expressions[] = {"daily",
                                       "*-*-* 02:30:00",
                                       "*:0/20",
                                       "Mon..Fri *-*-* 01:15:00",
                                       "monthly",
                                       "*-02-29 12:00:00",
                                       "Sat,Sun *-*-* 02:00:00",
                                       "*-*-* 01,02,03:45:00",
                                       "*-*-1/10 *:00:00",
                                       "*-*-31 23:59:00",
                                       "Sun *-*-* 02:10:00"};
    const size_t Runs = 20;
    for (const int64_t Utc : Bases(Zone, 1804000000 + 1)) // 2027-03-02 on
        for (const char* X : Expressions) {
            const std::string Out =
                OutputOf("TZ=" + std::string(GetParam().Name) +
                         " systemd-analyze calendar --iterations=" + std::to_string(Runs) +
                         " --base-time=@" + std::to_string(Utc) + " '" + X + "' 2>&1");
            std::vector<std::string> Theirs;
            std::istringstream In(Out);
            for (std::string L; std::getline(In, L);) {
                const size_t At =
                    L.find("Next elapse: ") != std::string::npos ? L.find("Next elapse: ") + 13
                    : L.find("Iter. #") != std::string::npos ? L.find(": ", L.find("Iter. #")) + 2
                                                             : std::string::npos;
                if (At != std::string::npos && L.size() >= At + 23)
                    Theirs.push_back(L.substr(At + 4, 19));
            }
            std::erase_if(Theirs, [](const std::string& M) {
                return M >= "2038-01-19";
            }); // past klumet's seconds
            ASSERT_FALSE(Theirs.empty()) << X << "\n" << Out;
            CCronEntry E;
            std::string Why;
            ASSERT_TRUE(ReadCalendar(X, GetParam().Name, E, Why)) << X << ": " << Why;
            std::vector<std::string> Mine;
            for (const CCronRun& R :
                 CalendarRuns(E, Zone, Utc, Utc + 12LL * 366 * 86400, Theirs.size()))
                Mine.push_back(Shown(R.Local));
            EXPECT_EQ(Mine, Theirs) << X;
            CImportSettings S;
            S.Zone = &Zone;
            S.ZoneName = GetParam().Name;
            S.Utc = Utc;
            S.Years = 1;
            const CImport I =
                ImportSystemdTimer("t", std::string("[Timer]\nOnCalendar=") + X + "\n",
                                   "[Service]\nExecStart=/bin/true\n", S);
            ASSERT_EQ(I.File.find("; refused"), std::string::npos) << X << "\n" << I.Messages;
            CConfig Config = LoadConfig(I.File);
            const CCheckSettings Check =
                ListingFrom(Zone, Utc, static_cast<int>(Runs), 366 * 86400);
            std::set<std::string> Told;
            for (const CToldMoment& M : I.Told) Told.insert(Shown(M.Local).substr(0, 10));
            const auto Away = [&](std::vector<std::string> V) {
                std::erase_if(
                    V, [&](const std::string& M) { return Told.count(M.substr(0, 10)) > 0; });
                return V;
            };
            std::vector<std::string> Klumet;
            const auto Listed = RunsOf(Config, Check);
            for (EpochSeconds T : Listed.at(0)) Klumet.push_back(Shown(T));
            const std::string End =
                Shown(static_cast<EpochSeconds>(Zone.LocalAt(Utc + 366 * 86400)));
            std::erase_if(Theirs, [&](const std::string& M) { return M >= End; });
            std::vector<std::string> A = Away(Klumet), B = Away(Theirs);
            const size_t N = std::min(A.size(), B.size()); // both may end at their 20th
            A.resize(N), B.resize(N);
            EXPECT_EQ(A, B) << X << "\n" << I.Messages;
        }
}

INSTANTIATE_TEST_SUITE_P(Zones, SystemdCalendarCheck, ThreeZones(), ZoneTestName);

// An offset from now: libfaketime's sleeps keep to it (a fixed start does not).
std::string Ahead(int64_t Utc) {
    return "FAKETIME=+" + std::to_string(Utc - time(nullptr));
}

// klumet --log in UTC, on libfaketime's clock from Utc; its sleeps count on
// the true one.
void StartOnFakeClock(CKlumetProcess& K, const std::string& Preload, int64_t Utc) {
    K.Env.push_back("NO_FAKE_STAT=1");
    K.Env.push_back("TZ=UTC0");
    K.Env.push_back(Ahead(Utc));
    K.Env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    K.Env.push_back("LD_PRELOAD=" + Preload);
    K.Start(KLUMET_BINARY, {"--log"});
}

// Five lines as a crontab holds them, imported by the real klumet-check,
// checked by it without a word, and run by klumet: the four due at 09:00 on
// a Monday start then, the monthly one does not.
TEST(CrontabImportEnd, FiveRealLinesImportedCheckedAndRunByKlumet) {
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    CKlumetProcess K;
    K.Put("crontab", "# m h dom mon dow command\n"
                     "0 9 * * 1-5 echo \"$(date +\\%T) weekdays\" >> starts.txt\n"
                     "*/15 * * * * echo \"$(date +\\%T) quarter\" >> starts.txt\n"
                     "@hourly echo \"$(date +\\%T) hourly\" >> starts.txt\n"
                     "0 9 * * * cd . && echo \"$(date +\\%T) daily\" >> starts.txt\n"
                     "30 4 1 * * echo \"$(date +\\%T) monthly\" >> starts.txt\n");
    const int64_t Monday = 1799053197; // 2027-01-04 08:59:57 UTC
    const std::string Fake = "cd '" + K.Dir + "' && NO_FAKE_STAT=1 LD_PRELOAD=" + Preload +
                             " TZ=UTC0 COMSPEC=/bin/sh " + Ahead(Monday - 7) + " ";
    ASSERT_EQ(
        ExitOf(Fake + KLUMET_CHECK_BINARY " --import crontab crontab > klumet.cfg 2> import.txt"),
        0)
        << K.Get("import.txt") << K.Get("klumet.cfg");
    EXPECT_NE(K.Get("import.txt").find("crontab: 5 lines imported exactly, 0 differing"),
              std::string::npos)
        << K.Get("import.txt");
    ASSERT_EQ(ExitOf(Fake + KLUMET_CHECK_BINARY " klumet.cfg > check.txt"), 0)
        << K.Get("check.txt");
    EXPECT_EQ(K.Get("check.txt").find("klumet.cfg:"), std::string::npos) << K.Get("check.txt");
    EXPECT_NE(K.Get("check.txt").find("5 events as klumet would see them"), std::string::npos)
        << K.Get("check.txt");
    StartOnFakeClock(K, Preload, Monday);
    const auto Lines = [&] {
        const std::string T = K.Get("starts.txt");
        return std::count(T.begin(), T.end(), '\n');
    };
    EXPECT_TRUE(K.WaitUntil([&] { return Lines() >= 4; }, 20000))
        << K.Output() << K.Get("starts.txt");
    ASSERT_TRUE(K.WaitFor("config rewritten", 5000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    const std::string Starts = K.Get("starts.txt");
    for (const char* Job : {"weekdays", "quarter", "hourly", "daily"})
        EXPECT_TRUE(
            std::regex_search(Starts, std::regex("09:00:0[0-5] " + std::string(Job) + "\n")))
            << Job << "\n"
            << Starts;
    EXPECT_EQ(Starts.find("monthly"), std::string::npos) << Starts;
}

// cron starts every line at its time, whatever else runs: so does klumet
// with the imported file, where a job that lasts does not hold back the
// start of another line due with it.
TEST(CrontabImportEnd, ALineStartsAtItsTimeWhileAnothersJobRuns) {
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    CKlumetProcess K;
    K.Put("crontab", "0 9 * * * i=0; until [ -e b.txt ] || [ $i -ge 200 ]; do sleep 0.1; "
                     "i=$((i+1)); done; test -e b.txt && echo saw > a.txt || echo alone > a.txt\n"
                     "0 9 * * * echo b > b.txt\n");
    const int64_t Monday = 1799053198; // 2027-01-04 08:59:58 UTC
    ASSERT_EQ(ExitOf("cd '" + K.Dir + "' && NO_FAKE_STAT=1 LD_PRELOAD=" + Preload + " TZ=UTC0 " +
                     Ahead(Monday - 7) +
                     " " KLUMET_CHECK_BINARY
                     " --import crontab crontab > klumet.cfg 2> import.txt"),
              0)
        << K.Get("import.txt") << K.Get("klumet.cfg");
    EXPECT_NE(K.Get("klumet.cfg").find("\r\njobs=2\r\n"), std::string::npos) << K.Get("klumet.cfg");
    StartOnFakeClock(K, Preload, Monday);
    EXPECT_TRUE(K.WaitUntil([&] { return !K.Get("a.txt").empty(); }, 40000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("a.txt"), "saw\n") << K.Output();
}

// The command line: a crontab from standard input, and exit status 2 for
// what cannot be imported at all.
TEST(CrontabImportEnd, ReadsStandardInputAndSaysWhatItCannotRead) {
    CScratchDir Dir;
    const std::string Cd = "cd '" + Dir.Path + "' && ", Check = "TZ=UTC0 " KLUMET_CHECK_BINARY;
    EXPECT_EQ(ExitOf(Cd + "printf '0 4 * * * /usr/bin/backup\\n' | " + Check +
                     " --import crontab - > out.cfg 2> err.txt"),
              0)
        << Dir.Get("err.txt");
    EXPECT_NE(Dir.Get("out.cfg").find("[backup]\r\ncommand=/usr/bin/backup\r\npause=0\r\ntimer="),
              std::string::npos)
        << Dir.Get("out.cfg");
    EXPECT_NE(Dir.Get("err.txt").find("-: 1 line imported exactly"), std::string::npos)
        << Dir.Get("err.txt");
    EXPECT_EQ(ExitOf(Cd + Check + " --import crontab missing.tab > out.cfg 2> err.txt"), 2);
    EXPECT_NE(Dir.Get("err.txt").find("cannot read missing.tab"), std::string::npos)
        << Dir.Get("err.txt");
    EXPECT_EQ(ExitOf(Cd + Check + " --import > out.cfg 2> err.txt"), 2);
    EXPECT_NE(Dir.Get("err.txt").find("--import needs what to import: crontab or systemd"),
              std::string::npos);
    EXPECT_EQ(ExitOf(Cd + Check + " --import crontab a.tab klumet.cfg > out.cfg 2> err.txt"), 2);
    EXPECT_EQ(
        ExitOf(Cd + "printf '@reboot x\\n' | " + Check + " --import crontab > out.cfg 2> err.txt"),
        1);
    EXPECT_NE(Dir.Get("err.txt").find("-:1: refused: @reboot"), std::string::npos)
        << Dir.Get("err.txt");
}

// Debian's own cron, run under faketime at 360 times the speed of the clock
// over the nights the clocks change in Berlin (in a mount namespace of its
// own, where root's crontab is the table's and no other table is seen):
// its runs, each job recording when it starts, are the runs of the import's
// own account of cron, and klumet's runs of the imported lines differ from
// them only where the import told so.
TEST(CrontabImportDebianCron, RunsTheLinesAsTheImportsAccountOfCron) {
    std::string Why;
    const std::string Preload = FaketimePreload(Why);
    if (Preload.empty()) GTEST_SKIP() << Why;
    if (geteuid() != 0) GTEST_SKIP() << "needs root: cron runs root's crontab";
    if (!std::filesystem::exists("/usr/sbin/cron"))
        GTEST_SKIP() << "needs Debian's cron (/usr/sbin/cron)";
    if (ExitOf("unshare -m sh -c 'mount -t tmpfs none /etc/cron.d' 2> /dev/null") != 0)
        GTEST_SKIP() << "needs unshare -m and a tmpfs mount, to show cron no table but the test's";
    const CZoneScope Scope("Europe/Berlin");
    const CPosixZone Zone;
    const char* const Lines[] = {"30 2 * * *",  "*/20 * * * *",  "0,30 2 * * *",
                                 "15 * * * *",  "0 3 28,31 * 1", "0 3 1 * 1",
                                 "0 3 */2 * 0", "10 1-3 * * *",  "45 2 * * 0"};
    const int64_t Speed = 480, Span = 5 * 1800; // from 01:30 to past the repeated hour
    // Moments ("HH:MM") as Expected has them where they are at most two
    // minutes later than its own; the others as they are.
    const auto Late = [](std::vector<std::string> Moments,
                         const std::vector<std::string>& Expected) {
        const auto Minutes = [](const std::string& M) {
            return std::stoi(M.substr(0, 2)) * 60 + std::stoi(M.substr(3));
        };
        for (size_t I = 0; I < Moments.size() && I < Expected.size(); ++I)
            if (const int D = Minutes(Moments[I]) - Minutes(Expected[I]); D >= 0 && D <= 2)
                Moments[I] = Expected[I];
        return Moments;
    };
    const auto ModelOf = [&](size_t I, int64_t From) {
        std::vector<std::string> Model;
        const CCronEntry E = ReadCronLine(std::string(Lines[I]) + " x", false).Entry;
        for (const CCronRun& R : CronRuns(E, Zone, From, From + Span, 100))
            Model.push_back(Shown(R.Local).substr(11, 5));
        return Model;
    };
    for (const int64_t From : {int64_t{1806193800}, int64_t{1824939000}}) { // 01:30 of both nights
        SCOPED_TRACE(FormatTimestamp(static_cast<EpochSeconds>(Zone.LocalAt(From))));
        CScratchDir Dir;
        std::string Table = "MAILTO=\"\"\n";
        for (size_t I = 0; I < std::size(Lines); ++I)
            Table += std::string(Lines[I]) + " echo \"$(date +\\%s.\\%N) " + std::to_string(I) +
                     "\" >> '" + (Dir / "runs.txt") + "'\n";
        std::filesystem::create_directory(Dir / "spool");
        Dir.Put("spool/root", Table);
        Dir.Put("empty", "");
        ASSERT_EQ(ExitOf("chmod 600 '" + (Dir / "spool/root") + "'"), 0);
        const std::string Cron =
            // /run of its own too: its pid file locks out no other cron, nor it.
            "unshare -m sh -c 'mount -t tmpfs none /etc/cron.d && mount -t tmpfs none /run && "
            "mount --bind " +
            (Dir / "empty") + " /etc/crontab && mount --bind " + (Dir / "spool") +
            " /var/spool/cron/crontabs && TZ=Europe/Berlin "
            "NO_FAKE_STAT=1 LD_PRELOAD=" +
            Preload + " FAKETIME=\"@" + Shown(static_cast<EpochSeconds>(Zone.LocalAt(From))) +
            " x" + std::to_string(Speed) + "\" exec /usr/sbin/cron -f' & echo $! > '" +
            (Dir / "pid") + "'";
        const double Began =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        ASSERT_EQ(ExitOf(Cron), 0);
        // The jobs record the true clock; their moments on cron's clock follow.
        const auto Runs = [&] {
            std::vector<std::vector<std::string>> Out(std::size(Lines));
            std::istringstream In(Dir.Get("runs.txt"));
            double At;
            for (size_t Which; In >> At >> Which;)
                if (Which < Out.size())
                    Out[Which].push_back(
                        Shown(static_cast<EpochSeconds>(
                                  Zone.LocalAt(From + static_cast<int64_t>((At - Began) * Speed))))
                            .substr(11, 5));
            return Out;
        };
        const bool Ended = CKlumetProcess::WaitUntil(
            [&] {
                return Runs()[1].size() >= ModelOf(1, From).size(); // every 20 minutes to the end
            },
            Span / Speed * 1000 * 4, 20000);
        ExitOf("kill -TERM $(cat '" + (Dir / "pid") + "') 2> /dev/null; pkill -TERM -P $(cat '" +
               (Dir / "pid") + "') 2> /dev/null; true");
        CKlumetProcess::WaitUntil(
            [&] { return ExitOf("kill -0 $(cat '" + (Dir / "pid") + "') 2> /dev/null") != 0; });
        ASSERT_TRUE(Ended) << Dir.Get("runs.txt");
        const auto Real = Runs();
        for (size_t I = 0; I < std::size(Lines); ++I) {
            const std::vector<std::string> Model = ModelOf(I, From);
            std::vector<std::string> Theirs = Real[I];
            Theirs.resize(std::min(Theirs.size(), Model.size() + 1));
            // cron rests 10 s after each skipped minute whose jobs it ran:
            // what it runs after those may start a minute or two late.
            EXPECT_EQ(Late(Theirs, Model), Model) << Lines[I];
            // klumet's runs of the imported line: cron's, but where the import said otherwise.
            CImportSettings S;
            S.Zone = &Zone;
            S.Utc = From;
            S.Years = 1;
            const CImport Imported = ImportCrontab(std::string(Lines[I]) + " x\n", S);
            if (Imported.File.find("; refused: ") != std::string::npos) continue;
            CConfig Config = LoadConfig(Imported.File);
            const CCheckSettings Check = ListingFrom(Zone, From, 100, static_cast<int32_t>(Span));
            std::set<std::string> Told;
            for (const CToldMoment& M : Imported.Told)
                if (M.Differs) Told.insert(Shown(M.Local).substr(11, 5));
            std::vector<std::string> Klumet;
            const auto Listed = RunsOf(Config, Check);
            for (EpochSeconds T : Listed.at(0)) Klumet.push_back(Shown(T).substr(11, 5));
            const auto Away = [&](std::vector<std::string> V) {
                std::erase_if(V, [&](const std::string& M) { return Told.count(M) > 0; });
                return V;
            };
            Theirs.resize(std::min(Theirs.size(), Model.size()));
            EXPECT_EQ(Away(Late(Theirs, Model)), Away(Klumet)) << Lines[I] << "\n"
                                                               << Imported.Messages;
        }
    }
}

} // namespace
} // namespace klumet
