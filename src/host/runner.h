// The command runner role: starts programs, each as a job of its own named by
// a handle, and acts on them; the waiter tells when one has ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klumet {

// Names one job of the runner's from its start until its end is taken.
struct CJobHandle {
    uint64_t Id = 0; // 0: no job
    explicit operator bool() const { return Id != 0; }
    friend bool operator==(CJobHandle, CJobHandle) = default;
};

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
    bool Replaced = false; // stopped for the next run of its own event
    bool Failed() const { return Started && (ExitStatus != 0 || !Signal.empty()); }
};

// What a job wrote since the last take, when its output is captured.
struct CJobOutput {
    std::string Out, Err; // its standard output and its standard error
};

// Where a job runs: its working folder (empty: klumet's own), and variables
// ("NAME=value") that it gets beside klumet's environment, over any of the
// same name.
struct CJobPlace {
    std::string Folder;
    std::vector<std::string> Environment;
};

// How a start went: the new job's handle, or the system's reason.
struct CJobStart {
    CJobHandle Job;
    std::string Error; // empty when it started
};

class CCommandRunner {
  public:
    virtual ~CCommandRunner() = default;
    // Starts Program (searched on PATH when it holds no "/") with Args after
    // argv[0], as a job of its own, beside any that run already, in Place.
    // The job is held before its program runs, until Release: its group can
    // be noted first, so that no job runs that a later klumet cannot find.
    // The waiter tells of its end, by its handle.
    virtual CJobStart Start(const std::string& Program, const std::vector<std::string>& Args,
                            const CJobPlace& Place) = 0;
    // Lets a held job's program run; the system's reason when it could not
    // be run (the job is then gone, and its handle names nothing).
    virtual std::string Release(CJobHandle Job) = 0;
    // Passes the interrupt signals (one bit per signal number, as the waiter
    // tells them) on to the job and everything it started.
    virtual void PassOn(CJobHandle Job, unsigned Signals) = 0;
    // Asks the job and everything it started to end (SIGTERM).
    virtual void Terminate(CJobHandle Job) = 0;
    // Ends the job and everything it started at once.
    virtual void Kill(CJobHandle Job) = 0;
    // The job was stopped from its terminal: klumet stops with it, as a
    // shell's job would, and the job goes on when klumet does.
    virtual void FollowStop(CJobHandle Job) = 0;
    // Once the waiter has told of the job's end: how it ended, or (Started
    // false, Error) why its program could not be run after all. The handle
    // names no job after this.
    virtual CRunResult Finish(CJobHandle Job) = 0;
    // A running job's process group (0: none), which a later klumet can
    // wait for when this one is killed; and whether a group still lives.
    virtual long JobGroup(CJobHandle Job) const = 0;
    virtual bool GroupAlive(long Group) const = 0;

    // From the next start on, a job's standard output and error come to
    // klumet (On) instead of going where klumet's own go; the waiter tells
    // when some waits to be taken.
    virtual void CaptureOutput(bool On) = 0;
    // Takes what waits of the job's, at most a bounded amount at a time,
    // without blocking; Finish drops what is left after its end has been
    // told and taken.
    virtual CJobOutput TakeOutput(CJobHandle Job) = 0;
};

} // namespace klumet
