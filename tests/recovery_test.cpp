// What a start does about what a killed klumet left, on the fake host: the
// decision for the journal's temporary file, the runs and jobs of the note,
// a lock text that cannot be read, and an old copy of the file saved again.
#include "config/lock_note.h"
#include "config/recovery.h"
#include "fakes.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

// The inode numbers tell the story of each row: 10 is the file the rewrite set out to replace, 20
// the one it wrote, and 30, 31 and 40 belong to neither. A finished swap shows 20 at the name and
// 10 at the temporary name; before the swap it is the other way round. PutBack is expected only
// while 20 still holds the name; with 30, 31 or nothing there, a displaced edit is kept instead,
// so that nobody else's file is overwritten.
TEST(DecideLeftover, EachShapeOfWhatAKillLeaves) {
    CRewriteFacts J;
    J.Temp = ".klumet.cfg.abcdef", J.Device = 7, J.OldInode = 10, J.NewInode = 20;
    // The hash tells an untouched original from an edited one: inode 10 with the text "old" may be
    // removed, inode 10 with "edit" must go back. It decides for inode 10 only; a file with inode
    // 30 goes back even when its text is "old".
    J.OldKnown = true, J.Old = HashText("old");
    // The default device is the journal's own, 7. Just one row passes 8, with the inode 20 that
    // would otherwise match, to show that an inode number counts only together with its device.
    auto File = [](uint64_t Inode, std::string Text, uint64_t Device = 7) {
        CBeside B;
        B.There = B.Regular = true, B.Device = Device, B.Inode = Inode, B.Text = std::move(Text);
        return B;
    };
    // The variants are copied from J once it is filled in, so each differs from it only in the
    // fields set below.
    CRewriteFacts Named = J, Probe = J, Unknown = J;
    // Inode 0 stands for a temporary file whose name was journaled but whose inode was not yet
    // noted. With no inode to compare, the content decides: an empty file is removed, one holding
    // "x" is taken for someone else's.
    Named.NewInode = 0;
    Probe.Probe = true, Probe.OldKnown = false;
    // Without the old text's hash an edit cannot be ruled out, so the same two files that give
    // Remove under J give PutBack here.
    Unknown.OldKnown = false;
    // The link carries inode 10, which would match the journal, so that only its not being a
    // regular file can lead to NotOurs.
    CBeside Link = File(10, "");
    Link.Regular = false;
    CBeside ProbeLink = File(20, "");
    // The probe's link points at its own temporary name, and that is how it is recognised when no
    // inode was noted. The same link under Named, which is no probe, has to be left as NotOurs.
    ProbeLink.Regular = false, ProbeLink.LinkTo = J.Temp;
    CRewriteFacts ProbeNamed = Probe;
    ProbeNamed.NewInode = 0;
    const struct {
        const char* What;
        // The journal is held by reference, so the facts above must outlive the table and must not
        // be changed after it is built.
        const CRewriteFacts& Journal;
        CBeside Temp, Name;
        ELeftover Step;
    } Cases[] = {
        {"gone", J, CBeside{}, File(20, "new"), ELeftover::Nothing},
        {"klumet's own text, never in place", J, File(20, "new"), File(10, "old"),
         ELeftover::Remove},
        {"the file replaced, unchanged", J, File(10, "old"), File(20, "new"), ELeftover::Remove},
        {"an edit displaced", J, File(10, "edit"), File(20, "new"), ELeftover::PutBack},
        {"an edit displaced, another file at the name", J, File(10, "edit"), File(30, "x"),
         ELeftover::Keep},
        {"an edit displaced, nothing at the name", J, File(10, "edit"), CBeside{}, ELeftover::Keep},
        {"the replaced file, its text not known", Unknown, File(10, "old"), File(20, "new"),
         ELeftover::PutBack},
        {"a file renamed into place before the swap", J, File(30, "edit"), File(20, "new"),
         ELeftover::PutBack},
        {"the same, the file klumet read's text", J, File(30, "old"), File(20, "new"),
         ELeftover::PutBack},
        {"a renamed file, another file at the name", J, File(30, "edit"), File(31, "x"),
         ELeftover::Keep},
        {"another device", J, File(20, "new", 8), File(20, "new"), ELeftover::NotOurs},
        {"a link put there", J, Link, File(20, "new"), ELeftover::NotOurs},
        {"named, made, not yet noted", Named, File(40, ""), File(10, "old"), ELeftover::Remove},
        {"named, and someone's file there", Named, File(40, "x"), File(10, "old"),
         ELeftover::NotOurs},
        {"the probe's copy", Probe, File(20, "old"), File(10, "old"), ELeftover::Remove},
        {"the original, the probe at the name", Probe, File(10, "old"), File(20, "old"),
         ELeftover::PutBack},
        {"the original, an edit at the name", Probe, File(10, "old"), File(30, "x"),
         ELeftover::Keep},
        {"the probe's link, never swapped", Probe, ProbeLink, File(10, "old"), ELeftover::Remove},
        {"the probe's link, made, not yet noted", ProbeNamed, ProbeLink, File(10, "old"),
         ELeftover::Remove},
        {"someone's link under a name only named", Named, ProbeLink, File(10, "old"),
         ELeftover::NotOurs},
        {"an edit renamed in before the probe's swap", Probe, File(30, "edit"), File(20, "old"),
         ELeftover::PutBack},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(DecideLeftover(C.Journal, C.Temp, C.Name), C.Step) << C.What;
}

// Digits alone are enough for a match, so a user's own backup can have such a name. A match is
// therefore no ground for removing a file; the journal has to name it, as the last JournalTest
// checks.
TEST(LooksLikeTemp, SixLettersOrDigitsAfterTheHiddenName) {
    EXPECT_TRUE(LooksLikeTemp(".klumet.cfg.aB3dE9", "klumet.cfg"));
    EXPECT_TRUE(LooksLikeTemp(".klumet.cfg.241201", "klumet.cfg"));
    // The names fail in turn by a suffix that is too short (twice), a dash among the six
    // characters, no leading dot, another base name, and a seventh character.
    for (const char* Not : {".klumet.cfg.lock", ".klumet.cfg.swp", ".klumet.cfg.abc-ef",
                            "klumet.cfg.abcdef", ".other.cfg.abcdef", ".klumet.cfg.abcdefg"})
        EXPECT_FALSE(LooksLikeTemp(Not, "klumet.cfg")) << Not;
}

const std::string File = "klumet.cfg";
// The times in the tests are offsets from this one. With the pause of 86400 seconds in Daily, a
// run recorded at Start - 60 leaves the job 86340 seconds short of being due, so a run that counts
// shows as an empty list of runs.
const EpochSeconds Start = EncodeSeconds(2024, 1, 1, 10, 0, 0);
// A daily job, due now and run at most once a day.
const std::string Daily =
    "cmdparams=-c\r\ncfgcheck=2\r\n\r\n[daily]\r\ncommand=x\r\npause=86400\r\n"
    "timer=0,2147483647,once\r\n";

// A test first lays out the file, the note and the fake's hooks in Host, then calls RunFor and
// looks at what Host holds afterwards. Tests that loop over cases make a CFakeHost of their own
// for each turn, so nothing carries over, and must repeat the settings of SetUp.
class RecoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host.Clock.SetTime(Start);
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
    }
    // The scheduler is built anew in here, so a call is a fresh start that knows only what Host
    // holds. Host outlives it, which lets the tests read the file and the note after the run.
    std::string RunFor(int Sleeps) {
        Host.Waiter.SleepLimit = Sleeps;
        CScheduler S(Host, File, CRunMode{EReportForm::Log});
        S.Run();
        return Readable(Host.Console.Out);
    }
    CFakeHost Host;
};

