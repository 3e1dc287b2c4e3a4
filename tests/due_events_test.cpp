// The pass over the due events gives what the plain pass over every event
// gives: the files where they once differed, on the fake host.
#include "fakes.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";

// A head rule with a negative window moves its chain at every pass (its
// catch-up reaches ahead of the pass time), though no rule starts then.
TEST(DueEventsInTheLoop, AChainWithANegativeWindowMovesOnAtEveryPass) {
    CFakeHost Host;
    Host.Clock.SetTime(EncodeSeconds(1980, 10, 12, 5, 0, 14));
    Host.Env.Vars["COMSPEC"] = "/bin/sh";
    Host.Files.Write(File, "cmdparams=-c\r\n\r\n[e0]\r\ncommand=x\r\npause=0\r\n"
                           "timer=340174769,3600,once\r\n\r\n[a]\r\ncommand=y\r\npause=60\r\n"
                           "timer=337610787,60,periodical,1\r\ntimer=22544242,-1,once\r\n");
    Host.Waiter.SleepLimit = 2;
    CScheduler(Host, File).Run();
    const std::string Text = Host.Files.Text(File);
    EXPECT_NE(Text.find("timer=340174817,60,periodical,1\r\n"), std::string::npos) << Text;
}

} // namespace
} // namespace klumet
