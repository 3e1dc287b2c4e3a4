// After a kill: the start touches only klumet's own files, and no job runs
// twice over several restarts, whatever the moment of the kill. The real
// binary, real files, real signals; the kills are aimed under strace.
#include "e2e_support.h"
#include "klumet_features.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

// A job due now that runs at most once a day, and counts its starts.
std::string Daily(const std::string& Extra = {}) {
    return "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[daily]\r\ncommand=echo run >> runs.txt" + Extra +
           "\r\npause=86400\r\ntimer=0,2147483647,once\r\n";
}

int Starts(const CKlumetProcess& K) {
    const std::string Runs = K.Get("runs.txt");
    int N = 0;
    for (const char C : Runs) N += C == '\n';
    return N;
}

// Starts klumet, lets it make a pass, and ends it: a restart that must not
// run the daily job again.
void Restart(CKlumetProcess& K) {
    K.Start();
    ASSERT_TRUE(K.WaitFor("till next possible event", 8000)) << K.Output();
    K.Signal(SIGTERM);
    ASSERT_EQ(K.Wait(8000), 0);
}

int Occurrences(const std::string& Text, const std::string& Part) {
    int N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
}

long InodeOf(const std::string& Path) {
    struct stat St;
    return stat(Path.c_str(), &St) == 0 ? static_cast<long>(St.st_ino) : -1;
}

// The name beside klumet.cfg that holds the file of that inode, or empty.
std::string NameOfInode(const std::string& Dir, long Inode) {
    std::string Found;
    DIR* D = opendir(Dir.c_str());
    while (const dirent* E = readdir(D))
        if (std::string(E->d_name).rfind(".klumet.cfg.", 0) == 0 &&
            InodeOf(Dir + "/" + E->d_name) == Inode)
            Found = E->d_name;
    closedir(D);
    return Found;
}

bool StraceWorks() {
    return ExitOf("strace -f -o /dev/null -e trace=renameat2 true 2>/dev/null") == 0;
}

// Whether two names can swap files in Dir, as the rewrite's exchange does.
bool CanExchange(const CKlumetProcess& K) {
    K.Put("x1", "1");
    K.Put("x2", "2");
#if KLUMET_HAVE_RENAMEAT2
    const bool Swapped = renameat2(AT_FDCWD, (K.Dir + "/x1").c_str(), AT_FDCWD,
                                   (K.Dir + "/x2").c_str(), RENAME_EXCHANGE) == 0;
#else
    const bool Swapped = false;
#endif
    unlink((K.Dir + "/x1").c_str());
    unlink((K.Dir + "/x2").c_str());
    return Swapped;
}

TEST(AfterAKill, FilesBesideItThatNoJournalNamesAreNeverTouched) {
    CKlumetProcess K;
    const std::string Text = Daily();
    K.Put("klumet.cfg", Text);
    const std::vector<std::pair<std::string, std::string>> Beside = {
        {".klumet.cfg.241201", "; the user's backup\r\n"},
        {".klumet.cfg.aaaaaa", Text},
        {".klumet.cfg.bbbbbb", "lastwrite=2000000000\r\n" + Text},
        {"klumet.cfg.leftover", "; an edit rescued earlier\r\n"}};
    for (const auto& [Name, Body] : Beside) K.Put(Name, Body);
    for (int Start = 0; Start < 2; ++Start) {
        Restart(K);
        EXPECT_EQ(Occurrences(K.Output(), "are left alone"), 1) << K.Output();
        EXPECT_NE(K.Output().find(".klumet.cfg.241201, .klumet.cfg.aaaaaa and .klumet.cfg.bbbbbb "
                                  "beside klumet.cfg look like a rewrite's temporary files"),
                  std::string::npos)
            << K.Output();
    }
    for (const auto& [Name, Body] : Beside) EXPECT_EQ(K.Get(Name), Body) << Name;
    EXPECT_EQ(Starts(K), 1);
}

