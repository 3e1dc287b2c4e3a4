// The systemd timer import: calendar events read as systemd reads them, the
// service as one command line, and what is refused with its reason.
#include "check/timer_import.h"
#include "cron_fields.h"
#include "fakes.h"
#include "test_zones.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

TEST(TimerImport, ReadsCalendarEventsAsSystemdDoes) {
    // FieldsOf lists minutes, hours, days, months and weekdays in that order, each number followed
    // by a comma and each field by a blank. So 09:30 begins "30, 9, ", and Sunday is 0.
    const std::string AllDays =
        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31, ";
    const std::string AllMonths = "1,2,3,4,5,6,7,8,9,10,11,12, ", AllWeek = "0,1,2,3,4,5,6, ";
    const struct {
        const char* Expression;
        std::string Fields;
    } Cases[] = {
        {"daily", "0, 0, " + AllDays + AllMonths + AllWeek},
        {"weekly", "0, 0, " + AllDays + AllMonths + "1, "},
        {"quarterly", "0, 0, 1, 1,4,7,10, " + AllWeek},
        {"Mon..Fri *-*-* 09:30:00", "30, 9, " + AllDays + AllMonths + "1,2,3,4,5, "},
        {"Sat,Sun 10:15", "15, 10, " + AllDays + AllMonths + "0,6, "},
        {"*-*-1/10 06:00:00", "0, 6, 1,11,21,31, " + AllMonths + AllWeek},
        {"*-02..04-* *:0/20:00",
         "0,20,40, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23, " + AllDays +
             "2,3,4, " + AllWeek},
        {"12-24 18:00 Etc/UTC", "0, 18, 24, 12, " + AllWeek},
    };
    // The entry is new for each expression, so no field can be left over from the case before.
    for (const auto& C : Cases) {
        CCronEntry E;
        std::string Why;
        ASSERT_TRUE(ReadCalendar(C.Expression, "Etc/UTC", E, Why)) << C.Expression << ": " << Why;
        EXPECT_EQ(FieldsOf(E), C.Fields) << C.Expression;
        // Cron runs a job when either of two restricted day fields matches, which is not what
        // systemd means. The flag is expected for all of these cases, also where only one of the
        // two day fields is restricted, as in "Sat,Sun 10:15".
        EXPECT_TRUE(E.DayStar) << "systemd needs the day of the week and the date both";
    }
    // Parts of a calendar event that a cron entry has no place for, such as a year, a day counted
    // from the month's end or a second other than 0, and values that are wrong in themselves. The
    // zone is compared with the one passed in, here Etc/UTC.
    const struct {
        const char* Expression;
        const char* Why;
    } Refused[] = {
        {"2027-*-* 00:00:00", "a year (2027)"},
        {"*-*-~1 00:00:00", "counts days from a month's end"},
        {"*:*:30", "seconds \"30\""},
        {"*-*-* 00:00:00 America/Chicago",
         "the zone America/Chicago is not the one klumet runs in here"},
        {"Funday 00:00", "\"Funday\" is no day of the week"},
        {"*-13-01 00:00", "\"13\" lies outside 1 to 12"},
    };
    for (const auto& R : Refused) {
        CCronEntry E;
        std::string Why;
        EXPECT_FALSE(ReadCalendar(R.Expression, "Etc/UTC", E, Why)) << R.Expression;
        // Looks for a part of the reason only, so the words around it may change without touching
        // the cases.
        EXPECT_NE(Why.find(R.Why), std::string::npos) << R.Expression << ": " << Why;
    }
}

// Imports one timer and service under a constant moment and a clock without jumps, so the start
// times in the expected files can be written out as numbers. No Zones are set here; the test of an
// expression's own zone sets them itself.
CImport Imported(const std::string& Timer, const std::string& Service) {
    // Static, because the settings hold only a pointer to it.
    static const CSteadyUtc Utc;
    CImportSettings S;
    S.Zone = &Utc;
    S.ZoneName = "Etc/UTC";
    S.Utc = 1798156800 + 10 * 3600 + 123; // 2026-12-25 10:02:03
    S.Source = "backup.timer";
    S.Years = 1;
    return ImportSystemdTimer("backup", Timer, Service, S);
}

