// Who runs on a file, from its lock as a look at it finds it, and the
// processes as the fake tells them.
#include "check/status_holder.h"
#include "config/lock_note.h"
#include "fakes.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

const EpochSeconds Started = 1798179814;

CLockResult LockOf(long Holder, const CLockNote& Note) {
    CLockResult Lock;
    Lock.Holder = Holder;
    Lock.Note = NoteText(Note);
    return Lock;
}

CLockNote NoteOfOneJob() {
    CLockNote Note;
    Note.Jobs = {{4400, 777, "slow", Started}};
    Note.Runs = {{"slow", 0, Started}};
    return Note;
}

struct CHolderCase {
    const char* Name;
    long Pid;
    EProcessState KlumetState, JobState;
    bool JobAlive;
    int64_t LeaderStart; // the job's group leader as the system tells it
    bool Stopped;
    size_t Jobs;
    bool JobStopped;
};

TEST(HolderOf, EachStateOfKlumetAndItsJob) {
    using S = EProcessState;
    for (const CHolderCase& C : std::initializer_list<CHolderCase>{
             {"runs with its job", 4321, S::Running, S::Running, true, 777, false, 1, false},
             {"stopped with its job (Ctrl-Z)", 4321, S::Stopped, S::Stopped, true, 777, true, 1,
              true},
             {"stopped, its job goes on (SIGSTOP)", 4321, S::Stopped, S::Running, true, 777, true,
              1, false},
             {"its job ended", 4321, S::Running, S::Unknown, false, -1, false, 0, false},
             {"its job's group is someone else's", 4321, S::Running, S::Running, true, 778, false,
              0, false},
             {"state not told", 4321, S::Unknown, S::Unknown, true, 777, false, 1, false},
             {"ended, its job goes on", 0, S::Unknown, S::Running, true, 777, false, 1, false},
             {"stopped, its job ended and is not yet waited for", 4321, S::Stopped, S::Ended, true,
              777, true, 0, false},
         }) {
        CFakeProcesses Processes;
        Processes.States[4321] = C.KlumetState;
        Processes.States[4400] = C.JobState;
        if (C.JobAlive) Processes.Alive[4400] = C.LeaderStart;
        const CHolder H = HolderOf(LockOf(C.Pid, NoteOfOneJob()), Processes);
        EXPECT_EQ(H.Pid, C.Pid) << C.Name;
        EXPECT_EQ(H.Stopped, C.Stopped) << C.Name;
        ASSERT_EQ(H.Jobs.size(), C.Jobs) << C.Name;
        if (C.Jobs == 1) {
            EXPECT_EQ(H.Jobs[0].Group, 4400) << C.Name;
            EXPECT_EQ(H.Jobs[0].Event, "slow") << C.Name;
            EXPECT_EQ(H.Jobs[0].Since, Started) << C.Name;
            EXPECT_EQ(H.Jobs[0].Stopped, C.JobStopped) << C.Name;
        }
        // The run is noted whether or not the job goes on.
        EXPECT_EQ(H.Runs, NoteOfOneJob().Runs) << C.Name;
        EXPECT_TRUE(H.Unreadable.empty()) << C.Name;
    }
}

// Several jobs noted: each that runs, in the note's order.
TEST(HolderOf, KeepsEachJobThatRuns) {
    CLockNote Note;
    Note.Jobs = {{4400, 1, "a", Started}, {4500, 2, "b", Started + 5}, {4600, 3, "c", Started}};
    CFakeProcesses Processes;
    Processes.Alive = {{4400, 1}, {4600, 3}};
    const CHolder H = HolderOf(LockOf(4321, Note), Processes);
    ASSERT_EQ(H.Jobs.size(), 2u);
    EXPECT_EQ(H.Jobs[0].Event, "a");
    EXPECT_EQ(H.Jobs[1].Event, "c");
}

// A note that cannot be read is named when the klumet that left it has
// ended; from a klumet that runs it is a read torn by its rewrite.
TEST(HolderOf, ANoteThatCannotBeRead) {
    CFakeProcesses Processes;
    CLockResult Lock;
    Lock.Note = "job\tx\n";
    EXPECT_EQ(HolderOf(Lock, Processes).Unreadable, "a job's process group is not a number");
    Lock.Holder = 4321;
    const CHolder H = HolderOf(Lock, Processes);
    EXPECT_EQ(H.Pid, 4321);
    EXPECT_TRUE(H.Unreadable.empty());
    EXPECT_TRUE(H.Jobs.empty());
    // Nobody holds it and nothing is noted: nothing to tell.
    const CHolder Nobody = HolderOf(CLockResult{}, Processes);
    EXPECT_EQ(Nobody.Pid, 0);
    EXPECT_TRUE(Nobody.Jobs.empty() && Nobody.Runs.empty() && Nobody.Unreadable.empty());
}

} // namespace
} // namespace klumet
