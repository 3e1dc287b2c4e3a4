// klumet-check --export: each event of a file as a systemd service and
// timer, or as a Kubernetes CronJob, written exactly or refused with the
// reason; where klumet and the engine differ only at a change of daylight
// saving, exported with a warning that names the date.
#pragma once

#include "check/config_check.h"
#include "check/export_rules.h"

#include <string>
#include <vector>

namespace klumet {

struct CExportSettings {
    EEngine Engine = EEngine::Systemd;
    std::string Folder;   // the file's folder, absolute: where the jobs run
    std::string Comspec;  // the interpreter
    std::string ZoneName; // the zone's IANA name ("Europe/Berlin"); empty: none known
    std::string Image;    // Kubernetes: the container image
    CCheckSettings Check; // now, the zone, for the runs
};

struct CExportFile {
    std::string Name, Text;
};

// The files for every event that can be exported, and a line for every one
// that cannot ("FILE:LINE: [name]: reason") and every warning. 0 when every
// event was exported, 1 when one was refused.
int ExportSchedule(const std::string& Name, const std::string& Text,
                   const CExportSettings& Settings, std::vector<CExportFile>& Files,
                   std::string& Messages);

} // namespace klumet
