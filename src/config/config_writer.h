// The text of klumet.cfg for a configuration.
#pragma once

#include "config/config.h"
#include "host/separators.h"
#include "rules/time_base.h"

#include <string>

namespace klumet {

// The whole file, with T as its lastwrite; CR LF line ends, or LF where the
// file it was read from had no CR at all.
std::string ConfigText(const CConfig& Config, EpochSeconds T, CSeparators Sep = {});

} // namespace klumet