// The reproduction: an edit lands in the file the rewrite's swap displaced,
// and klumet is killed before it looks again. The restart puts the edit
// back, with the run the killed rewrite was recording.
TEST(AfterAKill, AnEditHeldInTheDisplacedFileGetsTheRunOfTheKilledRewrite) {
    if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace here";
    for (int Round = 0; Round < 3; ++Round) {
        CKlumetProcess K;
        if (!CanExchange(K)) GTEST_SKIP() << "the folder's file system cannot exchange two names";
        K.Put("klumet.cfg", Daily("; echo $PPID > pid.txt"));
        const long Old = InodeOf(K.Dir + "/klumet.cfg");
        // Opened before the swap: its writes go into the displaced file.
        const int Editor = open((K.Dir + "/klumet.cfg").c_str(), O_WRONLY);
        ASSERT_GE(Editor, 0);
        // The start's probe swaps twice; the third swap is the rewrite's, and
        // it is held for a long while after it is done.
        K.Start("/usr/bin/strace", {"-f", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                                    "inject=renameat2:delay_exit=20000000:when=3", KLUMET_BINARY});
        // After the job (the start's probe swaps the file away for a moment too).
        std::string Displaced;
        ASSERT_TRUE(K.WaitUntil(
            [&] {
                return Starts(K) == 1 && !K.Get("pid.txt").empty() &&
                       !(Displaced = NameOfInode(K.Dir, Old)).empty();
            },
            10000))
            << K.Output();
        const std::string Edit = "; the user's edit\r\n" + Daily("; echo $PPID > pid.txt");
        ASSERT_EQ(ftruncate(Editor, 0), 0);
        ASSERT_EQ(write(Editor, Edit.data(), Edit.size()), static_cast<ssize_t>(Edit.size()));
        close(Editor);
        const pid_t Klumet = static_cast<pid_t>(std::stol(K.Get("pid.txt")));
        // strace itself goes too: a tracee killed in a held call may wait for it.
        ASSERT_EQ(kill(Klumet, SIGKILL), 0);
        K.Signal(SIGKILL);
        K.Wait(10000);
        ASSERT_TRUE(K.WaitUntil([&] { return kill(Klumet, 0) != 0; }, 10000));
        ASSERT_EQ(K.Get(Displaced), Edit); // held there, out of sight
        ASSERT_EQ(Starts(K), 1);

        Restart(K);
        EXPECT_NE(K.Output().find("is put back: it wins"), std::string::npos) << K.Output();
        EXPECT_NE(K.Output().find("1 run that a killed klumet had not recorded in klumet.cfg"),
                  std::string::npos)
            << K.Output();
        const std::string After = K.Get("klumet.cfg");
        EXPECT_NE(After.find("; the user's edit\r\n"), std::string::npos) << After;
        EXPECT_NE(After.find("last-performed="), std::string::npos) << After;
        Restart(K);
        Restart(K);
        EXPECT_EQ(Starts(K), 1) << "the daily job ran again after the restarts";
    }
}

// Killed while its job ran: the restart waits for the orphan, counts its
// run, and no later start runs it again.
TEST(AfterAKill, AnOrphanedJobRunsOnceOverSeveralRestarts) {
    CKlumetProcess K;
    K.Put("klumet.cfg", Daily("; echo $$ > group.txt; sleep 2"));
    K.Start();
    // Killed once the lock file names the job's group.
    ASSERT_TRUE(K.WaitUntil([&] {
        return !K.Get("group.txt").empty() &&
               K.Get(".klumet.cfg.lock")
                       .find("job\t" +
                             K.Get("group.txt").substr(0, K.Get("group.txt").size() - 1)) !=
                   std::string::npos;
    })) << K.Output();
    K.Signal(SIGKILL);
    K.Wait();
    K.Start();
    ASSERT_TRUE(K.WaitFor("a job of an earlier klumet still runs (process group ")) << K.Output();
    EXPECT_NE(K.Output().find("1 run that a killed klumet had not recorded"), std::string::npos)
        << K.Output();
    ASSERT_TRUE(K.WaitFor("the job of an earlier klumet has ended", 8000)) << K.Output();
    ASSERT_TRUE(K.WaitFor("config rewritten", 8000)) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(8000), 0);
    for (int I = 0; I < 3; ++I) Restart(K);
    EXPECT_EQ(Starts(K), 1);
}

