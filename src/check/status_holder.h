// Who runs on a file, as its lock tells and the processes confirm: the
// klumet that holds it (running, or stopped by a signal), the jobs it noted
// that run still, and its runs that the file does not hold yet. Only looked
// at: nothing is taken or written.
#pragma once

#include "config/run_merge.h"
#include "host/files.h"
#include "host/processes.h"

#include <string>
#include <vector>

namespace klumet {

struct CHeldJob {
    long Group = 0;
    std::string Event;      // empty: the klumet that noted it did not say
    EpochSeconds Since = 0; // the run it makes; 0: not told
    bool Stopped = false;
};

struct CHolder {
    long Pid = 0;                 // the klumet that holds the file; 0: none; -1: not seen
    bool Stopped = false;         // it is stopped (SIGSTOP, Ctrl-Z) and starts nothing
    std::vector<CHeldJob> Jobs;   // noted, and running still
    std::vector<CRunRecord> Runs; // noted, and not yet in the file
    std::string Unreadable;       // why the note, left by a klumet that ended, cannot be read
};

CHolder HolderOf(const CLockResult& Lock, const CProcesses& Processes);

} // namespace klumet
