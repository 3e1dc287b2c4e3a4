// The start on a file, on the fake host.
#include "scheduler/start.h"

#include "fakes.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

// klumet-check given a folder looks at the klumet.cfg that klumet would read
// there; a file, or a name that is neither, is looked at as given.
TEST(Start, AFolderGivenToTheCheckerStandsForItsKlumetCfg) {
    CMemoryFiles Files;
    Files.Folders = {"jobs", "jobs/"};
    Files.Write("k.cfg", "cfgcheck=60\r\n");
    EXPECT_EQ(LookedAtFile(Files, "jobs"), "jobs/klumet.cfg");
    EXPECT_EQ(LookedAtFile(Files, "jobs/"), "jobs/klumet.cfg");
    EXPECT_EQ(LookedAtFile(Files, "k.cfg"), "k.cfg");
    EXPECT_EQ(LookedAtFile(Files, "missing"), "missing");
}

} // namespace
} // namespace klumet
