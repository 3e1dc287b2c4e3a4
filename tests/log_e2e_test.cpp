// The real klumet's log through a pipe: every job's output with its name,
// JSON lines a real parser takes, the journal's priorities, and a quiet log
// when nothing can run.
#include "e2e_support.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/types.h>

namespace klumet {
namespace {

std::vector<std::string> LinesOf(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string L; std::getline(In, L);) Lines.push_back(L);
    return Lines;
}

// What follows the time and the marker of each line.
std::vector<std::string> Texts(const std::string& Log) {
    std::vector<std::string> Out;
    for (const std::string& L : LinesOf(Log)) Out.push_back(L.size() > 22 ? L.substr(22) : L);
    return Out;
}

bool Holds(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

TEST(JobOutput, EveryLineOfTwoJobsCarriesItsNameAndStream) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n" +
                Section("a", "echo a out; echo a err >&2; printf 'a unfinished'") +
                Section("b", "echo b out; echo b err >&2; echo b redirected > b.txt") + EndKlumet);
    const std::string Log = ThroughAPipe(Dir, "--log", "C");
    const std::vector<std::string> Lines = Texts(Log);
    for (const char* Line : {"[a]: a out", "[a] stderr: a err", "[a]: a unfinished", "[b]: b out",
                             "[b] stderr: b err"})
        EXPECT_TRUE(Holds(Lines, Line)) << Line << "\n" << Log;
    // Every line is whole: the unfinished one is closed before the job's end.
    for (const std::string& L : LinesOf(Log))
        EXPECT_EQ(L.find("unfinished2"), std::string::npos) << L;
    EXPECT_FALSE(Holds(Lines, "[b]: b redirected")) << Log;
    EXPECT_EQ(Dir.Get("b.txt"), "b redirected\n");
}

TEST(JsonLog, EveryLineIsValidJsonWhateverTheBytes) {
    if (ExitOf("command -v jq > /dev/null") != 0) GTEST_SKIP() << "jq is not installed";
    CScratchDir Dir;
    // Quotes, backslashes, control characters and bytes that are not UTF-8,
    // in a name, a command and the output.
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" +
                              Section("we\"ird\\name\x01\xE9",
                                      "printf 'q\"uote back\\\\slash \\001\\033 caf\\351 "
                                      "\\342\\226\\240\\n'; echo '\t\xFF' >&2; exit 4") +
                              EndKlumet);
    const std::string Log = ThroughAPipe(Dir, "--log=json", "C");
    const std::vector<std::string> Lines = LinesOf(Log);
    ASSERT_GE(Lines.size(), 6u) << Log;
    Dir.Put("line.json", "");
    for (const std::string& L : Lines) {
        Dir.Put("line.json", L);
        EXPECT_EQ(ExitOf("jq -e 'has(\"time\") and has(\"event\") and has(\"text\")' '" + Dir.Path +
                         "/line.json' > /dev/null"),
                  0)
            << L;
    }
    Dir.Put("log.json", Log);
    auto Query = [&](const std::string& Filter) {
        EXPECT_EQ(ExitOf("jq -r '" + Filter + "' '" + Dir.Path + "/log.json' > '" + Dir.Path +
                         "/answer.txt'"),
                  0);
        return Dir.Get("answer.txt");
    };
    EXPECT_EQ(Query("select(.event == \"output\" and .stream == \"stdout\") | .text"),
              "q\"uote back\\slash \x01\x1b caf\xEF\xBF\xBD \xE2\x96\xA0\n");
    EXPECT_EQ(Query("select(.event == \"output\" and .stream == \"stderr\") | .text"),
              "\t\xEF\xBF\xBD\n");
    EXPECT_EQ(Query("select(.event == \"job-end\" and .level == \"error\") | \"\\(.job) "
                    "\\(.exit_status)\""),
              "we\"ird\\name\x01\xEF\xBF\xBD 4\n");
}

