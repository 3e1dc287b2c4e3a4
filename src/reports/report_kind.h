// What kind of thing a report tells, for those that sort lines: the
// journal's priority and the event name of a JSON log line.
#pragma once

#include "reports/report.h"

#include <string_view>

namespace klumet {

// syslog's levels, as the journal reads them from "<N>".
enum EPriority : int { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// A failed job, a failed rewrite, a refused start: an error; a problem with
// the file or the clock: a warning; a job's standard error: a notice; the
// rest: info.
EPriority PriorityOf(const CReport& R);

// "started", "job-start", "output", "job-end", "rewrite", "rewrite-failed",
// "status", "problem", "notice" or "quitting".
std::string_view EventNameOf(const CReport& R);

} // namespace klumet
