#include "check/status_table.h"

#include "config/config_loader.h"
#include "config/event_zones.h"
#include "reports/report_text.h"
#include "rules/clock.h"

#include <algorithm>

namespace klumet {

namespace {

// Why the event's next run is not at its rules' next start, when it is not.
std::string WhyLate(const CEvent& E, EpochSeconds Next, EpochSeconds Now,
                    const CCheckSettings& Settings, const CHolder& Holder) {
    if (E.Off) return "switched off (enabled=" + E.EnabledText + ")";
    if (!E.ZoneProblem.empty())
        return "never runs: its zone cannot be read (tz=" + E.ZoneName + ": " + E.ZoneProblem + ")";
    if (Next != MaxSeconds && Next <= Now) {
        if (Holder.JobGroup != 0) return "due, waits for the job that runs now";
        return Holder.Pid != 0 ? "due now" : "due now, but no klumet runs on this file";
    }
    // An occurrence whose window closed with no run in it: nobody ran then.
    if (const EpochSeconds Missed = MissedWindow(E, Now); Missed != MaxSeconds)
        return "missed the window from " + Timestamp(Settings.Sep, Missed) +
               " (no klumet ran then)";
    const int64_t Free = int64_t{E.LastPerformed} + E.Pause;
    if (Free > Now && Next != MaxSeconds && Free >= Next)
        return "pause of " + std::to_string(E.Pause) + " s after the last run";
    return {};
}

// The configuration with the zones of its events opened, and the local time
// of the check in an event's zone.
CConfig Loaded(const std::string& Text, const CCheckSettings& Settings) {
    CConfig Config = LoadConfig(Text);
    if (Settings.Zones != nullptr) OpenZones(Config, *Settings.Zones);
    return Config;
}
EpochSeconds NowOf(const CEvent& E, const CCheckSettings& Settings) {
    return E.NowIn(Settings.Now, Settings.Zone != nullptr ? Settings.Utc : Settings.Now);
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

int HealthCheck(const std::string& Text, const CCheckSettings& Settings, std::string& Out) {
    const CConfig Config = Loaded(Text, Settings);
    size_t Problems = 0;
    for (const auto& E : Config.Events) {
        if (!E->ZoneProblem.empty())
            ++Problems, Out += "[" + E->Name + "]: never runs: its zone cannot be read (tz=" +
                               E->ZoneName + ": " + E->ZoneProblem + ")\n";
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
    CCheckSettings First = Settings;
    First.Runs = 1;
    const auto Runs = RunsOf(Config, First);
    std::vector<std::vector<std::string>> Rows{
        {"EVENT", "LAST RUN", "AGO", "LAST RESULT", "NEXT RUN", "IN", "NOTE"}};
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        const EpochSeconds Next = Runs[I].empty() ? MaxSeconds : Runs[I][0];
        const bool Ran = E.LastPerformed != 0;
        const EpochSeconds Now = NowOf(E, Settings);
        // The times of an event of another zone are its zone's, and say so.
        std::string Note = WhyLate(E, Next, Now, Settings, Holder);
        if (E.ZoneRules != nullptr && E.ZoneName != Settings.ZoneName)
            Note = "times in " + E.ZoneName + (Note.empty() ? "" : "; ") + Note;
        Rows.push_back({
            E.Name,
            Ran ? Timestamp(Settings.Sep, E.LastPerformed) : "never",
            Ran ? Span(std::max<int64_t>(int64_t{Now} - E.LastPerformed, 0)) : "-",
            E.LastResult.empty() ? "-" : E.LastResult,
            Next == MaxSeconds ? "none within a year" : Timestamp(Settings.Sep, Next),
            Next == MaxSeconds ? "-" : Span(std::max<int64_t>(int64_t{Next} - Now, 0)),
            Note,
        });
    }
    std::vector<size_t> Width(Rows[0].size(), 0);
    for (const auto& Row : Rows)
        for (size_t C = 0; C < Row.size(); ++C) Width[C] = std::max(Width[C], Row[C].size());
    if (Holder.Pid != 0)
        Out += "# klumet (process " + std::to_string(Holder.Pid) + ") runs on this file" +
               (Holder.JobGroup != 0
                    ? "; a job runs now (process group " + std::to_string(Holder.JobGroup) + ")"
                    : std::string()) +
               "\n";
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