TEST(Journal, EachLineBeginsWithItsPriority) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n" + Section("bad", "echo oops >&2; exit 1") + EndKlumet);
    // Standard output is the file the variable names, as systemd sets it.
    ASSERT_EQ(ExitOf("cd '" + Dir.Path +
                     "' && : > out.txt && JOURNAL_STREAM=$(stat -c %d:%i out.txt) "
                     "LC_ALL=C COMSPEC=/bin/sh " +
                     KLUMET_BINARY + " --log >> out.txt"),
              0);
    const std::string Log = Dir.Get("out.txt");
    for (const char* Start : {"<6>", "<5>", "<3>"})
        EXPECT_NE(Log.find(std::string("\n") + Start), std::string::npos) << Start << "\n" << Log;
    for (const std::string& L : LinesOf(Log)) {
        EXPECT_EQ(L[0], '<') << L;
        if (L.find("[bad] failed") != std::string::npos) {
            EXPECT_EQ(L.substr(0, 3), "<3>");
        }
        if (L.find("[bad] stderr: oops") != std::string::npos) {
            EXPECT_EQ(L.substr(0, 3), "<5>");
        }
    }
    // Output that is not the stream the variable names (a pipe to another
    // program): no priorities.
    CScratchDir Again;
    Again.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + EndKlumet);
    ASSERT_EQ(ExitOf("cd '" + Again.Path +
                     "' && : > out.txt && JOURNAL_STREAM=$(stat -c %d:%i out.txt) "
                     "LC_ALL=C COMSPEC=/bin/sh " +
                     KLUMET_BINARY + " --log | cat >> out.txt"),
              0);
    const std::string Plain = Again.Get("out.txt");
    EXPECT_NE(Plain.find("klumet started"), std::string::npos);
    EXPECT_EQ(Plain.find('<'), std::string::npos) << Plain;
}

// An empty folder: two lines (the start and why nothing runs), whether the
// log sleeps on its watch or passes every second.
TEST(QuietLog, AnEmptyFolderGivesTwoLinesInTenSeconds) {
    CKlumetProcess Watching, Passing;
    Watching.Start(KLUMET_BINARY, {"--log"});
    Passing.Start(KLUMET_BINARY, {"--log", "--no-watch"});
    const auto Count = [](const CKlumetProcess& K) { return LinesOf(K.Output()).size(); };
    ASSERT_TRUE(CKlumetProcess::WaitUntil([&] {
        return Count(Watching) == 2 && Count(Passing) == 2;
    })) << Watching.Output()
        << Passing.Output();
    EXPECT_FALSE(CKlumetProcess::WaitUntil(
        [&] { return Count(Watching) > 2 || Count(Passing) > 2; }, 10000, 100000))
        << Watching.Output() << Passing.Output();
    for (CKlumetProcess* K : {&Watching, &Passing}) {
        EXPECT_NE(K->Output().find("# nothing is scheduled: klumet.cfg is missing\n"),
                  std::string::npos)
            << K->Output();
        K->Signal(SIGINT);
        EXPECT_EQ(K->Wait(), 0);
    }
}

} // namespace
} // namespace klumet

