// klumet-check --import crontab: a crontab as a klumet.cfg, one event per
// line, each proven against the line's own runs (as Debian's cron makes
// them) over the next years in the zone: every moment where klumet's runs
// of the written rules differ is told with its reason, and a line that
// differs anywhere but at a change of the clocks is refused.
#pragma once

#include "host/separators.h"
#include "host/zone.h"
#include "rules/time_base.h"

#include <string>
#include <vector>

namespace klumet {

struct CImportSettings {
    std::string Source = "crontab"; // the name messages give the crontab
    bool System = false;            // /etc/crontab's form, with a user field
    const CZone* Zone = nullptr;    // the zone klumet will run in
    std::string ZoneName;           // its name, for the file's first comment
    const CZones* Zones = nullptr;  // where CRON_TZ= names are read (null: kept as comments)
    int64_t Utc = 0;                // now
    CSeparators Sep;
    int Years = 4; // how far the proof looks
};

// One moment the import told of: a run that only klumet or only cron makes
// (Differs), or one that a change of the clocks moved and that both make.
struct CToldMoment {
    size_t Line;        // of the crontab, from 1
    EpochSeconds Local; // local seconds of the run
    bool Differs;
};

struct CImport {
    std::string File;     // the klumet.cfg, CR LF
    std::string Messages; // "SOURCE:LINE: ..." lines
    std::vector<CToldMoment> Told;
    int Status = 0; // 0 all exact, 1 something refused or differing
};

CImport ImportCrontab(const std::string& Text, const CImportSettings& Settings);

// klumet-check --import crontab PATH ("-": standard input): the file on
// standard output, the messages on standard error; the exit status (2 when
// the crontab cannot be read).
int ImportCrontabFile(const std::string& Path, CImportSettings Settings);

} // namespace klumet
