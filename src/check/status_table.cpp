#include "check/status_table.h"

#include "config/config_loader.h"
#include "config/event_zones.h"
#include "config/recovery.h"
#include "reports/report_text.h"
#include "rules/clock.h"

#include <algorithm>
#include <vector>

namespace klumet {

namespace {

std::string GroupText(const CHeldJob& Job) {
    return "(process group " + std::to_string(Job.Group) + (Job.Stopped ? ", stopped)" : ")");
}

// "a job runs now: [backup] since 2024/01/01 09:58:00 (process group 4400)";
// a job noted without its name by an earlier klumet, by its group alone.
std::string JobsText(const std::vector<CHeldJob>& Jobs, CSeparators Sep) {
    std::string Text =
        Jobs.size() == 1 ? "a job runs now" : std::to_string(Jobs.size()) + " jobs run now";
    if (Jobs.size() == 1 && Jobs[0].Event.empty()) return Text + " " + GroupText(Jobs[0]);
    for (size_t I = 0; I < Jobs.size(); ++I) {
        const CHeldJob& Job = Jobs[I];
        Text += I == 0 ? ": " : ", ";
        if (Job.Event.empty()) {
            Text += "a job";
        } else {
            Text += '[';
            Text += Job.Event;
            Text += ']';
        }
        if (Job.Since != 0) Text.append(" since ").append(Timestamp(Sep, Job.Since));
        Text.append(" ").append(GroupText(Job));
    }
    return Text;
}

std::string StoppedText(long Pid) {
    return "is stopped (SIGSTOP or Ctrl-Z): it starts no job until it goes on (fg, or kill "
           "-CONT " +
           std::to_string(Pid) + ")";
}

// The line above the table: who holds the file and what runs; empty when
// nobody holds it and nothing was left noted. Unrecorded: the noted runs
// that the file does not hold.
std::string HolderLine(const CHolder& Holder, size_t Unrecorded, CSeparators Sep) {
    std::vector<std::string> Parts;
    if (Holder.Pid < 0) // in another PID namespace, as a container's
        Parts.push_back("a klumet whose process is not seen from here runs on this file");
    else if (Holder.Pid != 0)
        Parts.push_back("klumet (process " + std::to_string(Holder.Pid) + ") " +
                        (Holder.Stopped ? "holds this file but " + StoppedText(Holder.Pid)
                                        : std::string("runs on this file")));
    else if (!Holder.Jobs.empty() || Unrecorded != 0 || !Holder.Unreadable.empty())
        Parts.push_back("no klumet runs on this file, but the last one left a note");
    if (Parts.empty()) return {};
    if (!Holder.Jobs.empty()) Parts.push_back(JobsText(Holder.Jobs, Sep));
    if (Holder.Pid == 0 && Unrecorded != 0)
        Parts.push_back(std::to_string(Unrecorded) + (Unrecorded == 1 ? " run" : " runs") +
                        " not yet in the file, which the next klumet records");
    if (!Holder.Unreadable.empty())
        Parts.push_back("the note cannot be read: " + Holder.Unreadable);
    std::string Line = "#";
    for (size_t I = 0; I < Parts.size(); ++I) Line += (I == 0 ? " " : "; ") + Parts[I];
    return Line + "\n";
}

const CHeldJob* RunningJobOf(const CEvent& E, const CHolder& Holder) {
    for (const CHeldJob& Job : Holder.Jobs)
        if (Job.Event == E.Name) return &Job;
    return nullptr;
}

// What a due event waits for, where Limit jobs may run at once.
std::string DueText(const CHolder& Holder, int32_t Limit) {
    const size_t Running = Holder.Jobs.size();
    if (Holder.Pid == 0) return "due now, but no klumet runs on this file";
    if (Holder.Stopped) return "due, but klumet is stopped";
    if (Running < static_cast<size_t>(std::max(Limit, 1))) return "due now";
    if (Limit > 1)
        return "due, waits for one of the " + std::to_string(Running) +
               " jobs that run now (jobs=" + std::to_string(Limit) + ")";
    if (Running > 1) return "due, waits for the " + std::to_string(Running) + " jobs that run now";
    if (Holder.Jobs[0].Event.empty()) return "due, waits for the job that runs now";
    return "due, waits for [" + Holder.Jobs[0].Event + "], which runs now";
}

// The local time of the check in the event's zone.
EpochSeconds NowOf(const CEvent& E, const CCheckSettings& Settings) {
    return E.NowIn(Settings.Now, Settings.Zone != nullptr ? Settings.Utc : Settings.Now);
}

// Why the event's next run is not at its rules' next start, when it is not,
// or that it runs now. Recorded: its last run as the file holds it.
std::string WhyLate(const CEvent& E, EpochSeconds Next, EpochSeconds Recorded,
                    const CCheckSettings& Settings, const CHolder& Holder, int32_t Limit) {
    const EpochSeconds Now = NowOf(E, Settings);
    if (const CHeldJob* Job = RunningJobOf(E, Holder))
        return (Job->Since != 0 ? "runs since " + Timestamp(Settings.Sep, Job->Since)
                                : std::string("runs now")) +
               (Job->Stopped ? ", stopped" : "") +
               (Holder.Pid == 0 ? ", left by a klumet that ended" : "");
    if (E.Off) return "switched off (enabled=" + E.EnabledText + ")";
    if (!E.ZoneProblem.empty())
        return "never runs: its zone cannot be read (tz=" + E.ZoneName + ": " + E.ZoneProblem + ")";
    if (Next != MaxSeconds && Next <= Now) return DueText(Holder, Limit);
    if (E.LastPerformed != Recorded)
        return "ran at " + Timestamp(Settings.Sep, E.LastPerformed) + ", not yet in the file";
    // An occurrence whose window closed with no run in it: nobody ran then.
    if (const EpochSeconds Missed = MissedWindow(E, Now); Missed != MaxSeconds)
        return "missed the window from " + Timestamp(Settings.Sep, Missed) +
               " (no klumet ran then)";
    const int64_t Free = int64_t{E.LastPerformed} + E.Pause;
    if (Free > Now && Next != MaxSeconds && Free >= Next)
        return "pause of " + std::to_string(E.Pause) + " s after the last run";
    return {};
}

// The file with the zones of its events opened.
CConfig Loaded(const std::string& Text, const CCheckSettings& Settings) {
    CConfig Config = LoadConfig(Text);
    if (Settings.Zones != nullptr) OpenZones(Config, *Settings.Zones);
    return Config;
}

// The file as it is now: with the runs the holder made and the file does
// not hold yet, as the next rewrite records them.
CConfig ConfigNow(const std::string& Text, const CHolder& Holder, const CCheckSettings& Settings) {
    CConfig Config = Loaded(Text, Settings);
    ApplyNotedRuns(Config, Holder.Runs);
    return Config;
}

} // namespace

EpochSeconds MissedWindow(const CEvent& E, EpochSeconds Now) {
    if (E.Idle()) return MaxSeconds;
    for (const CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get())
        if (R->Window > 0 && AddClamped(R->Start, R->Window) <= Now && E.LastPerformed < R->Start)
            return R->Start;
    return MaxSeconds;
}

bool LastRunFailed(const CEvent& E) {
    return !E.LastResult.empty() && E.LastResult.rfind("exit 0 ", 0) != 0;
}

int HealthCheck(const std::string& Text, const CCheckSettings& Settings, std::string& Out,
                const CHolder& Holder) {
    const CConfig Config = ConfigNow(Text, Holder, Settings);
    size_t Problems = 0;
    // A stopped klumet holds the lock: no other can start, and a supervisor
    // sees a process that lives.
    if (Holder.Pid != 0 && Holder.Stopped)
        ++Problems, Out += "klumet (process " + std::to_string(Holder.Pid) + ") " +
                           StoppedText(Holder.Pid) + "\n";
    for (const auto& E : Config.Events) {
        if (!E->ZoneProblem.empty())
            ++Problems, Out += "[" + E->Name +
                               "]: never runs: its zone cannot be read (tz=" + E->ZoneName + ": " +
                               E->ZoneProblem + ")\n";
        if (E->Idle()) continue;
        if (LastRunFailed(*E))
            ++Problems, Out += "[" + E->Name + "]: the last run failed: " + E->LastResult + "\n";
        if (const EpochSeconds Missed = MissedWindow(*E, NowOf(*E, Settings)); Missed != MaxSeconds)
            ++Problems, Out += "[" + E->Name + "]: overdue: the window from " +
                               Timestamp(Settings.Sep, Missed) + " closed without a run\n";
    }
    if (Problems == 0)
        Out += "all is well: " + std::to_string(Config.EventCount()) +
               (Config.EventCount() == 1 ? " event\n" : " events\n");
    return Problems == 0 ? 0 : 1;
}

int StatusTable(const std::string& Text, const CCheckSettings& Settings, const CHolder& Holder,
                bool Aligned, std::string& Out) {
    CConfig Config = Loaded(Text, Settings);
    // The last runs and results the file records are shown; the next runs
    // count the runs the holder made since.
    std::vector<EpochSeconds> Recorded;
    for (const auto& E : Config.Events) Recorded.push_back(E->LastPerformed);
    const size_t Unrecorded = ApplyNotedRuns(Config, Holder.Runs);
    CCheckSettings First = Settings;
    First.Runs = 1;
    const auto Runs = RunsOf(Config, First);
    std::vector<std::vector<std::string>> Rows{
        {"EVENT", "LAST RUN", "AGO", "LAST RESULT", "NEXT RUN", "IN", "NOTE"}};
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        const EpochSeconds Next = Runs[I].empty() ? MaxSeconds : Runs[I][0];
        const EpochSeconds Last = Recorded[I];
        const EpochSeconds Now = NowOf(E, Settings);
        // The times of an event of another zone are its zone's, and say so.
        std::string Note = WhyLate(E, Next, Last, Settings, Holder, Config.Jobs);
        if (E.ZoneRules != nullptr && E.ZoneName != Settings.ZoneName)
            Note = "times in " + E.ZoneName + (Note.empty() ? "" : "; ") + Note;
        Rows.push_back({
            E.Name,
            Last != 0 ? Timestamp(Settings.Sep, Last) : "never",
            Last != 0 ? Span(std::max<int64_t>(int64_t{Now} - Last, 0)) : "-",
            E.LastResult.empty() ? "-" : E.LastResult,
            Next == MaxSeconds ? "none within a year" : Timestamp(Settings.Sep, Next),
            Next == MaxSeconds ? "-" : Span(std::max<int64_t>(int64_t{Next} - Now, 0)),
            Note,
        });
    }
    std::vector<size_t> Width(Rows[0].size(), 0);
    for (const auto& Row : Rows)
        for (size_t C = 0; C < Row.size(); ++C) Width[C] = std::max(Width[C], Row[C].size());
    Out += HolderLine(Holder, Unrecorded, Settings.Sep);
    for (const auto& Row : Rows) {
        std::string Line;
        for (size_t C = 0; C < Row.size(); ++C) {
            if (C > 0) Line += Aligned ? "  " : "\t";
            Line += Row[C];
            if (Aligned && C + 1 < Row.size()) Line.append(Width[C] - Row[C].size(), ' ');
        }
        while (Aligned && !Line.empty() && Line.back() == ' ') Line.pop_back();
        Out += Line + "\n";
    }
    return 0;
}

} // namespace klumet
