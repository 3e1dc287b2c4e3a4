// The command runner role: starts a program as a job of its own and acts on
// it; the waiter tells when it has ended.
#pragma once

#include <string>
#include <vector>

namespace klumet {

struct CRunResult {
    bool Started = false;
    std::string Error;  // the system's text when the program could not be started
    int ExitStatus = 0; // when it exited
    std::string Signal; // the signal's name ("SIGKILL") when a signal ended it
    int SignalNumber = 0;
    // The first request to end that was passed on to the job ("SIGTERM"),
    // when klumet was asked to end while it ran.
    std::string StoppedWith;
    bool TimedOut = false; // it passed its time limit
    bool Failed() const { return Started && (ExitStatus != 0 || !Signal.empty()); }
};

// What a job wrote since the last take, when its output is captured.
struct CJobOutput {
    std::string Out, Err; // its standard output and its standard error
};

class CCommandRunner {
  public:
    virtual ~CCommandRunner() = default;
    // Starts Program (searched on PATH when it holds no "/") with Args after
    // argv[0], as a job of its own: one at a time. Empty when it started, else
    // the system's reason. The waiter tells of its end.
    virtual std::string Start(const std::string& Program, const std::vector<std::string>& Args) = 0;
    // Passes the interrupt signals (one bit per signal number, as the waiter
    // tells them) on to the job and everything it started.
    virtual void PassOn(unsigned Signals) = 0;
    // Asks the job and everything it started to end (SIGTERM).
    virtual void Terminate() = 0;
    // Ends the job and everything it started at once.
    virtual void Kill() = 0;
    // The job was stopped from its terminal: klumet stops with it, as a
    // shell's job would, and the job goes on when klumet does.
    virtual void FollowStop() = 0;
    // Once the waiter has told of the job's end: how it ended.
    virtual CRunResult Finish() = 0;
    // The running job's process group (0: none), which a later klumet can
    // wait for when this one is killed; and whether a group still lives.
    virtual long JobGroup() const = 0;
    virtual bool GroupAlive(long Group) const = 0;

    // From the next start on, a job's standard output and error come to
    // klumet (On) instead of going where klumet's own go; the waiter tells
    // when some waits to be taken.
    virtual void CaptureOutput(bool On) = 0;
    // Takes what waits, at most a bounded amount at a time, without blocking;
    // Finish drops what is left after the job's end has been told and taken.
    virtual CJobOutput TakeOutput() = 0;
};

} // namespace klumet
