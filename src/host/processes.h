// The processes role: whether a process group still lives, and when a
// process began, so that a group id an unrelated process has taken over is
// not mistaken for the job an earlier klumet left.
#pragma once

#include <cstdint>

namespace klumet {

class CProcesses {
  public:
    virtual ~CProcesses() = default;
    // Whether any process of the group is alive.
    virtual bool GroupAlive(long Group) const = 0;
    // When the process Pid began, in the system's own units (fixed for the
    // life of the process); -1 when it is gone or the system does not tell.
    virtual int64_t StartTime(long Pid) const = 0;
};

} // namespace klumet
