/*
 * Walks the events of a loaded config and appends warnings, each a line number with a text, to a
 * list the caller owns; the config itself is only read. LinesOfEvents turns the file layout into
 * line numbers for each event, and the checks pair these with the rules by counting both in the
 * same order. NoteTraps judges each event's rules, pause, time limit, name and last run, then
 * hands over to NoteJobsBeside for jobs that meet. NoteJumps, NoteShellParams and NoteLineEnds are
 * not reached from there. Notes stand in the order found, not sorted by line.
 */
#include "check/trap_warnings.h"

#include "config/config_format.h"
#include "events/zone_turn.h"
#include "rules/clock.h"
#include "rules/day_range_kind.h"
#include "rules/rule_kinds.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace klumet {

namespace {

// The shortest time from one occurrence of the rule to the next.
int64_t ShortestGap(const CRule& R) {
    // INT64_MAX stands for "no next occurrence": it drops out when the callers take the minimum
    // over an event's rules, and they test for it before they compare or print a gap.
    switch (R.Kind()) {
    case EKind::Once:
        return INT64_MAX;
    case EKind::Periodical:
        return static_cast<const CPeriodical&>(R).Period > 0
                   ? static_cast<const CPeriodical&>(R).Period
                   : INT64_MAX;
    // A lower bound for these three kinds: 31 January to 28 February is 28 days, and an nth
    // weekday comes back after 28 or 35 days.
    case EKind::Monthly:
    case EKind::LastDay:
    case EKind::NthWeekday:
        return 28 * 86400;
    // The chosen days are not looked at; two neighbouring days are the closest a list can hold.
    case EKind::MonthDays:
        return 86400;
    case EKind::DayRange: {
        const int32_t Period = static_cast<const CDayRange&>(R).Period;
        // Within a day the period sets the gap, so 900 gives 900; a period of zero or of a day and
        // more gives 86400.
        return Period > 0 && Period < 86400 ? Period : 86400;
    }
    case EKind::Yearly:
        return 365 * 86400;
    // Weekly alone leaves the switch, which is what makes the cast to CWeekly below valid. A new
    // kind has to return inside the switch.
    case EKind::Weekly:
        break;
    }
    const uint8_t Days = static_cast<const CWeekly&>(R).Days;
    // Bit D of Days is weekday D. With days 1 and 5 the loop finds 5 - 1 = 4, then the step over
    // the week's end gives 1 + 7 - 5 = 3, so the result is 3 days. A single day keeps the initial
    // 7.
    int Gap = 7, Last = -1, First = -1;
    for (int D = 0; D <= 6; ++D)
        if (Days & (1u << D)) {
            if (Last >= 0) Gap = std::min(Gap, D - Last);
            if (First < 0) First = D;
            Last = D;
        }
    // With one day First equals Last and the step round the week is the full 7 already in Gap;
    // with no day First is still -1.
    if (First >= 0 && Last != First) Gap = std::min(Gap, First + 7 - Last);
    return int64_t{Gap} * 86400;
}

const CPeriodical* AsPeriodical(const CRule& R) {
    return R.Kind() == EKind::Periodical ? static_cast<const CPeriodical*>(&R) : nullptr;
}

// Rounds down, and changes unit only from two of the larger one on, so that little is lost: 7199
// stays "7199 s", 90000 becomes "25 hours" and 172800 "2 days".
std::string Span(int64_t Seconds) {
    if (Seconds >= 2 * 86400) return std::to_string(Seconds / 86400) + " days";
    if (Seconds >= 2 * 3600) return std::to_string(Seconds / 3600) + " hours";
    return std::to_string(Seconds) + " s";
}

// How long the last run took, as its last-result says ("exit 0 after 12.4
// s"); -1 when it does not say.
double LastRunSeconds(const CEvent& E) {
    // Searching from the end takes the last " after ", should the text before it hold the same
    // word. The 7 added below is the length of that separator.
    const size_t After = E.LastResult.rfind(" after ");
    if (After == std::string::npos) return -1;
    double Seconds = 0;
    size_t At = After + 7, Tenths = 0;
    bool Digits = false, Point = false;
    for (; At < E.LastResult.size(); ++At) {
        const char C = E.LastResult[At];
        // A second point is not taken here and ends the number, so the unit test after the loop
        // fails and the result is -1.
        if (C == '.' && !Point) {
            Point = true;
        } else if (C >= '0' && C <= '9') {
            Digits = true;
            Seconds = Point ? Seconds : Seconds * 10 + (C - '0');
            // Only the first digit behind the point counts: "12.47 s" gives 12.4. Later digits are
            // stepped over so that At still reaches the unit.
            if (Point && Tenths++ == 0) Seconds += (C - '0') / 10.0;
        } else {
            break;
        }
    }
    // At is at most the text's size, so compare cannot throw; text that ends right after the
    // number fails the test and gives -1.
    return Digits && E.LastResult.compare(At, 2, " s") == 0 ? Seconds : -1;
}

void NoteRule(const CRule& R, size_t Line, EpochSeconds Now, CSeparators Sep, CLineNotes& Notes) {
    const auto Note = [&](std::string Text) { Notes.emplace_back(Line, std::move(Text)); };
    const bool Once = R.Kind() == EKind::Once;
    // Once rules are left out of this note; the ones further down that concern them ask for a
    // positive window.
    if (!Once && R.Window <= 0)
        Note("window of " + std::to_string(R.Window) +
             " s: the rule never opens, so its job never runs");
    if (const auto* P = AsPeriodical(R); P != nullptr && P->Period <= 0)
        Note("period of " + std::to_string(P->Period) +
             " s: the start never moves on, so the rule opens only once, like a once rule");
    // The end is exclusive: a window that ends exactly at Now counts as over.
    if (Once && R.Window > 0 && AddClamped(R.Start, R.Window) <= Now)
        Note("the once rule's window ended at " + Timestamp(Sep, AddClamped(R.Start, R.Window)) +
             ": it never runs again, and it keeps klumet waking every second");
    // The kind is tested before the cast, so W is null for other rules. A first window already
    // past is not told, since its start no longer decides a coming run.
    if (const auto* W = R.Kind() == EKind::Weekly ? static_cast<const CWeekly*>(&R) : nullptr;
        W != nullptr && W->Days != 0 && R.Window > 0 && AddClamped(R.Start, R.Window) > Now) {
        const int Day = DayOfWeek(R.Start);
        if (!(W->Days & (1u << Day)))
            Note(std::string("first run on ") + DayName(Day) + " " +
                 Timestamp(Sep, R.Start).substr(0, 10) +
                 ", which is not a chosen day: the start should lie on one of them");
    }
}

// A once rule stays open for its whole window, and runs again each time the
// pause ends within it.
void NoteRepeatedOnce(const CRule& R, int32_t Pause, size_t Line, EpochSeconds Now,
                      CLineNotes& Notes) {
    // Needs a window longer than one pause. With no pause the limit is 1, as a window of one
    // second has room for one run only. Windows already over are left to NoteRule.
    if (R.Kind() != EKind::Once || R.Window <= std::max(Pause, 1) ||
        AddClamped(R.Start, R.Window) <= Now)
        return;
    // Rounds up, because a run starts at the opening and after each pause: a window of 3600 with a
    // pause of 1000 gives 4599 / 1000 = 4 runs, at 0, 1000, 2000 and 3000. The sum is 64 bits wide
    // so it cannot overflow. Without a pause one run a second is counted.
    const int64_t Times = Pause > 0 ? (int64_t{R.Window} + Pause - 1) / Pause : R.Window;
    Notes.emplace_back(Line, "once rule whose window (" + std::to_string(R.Window) +
                                 " s) is longer than its event's pause (" + std::to_string(Pause) +
                                 " s): it runs about " + std::to_string(Times) +
                                 " times in its window; pause=" + std::to_string(R.Window) +
                                 " makes it run once");
}

} // namespace

