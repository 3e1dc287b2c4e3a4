// The one scheduler: the configuration it was started with, the state of the
// configuration file, and the main loop.
#pragma once

#include "config/config.h"
#include "config/lock_note.h"
#include "config/recovery.h"
#include "config/run_merge.h"
#include "host/host.h"
#include "jobs/job_starter.h"
#include "reports/metrics_sink.h"
#include "reports/report.h"
#include "reports/report_sinks.h"
#include "scheduler/loop_pass.h"
#include "scheduler/start.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

// How klumet runs: the form of its reports, and whether it watches the file.
struct CRunMode {
    EReportForm Form = EReportForm::Console;
    // Watch the file, where the system can, to see an edit at once; a log
    // then also sleeps until something happens instead of passing at the
    // check interval.
    bool Watch = true;
    // An outside edit does not end klumet: the edited file is read and
    // scheduled, and a file that cannot be read or has no event keeps the old
    // schedule running.
    bool Reload = false;
};

// A pass context that knows which event's job it starts, and at which pass.
class CNamedJobs : public CPassContext {
  public:
    explicit CNamedJobs(CPassContext& Jobs) : Inner(Jobs) {}
    bool Stopping() override { return Inner.Stopping(); }
    EHold Hold(const CEvent& Event) override { return Inner.Hold(Event); }
    std::string RunJob(const CEvent& Event, EpochSeconds At) override {
        Running = &Event, Now = At;
        std::string Result = Inner.RunJob(Event, At);
        Running = nullptr;
        return Result;
    }
    const CEvent* Running = nullptr;
    EpochSeconds Now = 0;

  private:
    CPassContext& Inner;
};

class CScheduler {
  public:
    // Takes the file's stamp, then loads it (a file that cannot be read gives
    // no events). Reports go to Sink.
    CScheduler(const CHost& Host, std::string FileName, std::unique_ptr<CReportSink> Sink,
               CRunMode Mode = {});
    CScheduler(const CHost& Host, std::string FileName, CRunMode Mode = {});

    CConfig Config;
    std::string ConfigFile;
    bool Dirty = false;
    CStamp LastStamp;
    CContent LastContent; // of the text last read or written

    // Passes until the file is changed by another hand or the operator
    // interrupts; then prints the closing line and returns 0. Returns 1 at
    // once, before any job runs, when no run could ever be recorded: another
    // klumet holds the file, or its folder cannot be written.
    int Run();

    // Keeps the metrics file for monitors at Path up to date from Run on,
    // naming Version as klumet's.
    void KeepMetrics(std::string Path, std::string Version) {
        Metrics->KeepAt(std::move(Path), std::move(Version));
    }

    CStamp ConfigStamp() { return Host.Files.Stamp(ConfigFile); }

    enum class ESave : uint8_t { Saved, Altered, Interrupted, TooLarge };
    // Rewrites the file from memory with LastWrite as its lastwrite, retrying
    // until an attempt succeeds; Altered when somebody else changed the file
    // first (their edit stays), Interrupted when the operator asked to end
    // between two attempts.
    ESave SaveConfig(EpochSeconds LastWrite);

    // The file was edited while jobs ran: records their runs into the edited
    // text, retrying while further edits land, and never over them.
    void RecordRunsIntoEdit();