TEST_F(RecoveryTest, ARunTheNoteListsCountsAndTheFirstPassRecordsIt) {
    Host.Files.Write(File, Daily);
    const EpochSeconds Ran = Start - 60;
    // The fields are separated by tabs: the last run the file held when the job started, the time
    // of the run, and the event. The 0 fits Daily, which has no last-performed line, so the run
    // still applies.
    Host.Files.Note = "run\t0\t" + std::to_string(Ran) + "\tdaily\n";
    const std::string Out = RunFor(2);
    EXPECT_TRUE(Host.Runner.Runs.empty()) << Out;
    EXPECT_NE(Out.find("1 run that a killed klumet had not recorded in klumet.cfg counts as done"),
              std::string::npos)
        << Out;
    EXPECT_NE(Host.Files.Text(File).find("last-performed=" + std::to_string(Ran)),
              std::string::npos);
    EXPECT_EQ(Host.Files.Note, ""); // recorded: nothing left to redo
}

TEST_F(RecoveryTest, ANotedRunWhoseValueMovedOnIsNotApplied) {
    // The file holds a later value: the run was recorded, or the user set it.
    Host.Files.Write(File, Daily + "last-performed=" + std::to_string(Start - 10) + "\r\n");
    // The note expects 0 in the file, but the file says Start - 10. The mismatch is what stops the
    // note from setting the value back to Start - 60.
    Host.Files.Note = "run\t0\t" + std::to_string(Start - 60) + "\tdaily\n";
    const std::string Out = RunFor(1);
    EXPECT_EQ(Out.find("counts as done"), std::string::npos) << Out;
    EXPECT_NE(Host.Files.Text(File).find("last-performed=" + std::to_string(Start - 10)),
              std::string::npos);
}

