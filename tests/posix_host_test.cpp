#include "host/posix_clock.h"
#include "host/posix_environment.h"
#include "host/posix_files.h"
#include "host/posix_host.h"
#include "host/posix_runner.h"
#include "host/posix_signals.h"
#include "host/posix_waiter.h"
#include "host/unhandled.h"
#include "rules/time_base.h"
#include "scratch_dir.h"
#include "test_zones.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace klumet {
namespace {

TEST(Separators, FirstCharacterOutsideAConversion) {
    struct CCase {
        const char* Format;
        char Expected;
    };
    for (const CCase& C :
         {CCase{"%m/%d/%Y", '/'}, CCase{"%d.%m.%Y", '.'}, CCase{"%Y-%m-%d", '-'},
          CCase{"%H:%M:%S", ':'}, CCase{"%-d.%-m.%Y", '.'}, CCase{"%Ey\xE5\xB9\xB4", '/'},
          CCase{"%x", '/'}, CCase{"", '/'}, CCase{"%", '/'}, CCase{"%%.%d", '.'}})
        EXPECT_EQ(FormatSeparator(C.Format, '/'), C.Expected) << C.Format;
    EXPECT_EQ(FormatSeparator(nullptr, ':'), ':');
}

TEST(Environment, NamesIgnoreTheCaseOfLettersAndTheFirstMatchCounts) {
    setenv("KLUMET_TEST_COMSPEC", "/bin/first", 1);
    setenv("klumet_test_Comspec", "/bin/second", 1);
    CPosixEnvironment Host;
    EXPECT_EQ(Host.Value("Klumet_Test_ComSpec").substr(0, 5), "/bin/");
    setenv("KLUMET_TEST_LONG", std::string(1000, 'x').c_str(), 1);
    EXPECT_EQ(Host.Value("klumet_test_long").size(), 1000u); // no 255-character cut
    EXPECT_EQ(Host.Value("KLUMET_TEST_LON"), "");
    EXPECT_EQ(Host.Value("KLUMET_TEST_NONE"), "");
}

// Whether a job's interpreter can run, found as a start finds it.
TEST(Environment, TellsWhyAProgramCannotRun) {
    CScratchDir Dir;
    Dir.Put("plain", "not a program");
    struct CCase {
        std::string Program, Why; // Why empty: it can run
    };
    setenv("PATH", "/usr/bin:/bin", 1);
    for (const CCase& C :
         {CCase{"/bin/sh", ""}, CCase{"sh", ""},
          CCase{Dir.Path + "/none", "No such file or directory"}, CCase{Dir.Path, "it is no file"},
          CCase{Dir.Path + "/plain", "Permission denied"},
          CCase{"klumet-no-such-program", "no program of that name is on PATH"}})
        EXPECT_EQ(CPosixEnvironment().ProgramProblem(C.Program), C.Why) << C.Program;
}

constexpr int64_t Ms = 1000000;

// An interrupt that arrives before the wait begins is not lost: it waits,
// blocked, and ends the wait at once, even one whose deadline has passed.
TEST(Waiter, AnInterruptBeforeTheWaitEndsItAtOnce) {
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    EXPECT_FALSE(Signals.Pending());
    raise(SIGHUP);
    EXPECT_TRUE(Signals.Pending());
    const auto Begin = std::chrono::steady_clock::now();
    const CWake Wake = Waiter.Wait(PosixMonotonicNs() + 60000 * Ms);
    EXPECT_EQ(Wake.Why, CWake::Interrupt);
    EXPECT_EQ(Wake.Signals, 1u << SIGHUP);
    EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::seconds(5));
    EXPECT_TRUE(Signals.Seen());

    CPosixInterrupts Again;
    CPosixWaiter Late(Again);
    raise(SIGTERM);
    EXPECT_EQ(Late.Wait(0).Why, CWake::Interrupt); // the deadline passed long ago
    EXPECT_EQ(Late.Wait(0).Why, CWake::Deadline);  // told once
}

