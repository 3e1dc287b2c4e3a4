// The signals klumet has no use for: the real binary, real signals.
#include "e2e_support.h"

#include <csignal>
#include <gtest/gtest.h>

namespace klumet {
namespace {

// Signals klumet has no use for do not end it, not even while a job runs.
TEST(Signals, UsrOneUsrTwoAndAlarmDoNotEndKlumet) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\n\r\n[job]\r\ncommand=echo $$ > group.txt; sleep 1\r\n"
                        "pause=3600\r\ntimer=0,2147483647,once\r\n");
    K.Start();
    ASSERT_TRUE(K.WaitUntil([&] { return !K.Get("group.txt").empty(); }));
    for (int S : {SIGUSR1, SIGUSR2, SIGALRM}) K.Signal(S);
    ASSERT_TRUE(K.WaitFor("config rewritten", 5000)) << K.Output();
    for (int S : {SIGUSR1, SIGUSR2, SIGALRM}) K.Signal(S);
    ASSERT_TRUE(K.WaitFor("till next possible event")) << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0) << K.Output();
}

} // namespace
} // namespace klumet
