// What klumet reports, as values: each names what happened and carries the
// moment it happened, read by whoever reports it. A sink turns them into
// bytes; none reads a clock or composes a sentence upstream.
#pragma once

#include "rules/time_base.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace klumet {

namespace report {

struct CStarted {
    std::string AsUser; // the file's owner, whose rights a root klumet took
    std::string File;
};
// A root klumet refuses a file that others than its owner and root can change.
struct CUntrusted {
    std::string File, Why;
};
// The lock file is not one klumet made.
struct CLockPlanted {
    std::string LockPath, Why;
};
// The file is there but is not used: not a file, too large, a read that failed.
struct CUnreadable {
    std::string File, Error;
};
// Another klumet holds the file (Holder: its process, when known, else 0).
struct CInUse {
    std::string File;
    long Holder = 0;
};
// The file has more than one name (hard links): a rewrite would part them.
struct CHardLinked {
    std::string File;
    uint64_t Links = 0;
};
// No run could be recorded: the file's folder cannot be written.
struct CFolderNotWritable {
    std::string File, Error;
};
// A part of the watch on the file could not be made: it is looked at every
// Every seconds instead.
struct CWatchGap {
    std::string File, Why;
    int32_t Every = 0;
};
// A job is due; Due is the pass's time.
struct CJobStart {
    std::string_view Name, Command;
    EpochSeconds Due = 0;
};
// A due job could not be started (Program empty: no interpreter is named).
struct CJobNotStarted {
    std::string Program, Error;
    EpochSeconds Due = 0;
};
// The interpreter cannot run any job: COMSPEC is not set (Program empty), or
// names no program that can be run, and Why.
struct CNoInterpreter {
    std::string Program, Why;
};
// An outside edit was read and scheduled (Why empty), or could not be, and
// the old schedule runs on; Events: the events that are scheduled now.
struct CReloaded {
    std::string File, Why;
    size_t Events = 0;
};
// A hook ("backup on-failure") failed, and how.
struct CHookFailed {
    std::string Name, How;
};
// The metrics file could not be written, and why (said once until it can).
struct CMetricsNotWritten {
    std::string Path, Why;
};
// A job's command line holds a NUL byte, which no argument can carry: the
// text after it would be lost, so the job is not started.
struct CNulInCommand {
    std::string_view Name;
};
// The rewritten file would be larger than klumet reads: the old one stays.
struct CTooLargeToWrite {
    std::string File;
    size_t Bytes = 0;
};
// Whole lines a running job wrote to its standard output or error.
struct CJobOutput {
    std::string_view Name;
    bool Stderr = false;
    std::vector<std::string> Lines;
};
// A job has ended after Seconds; Signal empty: it exited with ExitStatus.
struct CJobEnd {
    std::string_view Name;
    int ExitStatus = 0;
    std::string Signal;
    int SignalNumber = 0;
    double Seconds = 0;
    int32_t TimedOut = 0;    // the limit it passed, in seconds; 0: none
    std::string StoppedWith; // klumet's own stop passed on to it ("SIGTERM")
    bool Replaced = false;   // stopped for the next run of its own event
    enum EOutcome : uint8_t { Ended, Failed, Stopped };
    // A job that ends badly after klumet's own stop was stopped, not failed.
    EOutcome Outcome() const {
        if (TimedOut > 0) return Failed;
        if (ExitStatus == 0 && Signal.empty()) return Ended;
        return StoppedWith.empty() && !Replaced ? Failed : Stopped;
    }
};
// A run is due while the event's own job still runs (RunningSeconds so
// far): it is dropped (Skip), or the running job is stopped for it.
struct CRunHeld {
    std::string_view Name;
    int64_t RunningSeconds = 0;
    bool Skip = true;
};
// A job still runs when another one is due: that one waits.
struct CJobWaits {
    std::string_view Running, Waiting;
    int64_t RunningSeconds = 0;
};
// The file was rewritten with LastWrite as its lastwrite.
struct CRewritten {
    EpochSeconds LastWrite = 0;
};
// An attempt to rewrite failed; klumet retries.
struct CRewriteFailed {
    std::string File, Error;
};
// The rewrite succeeded after so many failed attempts.
struct CRewriteRecovered {
    std::string File;
    int Failures = 0;
};
// The file was edited while jobs ran: their runs went into the edited text.
struct CRunsRecorded {
    std::string File;
    size_t Count = 0;
};
// The edit removed or renamed the section of a job that ran, or set its
// last-performed itself: the user's text wins.
struct CRunNotRecorded {
    std::string Name, File;
    bool SetByUser = false;
};
// The runs could not go into the edited file (Error empty: it kept changing).
struct CRunsLost {
    std::string File, Error;
};
// The end of a pass: the smallest wait of its events and the sleep it makes;
// Pass is the pass's time.
struct CStatus {
    EpochSeconds Pass = 0;
    int32_t SmallestWait = 0, Sleep = 0;
    // The event a pass may run next, and when (MaxSeconds: none; an event
    // still named then is due and waits for a running job to end).
    std::string_view NextJob;
    EpochSeconds NextAt = MaxSeconds;
    // When that event has a zone of its own: its name, and the moment in
    // its local time.
    std::string_view NextZone;
    EpochSeconds NextZoneAt = MaxSeconds;
};
// klumet --run named an event the file does not have.
struct CNoSuchEvent {
    std::string File, Name;
};
// No event can ever run, and why (the file is missing, say).
struct CNothingScheduled {
    std::string Why;
};
// A rewrite that a kill interrupted left something beside the file.
struct CRecovered {
    std::string File;
    bool Restored = false; // an edit it displaced is back
    std::string KeptAs;    // a leftover that could not be told, kept here
};
// A job of an earlier klumet still runs: nothing runs before it ends.
struct CEarlierJob {
    long Group = 0;
    bool Ended = false; // it has ended now
    size_t Jobs = 1;    // with Ended: how many were waited for
};
// Files beside File that look like a rewrite's temporary ones but that no
// journal names: left alone.
struct CNotOurs {
    std::string File;
    std::vector<std::string> Names;
};
// The lock file's text cannot be read: it is kept as KeptAs (empty: it could
// not be kept), and the start goes on without it.
struct CJournalUnreadable {
    std::string LockPath, Why, KeptAs;
};
// Runs that a killed klumet had not recorded yet: they count, and the next
// rewrite records them.
struct CRunsRecovered {
    std::string File;
    size_t Count = 0;
};
// The lock file names a job whose process group now belongs to another
// process: it is not waited for.
struct CStaleJobNote {
    long Group = 0;
};
// A saved file brought back a last run of Name's that klumet had since
// replaced by a later one: the later run is kept.
struct CStaleRunKept {
    std::string Name, File;
};
// A writer wrote into the file the last rewrite displaced: it is back.
struct CDisplacedPutBack {
    std::string File;
};
// The clock was ahead: rules moved back, and last runs from the future
// taken as now.
struct CClockRewound {
    size_t Rules = 0, LastRuns = 0;
    int64_t Longest = 0; // seconds
};
// The local zone's file changed: the local clock reads in the new zone.
struct CZoneChanged {
    std::string File;
};
// An event's zone cannot be read: the event is kept and does not run.
struct CZoneUnknown {
    std::string Event, Zone, Why;
};
// Reports, and lines of jobs' output, that could not be written because
// nobody read the console.
struct CDropped {
    size_t Count = 0;       // reports
    size_t OutputLines = 0; // lines of jobs' output
};
struct CQuitting {
    enum EWhy : uint8_t { Interrupted, Altered } Why = Interrupted;
};

} // namespace report