// The handler notes each signal by a read and a write of one word; a second
// signal whose handler ran in between would lose its note (a job's SIGTERM
// to klumet right as another job's SIGCHLD came), so while one handler runs
// the other signals wait.
TEST(Signals, AHandlerRunsWithTheOtherSignalsHeldBack) {
    CPosixInterrupts Signals;
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        struct sigaction Action {};
        ASSERT_EQ(sigaction(Signal, nullptr, &Action), 0);
        for (const int Other : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
            EXPECT_EQ(sigismember(&Action.sa_mask, Other), 1) << Signal << " " << Other;
    }
}

// The deadline is never told early, and is told after the time has come.
TEST(Waiter, TheDeadlineEndsTheWaitNotBefore) {
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    const int64_t Deadline = PosixMonotonicNs() + 30 * Ms;
    EXPECT_EQ(Waiter.Wait(Deadline).Why, CWake::Deadline);
    EXPECT_GE(PosixMonotonicNs(), Deadline);
}

// A job's end wakes the wait without a deadline; when it ends and an
// interrupt comes at once, the end is told first, so that the run is taken
// and recorded, and the interrupt right after.
TEST(Waiter, AJobsEndComesBeforeAnInterruptThatCameWithIt) {
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    CPosixRunner Runner(Signals);
    const CJobStart Three = Runner.Start("/bin/sh", {"-c", "exit 3"});
    ASSERT_EQ(Three.Error, "");
    ASSERT_EQ(Runner.Release(Three.Job), "");
    EXPECT_EQ(Waiter.Wait(NoDeadline).Why, CWake::JobEnded);
    EXPECT_EQ(Runner.Finish(Three.Job).ExitStatus, 3);

    const CJobStart Kills = Runner.Start("/bin/sh", {"-c", "kill -TERM $PPID"});
    ASSERT_EQ(Kills.Error, "");
    ASSERT_EQ(Runner.Release(Kills.Job), "");
    // The job's own signal to us, and its end.
    CWake First = Waiter.Wait(PosixMonotonicNs() + 10000 * Ms);
    if (First.Why == CWake::Interrupt) {
        // The signal came while the job still ran: its end follows.
        EXPECT_EQ(First.Signals, 1u << SIGTERM);
        EXPECT_EQ(Waiter.Wait(NoDeadline).Why, CWake::JobEnded);
        EXPECT_EQ(Runner.Finish(Kills.Job).ExitStatus, 0);
    } else {
        // The end is told until it is taken, as the scheduler takes it.
        EXPECT_EQ(First.Why, CWake::JobEnded);
        EXPECT_EQ(Runner.Finish(Kills.Job).ExitStatus, 0);
        EXPECT_EQ(Waiter.Wait(0).Why, CWake::Interrupt);
    }
    EXPECT_TRUE(Signals.Seen());
}

// A read that fails part way gives nothing of the file: a rewrite of the
// part before the error would lose the rest. An interrupt ends the read.
TEST(Files, AReadErrorOrAnInterruptGivesNoText) {
    if (access("/proc/self/mem", R_OK) == 0) {
        const CReadResult R = CPosixFiles().Read("/proc/self/mem"); // EIO at address 0
        EXPECT_EQ(R.Status, CReadResult::ReadFailed);
        EXPECT_EQ(R.Error, std::strerror(EIO));
        EXPECT_EQ(R.Text, "");
    }
    CPosixInterrupts Signals;
    CPosixFiles Files(CSysCalls::Real(), &Signals);
    raise(SIGTERM);
    const CReadResult R = Files.Read("/proc/self/status");
    EXPECT_EQ(R.Status, CReadResult::Interrupted);
    EXPECT_EQ(R.Text, "");
    const timespec Zero{0, 0};
    Signals.Wait({}, &Zero); // takes the signal
}

