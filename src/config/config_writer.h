// The text of klumet.cfg as the scheduler holds it now.
#pragma once

#include "rules/time_base.h"

#include <string>

namespace klumet {

class CScheduler;

// The whole file, with T as its lastwrite; CR LF line ends.
std::string ConfigText(const CScheduler& Scheduler, EpochSeconds T);

} // namespace klumet
