#include "reports/log_sink.h"

#include "reports/report_kind.h"
#include "reports/report_text.h"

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
    if (const CDropCount N = Console.TakeDropped(); N.Any())
        Report({R.At, report::CDropped{N.Reports, N.OutputLines}});
    if (RepeatedStatus(R, Last)) return;
    // An ASCII marker where the locale's character set is not UTF-8: grep
    // must see text.
    const std::string_view Marker = Console.Utf8() ? Console.Marker() : "#";
    // Built piece by piece: GCC 12 at -O3 warns falsely about chains of +.
    std::string Priority;
    if (Console.Journal()) {
        Priority = '<';
        Priority += static_cast<char>('0' + PriorityOf(R));
        Priority += '>';
    }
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
        // One head for every line of the take: a job that floods its output
        // is read at the pace of a copy.
        // The buffer is kept from take to take.
        std::string Head = Priority;
        Head += ReportLine(Sep, Marker, R.At, OutputLine(Output->Name, Output->Stderr, {}));
        OutputText.clear();
        for (const std::string& Line : Output->Lines) {
            OutputText += Head;
            const size_t From = OutputText.size();
            OutputText += Line;
            for (size_t I = OutputText.find('\r', From); I != std::string::npos;
                 I = OutputText.find('\r', I + 1))
                OutputText[I] = ' ';
            OutputText += '\n';
        }
        return Console.WriteOutput(OutputText);
    }
    if (const auto* Status = std::get_if<report::CStatus>(&R.What)) {
        Add(NextText(Sep, *Status, R.At));
    } else {
        Add(Sentence(R));
    }
    Console.Write(Out);
}

} // namespace klumet
