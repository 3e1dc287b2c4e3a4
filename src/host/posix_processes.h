// Processes on POSIX: kill(-group, 0) for a group, and the start time and
// the state from /proc/PID/stat where the system has it.
#pragma once

#include "host/processes.h"

#include <string_view>

namespace klumet {

class CPosixProcesses : public CProcesses {
  public:
    bool GroupAlive(long Group) const override;
    int64_t StartTime(long Pid) const override;
    EProcessState State(long Pid) const override;
};

// The start time (field 22) of a /proc/PID/stat text; -1 when it has none.
// The command name (field 2) may hold blanks and parentheses: the fields
// are counted after its last ")".
int64_t StartTimeInStat(std::string_view Stat);
// The state (field 3) of such a text: T is stopped by a signal, Z a process
// that ended and that its parent has not yet waited for.
EProcessState StateInStat(std::string_view Stat);

} // namespace klumet