namespace klumet {
namespace {

// A reader that stops while a job floods the log, and reads again once the
// job is done: every line stays whole (valid JSON in JSON), the line that
// says what was dropped stands between whole lines, and its count is what
// did not come.
TEST(StalledReader, LosesWholeLinesOnlyAndTheCountSaysHowMany) {
    for (const std::string Form : {"--log=json", "--log"}) {
        CScratchDir Dir;
        // The job floods the log, then waits (10 s at most) until the reader
        // reads again; the reader starts once the flood is over.
        const std::string Until = "for i in $(seq 200); do [ %s ] && break; sleep 0.05; done";
        auto Wait = [&](const std::string& Condition) {
            return Until.substr(0, Until.find("%s")) + Condition +
                   Until.substr(Until.find("%s") + 2);
        };
        Dir.Put("klumet.cfg",
                "cmdparams=-c\r\n\r\n" +
                    Section("flood", "seq 1 200000; echo > flood.done; " + Wait("-s pipe.txt")) +
                    EndKlumet);
        const std::string Reader = "(" + Wait("-e flood.done") + "; cat > pipe.txt)";
        ASSERT_EQ(ExitOf("cd '" + Dir.Path + "' && LC_ALL=C COMSPEC=/bin/sh " + KLUMET_BINARY +
                         " " + Form + " | " + Reader),
                  0);
        const std::string Log = Dir.Get("pipe.txt");
        const bool Json = Form == "--log=json";
        size_t Seen = 0, Dropped = 0, Notes = 0;
        for (const std::string& L : LinesOf(Log)) {
            if (Json) {
                EXPECT_EQ(L.rfind("{\"time\":\"", 0), 0u) << L;
                EXPECT_EQ(L.back(), '}') << L;
            } else {
                EXPECT_TRUE(L.size() > 22 && L[4] == '/' && L[19] == ' ') << L;
            }
            // The text of the line: the JSON field, or what follows the marker.
            const size_t TextAt = Json ? L.find("\"text\":\"") : 22;
            const std::string Text = TextAt == std::string::npos || TextAt > L.size()
                                         ? std::string()
                                         : L.substr(TextAt + (Json ? 8 : 0));
            if (Json ? L.find("\"event\":\"output\",") != std::string::npos
                     : Text.rfind("[flood]: ", 0) == 0)
                ++Seen;
            if (Text.find(" of job output") != std::string::npos) {
                ++Notes;
                Dropped += std::strtoul(Text.c_str(), nullptr, 10);
                EXPECT_NE(Text.find("dropped: nobody read the output"), std::string::npos) << L;
            }
        }
        EXPECT_GE(Notes, 1u) << Form << ": nothing was dropped; the test did not stall the reader";
        EXPECT_EQ(Seen + Dropped, 200000u)
            << Form << ": " << Seen << " seen, " << Dropped << " dropped";
    }
}

// The same stall, but the job ends while nobody reads, and nothing comes
// after it (the next job is a day away): once the reader reads again, the
// count comes within seconds, between whole lines.
TEST(StalledReader, HearsWhatItMissedSoonAfterItReadsAgain) {
    CScratchDir Dir;
    Dir.Put("klumet.cfg",
            "cmdparams=-c\r\n\r\n" + Section("flood", "seq 1 200000; echo > flood.done"));
    const std::string Reader =
        "(for i in $(seq 200); do [ -e flood.done ] && break; sleep 0.05; done; cat > pipe.txt)";
    ASSERT_EQ(ExitOf("cd '" + Dir.Path + "' && { LC_ALL=C COMSPEC=/bin/sh " + KLUMET_BINARY +
                     " --log=json & echo $! > klumet.pid; } | " + Reader + " &"),
              0);
    const bool Told = CKlumetProcess::WaitUntil(
        [&] { return Dir.Get("pipe.txt").find(" of job output") != std::string::npos; }, 10000);
    const pid_t Klumet = static_cast<pid_t>(std::atol(Dir.Get("klumet.pid").c_str()));
    ASSERT_GT(Klumet, 0);
    kill(Klumet, SIGTERM);
    ASSERT_TRUE(CKlumetProcess::WaitUntil(
        [&] { return Dir.Get("pipe.txt").find("\"quitting\"") != std::string::npos; }, 10000));
    const std::string Log = Dir.Get("pipe.txt");
    ASSERT_TRUE(Told) << Log.substr(Log.size() > 2000 ? Log.size() - 2000 : 0);
    size_t Seen = 0, Dropped = 0;
    for (const std::string& L : LinesOf(Log)) {
        EXPECT_EQ(L.rfind("{\"time\":\"", 0), 0u) << L;
        EXPECT_EQ(L.back(), '}') << L;
        Seen += L.find("\"event\":\"output\",") != std::string::npos;
        if (const size_t At = L.find("\"text\":\""); L.find(" of job output") != std::string::npos)
            Dropped += std::strtoul(L.c_str() + At + 8, nullptr, 10);
    }
    EXPECT_EQ(Seen + Dropped, 200000u) << Seen << " seen, " << Dropped << " dropped";
}

} // namespace
} // namespace klumet
