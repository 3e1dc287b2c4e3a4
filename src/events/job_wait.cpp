/*
 * Starts a command and stays with it until it ends, handling one wake of the waiter at a time.
 * Four deadlines share each wait: the time limit, the kill after it, the repeat of a passed-on
 * signal and the next notice. The loop is left only when the waiter says the job has ended;
 * remaining output is then taken before Finish gives the result. A failed start returns at once,
 * with no callback called.
 */
#include "events/job_wait.h"

#include <algorithm>

namespace klumet {

CRunResult RunToEnd(CCommandRunner& Runner, CWaiter& Waiter, CClock& Clock,
                    const std::string& Program, const std::vector<std::string>& Args,
                    const CJobLimits& Limits, std::vector<CJobNotice> Notices,
                    const std::function<void(size_t, int64_t)>& OnNotice,
                    const std::function<void(long)>& OnStarted,
                    const std::function<void(const CJobOutput&)>& OnOutput) {
    CRunResult Result;
    Result.Error = Runner.Start(Program, Args);
    if (!Result.Error.empty()) return Result;
    if (OnStarted) OnStarted(Runner.JobGroup());
    // The wait looks only at Notices[Next], so the earliest must come first.
    std::sort(Notices.begin(), Notices.end(),
              [](const CJobNotice& A, const CJobNotice& B) { return A.AtNs < B.AtNs; });
    const int64_t Began = Clock.MonotonicNs();
    int64_t LimitAt = Limits.Timeout > 0 ? Began + Limits.Timeout * NsPerSecond : NoDeadline;
    int64_t KillAt = NoDeadline, ResendAt = NoDeadline;
    unsigned Forwarded = 0; // the request to end passed on, while it is sent again
    bool StopKilled = false, TimedOut = false;
    size_t Next = 0;
    for (;;) {
        const int64_t NoticeAt = Next < Notices.size() ? Notices[Next].AtNs : NoDeadline;
        const CWake Wake = Waiter.Wait(std::min({LimitAt, KillAt, ResendAt, NoticeAt}));
        if (Wake.Why == CWake::JobEnded) break;
        if (Wake.Why == CWake::JobOutput) {
            const CJobOutput Taken = Runner.TakeOutput();
            if (OnOutput) OnOutput(Taken);
        } else if (Wake.Why == CWake::ClockSet || Wake.Why == CWake::FileChanged) {
            // Nothing for a running job: the pass after it looks.
        } else if (Wake.Why == CWake::JobStopped) {
            Runner.FollowStop();
        } else if (Wake.Why == CWake::Interrupt) {
            // The first interrupt is passed on and repeated every ResendNs; a second one kills the
            // job and ends the repeats.
            if (Forwarded != 0 || StopKilled) {
                Runner.Kill();
                StopKilled = true;
                Forwarded = 0;
                ResendAt = NoDeadline;
            } else {
                Runner.PassOn(Wake.Signals);
                Forwarded = Wake.Signals;
                ResendAt = Clock.MonotonicNs() + Limits.ResendNs;
            }
        } else {
            const int64_t Now = Clock.MonotonicNs();
            if (Now >= LimitAt) {
                TimedOut = true;
                Runner.Terminate();
                LimitAt = NoDeadline;
                // Counted from Now, so a late wake still leaves the full grace: with a limit of 30
                // s and a grace of 5 s, a wake at 31 s puts the kill at 36 s.
                KillAt = Now + Limits.GraceNs;
            } else if (Now >= KillAt) {
                Runner.Kill();
                KillAt = NoDeadline;
            }
            if (Now >= ResendAt) {
                Runner.PassOn(Forwarded);
                ResendAt = Now + Limits.ResendNs;
            }
            // Next moves on even without OnNotice, as a notice left in place would be due again at
            // every wait.
            for (; Next < Notices.size() && Notices[Next].AtNs <= Now; ++Next)
                if (OnNotice) OnNotice(Notices[Next].Which, Now - Began);
        }
    }
    // What the job wrote before its end; a process it left behind that
    // goes on writing does not hold the end back.
    for (int Takes = 0; Takes < 64; ++Takes) {
        const CJobOutput Taken = Runner.TakeOutput();
        if (Taken.Out.empty() && Taken.Err.empty()) break;
        if (OnOutput) OnOutput(Taken);
    }
    CRunResult R = Runner.Finish();
    // The loop's own flag decides, so a job that ends within the grace still counts as timed out.
    R.TimedOut = TimedOut;
    return R;
}

} // namespace klumet
