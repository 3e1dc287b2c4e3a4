#include "host/object.h"
#include "host/posix_clock.h"
#include "host/posix_environment.h"
#include "host/posix_files.h"
#include "host/posix_signals.h"
#include "host/unhandled.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <new>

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

// An interrupt that arrives before the sleep begins is not lost: it waits,
// blocked, and ends the sleep at once.
TEST(Interrupts, AnInterruptBeforeTheSleepEndsItAtOnce) {
    CPosixInterrupts Signals;
    CPosixClock Clock(Signals);
    EXPECT_FALSE(Signals.Pending());
    raise(SIGHUP);
    EXPECT_TRUE(Signals.Pending());
    const auto Begin = std::chrono::steady_clock::now();
    EXPECT_THROW(Clock.SleepUntil(Clock.MonotonicNs() + 60LL * 1000000000), EControlC);
    EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::seconds(5));

    CPosixInterrupts Again;
    raise(SIGTERM);
    const timespec Zero{0, 0};
    Again.Wait(&Zero);
    EXPECT_TRUE(Again.LastSignals() & (1u << SIGTERM));
    EXPECT_TRUE(Again.Seen());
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
    Signals.Wait(&Zero); // takes the signal
}

TEST(Unhandled, ReportText) {
    EXPECT_EQ(
        UnhandledReport("/usr/bin/klumet", Demangled(typeid(std::bad_alloc)), "std::bad_alloc"),
        "Exception std::bad_alloc in module klumet at 00000000.\r\nstd::bad_alloc.");
    EXPECT_EQ(UnhandledReport("klumet", "E", "done."),
              "Exception E in module klumet at 00000000.\r\ndone.");
}

} // namespace
} // namespace klumet
