// The waiter's watch on a real file, and on the zone's.
#include "host/posix_clock.h"
#include "host/posix_files.h"
#include "host/posix_signals.h"
#include "host/posix_waiter.h"
#include "klumet_features.h"
#include "scratch_dir.h"
#include "test_zones.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace klumet {
namespace {

constexpr int64_t Ms = 1000000;

size_t OpenDescriptors() {
    size_t N = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
    return N;
}

// Everything told until the deadline, in order.
std::vector<CWake::EWhy> ToldWithin(CWaiter& Waiter, int64_t Wait) {
    std::vector<CWake::EWhy> Told;
    const int64_t Deadline = PosixMonotonicNs() + Wait;
    for (;;) {
        Told.push_back(Waiter.Wait(Deadline).Why);
        if (Told.back() == CWake::Deadline) return Told;
    }
}

bool TellsOfAChange(CWaiter& Waiter) {
    return ToldWithin(Waiter, 200 * Ms).front() == CWake::FileChanged;
}

class WatchOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!KLUMET_HAVE_INOTIFY && !KLUMET_HAVE_KQUEUE)
            GTEST_SKIP() << "built without a file watch (no inotify, no kqueue)";
        if (!CPosixWaiter(Signals).Watch(Dir / "klumet.cfg"))
            GTEST_SKIP() << "this system cannot watch a file";
    }
    CPosixInterrupts Signals;
    CScratchDir Dir;
};

TEST_F(WatchOnDisk, EveryWayAnEditLandsIsToldAndAWriteBesideItIsNot) {
    struct CCase {
        const char* How;
        bool Linked; // klumet.cfg is a link to a file in another folder
        std::function<void(const std::string& File)> Edit;
        bool Told;
    };
    auto Write = [](const std::string& F, const char* Mode) {
        FILE* Out = std::fopen(F.c_str(), Mode);
        std::fputs("cfgcheck=5\r\n", Out);
        std::fclose(Out);
    };
    auto RenameOver = [&](const std::string& F) {
        Write(F + ".new", "w");
        std::rename((F + ".new").c_str(), F.c_str());
    };
    const CCase Cases[] = {
        {"written in place", false, [&](const std::string& F) { Write(F, "r+"); }, true},
        {"appended to", false, [&](const std::string& F) { Write(F, "a"); }, true},
        {"replaced by rename", false, RenameOver, true},
        {"removed", false, [](const std::string& F) { std::remove(F.c_str()); }, true},
        {"link target in place", true, [&](const std::string& F) { Write(F, "r+"); }, true},
        {"link target by rename", true, RenameOver, true},
        {"another file beside it", false, [&](const std::string& F) { Write(F + ".log", "a"); },
         false},
    };
    for (const CCase& C : Cases) {
        SCOPED_TRACE(C.How);
        const std::string Name = Dir / "klumet.cfg";
        std::filesystem::remove(Name);
        std::filesystem::create_directories(Dir / "real");
        const std::string Target = C.Linked ? Dir / "real/klumet.cfg" : Name;
        Dir.Put(C.Linked ? "real/klumet.cfg" : "klumet.cfg", "cfgcheck=1\r\n");
        if (C.Linked) std::filesystem::create_symlink(Target, Name);
        CPosixWaiter Waiter(Signals);
        ASSERT_TRUE(Waiter.Watch(Name));
        EXPECT_FALSE(TellsOfAChange(Waiter)); // nothing yet
        C.Edit(Target);
        EXPECT_EQ(TellsOfAChange(Waiter), C.Told);
        EXPECT_FALSE(TellsOfAChange(Waiter)); // told once
    }
}

// klumet's own rewrite replaces the file each time: the watch follows the
// new one and keeps no descriptor of the old.
TEST_F(WatchOnDisk, SurvivesAThousandRewritesWithoutADescriptorMore) {
    const std::string Name = Dir / "klumet.cfg";
    Dir.Put("klumet.cfg", "cfgcheck=1\r\n");
    CPosixFiles Files;
    CPosixWaiter Waiter(Signals);
    ASSERT_TRUE(Waiter.Watch(Name));
    const size_t Before = OpenDescriptors();
    for (int I = 0; I < 1000; ++I) {
        const std::string Text = "cfgcheck=" + std::to_string(I + 2) + "\r\n";
        ASSERT_TRUE(Files.Replace(Name, Text, Files.Stamp(Name)).Ok()) << I;
        // What the rewrite made the watch tell is taken, as the loop takes it.
        while (Waiter.Wait(0).Why != CWake::Deadline) {
        }
        (void)Files.TakeDisplacedEdit();
    }
    EXPECT_EQ(OpenDescriptors(), Before);
    Dir.Put("klumet.cfg", "cfgcheck=9\r\n");
    EXPECT_TRUE(TellsOfAChange(Waiter));
}

// The zone's file (TZ=:FILE) under the waiter's watch: the clock looks at
// it once, then only after the watch told of a swap, as a step of the wall
// clock; where nothing watches it (the portable build), at every pass. The
// swap is seen either way.
TEST(ZoneWatch, TheZoneIsLookedAtOnceAndAgainOnlyAfterItsWatchToldOfASwap) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "x");
    Dir.Put("zone", "UTC0");
    const std::string Zone = Dir / "zone";
    const CZoneScope InZone((":" + Zone).c_str());
    CPosixInterrupts Signals;
    CPosixWaiter Waiter(Signals);
    const bool Watched = Waiter.Watch(Dir / "klumet.cfg");
    CPosixClock Clock;
    auto Look = [&] { return Waiter.ZoneMayHaveChanged() ? Clock.ZoneChanged() : "unlooked"; };
    EXPECT_EQ(Look(), ""); // the first look takes note
    EXPECT_EQ(Look(), Watched ? "unlooked" : "");
    EXPECT_EQ(ToldWithin(Waiter, 20 * Ms), std::vector<CWake::EWhy>{CWake::Deadline});
    EXPECT_EQ(Look(), Watched ? "unlooked" : "");
    Dir.Put("zone.new", "UTC0 but another file");
    ASSERT_EQ(std::rename((Zone + ".new").c_str(), Zone.c_str()), 0);
    if (Watched) {
        EXPECT_EQ(ToldWithin(Waiter, 200 * Ms).front(), CWake::ClockSet);
    }
    EXPECT_EQ(Look(), Zone);
    EXPECT_EQ(Look(), Watched ? "unlooked" : "");
}

// Built without inotify and kqueue (the portable preset), the watch is
// reported absent and klumet looks at the file at each pass instead.
TEST(WatchBuild, IsThereExactlyWhenTheBuildHasInotifyOrKqueue) {
    CPosixInterrupts Signals;
    CScratchDir Dir;
    Dir.Put("klumet.cfg", "x");
    EXPECT_EQ(CPosixWaiter(Signals).Watch(Dir / "klumet.cfg"),
              KLUMET_HAVE_INOTIFY || KLUMET_HAVE_KQUEUE);
}

} // namespace
} // namespace klumet