std::vector<CEventLines> LinesOfEvents(const CConfig& Config) {
    std::vector<CEventLines> Out(Config.EventCount());
    size_t Next = 1; // the line number of the next entry
    for (const CLayoutLine& L : Config.Layout.Lines) {
        // Moves Next past the entry before anything can skip it; otherwise each later number would
        // be too low. At keeps the entry's first line.
        const size_t At = std::exchange(Next, Next + L.LineCount());
        // Entries whose Ref names no event, such as global settings, only count towards the
        // numbering.
        if (L.Ref >= Out.size()) continue;
        CEventLines& E = Out[L.Ref];
        if (L.Kind == ELine::Header) E.Header = At;
        if (L.Kind == ELine::Timer)
            for (size_t Line = At; Line < Next; ++Line) E.Timers.push_back(Line);
        // A key given twice in a section leaves the line of its last entry, here and for the keys
        // below.
        if (L.Kind == ELine::Key && L.Key == PauseKey) E.Pause = At;
        if (L.Kind == ELine::Key && L.Key == LastPerformedKey) E.LastPerformed = At;
        if (L.Kind == ELine::Key && L.Key == TimeoutKey) E.Timeout = At;
        if (L.Kind == ELine::Key && L.Key == StillRunningKey) E.StillRunning = At;
    }
    return Out;
}

