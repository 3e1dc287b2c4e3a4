#include "check/export_units.h"

#include "check/export_quoting.h"
#include "check/trap_warnings.h"
#include "config/clock_ahead.h"
#include "config/config_loader.h"
#include "config/event_zones.h"
#include "events/zone_turn.h"
#include "jobs/job_hooks.h"
#include "jobs/job_starter.h"
#include "reports/json_sink.h"
#include "rules/clock.h"
#include "rules/rule_kinds.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace klumet {

namespace {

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

// The longest step from one of the rule's starts to the next, in seconds:
// a window that long catches up every start missed, at any return, as
// Persistent=true does. The calendar repeats within 28 years, and a week of
// hours within some thousand starts: walked that far. INT64_MAX for a once
// rule.
int64_t LongestStep(const CRule& R) {
    if (R.Kind() == EKind::Once) return INT64_MAX;
    if (R.Kind() == EKind::Periodical) return static_cast<const CPeriodical&>(R).Period;
    int64_t Longest = 0;
    EpochSeconds T = R.Start;
    for (int Step = 0; Step < 5000 && int64_t{T} - R.Start < 28 * 366 * 86400LL; ++Step) {
        const EpochSeconds Next = R.NextStartFrom(T);
        if (Next <= T) break;
        Longest = std::max<int64_t>(Longest, int64_t{Next} - T);
        T = Next;
    }
    return Longest;
}

// Persistent=true catches up the last start missed while the machine was
// off, however late; klumet only within the window. The two agree when the
// window reaches the next start (a once rule's: klumet's last second).
bool CatchesUpAlways(const CRule& R) {
    if (R.Kind() == EKind::Once) return AddClamped(R.Start, R.Window) >= MaxSeconds;
    return R.Window >= LongestStep(R);
}

// The job's folder as the engine sees it: its own, from the file's folder.
// systemd takes no ".." in it: the ones in front step up from the file's
// folder, a real path without links, so exactly as the kernel steps.
std::string JobFolder(const CEvent& E, const CExportSettings& S) {
    if (E.Folder.empty()) return S.Folder;
    if (E.Folder.front() == '/') return E.Folder;
    std::string Base = S.Folder;
    std::string_view Rest = E.Folder;
    while (Rest == "." || Rest == ".." || Rest.starts_with("./") || Rest.starts_with("../")) {
        if (Rest.starts_with(".."))
            Base.erase(std::max<size_t>(Base.rfind('/'), 1)), Rest.remove_prefix(1);
        Rest.remove_prefix(1);
        while (Rest.starts_with("/")) Rest.remove_prefix(1);
    }
    if (Rest.empty()) return Base;
    return Base + (Base.back() == '/' ? "" : "/") + std::string(Rest);
}

// The job's variables, the file's first and its own over them, each name
// once (its last value), in the order of their first mention.
std::vector<std::string> JobVariables(const CEvent& E, const CConfig& Config) {
    std::vector<std::string> All;
    for (const auto* List : {&Config.Environment, &E.Environment})
        for (const std::string& V : *List) {
            const std::string Name = V.substr(0, V.find('=') + 1);
            const auto Same = std::find_if(All.begin(), All.end(), [&](const std::string& W) {
                return W.compare(0, Name.size(), Name) == 0;
            });
            if (Same == All.end())
                All.push_back(V);
            else
                *Same = V;
        }
    return All;
}

std::string ServiceText(const CEvent& E, const CConfig& Config, const CExportSettings& S,
                        const std::string& File) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about chains of +.
    std::string Text = "# [";
    Text += Shown(E.Name, false);
    Text += "] of ";
    Text += Shown(File, false);
    Text += ", as klumet-check --export systemd wrote it.\n[Unit]\nDescription=klumet job [";
    Text += Shown(E.Name, true);
    Text += "]\n\n[Service]\nType=oneshot\nWorkingDirectory=";
    Text += UnitPath(JobFolder(E, S)); // PathTrouble has refused what this cannot say
    Text += "\nEnvironment=";
    std::string Comspec = "COMSPEC=";
    Comspec += S.Comspec;
    Text += UnitWord(Comspec, false);
    for (const std::string& V : JobVariables(E, Config)) {
        Text += ' ';
        Text += UnitWord(V, false);
    }
    Text += "\nExecStart=";
    Text += UnitWord(S.Comspec, true);
    for (const std::string& Arg : InterpreterArgs(Config.CmdParams, E.Command)) {
        Text += ' ';
        Text += UnitWord(Arg, true);
    }
    // The time limit, then SIGTERM to the whole job and SIGKILL 10 s later.
    const int32_t Limit = E.TimeoutGiven ? E.Timeout : Config.Timeout;
    Text += "\nTimeoutStartSec=";
    Text += Limit > 0 ? std::to_string(Limit) : std::string("infinity");
    Text += "\nTimeoutStopSec=10s\nKillMode=control-group\n";
    return Text;
}

