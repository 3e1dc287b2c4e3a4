// The running jobs and their one wait: each job is a small state of its own
// (its time limit, the grace after it, the requests to end passed on, the
// moments at which klumet says that another job waits for it) that steps on
// the wakes meant for it.
#pragma once

#include "host/clock.h"
#include "host/runner.h"
#include "host/waiter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace klumet {

constexpr int64_t NsPerSecond = 1000000000;

struct CJobLimits {
    int32_t Timeout = 0; // seconds; 0 or less: no limit
    // After the limit's SIGTERM, this long before SIGKILL.
    int64_t GraceNs = 10 * NsPerSecond;
    // A request to end that was passed on is sent again so often while the
    // job lives: a shell may hold it back while it starts a command.
    int64_t ResendNs = NsPerSecond;
};

// A moment of the monotonic clock at which the observer hears of Which.
struct CJobNotice {
    int64_t AtNs;
    size_t Which;
};

// What to start: the program, its arguments after argv[0], its limits and
// its notices.
struct CJobSpec {
    std::string Program;
    std::vector<std::string> Args;
    CJobLimits Limits = {};
    std::vector<CJobNotice> Notices = {};
    CJobPlace Place = {};
    // The set's own observer (the lock file's note) hears of its start: a
    // hook is no run, and no later klumet waits for it.
    bool Noted = true;
};

// Hears of a job's life, from its start to its end.
class CJobObserver {
  public:
    virtual ~CJobObserver() = default;
    // The job exists in its group but is held: its program runs once this
    // returns (what must be noted of it before it can run is noted here).
    virtual void Held(CJobHandle /*Job*/, long /*Group*/) {}
    virtual void Started(CJobHandle /*Job*/, long /*Group*/) {}
    // What the job wrote, when its output is captured.
    virtual void Output(CJobHandle /*Job*/, const CJobOutput& /*Taken*/) {}
    // A notice's moment came while the job still ran, RunningNs after its start.
    virtual void Notice(CJobHandle /*Job*/, size_t /*Which*/, int64_t /*RunningNs*/) {}
    // The job has ended (and left the set): how.
    virtual void Ended(CJobHandle /*Job*/, const CRunResult& /*Result*/) {}
};

// One running job. The first request to end that comes is passed on to the
// whole job, and again every ResendNs; a second one kills it. Past its limit
// the job gets SIGTERM, then SIGKILL after the grace.
class CRunningJob {
  public:
    CRunningJob(CJobHandle Job, const CJobSpec& Spec, CJobObserver& Observer, int64_t BeganNs);
    CJobHandle Handle() const { return Job; }
    // The next moment at which it has something to do (NoDeadline: none).
    int64_t NextAt() const;
    // Acts on a wake that is meant for this job, or for all of them (an
    // interrupt, a moment), at Now on the monotonic clock.
    void Step(const CWake& Wake, int64_t Now, CCommandRunner& Runner);
    // Takes the job's end: what it wrote before it, then how it ended.
    CRunResult Finish(CCommandRunner& Runner);
    CJobObserver& Observer() const { return *Told; }
    // Stops the job for the next run of its event: SIGTERM now, SIGKILL
    // after the grace.
    void Replace(int64_t Now, CCommandRunner& Runner);
    bool Replacing() const { return Replaced; }

  private:
    CJobHandle Job;
    CJobObserver* Told;
    CJobLimits Limits;
    std::vector<CJobNotice> Notices; // by their moments
    size_t Next = 0;                 // the next notice
    int64_t Began;
    int64_t LimitAt, KillAt = NoDeadline, ResendAt = NoDeadline;
    unsigned Forwarded = 0; // the request to end passed on, while it is sent again
    bool StopKilled = false, TimedOut = false, Replaced = false;
};

// The jobs that run now, and the one wait that serves them and the loop.
class CJobSet {
  public:
    CJobSet(CCommandRunner& TheRunner, CWaiter& TheWaiter, CClock& TheClock)
        : Runner(TheRunner), Waiter(TheWaiter), Time(TheClock) {}
    // Is also told of the start of every noted job and of every end (the
    // lock file's note).
    void Follow(CJobObserver* Everyone) { All = Everyone; }
    // Starts a job beside those that run; Observer hears of its life.
    CJobStart Start(const CJobSpec& Spec, CJobObserver& Observer);
    // Waits once, until DeadlineMonoNs or a wake, and tells which. A wake
    // meant for a job (its end, output, stop, or a moment of its own: a
    // JobLimit) is that job's: it steps on it, and an end is taken and told
    // to the observers before Wait returns. An interrupt reaches every job
    // and the caller. Deadline: DeadlineMonoNs has come (the jobs whose
    // moments came with it have stepped too).
    CWake Wait(int64_t DeadlineMonoNs = NoDeadline);
    // Waits until Job has ended (the other wakes are for the pass after it)
    // and gives how.
    CRunResult WaitFor(CJobHandle Job);
    bool Running(CJobHandle Job) const;
    // Stops Job for the next run of its event (CRunningJob::Replace); false
    // when it was being stopped so already, or runs no more.
    bool Replace(CJobHandle Job);
    size_t Size() const { return Jobs.size(); }
    // The running jobs' process groups, in the order of their starts.
    std::vector<long> Groups() const;
    CClock& Clock() const { return Time; }

  private:
    CCommandRunner& Runner;
    CWaiter& Waiter;
    CClock& Time;
    CJobObserver* All = nullptr;
    std::vector<CRunningJob> Jobs; // in the order of their starts
    // The stop klumet was asked for: a job started after it (a hook that
    // tells of a run the stop ended) gets it at once, as every job did.
    unsigned Stop = 0;
    CJobHandle LastEnded;
    CRunResult LastResult;
};

// Starts one job and waits for its end.
CRunResult RunToEnd(CJobSet& Jobs, const CJobSpec& Spec, CJobObserver* Observer = nullptr);

} // namespace klumet
