// The real klumet's metrics file after a success, a failure and a time
// limit: Prometheus' own checker takes it, and its figures are the file's.
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <regex>

namespace klumet {
namespace {

// The number after "KEY=" in Text, as the file writes it.
std::string ValueOf(const std::string& Text, const std::string& Section, const std::string& Key) {
    // A missing section leaves At at npos, and a search that begins there finds nothing either, so
    // both failures end in the "?" below. That text fails the caller's comparison with a readable
    // message instead of throwing from substr.
    const size_t At = Text.find("[" + Section + "]");
    // The line break in front and the equals sign behind make the match a whole key at the start
    // of a line, not the tail of a longer key.
    const size_t Line = Text.find("\n" + Key + "=", At);
    if (At == std::string::npos || Line == std::string::npos) return "?";
    // The 2 stands for the line break before the key and the equals sign after it.
    const size_t From = Line + 2 + Key.size();
    // The value ends at the first blank or carriage return, so "exit 3 after ..." gives just
    // "exit". With neither left in the text, the rest of it is taken.
    return Text.substr(From, Text.find_first_of(" \r", From) - From);
}

TEST(Metrics, PromtoolTakesTheFileAndItsFiguresAreTheFiles) {
    CScratchDir Dir;
    // Three ends in one run: a success, an exit status of 3, and a sleep of 30 s that its limit of
    // 1 s cuts short.
    Dir.Put("klumet.cfg", "cmdparams=-c\r\n\r\n" + Section("good", "true") +
                              Section("bad", "exit 3") +
                              "[slow]\r\ncommand=sleep 30\r\ntimeout=1\r\n"
                              "timer=0,2147483647,periodical,86400\r\n\r\n" +
                              EndKlumet);
    ThroughAPipe(Dir, "--log --metrics klumet.prom", "C TZ=UTC0");
    const std::string Prom = Dir.Get("klumet.prom"), Cfg = Dir.Get("klumet.cfg");
    // Without a metrics file the later checks would only repeat one failure, so the test stops
    // here and shows what the program printed.
    ASSERT_FALSE(Prom.empty()) << Dir.Get("pipe.txt");
    for (const std::string Job : {"good", "bad", "slow"}) {
        // Under UTC the file's local seconds are the metrics' own.
        EXPECT_NE(Prom.find("klumet_job_last_run_timestamp_seconds{job=\"" + Job + "\"} " +
                            ValueOf(Cfg, Job, "last-performed") + "\n"),
                  std::string::npos)
            << Job << "\n"
            << Prom << Cfg;
        EXPECT_NE(Prom.find("klumet_job_runs_total{job=\"" + Job + "\"} 1\n"), std::string::npos)
            << Prom;
    }
    // ValueOf stops at the blank, so this proves only the first word; the search below proves the
    // status itself.
    EXPECT_EQ(ValueOf(Cfg, "bad", "last-result"), "exit");
    EXPECT_NE(Cfg.find("last-result=exit 3 after"), std::string::npos) << Cfg;
    EXPECT_NE(Cfg.find("last-result=timed out after 1 s"), std::string::npos) << Cfg;
    // A run ended by its time limit counts as a failure and is no longer running. Its 143 is the
    // shell's way to write an end by signal: 128 + 15, SIGTERM.
    for (const char* Line : {"klumet_job_failures_total{job=\"good\"} 0\n",
                             "klumet_job_failures_total{job=\"bad\"} 1\n",
                             "klumet_job_failures_total{job=\"slow\"} 1\n",
                             "klumet_job_last_exit_status{job=\"bad\"} 3\n",
                             "klumet_job_last_exit_status{job=\"slow\"} 143\n",
                             "klumet_job_running{job=\"slow\"} 0\n"})
        EXPECT_NE(Prom.find(Line), std::string::npos) << Line << Prom;
    // The moment comes from the real clock, so only its form can be checked. The braces are
    // escaped because a regular expression reads them as a repeat count.
    EXPECT_TRUE(std::regex_search(
        Prom, std::regex("klumet_job_last_success_timestamp_seconds\\{job=\"good\"\\} [0-9]+\n")))
        << Prom;
    // The skip stands after the other checks, so they still count on a machine without promtool.
    if (ExitOf("command -v promtool > /dev/null") != 0) GTEST_SKIP() << "promtool is missing";
    // Both output streams go to promtool.txt, which the failure message then shows.
    EXPECT_EQ(
        ExitOf("cd '" + Dir.Path + "' && promtool check metrics < klumet.prom > promtool.txt 2>&1"),
        0)
        << Dir.Get("promtool.txt");
}

} // namespace
} // namespace klumet