// The zone the engine counts the event's schedule in: its own, else klumet's.
const std::string& ZoneOf(const CEvent& E, const CExportSettings& S) {
    return E.ZoneName.empty() ? S.ZoneName : E.ZoneName;
}

std::string TimerText(const CEvent& E, const std::vector<std::string>& Calendars, bool Persistent,
                      const std::string& Unit, const CExportSettings& S) {
    std::string Text =
        "[Unit]\nDescription=klumet schedule of [" + Shown(E.Name, true) + "]\n\n[Timer]\n";
    const std::string& Zone = ZoneOf(E, S);
    for (const std::string& C : Calendars)
        Text += "OnCalendar=" + C + (Zone.empty() ? std::string() : " " + Zone) + "\n";
    Text += "AccuracySec=1s\nPersistent=" + std::string(Persistent ? "true" : "false") + "\n";
    Text += "Unit=" + Unit + ".service\n\n[Install]\nWantedBy=timers.target\n";
    return Text;
}

// A container's command word or variable value as Kubernetes reads it back:
// it gives "$" for "$$" and a variable's value for "$(NAME)", so the "$"
// before a "$" or a "(" is doubled; any other stays.
std::string KubernetesWord(std::string_view Text) {
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I) {
        Out += Text[I];
        if (Text[I] == '$' && I + 1 < Text.size() && (Text[I + 1] == '$' || Text[I + 1] == '('))
            Out += '$';
    }
    return Out;
}

std::string CronJobText(const CEvent& E, const CConfig& Config, const std::string& Schedule,
                        const CRule& R, const std::string& Name, const CExportSettings& S) {
    std::string Command = "[";
    AppendJsonString(Command, KubernetesWord(S.Comspec));
    for (const std::string& Arg : InterpreterArgs(Config.CmdParams, E.Command)) {
        Command += ",";
        AppendJsonString(Command, KubernetesWord(Arg));
    }
    Command += "]";
    std::string Text = "{\"apiVersion\":\"batch/v1\",\"kind\":\"CronJob\",\"metadata\":{\"name\":";
    AppendJsonString(Text, Name);
    Text += "},\"spec\":{\"schedule\":";
    AppendJsonString(Text, Schedule);
    Text += ",\"timeZone\":";
    AppendJsonString(Text, ZoneOf(E, S));
    Text += ",\"startingDeadlineSeconds\":" + std::to_string(R.Window);
    // Never two runs at once: a run due while one runs waits (within the
    // starting deadline) or is dropped, or the running one is stopped for it.
    Text += E.StillRunning == EStillRunning::Replace ? ",\"concurrencyPolicy\":\"Replace\""
                                                     : ",\"concurrencyPolicy\":\"Forbid\"";
    Text += ",\"jobTemplate\":{\"spec\":{\"backoffLimit\":0";
    const int32_t Limit = E.TimeoutGiven ? E.Timeout : Config.Timeout;
    if (Limit > 0) Text += ",\"activeDeadlineSeconds\":" + std::to_string(Limit);
    Text +=
        ",\"template\":{\"spec\":{\"restartPolicy\":\"Never\",\"terminationGracePeriodSeconds\":10,"
        "\"containers\":[{\"name\":\"job\",\"image\":";
    AppendJsonString(Text, S.Image);
    if (!E.Folder.empty()) {
        Text += ",\"workingDir\":";
        AppendJsonString(Text, E.Folder);
    }
    Text += ",\"env\":[{\"name\":\"COMSPEC\",\"value\":";
    AppendJsonString(Text, KubernetesWord(S.Comspec));
    Text += "}";
    for (const std::string& V : JobVariables(E, Config)) {
        const size_t Eq = V.find('=');
        Text += ",{\"name\":";
        AppendJsonString(Text, std::string_view(V).substr(0, Eq));
        Text += ",\"value\":";
        AppendJsonString(Text, KubernetesWord(std::string_view(V).substr(Eq + 1)));
        Text += "}";
    }
    Text += "],\"command\":" + Command + "}]}}}}}}\n";
    return Text;
}

