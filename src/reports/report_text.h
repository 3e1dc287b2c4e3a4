// The words of klumet's reports, shared by the console and the log: the text
// after the timestamp and the marker.
#pragma once

#include "host/separators.h"
#include "reports/report.h"

#include <string>
#include <string_view>

namespace klumet {

// The sentence of R. A job's start reads "[name] started: command"; the
// console writes the command on a line of its own instead.
std::string Sentence(const CReport& R);

// Timestamp, marker and text: a report line without its line end.
std::string ReportLine(CSeparators Sep, std::string_view Marker, EpochSeconds T,
                       std::string_view Text);

// A span of seconds in words: "2 h 10 m", "5 m 3 s", "42 s", "3 days".
std::string Span(int64_t Seconds);
// A line of a job's output in a log: "[name]: text", "[name] stderr: text".
std::string OutputLine(std::string_view Name, bool Stderr, std::string_view Line);
// The status in a log, counted from From: "next: [backup] at 2026/12/24
// 02:30:00 (in 5 h 3 m)".
std::string NextText(CSeparators Sep, const report::CStatus& Status, EpochSeconds From);

// "20s till next possible event (sleeping 20s)".
std::string StatusText(int32_t SmallestWait, int32_t Sleep);
// The status line's bytes: CR, timestamp, marker, wait, sleep, then three
// blanks and three backspaces; no line end.
std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep);

// " after 12.4 s".
std::string After(double Seconds);
// "exit status 3 after 12.4 s", "killed by SIGKILL after 0.3 s".
std::string JobOutcome(int ExitStatus, std::string_view Signal, double Seconds);
// How a job ended, as the file's last-result keeps it: "exit 0 after 12.4 s",
// "killed by SIGTERM after 3.2 s", "timed out after 600 s".
std::string ResultText(const report::CJobEnd& End);

} // namespace klumet
