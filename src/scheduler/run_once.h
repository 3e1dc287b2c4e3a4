// klumet --run NAME: one event's command, once and now, exactly as the loop
// runs it (interpreter, cmdparams, environment, folder, process group,
// output, the failure line), with nothing recorded: the file is only read,
// so it may run beside a klumet that holds the file.
#pragma once

#include "host/host.h"
#include "scheduler/scheduler.h"

#include <string>

namespace klumet {

// The job's exit status (128 + the signal's number when a signal ended it,
// as a shell gives it, 127 when it could not start); 1 when the file has no
// event of that name or cannot be read, with a line that says so.
int RunOnce(const CHost& Host, const std::string& File, const std::string& Name, CRunMode Mode);

} // namespace klumet
