// klumet-check --status: one row per event, for a glance at a schedule that
// runs: its last run and how long ago, how that run went, its next run and
// how soon, and why it is late when it is, or that it runs now.
#pragma once

#include "check/config_check.h"
#include "check/status_holder.h"

#include <string>

namespace klumet {

// The start of an occurrence whose window closed with no run in it (nobody
// ran then); MaxSeconds when there is none, or the event is switched off.
EpochSeconds MissedWindow(const CEvent& E, EpochSeconds Now);
// The last run, as the file records it, did not end with exit status 0.
bool LastRunFailed(const CEvent& E);

// For monitors: one line for a klumet that is stopped, and one per event
// whose last run failed or whose window closed without a run; 1 when there
// was one, else 0 and a line that all is well. The runs the holder noted
// count as made.
int HealthCheck(const std::string& Text, const CCheckSettings& Settings, std::string& Out,
                const CHolder& Holder = {});

// Aligned: columns padded for a terminal; otherwise separated by tabs, one
// header line first either way, after a line on the holder when there is
// one. Returns 0.
int StatusTable(const std::string& Text, const CCheckSettings& Settings, const CHolder& Holder,
                bool Aligned, std::string& Out);

} // namespace klumet
