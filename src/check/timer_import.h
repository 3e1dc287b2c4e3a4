// klumet-check --import systemd UNIT.timer: a systemd timer with calendar
// events (OnCalendar=) and its service as one klumet event, proven against
// systemd's own way of running calendar events, exactly or refused.
#pragma once

#include "check/cron_entry.h"
#include "check/crontab_import.h"

#include <string>

namespace klumet {

// One OnCalendar= expression ("Mon..Fri *-*-* 09:00:00", "daily", ...) as
// the fields it chooses; false with Why where klumet's rules cannot give it
// (a year, the last days "~", seconds other than 0). A zone other than
// ZoneName goes into *Zone ("UTC" as Etc/UTC), or is refused without Zone.
bool ReadCalendar(const std::string& Expression, const std::string& ZoneName, CCronEntry& Entry,
                  std::string& Why, std::string* Zone = nullptr);

// The timer's text and its service's (empty when there is none).
CImport ImportSystemdTimer(const std::string& Name, const std::string& Timer,
                           const std::string& Service, const CImportSettings& Settings);

// The file on standard output, the messages on standard error; the service
// is the timer's Unit=, or the .service of the same name, beside it.
int ImportTimerFile(const std::string& Path, CImportSettings Settings);

} // namespace klumet
