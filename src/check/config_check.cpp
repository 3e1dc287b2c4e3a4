#include "check/config_check.h"

#include "check/rule_words.h"
#include "check/trap_warnings.h"
#include "config/clock_ahead.h"
#include "config/config_format.h"
#include "config/config_loader.h"
#include "config/number_text.h"
#include "rules/clock.h"
#include "scheduler/sleep_rule.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace klumet {

namespace {

// A pass in which no command is run: the simulation only learns when.
class CDryRun : public CPassContext {
  public:
    bool Stopping() override { return false; }
    std::string RunJob(const CEvent&, EpochSeconds) override { return {}; }
};

struct CNotes : CLoadObserver {
    CLineNotes Items;
    void Note(size_t Line, const std::string& Message) override {
        Items.emplace_back(Line, Message);
    }
};

std::string Seconds(int64_t S) {
    std::string Out;
    AppendInt(Out, S);
    return Out + " s";
}

std::string Limit(int32_t Timeout) {
    return Timeout > 0 ? Seconds(Timeout) : std::string("none");
}

// The zone of a listing without one: the local clock never jumps.
class CSteadyZone : public CZone {
  public:
    int64_t LocalAt(int64_t Utc) const override { return Utc; }
    int64_t NextJump(int64_t, int64_t) const override { return INT64_MAX; }
};

// Passes as klumet makes them, from Now on, with commands that take no time.
// An event's state changes only at the moments CEvent::NextLook gives, and those
// are always passes of klumet's, so the passes in between are skipped; only
// events that still want runs decide where to go next. A head rule with a
// negative window moves its chain at any pass (its catch-up reaches ahead of
// now), so while such an event wants runs every pass klumet makes is made.
// klumet sleeps real seconds and sees the local clock jump at its next pass:
// forward, the rules catch up; back, they move back with it.
std::vector<std::vector<EpochSeconds>> Simulate(CConfig& S, const CCheckSettings& Settings,
                                                std::vector<std::vector<std::string>>* Marks) {
    CDryRun Pass;
    const CSteadyZone Steady;
    const CZone& Zone = Settings.Zone != nullptr ? *Settings.Zone : Steady;
    std::vector<std::vector<EpochSeconds>> Runs(S.EventCount());
    if (Marks != nullptr) Marks->assign(S.EventCount(), {});
    int64_t Real = Settings.Zone != nullptr ? Settings.Utc : Settings.Now;
    const int64_t End = Real + Settings.Horizon;
    int64_t T = Settings.Now, Previous = T;
    int64_t Forward = INT64_MIN, BackUntil = INT64_MIN; // the last jumps' real moments
    RewindClockAhead(S, Settings.Now, false); // as klumet's first pass does
    while (Real <= End && T <= MaxSeconds) {
        if (T < Previous) RewindClockAhead(S, static_cast<EpochSeconds>(T), true);
        Previous = T;
        const EpochSeconds At = static_cast<EpochSeconds>(T);
        int64_t Next = INT64_MAX;
        int32_t Wait = MaxSeconds;
        bool EveryPass = false;
        for (size_t I = 0; I < S.EventCount(); ++I) {
            CEvent& E = *S.Events[I];
            const CProcessResult R = E.Process(At, Pass);
            Wait = std::min(Wait, R.Wait);
            if (R.Ran && static_cast<int>(Runs[I].size()) < Settings.Runs) {
                Runs[I].push_back(At);
                if (Marks != nullptr)
                    (*Marks)[I].push_back(
                        Real == Forward  ? "the first moment after the clocks went forward"
                        : Real < BackUntil ? "the second time this hour: the clocks went back"
                                           : "");
            }
            if (static_cast<int>(Runs[I].size()) >= Settings.Runs) continue;
            Next = std::min(Next, E.NextLook(At));
            EveryPass = EveryPass || E.Rules->Window < 0;
        }
        if (Next == INT64_MAX) break;
        const int64_t Spacing = PassSpacing(SleepSeconds(Wait, S.CheckInterval));
        const int64_t NextLocal = EveryPass ? T + Spacing : std::max(Next, T + 1);
        int64_t NextReal = Real + (NextLocal - T);
        if (const int64_t Jump = Zone.NextJump(Real, NextReal); Jump <= NextReal) {
            NextReal = Jump;
            const int64_t Step = Zone.LocalAt(Jump) - Zone.LocalAt(Jump - 1) - 1;
            if (Step > 0) Forward = Jump;
            if (Step < 0) BackUntil = Jump - Step;
        }
        Real = NextReal;
        T = Zone.LocalAt(Real);
    }
    return Runs;
}

// What the simulation moves: each event's last run and each rule's start.
// It is put back afterwards, so that the listing shows the rules as the
// file has them.
class CSavedState {
  public:
    explicit CSavedState(const CConfig& Config) {
        for (const auto& E : Config.Events) {
            Last.push_back(E->LastPerformed);
            for (const CRule* R = E->Rules.get(); R != nullptr; R = R->Next.get())
                Rules.push_back({R->Start, R->Done});
        }
    }
    void Restore(CConfig& Config) const {
        size_t I = 0, J = 0;
        for (auto& E : Config.Events) {
            E->LastPerformed = Last[I++];
            for (CRule* R = E->Rules.get(); R != nullptr; R = R->Next.get())
                std::tie(R->Start, R->Done) = Rules[J++];
        }
    }

