// One scheduled job: its command, its rule chain, its pause and last run.
#pragma once

#include "events/pass_context.h"
#include "host/zone.h"
#include "rules/rule.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// What one evaluation of an event gave.
struct CProcessResult {
    int32_t Wait = 0; // seconds from the pass time to the earliest start
    bool Ran = false; // its command was run in this evaluation
    // It was due and waits: the end of a running job brings the next look.
    bool Held = false;
};

// What a run that is due while the event's own job still runs does (where
// several jobs may run at once): it waits for that job's end, within its
// window; it is dropped; or the running job is stopped for it.
enum class EStillRunning : uint8_t { Wait, Skip, Replace };
// The policy a still-running value names; false (and Wait) for none.
bool ReadStillRunning(std::string_view Word, EStillRunning& Policy);
std::string_view StillRunningWord(EStillRunning Policy);

class CEvent {
  public:
    static std::unique_ptr<CEvent> Create(std::string Name);

    std::unique_ptr<CRule> Rules;
    std::string Name;
    std::string Command;
    int32_t Pause = 10;
    EpochSeconds LastPerformed = 0;
    // The job's time limit in seconds when the section gives one (0: none).
    int32_t Timeout = 0;
    bool TimeoutGiven = false;
    // How the last run went, in words (empty: never recorded); shown, never
    // used for scheduling.
    std::string LastResult;
    // The job's folder (empty: klumet's), and its own variables ("NAME=value",
    // over the file's and klumet's), as read from the text beside.
    std::string Folder;
    std::vector<std::string> Environment;
    std::string EnvironmentText;
    // The hooks: commands run after a failed run, and after one that went
    // well (empty: the file's default, if any).
    std::string OnFailure, OnSuccess;
    // Switched off in the file (enabled=no): kept, shown, never run.
    bool Off = false;
    std::string EnabledText; // the value as written; empty when not given
    EStillRunning StillRunning = EStillRunning::Wait;
    std::string StillRunningText; // the value as written; empty when not given
    bool EnabledGiven() const { return !EnabledText.empty() || Off; }
    // Its own zone (tz=, as written; empty: none). ZoneName is the zone its
    // rules count in, its own or the file's (empty: klumet's); ZoneRules
    // counts it once opened, and ZoneProblem tells why it could not be:
    // such an event is kept and shown, and never runs.
    std::string Zone, ZoneName;
    bool ZoneGiven = false; // tz= stands in the section, perhaps empty: klumet's zone
    const CZone* ZoneRules = nullptr;
    std::string ZoneProblem;
    // Never runs: switched off, or its zone is unknown.
    bool Idle() const { return Off || !ZoneProblem.empty(); }
    // The local time in its zone when klumet's reads Now at the real moment
    // Utc (NoUtc: unknown, and then Now).
    static constexpr int64_t NoUtc = INT64_MIN;
    EpochSeconds NowIn(EpochSeconds Now, int64_t Utc) const {
        return ZoneRules == nullptr || Utc == NoUtc ? Now : Clamp(ZoneRules->LocalAt(Utc));
    }
    // The last run as the file holds it: as read, or as last written.
    EpochSeconds RecordedLast = 0;
    bool Resumed = false; // the first evaluation has taken the last run into account

    // Puts Rule at the head of the chain.
    void AddRule(std::unique_ptr<CRule> Rule);

    // Evaluates the event at the pass time Now: runs its command through
    // Context when a window holds Now and the pause has passed, moves the
    // rules past Now, and gives the wait to the earliest start of its rules.
    CProcessResult Process(EpochSeconds Now, CPassContext& Context);

    size_t RuleCount() const;

    // A clock that was ahead left the last run, or the rules' starts, in the
    // future: the last run is taken as Now, and with Rules each rule moves
    // back on its grid to its first start at or after Now.
    struct CRewind {
        size_t Rules = 0;    // rules moved back
        int64_t Longest = 0; // the longest move, in seconds
        bool LastRun = false;
    };
    CRewind RewindTo(EpochSeconds Now, bool Rules);

    // The first moment from Now on at which a rule's window as it stands
    // holds and the pause has passed; MaxSeconds when none does.
    EpochSeconds NextDue(EpochSeconds Now) const;

    // False when no evaluation after Now can run the command, until the
    // clock goes back: every rule's window is empty, or has ended and never
    // opens again, or the head rule's catch-up moves it on at every pass.
    bool MayRunAfter(EpochSeconds Now) const;

    // After an evaluation at Now: the first moment after Now at which an
    // evaluation may do anything (a rule's next start, the end of the pause
    // within a window that stays open, or the catch-up of a head rule with
    // a negative window); INT64_MAX when none will.
    int64_t NextLook(EpochSeconds Now) const;
};

} // namespace klumet
