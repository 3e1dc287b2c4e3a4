// klumet-check --status: one row per event, for a glance at a schedule that
// runs: its last run and how long ago, how that run went, its next run and
// how soon, and why it is late when it is.
#pragma once

#include "check/config_check.h"

#include <string>

namespace klumet {

// A klumet that holds the file (Pid 0: none), and the job it runs (0: none).
struct CHolder {
    long Pid = 0;
    long JobGroup = 0;
};

// Aligned: columns padded for a terminal; otherwise separated by tabs, one
// header line first either way. Returns 0.
int StatusTable(const std::string& Text, const CCheckSettings& Settings, const CHolder& Holder,
                bool Aligned, std::string& Out);

} // namespace klumet