// Killed after the note of a job was written and before the job was let go:
// the note counts the run, so the job runs, once.
TEST(AfterAKill, AJobNotedButNotYetLetGoRunsOnce) {
    if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace here";
    CKlumetProcess K;
    K.Put("klumet.cfg", Daily());
    // Each write of the lock file is held for a while after it is done.
    K.Start("/usr/bin/strace", {"-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                "inject=pwrite64:delay_exit=500000:when=1+", KLUMET_BINARY});
    std::string Group;
    ASSERT_TRUE(K.WaitUntil(
        [&] {
            const std::string Lock = K.Get(".klumet.cfg.lock");
            const size_t At = Lock.find("job\t");
            if (At == std::string::npos) return false;
            Group = Lock.substr(At + 4, Lock.find('\t', At + 4) - At - 4);
            return true;
        },
        10000))
        << K.Output();
    // The job's parent is klumet, which is in the write of the note still.
    const std::string Stat = CScratchDir::Read("/proc/" + Group + "/stat");
    ASSERT_FALSE(Stat.empty());
    const pid_t Klumet = static_cast<pid_t>(std::stol(Stat.substr(Stat.rfind(')') + 4)));
    ASSERT_EQ(Starts(K), 0);
    ASSERT_EQ(kill(Klumet, SIGKILL), 0);
    K.Signal(SIGKILL);
    K.Wait(10000);
    ASSERT_TRUE(K.WaitUntil([&] { return kill(Klumet, 0) != 0; }, 10000));
    EXPECT_TRUE(K.WaitUntil([&] { return Starts(K) == 1; }, 5000));
    for (int I = 0; I < 3; ++I) Restart(K);
    EXPECT_EQ(Starts(K), 1);
}

// A process in a group of its own, as a job would be; killed at the end.
class CGroupLeader {
  public:
    CGroupLeader() {
        Pid = fork();
        if (Pid == 0) {
            setpgid(0, 0);
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(Pid, Pid); // whichever of the two comes first
    }
    ~CGroupLeader() {
        kill(-Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    CGroupLeader(const CGroupLeader&) = delete;
    CGroupLeader& operator=(const CGroupLeader&) = delete;
    // Field 22 of its /proc stat: when it began.
    std::string StartTime() const {
        const std::string Stat = CScratchDir::Read("/proc/" + std::to_string(Pid) + "/stat");
        size_t At = Stat.rfind(')');
        for (int Field = 3; Field <= 22 && At != std::string::npos; ++Field)
            At = Stat.find(' ', At + 1);
        return At == std::string::npos ? "" : Stat.substr(At + 1, Stat.find(' ', At + 1) - At - 1);
    }
    pid_t Pid = -1;
};

// A note naming a group that lives, but whose leader began at another
// moment (a power cut, a group id given out again), is stale: one line, and
// the schedule goes on. The same note with the leader's own start is waited for.
TEST(AfterAKill, AJobNoteWhoseLeaderBeganElsewhenIsNotWaitedFor) {
    CGroupLeader Other;
    ASSERT_TRUE(CKlumetProcess::WaitUntil([&] { return !Other.StartTime().empty(); }));
    const std::string Began = Other.StartTime();
    for (const bool Same : {false, true}) {
        CKlumetProcess K;
        K.Put("klumet.cfg", Daily());
        const std::string Start = Same ? Began : std::to_string(std::stoll(Began) + 1);
        K.Put(".klumet.cfg.lock",
              "job\t" + std::to_string(Other.Pid) + "\t" + Start + "\t0\tdaily\nend\n");
        K.Start();
        if (Same) {
            ASSERT_TRUE(K.WaitFor("a job of an earlier klumet still runs")) << K.Output();
            EXPECT_EQ(Starts(K), 0);
        } else {
            ASSERT_TRUE(K.WaitFor("config rewritten", 8000)) << K.Output();
            EXPECT_NE(K.Output().find("(process group " + std::to_string(Other.Pid) +
                                      "), but that group now belongs to another process: it is "
                                      "not waited for"),
                      std::string::npos)
                << K.Output();
            EXPECT_EQ(Starts(K), 1);
        }
        K.Signal(SIGTERM);
        EXPECT_EQ(K.Wait(8000), 0);
    }
}

// Every shape of a lock file cut short or spoilt: named in one line, kept
// for the user, and the start goes on; no exception text anywhere.
TEST(AfterAKill, ALockFileThatCannotBeReadIsSetAsideAndTheStartGoesOn) {
    const std::string Shapes[] = {
        "rewrite\t2049\t1234\t",                                            // cut short
        "rewrite\tabc\tdef\t1\t2\t3\t.klumet.cfg.abcdef\n",                 // not numbers
        "rewrite\t1\t2\t3\t184467440737095516150\t1\t.klumet.cfg.abcdef\n", // too large
        "replace\t1\t2\t3\t-\t-\trewrite\t../../etc/passwd\n",              // not a name beside it
        std::string("\0\0\0\0\xff\xfe garbage\n", 15),                      // bytes
        "job\t\nend\n"};                                                    // an empty group
    for (const std::string& Bad : Shapes) {
        CKlumetProcess K;
        K.Put("klumet.cfg", Daily());
        K.Put(".klumet.cfg.lock", Bad);
        K.Start();
        ASSERT_TRUE(K.WaitFor("config rewritten", 8000)) << K.Output();
        K.Signal(SIGTERM);
        EXPECT_EQ(K.Wait(8000), 0);
        EXPECT_NE(K.Output().find("the journal in ./.klumet.cfg.lock cannot be read ("),
                  std::string::npos)
            << K.Output();
        EXPECT_NE(K.Output().find("it is kept as klumet.cfg.lock.unreadable, and klumet starts "
                                  "without it"),
                  std::string::npos)
            << K.Output();
        EXPECT_EQ(K.Output().find("Exception"), std::string::npos) << K.Output();
        EXPECT_EQ(K.Get("klumet.cfg.lock.unreadable"), Bad);
        EXPECT_EQ(Starts(K), 1);
    }
}

// The stale-buffer reproduction: an editor holds the file as it was before
// klumet's run and saves it afterwards. The later run is kept, with a line,
// and no restart runs the job again.
// The editor renames its copy over the file, or writes it in place (as vim
// does through a symbolic link, and nano always): klumet may notice the
// emptied file before the text is in it.
void SaveInPlace(const CKlumetProcess& K, const std::string& Text) {
    const int Fd = open((K.Dir + "/klumet.cfg").c_str(), O_WRONLY | O_TRUNC);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)!write(Fd, Text.data(), Text.size());
    close(Fd);
}

void SaveAnOldBufferAgain(bool Renamed) {
    CKlumetProcess K;
    const std::string Buffer =
        Daily() + "last-performed=" + std::to_string(time(nullptr) - 2 * 86400) + "\r\n";
    K.Put("klumet.cfg", Buffer);
    K.Start();
    ASSERT_TRUE(K.WaitFor("config rewritten", 8000)) << K.Output();
    if (Renamed)
        K.Edit(Buffer, true);
    else
        SaveInPlace(K, Buffer);
    EXPECT_EQ(K.Wait(8000), 0);
    EXPECT_NE(K.Output().find("[daily] the saved klumet.cfg brings back a last run that klumet "
                              "has since replaced by a later one: the later run is kept"),
              std::string::npos)
        << K.Output();
    EXPECT_NE(K.Output().find("quitting: config file altered"), std::string::npos) << K.Output();
    for (int I = 0; I < 3; ++I) Restart(K);
    EXPECT_EQ(Starts(K), 1);
}

TEST(AfterAKill, AnOldBufferSavedAgainNeverRerunsAJob) {
    SaveAnOldBufferAgain(true);
}

TEST(AfterAKill, AnOldBufferSavedInPlaceNeverRerunsAJob) {
    SaveAnOldBufferAgain(false);
}

} // namespace
} // namespace klumet
