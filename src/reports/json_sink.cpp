/*
 * Writes reports as JSON, one object to a line; a job's output gives one object for each of its
 * lines. Report builds the fields common to all kinds first, then those of the kind at hand, by
 * appending to a string. Text from jobs and reports passes through AppendJsonString, which turns
 * arbitrary bytes into a valid JSON string. Between calls the sink keeps the last formatted time,
 * the output buffer and what it needs to recognise a repeated status.
 */
#include "reports/json_sink.h"

#include "reports/report_kind.h"
#include "reports/report_text.h"
#include "rules/time_base.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace klumet {

// Gives the bytes of the character that Text starts with, or 0 if it is malformed or cut off by
// the end of Text. Text must not be empty, since its first byte is read at once.
size_t Utf8Length(std::string_view Text) {
    const auto B = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char C = B(0);
    if (C < 0x80) return 1;
    // The gaps are deliberate: 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only
    // start overlong forms, and 0xF5 and above would pass U+10FFFF.
    size_t N = C >= 0xC2 && C <= 0xDF   ? 2
               : C >= 0xE0 && C <= 0xEF ? 3
               : C >= 0xF0 && C <= 0xF4 ? 4
                                        : 0;
    if (N == 0 || Text.size() < N) return 0;
    for (size_t I = 1; I < N; ++I)
        if ((B(I) & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (C == 0xE0 && B(1) < 0xA0) return 0;
    // ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be 0x110000, one past the last
    // code point.
    if (C == 0xED && B(1) > 0x9F) return 0;
    if (C == 0xF0 && B(1) < 0x90) return 0;
    if (C == 0xF4 && B(1) > 0x8F) return 0;
    return N;
}

namespace {

// The length of the start of Text, in whole 8-byte words, that holds only
// printable ASCII other than '"' and '\\': bytes that go into JSON as they are.
size_t PlainWords(std::string_view Text) {
    constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    // Ones times a byte repeats it in all eight places, and XOR with that leaves a zero byte
    // wherever W holds it. The tests only ask whether some byte matches, so byte order does not
    // matter.
    const auto HasZero = [&](uint64_t V) { return ((V - Ones) & ~V & Highs) != 0; };
    size_t N = 0;
    for (uint64_t W; N + 8 <= Text.size(); N += 8) {
        // Copied because the text may start at an address not aligned for a uint64_t.
        std::memcpy(&W, Text.data() + N, 8);
        const bool Control = ((W - Ones * 0x20) & ~W & Highs) != 0; // a byte below 0x20
        // Adding 1 lifts 0x7F to 0x80. A carry out of 0xFF cannot mislead, as W itself already has
        // that byte's top bit set.
        const bool High = (((W + Ones) | W) & Highs) != 0;          // 0x7F and above
        if (Control || High || HasZero(W ^ (Ones * '"')) || HasZero(W ^ (Ones * '\\'))) break;
    }
    return N;
}

// The comma comes first, so the object must already hold a field. Name is not escaped and must be
// plain text.
void Field(std::string& Out, std::string_view Name) {
    Out += ",\"";
    Out += Name;
    Out += "\":";
}

void StringField(std::string& Out, std::string_view Name, std::string_view Value) {
    Field(Out, Name);
    AppendJsonString(Out, Value);
}

// The value, or null where there is none.
void NullableField(std::string& Out, std::string_view Name, bool Has, std::string_view Value) {
    if (Has) return StringField(Out, Name, Value);
    Field(Out, Name);
    Out += "null";
}

} // namespace

void AppendJsonString(std::string& Out, std::string_view Text) {
    Out += '"';
    while (!Text.empty()) {
        // A run of printable ASCII, the common case, goes in one piece.
        size_t Plain = PlainWords(Text);
        // Goes on byte by byte where the words stopped: in ab"c no whole word fits, so this counts
        // 2, ab is copied, and the next round escapes the quote.
        for (unsigned char P; Plain < Text.size() &&
                              (P = static_cast<unsigned char>(Text[Plain])) >= 0x20 && P < 0x7F &&
                              P != '"' && P != '\\';)
            ++Plain;
        if (Plain > 0) {
            Out.append(Text.substr(0, Plain));
            Text.remove_prefix(Plain);
            continue;
        }
        const unsigned char C = static_cast<unsigned char>(Text[0]);
        const size_t N = Utf8Length(Text);
        if (N == 0) {
            Out += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            // Only one byte is dropped, so a good character after it survives: E2 41 gives U+FFFD
            // and then A.
            Text.remove_prefix(1);
            continue;
        }
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += static_cast<char>(C);
        } else if (C < 0x20 || C == 0x7F) {
            char Escaped[8];
            std::snprintf(Escaped, sizeof Escaped, "\\u%04x", C);
            Out += Escaped;
        } else {
            Out.append(Text.substr(0, N));
        }
        Text.remove_prefix(N);
    }
    Out += '"';
}

std::string CJsonSink::IsoTime(EpochSeconds T) {
    // A job that floods its output gives many takes a second.
    if (T == IsoAt && !Iso.empty()) return Iso;
    const CDateTime D = DecodeSeconds(T);
    const int64_t Offset = Clock.UtcOffsetAt(T);
    // The sign is split off so that the division works on a positive number: -16200 gives 16200,
    // then 4 hours and 30 minutes, written -04:30.
    const int64_t Abs = Offset < 0 ? -Offset : Offset;
    char Text[40];
    std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<int>(D.Year), D.Month, D.Day, D.Hour, D.Minute, D.Second,
                  Offset < 0 ? '-' : '+', static_cast<int>(Abs / 3600),
                  static_cast<int>(Abs % 3600 / 60));
    IsoAt = T;
    Iso = Text;
    return Iso;
}