TEST_F(RecoveryTest, TheNoteListsTheRunningJobAndItsRunUntilTheRewrite) {
    Host.Files.Write(File, Daily);
    std::string DuringJob;
    // The job takes 3 seconds of the fake's time and the scripted wake comes after 1, so the
    // callback copies the note while the job is still running. After the run it would be too late:
    // the rewrite has emptied the note by then.
    Host.Runner.DurationNs = 3000000000;
    Host.Waiter.Script.push_back({Host.Clock.MonoNs + 1000000000, {CWake::FileChanged, 0}, -1, [&] {
                                      DuringJob = Host.Files.Note;
                                  }});
    RunFor(1);
    CLockNote Note;
    // ReadNote returns an empty string when it could read the text. This and the size checks are
    // ASSERTs because the lines after them index into the lists.
    ASSERT_EQ(ReadNote(DuringJob, Note), "") << DuringJob;
    ASSERT_EQ(Note.Jobs.size(), 1u);
    EXPECT_EQ(Note.Jobs[0].Group, 4242);
    EXPECT_EQ(Note.Jobs[0].Event, "daily");
    EXPECT_EQ(Note.Jobs[0].Ran, Start);
    ASSERT_EQ(Note.Runs.size(), 1u);
    EXPECT_EQ(Note.Runs[0].Name, "daily");
    EXPECT_EQ(Note.Runs[0].Expected, 0);
    EXPECT_EQ(Note.Runs[0].Ran, Start);
    EXPECT_EQ(Host.Files.Note, "");
}

// The job and its run are noted before its program runs: a klumet killed at
// any moment of the start leaves no running job that the next cannot find.
TEST_F(RecoveryTest, TheJobIsNotedBeforeItsProgramRuns) {
    Host.Files.Write(File, Daily);
    std::string AtRun;
    // The copy has to be taken inside the hook, since the note is cleared again once the run is
    // recorded in the file.
    Host.Runner.OnRun = [&] { AtRun = Host.Files.Note; };
    RunFor(1);
    CLockNote Note;
    ASSERT_EQ(ReadNote(AtRun, Note), "") << AtRun;
    ASSERT_EQ(Note.Jobs.size(), 1u) << AtRun;
    EXPECT_EQ(Note.Jobs[0].Group, 4242);
    ASSERT_EQ(Note.Runs.size(), 1u) << AtRun;
    EXPECT_EQ(Note.Runs[0].Name, "daily");
}

