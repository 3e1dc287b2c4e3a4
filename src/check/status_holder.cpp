#include "check/status_holder.h"

#include "config/lock_note.h"

namespace klumet {

CHolder HolderOf(const CLockResult& Lock, const CProcesses& Processes) {
    CHolder Holder;
    Holder.Pid = Lock.Holder;
    Holder.Stopped = Holder.Pid > 0 && Processes.State(Holder.Pid) == EProcessState::Stopped;
    CLockNote Note;
    // A running klumet rewrites its note while we read: a torn read is no
    // news; a klumet that ended left what it left.
    if (std::string Why = ReadNote(Lock.Note, Note); !Why.empty()) {
        if (Holder.Pid == 0) Holder.Unreadable = std::move(Why);
        return Holder;
    }
    for (const CJobNote& Job : Note.Jobs) {
        // A job ends with its leader: one that ended waits only for its
        // klumet (stopped, perhaps) to take its end.
        const EProcessState Leader = Processes.State(Job.Group);
        if (Leader != EProcessState::Ended && JobStillRuns(Job, Processes))
            Holder.Jobs.push_back(
                {Job.Group, Job.Event, Job.Ran, Leader == EProcessState::Stopped});
    }
    Holder.Runs = std::move(Note.Runs);
    return Holder;
}

} // namespace klumet
