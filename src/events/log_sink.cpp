#include "events/log_sink.h"

#include "events/report_kind.h"
#include "events/report_text.h"

namespace klumet {

bool RepeatedStatus(const CReport& R, CNextSeen& Last) {
    if (std::holds_alternative<report::CJobStart>(R.What)) {
        Last = {}; // after a job, the next status is always worth a line
    } else if (std::holds_alternative<report::CNothingScheduled>(R.What)) {
        Last = {true, {}, MaxSeconds}; // said already: nothing will come
    } else if (const auto* Status = std::get_if<report::CStatus>(&R.What)) {
        const CNextSeen Now{true, std::string(Status->NextJob), Status->NextAt};
        if (Now.Job == Last.Job && Now.At == Last.At && Last.Seen) return true;
        Last = Now;
    }
    return false;
}

void CLogSink::Report(const CReport& R) {
    if (const size_t N = Console.TakeDropped(); N > 0) Report({R.At, report::CDropped{N}});
    if (RepeatedStatus(R, Last)) return;
    // An ASCII marker where the locale's character set is not UTF-8: grep
    // must see text.
    const std::string_view Marker = Console.Utf8() ? Console.Marker() : "#";
    const std::string Priority =
        Console.Journal() ? "<" + std::to_string(PriorityOf(R)) + ">" : std::string();
    std::string Out;
    auto Add = [&](std::string Text) {
        // One line each, whatever the text holds.
        for (char& C : Text)
            if (C == '\r' || C == '\n') C = ' ';
        Out += Priority;
        Out += ReportLine(Sep, Marker, R.At, Text);
        Out += '\n';
    };
    if (const auto* Output = std::get_if<report::CJobOutput>(&R.What)) {
        for (const std::string& Line : Output->Lines)
            Add(OutputLine(Output->Name, Output->Stderr, Line));
    } else if (const auto* Status = std::get_if<report::CStatus>(&R.What)) {
        Add(NextText(Sep, *Status, R.At));
    } else {
        Add(Sentence(R));
    }
    Console.Write(Out);
}

} // namespace klumet
