// The crontab import: the file it writes for each form of line, or the
// reason it refuses one; and its proof, which tells every moment where
// klumet's runs of the written rules differ from cron's.
#include "check/crontab_import.h"
#include "fakes.h"
#include "test_zones.h"

#include <gtest/gtest.h>
#include <regex>

namespace klumet {
namespace {

// Berlin's offsets in 2027, and none after.
class CBerlin2027 : public CZone {
  public:
    int64_t LocalAt(int64_t Utc) const override {
        return Utc + (Utc >= 1806195600 && Utc < 1824944400 ? 7200 : 3600);
    }
    int64_t NextJump(int64_t Utc, int64_t Limit) const override {
        for (int64_t J : {int64_t{1806195600}, int64_t{1824944400}})
            if (Utc < J && J <= Limit) return J;
        return INT64_MAX;
    }
};

const int64_t Friday = 1798156800 + 10 * 3600 + 123; // 2026-12-25 10:02:03 UTC

CImport Imported(const std::string& Text, const CZone& Zone, bool System = false, int Years = 4) {
    CImportSettings S;
    S.Zone = &Zone;
    S.ZoneName = "Etc/UTC";
    S.Utc = Friday;
    S.System = System;
    S.Years = Years;
    return ImportCrontab(Text, S);
}

// The file's sections, with each start as a date and LF line ends.
std::string Readable(const std::string& File) {
    std::string Out = std::regex_replace(File, std::regex("\r\n"), "\n");
    std::smatch M;
    std::string Done;
    const std::regex Start("timer=([0-9]+),");
    while (std::regex_search(Out, M, Start)) {
        Done += M.prefix().str() + "timer=" +
                FormatTimestamp(static_cast<EpochSeconds>(std::stoll(M[1].str())), '-', ':')
                    .substr(0, 16) +
                ",";
        Out = M.suffix().str();
    }
    Done += Out;
    return Done.substr(Done.find("cfgcheck=60\n\n") + 13);
}

TEST(CrontabImport, WritesEachFormOfLineAsTheRulesThatGiveItsRuns) {
    const CSteadyUtc Utc;
    const struct {
        const char* Line;
        const char* Rules; // the section's lines after command=, or the refusal
    } Cases[] = {
        {"*/15 * * * * a", "pause=0\ntimer=2026-12-25 10:15,60,periodical,900\n"},
        {"0-59/20 * * * * a", "pause=0\ntimer=2026-12-25 10:20,60,periodical,1200\n"},
        {"0 */6 * * * a", "pause=0\ntimer=2026-12-25 12:00,60,periodical,21600\n"},
        {"7 9,21 * * * a", "pause=0\ntimer=2026-12-25 21:07,60,periodical,43200\n"},
        {"5,35 8-9 * * * a", "pause=0\ntimer=2026-12-26 08:05,60,dayrange,1800,29100,34500\n"},
        {"*/10 9-11,14-16 * * * a", // two runs of hours: two grids
         "pause=0\ntimer=2026-12-25 10:10,60,dayrange,600,32400,42600\n"
         "timer=2026-12-25 14:00,60,dayrange,600,50400,60600\n"},
        {"*/15 9-17 * * 1-5 a",
         "pause=0\ntimer=2026-12-25 10:15,60,dayrange,900,32400,63900,1,2,3,4,5\n"},
        {"* * * * 1-5 a", "pause=0\ntimer=2026-12-25 10:03,60,dayrange,60,0,86340,1,2,3,4,5\n"},
        {"0 9 * * mon-fri a", "pause=0\ntimer=2026-12-28 09:00,60,weekly,1,2,3,4,5\n"},
        {"0 9 * * 6-7 a", "pause=0\ntimer=2026-12-26 09:00,60,weekly,0,6\n"},
        {"30 8 1 * * a", "pause=0\ntimer=2027-01-01 08:30,60,monthdays,1\n"},
        {"0 0 1,15 * 5 a", // either day: both rules, one run where both hold
         "pause=0\ntimer=2027-01-01 00:00,60,weekly,5\ntimer=2027-01-01 00:00,60,monthdays,1,15\n"},
        {"0 0 31 * * a",
         "pause=0\ntimer=2026-12-31 00:00,60,monthdays,31\n"}, // in the months that have it
        {"0 0 15,29-31 * * a", "pause=0\ntimer=2026-12-29 00:00,60,monthdays,15,29,30,31\n"},
        {"0 0 31 1-6 * a", // chosen months: one yearly rule per month that has the day
         "pause=0\ntimer=2027-01-31 00:00,60,yearly\ntimer=2027-03-31 00:00,60,yearly\n"
         "timer=2027-05-31 00:00,60,yearly\n"},
        {"0 0 29 2 * a", "pause=0\ntimer=2028-02-29 00:00,60,periodical,126230400\n"},
        {"0 0 1 */4 * a",
         "pause=0\ntimer=2027-01-01 00:00,60,yearly\ntimer=2027-05-01 00:00,60,yearly\n"
         "timer=2027-09-01 00:00,60,yearly\n"},
        {"15 6 24 DEC * a", "pause=0\ntimer=2027-12-24 06:15,60,yearly\n"},
        {"@hourly a", "pause=0\ntimer=2026-12-25 11:00,60,periodical,3600\n"},
        {"@daily a", "pause=0\ntimer=2026-12-26 00:00,60,periodical,86400\n"},
        {"@midnight a", "pause=0\ntimer=2026-12-26 00:00,60,periodical,86400\n"},
        {"@weekly a", "pause=0\ntimer=2026-12-27 00:00,60,weekly,0\n"},
        {"@monthly a", "pause=0\ntimer=2027-01-01 00:00,60,monthdays,1\n"},
        {"@yearly a", "pause=0\ntimer=2027-01-01 00:00,60,yearly\n"},
        {"@annually a", "pause=0\ntimer=2027-01-01 00:00,60,yearly\n"},
        {"0 0 */2 * 1 a",
         "refused: it runs only where the day of the month and the day of the week both hold"},
        {"0 9 * 6 1 a", "refused: days of the week in chosen months only"},
        {"* * * 1-6 * a",
         "refused: it needs about 267840 timer lines; the import writes at most 1000"},
        {"0 0 31 4 * a", "refused: it never runs: no chosen month has a chosen day"},
        {"@reboot a", "refused: @reboot runs once when cron starts"},
        {"0 0 * * * a % b", "refused: a % in the command"},
    };
    for (const auto& C : Cases) {
        const CImport I = Imported(std::string(C.Line) + "\n", Utc);
        const std::string Got = Readable(I.File);
        if (std::string(C.Rules).rfind("refused", 0) == 0) {
            EXPECT_NE(Got.find("; " + std::string(C.Rules)), std::string::npos) << C.Line << "\n"
                                                                                << Got;
            EXPECT_NE(Got.find(std::string("\n; ") + C.Line + "\n"), std::string::npos)
                << C.Line << "\n"
                << Got;
            EXPECT_NE(I.Messages.find("crontab:1: " + std::string(C.Rules)), std::string::npos)
                << I.Messages;
            EXPECT_EQ(I.Status, 1) << C.Line;
        } else {
            EXPECT_EQ(Got, "; " + std::string(C.Line) + "\n[a]\ncommand=a\n" + C.Rules + "\n")
                << C.Line;
            EXPECT_EQ(I.Status, 0) << C.Line << "\n" << I.Messages;
        }
    }
}

TEST(CrontabImport, KeepsVariablesAndCommentsAndNamesEventsFromTheirCommands) {
    const CSteadyUtc Utc;
    const CImport I = Imported("# backups\nMAILTO=ops\nPATH=/usr/bin:/bin\n"
                               "0 3 * * * /usr/local/bin/backup.sh --all\n"
                               "0 4 * * * /usr/local/bin/backup.sh --home\n"
                               "*/5 * * * * cd /srv/app && nice -n 10 python3 /srv/app/poll.py\n"
                               "@daily run-parts /etc/cron.daily/\n",
                               Utc);
    const std::string F = Readable(I.File);
    EXPECT_NE(F.find(";# backups\n; kept as a comment: klumet mails nothing"), std::string::npos)
        << F;
    EXPECT_NE(F.find("; MAILTO=ops\n"), std::string::npos) << F;
    EXPECT_NE(F.find("; PATH=/usr/bin:/bin (the environment= of the events below)\n"),
              std::string::npos)
        << F;
    EXPECT_NE(F.find("pause=0\nenvironment=PATH=/usr/bin:/bin\ntimer="), std::string::npos) << F;
    EXPECT_EQ(I.Messages.find("PATH="), std::string::npos) << I.Messages;
    for (const char* Name :
         {"[backup]\ncommand=/usr/local/bin/backup.sh --all\n",
          "[backup-2]\ncommand=/usr/local/bin/backup.sh --home\n", "[poll]\n", "[cron.daily]\n"})
        EXPECT_NE(F.find(Name), std::string::npos) << Name << "\n" << F;
    EXPECT_EQ(I.Status, 1); // MAILTO is not carried over
    // A later value of a variable replaces the earlier for the lines after it.
    const CImport Two = Imported("A=1\n0 3 * * * x\nB=\"two words\"\nA=3\n0 4 * * * y\n", Utc);
    EXPECT_EQ(Two.Status, 0) << Two.Messages;
    EXPECT_NE(Two.File.find("[x]\r\ncommand=x\r\npause=0\r\nenvironment=A=1\r\n"),
              std::string::npos)
        << Two.File;
    EXPECT_NE(Two.File.find("[y]\r\ncommand=y\r\npause=0\r\nenvironment=\"B=two words\" A=3\r\n"),
              std::string::npos)
        << Two.File;
    EXPECT_NE(I.File.find("cmdparams=-c\r\ncfgcheck=60\r\n\r\n"), std::string::npos);
}

TEST(CrontabImport, RefusesTheLinesBeyondTheEventsKlumetRuns) {
    const CSteadyUtc Utc;
    std::string Tab;
    for (int I = 0; I < 101; ++I)
        Tab += std::to_string(I % 60) + " " + std::to_string(I / 60) + " * * * job" +
               std::to_string(I) + "\n";
    const CImport I = Imported(Tab, Utc);
    EXPECT_NE(I.Messages.find("crontab:101: refused: klumet runs at most 100 events of one file"),
              std::string::npos)
        << I.Messages.substr(I.Messages.size() - 300);
    EXPECT_NE(
        I.Messages.find(
            "crontab: 100 lines imported exactly, 0 differing at changes of the clocks, 1 refused"),
        std::string::npos);
}

TEST(CrontabImport, RunsASystemCrontabsLinesAsTheFilesOwner) {
    const CSteadyUtc Utc;
    const CImport I = Imported("17 * * * * root run-parts /etc/cron.hourly\n25 6 * * * root daily\n"
                               "0 5 * * * www-data /srv/purge\n",
                               Utc, true);
    EXPECT_NE(I.File.find("; the lines run as root: klumet, run as root, runs a file's commands as "
                          "the file's owner"),
              std::string::npos)
        << I.File;
    EXPECT_NE(I.File.find("[daily]\r\ncommand=daily\r\n"), std::string::npos);
    EXPECT_NE(I.Messages.find(
                  "crontab:3: refused: it runs as www-data, and this file's lines run as root"),
              std::string::npos)
        << I.Messages;
}

TEST(CrontabImport, TellsEveryMomentAChangeOfTheClocksMovesOrWhereKlumetDiffers) {
    const CBerlin2027 Berlin;
    // Fixed-time starts in the skipped hour run at 03:00, as cron runs them;
    // in the hour gone through twice klumet runs a daily start once with no
    // pause. An hourly grid there runs in both passes, a pause of an hour
    // (a real one) or not: the import writes none, and tells the second run.
    const CImport Daily = Imported("30 2 * * * a\n", Berlin, false, 1);
    EXPECT_EQ(Daily.Status, 0) << Daily.Messages;
    EXPECT_NE(Daily.File.find("pause=0\r\ntimer=1798252200,1860,periodical,86400\r\n"),
              std::string::npos)
        << Daily.File;
    const CImport Hours = Imported("10 1-3 * * * a\n", Berlin, false, 1);
    EXPECT_NE(Hours.File.find("pause=0\r\ntimer="), std::string::npos) << Hours.File;
    EXPECT_NE(Hours.Messages.find("[a]: 2027/10/31 02:10:00: klumet runs it, cron does not"),
              std::string::npos)
        << Hours.Messages;
    EXPECT_NE(
        Daily.Messages.find(
            "crontab:1: [a]: note: 2027/03/28 03:00:00: the run for 02:30, which the clocks "
            "skip: cron makes it now, and so does klumet (the clocks go forward from 02:00 to "
            "03:00 that night)"),
        std::string::npos)
        << Daily.Messages;
    ASSERT_EQ(Daily.Told.size(), 1u);
    EXPECT_FALSE(Daily.Told[0].Differs);
    // Two fixed starts the clocks skip make two runs of cron at 03:00, one of klumet.
    const CImport Two = Imported("0,30 2 * * * a\n", Berlin, false, 1);
    EXPECT_EQ(Two.Status, 1);
    EXPECT_NE(
        Two.Messages.find(
            "[a]: 2027/03/28 03:00:00: cron runs it for 02:30, which the clocks skip; klumet does "
            "not (the clocks go forward from 02:00 to 03:00 that night)"),
        std::string::npos)
        << Two.Messages;
    EXPECT_NE(Two.File.find("; differs: 2027/03/28 03:00:00"), std::string::npos);
    EXPECT_NE(Two.Messages.find("1 differing at changes of the clocks"), std::string::npos);
    // A wildcard line runs in both passes of the repeated hour, in cron and klumet.
    const CImport Every = Imported("*/20 * * * * a\n", Berlin, false, 1);
    EXPECT_EQ(Every.Status, 0) << Every.Messages;
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// CRON_TZ= gives the lines after it their zone, as tz=, proven in that zone;
// an empty one gives back the local zone, and one that names no zone is
// kept as a comment and changes nothing.
TEST(CrontabImport, CronTzBecomesTheZoneOfTheEventsAfterIt) {
    const CSteadyUtc Utc;
    const CFakeZones Zones;
    CImportSettings S;
    S.Zone = &Utc;
    S.ZoneName = "Etc/UTC";
    S.Utc = Friday;
    S.Zones = &Zones;
    const CImport I = ImportCrontab("CRON_TZ=Europe/Berlin\n30 2 * * * a\nCRON_TZ=Mars/Base\n"
                                    "0 9 * * * b\nCRON_TZ=\n0 9 * * * c\n",
                                    S);
    const std::string F = Readable(I.File);
    // 02:30 each day in Berlin: klumet runs it once on the night the clocks
    // go back, with no pause, and when they resume on the night they go forward.
    EXPECT_NE(F.find("; CRON_TZ=Europe/Berlin (the tz= of the events below)\n"), std::string::npos)
        << F;
    EXPECT_NE(F.find("[a]\ncommand=a\npause=0\ntz=Europe/Berlin\ntimer=2026-12-26 02:30,"),
              std::string::npos)
        << F;
    EXPECT_NE(
        F.find("; kept as a comment: no zone Mars/Base (no such zone in /usr/share/zoneinfo): "
               "the lines below stay in Europe/Berlin\n; CRON_TZ=Mars/Base\n"),
        std::string::npos)
        << F;
    EXPECT_NE(F.find("[b]\ncommand=b\npause=0\ntz=Europe/Berlin\ntimer=2026-12-26 09:00,"),
              std::string::npos)
        << F;
    // Back in klumet's zone: no tz= line.
    EXPECT_NE(F.find("[c]\ncommand=c\npause=0\ntimer=2026-12-26 09:00,"), std::string::npos) << F;
    EXPECT_NE(I.Messages.find(":3: warning: CRON_TZ= kept as a comment"), std::string::npos)
        << I.Messages;
    EXPECT_NE(I.Messages.find("3 lines imported exactly"), std::string::npos) << I.Messages;
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// klumet's file ends a line at a CR and its text at a Ctrl-Z: a crontab
// line holding one is shown in its comment as ^M or ^Z, and a line that
// would need one in a key is refused; the lines around it still count.
TEST(CrontabImport, KeepsCrAndCtrlZOfTheCrontabOutOfTheFile) {
    const CSteadyUtc Utc;
    const CImport I = Imported("# one\rcmdparams=-x\n# two \x1a three\n"
                               "0 5 * * * echo a\rpause=99\n"
                               "PATH=/bin\x1a\n0 6 * * * echo \x1a b\n0 7 * * * good\n",
                               Utc);
    EXPECT_EQ(I.File.find_first_of("\x1a"), std::string::npos) << I.File;
    std::string Lone = std::regex_replace(I.File, std::regex("\r\n"), "");
    EXPECT_EQ(Lone.find('\r'), std::string::npos) << I.File;
    const std::string F = Readable(I.File);
    EXPECT_NE(F.find(";# one^Mcmdparams=-x\n;# two ^Z three\n"), std::string::npos) << F;
    EXPECT_NE(F.find("; refused: a CR or a Ctrl-Z inside the line (shown as ^M, ^Z)"),
              std::string::npos)
        << F;
    EXPECT_NE(F.find("; 0 5 * * * echo a^Mpause=99\n"), std::string::npos) << F;
    EXPECT_NE(F.find("[good]\ncommand=good\npause=0\ntimer="), std::string::npos) << F;
    for (const char* Line : {"crontab:3: refused: a CR", "crontab:4: refused: a CR",
                             "crontab:5: refused: a CR", "1 line imported exactly"})
        EXPECT_NE(I.Messages.find(Line), std::string::npos) << Line << "\n" << I.Messages;
    EXPECT_EQ(I.Status, 1);
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// TZ and an empty MAILTO are what cron gives a job in its environment, and
// klumet gives them so: no warning; MAILTO with an address still has one.
TEST(CrontabImport, TzAndAnEmptyMailtoGoToTheJobsEnvironment) {
    const CSteadyUtc Utc;
    const CImport I = Imported("MAILTO=\"\"\nTZ=Asia/Tokyo\n0 5 * * * date\n", Utc);
    EXPECT_EQ(I.Status, 0) << I.Messages;
    EXPECT_EQ(I.Messages.find("warning"), std::string::npos) << I.Messages;
    EXPECT_NE(I.File.find("pause=0\r\nenvironment=MAILTO= TZ=Asia/Tokyo\r\ntimer="),
              std::string::npos)
        << I.File;
    // A name klumet's environment= cannot hold stays a comment, with a warning.
    const CImport Odd = Imported("A-B=1\n0 5 * * * date\n", Utc);
    EXPECT_NE(Odd.Messages.find("crontab:1: warning: A-B= kept as a comment: klumet's "
                                "environment= takes a name of letters, digits and _ only"),
              std::string::npos)
        << Odd.Messages;
    EXPECT_EQ(Odd.File.find("\r\nenvironment="), std::string::npos) << Odd.File;
    const CImport Mail = Imported("MAILTO=ops@example.org\n0 5 * * * date\n", Utc);
    EXPECT_NE(Mail.Messages.find("crontab:1: warning: MAILTO= kept as a comment"),
              std::string::npos)
        << Mail.Messages;
    EXPECT_EQ(Mail.Status, 1);
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// Debian's own /etc/crontab imports without a warning (its SHELL=/bin/sh is
// the shell the file names), each line named after the program it runs
// past "test ... ||" and braces, run-parts by its folder.
TEST(CrontabImport, ImportsDebiansSystemCrontabWithoutAWord) {
    const CSteadyUtc Utc;
    const CImport I = Imported(
        "SHELL=/bin/sh\nPATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
        "17 *\t* * *\troot\tcd / && run-parts --report /etc/cron.hourly\n"
        "25 6\t* * *\troot\ttest -x /usr/sbin/anacron || { cd / && run-parts --report "
        "/etc/cron.daily; }\n"
        "30 3 * * 0 root test -e /run/systemd/system || SERVICE_MODE=1 /usr/lib/e2scrub_all_cron\n",
        Utc, true);
    EXPECT_EQ(I.Status, 0) << I.Messages;
    EXPECT_EQ(I.Messages.find("warning"), std::string::npos) << I.Messages;
    for (const char* Name : {"[cron.hourly]\r\n", "[cron.daily]\r\n", "[e2scrub_all_cron]\r\n"})
        EXPECT_NE(I.File.find(Name), std::string::npos) << Name << "\n" << I.File;
    EXPECT_NE(I.File.find("environment=SHELL=/bin/sh PATH="), std::string::npos) << I.File;
    const CImport Bash = Imported("SHELL=/bin/bash\n0 5 * * * x\n", Utc);
    EXPECT_NE(Bash.Messages.find("crontab:1: warning: SHELL= kept as a comment"), std::string::npos)
        << Bash.Messages;
}

} // namespace
} // namespace klumet
