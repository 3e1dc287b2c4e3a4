/*
 * Turns a systemd timer and its service into one klumet event section, or refuses with a reason.
 * ReadUnit splits both texts into keys; SectionLinesOf makes the command, folder and environment
 * lines from the service; ReadCalendar turns an OnCalendar= expression into bit sets, from which
 * RulesOf makes timer lines and CalendarRuns the moments systemd would run at. Prove then holds
 * the finished section against those moments. The string Why links the steps: once it is filled,
 * the rules and the proof are skipped and the result is a refusal. ImportTimerFile reads the two
 * files and hands the result to Emit.
 */
#include "check/timer_import.h"

#include "check/import_proof.h"
#include "host/posix_files.h"
#include "rules/clock.h"
#include "rules/zone_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace klumet {

namespace {

std::string Lower(std::string T) {
    for (char& C : T) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return T;
}

// A boolean that systemd reads as true.
bool Yes(const std::string& Value) {
    const std::string V = Lower(Value);
    return V == "1" || V == "yes" || V == "y" || V == "true" || V == "t" || V == "on";
}

// A time span of none: empty (the default), or 0 in any unit.
bool NoTime(const std::string& Value) {
    // A digit must be there, and none from 1 to 9: "0" and "0min 0s" are no time, "10s" has a 1,
    // and "infinity" has no digit and so counts as a delay.
    const bool Digits =
        std::any_of(Value.begin(), Value.end(), [](char C) { return C >= '0' && C <= '9'; });
    return Value.empty() || (Digits && std::none_of(Value.begin(), Value.end(),
                                                    [](char C) { return C >= '1' && C <= '9'; }));
}

// Reads an unsigned whole number of one to four digits; the cap on the length keeps std::stoi from
// throwing on a number too large. V is left as it was on failure.
bool Number(const std::string& T, int& V) {
    if (T.empty() || T.size() > 4 ||
        !std::all_of(T.begin(), T.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return false;
    V = std::stoi(T);
    return true;
}

// One component of a calendar event: "*", values, "a..b" ranges and "/n"
// repetitions, comma-separated, within Low to High.
bool Component(const std::string& Text, int Low, int High, std::vector<int>& Out,
               std::string& Why) {
    std::stringstream Items(Text);
    for (std::string Item; std::getline(Items, Item, ',');) {
        const size_t Slash = Item.find('/');
        const std::string Range = Item.substr(0, Slash);
        int From = Low, To = High, Step = 1;
        if (Range != "*") {
            const size_t Dots = Range.find("..");
            if (!Number(Range.substr(0, Dots), From) ||
                (Dots != std::string::npos && !Number(Range.substr(Dots + 2), To)))
                return Why = "\"" + Item + "\" is no value, range or repetition klumet reads",
                       false;
            // A lone value is a range of one, but with a repetition it is a start and High stays
            // the end: "5" gives 5, while "5/20" in minutes gives 5, 25 and 45.
            if (Dots == std::string::npos && Slash == std::string::npos) To = From;
        }
        // A step of 0 would keep the loop below on the same value for ever, so it is refused here.
        if (Slash != std::string::npos && (!Number(Item.substr(Slash + 1), Step) || Step == 0))
            return Why = "\"" + Item + "\": the repetition must be a whole number from 1", false;
        if (From < Low || To > High || From > To)
            return Why = "\"" + Item + "\" lies outside " + std::to_string(Low) + " to " +
                         std::to_string(High),
                   false;
        for (int V = From; V <= To; V += Step) Out.push_back(V);
    }
    return true;
}

bool Weekdays(const std::string& Text, std::bitset<7>& Days, std::string& Why) {
    // systemd takes a day's short name or its whole one, in any case.
    static const char* const Names[][2] = {
        {"sun", "sunday"},   {"mon", "monday"}, {"tue", "tuesday"}, {"wed", "wednesday"},
        {"thu", "thursday"}, {"fri", "friday"}, {"sat", "saturday"}};
    const auto Day = [&](const std::string& W) {
        for (int D = 0; D < 7; ++D)
            if (Lower(W) == Names[D][0] || Lower(W) == Names[D][1]) return D;
        return -1;
    };
    std::stringstream Items(Text);
    for (std::string Item; std::getline(Items, Item, ',');) {
        const size_t Dots = Item.find("..");
        const int From = Day(Item.substr(0, Dots)),
                  To = Dots == std::string::npos ? From : Day(Item.substr(Dots + 2));
        if (From < 0 || To < 0) return Why = "\"" + Item + "\" is no day of the week", false;
        // Goes round the week and tests for the end after setting the bit, so that a range may
        // pass Saturday: "Fri..Mon" sets 5, 6, 0 and 1. A single day stops after one turn.
        for (int D = From;; D = (D + 1) % 7) {
            Days.set(static_cast<size_t>(D));
            if (D == To) break;
        }
    }
    return true;
}

// The first character of an ExecStart= line that klumet's shell would read
// and systemd hands to the program as it stands (outside quotes, or a
// backquote or backslash anywhere); 0 for none.
char ShellOnly(const std::string& Line) {
    // The quote that is open, or 0. Most characters count outside quotes alone, yet a backslash is
    // returned from within either kind, and a backquote from within double quotes, where a shell
    // still acts on it.
    char Quote = 0;
    for (char C : Line) {
        if (C == '\\' || (C == '`' && Quote != '\'')) return C;
        if (Quote != 0) {
            Quote = C == Quote ? 0 : Quote;
        } else if (C == '\'' || C == '"') {
            Quote = C;
        } else if (C != 0 && std::string_view("|&;<>()*?[]~#").find(C) != std::string_view::npos) {
            return C;
        }
    }
    return 0;
}

// Keys and Lines run in parallel: Lines[I] is the line where Keys[I] began. Repeated keys stay
// separate entries, because several OnCalendar= or ExecStart= lines add up and an empty one clears
// those before it.
struct CUnit {
    std::vector<std::pair<std::string, std::string>> Keys; // "Section.Key", value, in order
    std::vector<size_t> Lines;
};

// A unit file's keys, with their sections; lines joined at a final "\".
// A line ends, as systemd reads it, at an LF, a CR LF or a CR.
CUnit ReadUnit(const std::string& Text) {
    CUnit U;
    std::string Lines;
    // A CR before an LF is dropped and the LF kept; a CR alone, or at the end of the text, becomes
    // an LF. So getline below meets one kind of line end and the line numbers stay right.
    for (size_t I = 0; I < Text.size(); ++I)
        if (Text[I] != '\r')
            Lines += Text[I];
        else if (I + 1 == Text.size() || Text[I + 1] != '\n')
            Lines += '\n';
    std::istringstream In(Lines);
    std::string Section, Line;
    for (size_t No = 1; std::getline(In, Line); ++No) {
        const size_t At = No;
        while (!Line.empty() && Line.back() == '\\') {
            std::string More;
            if (!std::getline(In, More)) break;
            ++No;
            Line.pop_back();
            Line += " " + More;
        }
        const size_t First = Line.find_first_not_of(" \t");
        if (First == std::string::npos || Line[First] == '#' || Line[First] == ';') continue;
        if (Line[First] == '[') {
            // For "[Timer]" this takes the 5 characters after the bracket. Without a closing
            // bracket the length wraps to a huge number and substr takes the rest of the line.
            Section = Line.substr(First + 1, Line.find(']') - First - 1);
            continue;
        }
        const size_t Is = Line.find('=');
        if (Is == std::string::npos) continue;
        std::string Key = Line.substr(First, Is - First), Value = Line.substr(Is + 1);
        while (!Key.empty() && std::isspace(static_cast<unsigned char>(Key.back()))) Key.pop_back();
        Value.erase(0, Value.find_first_not_of(" \t") == std::string::npos
                           ? Value.size()
                           : Value.find_first_not_of(" \t"));
        U.Keys.emplace_back(Section + "." + Key, Value);
        U.Lines.push_back(At);
    }
    return U;
}

// The service as an event's lines: its ExecStart= lines one after the other
// as the command, WorkingDirectory= as folder=, Environment= as
// environment= (which reads them as systemd does); empty with Why when it
// cannot be.
std::string SectionLinesOf(const CUnit& Service, std::string& Why, std::string& User) {
    std::string Folder, Variables;
    // ExecStartPre=, ExecStart=, ExecStartPost=: each line, and whether its
    // failure is ignored.
    std::vector<std::pair<std::string, bool>> Runs[3];
    for (const auto& [Key, Value] : Service.Keys) {
        const int Stage = Key == "Service.ExecStartPre"    ? 0
                          : Key == "Service.ExecStart"     ? 1
                          : Key == "Service.ExecStartPost" ? 2
                                                           : -1;
        const std::string Name = Key.substr(Key.find('.') + 1) + "=";
        if ((Stage >= 0 || Key == "Service.WorkingDirectory" || Key == "Service.Environment") &&
            !Writable(Value))
            return Why = Name + " with a Ctrl-Z: klumet's file would end there", "";
        if ((Key == "Service.WorkingDirectory" || Key == "Service.Environment") &&
            Value.find('%') != std::string::npos)
            return Why = "a % specifier in " + Name + ": systemd replaces it, klumet would not", "";
        if (Key == "Service.WorkingDirectory" && !Value.empty()) {
            Folder = Value[0] == '-' ? Value.substr(1) : Value;
            if (Folder.empty() || Folder[0] != '/')
                return Why = "WorkingDirectory=" + Value + ": klumet's folder= takes a path from /",
                       "";
        } else if (Key == "Service.Environment") {
            Variables += (Variables.empty() ? "" : " ") + Value;
        } else if (Key == "Service.User") {
            User = Value;
        } else if (Key == "Service.ExecCondition" && !Value.empty()) {
            return Why = "ExecCondition= skips a run when it fails: klumet has no equivalent", "";
        } else if (Key == "Service.EnvironmentFile" && !Value.empty()) {
            return Why = "EnvironmentFile=: klumet's environment= takes the variables "
                         "themselves (write them as Environment=)",
                   "";
        } else if (Stage >= 0 && Value.empty()) {
            Runs[Stage].clear(); // as systemd: an empty one clears those before it
        } else if (Stage >= 0) {
            std::string Line = Value;
            // Value is not empty here, since the branch before took that case, so Line[0] exists.
            // The dash has to be noted before the loop strips it.
            const bool Ignored = Line[0] == '-'; // its failure counts as success
            while (!Line.empty() && Line[0] == '-') Line.erase(0, 1);
            if (!Line.empty() && std::string("@+!:|").find(Line[0]) != std::string::npos)
                return Why = Name + " with the prefix " + Line.substr(0, 1) +
                             ": klumet has no equivalent",
                       "";
            if (Line.find('%') != std::string::npos)
                return Why = "a % specifier in " + Name +
                             ": systemd replaces it, klumet's shell "
                             "would not",
                       "";
            if (const char C = ShellOnly(Line); C != 0)
                return Why = Name + " with \"" + C +
                             "\": systemd hands it to the program as it stands, klumet's shell "
                             "would read it",
                       "";
            Runs[Stage].emplace_back(Line, Ignored);
        }
    }
    if (Runs[1].empty()) return Why = "the service has no ExecStart=", "";
    // One after the other, each on the success of those before, as a
    // oneshot service runs them; a failure that systemd ignores goes on.
    std::vector<std::pair<std::string, bool>> All;
    for (const auto& Stage : Runs) All.insert(All.end(), Stage.begin(), Stage.end());
    std::string Run;
    // Joins with "&&", so a failure ends the chain. ExecStartPre=-/bin/a and ExecStart=/bin/b give
    // "{ /bin/a || true; } && /bin/b"; the braces keep "|| true" to this one command, or it would
    // also excuse a failure before it.
    for (size_t I = 0; I < All.size(); ++I)
        Run += (I == 0 ? "" : " && ") + (All[I].second && I + 1 < All.size()
                                             ? "{ " + All[I].first + " || true; }"
                                             : All[I].first);
    return "command=" + Run + "\r\n" + (Folder.empty() ? "" : "folder=" + Folder + "\r\n") +
           (Variables.empty() ? "" : "environment=" + Variables + "\r\n");
}

} // namespace

// Sorts the blank-separated words into weekdays, date, time and zone, fills in what is left out
// and sets one bit per chosen value. E must come in fresh: months, days, hours and minutes are
// added to, not cleared, and on failure E may be partly filled. *Zone is left alone when the
// expression names no zone or klumet's own, so the caller starts with an empty string.
bool ReadCalendar(const std::string& Expression, const std::string& ZoneName, CCronEntry& E,
                  std::string& Why, std::string* Zone) {
    static const char* const Shorthands[][2] = {{"minutely", "*-*-* *:*:00"},
                                                {"hourly", "*-*-* *:00:00"},
                                                {"daily", "*-*-* 00:00:00"},
                                                {"monthly", "*-*-01 00:00:00"},
                                                {"weekly", "Mon *-*-* 00:00:00"},
                                                {"yearly", "*-01-01 00:00:00"},
                                                {"annually", "*-01-01 00:00:00"},
                                                {"quarterly", "*-01,04,07,10-01 00:00:00"},
                                                {"semiannually", "*-01,07-01 00:00:00"}};
    std::string Text = Expression;
    for (const auto& S : Shorthands)
        if (Lower(Expression) == S[0]) Text = S[1];
    std::istringstream In(Text);
    std::vector<std::string> Words;
    for (std::string W; In >> W;) Words.push_back(W);
    std::string Date = "*-*-*", Time = "00:00:00";
    E.Weekdays.set();
    for (size_t I = 0; I < Words.size(); ++I) {
        // The order of these tests matters. A date with a repetition such as "*-*-1/5" holds a "/"
        // and must be taken before the zone test, and a zone such as America/Port-au-Prince holds
        // a "-" but starts with a letter, so it is not taken for a date.
        const std::string& W = Words[I];
        if (W.find(':') != std::string::npos)
            Time = W;
        else if (W.find('-') != std::string::npos &&
                 (std::isdigit(static_cast<unsigned char>(W[0])) || W[0] == '*'))
            Date = W;
        else if (I + 1 == Words.size() && I > 0 &&
                 (W.find('/') != std::string::npos || W == "UTC")) {
            // klumet's own zone needs no tz= line, so it is accepted without touching *Zone; "UTC"
            // is matched to the name Etc/UTC.
            const bool Own = W == ZoneName || (W == "UTC" && ZoneName == "Etc/UTC");
            if (!Own && Zone != nullptr)
                *Zone = W == "UTC" ? "Etc/UTC" : W;
            else if (!Own)
                return Why = "the zone " + W + " is not the one klumet runs in here (" +
                             (ZoneName.empty() ? std::string("unknown") : ZoneName) + ")",
                       false;
        } else if (I == 0) {
            E.Weekdays.reset();
            if (!Weekdays(W, E.Weekdays, Why)) return false;
        } else {
            return Why = "\"" + W + "\" is no part of a calendar event klumet reads", false;
        }
    }
    if (Date.find('~') != std::string::npos)
        return Why = "\"~\" counts days from a month's end: not imported", false;
    std::vector<std::string> D, T;
    const auto Split = [](const std::string& Whole, char At) {
        std::vector<std::string> Parts;
        std::stringstream S(Whole);
        for (std::string Part; std::getline(S, Part, At);) Parts.push_back(Part);
        return Parts;
    };
    D = Split(Date, '-'), T = Split(Time, ':');
    if (D.size() == 2) D.insert(D.begin(), "*");
    if (T.size() == 2) T.push_back("00");
    if (D.size() != 3 || T.size() != 3)
        return Why = "\"" + Expression + "\" is no calendar event klumet reads", false;
    if (D[0] != "*") return Why = "a year (" + D[0] + "): klumet's rules repeat every year", false;
    int Second = -1;
    if (!Number(T[2], Second) || Second != 0)
        return Why = "seconds \"" + T[2] + "\": the import counts whole minutes, as cron does",
               false;
    std::vector<int> Months, Dates, Hours, Minutes;
    if (!Component(D[1], 1, 12, Months, Why) || !Component(D[2], 1, 31, Dates, Why) ||
        !Component(T[0], 0, 23, Hours, Why) || !Component(T[1], 0, 59, Minutes, Why))
        return false;
    for (int V : Months) E.Months.set(static_cast<size_t>(V));
    for (int V : Dates) E.Days.set(static_cast<size_t>(V));
    for (int V : Hours) E.Hours.set(static_cast<size_t>(V));
    for (int V : Minutes) E.Minutes.set(static_cast<size_t>(V));
    // Cron runs on either one when both are restricted; with this flag "Mon *-*-01" chooses a
    // first of the month that is a Monday.
    E.DayStar = true; // the day of the week and the date must both hold
    return true;
}

// Goes over the expressions twice. The first pass settles whether they can be read and share one
// zone; the second, once that zone is loaded, gathers the rules and the expected runs. The section
// is then built and proven, and reaches Out.File unless a reason to refuse has come up. Status is
// 1 for a refusal, a reported difference or a Persistent= warning.
CImport ImportSystemdTimer(const std::string& Name, const std::string& TimerText,
                           const std::string& ServiceText, const CImportSettings& Settings) {
    CImport Out;
    const CUnit Timer = ReadUnit(TimerText);
    const int64_t Horizon = ProofSpan(Settings);
    std::vector<std::string> Expressions;
    size_t Line = 0;
    std::string Why;
    for (size_t I = 0; I < Timer.Keys.size(); ++I) {
        const auto& [Key, Value] = Timer.Keys[I];
        if (Key == "Timer.OnCalendar") {
            if (Value.empty())
                Expressions.clear();
            else
                Expressions.push_back(Value), Line = Line == 0 ? Timer.Lines[I] : Line;
        } else if (Key == "Timer.OnBootSec" || Key == "Timer.OnStartupSec" ||
                   Key == "Timer.OnActiveSec" || Key == "Timer.OnUnitActiveSec" ||
                   Key == "Timer.OnUnitInactiveSec") {
            // Reading goes on after this, so a later Persistent= still gives its warning, and of
            // several reasons the last one is reported.
            Why = Key.substr(6) + "= counts from the boot or a unit's run: klumet has no such rule";
        } else if (Key == "Timer.RandomizedDelaySec" && !NoTime(Value)) {
            Why = "RandomizedDelaySec= delays each run at random: klumet runs on the second";
        } else if (Key == "Timer.Persistent" && Yes(Value)) {
            Out.Messages += Settings.Source + ":" + std::to_string(Timer.Lines[I]) +
                            ": warning: Persistent=true runs a start missed while the machine was "
                            "off when it comes "
                            "back; klumet makes none up (its window is the minute of the start)\n";
            Out.Status = 1;
        }
    }
    if (Expressions.empty() && Why.empty()) Why = "no OnCalendar=";
    std::string User, Lines;
    if (Why.empty()) Lines = SectionLinesOf(ReadUnit(ServiceText), Why, User);
    // An expression's zone other than klumet's becomes the event's tz=, and
    // its rules and proof are counted in it; one event has one zone.
    std::string ZoneName;
    std::unique_ptr<CZone> Own;
    // Named stays empty for klumet's own zone, so an expression without a zone and one that names
    // klumet's agree, while "09:00 Asia/Tokyo" followed by "10:00" is refused. With no
    // Settings.Zones to load another zone from, ReadCalendar gets no place to put it and refuses
    // it.
    for (size_t I = 0; I < Expressions.size() && Why.empty(); ++I) {
        CCronEntry E;
        std::string Named;
        if (!ReadCalendar(Expressions[I], Settings.ZoneName, E, Why,
                          Settings.Zones != nullptr ? &Named : nullptr))
            break;
        if (I > 0 && Named != ZoneName)
            Why = "OnCalendar=" + Expressions[I] + ": its zone is not the one of " +
                  Expressions[0] + ", and klumet's event has one zone (tz=)";
        ZoneName = Named;
    }
    // ZoneName is filled just when Settings.Zones is set, so the pointer is not null here.
    // MakeZone runs after a successful Read, and the inner reason ends up in the brackets.
    if (Why.empty() && !ZoneName.empty()) {
        CZoneData Data;
        if (!Settings.Zones->Read(ZoneName, Data, Why) ||
            (Own = MakeZone(std::move(Data), Why)) == nullptr)
            Why = "the zone " + ZoneName + " cannot be read (" + Why + ")";
    }
    // Built after a refusal too, then from Settings.Zone if no other zone was loaded. The table
    // reaches a day beyond the proof span at both ends, which leaves room for the difference
    // between UTC and local time.
    const CZoneTable Zone(Own ? *Own : *Settings.Zone, Settings.Utc - 86400,
                          Settings.Utc + Horizon + 86400);
    const EpochSeconds Now = Clamp(Zone.LocalAt(Settings.Utc));
    std::vector<CCronRun> Expected;
    std::vector<std::string> Timers;
    int32_t Pause = INT32_MAX;
    const std::vector<CJumpSpan> Spans = SpansOf(Zone);
    for (const std::string& X : Expressions) {
        if (!Why.empty()) break;
        CCronEntry E;
        std::string Named;
        // Read again into a fresh entry, now that the spans of the right zone are known. The zone
        // was accepted in the first pass, so Named is not looked at.
        if (!ReadCalendar(X, Settings.ZoneName, E, Why, &Named)) break;
        const CCronRules R = RulesOf(E, Now, Spans, false);
        if (!R.Refused.empty()) {
            Why = "OnCalendar=" + X + ": " + R.Refused;
            break;
        }
        Timers.insert(Timers.end(), R.Timers.begin(), R.Timers.end());
        Pause = std::min(Pause, R.Pause);
        // The expected moments come from the fields and not from the timer lines made of them, so
        // that the proof compares two separate results.
        const auto Runs = CalendarRuns(E, Zone, Settings.Utc, Settings.Utc + Horizon, MaxProofRuns);
        Expected.insert(Expected.end(), Runs.begin(), Runs.end());
    }
    // One elapse for a moment that several expressions give.
    std::sort(Expected.begin(), Expected.end(),
              [](const CCronRun& A, const CCronRun& B) { return A.Real < B.Real; });
    // std::unique drops neighbours alone, which is why the sort comes first. "*:00" and "*:0/30"
    // both give 10:00, and one run of it is kept.
    Expected.erase(
        std::unique(Expected.begin(), Expected.end(),
                    [](const CCronRun& A, const CCronRun& B) { return A.Real == B.Real; }),
        Expected.end());
    std::string Body;
    for (const std::string& X : Expressions) Body += "; OnCalendar=" + Visible(X) + "\r\n";
    std::string Section = "[" + Name + "]\r\n" + Lines + "pause=" + std::to_string(Pause) + "\r\n" +
                          (ZoneName.empty() ? "" : "tz=" + ZoneName + "\r\n");
    for (const std::string& T : Timers) Section += "timer=" + T + "\r\n";
    CProof P;
    if (Why.empty()) {
        // Takes the section as the text that goes into the file, so a change to its lines has to
        // be made before this call.
        P = Prove(Expected, "systemd", Section, Zone, Settings, Line);
        if (!P.Outside.empty())
            Why = "klumet's runs of its rules differ from systemd's at " + P.Outside;
    }
    const std::string At = Settings.Source + ":" + std::to_string(Line) + ": ";
    if (!Why.empty()) {
        Out.Messages += At + "refused: " + Why + "\n";
        Out.File = "; refused: " + Visible(Why) + "\r\n" + Body;
        Out.Status = 1;
        return Out;
    }
    bool Differs = false; // a warning alone leaves the runs exact
    // Said and Told go together by index. A note leaves the status alone; a difference sets it to
    // 1. Differs is kept apart from Status, which a Persistent= warning may have set already.
    for (size_t I = 0; I < P.Said.size(); ++I) {
        Body += std::string(P.Told[I].Differs ? "; differs: " : "; note: ") + P.Said[I] + "\r\n";
        Out.Messages +=
            At + "[" + Name + "]: " + (P.Told[I].Differs ? "" : "note: ") + P.Said[I] + "\n";
        if (P.Told[I].Differs) Out.Status = 1, Differs = true;
    }
    Out.Told = P.Told;
    Out.File = HeadOf(Settings, "systemd", User, "the service runs as") + Body + Section;
    Out.Messages +=
        Settings.Source + ": imported " + (Differs ? "with the differences above" : "exactly") +
        "; proven against systemd's runs up to " +
        Timestamp(Settings.Sep, Clamp(Zone.LocalAt(Settings.Utc + Horizon))).substr(0, 10) + "\n";
    return Out;
}

// Returns 2 when one of the two files cannot be read, with a message on standard error; otherwise
// what Emit returns. Settings is a copy, so setting Source does not reach the caller.
int ImportTimerFile(const std::string& Path, CImportSettings Settings) {
    const CReadResult Timer = CPosixFiles().Read(Path);
    if (!Timer.Ok()) {
        std::fprintf(stderr, "klumet-check: cannot read %s: %s\n", Path.c_str(),
                     Timer.Error.c_str());
        return 2;
    }
    const std::string Folder =
        Path.rfind('/') == std::string::npos ? "" : Path.substr(0, Path.rfind('/') + 1);
    std::string Base = Path.substr(Folder.size());
    if (Base.size() > 6 && Base.ends_with(".timer")) Base.erase(Base.size() - 6);
    std::string Service = Base + ".service";
    // The temporary unit lives until the loop ends, as the range is bound to its member. Of
    // several Unit= lines the last one holds.
    for (const auto& [Key, Value] : ReadUnit(Timer.Text).Keys)
        if (Key == "Timer.Unit") Service = Value;
    const CReadResult Unit = CPosixFiles().Read(Folder + Service);
    if (!Unit.Ok()) {
        std::fprintf(stderr, "klumet-check: cannot read the timer's service %s: %s\n",
                     (Folder + Service).c_str(), Unit.Error.c_str());
        return 2;
    }
    Settings.Source = Path;
    return Emit(ImportSystemdTimer(Base, Timer.Text, Unit.Text, Settings));
}

} // namespace klumet
