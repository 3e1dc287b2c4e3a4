// klumet-check --status: one row per event, for a glance at a schedule that
// runs: its last run and how long ago, how that run went, its next run and
// how soon, and why it is late when it is.
#pragma once

#include "check/config_check.h"
#include "config/lock_note.h"

#include <string>
#include <vector>

namespace klumet {

// A klumet that holds the file (Pid 0: none), and the job it runs (0: none).
struct CHolder {
    long Pid = 0;
    long JobGroup = 0;
    // Every job that runs now, as the lock file's note names it (the event
    // whose run it is, where klumet said).
    std::vector<CJobNote> Jobs = {};
};

// The start of an occurrence whose window closed with no run in it (nobody
// ran then); MaxSeconds when there is none, or the event is switched off.
EpochSeconds MissedWindow(const CEvent& E, EpochSeconds Now);
// The last run, as the file records it, did not end with exit status 0.
bool LastRunFailed(const CEvent& E);

// For monitors: one line per event whose last run failed or whose window
// closed without a run; 1 when there was one, else 0 and a line that all is
// well.
int HealthCheck(const std::string& Text, const CCheckSettings& Settings, std::string& Out);

// Aligned: columns padded for a terminal; otherwise separated by tabs, one
// header line first either way. Returns 0.
int StatusTable(const std::string& Text, const CCheckSettings& Settings, const CHolder& Holder,
                bool Aligned, std::string& Out);

} // namespace klumet