TEST(TimerImport, WritesTheTimerAndItsServiceAsOneEvent) {
    const CImport I = Imported(
        "[Timer]\nOnCalendar=Mon..Fri 02:30\nOnCalendar=*-*-01\\\n06:00\n",
        "[Service]\nWorkingDirectory=/srv/my data\nEnvironment=LEVEL=9 \"NAME=all files\"\n"
        "ExecStart=/usr/bin/tar czf /tmp/b.tgz .\nExecStart=-/bin/echo done\nUser=backup\n");
    // The backslash at a line's end joins 06:00 to the date with one blank. It is Friday 10:02,
    // past 02:30, so the weekday rule starts on Monday 28 December, 1798425000; the other starts
    // on 1 January 2027 at 06:00, 1798783200. The two ExecStart= lines become one command joined
    // by &&. The last one's "-" adds nothing, as no command follows that its failure could hold
    // up.
    EXPECT_EQ(I.Status, 0) << I.Messages;
    EXPECT_NE(
        I.File.find(
            "; OnCalendar=Mon..Fri 02:30\r\n; OnCalendar=*-*-01 06:00\r\n[backup]\r\n"
            "command=/usr/bin/tar czf /tmp/b.tgz . && /bin/echo done\r\nfolder=/srv/my data\r\n"
            "environment=LEVEL=9 \"NAME=all files\"\r\npause=0\r\n"
            "timer=1798425000,60,weekly,1,2,3,4,5\r\ntimer=1798783200,60,monthdays,1\r\n"),
        std::string::npos)
        << I.File;
    // The user has no counterpart in the event, so it is told in a comment line of the file; the
    // status above stays 0 all the same.
    EXPECT_NE(I.File.find("; the service runs as backup: klumet, run as root, runs a file's "
                          "commands as the file's owner"),
              std::string::npos);
    // What would change when or how the command runs is refused, not dropped: a start counted from
    // the boot or from a unit, a random delay, a specifier, a privilege prefix. In the last case
    // the empty OnCalendar= clears the daily one before it, which leaves the timer without a
    // start.
    const struct {
        const char* Timer;
        const char* Service;
        const char* Why;
    } Refused[] = {
        {"[Timer]\nOnBootSec=5min\nOnCalendar=daily\n", "[Service]\nExecStart=/bin/true\n",
         "backup.timer:3: refused: OnBootSec= counts from the boot or a unit's run"},
        {"[Timer]\nOnUnitActiveSec=1h\n", "[Service]\nExecStart=/bin/true\n",
         "refused: OnUnitActiveSec="},
        {"[Timer]\nOnCalendar=daily\nRandomizedDelaySec=10m\n", "[Service]\nExecStart=/bin/true\n",
         "refused: RandomizedDelaySec= delays each run at random"},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=/bin/echo %n\n",
         "refused: a % specifier"},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=+/bin/true\n",
         "refused: ExecStart= with the prefix +"},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nType=oneshot\n",
         "refused: the service has no ExecStart="},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nWorkingDirectory=~\nExecStart=/bin/true\n",
         "refused: WorkingDirectory=~: klumet's folder= takes a path from /"},
        {"[Timer]\nOnCalendar=daily\nOnCalendar=\n", "[Service]\nExecStart=/bin/true\n",
         "refused: no OnCalendar="},
    };
    for (const auto& R : Refused) {
        const CImport X = Imported(R.Timer, R.Service);
        EXPECT_EQ(X.Status, 1) << R.Timer;
        EXPECT_NE(X.Messages.find(R.Why), std::string::npos) << R.Timer << R.Service << "\n"
                                                             << X.Messages;
        // A refusal must not leave half an event behind: without its section header nothing in the
        // file can run.
        EXPECT_EQ(X.File.find("[backup]"), std::string::npos) << X.File;
    }
    const CImport Persistent = Imported("[Timer]\nOnCalendar=daily\nPersistent=true\n",
                                        "[Service]\nExecStart=/bin/true\n");
    // A warning alone also gives status 1, so a caller has to read the messages to tell it from a
    // refusal.
    EXPECT_EQ(Persistent.Status, 1);
    EXPECT_NE(Persistent.Messages.find("backup.timer:3: warning: Persistent=true"),
              std::string::npos)
        << Persistent.Messages;
}

