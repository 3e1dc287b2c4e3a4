// The traps of a file that reads without a fault and still does not do what
// its writer meant: line ends klumet does not see, and rules that never run
// or run far less often than they seem to. Each is told as what will happen.
#pragma once

#include "check/config_check.h"
#include "config/config.h"
#include "host/separators.h"

#include <string>
#include <utility>
#include <vector>

namespace klumet {

using CLineNotes = std::vector<std::pair<size_t, std::string>>;

// Line ends of LF alone: klumet only ends a line at a CR.
// Where an event's lines stand, numbered from 1 (0: it has none): its
// header, pause, last-performed, time limit and timers, in file order.
struct CEventLines {
    size_t Header = 0, Pause = 0, LastPerformed = 0, Timeout = 0, StillRunning = 0;
    std::vector<size_t> Timers;
};
std::vector<CEventLines> LinesOfEvents(const CConfig& Config);

// A start of a rule in an hour the local clock skips or repeats: the clock
// jumps from the local time Before to After.
struct CJumpedStart {
    EpochSeconds Start;
    int64_t Before, After;
    bool Skipped() const { return After > Before; }
};
// For each jump of the settings' zone within the horizon, the rule's first
// start in the hour it skips or repeats.
std::vector<CJumpedStart> JumpedStarts(const CRule& Rule, const CCheckSettings& Settings);

// Rules whose starts fall in an hour the clocks skip (and whose window ends
// before they resume: that run is skipped) or repeat (and that run again in
// the second pass through it), within the settings' horizon; a period that
// divides the jump keeps its pace through it and is not told.
void NoteJumps(const CConfig& Config, const CCheckSettings& Settings, CLineNotes& Notes);

// A POSIX shell as the interpreter without -c in cmdparams.
void NoteShellParams(const CConfig& Config, const std::string& Comspec, CLineNotes& Notes);

void NoteLineEnds(std::string_view Text, const std::string& Name, CLineNotes& Notes);

// How many jobs may run at once, and what a run due while its own job runs
// does: a policy that one job at a time never uses, a run usually longer
// than the time to the next that skip drops or wait makes late, more events
// due together than may run at once. Runs as for NoteTraps.
void NoteJobsBeside(const CConfig& Config, const std::vector<std::vector<EpochSeconds>>& Runs,
                    CSeparators Sep, CLineNotes& Notes);

// Runs holds each event's next runs as klumet would make them from Now; an
// event of a zone of its own is set against its local time at the real
// moment Utc. Shown: how far past Now the clock read already, in the second
// pass through an hour the clocks repeat (0 outside one); a last run up to
// then is of the first pass, not of a clock that was ahead, as klumet takes it.
void NoteTraps(const CConfig& Config, const std::vector<std::vector<EpochSeconds>>& Runs,
               EpochSeconds Now, CSeparators Sep, CLineNotes& Notes, int64_t Utc = CEvent::NoUtc,
               int64_t Shown = 0);

} // namespace klumet