TEST_F(RecoveryTest, AJobNotedWithItsLeadersStartIsWaitedForOnlyWhileThatLeaderLives) {
    for (const bool Same : {true, false}) {
        CFakeHost H;
        H.Clock.SetTime(Start);
        H.Env.Vars["COMSPEC"] = "/bin/sh";
        H.Files.Write(File, Daily);
        // The job line holds the process group, its leader's start, the time of the run and the
        // event. The leader's start, 5000, is compared with that of the living process 777, which
        // tells the noted job from a later process with the same id.
        H.Files.Note = "job\t777\t5000\t" + std::to_string(Start - 5) + "\tdaily\nrun\t0\t" +
                       std::to_string(Start - 5) + "\tdaily\n";
        H.Processes.Alive[777] = Same ? 5000 : 6000; // 6000: the id was given out again
        int Sleeps = 0;
        H.OnSleep = [&](CFakeHost& F) {
            // The group vanishes at the third sleep of six, so the wait is seen to begin and there
            // are passes left in which a wrongly started job would show up.
            if (++Sleeps == 3) F.Processes.Alive.clear();
        };
        H.Waiter.SleepLimit = 6;
        CScheduler S(H, File, CRunMode{EReportForm::Log});
        S.Run();
        const std::string Out = Readable(H.Console.Out);
        // One comparison covers both turns: the message must be there when the leader is the same
        // and must be missing when it is not.
        EXPECT_EQ(Out.find("a job of an earlier klumet still runs (process group 777)") !=
                      std::string::npos,
                  Same)
            << Out;
        EXPECT_EQ(Out.find("that group now belongs to another process: it is not waited for") !=
                      std::string::npos,
                  !Same)
            << Out;
        // Its run counts either way: the daily job does not start again.
        EXPECT_TRUE(H.Runner.Runs.empty()) << Out;
    }
}

TEST_F(RecoveryTest, AnEarlierKlumetsNoteWithAGroupOnlyIsWaitedForAsBefore) {
    Host.Files.Write(File, Daily);
    Host.Files.Note = "job\t778\n";
    // The note gives no leader's start to compare with 123, so that the group is alive is enough
    // to wait for it.
    Host.Processes.Alive[778] = 123;
    int Sleeps = 0;
    Host.OnSleep = [&](CFakeHost& F) {
        if (++Sleeps == 2) F.Processes.Alive.clear();
    };
    const std::string Out = RunFor(5);
    EXPECT_NE(Out.find("still runs (process group 778)"), std::string::npos) << Out;
    EXPECT_NE(Out.find("the job of an earlier klumet has ended"), std::string::npos) << Out;
    EXPECT_EQ(Host.Runner.Runs.size(), 1u) << Out; // no run was noted: it is due
}

TEST_F(RecoveryTest, ALockTextThatCannotBeReadIsKeptAsideAndTheStartGoesOn) {
    // These are a group that is no number, a run with fields missing, bytes that are no note at
    // all, and a job line without its line end. The last differs in form from the readable
    // "job\t778\n" only by that missing end, so a line cut short is not taken for a whole one.
    for (const char* Bad : {"job\tabc\n", "run\t1\n", "\xff\xfe\x00garbage", "job\t12"}) {
        CFakeHost H;
        H.Clock.SetTime(Start);
        H.Env.Vars["COMSPEC"] = "/bin/sh";
        H.Files.Write(File, Daily);
        H.Files.Note = Bad;
        // The first name for the rescued text is already taken, which forces the suffix .2 and
        // lets the test check that the earlier rescue stays as it was.
        H.Files.Write("klumet.cfg.lock.unreadable", "an earlier one");
        H.Waiter.SleepLimit = 1;
        CScheduler S(H, File, CRunMode{EReportForm::Log});
        EXPECT_EQ(S.Run(), 0);
        const std::string Out = Readable(H.Console.Out);
        EXPECT_NE(Out.find("cannot be read ("), std::string::npos) << Out;
        EXPECT_NE(Out.find("it is kept as klumet.cfg.lock.unreadable.2, and klumet starts "
                           "without it"),
                  std::string::npos)
            << Out;
        EXPECT_EQ(H.Files.Text("klumet.cfg.lock.unreadable.2"), Bad);
        EXPECT_EQ(H.Files.Text("klumet.cfg.lock.unreadable"), "an earlier one");
        // With the note set aside no earlier run is known, so the daily job is due and runs once.
        EXPECT_EQ(H.Runner.Runs.size(), 1u) << Out;
    }
}

