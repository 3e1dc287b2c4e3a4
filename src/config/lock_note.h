// The note a klumet keeps in its lock file for the next one: the jobs that
// run (each with its leader's start time, so that a group id another process
// has taken over is not waited for) and the runs not yet recorded in the
// file, so that a kill at any moment never makes a job run twice.
#pragma once

#include "config/run_merge.h"
#include "host/processes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klumet {

struct CJobNote {
    long Group = 0;
    int64_t LeaderStart = -1; // as the processes role tells it; -1: not known
    std::string Event;        // empty when an earlier klumet did not say
    EpochSeconds Ran = 0;     // the run it makes
    bool operator==(const CJobNote&) const = default;
};

struct CLockNote {
    std::vector<CJobNote> Jobs;
    std::vector<CRunRecord> Runs; // not yet recorded in the file
    bool operator==(const CLockNote&) const = default;
};

std::string NoteText(const CLockNote& Note);
// Whether the noted job runs still, as the same process: a group id is not
// given out again while the group lives, but its leader may have ended, so
// only a leader that began at another moment is someone else's.
bool JobStillRuns(const CJobNote& Job, const CProcesses& Processes);

// Empty when Text is a note klumet writes (an earlier klumet's "job" line
// with a group only among them); else why not, and Note is left empty.
std::string ReadNote(std::string_view Text, CLockNote& Note);

} // namespace klumet
