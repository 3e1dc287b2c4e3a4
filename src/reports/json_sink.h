// The reports as JSON lines, for log shippers: one object per line, with the
// time in ISO 8601 and its offset from UTC, what happened ("event"), its
// level, and the fields that apply (job, stream, exit_status, signal,
// duration_s, next_job, next_at) beside the sentence a text log shows
// ("text"). Any byte is safe: text that is not UTF-8 has U+FFFD in place of
// each byte that does not fit, and control characters are escaped.
#pragma once

#include "host/clock.h"
#include "host/console.h"
#include "reports/log_sink.h"
#include "reports/report.h"

#include <string>
#include <string_view>

namespace klumet {

// The length of the UTF-8 sequence at the start of Text, 0 when it is not one.
size_t Utf8Length(std::string_view Text);

// Appends Text as a JSON string, quotes included.
void AppendJsonString(std::string& Out, std::string_view Text);

class CJsonSink : public CReportSink {
  public:
    CJsonSink(CConsole& TheConsole, CClock& TheClock) : Console(TheConsole), Clock(TheClock) {}
    void Report(const CReport& R) override;

  private:
    // "2026-12-24T02:30:00+01:00" for the local time T.
    std::string IsoTime(EpochSeconds T);
    CConsole& Console;
    CClock& Clock;
    CNextSeen Last;
    std::string OutputText; // a take of a job's output, as written
    EpochSeconds IsoAt = 0; // the moment Iso shows
    std::string Iso;
};

} // namespace klumet