std::vector<CJumpedStart> JumpedStarts(const CRule& R, const CCheckSettings& Settings) {
    std::vector<CJumpedStart> Out;
    // Without a zone no jumps are known, so the rule has nothing to report.
    if (Settings.Zone == nullptr) return Out;
    const CZone& Zone = *Settings.Zone;
    const int64_t End = Settings.Utc + Settings.Horizon;
    // Each search goes on from the jump just handled, so NextJump must return a later one for the
    // loop to end.
    for (int64_t J = Zone.NextJump(Settings.Utc, End); J != INT64_MAX; J = Zone.NextJump(J, End)) {
        // Before is what the clock would have shown at J without the jump. Going forward, 01:59:59
        // is followed by 03:00:00, so Before is 02:00:00 and After 03:00:00; going back over the
        // same hour they are 03:00:00 and 02:00:00.
        const int64_t Before = Zone.LocalAt(J - 1) + 1, After = Zone.LocalAt(J);
        // A change that leaves the local time alone has no hour to examine. The upper limit has to
        // be tested before the casts to EpochSeconds below.
        if (Before == After || std::max(Before, After) > MaxSeconds) continue;
        const int64_t From = std::min(Before, After), To = std::max(Before, After);
        // From belongs to the hour and To does not: in both examples a start at 02:00:00 counts
        // and one at 03:00:00 does not. Further starts within the hour are not listed.
        const EpochSeconds Start = R.FirstStartFrom(static_cast<EpochSeconds>(From));
        if (Start >= From && Start < To) Out.push_back({Start, Before, After});
    }
    return Out;
}

