// The real klumet watching its file: an edit, however it lands, ends it at
// once; its own rewrites never do.
#include "e2e_support.h"
#include "klumet_features.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

// The pace of an hour: anything seen within seconds was seen by the watch.
const std::string Slow = "cmdparams=-c\r\ncfgcheck=3600\r\n";

struct CEditCase {
    const char* Name;
    bool Log, Renamed, Linked;
};

void PrintTo(const CEditCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class WatchEdit : public ::testing::TestWithParam<CEditCase> {};

TEST_P(WatchEdit, EndsKlumetAtOnce) {
    if (!KLUMET_HAVE_INOTIFY && !KLUMET_HAVE_KQUEUE)
        GTEST_SKIP()
            << "built without a file watch (no inotify, no kqueue): an edit is seen at the "
               "next look, cfgcheck seconds later";
    const CEditCase& C = GetParam();
    CKlumetProcess K;
    std::string Real = "klumet.cfg";
    if (C.Linked) {
        std::filesystem::create_directories(K.Dir + "/conf");
        Real = "conf/klumet.cfg";
        std::filesystem::create_symlink("conf/klumet.cfg", K.Dir + "/klumet.cfg");
    }
    K.Put(Real, Slow);
    K.Start(KLUMET_BINARY, C.Log ? std::vector<std::string>{"--log"} : std::vector<std::string>{});
    ASSERT_TRUE(K.WaitFor(C.Log ? "nothing is scheduled" : "sleeping 3600s")) << K.Output();
    if (C.Renamed) {
        K.Put(Real + ".new", Slow + "\r\n");
        ASSERT_EQ(std::rename((K.Dir + "/" + Real + ".new").c_str(), (K.Dir + "/" + Real).c_str()),
                  0);
    } else {
        K.Put(Real, Slow + "\r\n"); // in place: the same file, truncated and written
    }
    EXPECT_TRUE(K.WaitFor("quitting: config file altered", 20000)) << K.Output();
    EXPECT_EQ(K.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Edits, WatchEdit,
                         ::testing::Values(CEditCase{"LogRenamed", true, true, false},
                                           CEditCase{"LogInPlace", true, false, false},
                                           CEditCase{"LogThroughALink", true, true, true},
                                           CEditCase{"ConsoleRenamed", false, true, false},
                                           CEditCase{"ConsoleInPlaceThroughALink", false, false,
                                                     true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// With room for one inotify watch, the folder's is made and the file's is
// not: an edit in place would be missed until the next job (a day away).
// klumet says so and looks at the file at its cfgcheck pace instead, in
// both modes. The limit is lowered in a user namespace of the test's own,
// which leaves every other process's limit alone and goes with it.
TEST(Watch, AWatchWithAPartMissingIsSaidAndNotReliedOn) {
    if (!KLUMET_HAVE_INOTIFY) GTEST_SKIP() << "built without inotify: no limit of its watches";
    if (ExitOf("unshare --user --map-root-user sh -c "
               "'echo 1 > /proc/sys/user/max_inotify_watches' 2>/dev/null") != 0)
        GTEST_SKIP() << "the inotify limit cannot be lowered here: needs unshare --user and a "
                        "writable /proc/sys/user/max_inotify_watches";
    for (const bool Log : {true, false}) {
        CKlumetProcess K;
        const std::string Text = "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[daily]\r\ncommand=true\r\n"
                                 "timer=2000000000,60,periodical,86400\r\n";
        K.Put("klumet.cfg", Text);
        std::vector<std::string> Args = {"--user",
                                         "--map-root-user",
                                         "sh",
                                         "-c",
                                         "echo 1 > /proc/sys/user/max_inotify_watches && "
                                         "exec \"$0\" \"$@\"",
                                         KLUMET_BINARY};
        if (Log) Args.push_back("--log");
        K.Start("/usr/bin/unshare", Args);
        ASSERT_TRUE(K.WaitFor("the watch of klumet.cfg is not whole (the file klumet.cfg "
                              "cannot be watched: the limit of inotify watches, "
                              "fs.inotify.max_user_watches, is reached); it is looked at every 1 "
                              "s instead"))
            << K.Output();
        ASSERT_TRUE(K.WaitFor(Log ? "next: [daily]" : "(sleeping 1s)")) << K.Output();
        K.Put("klumet.cfg", Text + ";edited in place\r\n");
        EXPECT_TRUE(K.WaitFor("quitting: config file altered", 10000)) << K.Output();
        EXPECT_EQ(K.Wait(), 0);
    }
}

// A job every second: each pass rewrites the file, and none of those
// rewrites is taken for an edit.
TEST(Watch, KlumetsOwnRewritesNeverEndIt) {
    CKlumetProcess K;
    K.Put("klumet.cfg", "cmdparams=-c\r\ncfgcheck=3600\r\n\r\n[tick]\r\ncommand=true\r\npause=0\r\n"
                        "timer=0,1,periodical,1\r\n");
    K.Start(KLUMET_BINARY, {"--log"});
    ASSERT_TRUE(CKlumetProcess::WaitUntil(
        [&] {
            const std::string Out = K.Output();
            size_t N = 0;
            for (size_t At = Out.find("config rewritten"); At != std::string::npos;
                 At = Out.find("config rewritten", At + 1))
                ++N;
            return N >= 4;
        },
        20000))
        << K.Output();
    K.Signal(SIGINT);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Output().find("altered"), std::string::npos) << K.Output();
    EXPECT_NE(K.Output().find("quitting: program raised EControlC"), std::string::npos)
        << K.Output();
}

// With --reload an edit by rename and one in place are each read and
// scheduled, the new job runs, and a broken edit keeps the schedule that runs.
TEST(Watch, WithTheReloadEditsAreScheduledAndABrokenOneKeepsTheOld) {
    if (!KLUMET_HAVE_INOTIFY && !KLUMET_HAVE_KQUEUE)
        GTEST_SKIP()
            << "built without a file watch (no inotify, no kqueue): an edit is seen at the "
               "next look, cfgcheck seconds later";
    CKlumetProcess K;
    // A job's end, and klumet's rewrite after it: the next edit is no race.
    const auto Done = [&K](const std::string& Job) {
        return CKlumetProcess::WaitUntil(
            [&] {
                const std::string Out = K.Output();
                const size_t At = Out.find("[" + Job + "] ended");
                return At != std::string::npos &&
                       Out.find("config rewritten", At) != std::string::npos;
            },
            20000);
    };
    K.Put("klumet.cfg", Slow + "\r\n" + Section("first", "echo first >> ran.txt"));
    K.Start(KLUMET_BINARY, {"--log", "--reload"});
    ASSERT_TRUE(Done("first")) << K.Output();
    K.Edit(Slow + "\r\n" + Section("renamed", "echo renamed >> ran.txt"), true);
    ASSERT_TRUE(Done("renamed")) << K.Output();
    K.Edit(Slow + "\r\n" + Section("inplace", "echo inplace >> ran.txt"), false);
    ASSERT_TRUE(Done("inplace")) << K.Output();
    K.Edit(Slow + "\r\n[broken]\r\nTimer=0,1,once\r\n", true);
    ASSERT_TRUE(
        K.WaitFor("but it has no valid section: the old schedule of 1 event runs on", 20000))
        << K.Output();
    K.Signal(SIGTERM);
    EXPECT_EQ(K.Wait(), 0);
    EXPECT_EQ(K.Get("ran.txt"), "first\nrenamed\ninplace\n");
    const std::string Out = K.Output();
    EXPECT_EQ(Out.find("quitting: config file altered"), std::string::npos) << Out;
    EXPECT_NE(Out.find("config file altered: read again, 1 event scheduled"), std::string::npos);
}

} // namespace
} // namespace klumet
