// The lock file's text: the note's jobs and runs, the journal, the end line,
// and every shape of a text that cannot be read.
#include "config/lock_note.h"
#include "host/lock_text.h"
#include "host/posix_processes.h"

#include <csignal>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace klumet {
namespace {

// The first job's name holds a tab and a newline, which also part the fields and the lines, and a
// percent sign. It comes back equal only if the writer escapes them and the reader undoes that.
// The second job has the other extremes: no known leader start (-1) and an empty name.
TEST(LockNote, JobsAndRunsComeBackAsWritten) {
    CLockNote Note;
    Note.Jobs.push_back({4242, 987654, "back\tup\n%", 1700000000});
    Note.Jobs.push_back({99, -1, "", 0});
    Note.Runs.push_back({"a b", 0, 1700000000});
    Note.Runs.push_back({"[x]", -5, 2147483647});
    CLockNote Back;
    EXPECT_EQ(ReadNote(NoteText(Note), Back), "");
    EXPECT_EQ(Back, Note);
}

TEST(LockNote, AnEarlierKlumetsJobLineHasTheGroupOnly) {
    CLockNote Note;
    ASSERT_EQ(ReadNote("job\t1234\n", Note), "");
    ASSERT_EQ(Note.Jobs.size(), 1u);
    EXPECT_EQ(Note.Jobs[0].Group, 1234);
    // -1 stands for a start time nobody knows, the same value StartTimeInStat gives when it finds
    // none.
    EXPECT_EQ(Note.Jobs[0].LeaderStart, -1);
}

TEST(LockNote, ALineKlumetDoesNotWriteIsRefusedWithItsReason) {
    // Among the refused: group 1 and group -5, a run with no name field or an empty one, a number
    // too big for 32 bits (99999999999), and a percent sign with only one digit after it.
    for (const char* Bad :
         {"job\tabc\n", "job\t1\n", "job\t12\t-\tx\tname\n", "run\t1\t2\n", "run\t1\t2\t\n",
          "run\t1\t99999999999\tx\n", "run\t1\t2\t%4\n", "hello\n", "job\t-5\n"}) {
        CLockNote Note;
        const std::string Why = ReadNote(Bad, Note);
        EXPECT_FALSE(Why.empty()) << Bad;
        EXPECT_TRUE(Note.Jobs.empty() && Note.Runs.empty()) << Bad;
    }
}

TEST(LockText, TheJournalAndTheNoteAreReadBackUpToTheEndLine) {
    CRewriteFacts J;
    J.Temp = ".klumet.cfg.aB3dE9";
    J.Device = 2049, J.OldInode = 11, J.NewInode = 12, J.OldKnown = true;
    // The first value is the largest 64-bit unsigned number, so it survives only if it is read
    // over the whole unsigned range.
    J.Old = {0xFFFFFFFFFFFFFFFFu, 7};
    // A longer text's tail after the end line, as a kill between the write
    // and the truncation leaves it.
    const std::string Text = LockText("job\t1\t2\t3\tx\n", &J) + "tail of an older text\n";
    CLockResult R;
    ReadLockText(Text, R);
    EXPECT_EQ(R.JournalError, "");
    EXPECT_EQ(R.Note, "job\t1\t2\t3\tx\n");
    ASSERT_TRUE(R.Journaled);
    EXPECT_EQ(R.Rewrite.Temp, J.Temp);
    EXPECT_EQ(R.Rewrite.OldInode, 11u);
    EXPECT_EQ(R.Rewrite.NewInode, 12u);
    EXPECT_EQ(R.Rewrite.Old, J.Old);
    EXPECT_FALSE(R.Rewrite.Probe);
    EXPECT_EQ(LockText("", nullptr), ""); // nothing noted: an empty file
}

TEST(LockText, AnEarlierKlumetsJournalLineIsRead) {
    CLockResult R;
    // Both places of the old pair hold a dash here, and OldKnown comes back false.
    ReadLockText("rewrite\t5\t6\t7\t-\t-\t.klumet.cfg.abcdef\n", R);
    EXPECT_EQ(R.JournalError, "");
    ASSERT_TRUE(R.Journaled);
    EXPECT_EQ(R.Rewrite.Temp, ".klumet.cfg.abcdef");
    EXPECT_FALSE(R.Rewrite.OldKnown);
}

TEST(LockText, EveryShapeOfABrokenJournalIsNamedWithItsReason) {
    // The shapes include a number beyond 64 bits, a temp name with a slash, a word other than
    // rewrite or probe, a pair of which only one half is a dash, an empty name, a last line
    // without its newline, and two journal lines in one text.
    for (const char* Bad :
         {"rewrite\tx\ty\n", "rewrite\t1\t2\t3\t4\n",
          "replace\t1\t2\t3\t99999999999999999999999\t1\trewrite\tn\n",
          "replace\t1\t2\t3\t-\t-\trewrite\tsub/dir\n", "replace\t1\t2\t3\t-\t-\tother\tn\n",
          "replace\t1\t2\t3\t-\t5\tprobe\tn\n", "replace\t1\t2\t3\t-\t-\tprobe\t\n",
          "replace\t1\t2\t3\t-\t-\tprobe\tn", "job\t1\n\xff\xfe\x01",
          "replace\t1\t2\t3\t-\t-\tprobe\tn\n"
          "replace\t1\t2\t3\t-\t-\tprobe\tm\n"}) {
        CLockResult R;
        ReadLockText(Bad, R);
        EXPECT_FALSE(R.JournalError.empty()) << Bad;
        // The raw text is kept as it was, even when it is refused.
        EXPECT_EQ(R.Text, Bad);
    }
}

TEST(StartTimeInStat, TheTwentySecondFieldAfterTheName) {
    // Counted from the state letter as field 3, the numbers 1 to 18 are fields 4 to 21, so 987654
    // is field 22.
    const std::string Fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21\n";
    EXPECT_EQ(StartTimeInStat("123 (sh)" + Fields), 987654);
    EXPECT_EQ(StartTimeInStat("123 (a) b (c)" + Fields), 987654); // a name with ") "
    EXPECT_EQ(StartTimeInStat("123 (sh) S 1 2"), -1);
    EXPECT_EQ(StartTimeInStat("garbage"), -1);
    const CPosixProcesses Processes;
    EXPECT_GT(Processes.StartTime(getpid()), 0);
    EXPECT_EQ(Processes.StartTime(getpid()), Processes.StartTime(getpid()));
    // To kill(), 0 means the caller's own group, which is alive; asked about group 0, the answer
    // must still be no.
    EXPECT_FALSE(Processes.GroupAlive(0));
}

TEST(StateInStat, TheThirdFieldAfterTheName) {
    for (const auto& [Stat, State] : std::initializer_list<std::pair<const char*, EProcessState>>{
             {"123 (sh) S 1 2", EProcessState::Running},
             {"123 (sh) R 1 2", EProcessState::Running},
             {"123 (sh) D 1 2", EProcessState::Running},
             {"123 (sh) T 1 2", EProcessState::Stopped},
             {"123 (a) T (b) S 1", EProcessState::Running}, // a name with ") T"
             {"123 (sh) Z 1 2", EProcessState::Ended},      // not yet waited for
             {"123 (sh)", EProcessState::Unknown},
             {"", EProcessState::Unknown}})
        EXPECT_EQ(StateInStat(Stat), State) << Stat;
}

// A child stopped by SIGSTOP is seen stopped, running again after SIGCONT,
// and ended once killed, until it is waited for.
TEST(StateInStat, OfAChildStoppedAndGoingOn) {
    const CPosixProcesses Processes;
    // Without /proc each state is Unknown, and the checks below could not hold.
    if (Processes.State(getpid()) == EProcessState::Unknown)
        GTEST_SKIP() << "needs /proc to see a process's state";
    EXPECT_EQ(Processes.State(getpid()), EProcessState::Running);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // The child must never return into the test program; it stays here until SIGKILL.
        for (;;) pause();
    }
    int Status = 0;
    kill(Child, SIGSTOP);
    // Waiting for the stop itself matters: kill() may return before the child has stopped, and the
    // state read then could still be Running. WCONTINUED does the same for SIGCONT below.
    ASSERT_EQ(waitpid(Child, &Status, WUNTRACED), Child);
    EXPECT_TRUE(WIFSTOPPED(Status));
    EXPECT_EQ(Processes.State(Child), EProcessState::Stopped);
    kill(Child, SIGCONT);
    ASSERT_EQ(waitpid(Child, &Status, WCONTINUED), Child);
    EXPECT_EQ(Processes.State(Child), EProcessState::Running);
    kill(Child, SIGKILL);
    siginfo_t Info{};
    // WNOWAIT leaves the ended child unreaped, so its entry in /proc can still be read; the plain
    // waitpid after it removes the entry, and the state turns Unknown.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(Child), &Info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(Processes.State(Child), EProcessState::Ended); // not yet waited for
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_EQ(Processes.State(Child), EProcessState::Unknown);
}

} // namespace
} // namespace klumet
