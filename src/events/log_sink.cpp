#include "events/log_sink.h"

#include "events/report_text.h"

namespace klumet {

void CLogSink::Report(const CReport& R) {
    if (const size_t N = Console.TakeDropped(); N > 0) Report({R.At, report::CDropped{N}});
    if (std::holds_alternative<report::CJobStart>(R.What)) {
        LastNextEvent = INT64_MIN; // after a job, the next status is always worth a line
    } else if (const auto* Status = std::get_if<report::CStatus>(&R.What)) {
        const int64_t NextEvent = int64_t{Status->Pass} + Status->SmallestWait;
        if (NextEvent == LastNextEvent) return;
        LastNextEvent = NextEvent;
    }
    // One line each, whatever the text holds.
    std::string Text = Sentence(R);
    for (char& C : Text)
        if (C == '\r' || C == '\n') C = ' ';
    Console.Write(ReportLine(Sep, Console.Marker(), R.At, Text) + "\n");
}

} // namespace klumet
