/*
 * Keeps figures for each job from the reports that pass through and renders them as Prometheus
 * text. Report hands each report to the wrapped sink first, then updates the Jobs map, and at a
 * job's start, its end or a status calls Write. Write works out the next runs of the followed
 * events, builds the text with MetricsText and replaces the file only when the text differs.
 * KeepAt has to come before Follow, which without a path stores the table but takes no earlier
 * runs from it. The table is held by address, so it must outlive its use here.
 */
#include "reports/metrics_sink.h"

#include <cstdio>

namespace klumet {

namespace {

// A label value with its backslashes, quotes and line feeds escaped.
std::string Label(const std::string& Name) {
    // The escapes follow the text format's label rules: a job named a"b gives {job="a\"b"}.
    std::string Out = "{job=\"";
    for (const char C : Name) {
        if (C == '\\' || C == '"') Out += '\\';
        // A raw line feed would end the sample early, so it becomes a backslash and an n, and the
        // byte itself is skipped.
        if (C == '\n') {
            Out += "\\n";
            continue;
        }
        Out += C;
    }
    return Out + "\"}";
}

std::string Number(double V) {
    // 17 significant digits bring back the same double when read; the longest such text is 24
    // characters, so 32 bytes hold it.
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.17g", V);
    return Text;
}

} // namespace

// Depends on its arguments alone, so equal figures give equal text, which Write relies on to see a
// change. A job "backup" with 3 runs gives klumet_job_runs_total{job="backup"} 3.
std::string MetricsText(const std::vector<CJobMetrics>& Jobs, int64_t StartUtc,
                        const std::string& Version) {
    std::string Out;
    const auto Head = [&Out](const char* Name, const char* Type, const char* Help) {
        Out += std::string("# HELP ") + Name + " " + Help + "\n# TYPE " + Name + " " + Type + "\n";
    };
    Head("klumet_start_time_seconds", "gauge", "When klumet started, in seconds since 1970 (UTC).");
    Out += "klumet_start_time_seconds " + std::to_string(StartUtc) + "\n";
    Head("klumet_build_info", "gauge", "The version of klumet that runs.");
    // The value is a constant 1; the information is in the label.
    Out += "klumet_build_info{version=\"" + Version + "\"} 1\n";
    struct CMetric {
        const char* Name;
        const char* Type;
        const char* Help;
        // The sample of a job, or empty where it has none.
        std::string (*Value)(const CJobMetrics&);
    };
    static const CMetric Metrics[] = {
        {"klumet_job_last_run_timestamp_seconds", "gauge", "When the job last started.",
         [](const CJobMetrics& J) {
             return J.LastRun ? std::to_string(J.LastRun) : std::string();
         }},
        {"klumet_job_last_success_timestamp_seconds", "gauge",
         "When the job last started a run that ended with exit status 0.",
         [](const CJobMetrics& J) {
             return J.LastSuccess ? std::to_string(J.LastSuccess) : std::string();
         }},
        {"klumet_job_last_duration_seconds", "gauge", "How long the job's last run took.",
         [](const CJobMetrics& J) {
             // Tests for >= 0 because a run of 0 seconds is a real figure, while -1 means none has
             // ended.
             return J.LastDuration >= 0 ? Number(J.LastDuration) : std::string();
         }},
        {"klumet_job_last_exit_status", "gauge",
         "The exit status of the job's last run (128 + the signal's number after a signal).",
         [](const CJobMetrics& J) {
             // 0 is a valid exit status, so the duration tells whether there is one to show.
             return J.LastDuration >= 0 ? std::to_string(J.LastExitStatus) : std::string();
         }},
        {"klumet_job_runs_total", "counter", "Runs of the job since klumet started.",
         [](const CJobMetrics& J) { return std::to_string(J.Runs); }},
        {"klumet_job_failures_total", "counter", "Failed runs of the job since klumet started.",
         [](const CJobMetrics& J) { return std::to_string(J.Failures); }},
        {"klumet_job_running", "gauge", "1 while the job runs.",
         [](const CJobMetrics& J) { return std::string(J.Running ? "1" : "0"); }},
        {"klumet_job_next_run_timestamp_seconds", "gauge", "When the job may run next.",
         [](const CJobMetrics& J) {
             return J.NextRun ? std::to_string(J.NextRun) : std::string();
         }},
    };
    // Metrics outside, jobs inside: the format wants the samples of one metric together under its
    // head.
    for (const CMetric& M : Metrics) {
        Head(M.Name, M.Type, M.Help);
        for (const CJobMetrics& J : Jobs)
            if (const std::string V = M.Value(J); !V.empty())
                Out += M.Name + Label(J.Name) + " " + V + "\n";
    }
    return Out;
}

CMetricsSink::CMetricsSink(std::unique_ptr<CReportSink> ShownTo, CFiles& Disk, CClock& Time)
    : Shown(std::move(ShownTo)), Files(Disk), Clock(Time) {}

void CMetricsSink::Follow(const std::vector<std::unique_ptr<CEvent>>& Table) {
    Events = &Table;
    if (Path.empty()) return;
    for (const auto& E : Table) {
        // Finds or creates the entry, so counts from earlier runs stay when a table is followed
        // again.
        CJobMetrics& J = Jobs[E->Name];
        J.Name = E->Name;
        // What the file says of the run before this start.
        if (E->LastPerformed != 0) J.LastRun = Utc(E->LastPerformed);
        // rfind from position 0 is a prefix test; the space after the 0 is part of what must
        // match.
        if (E->LastPerformed != 0 && E->LastResult.rfind("exit 0 ", 0) == 0)
            J.LastSuccess = J.LastRun;
    }
}

void CMetricsSink::Report(const CReport& R) {
    Shown->Report(R);
    if (Path.empty()) return;
    if (std::holds_alternative<report::CStarted>(R.What)) StartUtc = Utc(R.At);
    if (const auto* Start = std::get_if<report::CJobStart>(&R.What)) {
        CJobMetrics& J = Jobs[std::string(Start->Name)];
        J.Name = Start->Name;
        J.Running = true;
        // Set at the start so that a successful end can copy it: LastSuccess is the time that run
        // was due, not the time it ended.
        J.LastRun = Utc(Start->Due);
        ++J.Runs;
    } else if (const auto* End = std::get_if<report::CJobEnd>(&R.What)) {
        CJobMetrics& J = Jobs[std::string(End->Name)];
        J.Running = false;
        J.LastDuration = End->Seconds;
        // The shell's convention: signal 9 gives 137.
        J.LastExitStatus = End->Signal.empty() ? End->ExitStatus : 128 + End->SignalNumber;
        if (End->Outcome() == report::CJobEnd::Ended)
            J.LastSuccess = J.LastRun;
        else
            ++J.Failures;
    } else if (!std::holds_alternative<report::CStatus>(R.What)) {
        // A status goes on to Write because the next runs may have moved. StartUtc, set above,
        // reaches the file with the next write.
        return; // nothing the file shows has changed
    }
    Write(R.At);
}

void CMetricsSink::Write(EpochSeconds Now) {
    std::vector<CJobMetrics> List;
    List.reserve(Jobs.size());
    if (Events != nullptr)
        for (const auto& E : *Events) {
            // Only events in the table are listed; figures of a job no longer in it stay in Jobs
            // but are not shown.
            CJobMetrics& J = Jobs[E->Name];
            if (E->ZoneRules == nullptr) {
                // MaxSeconds means no next run; it becomes 0, for which MetricsText leaves the
                // sample out.
                const EpochSeconds Next = E->NextDue(Now);
                J.NextRun = Next == MaxSeconds ? 0 : Utc(Next);
            } else {
                // In its own zone's local time, from the same real moment.
                const int64_t Real = Utc(Now);
                // The wait is measured on the zone's own clock and added to the real moment: with
                // Real 1000, Theirs 4600 and Next 8200, the result is 1000 + 3600 = 4600.
                const EpochSeconds Theirs = Clamp(E->ZoneRules->LocalAt(Real));
                const EpochSeconds Next = E->NextDue(Theirs);
                J.NextRun = Next == MaxSeconds ? 0 : Real + (int64_t{Next} - Theirs);
            }
            List.push_back(J);
        }
    const std::string Text = MetricsText(List, StartUtc, Version);
    // Written changes only after a successful write, so after a failure the same text is tried
    // again at the next call.
    if (Text == Written) return;
    const std::string Why = Files.WriteWhole(Path, Text);
    if (Why.empty()) {
        Written = Text;
        Failing = false;
    } else if (!Failing) {
        Failing = true;
        // Failing holds back further reports until a write succeeds.
        Shown->Report({Now, report::CMetricsNotWritten{Path, Why}});
    }
}

} // namespace klumet