// As systemd reads a unit: CR LF or CR line ends, a day's short or whole
// name in any case, any true boolean, a delay of none in any unit; a value
// that klumet's file cannot hold (a Ctrl-Z) is refused.
TEST(TimerImport, ReadsUnitsAsSystemdDoes) {
    const std::string Service = "[Service]\nExecStart=/bin/true\n";
    // Mixes the line ends on purpose: a lone CR stands between the MONDAY and the fri line, CR LF
    // elsewhere. Were the CR not taken as an end, the two events would be read as one value.
    const CImport Crlf = Imported("[Timer]\r\nOnCalendar=daily\r\nOnCalendar=MONDAY 07:00\r"
                                  "OnCalendar=fri 08:00\r\n",
                                  "[Service]\r\nExecStart=/bin/true\r\nEnvironment=A=1\r\n");
    EXPECT_EQ(Crlf.Status, 0) << Crlf.Messages;
    // The expressions are quoted in the file as they were typed, case included. The text looked
    // for stops at "timer=", so the start times are left to the other tests.
    EXPECT_NE(Crlf.File.find("; OnCalendar=daily\r\n; OnCalendar=MONDAY 07:00\r\n"
                             "; OnCalendar=fri 08:00\r\n[backup]\r\ncommand=/bin/true\r\n"
                             "environment=A=1\r\npause=0\r\ntimer="),
              std::string::npos)
        << Crlf.File;
    // A delay of zero, an empty delay and a false boolean change nothing about the runs, so they
    // must pass without a warning: status 0.
    for (const char* Line : {"RandomizedDelaySec=0s", "RandomizedDelaySec=", "Persistent=no"}) {
        const CImport X =
            Imported("[Timer]\nOnCalendar=daily\n" + std::string(Line) + "\n", Service);
        EXPECT_EQ(X.Status, 0) << Line << "\n" << X.Messages;
    }
    // The message names the setting as Persistent=true whichever spelling of true the unit used.
    for (const char* Line : {"Persistent=on", "Persistent=True", "Persistent=y"}) {
        const CImport X =
            Imported("[Timer]\nOnCalendar=daily\n" + std::string(Line) + "\n", Service);
        EXPECT_NE(X.Messages.find("backup.timer:3: warning: Persistent=true"), std::string::npos)
            << Line << "\n"
            << X.Messages;
        // The runs are still exact: the warning is all there is to say.
        EXPECT_NE(X.Messages.find("backup.timer: imported exactly"), std::string::npos)
            << X.Messages;
    }
    // The near misses: half a second is still a delay, and "Monxyz" begins with a day's name but
    // is none. "Sat *-*-1..7" means the first Saturday of a month, for which weekday and date must
    // hold together. The shell's characters are refused because klumet's command goes through a
    // shell, which would redirect, expand or substitute where systemd passes plain text; a
    // backquote does so even inside double quotes.
    const struct {
        const char* Timer;
        const char* Service;
        const char* Why;
    } Refused[] = {
        {"[Timer]\nOnCalendar=daily\nRandomizedDelaySec=0.5s\n", "[Service]\nExecStart=/bin/true\n",
         "refused: RandomizedDelaySec= delays each run at random"},
        {"[Timer]\nOnCalendar=Monxyz 10:00\n", "[Service]\nExecStart=/bin/true\n",
         "refused: \"Monxyz\" is no day of the week"},
        {"[Timer]\nOnCalendar=Sat *-*-1..7 18:00\n", "[Service]\nExecStart=/bin/true\n",
         "both hold (systemd needs both): klumet has no rule for that"},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=/bin/echo \x1a done\n",
         "refused: ExecStart= with a Ctrl-Z"},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=/bin/echo a > /tmp/x\n",
         "refused: ExecStart= with \">\": systemd hands it to the program as it stands"},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=/usr/bin/find /tmp -name *.tmp\n",
         "refused: ExecStart= with \"*\""},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=/bin/echo \"`date`\"\n",
         "refused: ExecStart= with \"`\""},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nEnvironment=DIR=%h/x\nExecStart=/bin/true\n",
         "refused: a % specifier in Environment="},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nWorkingDirectory=%h\nExecStart=/bin/true\n",
         "refused: a % specifier in WorkingDirectory="},
        {"[Timer]\nOnCalendar=daily\n", "[Service]\nExecStart=/bin/echo a\\tb\n",
         "refused: ExecStart= with \"\\\""},
    };
    for (const auto& R : Refused) {
        const CImport X = Imported(R.Timer, R.Service);
        EXPECT_EQ(X.Status, 1) << R.Timer;
        EXPECT_NE(X.Messages.find(R.Why), std::string::npos) << R.Timer << R.Service << "\n"
                                                             << X.Messages;
        // Holds for the whole file and not just for a command line, so a refused value must not
        // come back in a comment either.
        EXPECT_EQ(X.File.find_first_of("\x1a"), std::string::npos) << X.File;
    }
    // Quoted, the shell's characters are the program's, as systemd gives them;
    // a failure systemd ignores ("-") lets the next line run; an empty
    // ExecStart= clears those before it.
    const CImport Shell = Imported(
        "[Timer]\nOnCalendar=daily\n",
        "[Service]\nExecStart=/bin/old\nExecStart=\nExecStart=-/bin/sh -c 'tar c /srv > /b.tar; "
        "sync'\nExecStart=/bin/echo \"${LEVEL} done\"\nExecStart=-/bin/true\n");
    EXPECT_EQ(Shell.Status, 0) << Shell.Messages;
    // ExecStartPre= before, ExecStartPost= after, as systemd runs them.
    const CImport Stages = Imported("[Timer]\nOnCalendar=daily\n",
                                    "[Service]\nExecStartPost=/bin/post\nExecStart=/bin/run\n"
                                    "ExecStartPre=-/bin/pre\n");
    // The unit names the stages in the order post, run, pre, and the command must still have them
    // in the order of their running. The "-" of the first becomes "|| true", in braces so that it
    // forgives that one command and no other in the chain.
    EXPECT_NE(Stages.File.find("command={ /bin/pre || true; } && /bin/run && /bin/post\r\n"),
              std::string::npos)
        << Stages.File;
    // Settings that decide whether the service runs or what its environment holds. Ten characters
    // of the key are compared: "ExecCondit" and "Environmen".
    for (const char* Key : {"ExecCondition=/bin/check", "EnvironmentFile=/etc/default/b"}) {
        const CImport X = Imported("[Timer]\nOnCalendar=daily\n",
                                   "[Service]\nExecStart=/bin/true\n" + std::string(Key) + "\n");
        EXPECT_EQ(X.Status, 1) << Key;
        EXPECT_NE(X.Messages.find(std::string("refused: ") + std::string(Key).substr(0, 10)),
                  std::string::npos)
            << X.Messages;
    }
    // /bin/old is gone, cleared by the empty line. The quotes come through unchanged, so the > and
    // ; inside them belong to the inner sh. Only the first "-" needs "|| true", since a command
    // follows it; the last one stands plain.
    EXPECT_NE(Shell.File.find("command={ /bin/sh -c 'tar c /srv > /b.tar; sync' || true; } && "
                              "/bin/echo \"${LEVEL} done\" && /bin/true\r\n"),
              std::string::npos)
        << Shell.File;
}

