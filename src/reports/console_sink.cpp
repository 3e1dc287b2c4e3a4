#include "reports/console_sink.h"

#include "reports/report_text.h"
#include "rules/clock.h"

namespace klumet {

void CConsoleSink::Line(EpochSeconds T, std::string_view Text, bool AfterStatus) {
    // The status line has no end of its own: whatever follows it ends it.
    Console.Write((AfterStatus || StatusOpen ? "\r\n" : "") +
                  ReportLine(Sep, Console.Marker(), T, Text) + "\r\n");
    StatusOpen = false;
}

void CConsoleSink::Report(const CReport& R) {
    if (const CDropCount N = Console.TakeDropped(); N.Any())
        Report({R.At, report::CDropped{N.Reports, N.OutputLines}});
    // Lines within a pass carry the pass's time; the rewrite carries the
    // lastwrite it recorded.
    if (const auto* Start = std::get_if<report::CJobStart>(&R.What)) {
        std::string Text = "[";
        Text += Start->Name;
        Text += "]\r\n";
        Text += Start->Command;
        Line(Start->Due, Text, true);
    } else if (const auto* NotStarted = std::get_if<report::CJobNotStarted>(&R.What)) {
        Line(NotStarted->Due, Sentence(R));
    } else if (const auto* End = std::get_if<report::CJobEnd>(&R.What)) {
        if (End->Outcome() != report::CJobEnd::Ended) Line(R.At, Sentence(R));
    } else if (const auto* Rewritten = std::get_if<report::CRewritten>(&R.What)) {
        Line(Rewritten->LastWrite, Sentence(R));
    } else if (const auto* Status = std::get_if<report::CStatus>(&R.What)) {
        Console.Write(StatusLine(Timestamp(Sep, Status->Pass), Console.Marker(),
                                 Status->SmallestWait, Status->Sleep));
        StatusOpen = true;
    } else if (std::holds_alternative<report::CNothingScheduled>(R.What) ||
               std::holds_alternative<report::CJobOutput>(R.What)) {
        // The console's status says so, and its jobs write to the terminal.
    } else {
        Line(R.At, Sentence(R), std::holds_alternative<report::CQuitting>(R.What));
    }
}

} // namespace klumet
