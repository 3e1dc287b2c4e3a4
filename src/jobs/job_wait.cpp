/*
 * Serves every running job from a single wait. CJobSet::Wait sleeps until the earliest moment that
 * the caller or a job asks for, then lets the jobs concerned act on the wake, which turns it into
 * signals, output and notices. Start adds a job to the set; its end, or a failed release, removes
 * it, so an observer must outlive its job's stay there. Moments are nanoseconds of the monotonic
 * clock.
 */
#include "jobs/job_wait.h"

#include <algorithm>

namespace klumet {

// A Timeout of 30 for a job that began at 5 s puts LimitAt at 35 s. NsPerSecond is 64 bits wide,
// so the product cannot overflow.
CRunningJob::CRunningJob(CJobHandle Handle, const CJobSpec& Spec, CJobObserver& Observer,
                         int64_t BeganNs)
    : Job(Handle), Told(&Observer), Limits(Spec.Limits), Notices(Spec.Notices), Began(BeganNs),
      LimitAt(Spec.Limits.Timeout > 0 ? BeganNs + Spec.Limits.Timeout * NsPerSecond : NoDeadline) {
    // NextAt and Step look only at the notice at Next, so the order matters; notices of the same
    // moment keep the order Spec gave them.
    std::stable_sort(Notices.begin(), Notices.end(),
                     [](const CJobNotice& A, const CJobNotice& B) { return A.AtNs < B.AtNs; });
}

// Step must clear or move on each moment it acts on: one left in the past would make every later
// wait return at once.
int64_t CRunningJob::NextAt() const {
    const int64_t NoticeAt = Next < Notices.size() ? Notices[Next].AtNs : NoDeadline;
    return std::min({LimitAt, KillAt, ResendAt, NoticeAt});
}

void CRunningJob::Step(const CWake& Wake, int64_t Now, CCommandRunner& Runner) {
    switch (Wake.Why) {
    case CWake::JobOutput:
        Told->Output(Job, Runner.TakeOutput(Job));
        return;
    case CWake::JobStopped:
        Runner.FollowStop(Job);
        return;
    case CWake::Interrupt:
        // Clearing Forwarded ends the resending, so StopKilled has to remember the kill: a third
        // interrupt then kills again and does not start over with a passed-on signal.
        if (Forwarded != 0 || StopKilled) {
            Runner.Kill(Job);
            StopKilled = true;
            Forwarded = 0;
            ResendAt = NoDeadline;
        } else {
            Runner.PassOn(Job, Wake.Signals);
            Forwarded = Wake.Signals;
            ResendAt = Now + Limits.ResendNs;
        }
        return;
    case CWake::Deadline:
    case CWake::JobLimit:
        break;
    default:
        return; // nothing for a running job: the pass after it looks
    }
    // The grace counts from Now, not from the limit: a limit of 35 s noticed at 36 s gives SIGKILL
    // at 46 s with the default 10 s.
    if (Now >= LimitAt) {
        TimedOut = true;
        Runner.Terminate(Job);
        LimitAt = NoDeadline;
        KillAt = Now + Limits.GraceNs;
    } else if (Now >= KillAt) {
        Runner.Kill(Job);
        KillAt = NoDeadline;
    }
    if (Now >= ResendAt) {
        Runner.PassOn(Job, Forwarded);
        ResendAt = Now + Limits.ResendNs;
    }
    // A late wake tells all the notices that are due, each once, with the time the job has really
    // run.
    for (; Next < Notices.size() && Notices[Next].AtNs <= Now; ++Next)
        Told->Notice(Job, Notices[Next].Which, Now - Began);
}

// The output is drained before Runner.Finish, so the observer has all of it before Ended. The two
// flags are known only here and are added to the runner's result.
CRunResult CRunningJob::Finish(CCommandRunner& Runner) {
    // What the job wrote before its end; a process it left behind that
    // goes on writing does not hold the end back.
    for (int Takes = 0; Takes < 64; ++Takes) {
        const CJobOutput Taken = Runner.TakeOutput(Job);
        if (Taken.Out.empty() && Taken.Err.empty()) break;
        Told->Output(Job, Taken);
    }
    CRunResult R = Runner.Finish(Job);
    R.TimedOut = TimedOut;
    R.Replaced = Replaced;
    return R;
}

void CRunningJob::Replace(int64_t Now, CCommandRunner& Runner) {
    Replaced = true;
    Runner.Terminate(Job);
    // An earlier kill stands: with KillAt at 40 s, a replacement at 35 s does not put it off to 45
    // s.
    KillAt = std::min(KillAt, Now + Limits.GraceNs);
}

CJobStart CJobSet::Start(const CJobSpec& Spec, CJobObserver& Observer) {
    CJobStart S = Runner.Start(Spec.Program, Spec.Args, Spec.Place);
    if (!S.Error.empty()) return S;
    const long Group = Runner.JobGroup(S.Job);
    Jobs.emplace_back(S.Job, Spec, Observer, Time.MonotonicNs()); // one of the set while held
    CJobObserver* Noting = Spec.Noted ? All : nullptr;
    if (Noting != nullptr) Noting->Held(S.Job, Group);
    Observer.Held(S.Job, Group);
    // pop_back removes the right job only while no observer starts another from Held. After a
    // failed release the observers hear neither Started nor Ended; the returned Error tells the
    // caller.
    if (std::string Why = Runner.Release(S.Job); !Why.empty()) {
        Jobs.pop_back();
        return {{}, std::move(Why)};
    }
    if (Noting != nullptr) Noting->Started(S.Job, Group);
    Observer.Started(S.Job, Group);
    // The new job has forwarded nothing yet, so this step passes the stop on and begins the
    // resending; it does not kill.
    if (Stop != 0)
        for (CRunningJob& J : Jobs)
            if (J.Handle() == S.Job)
                J.Step(CWake{CWake::Interrupt, Stop}, Time.MonotonicNs(), Runner);
    return S;
}

CWake CJobSet::Wait(int64_t DeadlineMonoNs) {
    int64_t At = DeadlineMonoNs;
    for (const CRunningJob& J : Jobs) At = std::min(At, J.NextAt());
    CWake Wake = Waiter.Wait(At);
    const auto Mine = std::find_if(Jobs.begin(), Jobs.end(),
                                   [&](const CRunningJob& J) { return J.Handle() == Wake.Job; });
    switch (Wake.Why) {
    case CWake::JobEnded:
        if (Mine != Jobs.end()) {
            LastResult = Mine->Finish(Runner);
            LastEnded = Wake.Job;
            // The observer is fetched before erase, which invalidates Mine. Both observers are
            // told after it, so they find the set without the job.
            CJobObserver& Observer = Mine->Observer();
            Jobs.erase(Mine);
            if (All != nullptr) All->Ended(Wake.Job, LastResult);
            Observer.Ended(Wake.Job, LastResult);
        }
        break;
    case CWake::JobOutput:
    case CWake::JobStopped:
        if (Mine != Jobs.end()) Mine->Step(Wake, Time.MonotonicNs(), Runner);
        break;
    case CWake::Interrupt:
        if (Stop == 0) Stop = Wake.Signals;
        for (CRunningJob& J : Jobs) J.Step(Wake, Time.MonotonicNs(), Runner);
        break;
    case CWake::Deadline: {
        const int64_t Now = Time.MonotonicNs();
        CJobHandle First; // the job whose moment it was
        for (CRunningJob& J : Jobs) {
            if (J.NextAt() > Now) continue;
            if (!First) First = J.Handle();
            J.Step(Wake, Now, Runner);
        }
        // With a caller's deadline of 60 s and a notice at 20 s, the wake at 20 s becomes a
        // JobLimit; at 60 s or later it stays a Deadline, even if jobs stepped too.
        if (Now < DeadlineMonoNs && First) Wake = CWake{CWake::JobLimit, 0, First};
        break;
    }
    default:
        break;
    }
    return Wake;
}

// LastResult is read right after the wait that took Job's end, before another can replace it. A
// job that is not in the set gives an empty result.
CRunResult CJobSet::WaitFor(CJobHandle Job) {
    while (Running(Job)) {
        const CWake Wake = Wait();
        if (Wake.Why == CWake::JobEnded && Wake.Job == Job) return LastResult;
    }
    return {};
}

bool CJobSet::Running(CJobHandle Job) const {
    return std::any_of(Jobs.begin(), Jobs.end(),
                       [&](const CRunningJob& J) { return J.Handle() == Job; });
}

bool CJobSet::Replace(CJobHandle Job) {
    const auto It = std::find_if(Jobs.begin(), Jobs.end(),
                                 [&](const CRunningJob& J) { return J.Handle() == Job; });
    if (It == Jobs.end() || It->Replacing()) return false;
    It->Replace(Time.MonotonicNs(), Runner);
    return true;
}

std::vector<long> CJobSet::Groups() const {
    std::vector<long> Found;
    for (const CRunningJob& J : Jobs) Found.push_back(Runner.JobGroup(J.Handle()));
    return Found;
}

CRunResult RunToEnd(CJobSet& Jobs, const CJobSpec& Spec, CJobObserver* Observer) {
    // Nobody can live on this stack because WaitFor returns only when the job has left the set.
    CJobObserver Nobody;
    const CJobStart S = Jobs.Start(Spec, Observer != nullptr ? *Observer : Nobody);
    if (!S.Error.empty()) {
        CRunResult R;
        R.Error = S.Error;
        return R;
    }
    return Jobs.WaitFor(S.Job);
}

} // namespace klumet