// A zone other than klumet's in OnCalendar= becomes the event's tz=, with its
// rules and proof counted in that zone; one that cannot be read, or two
// zones in one timer, is refused with the reason.
TEST(TimerImport, AnExpressionsZoneBecomesTheEventsZone) {
    // Klumet's own clock runs in UTC here, while Zones supplies the others by name; without them
    // an expression's foreign zone could not be read.
    static const CSteadyUtc Utc;
    const CFakeZones Zones;
    CImportSettings S;
    S.Zone = &Utc;
    S.ZoneName = "Etc/UTC";
    S.Zones = &Zones;
    S.Utc = 1798156800 + 10 * 3600 + 123; // 2026-12-25 10:02:03 UTC, 11:02:03 in Berlin
    S.Source = "backup.timer";
    S.Years = 1;
    const std::string Service = "[Service]\nExecStart=/bin/true\n";
    const CImport I = ImportSystemdTimer(
        "backup", "[Timer]\nOnCalendar=Mon..Fri 09:00 Europe/Berlin\n", Service, S);
    // The timer's number is Berlin's clock reading counted as though it were UTC: 09:00 on 28
    // December is 1798448400, one hour more than the real moment of 08:00 UTC.
    EXPECT_EQ(I.Status, 0) << I.Messages;
    // The next start is Monday 2026-12-28 09:00 in Berlin's local time.
    EXPECT_NE(I.File.find("[backup]\r\ncommand=/bin/true\r\npause=0\r\ntz=Europe/Berlin\r\n"
                          "timer=1798448400,60,weekly,1,2,3,4,5\r\n"),
              std::string::npos)
        << I.File << I.Messages;
    // One event has one tz=, so its expressions must agree. One without a zone means klumet's own,
    // which is why "weekly" clashes with Berlin although it names none.
    const struct {
        const char* Timer;
        const char* Why;
    } Refused[] = {
        {"[Timer]\nOnCalendar=*-*-* 00:00 Mars/Base\n",
         "refused: the zone Mars/Base cannot be read (no such zone in /usr/share/zoneinfo)"},
        {"[Timer]\nOnCalendar=09:00 Europe/Berlin\nOnCalendar=Mon 09:00 Asia/Tokyo\n",
         "refused: OnCalendar=Mon 09:00 Asia/Tokyo: its zone is not the one of 09:00 "
         "Europe/Berlin"},
        {"[Timer]\nOnCalendar=09:00 Europe/Berlin\nOnCalendar=weekly\n",
         "refused: OnCalendar=weekly: its zone is not the one of 09:00 Europe/Berlin"},
    };
    for (const auto& R : Refused) {
        const CImport X = ImportSystemdTimer("backup", R.Timer, Service, S);
        EXPECT_EQ(X.Status, 1) << R.Timer;
        EXPECT_NE(X.Messages.find(R.Why), std::string::npos) << R.Timer << "\n" << X.Messages;
        EXPECT_EQ(X.File.find("[backup]"), std::string::npos) << X.File;
    }
    // Klumet's own zone, named, adds no tz=.
    const CImport Same =
        ImportSystemdTimer("backup", "[Timer]\nOnCalendar=*-*-* 06:00 UTC\n", Service, S);
    // "UTC" and the setting's "Etc/UTC" are different names for one zone, so the comparison cannot
    // be of the bare text.
    EXPECT_EQ(Same.Status, 0) << Same.Messages;
    EXPECT_EQ(Same.File.find("tz="), std::string::npos) << Same.File;
}

} // namespace
} // namespace klumet
