#include "events/reporter.h"

#include "events/report.h"
#include "rules/clock.h"
#include "rules/number_text.h"

#include <cmath>

namespace klumet {

void CReporter::Line(EpochSeconds T, std::string_view Text, bool AfterStatus) {
    if (LogMode) {
        // One line each, whatever the text holds.
        std::string Flat(Text);
        for (char& C : Flat)
            if (C == '\r' || C == '\n') C = ' ';
        Console.Write(ReportLine(Sep, Console.Marker(), NowSeconds(Clock), Flat) + "\n");
        return;
    }
    Console.Write((AfterStatus ? "\r\n" : "") + ReportLine(Sep, Console.Marker(), T, Text) +
                  "\r\n");
}

void CReporter::Now(std::string_view Text, bool AfterStatus) {
    Line(NowSeconds(Clock), Text, AfterStatus);
}

void CReporter::Status(EpochSeconds T, int32_t SmallestWait, int32_t Sleep) {
    if (!LogMode) {
        Console.Write(StatusLine(Timestamp(Sep, T), Console.Marker(), SmallestWait, Sleep));
        return;
    }
    // A countdown that repeats every pass says nothing new in a log: only a
    // change of the moment itself is written.
    const int64_t NextEvent = int64_t{T} + SmallestWait;
    if (NextEvent == LastNextEvent) return;
    LastNextEvent = NextEvent;
    Line(T, StatusText(SmallestWait, Sleep));
}

namespace {

// "[name]" followed by Rest; built by appending (GCC 12 at -O3 warns falsely
// about chains of operator+ here).
std::string Named(std::string_view Name, std::string_view Rest) {
    std::string Text = "[";
    Text += Name;
    Text += ']';
    Text += Rest;
    return Text;
}

} // namespace

void CReporter::JobStart(EpochSeconds T, std::string_view Name, std::string_view Command) {
    LastNextEvent = INT64_MIN; // after a job, the next status is always worth a line
    std::string Rest = LogMode ? " started: " : "\r\n";
    Rest += Command;
    Line(T, Named(Name, Rest), !LogMode);
}

void CReporter::JobEnd(std::string_view Name, int ExitStatus, std::string_view Signal,
                       double Seconds) {
    const bool Failed = ExitStatus != 0 || !Signal.empty();
    if (!Failed && !LogMode) return;
    std::string Rest = Failed ? " failed: " : " ended: ";
    Rest += JobOutcome(ExitStatus, Signal, Seconds);
    Now(Named(Name, Rest));
}

std::string StatusText(int32_t SmallestWait, int32_t Sleep) {
    std::string Text;
    AppendInt(Text, SmallestWait);
    Text += "s till next possible event (sleeping ";
    AppendInt(Text, Sleep);
    Text += "s)";
    return Text;
}

std::string StatusLine(const std::string& Stamp, std::string_view Marker, int32_t SmallestWait,
                       int32_t Sleep) {
    std::string Line = "\r" + Stamp + " ";
    Line += Marker;
    Line += ' ';
    Line += StatusText(SmallestWait, Sleep);
    Line += "   \b\b\b";
    return Line;
}

std::string JobOutcome(int ExitStatus, std::string_view Signal, double Seconds) {
    std::string Text = Signal.empty() ? "exit status " + std::to_string(ExitStatus)
                                      : "killed by " + std::string(Signal);
    const long long Tenths = std::llround(std::max(Seconds, 0.0) * 10);
    Text += " after " + std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + " s";
    return Text;
}

} // namespace klumet