void NoteJumps(const CConfig& Config, const CCheckSettings& Settings, CLineNotes& Notes) {
    const std::vector<CEventLines> Lines = LinesOfEvents(Config);
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        size_t N = 0;
        ForEachFromTail(E.Rules.get(), [&](const CRule& R) {
            // The Nth rule visited is taken to stand on the Nth timer line, which holds while
            // ForEachFromTail goes in file order. A rule beyond the known lines is told at the
            // header.
            const size_t Line = N < Lines[I].Timers.size() ? Lines[I].Timers[N] : Lines[I].Header;
            // Counted before the return for closed windows, so that the next rules keep their own
            // lines.
            ++N;
            if (R.Window <= 0) return;
            // An event of a zone of its own is kept off the changes by tz=.
            const std::string Off = E.ZoneRules != nullptr
                                        ? " (tz=Etc/UTC keeps a schedule off the clock changes)"
                                        : " (TZ=UTC0 keeps a schedule off the clock changes)";
            for (const CJumpedStart& J : JumpedStarts(R, SettingsFor(E, Settings))) {
                const std::string When = Timestamp(Settings.Sep, J.Start);
                // A start that keeps pace on a grid the jump keeps is no
                // run lost or repeated: the clock's hours are the same real
                // steps of the period.
                const int64_t Jump = J.After - J.Before;
                // A step of 900 divides a jump of 3600 and is passed over, while one of 7200 is
                // not. The remainder is also 0 for a backward jump, where Jump is negative.
                if (PaceStep(R) != 0 && Jump % PaceStep(R) == 0) continue;
                // For a skip from 02:00 to 03:00, a start at 02:30 with a window of 1800 s ends at
                // 03:00 and is lost; with 3600 s it is still open when the clocks resume, and
                // nothing is told.
                if (J.Skipped() && AddClamped(J.Start, R.Window) <= J.After)
                    Notes.emplace_back(
                        Line,
                        "the start " + When +
                            " falls in the hour the clocks skip, "
                            "and its window ends before they resume at " +
                            Timestamp(Settings.Sep, static_cast<EpochSeconds>(J.After)).substr(11) +
                            ": that run is skipped" + Off);
                else if (!J.Skipped() && RunsAgainWhenBack(E, R, -Jump))
                    Notes.emplace_back(Line, "the start " + When +
                                                 " falls in the hour the clocks go "
                                                 "back over: the job runs twice" +
                                                 Off);
            }
        });
    }
}

void NoteShellParams(const CConfig& Config, const std::string& Comspec, CLineNotes& Notes) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
    // name. The match is exact and case-sensitive.
    const std::string Shell = Comspec.substr(Comspec.rfind('/') + 1);
    static const char* const Posix[] = {"sh",  "bash", "dash", "ash",
                                        "ksh", "mksh", "zsh",  "busybox"};
    if (Config.EventCount() == 0 ||
        std::find(std::begin(Posix), std::end(Posix), Shell) == std::end(Posix))
        return;
    if (Config.CmdParams.find("-c") != std::string::npos) return;
    size_t Line = 1;
    for (size_t At = 1; const CLayoutLine& L : Config.Layout.Lines) {
        if (L.Kind == ELine::Global && L.Key == CmdParamsKey) Line = At;
        At += L.LineCount();
    }
    Notes.emplace_back(Line, "COMSPEC is " + Comspec +
                                 " and cmdparams has no -c: the shell takes "
                                 "each command for the name of a script file, and every job fails; "
                                 "write cmdparams=-c");
}

void NoteLineEnds(std::string_view Text, const std::string& Name, CLineNotes& Notes) {
    const std::string Fix = "; convert it with: sed -i 's/$/\\r/' " + Name + " (or unix2dos)";
    if (OnlyLfLineEnds(Text)) return; // read, and rewritten, with LF line ends
    // Each line, numbered as the loader numbers them, that holds a lone LF.
    const std::string_view Part = TextPart(Text);
    size_t LineNo = 1, LastNoted = 0;
    for (size_t I = 0; I < Part.size(); ++I) {
        if (Part[I] == '\r') {
            ++LineNo;
            if (I + 1 < Part.size() && Part[I + 1] == '\n') ++I;
        } else if (Part[I] == '\n' && LineNo != LastNoted) {
            Notes.emplace_back(LastNoted = LineNo,
                               "a line end of LF alone, not CR LF: klumet reads "
                               "the lines after it as part of this one" +
                                   Fix);
        }
    }
}