// Where klumet and the engine part at a jump of the local clock: the next
// such date for each rule, and what each does then.
// Check is the event's zone and its local time.
std::string JumpWarning(const CEvent& E, const CRule& R, bool Cron, const CCheckSettings& Check) {
    const std::string Engine =
        Cron ? "the CronJob controller's own rules decide that hour" : "systemd ";
    for (const CJumpedStart& J : JumpedStarts(R, Check)) {
        const std::string When = "on " + Timestamp(Check.Sep, J.Start) + " ";
        if (J.Skipped() && AddClamped(J.Start, R.Window) > J.After)
            return When + "(an hour the clocks skip) klumet runs it when they resume, at " +
                   Timestamp(Check.Sep, static_cast<EpochSeconds>(J.After)).substr(11) + "; " +
                   (Cron ? Engine : Engine + "skips it");
        if (J.Skipped() && Cron)
            return When + "(an hour the clocks skip) klumet skips it; " + Engine;
        if (!J.Skipped() && RunsAgainWhenBack(E, R, J.Before - J.After))
            return When + "(an hour the clocks repeat) klumet runs it twice; " +
                   (Cron ? Engine : Engine + "once");
    }
    return {};
}

// What klumet does after the machine was off at a start and systemd, with
// Persistent=false, does not; empty where the two agree.
std::string CatchUpNote(const CRule& R, bool Persistent) {
    if (Persistent || R.Window <= 1) return {};
    return "a start missed while the machine is off still runs under klumet when it is back "
           "within the window of " +
           std::to_string(R.Window) + " s, never under systemd (Persistent=false)";
}

// Whether klumet, started at Now, runs the event at once in a window that
// opened before Now, which an engine handed the schedule now never runs.
bool OpenNow(const CEvent& E, const std::vector<EpochSeconds>& Runs, EpochSeconds Now) {
    if (Runs.empty() || Runs[0] != Now) return false;
    for (const CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get())
        if (R->FirstStartFrom(Now) == Now) return false;
    return true;
}

// The once rule klumet runs again each time the pause ends in its window.
const CRule* RepeatedOnce(const CEvent& E) {
    for (const CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get())
        if (R->Kind() == EKind::Once && R->Window > 1 && E.Pause < R->Window) return R;
    return nullptr;
}

// Why the engine's runs are not klumet's, though every rule has its
// schedule: its pause. Runs are klumet's, Starts the rules' own.
std::string PauseTrouble(const CEvent& E, bool Cron) {
    if (const CRule* Once = RepeatedOnce(E))
        return "klumet runs its once rule again " +
               (E.Pause <= 1 ? std::string("every second")
                             : "every " + std::to_string(E.Pause) + " s (its pause)") +
               " while the window of " + std::to_string(Once->Window) + " s lasts, " +
               (Cron ? "a CronJob" : "a systemd timer") + " once";
    return "a pause of " + std::to_string(E.Pause) + " s changes when it runs, and " +
           (Cron ? "a CronJob" : "a systemd timer") + " has no pause";
}

} // namespace