  private:
    std::vector<EpochSeconds> Last;
    std::vector<std::pair<EpochSeconds, bool>> Rules;
};

// The notes of a timer value, which has no line of its own.
struct CValueNotes : CFieldReader {
    CLineNotes Items;
    bool Listening() const override { return true; }
    void Note(const std::string& Message) override { Items.emplace_back(0, Message); }
};

// The event as the listing shows it: its rules in words and its next runs.
void ListRules(const CEvent& E, const std::vector<EpochSeconds>& Runs,
               const std::vector<std::string>& Marks, CSeparators Sep, std::string& Out) {
    ForEachFromTail(E.Rules.get(),
                    [&](const CRule& R) { Out += "  rule: " + Describe(R, Sep) + "\n"; });
    if (E.Off) {
        Out += "  runs: never, switched off (enabled=" + E.EnabledText + ")\n";
        return;
    }
    if (Runs.empty()) Out += "  runs: none within a year\n";
    for (size_t I = 0; I < Runs.size(); ++I) {
        Out += "  runs at: " + Timestamp(Sep, Runs[I]);
        if (I < Marks.size() && !Marks[I].empty()) Out += " (" + Marks[I] + ")";
        Out += "\n";
    }
}

} // namespace

std::vector<std::vector<EpochSeconds>> RunsOf(CConfig& Config, const CCheckSettings& Settings,
                                              std::vector<std::vector<std::string>>* Marks) {
    const CSavedState Saved(Config);
    auto Runs = Simulate(Config, Settings, Marks);
    Saved.Restore(Config);
    return Runs;
}

int CheckTimer(const std::string& Value, const CCheckSettings& Settings, std::string& Out) {
    CValueNotes Notes;
    std::unique_ptr<CRule> Rule = ReadTimerValue(FilterText(Value), Notes);
    if (!Rule) return 2;
    CConfig Read;
    auto Event = CEvent::Create("timer");
    Event->Command.push_back('x'); // the rule alone is asked about; GCC 12 -O3 warns falsely at = "x"
    Event->AddRule(std::move(Rule));
    Out += "timer=" + Value + "\n";
    // A once rule runs again each time the pause ends within its window: the
    // pause printed beside it makes it run once, and the listing uses it.
    if (const CRule& R = *Event->Rules; R.Kind() == EKind::Once && R.Window > 1) {
        Event->Pause = R.Window;
        Out += "pause=", Out += std::to_string(R.Window), Out += '\n';
    }
    Read.AddEvent(std::move(Event));
    std::vector<std::vector<std::string>> Marks;
    const auto Runs = RunsOf(Read, Settings, &Marks);
    NoteTraps(Read, Runs, Settings.Now, Settings.Sep, Notes.Items);
    NoteJumps(Read, Settings, Notes.Items);
    ListRules(*Read.Events[0], Runs[0], Marks[0], Settings.Sep, Out);
    for (const auto& Item : Notes.Items) Out += "warning: " + Item.second + "\n";
    return 0;
}

int CheckConfig(const std::string& Name, const std::string& Text, const CCheckSettings& Settings,
                std::string& Out) {
    CNotes Notes;
    CConfig Read = LoadConfig(Text, &Notes);
    std::vector<std::vector<std::string>> Marks;
    const auto Runs = RunsOf(Read, Settings, &Marks);
    CLineNotes LineEnds;
    NoteLineEnds(Text, Name, LineEnds);
    Notes.Items.insert(Notes.Items.end(), LineEnds.begin(), LineEnds.end());
    NoteTraps(Read, Runs, Settings.Now, Settings.Sep, Notes.Items);
    NoteShellParams(Read, Settings.Comspec, Notes.Items);
    NoteJumps(Read, Settings, Notes.Items);
    std::stable_sort(Notes.Items.begin(), Notes.Items.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [Line, Message] : Notes.Items)
        Out += Name + ":" + std::to_string(Line) + ": " + Message + "\n";
    // The environment, not the file: klumet may get another one (the unit
    // sets COMSPEC), so this alone does not change the exit status.
    if (Read.EventCount() > 0 && !Settings.NoInterpreter.empty())
        Out += "warning: in this environment, " + Settings.NoInterpreter + "\n";

    Out += "cmdparams: " + Read.CmdParams + "\ncfgcheck: " + Seconds(Read.CheckInterval) + "\n";
    Out += Read.Layout.LfLineEnds ? "line ends: LF (a rewrite keeps them)\n" : "line ends: CR LF\n";
    if (Read.TimeoutGiven) Out += "timeout: " + Limit(Read.Timeout) + " (for every job)\n";
    Out += std::to_string(Read.EventCount()) + (Read.EventCount() == 1 ? " event" : " events") +
           " as klumet would see them when started at " + Timestamp(Settings.Sep, Settings.Now) +
           ":\n";
    for (size_t I = 0; I < Read.EventCount(); ++I) {
        const CEvent& E = *Read.Events[I];
        Out += "\n[" + E.Name + "]\n  command: " + E.Command + "\n  pause: " + Seconds(E.Pause) +
               "\n  last run: " +
               (E.LastPerformed == 0 ? std::string("never")
                                     : Timestamp(Settings.Sep, E.LastPerformed)) +
               "\n";
        if (E.TimeoutGiven || Read.TimeoutGiven)
            Out += "  timeout: " + Limit(E.TimeoutGiven ? E.Timeout : Read.Timeout) + "\n";
        if (!E.Folder.empty()) Out += "  folder: " + E.Folder + "\n";
        if (!Read.Environment.empty() || !E.Environment.empty()) {
            Out += "  environment:";
            for (const std::string& V : Read.Environment) Out += " " + V;
            for (const std::string& V : E.Environment) Out += " " + V;
            Out += "\n";
        }
        ListRules(E, Runs[I], Marks[I], Settings.Sep, Out);
    }
    return Notes.Items.empty() ? 0 : 1;
}

} // namespace klumet