void CJsonSink::Report(const CReport& R) {
    // The loss is reported ahead of R, even when R is then skipped as a repeat. The inner call
    // takes the count again, so TakeDropped must hand out each count only once.
    if (const CDropCount N = Console.TakeDropped(); N.Any())
        Report({R.At, report::CDropped{N.Reports, N.OutputLines}});
    if (RepeatedStatus(R, Last)) return;
    std::string Head = "{\"time\":\"" + IsoTime(R.At) + "\"";
    StringField(Head, "event", EventNameOf(R));
    const EPriority Level = PriorityOf(R);
    StringField(Head, "level",
                Level == Error     ? "error"
                : Level == Warning ? "warning"
                : Level == Notice  ? "notice"
                                   : "info");
    std::string Out;
    if (const auto* Output = std::get_if<report::CJobOutput>(&R.What)) {
        // The fields before the text are the same for every line of the take;
        // the buffer is kept from take to take.
        StringField(Head, "job", Output->Name);
        StringField(Head, "stream", Output->Stderr ? "stderr" : "stdout");
        // Head now ends just before the value, so each line needs only its string and the closing
        // brace.
        Field(Head, "text");
        OutputText.clear();
        for (const std::string& Line : Output->Lines) {
            OutputText += Head;
            AppendJsonString(OutputText, Line);
            OutputText += "}\n";
        }
        return Console.WriteOutput(OutputText);
    }
    Out = Head;
    if (const auto* Start = std::get_if<report::CJobStart>(&R.What)) {
        StringField(Out, "job", Start->Name);
        StringField(Out, "command", Start->Command);
    } else if (const auto* End = std::get_if<report::CJobEnd>(&R.What)) {
        StringField(Out, "job", End->Name);
        Field(Out, "exit_status");
        // Exactly one of exit_status and signal is null: a job ended by a signal has no exit
        // status to give.
        Out += End->Signal.empty() ? std::to_string(End->ExitStatus) : "null";
        NullableField(Out, "signal", !End->Signal.empty(), End->Signal);
        char Seconds[32];
        std::snprintf(Seconds, sizeof Seconds, "%.1f", End->Seconds);
        Field(Out, "duration_s");
        Out += Seconds;
        if (End->TimedOut > 0) {
            Field(Out, "timed_out_after_s");
            Out += std::to_string(End->TimedOut);
        }
        if (End->Replaced) Field(Out, "replaced"), Out += "true";
    } else if (const auto* Held = std::get_if<report::CRunHeld>(&R.What)) {
        StringField(Out, "job", Held->Name);
    } else if (const auto* Status = std::get_if<report::CStatus>(&R.What)) {
        // MaxSeconds means that no run is due; it becomes null and is never formatted as a time.
        const bool Next = Status->NextAt != MaxSeconds;
        NullableField(Out, "next_job", !Status->NextJob.empty(), Status->NextJob);
        NullableField(Out, "next_at", Next, Next ? IsoTime(Status->NextAt) : std::string());
    }
    StringField(Out, "text",
                std::holds_alternative<report::CStatus>(R.What)
                    ? NextText({}, std::get<report::CStatus>(R.What), R.At)
                    : Sentence(R));
    Out += "}\n";
    Console.Write(Out);
}

} // namespace klumet