// As root, the first read after the check must find the file that was
// checked: another user's file renamed into its place is not read (root
// would run it), the same file or root's own one is.
TEST(Files, TheFirstReadAfterTheTrustCheckIsOfTheFileChecked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    CScratchDir Dir;
    chmod(Dir.Path.c_str(), 0755);
    const std::string File = Dir / "klumet.cfg";
    for (const bool Theirs : {true, false}) {
        Dir.Put("klumet.cfg", "checked\r\n");
        CPosixFiles Files;
        ASSERT_EQ(Files.Trust(File).Refused, "");
        Dir.Put("swapped", "swapped\r\n");
        if (Theirs) {
            ASSERT_EQ(chown((Dir / "swapped").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(rename((Dir / "swapped").c_str(), File.c_str()), 0);
        const CReadResult R = Files.Read(File);
        if (Theirs) {
            EXPECT_FALSE(R.Ok());
            EXPECT_EQ(R.Error, "it is not the file that was checked (it was replaced since)");
        } else {
            EXPECT_EQ(R.Text, "swapped\r\n"); // root's own: it passes the check again
        }
        EXPECT_TRUE(Files.Read(File).Ok()); // the tie holds for the first read only
    }
}

TEST(Unhandled, ReportText) {
    EXPECT_EQ(
        UnhandledReport("/usr/bin/klumet", Demangled(typeid(std::bad_alloc)), "std::bad_alloc"),
        "Exception std::bad_alloc in module klumet at 00000000.\r\nstd::bad_alloc.");
    EXPECT_EQ(UnhandledReport("klumet", "E", "done."),
              "Exception E in module klumet at 00000000.\r\ndone.");
}

// With close_range or without it (the portable preset: the list in
// /proc/self/fd), a descriptor a job must not inherit is marked.
TEST(Descriptors, AnInheritedOneIsMarkedCloseOnExec) {
    const int Fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(Fd, 3);
    ASSERT_EQ(fcntl(Fd, F_GETFD) & FD_CLOEXEC, 0);
    InheritedDescriptorsCloseOnExec();
    EXPECT_NE(fcntl(Fd, F_GETFD) & FD_CLOEXEC, 0);
    close(Fd);
}

// The clock's reading carries the zone's offset at that moment: it changes
// where daylight saving does, and the fields do not tell it (02:30 comes
// twice in Berlin on 2027-10-31).
TEST(PosixClock, AReadingCarriesTheZonesOffsetAtItsMoment) {
    if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0) GTEST_SKIP() << "needs tzdata";
    struct COffsetCase {
        const char* Zone;
        time_t Utc;
        int Hour;
        int64_t Offset;
    };
    const COffsetCase Cases[] = {
        {"Europe/Berlin", 1824942600, 2, 7200},      // 2027-10-31 00:30 UTC: 02:30 summer time
        {"Europe/Berlin", 1824946200, 2, 3600},      // 01:30 UTC: 02:30 again, winter time
        {"Europe/Berlin", 1806195599, 1, 3600},      // 2027-03-28 00:59:59 UTC
        {"Europe/Berlin", 1806195600, 3, 7200},      // 01:00 UTC: 03:00
        {"America/New_York", 1825565400, 1, -14400}, // 2027-11-07 05:30 UTC: 01:30 EDT
        {"America/New_York", 1825569000, 1, -18000}, // 06:30 UTC: 01:30 EST
        {"America/New_York", 1805007600, 3, -14400}, // 2027-03-14 07:00 UTC: 03:00 EDT
        {"UTC0", 1824942600, 0, 0},
    };
    for (const COffsetCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Zone) + " " + std::to_string(C.Utc));
        const CZoneScope Scope(C.Zone);
        const CLocalTime L = PosixLocalTimeAt(C.Utc);
        EXPECT_EQ(L.Hour, C.Hour);
        EXPECT_EQ(L.UtcOffset, C.Offset);
    }
    // A local time of a repeated hour has the offset of its first pass: a
    // klumet started in the second pass knows how far the first one read.
    const CZoneScope Scope("Europe/Berlin");
    CPosixClock Clock;
    EXPECT_EQ(Clock.UtcOffsetAt(EncodeSeconds(2027, 10, 31, 2, 30)), 7200);
    EXPECT_EQ(Clock.UtcOffsetAt(EncodeSeconds(2027, 10, 31, 3, 30)), 3600);
}

} // namespace
} // namespace klumet
