// The processes role: whether a process group still lives, and when a
// process began, so that a group id an unrelated process has taken over is
// not mistaken for the job an earlier klumet left; and whether a process is
// stopped, so that a klumet held by Ctrl-Z is not shown as one that runs.
#pragma once

#include <cstdint>

namespace klumet {

enum class EProcessState : uint8_t {
    Unknown, // gone, or the system does not tell
    Running, // running or waiting, as a living process does
    Stopped, // stopped by a signal (SIGSTOP, Ctrl-Z), until SIGCONT
    Ended,   // ended, and its parent has not yet waited for it
};

class CProcesses {
  public:
    virtual ~CProcesses() = default;
    // Whether any process of the group is alive.
    virtual bool GroupAlive(long Group) const = 0;
    // When the process Pid began, in the system's own units (fixed for the
    // life of the process); -1 when it is gone or the system does not tell.
    virtual int64_t StartTime(long Pid) const = 0;
    virtual EProcessState State(long Pid) const = 0;
};

} // namespace klumet