struct CReport {
    using CWhat = std::variant<
        report::CStarted, report::CUntrusted, report::CLockPlanted, report::CUnreadable,
        report::CInUse, report::CHardLinked, report::CFolderNotWritable, report::CWatchGap,
        report::CJobStart, report::CJobNotStarted, report::CJobOutput, report::CNothingScheduled,
        report::CNoSuchEvent, report::CNulInCommand, report::CNoInterpreter,
        report::CMetricsNotWritten, report::CHookFailed, report::CReloaded,
        report::CTooLargeToWrite, report::CJobEnd, report::CJobWaits, report::CRunHeld,
        report::CRewritten, report::CRewriteFailed, report::CRewriteRecovered,
        report::CRunsRecorded, report::CRunNotRecorded, report::CRunsLost, report::CStatus,
        report::CRecovered, report::CEarlierJob, report::CDisplacedPutBack, report::CClockRewound,
        report::CZoneChanged, report::CZoneUnknown, report::CDropped, report::CQuitting,
        report::CNotOurs, report::CJournalUnreadable, report::CRunsRecovered, report::CStaleJobNote,
        report::CStaleRunKept>;
    EpochSeconds At = 0; // when it happened
    CWhat What;
};

class CReportSink {
  public:
    virtual ~CReportSink() = default;
    virtual void Report(const CReport& R) = 0;
};

} // namespace klumet