int ExportSchedule(const std::string& Name, const std::string& Text, const CExportSettings& S,
                   std::vector<CExportFile>& Files, std::string& Messages) {
    CConfig Config = LoadConfig(Text);
    if (S.Check.Zones != nullptr) OpenZones(Config, *S.Check.Zones);
    const int64_t Utc = S.Check.Zone != nullptr ? S.Check.Utc : S.Check.Now;
    RewindClockAhead(Config, S.Check.Now, false, Utc); // as klumet's first pass does
    const bool Cron = S.Engine == EEngine::Cron;
    const auto Say = [&](size_t Line, const std::string& Event, const std::string& What) {
        Messages +=
            Name + ":" + std::to_string(Line) + ": [" + Shown(Event, false) + "]: " + What + "\n";
    };
    const std::vector<CEventLines> Lines = LinesOfEvents(Config);
    // klumet's runs, against the rules' own starts (every pause 0, and a
    // once rule's window a second, so that it runs once): a pause that
    // changes them has no equivalent.
    // Up to the end of klumet's clock, not a year: a pause acts on a first
    // start years ahead, or holds back a yearly start, only out there.
    CCheckSettings Many = S.Check;
    Many.Runs = 50;
    Many.Horizon = static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{MaxSeconds} - std::min<int64_t>(S.Check.Now, Utc), 366 * 86400, INT32_MAX));
    const auto Runs = RunsOf(Config, Many);
    CConfig Own = LoadConfig(Text);
    if (S.Check.Zones != nullptr) OpenZones(Own, *S.Check.Zones);
    for (auto& E : Own.Events) {
        E->Pause = 0;
        for (CRule* R = E->Rules.get(); R != nullptr; R = R->Next.get())
            if (R->Kind() == EKind::Once) R->Window = std::min(R->Window, 1);
    }
    const auto Starts = RunsOf(Own, Many);
    // What stops every event alike.
    std::string Everyone = Cron ? JsonTrouble("COMSPEC", {S.Comspec}) : ComspecTrouble(S.Comspec);
    if (!Cron && Everyone.empty())
        Everyone = PathTrouble("its folder " + Shown(S.Folder, false), S.Folder);

    int Status = 0;
    std::set<std::string> Taken;
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        if (E.Off) { // the user's own choice: said, and nothing stays behind
            Say(Lines[I].Header, E.Name,
                "switched off (enabled=" + Shown(E.EnabledText, false) + "); not exported");
            continue;
        }
        const std::string Unit = SafeName(E.Name, Cron);
        std::vector<std::string> Schedules;
        std::vector<std::pair<size_t, std::string>> Warnings;
        std::string Why = Everyone;
        // An event of a zone of its own is counted, and exported, in it.
        const CCheckSettings InZone = SettingsFor(E, S.Check);
        if (Why.empty() && !E.ZoneProblem.empty())
            Why = "its zone cannot be read (tz=" + Shown(E.ZoneName, false) + ": " + E.ZoneProblem +
                  ")";
        if (Why.empty() && Cron && ZoneOf(E, S).empty())
            Why = "no zone name (set TZ=Europe/Berlin, or tz= in the file): a CronJob's timeZone "
                  "needs one";
        bool Persistent = true;
        ForEachFromTail(E.Rules.get(),
                        [&](const CRule& R) { Persistent = Persistent && CatchesUpAlways(R); });
        size_t Line = Lines[I].Header, N = 0;
        ForEachFromTail(E.Rules.get(), [&](const CRule& R) {
            const size_t At = N < Lines[I].Timers.size() ? Lines[I].Timers[N] : Lines[I].Header;
            ++N;
            if (!Why.empty()) return;
            CSchedule One = ScheduleOf(R, S.Engine, InZone.Now, S.Check.Sep);
            if (!One.Refused.empty()) {
                Why = One.Refused, Line = At;
                return;
            }
            Schedules.insert(Schedules.end(), One.Expressions.begin(), One.Expressions.end());
            if (std::string W = JumpWarning(E, R, Cron, InZone); !W.empty())
                Warnings.emplace_back(At, W);
            if (std::string W = Cron ? std::string() : CatchUpNote(R, Persistent); !W.empty())
                Warnings.emplace_back(At, W);
        });
        if (Why.empty() && Cron)
            Why = JsonTrouble("its command line", InterpreterArgs(Config.CmdParams, E.Command));
        // Its place: a folder in the container is the image's, not the file's.
        if (Why.empty() && Cron && !E.Folder.empty() && E.Folder.front() != '/')
            Why = "its folder " + Shown(E.Folder, false) +
                  " is relative to the file's, which a CronJob's container does not have";
        if (Why.empty() && Cron) Why = JsonTrouble("its folder", {E.Folder});
        if (Why.empty() && Cron) Why = JsonTrouble("its environment", JobVariables(E, Config));
        // systemd drops a variable whose value is not UTF-8, with a warning.
        if (Why.empty() && !Cron)
            Why = Utf8Trouble("its environment", JobVariables(E, Config),
                              "systemd drops such a variable from the job's");
        if (Why.empty() && !Cron && !E.Folder.empty())
            Why = PathTrouble("its folder " + Shown(E.Folder, false), JobFolder(E, S));
        if (Why.empty() && Cron && Schedules.size() > 1)
            Why = std::to_string(Schedules.size()) + " rules: a CronJob has one schedule";
        // A timer's start of a unit that runs starts nothing: it cannot stop
        // the running one for it.
        if (Why.empty() && !Cron && E.StillRunning == EStillRunning::Replace) {
            Why = "still-running=replace: systemd starts no second run of a service that runs "
                  "and stops none for it";
            if (Lines[I].StillRunning != 0) Line = Lines[I].StillRunning;
        }
        if (Why.empty() && Runs[I] != Starts[I]) Why = PauseTrouble(E, Cron);
        if (Why.empty() && !Cron && Unit.size() + 8 > 255)
            Why = "its name gives a unit name of " + std::to_string(Unit.size() + 8) +
                  " bytes, and systemd takes 255 at most";
        if (Why.empty() && !Taken.insert(Unit).second)
            Why = "its name gives " + Unit + ", which an event before it takes";
        if (!Why.empty()) {
            Say(Line, E.Name, Why + "; not exported");
            Status = 1;
            continue;
        }
        if (OpenNow(E, Runs[I], InZone.Now))
            Warnings.insert(
                Warnings.begin(),
                {Lines[I].Header, std::string("its window is open now: klumet, started now, "
                                              "runs it at once, ") +
                                      (Cron ? "the CronJob" : "the timer") +
                                      " first at its next start"});
        // The engine runs the job alone: no hook after it.
        for (const bool Failed : {true, false})
            if (!HookFor(E, Failed, Config.OnFailure, Config.OnSuccess).empty())
                Warnings.emplace_back(
                    Lines[I].Header,
                    std::string("its ") + (Failed ? "on-failure" : "on-success") +
                        "= hook does not run: " + (Cron ? "the CronJob" : "systemd") +
                        " runs the job alone");
        for (const auto& [At, Warning] : Warnings) Say(At, E.Name, "exported, but " + Warning);
        if (Cron) {
            Files.push_back(
                {Unit + ".json", CronJobText(E, Config, Schedules[0], *E.Rules, Unit, S)});
        } else {
            Files.push_back({Unit + ".service", ServiceText(E, Config, S, Name)});
            Files.push_back({Unit + ".timer", TimerText(E, Schedules, Persistent, Unit, S)});
        }
    }
    return Status;
}

} // namespace klumet