  private:
    enum class EPassEnd : uint8_t { Again, Altered, Interrupted };
    EPassEnd Pass();
    // After an outside edit: the edited file as the schedule, or the old one
    // kept, with a line either way.
    void Reload();
    // The jobs started from now on take what the file says about every job.
    void UseJobSettings();
    bool MayStart();
    // Why no event can ever run; empty when one can.
    std::string NothingScheduled() const;
    // Waits for a job that an earlier klumet left running; false when an
    // interrupt ends the wait.
    bool WaitForEarlierJob();
    // A writer that had the file open wrote into the copy the last rewrite
    // displaced: their text goes back, and wins. True when there was one.
    bool PutBackDisplacedEdit();
    // The pause before another attempt of a write that failed: 1 to 1000 ms;
    // false when an interrupt ends it.
    bool PauseBeforeRetry();
    // Until the file has held still a tenth of a second (two seconds at
    // most, or an interrupt): an editor that writes in place empties it first.
    void WaitUntilStill();
    // Takes the displaced copy's text once a pass (DisplacedLooked), into
    // DisplacedEdit when it holds an edit.
    void LookAtDisplaced();
    bool DisplacedLooked = true;
    std::string DisplacedEdit;
    // Theirs, when not empty, goes back with Runs recorded into it.
    bool PutBack(const std::string& Theirs, const std::vector<CRunRecord>& Runs);
    // The runs the last rewrite recorded, and those since.
    std::vector<CRunRecord> RunsSinceRewriteBefore() const;
    // The runs since the file last recorded them.
    std::vector<CRunRecord> UnrecordedRuns() const;
    // The runs to record into an edited text: those not yet recorded, and
    // the last run of each event whose last-performed the edit set back to
    // a value klumet had replaced (Stale names them).
    std::vector<CRunRecord> RunsFor(std::string_view Edited, std::vector<std::string>& Stale) const;
    // The runs were recorded in the file: what they replaced is stale.
    void Recorded(const std::vector<CRunRecord>& Runs);
    // Notes in the lock file the jobs that run (each with its leader's start,
    // its event and its run) and the runs not yet recorded.
    void WriteNote();
    void NoteStarted(long Group); // a job of the event Named runs starts
    enum class ESleepEnd : uint8_t { Reached, Interrupted, Altered };
    // Sleeps until the monotonic clock reaches MonoNs (or the wall clock is
    // set: the moment aimed at lies elsewhere now); Interrupted when an
    // interrupt ends the sleep (or had come already), Altered when Edits and
    // somebody else changed the file meanwhile.
    // An event's job that ran beside others and ends brings the end of the
    // sleep forward to OnJobEndNs, so that its run is recorded and what
    // waited for it starts.
    ESleepEnd SleepUntil(int64_t MonoNs, bool Edits = false, int64_t OnJobEndNs = NoDeadline);
    // The runs that ran beside others and have ended: their results go into
    // their events. True when there were any.
    bool TakeEndedRuns();
    // Before klumet ends or reads an edit: the jobs that run beside others
    // end first (a stop reaches each), and their runs are recorded.
    void EndRunningJobs(EPassEnd End);
    bool EditTaken = false; // an outside edit was taken in: never written over
    // When the next pass begins, measured from the pass read at Reading.
    int64_t NextPassAt(const CLocalTime& Reading, const CLoopPass::CResult& Looked) const;
    template <class T> void ReportNow(T What) { Sink->Report({NowSeconds(), std::move(What)}); }
    EpochSeconds NowSeconds();

    CHost Host;
    std::unique_ptr<CReportSink> Sink;
    CRunMode Mode;
    CMetricsSink* Metrics; // the first of the sinks: it passes every report on
    // The running jobs, the one wait of the loop, and what starts a due
    // event's job and reports it.
    CJobSet Jobs{Host.Runner, Host.Waiter, Host.Clock};
    CJobStarter Starter{Jobs, *Sink, Host.Environment, Host.Interrupts};
    // Keeps the running jobs in the lock file's note, so that a klumet
    // started after this one is killed waits for them, and counts their runs.
    struct CNoteKeeper : CJobObserver {
        explicit CNoteKeeper(CScheduler& Owner) : Of(Owner) {}
        // Noted before the program runs: a kill at any moment leaves no
        // job that the next klumet cannot find and wait for.
        void Held(CJobHandle, long Group) override { Of.NoteStarted(Group); }
        void Started(CJobHandle, long) override {
            Of.LookAtDisplaced(); // the job runs: the look costs it nothing now
        }
        void Ended(CJobHandle, const CRunResult&) override { Of.WriteNote(); }
        CScheduler& Of;
    } NoteKeeper{*this};
    // The pass's context, knowing whose job starts. Its run is noted with its
    // group, while the job is held: a klumet killed before that leaves a job
    // that never runs, and a run the next klumet makes.
    CNamedJobs Named{Starter};
    std::vector<CJobNote> NotedJobs; // the jobs noted in the lock file
    bool Watching = false;           // the waiter tells of a change of the file
    CLoopPass Loop;
    std::optional<CReport::CWhat> Refused; // why the start refuses to run
    COpenedFile Opened;                    // what the start found (its Config moved out)
    bool ToldWatchGap = false;
    // A watch with a part missing is not relied on, and one line says so.
    void LookAtWatch();
    bool ToldTooLarge = false;
    std::vector<CRunRecord> LastRewriteRuns; // the runs the last rewrite recorded
    // By event: the last-performed values klumet has replaced by a later run.
    std::map<std::string, std::vector<EpochSeconds>, std::less<>> Replaced;
    bool SaveDue = false; // runs of a killed klumet's wait for the first rewrite
};

} // namespace klumet
