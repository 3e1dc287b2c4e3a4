#include "check/export_units.h"

#include "check/trap_warnings.h"
#include "config/config_loader.h"
#include "events/job_starter.h"
#include "events/json_sink.h"
#include "rules/clock.h"

#include <cstdio>
#include <set>

namespace klumet {

namespace {

// A word in a unit file's command line: double-quoted, with the escapes
// systemd reads back ("\\", "\"", "\xNN"), "%%" for a percent sign (a
// specifier otherwise) and "$$" for a dollar sign (a variable otherwise).
std::string UnitWord(std::string_view Word) {
    std::string Out = "\"";
    for (const char C : Word) {
        const auto B = static_cast<unsigned char>(C);
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += C;
        } else if (C == '%') {
            Out += "%%";
        } else if (C == '$') {
            Out += "$$";
        } else if (B < 0x20 || B >= 0x7F) {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02x", B);
            Out += Hex;
        } else {
            Out += C;
        }
    }
    return Out + "\"";
}

// A path or value on a unit line: only the specifiers need escaping.
std::string UnitValue(std::string_view Value) {
    std::string Out;
    for (const char C : Value) Out += C == '%' ? std::string("%%") : std::string(1, C);
    return Out;
}

// "klumet-" and the name in the characters a unit or object name may hold.
std::string SafeName(const std::string& Name, bool Kubernetes) {
    std::string Out = "klumet-";
    for (const char C : Name) {
        const bool Letter = (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9');
        const bool Upper = C >= 'A' && C <= 'Z';
        if (Kubernetes)
            Out += Letter ? C : Upper ? static_cast<char>(C - 'A' + 'a') : '-';
        else
            Out += Letter || Upper || C == '_' || C == '.' || C == '-' ? C : '_';
    }
    if (Kubernetes) {
        while (Out.size() > 52 || Out.back() == '-') Out.pop_back(); // a CronJob's name: 52 at most
    }
    return Out;
}

// The rule's step to its next start, in seconds (a once rule: none).
int64_t StepOf(const CRule& R) {
    const CRule::CStep S = R.StartAfter(R.Start);
    return S.Next == R.Start ? INT64_MAX : int64_t{S.Next} - R.Start;
}

std::string ServiceText(const CEvent& E, const CConfig& Config, const CExportSettings& S,
                        const std::string& File) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about chains of +.
    std::string Text;
    for (const std::string_view Piece :
         {std::string_view("# ["), std::string_view(E.Name), std::string_view("] of "), std::string_view(File),
          std::string_view(", as klumet-check --export systemd wrote it.\n[Unit]\nDescription=klumet job [")})
        Text += Piece;
    Text += UnitValue(E.Name);
    Text += "]\n\n[Service]\nType=oneshot\nWorkingDirectory=";
    Text += UnitValue(S.Folder);
    Text += "\nEnvironment=";
    std::string Comspec = "COMSPEC=";
    Comspec += S.Comspec;
    Text += UnitWord(Comspec);
    Text += "\nExecStart=";
    Text += UnitWord(S.Comspec);
    for (const std::string& Arg : InterpreterArgs(Config.CmdParams, E.Command)) {
        Text += ' ';
        Text += UnitWord(Arg);
    }
    // The time limit, then SIGTERM to the whole job and SIGKILL 10 s later.
    const int32_t Limit = E.TimeoutGiven ? E.Timeout : Config.Timeout;
    Text += "\nTimeoutStartSec=";
    Text += Limit > 0 ? std::to_string(Limit) : std::string("infinity");
    Text += "\nTimeoutStopSec=10s\nKillMode=control-group\n";
    return Text;
}

std::string TimerText(const CEvent& E, const std::vector<std::string>& Calendars, bool Persistent,
                      const std::string& Unit, const CExportSettings& S) {
    std::string Text = "[Unit]\nDescription=klumet schedule of [" + UnitValue(E.Name) + "]\n\n[Timer]\n";
    for (const std::string& C : Calendars)
        Text += "OnCalendar=" + C + (S.ZoneName.empty() ? std::string() : " " + S.ZoneName) + "\n";
    Text += "AccuracySec=1s\nPersistent=" + std::string(Persistent ? "true" : "false") + "\n";
    Text += "Unit=" + Unit + ".service\n\n[Install]\nWantedBy=timers.target\n";
    return Text;
}

std::string CronJobText(const CEvent& E, const CConfig& Config, const std::string& Schedule,
                        const CRule& R, const std::string& Name, const CExportSettings& S) {
    std::string Command = "[";
    AppendJsonString(Command, S.Comspec);
    for (const std::string& Arg : InterpreterArgs(Config.CmdParams, E.Command)) {
        Command += ",";
        AppendJsonString(Command, Arg);
    }
    Command += "]";
    std::string Text = "{\"apiVersion\":\"batch/v1\",\"kind\":\"CronJob\",\"metadata\":{\"name\":";
    AppendJsonString(Text, Name);
    Text += "},\"spec\":{\"schedule\":";
    AppendJsonString(Text, Schedule);
    Text += ",\"timeZone\":";
    AppendJsonString(Text, S.ZoneName);
    Text += ",\"startingDeadlineSeconds\":" + std::to_string(R.Window);
    Text += ",\"concurrencyPolicy\":\"Forbid\",\"jobTemplate\":{\"spec\":{\"backoffLimit\":0";
    const int32_t Limit = E.TimeoutGiven ? E.Timeout : Config.Timeout;
    if (Limit > 0) Text += ",\"activeDeadlineSeconds\":" + std::to_string(Limit);
    Text += ",\"template\":{\"spec\":{\"restartPolicy\":\"Never\",\"terminationGracePeriodSeconds\":10,"
            "\"containers\":[{\"name\":\"job\",\"image\":";
    AppendJsonString(Text, S.Image);
    Text += ",\"env\":[{\"name\":\"COMSPEC\",\"value\":";
    AppendJsonString(Text, S.Comspec);
    Text += "}],\"command\":" + Command + "}]}}}}}}\n";
    return Text;
}

// Where klumet and the engine part at a jump of the local clock: the next
// such date for each rule, and what each does then.
std::string JumpWarning(const CRule& R, int32_t Pause, const CExportSettings& S) {
    const bool Cron = S.Engine == EEngine::Cron;
    const std::string Engine = Cron ? "the CronJob controller's own rules decide that hour" : "systemd ";
    for (const CJumpedStart& J : JumpedStarts(R, S.Check)) {
        const std::string When = "on " + Timestamp(S.Check.Sep, J.Start) + " ";
        if (J.Skipped() && AddClamped(J.Start, R.Window) > J.After)
            return When + "(an hour the clocks skip) klumet runs it when they resume, at " +
                   Timestamp(S.Check.Sep, static_cast<EpochSeconds>(J.After)).substr(11) + "; " +
                   (Cron ? Engine : Engine + "skips it");
        if (J.Skipped() && Cron) return When + "(an hour the clocks skip) klumet skips it; " + Engine;
        if (!J.Skipped() && Pause < J.Before - J.After)
            return When + "(an hour the clocks repeat) klumet runs it twice; " +
                   (Cron ? Engine : Engine + "once");
    }
    return {};
}

} // namespace

