// A timer rule in words, as the checker lists it.
#pragma once

#include "host/separators.h"
#include "rules/rule.h"

#include <string>

namespace klumet {

// "periodical: every 60 s from 2024/01/01 10:00:00, window 30 s".
std::string Describe(const CRule& Rule, CSeparators Sep);

} // namespace klumet
