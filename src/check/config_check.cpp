#include "check/config_check.h"

#include "config/config_loader.h"
#include "rules/clock.h"
#include "rules/rule_kinds.h"
#include "scheduler/scheduler.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace klumet {

namespace {

// A host on which the file is the given text and no command ever runs: the
// events are evaluated against a clock that the simulation sets.
class CSimulationHost : public CHost {
  public:
    CSimulationHost(std::string Text, const CCheckSettings& S)
        : Text(std::move(Text)), Settings(S) {}
    EpochSeconds Clock = 0;

    CLocalTime LocalDateTime() override { return ToLocalTime(Clock); }
    int64_t MonotonicNs() override { return int64_t{Clock} * 1000000000; }
    char DateSeparator() const override { return Settings.DateSep; }
    char TimeSeparator() const override { return Settings.TimeSep; }
    void SleepUntil(int64_t) override {}
    void Console(std::string_view) override {}
    std::string_view Marker() const override { return "\xFE"; }
    std::string EnvValue(std::string_view) override { return {}; } // so nothing is ever started
    CRunResult RunAndWait(const std::string&, const std::vector<std::string>&) override {
        return {};
    }
    CStamp FileStamp(const std::string&) override { return CStamp{true}; }
    bool ReadFile(const std::string&, std::string& Out) override {
        Out = Text;
        return true;
    }
    bool ReplaceFile(const std::string&, std::string_view) override { return true; }
    uint32_t RandomBelow(uint32_t) override { return 0; }
    bool InterruptSeen() const override { return false; }
    bool InterruptPending() override { return false; }

  private:
    std::string Text;
    const CCheckSettings& Settings;
};

struct CNotes : CLoadObserver {
    std::vector<std::pair<size_t, std::string>> Items;
    void Note(size_t Line, const std::string& Message) override {
        Items.emplace_back(Line, Message);
    }
};

const char* const DayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

std::string Seconds(int64_t S) {
    std::string Out;
    AppendInt(Out, S);
    return Out + " s";
}

std::string Describe(const CRule& R, const CHost& Host) {
    const std::string From = Timestamp(Host, R.Start);
    const std::string Window =
        ", window " + Seconds(R.Window) + (R.Window <= 0 ? " (never open)" : "");
    if (auto* P = dynamic_cast<const CPeriodical*>(&R))
        return "periodical: every " + Seconds(P->Period) + " from " + From + Window;
    if (dynamic_cast<const CMonthly*>(&R)) return "monthly: from " + From + Window;
    if (dynamic_cast<const CYearly*>(&R)) return "yearly: from " + From + Window;
    if (auto* W = dynamic_cast<const CWeekly*>(&R)) {
        std::string Days;
        for (int D = 0; D <= 6; ++D)
            if (W->Days & (1u << D)) Days += std::string(Days.empty() ? "" : ", ") + DayNames[D];
        if (Days.empty()) Days = "no day chosen, so every 7 days";
        return "weekly: " + Days + ", from " + From + Window;
    }
    return "once: at " + From + Window;
}

// The next moment at which a pass could change what the event does: a rule
// start still to come, or, for a rule that no longer moves and whose window
// is open, the end of the pause.
int64_t NextChange(const CEvent& E, EpochSeconds T) {
    int64_t Next = INT64_MAX;
    for (const CRule* R = E.Rules.get(); R != nullptr; R = R->Next.get()) {
        if (R->Start > T)
            Next = std::min<int64_t>(Next, R->Start);
        else if (T < Clamp(int64_t{R->Start} + R->Window))
            Next = std::min<int64_t>(
                Next, std::max<int64_t>(int64_t{E.LastPerformed} + E.Pause, int64_t{T} + 1));
    }
    return Next;
}

// Passes as klumet makes them, from Now on, with commands that take no time.
// An event's state changes only at the moments NextChange gives, and those
// are always passes of klumet's, so the passes in between are skipped; only
// events that still want runs decide where to go next. A head rule with a
// negative window moves its chain at any pass (its catch-up reaches ahead of
// now), so while such an event wants runs every pass klumet makes is made.
std::vector<std::vector<EpochSeconds>> Simulate(CScheduler& S, CSimulationHost& Host,
                                                const CCheckSettings& Settings) {
    std::vector<std::vector<EpochSeconds>> Runs(S.EventCount());
    const int64_t End = int64_t{Settings.Now} + Settings.Horizon;
    int64_t T = Settings.Now;
    while (T <= End && T <= MaxSeconds) {
        const EpochSeconds Pass = static_cast<EpochSeconds>(T);
        Host.Clock = Pass;
        int64_t Next = INT64_MAX;
        int32_t Wait = MaxSeconds;
        bool EveryPass = false;
        for (size_t I = 0; I < S.EventCount(); ++I) {
            CEvent& E = *S.Events[I];
            S.Dirty = false;
            Wait = std::min(Wait, E.Process(Pass, S));
            if (S.Dirty && static_cast<int>(Runs[I].size()) < Settings.Runs)
                Runs[I].push_back(Pass);
            if (static_cast<int>(Runs[I].size()) >= Settings.Runs) continue;
            Next = std::min(Next, NextChange(E, Pass));
            EveryPass = EveryPass || E.Rules->Window < 0;
        }
        if (Next == INT64_MAX) break;
        const int64_t Sleep = std::clamp<int64_t>(std::min(Wait, S.CheckInterval), 1, INT32_MAX);
        T = EveryPass ? T + Sleep : std::max(Next, T + 1);
    }
    return Runs;
}

} // namespace

int CheckConfig(const std::string& Name, const std::string& Text, const CCheckSettings& Settings,
                std::string& Out) {
    CSimulationHost Host(Text, Settings);
    CNotes Notes;
    CScheduler Read(Host, Name, &Notes);
    std::stable_sort(Notes.Items.begin(), Notes.Items.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [Line, Message] : Notes.Items)
        Out += Name + ":" + std::to_string(Line) + ": " + Message + "\n";

    Out += "cmdparams: " + Read.CmdParams + "\ncfgcheck: " + Seconds(Read.CheckInterval) + "\n";
    Out += std::to_string(Read.EventCount()) + (Read.EventCount() == 1 ? " event" : " events") +
           " as klumet would see them when started at " + Timestamp(Host, Settings.Now) + ":\n";
    CScheduler Copy(Host, Name);
    const auto Runs = Simulate(Copy, Host, Settings);
    for (size_t I = 0; I < Read.EventCount(); ++I) {
        const CEvent& E = *Read.Events[I];
        Out += "\n[" + E.Name + "]\n  command: " + E.Command + "\n  pause: " + Seconds(E.Pause) +
               "\n  last run: " +
               (E.LastPerformed == 0 ? std::string("never") : Timestamp(Host, E.LastPerformed)) +
               "\n";
        ForEachFromTail(E.Rules.get(),
                        [&](const CRule& R) { Out += "  rule: " + Describe(R, Host) + "\n"; });
        if (Runs[I].empty()) Out += "  runs: none within a year\n";
        for (EpochSeconds T : Runs[I]) Out += "  runs at: " + Timestamp(Host, T) + "\n";
    }
    return Notes.Items.empty() ? 0 : 1;
}

} // namespace klumet