int ExportSchedule(const std::string& Name, const std::string& Text, const CExportSettings& S,
                   std::vector<CExportFile>& Files, std::string& Messages) {
    CConfig Config = LoadConfig(Text);
    const bool Cron = S.Engine == EEngine::Cron;
    const auto Say = [&](size_t Line, const std::string& Event, const std::string& What) {
        Messages += Name + ":" + std::to_string(Line) + ": [" + Event + "]: " + What + "\n";
    };
    const std::vector<CEventLines> Lines = LinesOfEvents(Config);
    // klumet's runs, against the rules' own starts (every pause 0): a pause
    // that changes them has no equivalent.
    CCheckSettings Many = S.Check;
    Many.Runs = 50;
    const auto Runs = RunsOf(Config, Many);
    CConfig Unpaused = LoadConfig(Text);
    for (auto& E : Unpaused.Events) E->Pause = 0;
    const auto Starts = RunsOf(Unpaused, Many);

    int Status = 0;
    std::set<std::string> Taken;
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        if (E.Off) { // the user's own choice: said, and nothing stays behind
            Say(Lines[I].Header, E.Name, "switched off (enabled=" + E.EnabledText + "); not exported");
            continue;
        }
        if (!E.Folder.empty() || !E.Environment.empty() || !Config.Environment.empty()) {
            Say(Lines[I].Header, E.Name,
                "its folder or environment is not carried into the engine's units yet; not exported");
            Status = 1;
            continue;
        }
        const std::string Unit = SafeName(E.Name, Cron);
        std::vector<std::string> Schedules;
        std::vector<std::pair<size_t, std::string>> Warnings;
        std::string Why;
        bool Persistent = true;
        size_t Line = Lines[I].Header, N = 0;
        ForEachFromTail(E.Rules.get(), [&](const CRule& R) {
            const size_t At = N < Lines[I].Timers.size() ? Lines[I].Timers[N] : Lines[I].Header;
            ++N;
            if (!Why.empty()) return;
            const CSchedule One = ScheduleOf(R, S.Engine, S.Check.Now);
            if (!One.Refused.empty()) {
                Why = One.Refused, Line = At;
                return;
            }
            Schedules.push_back(One.Expression);
            if (std::string W = JumpWarning(R, E.Pause, S); !W.empty()) Warnings.emplace_back(At, W);
            // A missed start is made up at the next boot when the window
            // reaches the next start (or a day, for a once rule).
            Persistent = Persistent && int64_t{R.Window} >= std::min<int64_t>(StepOf(R), 86400);
        });
        if (Why.empty() && Cron && Schedules.size() > 1)
            Why = std::to_string(Schedules.size()) + " rules: a CronJob has one schedule";
        if (Why.empty() && Runs[I] != Starts[I])
            Why = "a pause of " + std::to_string(E.Pause) +
                  " s changes when it runs, and " + (Cron ? "a CronJob" : "a systemd timer") +
                  " has no pause";
        if (Why.empty() && !Taken.insert(Unit).second)
            Why = "its name gives " + Unit + ", which an event before it takes";
        if (!Why.empty()) {
            Say(Line, E.Name, Why + "; not exported");
            Status = 1;
            continue;
        }
        for (const auto& [At, Warning] : Warnings) Say(At, E.Name, "exported, but " + Warning);
        if (Cron) {
            Files.push_back({Unit + ".json", CronJobText(E, Config, Schedules[0], *E.Rules, Unit, S)});
        } else {
            Files.push_back({Unit + ".service", ServiceText(E, Config, S, Name)});
            Files.push_back({Unit + ".timer", TimerText(E, Schedules, Persistent, Unit, S)});
        }
    }
    return Status;
}

} // namespace klumet