// The journal names the temporary file; the fake's versions stand for inodes.
class JournalTest : public RecoveryTest {
  protected:
    // Builds what a kill right after the swap leaves: AtName is klumet's new file and AtTemp the
    // one it displaced.
    void Leave(const std::string& AtName, const std::string& AtTemp) {
        Host.Files.Write(File, AtName);
        Host.Files.Write(Temp, AtTemp);
        Host.Files.Journaled = true;
        Host.Files.Journal.Temp = Temp;
        // The inodes are read after both writes because a write gives the fake's file a new one.
        // For the same reason a test that writes File again after Leave turns it into a file the
        // journal does not know.
        Host.Files.Journal.NewInode = Host.Files.Inode(File);
        Host.Files.Journal.OldInode = Host.Files.Inode(Temp);
        Host.Files.Journal.OldKnown = true;
        // The journal's old text is Daily whatever AtTemp holds. Passing Daily as AtTemp thus
        // means an unchanged original, and any other text means an edit.
        Host.Files.Journal.Old = HashText(Daily);
    }
    const std::string Temp = ".klumet.cfg.Ab12Cd";
};

TEST_F(JournalTest, ADisplacedEditGoesBackWithTheRunTheKilledRewriteRecorded) {
    const std::string Edit = "; the user's edit\r\n" + Daily;
    Leave("klumet's own text\r\n", Edit);
    // The edit has no last-performed line either, so the 0 expected here still fits once the edit
    // is back, and the run can be recorded in it.
    Host.Files.Note = "run\t0\t" + std::to_string(Start - 30) + "\tdaily\n";
    const std::string Out = RunFor(1);
    EXPECT_NE(Out.find("is put back: it wins"), std::string::npos) << Out;
    const std::string Now = Host.Files.Text(File);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins with the edit.
    EXPECT_EQ(Now.rfind("; the user's edit\r\n", 0), 0u) << Now;
    EXPECT_NE(Now.find("last-performed=" + std::to_string(Start - 30)), std::string::npos) << Now;
    EXPECT_TRUE(Host.Runner.Runs.empty()) << Out;
    EXPECT_TRUE(Host.Files.LookBeside(File, Temp).Text.empty());
    EXPECT_FALSE(Host.Files.LookBeside(File, Temp).There);
}

TEST_F(JournalTest, AnEditThatCannotGoBackNeverOverwritesAnEarlierLeftover) {
    Leave("klumet's own text\r\n", "; the user's edit\r\n");
    Host.Files.Write(File, "; yet another file\r\n" + Daily); // not klumet's text: no put-back
    // As with the unreadable note, the plain name is taken, so the rescue has to move on to .2.
    Host.Files.Write("klumet.cfg.leftover", "; an earlier rescue\r\n");
    const std::string Out = RunFor(1);
    EXPECT_NE(Out.find("it is kept as klumet.cfg.leftover.2"), std::string::npos) << Out;
    EXPECT_EQ(Host.Files.Text("klumet.cfg.leftover"), "; an earlier rescue\r\n");
    EXPECT_EQ(Host.Files.Text("klumet.cfg.leftover.2"), "; the user's edit\r\n");
}

