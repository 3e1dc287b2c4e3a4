// The real binary killed and interrupted at random moments: the file is
// always whole, and every finished command is on record.
#include "config/config_loader.h"
#include "config/config_writer.h"
#include "e2e_support.h"
#include "klumet_features.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace klumet {
namespace {

// Enough rules that a rewrite takes milliseconds; the sanitizers make every
// step slower, so a tenth of them does there.
#ifdef __SANITIZE_ADDRESS__
constexpr int Rules = 2000;
#else
constexpr int Rules = 20000;
#endif

std::string BigConfig(const std::string& Command) {
    std::string Text = "cmdparams=-c\r\ncfgcheck=1\r\n\r\n[big]\r\ncommand=" + Command +
                       "\r\npause=0\r\n"
                       "timer=0,2147483647,once\r\n";
    for (int I = 0; I < Rules - 1; ++I)
        Text += "timer=" + std::to_string(2000000000 + I) + ",60,periodical,86400\r\n";
    return Text;
}

// A file the writer wrote, whole: reading and writing it gives it back.
bool IsWholeRewrite(const std::string& Text) {
    const CConfig S = LoadConfig(Text);
    if (S.EventCount() != 1 || S.Events[0]->RuleCount() != Rules) return false;
    const size_t At = Text.find("lastwrite=");
    if (At == std::string::npos) return false;
    return ConfigText(S, static_cast<EpochSeconds>(std::stoll(Text.substr(At + 10)))) == Text;
}

int RemoveTempFiles(const std::string& Dir) {
    int Count = 0;
    DIR* D = opendir(Dir.c_str());
    while (dirent* E = readdir(D))
        if (std::string(E->d_name).rfind(".klumet.cfg.", 0) == 0) {
            unlink((Dir + "/" + E->d_name).c_str());
            ++Count;
        }
    closedir(D);
    return Count;
}

TEST(Stress, AKillDuringARewriteLeavesAWholeFile) {
    CKlumetProcess K;
    const std::string Original = BigConfig("true");
    K.Put("klumet.cfg", Original);
    std::mt19937 Rng(2026);
    // How long after the report the rewrite is done, so that the kills
    // spread over the command and the rewrite.
    K.Start();
    ASSERT_TRUE(K.WaitFor("[big]", 5000, 0));
    const auto Reported = std::chrono::steady_clock::now();
    ASSERT_TRUE(K.WaitFor("config rewritten", 5000, 0));
    const auto Span = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - Reported)
                          .count();
    K.Signal(SIGKILL);
    K.Wait();
    K.Put("klumet.cfg", Original);
    int Kills = 0, Whole = 0, Rewritten = 0, LeftTemp = 0;
    for (int I = 0; I < 200; ++I) {
        const std::string Before = K.Get("klumet.cfg");
        K.Start();
        ASSERT_TRUE(K.WaitFor("[big]", 5000, 0)) << I;
        usleep(static_cast<useconds_t>(Rng() % (Span * 5 / 4 + 1)));
        K.Signal(SIGKILL);
        ASSERT_EQ(K.Wait(), 128 + SIGKILL);
        ++Kills;
        const std::string After = K.Get("klumet.cfg");
        if (After == Before || IsWholeRewrite(After)) ++Whole;
        if (After != Before) ++Rewritten;
        LeftTemp += RemoveTempFiles(K.Dir);
        ASSERT_TRUE(After == Before || IsWholeRewrite(After))
            << "kill " << I << " left a broken file";
    }
    // A kill in the middle of a rewrite leaves its temporary file behind.
    std::printf("kills: %d, whole files: %d, of them rewritten: %d, kills during a rewrite "
                "(temporary file left): %d\n",
                Kills, Whole, Rewritten, LeftTemp);
    EXPECT_EQ(Whole, Kills);
}

TEST(Stress, InterruptsAtRandomMomentsEndCleanlyAndKeepEveryRun) {
    CKlumetProcess K;
    std::mt19937 Rng(7);
    const int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    int Runs = 0, Clean = 0, Finished = 0, Recorded = 0;
    for (int I = 0; I < 200; ++I) {
        K.Put("klumet.cfg",
              BigConfig("sleep 0.0" + std::to_string(Rng() % 3) + "; echo ran >> finished.txt"));
        K.Put("finished.txt", "");
        K.Start();
        ASSERT_TRUE(K.WaitFor("klumet started", 5000, 0)) << I;
        usleep(static_cast<useconds_t>(Rng() % 90000));
        K.Signal(Signals[Rng() % 3]);
        const int Code = K.Wait();
        ++Runs;
        const std::string Out = K.Output(), Text = K.Get("klumet.cfg");
        const bool ClosingLine = Out.ends_with(" \xFE quitting: program raised EControlC\r\n");
        const bool WholeFile =
            IsWholeRewrite(Text) ||
            Text == BigConfig(Text.substr(Text.find("command=") + 8,
                                          Text.find("\r\npause") - Text.find("command=") - 8));
        if (Code == 0 && ClosingLine && WholeFile) ++Clean;
        const bool Ran = !K.Get("finished.txt").empty();
        const bool OnRecord = Text.find("last-performed=0 ") == std::string::npos &&
                              Text.find("last-performed=") != std::string::npos;
        if (Ran) ++Finished;
        if (Ran && OnRecord) ++Recorded;
        ASSERT_EQ(Code, 0) << I;
        ASSERT_TRUE(ClosingLine) << I << ":\n" << Out;
        ASSERT_TRUE(WholeFile) << I;
        ASSERT_TRUE(!Ran || OnRecord) << I << ": a finished command is not on record";
        RemoveTempFiles(K.Dir);
    }
    std::printf("runs: %d, clean ends: %d, finished commands: %d, recorded: %d\n", Runs, Clean,
                Finished, Recorded);
}

// Edits aimed at the rewrite: a job runs at the start of every second and the
// file is rewritten right after it; each edit lands 0 to 8 ms after such a
// second, half of them renamed into place as editors save, half written in
// place. Every edit must win: klumet ends with "config file altered" and the
// file holds the edit.
TEST(Stress, EditsAimedAtTheRewriteAreNeverLost) {
    if (!KLUMET_HAVE_RENAMEAT2)
        GTEST_SKIP() << "built without RENAME_EXCHANGE: an edit that lands between the last look "
                        "and the rename is lost (about 1 in 150 of these)";
    constexpr int Workers = 10, EditsEach = 15;
    const CTally All = InParallel(Workers, [&](int W, CTally& Mine) {
        CKlumetProcess K;
        std::mt19937 Rng(100 + W);
        const std::string Original = BigConfig("true");
        for (int E = 0; E < EditsEach; ++E) {
            K.Put("klumet.cfg", Original);
            K.Start();
            if (!K.WaitFor("config rewritten", 10000, 1000)) break;
            SleepToNextSecond(Rng() % 8000); // the next pass
            const std::string Edit = "; edit " + std::to_string(E) + "\r\n";
            K.Edit(Edit, E % 2 == 0);
            const int Code = K.Wait(10000);
            const bool Kept = K.Get("klumet.cfg") == Edit &&
                              K.Output().find("quitting: config file altered") != std::string::npos;
            if (Code != 0 || !Kept) ++Mine.Lost;
            ++Mine.Done;
            RemoveTempFiles(K.Dir);
        }
    });
    std::printf("aimed edits: %d, lost: %d\n", All.Done, All.Lost);
    EXPECT_EQ(All.Done, Workers * EditsEach);
    EXPECT_EQ(All.Lost, 0);
}

} // namespace
} // namespace klumet
