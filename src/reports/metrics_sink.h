// The metrics file for monitors: what each job did since klumet started, in
// the Prometheus text format, for the node exporter's textfile collector.
// It sits in front of the sink that shows the reports and passes each on.
#pragma once

#include "events/event.h"
#include "host/clock.h"
#include "host/files.h"
#include "reports/report.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace klumet {

// One job's figures; the times are seconds since 1970 in UTC, as
// Prometheus takes them, and 0 where there is none yet.
struct CJobMetrics {
    std::string Name;
    int64_t LastRun = 0, LastSuccess = 0, NextRun = 0;
    double LastDuration = -1; // -1: no run has ended since the start
    int LastExitStatus = 0;   // 128 + the signal's number when a signal ended it
    uint64_t Runs = 0, Failures = 0;
    bool Running = false;
};

// The text of the file: every job's samples under each metric's HELP and
// TYPE lines.
std::string MetricsText(const std::vector<CJobMetrics>& Jobs, int64_t StartUtc,
                        const std::string& Version);

class CMetricsSink : public CReportSink {
  public:
    // Passes every report on to Shown; writes nothing until KeepAt.
    CMetricsSink(std::unique_ptr<CReportSink> Shown, CFiles& Files, CClock& Clock);
    // The file to keep up to date, and the version of klumet it names.
    void KeepAt(std::string File, std::string Ver) {
        Path = std::move(File), Version = std::move(Ver);
    }
    // The events whose last and next runs the file shows, from the start on.
    void Follow(const std::vector<std::unique_ptr<CEvent>>& Events);
    void Report(const CReport& R) override;

  private:
    int64_t Utc(EpochSeconds Local) { return int64_t{Local} - Clock.UtcOffsetAt(Local); }
    // Writes the file when its text changed; a failure is said once.
    void Write(EpochSeconds Now);

    std::unique_ptr<CReportSink> Shown;
    std::string Path;
    CFiles& Files;
    CClock& Clock;
    std::string Version;
    const std::vector<std::unique_ptr<CEvent>>* Events = nullptr;
    std::map<std::string, CJobMetrics, std::less<>> Jobs;
    int64_t StartUtc = 0;
    std::string Written;
    bool Failing = false;
};

} // namespace klumet
