// The metrics file on the fake host: what it holds after a success and a
// failure, its times in UTC, its labels escaped, and a write that fails.
#include "fakes.h"
#include "reports/log_sink.h"
#include "reports/metrics_sink.h"
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

namespace klumet {
namespace {

const std::string File = "klumet.cfg";
const std::string Metrics = "/textfile/klumet.prom";

class MetricsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host.Clock.SetTime(EncodeSeconds(2024, 1, 1, 10, 0, 0));
        Host.Clock.Offset = 3600; // an hour east of UTC
        Host.Env.Vars["COMSPEC"] = "/bin/sh";
    }
    std::string Run(const std::string& Text) {
        Host.Files.Write(File, Text);
        Host.Waiter.SleepLimit = 2;
        CScheduler S(Host, File, CRunMode{EReportForm::Log, false});
        S.KeepMetrics(Metrics, "9.9.9");
        S.Run();
        Console = Host.Console.Out;
        return Host.Files.Text(Metrics);
    }
    CFakeHost Host;
    std::string Console;
};

TEST_F(MetricsTest, EachJobsRunsResultsAndNextRun) {
    Host.Runner.ExitStatus = 3;
    // 10:00 local is 09:00 UTC: 1704099600.
    const std::string Out =
        Run("cmdparams=-c\r\n\r\n[a \"quoted\" \\ job]\r\ncommand=x\r\npause=0\r\n"
            "timer=1704103200,1,periodical,86400\r\n\r\n"
            "[later]\r\ncommand=y\r\nlast-performed=1704016800\r\n"
            "last-result=exit 0 after 1.0 s\r\ntimer=1704189600,60,periodical,86400\r\n");
    for (
        const char* Line : {
            "klumet_build_info{version=\"9.9.9\"} 1\n",
            "klumet_start_time_seconds 1704099600\n",
            "klumet_job_last_run_timestamp_seconds{job=\"a \\\"quoted\\\" \\\\ job\"} 1704099600\n",
            "klumet_job_last_exit_status{job=\"a \\\"quoted\\\" \\\\ job\"} 3\n",
            "klumet_job_runs_total{job=\"a \\\"quoted\\\" \\\\ job\"} 1\n",
            "klumet_job_failures_total{job=\"a \\\"quoted\\\" \\\\ job\"} 1\n",
            "klumet_job_running{job=\"a \\\"quoted\\\" \\\\ job\"} 0\n",
            "klumet_job_next_run_timestamp_seconds{job=\"a \\\"quoted\\\" \\\\ job\"} 1704186000\n",
            // From the file: its last run, a success; no run since the start.
            "klumet_job_last_run_timestamp_seconds{job=\"later\"} 1704013200\n",
            "klumet_job_last_success_timestamp_seconds{job=\"later\"} 1704013200\n",
            "klumet_job_runs_total{job=\"later\"} 0\n",
            "klumet_job_next_run_timestamp_seconds{job=\"later\"} 1704186000\n",
            "# TYPE klumet_job_runs_total counter\n",
            "# TYPE klumet_job_last_duration_seconds gauge\n",
        })
        EXPECT_NE(Out.find(Line), std::string::npos) << Line << "\n" << Out << Console;
    // No run of the failing job succeeded, and the later one has not ended here.
    EXPECT_EQ(Out.find("klumet_job_last_success_timestamp_seconds{job=\"a"), std::string::npos)
        << Out;
    EXPECT_EQ(Out.find("klumet_job_last_duration_seconds{job=\"later\"}"), std::string::npos)
        << Out;
}

TEST_F(MetricsTest, ASuccessAndASignalsEnd) {
    const std::string Ok = Run("cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\npause=0\r\n"
                               "timer=1704103200,1,periodical,86400\r\n");
    EXPECT_NE(Ok.find("klumet_job_last_success_timestamp_seconds{job=\"a\"} 1704099600\n"),
              std::string::npos)
        << Ok;
    EXPECT_NE(Ok.find("klumet_job_failures_total{job=\"a\"} 0\n"), std::string::npos) << Ok;
    EXPECT_NE(Ok.find("klumet_job_last_exit_status{job=\"a\"} 0\n"), std::string::npos) << Ok;
}

// A file that cannot be written is said once; the jobs run on.
TEST_F(MetricsTest, AWriteThatFailsIsSaidOnce) {
    Host.Files.FailWholeWrites = "No such file or directory";
    Run("cmdparams=-c\r\n\r\n[a]\r\ncommand=x\r\npause=0\r\ntimer=1704103200,1,periodical,"
        "86400\r\n");
    const std::string& Out = Host.Console.Out;
    const std::string Line = "cannot write the metrics file /textfile/klumet.prom: No such file";
    ASSERT_NE(Out.find(Line), std::string::npos) << Out;
    EXPECT_EQ(Out.find(Line, Out.find(Line) + 1), std::string::npos) << Out;
    EXPECT_EQ(Host.Runner.Runs.size(), 1u);
}

} // namespace
} // namespace klumet