TEST_F(JournalTest, FilesTheJournalDoesNotNameAreLeftAloneAndNamedInOneLine) {
    Leave(Daily, Daily); // the replaced file, unchanged: removed
    // Both names have the shape of a temporary file, but the journal names only Temp. Temp is
    // removed in the same start while these two keep their text.
    for (const char* Name : {".klumet.cfg.241201", ".klumet.cfg.zzzzzz"})
        Host.Files.Write(Name, "; a backup\r\n");
    const std::string Out = RunFor(1);
    EXPECT_NE(Out.find("# .klumet.cfg.241201 and .klumet.cfg.zzzzzz beside klumet.cfg look like "
                       "a rewrite's temporary files, but no journal of klumet's names them: they "
                       "are left alone\n"),
              std::string::npos)
        << Out;
    EXPECT_EQ(Host.Files.Text(".klumet.cfg.241201"), "; a backup\r\n");
    EXPECT_EQ(Host.Files.Text(".klumet.cfg.zzzzzz"), "; a backup\r\n");
    EXPECT_FALSE(Host.Files.LookBeside(File, Temp).There);
}

// An editor's old buffer saved after klumet's rewrite brings the last run
// that klumet had replaced back: the later run is kept, with one line.
TEST_F(RecoveryTest, AnOldCopySavedAgainKeepsTheLaterRun) {
    // The last run lies exactly one pause back, so the job is due at Start. Its run makes klumet
    // replace this value by Start.
    const std::string Before = Daily + "last-performed=" + std::to_string(Start - 86400) + "\r\n";
    Host.Files.Write(File, Before);
    Host.OnSleep = [&](CFakeHost& H) {
        // The old text is saved only when the file differs from it, that is, after klumet's
        // rewrite. Writing at every sleep would make an unchanged file look altered.
        if (H.Files.Text(File) != Before) H.Files.Write(File, Before);
    };
    const std::string Out = RunFor(3);
    // The old value would make the job due again at once; a single run shows that it was not
    // believed.
    EXPECT_EQ(Host.Runner.Runs.size(), 1u);
    EXPECT_NE(Out.find("[daily] the saved klumet.cfg brings back a last run that klumet has since "
                       "replaced by a later one: the later run is kept"),
              std::string::npos)
        << Out;
    EXPECT_NE(Out.find("quitting: config file altered"), std::string::npos) << Out;
    EXPECT_NE(Host.Files.Text(File).find("last-performed=" + std::to_string(Start)),
              std::string::npos)
        << Host.Files.Text(File);
}

// A value klumet never wrote is the user's, and wins.
TEST_F(RecoveryTest, AValueKlumetNeverWroteWins) {
    Host.Files.Write(File, Daily);
    // Start - 7 is earlier than the run klumet makes at Start, yet it must stay. What matters is
    // that klumet neither read nor wrote this value before, not which time is later.
    const std::string Theirs = Daily + "last-performed=" + std::to_string(Start - 7) + "\r\n";
    Host.OnSleep = [&](CFakeHost& H) {
        if (H.Files.Text(File) != Theirs) H.Files.Write(File, Theirs);
    };
    const std::string Out = RunFor(3);
    EXPECT_EQ(Out.find("brings back"), std::string::npos) << Out;
    // The whole text is compared, so a last run of klumet's own added to the user's file would
    // fail here too.
    EXPECT_EQ(Host.Files.Text(File), Theirs);
}

TEST_F(RecoveryTest, TheEndOfSeveralEarlierJobsIsToldInThePlural) {
    Host.Files.Write(File, Daily);
    Host.Files.Note = "job\t778\njob\t779\n";
    Host.Processes.Alive[778] = 123;
    Host.Processes.Alive[779] = 124;
    int Sleeps = 0;
    Host.OnSleep = [&](CFakeHost& F) {
        // Both groups end at the same sleep, so their end is told in one line with the count 2.
        if (++Sleeps == 2) F.Processes.Alive.clear();
    };
    const std::string Out = RunFor(5);
    // 779 is the second job of the note, so this shows that the wait does not stop at the first
    // one listed.
    EXPECT_NE(Out.find("still runs (process group 779)"), std::string::npos) << Out;
    EXPECT_NE(Out.find("the 2 jobs of an earlier klumet have ended"), std::string::npos) << Out;
}

} // namespace
} // namespace klumet