void NoteJobsBeside(const CConfig& Config, const std::vector<std::vector<EpochSeconds>>& Runs,
                    CSeparators Sep, CLineNotes& Notes) {
    size_t JobsLine = 0;
    for (size_t I = 0; I < Config.Layout.Lines.size(); ++I)
        if (const CLayoutLine& L = Config.Layout.Lines[I];
            L.Kind == ELine::Global && L.Key == GlobalJobsKey)
            JobsLine = I + 1;
    const bool Beside = Config.Jobs > 1;
    if (Config.JobsGiven && Config.Jobs < 1)
        Notes.emplace_back(JobsLine, "jobs=" + std::to_string(Config.Jobs) +
                                         " runs one job at a time, as jobs=1 does");
    const std::vector<CEventLines> Lines = LinesOfEvents(Config);
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        const size_t Line = Lines[I].StillRunning != 0 ? Lines[I].StillRunning : Lines[I].Header;
        // With one job at a time only an explicit policy is worth a note, and the comparison of
        // run lengths below is left out.
        if (!Beside) {
            if (E.StillRunning != EStillRunning::Wait)
                Notes.emplace_back(Line, "still-running=" + E.StillRunningText +
                                             " does nothing without jobs= above 1: one job runs "
                                             "at a time, and a run due during it waits");
            continue;
        }
        // A run as long as the last one outlasts the time to the next.
        const double Took = LastRunSeconds(E);
        // Stays INT64_MAX for an event with no rules or only once rules, which are then passed
        // over.
        int64_t Shortest = INT64_MAX;
        ForEachFromTail(E.Rules.get(),
                        [&](const CRule& R) { Shortest = std::min(Shortest, ShortestGap(R)); });
        // A pause as long as the run holds the next one back by itself.
        if (Took < 0 || Shortest == INT64_MAX || Took <= static_cast<double>(Shortest) ||
            Took <= E.Pause || E.StillRunning == EStillRunning::Replace)
            continue;
        // The comparison above uses the unrounded time: an hourly job that took 4000 s is told
        // with a pause of 600, but not with one of 5000.
        const std::string Last = "its last run took " + std::to_string(std::lround(Took)) +
                                 " s, longer than the shortest time between its runs (" +
                                 Span(Shortest) + "): ";
        Notes.emplace_back(Line, Last + (E.StillRunning == EStillRunning::Skip
                                             ? "with still-running=skip a run like it drops "
                                               "the next one"
                                             : "a run like it makes the next one wait, late or "
                                               "not at all"));
    }
    if (!Beside) return;
    // The moments at which more events are due than may run at once.
    std::vector<std::pair<EpochSeconds, size_t>> Due;
    // Pairs sort by moment first, so events due together become neighbours and can be counted as
    // one stretch.
    for (size_t I = 0; I < Runs.size(); ++I)
        for (const EpochSeconds At : Runs[I]) Due.push_back({At, I});
    std::sort(Due.begin(), Due.end());
    for (size_t I = 0; I < Due.size();) {
        size_t J = I;
        while (J < Due.size() && Due[J].first == Due[I].first) ++J;
        // Jobs is above 1 here, so the cast cannot turn a negative number into a huge one. With
        // jobs=2, three events at one moment give 3 > 2 and a note.
        if (J - I > static_cast<size_t>(Config.Jobs)) {
            Notes.emplace_back(JobsLine, std::to_string(J - I) + " events are due at " +
                                             Timestamp(Sep, Due[I].first) +
                                             ", more than jobs=" + std::to_string(Config.Jobs) +
                                             ": the others wait until a job ends");
            break; // once is enough
        }
        // J lies at least one past I, so the loop always moves on to the next moment.
        I = J;
    }
}

