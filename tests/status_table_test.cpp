// The status table and the health check beside a klumet in each state: the
// line on who holds the file, and each row's note.
#include "check/status_table.h"
#include "fakes.h"
#include "rules/time_base.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <sstream>

namespace klumet {
namespace {

// The tests hand this fixed moment in as the settings' Now, so times and durations in the expected
// text are exact strings. Moving it changes the literals below: Since is 120 s earlier, hence
// "09:58:00" and the "23 h 58 m" until the next day's run.
const EpochSeconds Now = EncodeSeconds(2024, 1, 1, 10, 0, 0);
const EpochSeconds Since = Now - 120; // 2024/01/01 09:58:00

// The leading line break ends whatever line the caller has left open (command=, tz= or
// last-performed=), and the blank line at the end closes the section. The window is 600 s long and
// comes back each 86400 s, so one opened at 09:58:00 lasts until 10:08:00 and is still open at
// Now.
std::string Daily(EpochSeconds From) {
    return "\r\ntimer=" + std::to_string(From) + ",600,periodical,86400\r\n\r\n";
}
// [slow] is due from its run's start, the others from now.
const std::string Three = "cmdparams=-c\r\n\r\n[slow]\r\ncommand=x" + Daily(Since) +
                          "[other]\r\ncommand=x" + Daily(Now) + "[third]\r\ncommand=x" + Daily(Now);

// Each job built here starts at Since, whatever its group or event, so cases that need another
// start time have to carry it in the run record instead.
CHeldJob Job(long Group, const char* Event, bool Stopped = false) {
    return {Group, Event, Since, Stopped};
}

struct CShown {
    std::string First;                        // the line above the header, if any
    std::map<std::string, std::string> Notes; // event -> its note
};

// Runs StatusTable once and cuts its text at the header row. Whole, when given, receives the uncut
// text for tests that compare complete rows; Text lets a test put its own head in front of the
// three events.
CShown Shown(const CHolder& Holder, std::string* Whole = nullptr, const std::string& Text = Three) {
    CCheckSettings S;
    S.Now = Now;
    std::string Out;
    StatusTable(Text, S, Holder, false, Out);
    if (Whole != nullptr) *Whole = Out;
    CShown Sh;
    std::istringstream In(Out);
    std::string Line;
    while (std::getline(In, Line) && Line.rfind("EVENT\t", 0) != 0) Sh.First += Line + "\n";
    // The loop above has already consumed the header, so only event rows arrive here. The key ends
    // at the first tab and the note starts after the last one, so the columns between can change
    // without touching these cases. Without a header the map stays empty.
    while (std::getline(In, Line))
        Sh.Notes[Line.substr(0, Line.find('\t'))] = Line.substr(Line.rfind('\t') + 1);
    return Sh;
}

struct CStateCase {
    const char* Name;
    CHolder Holder;
    std::string First, Slow, Other;
};

TEST(StatusNow, TheHoldersLineAndEachRowsNote) {
    // The process number is part of this text, so it fits only cases whose holder is 4321.
    const std::string Stopped = "holds this file but is stopped (SIGSTOP or Ctrl-Z): it starts no "
                                "job until it goes on (fg, or kill -CONT 4321)";
    // The middle value is matched against the last run the file records. Three has no
    // last-performed line, so 0 still fits and the run counts as not yet in the file; the case
    // further down with 5 does not fit, and its note is passed over.
    const std::vector<CRunRecord> Run = {{"slow", 0, Since}};
    // Holder values are in the order process, stopped, jobs, runs, unreadable. Process 0 means
    // nobody holds the file, and -1 means it is held by a process that can't be seen. In the case
    // of two jobs only [slow] has a run record, yet both rows say "runs since": that text follows
    // the jobs. For a due event, a stopped or ended klumet is named before any job it would wait
    // for.
    for (const CStateCase& C : std::initializer_list<CStateCase>{
             {"nobody",
              {},
              "",
              "due now, but no klumet runs on this file",
              "due now, but no klumet runs on this file"},
             {"idle",
              {4321, false, {}, {}, ""},
              "# klumet (process 4321) runs on this file\n",
              "due now",
              "due now"},
             {"a job runs",
              {4321, false, {Job(4400, "slow")}, Run, ""},
              "# klumet (process 4321) runs on this file; a job runs now: [slow] since "
              "2024/01/01 09:58:00 (process group 4400)\n",
              "runs since 2024/01/01 09:58:00",
              "due, waits for [slow], which runs now"},
             {"two jobs run",
              {4321, false, {Job(4400, "slow"), Job(4500, "other")}, Run, ""},
              "# klumet (process 4321) runs on this file; 2 jobs run now: [slow] since "
              "2024/01/01 09:58:00 (process group 4400), [other] since 2024/01/01 09:58:00 "
              "(process group 4500)\n",
              "runs since 2024/01/01 09:58:00",
              "runs since 2024/01/01 09:58:00"},
             {"stopped with its job (Ctrl-Z)",
              {4321, true, {Job(4400, "slow", true)}, Run, ""},
              "# klumet (process 4321) " + Stopped +
                  "; a job runs now: [slow] since 2024/01/01 09:58:00 (process group 4400, "
                  "stopped)\n",
              "runs since 2024/01/01 09:58:00, stopped",
              "due, but klumet is stopped"},
             {"held from another PID namespace",
              {-1, false, {}, {}, ""},
              "# a klumet whose process is not seen from here runs on this file\n",
              "due now",
              "due now"},
             {"stopped, idle",
              {4321, true, {}, {}, ""},
              "# klumet (process 4321) " + Stopped + "\n",
              "due, but klumet is stopped",
              "due, but klumet is stopped"},
             {"ended, its job goes on",
              {0, false, {Job(4400, "slow")}, Run, ""},
              "# no klumet runs on this file, but the last one left a note; a job runs now: "
              "[slow] since 2024/01/01 09:58:00 (process group 4400); 1 run not yet in the file, "
              "which the next klumet records\n",
              "runs since 2024/01/01 09:58:00, left by a klumet that ended",
              "due now, but no klumet runs on this file"},
             {"ended after its job, before its rewrite",
              {0, false, {}, Run, ""},
              "# no klumet runs on this file, but the last one left a note; 1 run not yet in the "
              "file, which the next klumet records\n",
              "ran at 2024/01/01 09:58:00, not yet in the file",
              "due now, but no klumet runs on this file"},
             {"ended, its run since recorded by another hand",
              {0, false, {}, {{"slow", 5, Since}}, ""},
              "",
              "due now, but no klumet runs on this file",
              "due now, but no klumet runs on this file"},
             {"ended, its note unreadable",
              {0, false, {}, {}, "its last line is cut short"},
              "# no klumet runs on this file, but the last one left a note; the note cannot be "
              "read: its last line is cut short\n",
              "due now, but no klumet runs on this file",
              "due now, but no klumet runs on this file"},
         }) {
        const CShown Sh = Shown(C.Holder);
        EXPECT_EQ(Sh.First, C.First) << C.Name;
        // Using at() makes a missing row throw and fail the test, where [] would quietly add an
        // empty note.
        EXPECT_EQ(Sh.Notes.at("slow"), C.Slow) << C.Name;
        EXPECT_EQ(Sh.Notes.at("other"), C.Other) << C.Name;
    }
}

// Where several jobs may run at once, a due event waits only when as many
// run as may.
TEST(StatusNow, ADueEventBesideTheJobsThatMayRunAtOnce) {
    // The key goes in front of the first section, beside cmdparams, so it applies to the whole
    // file and not to one event.
    const std::string Two = "jobs=2\r\n" + Three;
    const std::vector<CRunRecord> Run = {{"slow", 0, Since}};
    CShown Sh = Shown({4321, false, {Job(4400, "slow")}, Run, ""}, nullptr, Two);
    EXPECT_EQ(Sh.Notes.at("other"), "due now");
    // Both places are now taken, by [slow] and [other], so [third] is the due event left waiting;
    // with one job above, [other] still had a free place.
    Sh = Shown({4321, false, {Job(4400, "slow"), Job(4500, "other")}, Run, ""}, nullptr, Two);
    EXPECT_EQ(Sh.Notes.at("third"), "due, waits for one of the 2 jobs that run now (jobs=2)");
    // One at a time, as without the key.
    Sh = Shown({4321, false, {Job(4400, "slow"), Job(4500, "other")}, Run, ""});
    EXPECT_EQ(Sh.Notes.at("third"), "due, waits for the 2 jobs that run now");
}

// The running job's row shows the last run the file records, with its
// result, and its next run after the one it makes now.
TEST(StatusNow, TheRunningJobsRowShowsItsRun) {
    std::string Out;
    Shown({4321, false, {Job(4400, "slow")}, {{"slow", 0, Since}}, ""}, &Out);
    // The line break in front pins the match to the start of a row. The last run stays "never"
    // because the file holds none, even though the note has one. The next run is Since plus 86400
    // s, which is 24 h less the 2 minutes already gone.
    EXPECT_NE(Out.find("\nslow\tnever\t-\t-\t2024/01/02 09:58:00\t23 h 58 m\t"
                       "runs since 2024/01/01 09:58:00\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("\nother\tnever\t-\t-\t2024/01/01 10:00:00\t0 s\tdue, waits for [slow]"),
              std::string::npos)
        << Out;
}

// A stopped klumet is a problem for a monitor; a job that runs past its
// window with its run noted is not overdue.
TEST(StatusNow, TheHealthCheckBesideAStoppedKlumetAndALongJob) {
    CCheckSettings S;
    S.Now = Now;
    const std::string Long = "[long]\r\ncommand=x\r\ntimer=" + std::to_string(Now - 7200) +
                             ",60,periodical,86400\r\n\r\n";
    // The window opened at 08:00:00 and closed at 08:01:00. The noted run began 7190 s before Now,
    // at 08:00:10, so it falls inside. The job itself carries Since, 09:58:00, long after the
    // close, so the run record is what covers the window.
    const CHolder Runs{4321, false, {Job(4400, "long")}, {{"long", 0, Now - 7190}}, ""};
    std::string Out;
    EXPECT_EQ(HealthCheck(Long, S, Out, Runs), 0) << Out;
    EXPECT_EQ(Out, "all is well: 1 event\n");
    // Only the flag differs from the holder that just passed, so the result of 1 comes from the
    // stop alone, and the exact text shows that [long] still adds no line.
    CHolder Stopped = Runs;
    Stopped.Stopped = true;
    Out.clear();
    EXPECT_EQ(HealthCheck(Long, S, Out, Stopped), 1);
    EXPECT_EQ(Out, "klumet (process 4321) is stopped (SIGSTOP or Ctrl-Z): it starts no job "
                   "until it goes on (fg, or kill -CONT 4321)\n");
    // Without the note, the closed window counts.
    Out.clear();
    EXPECT_EQ(HealthCheck(Long, S, Out), 1);
    EXPECT_NE(Out.find("[long]: overdue"), std::string::npos) << Out;
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// An event of another zone shows its times in that zone, and says so; one
// whose zone cannot be read never runs, and the health check counts it.
TEST(StatusTable, AnEventOfAnotherZoneShowsItsTimesThere) {
    const CFakeZones Zones;
    CCheckSettings Settings;
    Settings.Now = Now; // klumet's UTC: 10:00 is Tokyo's 19:00
    // Settings keeps a pointer to Zones, which therefore has to live as long as the settings are
    // used.
    Settings.Zones = &Zones;
    Settings.ZoneName = "Etc/UTC";
    // Times of an event with tz= are encoded as that zone's clock shows them. At Tokyo's 19:00 the
    // last run at 18:00 is 1 h old, and today's 09:00 window has closed, so the next opens
    // tomorrow at 09:00, 14 h ahead. [lost] has a window opening exactly at Now, so its zone is
    // all that keeps it from being due.
    const std::string Text =
        "cmdparams=-c\r\n\r\n[tokyo]\r\ncommand=x\r\ntz=Asia/Tokyo\r\nlast-performed=" +
        std::to_string(EncodeSeconds(2024, 1, 1, 18, 0, 0)) +
        Daily(EncodeSeconds(2024, 1, 1, 9, 0, 0)) + "[lost]\r\ncommand=x\r\ntz=Lost/Place" +
        Daily(Now);
    std::string Out;
    StatusTable(Text, Settings, {}, false, Out);
    EXPECT_NE(Out.find("tokyo\t2024/01/01 18:00:00\t1 h 0 m\t-\t2024/01/02 09:00:00\t14 h 0 m\t"
                       "times in Asia/Tokyo\n"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("lost\tnever\t-\t-\tnone within a year\t-\tnever runs: its zone cannot be "
                       "read (tz=Lost/Place: no such zone in /usr/share/zoneinfo)\n"),
              std::string::npos)
        << Out;
    std::string Health;
    EXPECT_EQ(HealthCheck(Text, Settings, Health, {}), 1);
    // The whole text is compared: [tokyo] adds no line, and neither does the empty holder, so a
    // file that no klumet runs on is not a problem by itself here.
    EXPECT_EQ(Health, "[lost]: never runs: its zone cannot be read (tz=Lost/Place: no such zone in "
                      "/usr/share/zoneinfo)\n");
}

} // namespace
} // namespace klumet
