#include "check/config_check.h"

#include "check/head_catch_ups.h"
#include "check/rule_words.h"
#include "check/trap_warnings.h"
#include "config/config_format.h"
#include "config/config_loader.h"
#include "config/event_zones.h"
#include "config/number_text.h"
#include "rules/clock.h"
#include "scheduler/loop_pass.h"
#include "scheduler/sleep_rule.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace klumet {

namespace {

// A pass in which no command is run: the listing only learns which events
// ran.
class CDryRun : public CPassContext {
  public:
    explicit CDryRun(const CConfig& Config) : Events(Config.Events) {}
    bool Stopping() override { return false; }
    std::string RunJob(const CEvent& Event, EpochSeconds) override {
        const auto It = std::find_if(Events.begin(), Events.end(),
                                     [&Event](const auto& E) { return E.get() == &Event; });
        Ran.push_back(static_cast<size_t>(It - Events.begin()));
        return {};
    }
    std::vector<size_t> Ran; // the events that ran in the pass, by index

  private:
    const std::vector<std::unique_ptr<CEvent>>& Events;
};

struct CNotes : CLoadObserver {
    explicit CNotes(const CZones* Known = nullptr) : Names(Known) {}
    const CZones* Names;
    const CZones* Zones() const override { return Names; }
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

// The passes from T that go to Pass, the start of a head rule with a negative
// window, and on from there where they come at its starts and run nothing (see
// SkipCatchUps), up to Limit or until another event's earliest start or
// catch-up: the pass to go to, with the catch-ups before it made.
int64_t CountedCatchUps(CConfig& S, int64_t T, int64_t Pass, int64_t Limit) {
    CEvent* Own = nullptr;
    for (const auto& E : S.Events) {
        if (E->Off || !E->Rules) continue;
        const CRule& Head = *E->Rules;
        if (Own == nullptr && Head.Window < 0 && Head.Start == Pass) {
            Own = E.get();
            continue;
        }
        Limit = std::min<int64_t>(Limit, int64_t{Head.EarliestStart()} - 1);
        if (Head.Window < 0) Limit = std::min(Limit, int64_t{Head.Start} + Head.Window - 1);
    }
    return Own != nullptr ? SkipCatchUps(*Own, T, Limit, S.CheckInterval) : Pass;
}

// How far past the local time at Real the clock read already: the size of
// the step back when Real lies in the second pass through an hour the clocks
// repeat, else 0 (klumet asks its clock for the offset of the hour's first
// pass).
int64_t ShownBefore(const CZone& Zone, int64_t Real) {
    for (int64_t J = Zone.NextJump(Real - 86400, Real); J != INT64_MAX; J = Zone.NextJump(J, Real))
        if (const int64_t Back = Zone.LocalAt(J - 1) + 1 - Zone.LocalAt(J);
            Back > 0 && Real - J < Back)
            return Back;
    return 0;
}

// ShownBefore at the listing's first pass, where it has a zone.
int64_t ShownAtStart(const CCheckSettings& Settings) {
    return Settings.Zone != nullptr ? ShownBefore(*Settings.Zone, Settings.Utc) : 0;
}

// klumet's own passes (its pass decision on a clock of our own), from Now
// on, with commands that take no time. A pass changes what an event will do
// only at the moments CEvent::NextLook gives, and those are always passes of
// klumet's, so the passes in between are skipped; only events that may still
// run, and want runs, decide where to go next. A head rule with a negative
// window catches its chain up at the first pass klumet makes after its
// catch-up moment, wherever that pass falls: while such an event wants runs,
// the passes go to the loop's own first pass after the next moment any
// pass may change a start, and where the passes come at such a head's own
// starts, each a catch-up that runs nothing, those are counted.
// klumet sleeps real seconds and sees the local clock jump at its next pass:
// forward, the rules catch up; back, they move back with it, and an event
// that could not run any more may run again.
std::vector<std::vector<EpochSeconds>> Simulate(CConfig& S, const CCheckSettings& Settings,
                                                std::vector<std::vector<std::string>>* Marks) {
    CLoopPass Loop;
    CDryRun Pass(S);
    const CSteadyZone Steady;
    const CZone& Zone = Settings.Zone != nullptr ? *Settings.Zone : Steady;
    std::vector<std::vector<EpochSeconds>> Runs(S.EventCount());
    if (Marks != nullptr) Marks->assign(S.EventCount(), {});
    int64_t Real = Settings.Zone != nullptr ? Settings.Utc : Settings.Now;
    const int64_t End = Real + Settings.Horizon;
    int64_t T = Settings.Now;
    int64_t Forward = INT64_MIN, BackUntil = INT64_MIN; // the last jumps' real moments
    auto Wants = [&](size_t I) { return static_cast<int>(Runs[I].size()) < Settings.Runs; };
    while (Real <= End && T <= MaxSeconds) {
        const EpochSeconds At = static_cast<EpochSeconds>(T);
        Loop.Begin(S, At, Zone.LocalAt(Real) - Real, Loop.First() ? ShownBefore(Zone, Real) : 0);
        Pass.Ran.clear();
        const CLoopPass::CResult Looked = Loop.Evaluate(S, At, Pass, [] { return false; });
        for (const size_t I : Pass.Ran) {
            if (!Wants(I)) continue;
            Runs[I].push_back(At);
            if (Marks != nullptr)
                (*Marks)[I].push_back(
                    Real == Forward    ? "the first moment after the clocks went forward"
                    : Real < BackUntil ? "the second time this hour: the clocks went back"
                                       : "");
        }
        int64_t Next = INT64_MAX, Catch = INT64_MAX;
        bool Catching = false, Wanted = false;
        for (size_t I = 0; I < S.EventCount(); ++I) {
            const CEvent& E = *S.Events[I];
            if (const CRule& Head = *E.Rules; Head.Window < 0 && !E.Off) {
                const int64_t C = int64_t{Head.Start} + Head.Window;
                Catch = std::min(Catch, C > T ? C : T + 1);
            }
            if (!Wants(I)) continue;
            Wanted = true;
            if (!E.MayRunAfter(At)) continue;
            Next = std::min(Next, E.NextLook(At));
            Catching = Catching || E.Rules->Window < 0;
        }
        if (!Wanted) break;
        // Nothing may run before the clock goes back, if it does.
        int64_t NextReal = End + 1;
        if (Catching) {
            const int64_t First = FirstPassFrom(T, Looked.Looked.SmallestWait, S.CheckInterval,
                                                std::min(Next, Catch));
            NextReal = Real + (First - T);
            if (First == T + Looked.Looked.SmallestWait) { // every start at or after First
                int64_t Limit = T + (End - Real);
                if (const int64_t Jump = Zone.NextJump(Real, NextReal + (Limit - First));
                    Jump <= NextReal + (Limit - First))
                    Limit = T + (Jump - Real) - 1;
                NextReal = Real + (CountedCatchUps(S, T, First, Limit) - T);
            }
        } else if (Next != INT64_MAX)
            NextReal = Real + (std::max(Next, T + 1) - T);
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
    if (!E.ZoneProblem.empty()) {
        Out += "  runs: never, its zone cannot be read (tz=" + E.ZoneName + ": " + E.ZoneProblem +
               ")\n";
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

CCheckSettings SettingsFor(const CEvent& E, const CCheckSettings& Settings) {
    CCheckSettings In = Settings;
    if (E.ZoneRules == nullptr) return In;
    In.Utc = Settings.Zone != nullptr ? Settings.Utc : Settings.Now;
    In.Zone = E.ZoneRules;
    In.Now = Clamp(E.ZoneRules->LocalAt(In.Utc));
    return In;
}

std::vector<std::vector<EpochSeconds>> RunsOf(CConfig& Config, const CCheckSettings& Settings,
                                              std::vector<std::vector<std::string>>* Marks) {
    const CSavedState Saved(Config);
    std::vector<const CZone*> Zones; // klumet's (null) and each event's, once
    for (const auto& E : Config.Events)
        if (std::find(Zones.begin(), Zones.end(), E->ZoneRules) == Zones.end())
            Zones.push_back(E->ZoneRules);
    if (Zones.size() <= 1 && (Zones.empty() || Zones[0] == nullptr)) {
        auto Runs = Simulate(Config, Settings, Marks);
        Saved.Restore(Config);
        return Runs;
    }
    // The events of each zone pass on their own, in their zone's local time.
    std::vector<std::vector<EpochSeconds>> Runs(Config.EventCount());
    if (Marks != nullptr) Marks->assign(Config.EventCount(), {});
    for (const CZone* Zone : Zones) {
        CConfig Part;
        Part.CheckInterval = Config.CheckInterval;
        std::vector<size_t> Index;
        for (size_t I = 0; I < Config.EventCount(); ++I)
            if (Config.Events[I]->ZoneRules == Zone)
                Index.push_back(I), Part.Events.push_back(std::move(Config.Events[I]));
        const CCheckSettings In = SettingsFor(*Part.Events[0], Settings);
        if (Zone == nullptr) Part.LastWrite = Config.LastWrite;
        std::vector<std::vector<std::string>> PartMarks;
        auto PartRuns = Simulate(Part, In, Marks != nullptr ? &PartMarks : nullptr);
        for (size_t J = 0; J < Index.size(); ++J) {
            Config.Events[Index[J]] = std::move(Part.Events[J]);
            Runs[Index[J]] = std::move(PartRuns[J]);
            if (Marks != nullptr) (*Marks)[Index[J]] = std::move(PartMarks[J]);
        }
    }
    Saved.Restore(Config);
    return Runs;
}

int CheckTimer(const std::string& Value, const CCheckSettings& Settings, std::string& Out) {
    CValueNotes Notes;
    std::unique_ptr<CRule> Rule = ReadTimerValue(FilterText(Value), Notes);
    if (!Rule) return 2;
    CConfig Read;
    auto Event = CEvent::Create("timer");
    Event->Command.push_back(
        'x'); // the rule alone is asked about; GCC 12 -O3 warns falsely at = "x"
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
    NoteTraps(Read, Runs, Settings.Now, Settings.Sep, Notes.Items, CEvent::NoUtc,
              ShownAtStart(Settings));
    NoteJumps(Read, Settings, Notes.Items);
    ListRules(*Read.Events[0], Runs[0], Marks[0], Settings.Sep, Out);
    for (const auto& Item : Notes.Items) Out += "warning: " + Item.second + "\n";
    return 0;
}

int CheckConfig(const std::string& Name, const std::string& Text, const CCheckSettings& Settings,
                std::string& Out) {
    CNotes Notes(Settings.Zones);
    CConfig Read = LoadConfig(Text, &Notes);
    if (Settings.Zones != nullptr) OpenZones(Read, *Settings.Zones);
    std::vector<std::vector<std::string>> Marks;
    const auto Runs = RunsOf(Read, Settings, &Marks);
    CLineNotes LineEnds;
    NoteLineEnds(Text, Name, LineEnds);
    Notes.Items.insert(Notes.Items.end(), LineEnds.begin(), LineEnds.end());
    NoteTraps(Read, Runs, Settings.Now, Settings.Sep, Notes.Items,
              Settings.Zone != nullptr ? Settings.Utc : Settings.Now, ShownAtStart(Settings));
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
    if (Read.JobsGiven) Out += "jobs: " + std::to_string(std::max(Read.Jobs, 1)) + " at once\n";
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
        if (!E.StillRunningText.empty())
            Out += "  still running: " + std::string(StillRunningWord(E.StillRunning)) + "\n";
        if (!E.Folder.empty()) Out += "  folder: " + E.Folder + "\n";
        if (!E.ZoneName.empty() && E.ZoneName != Settings.ZoneName && E.ZoneProblem.empty())
            Out += "  zone: " + E.ZoneName + " (its rules, last run and runs in its local time)\n";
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