void NoteTraps(const CConfig& Config, const std::vector<std::vector<EpochSeconds>>& Runs,
               EpochSeconds ClockNow, CSeparators Sep, CLineNotes& Notes, int64_t Utc,
               int64_t Shown) {
    // Lines and Runs are both indexed like Config.Events, so Runs must have an entry for each
    // event, even if it is empty.
    const std::vector<CEventLines> Lines = LinesOfEvents(Config);
    for (size_t I = 0; I < Config.EventCount(); ++I) {
        const CEvent& E = *Config.Events[I];
        const EpochSeconds Now = E.NowIn(ClockNow, Utc); // in its own zone
        const CEventLines& At = Lines[I];
        size_t N = 0;
        // An event without rules leaves AllPeriodical true; the period still at 0 is what keeps it
        // from the pause note.
        int64_t LongestPeriod = 0;
        bool AllPeriodical = true;
        ForEachFromTail(E.Rules.get(), [&](const CRule& R) {
            const size_t Line = N < At.Timers.size() ? At.Timers[N] : At.Header;
            NoteRule(R, Line, Now, Sep, Notes);
            NoteRepeatedOnce(R, E.Pause, Line, Now, Notes);
            ++N;
            const auto* P = AsPeriodical(R);
            AllPeriodical = AllPeriodical && P != nullptr && R.Window > 0;
            if (P != nullptr) LongestPeriod = std::max<int64_t>(LongestPeriod, P->Period);
        });
        // A pause longer than every period: the runs are spaced by the pause.
        if (AllPeriodical && LongestPeriod > 0 && E.Pause > LongestPeriod && Runs[I].size() >= 2) {
            // The spacing is read from the first two computed runs, not worked out from the pause.
            // With periods of 60 and 300, a pause of 900 is told and one of 200 is not.
            const int64_t Gap = int64_t{Runs[I][1]} - Runs[I][0];
            Notes.emplace_back(At.Pause != 0 ? At.Pause : At.Header,
                               "runs at most every " + std::to_string(Gap) +
                                   " s because of pause=" + std::to_string(E.Pause) +
                                   ", longer than every period of " + "its rules (up to " +
                                   std::to_string(LongestPeriod) + " s)");
        }
        // A limit longer than the rules' shortest gap: a run that uses it all
        // outlasts the next occurrence, which is missed.
        const int32_t Limit = E.TimeoutGiven ? E.Timeout : Config.Timeout;
        int64_t Shortest = INT64_MAX;
        ForEachFromTail(E.Rules.get(),
                        [&](const CRule& R) { Shortest = std::min(Shortest, ShortestGap(R)); });
        // An event's own limit replaces the global one even when it is 0, and a limit of 0 or less
        // gives no note. An hourly rule with a limit of 7200 does: 7200 > 3600.
        if (Limit > 0 && Shortest != INT64_MAX && Limit > Shortest)
            Notes.emplace_back(At.Timeout != 0 ? At.Timeout : At.Header,
                               "time limit of " + std::to_string(Limit) +
                                   " s is longer than the shortest time between its runs (" +
                                   Span(Shortest) +
                                   "): a run that takes it all misses the next one");
        if (E.Command.find_first_not_of(" \t") == std::string::npos)
            Notes.emplace_back(At.Header, "[" + E.Name +
                                              "] has no command: its runs start the interpreter "
                                              "with nothing to do");
        // Only earlier sections are searched and the first match ends it, so a third section of
        // the same name also points to the first, with one note each.
        for (size_t J = 0; J < I; ++J)
            if (Config.Events[J]->Name == E.Name) {
                Notes.emplace_back(At.Header,
                                   "a second section [" + E.Name + "] (the first is on line " +
                                       std::to_string(Lines[J].Header) +
                                       "): both run, but klumet --run, klumet-check --status and "
                                       "a run recorded into an edit find only the first");
                break;
            }
        // Both sides are widened before adding, so times near the end of the range cannot
        // overflow. With Shown at 1800, a last run 1200 s ahead is accepted and one 2400 s ahead
        // is told.
        if (int64_t{E.LastPerformed} > int64_t{Now} + std::max<int64_t>(Shown, 0))
            Notes.emplace_back(At.LastPerformed != 0 ? At.LastPerformed : At.Header,
                               "last run " + Timestamp(Sep, E.LastPerformed) +
                                   " is later than now (written while the clock was ahead?): "
                                   "the event waits until then, " +
                                   Span(int64_t{E.LastPerformed} - Now) + " from now");
    }
    // Runs once, after all events, since it makes its own pass over them; calling NoteJobsBeside
    // beside NoteTraps on the same list would double its notes.
    NoteJobsBeside(Config, Runs, Sep, Notes);
}

} // namespace klumet
